/*
 * Shows the cylinders of displayed_dive as an editable table. A row number is a slot number and
 * cells are read straight from the dive, so the model itself keeps little more than the row count,
 * which updateDive() recounts once the dive is filled. A typed cell goes from setData() to
 * parseEdit(), which writes the cylinder and what follows from it; setData() then announces the
 * affected cells. Removing or moving a cylinder shifts slots, so both build a mapping from old to
 * new slot and hand it to renumber(), which carries it to the dive and the planner.
 */
#include "qt-models/cylindersmodel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <QColor>
#include <QFont>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/gettext.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "core/qthelper.h"
#include "core/strtod.h"
#include "core/textutils.h"
#include "qt-models/tankinfomodel.h"
#include "qt-models/trashicons.h"

namespace
{

// Beyond these a typed value is a slip of the keyboard rather than a cylinder or a depth.
constexpr int max_pressure_mbar = 1000 * 1000;
// In millilitres, so 1000 litres; the depth limit below is 1000 m and the pressure limit above
// 1000 bar.
constexpr int max_size_ml = 1000 * 1000;
constexpr int max_depth_mm = 1000 * 1000;
// Keeps the parsers' own arithmetic far from the int range.
constexpr double max_typed_number = 1e6;

// The step for switch depths, 3 m or 10 ft. Code that sets a switch depth and updateDecoDepths(),
// which compares it for equality, must use the same step.
int switch_depth_step()
{
	return prefs.units.length == units::FEET ? (int)feet_to_mm(10) : 3000;
}

// The finer step for the shown MOD and MND, 1 m or 1 ft.
int limit_depth_step()
{
	return prefs.units.length == units::FEET ? (int)feet_to_mm(1) : 1000;
}

QString cylinder_size_string(const cylinder_t *cyl)
{
	double value;
	int decimals = 1;
	const char *unit;
	// In cubic feet a size means the free gas at working pressure: 11100 ml at 207 bar is about
	// 0.392 × 204.3, shown as 80. Without a working pressure that can't be computed, so litres are
	// shown even with cubic feet set.
	if (cyl->type.workingpressure.mbar && prefs.units.volume == units::CUFT) {
		value =
		    ml_to_cuft(cyl->type.size.mliter) * bar_to_atm(cyl->type.workingpressure.mbar / 1000.0);
		unit = trGettext("cuft");
		decimals = value > 20 ? 0 : value > 2 ? 1 : 2;
	} else {
		value = cyl->type.size.mliter / 1000.0;
		unit = trGettext("ℓ");
	}
	return QString("%1").arg(value, 0, 'f', decimals) + QString::fromUtf8(unit);
}

QString gas_volume_string(int ml, const char *tail)
{
	const char *unit;
	double value = get_volume_units(ml < 0 ? 0 : ml, nullptr, &unit);
	int decimals = value > 20 ? 0 : value > 2 ? 1 : 2;
	return QString("%1 %2 %3")
	    .arg(value, 0, 'f', decimals)
	    .arg(QString::fromUtf8(unit), QString::fromUtf8(tail));
}

QString gas_volume_tooltip(const cylinder_t *cyl, pressure_t p)
{
	int vol = gas_volume(cyl, p);
	// No volume gives an empty string, and so no tool tip.
	if (!vol)
		return QString();
	double z = gas_compressibility_factor(&cyl->gasmix, p.mbar / 1000.0);
	return gas_volume_string(vol, "(Z=") + QString("%1)").arg(z, 0, 'f', 3);
}

// A pressure entered for the cylinder takes precedence over the one from the samples; 0 counts as
// not entered.
pressure_t shown_start(const cylinder_t *cyl)
{
	return cyl->start.mbar ? cyl->start : cyl->sample_start;
}

pressure_t shown_end(const cylinder_t *cyl)
{
	return cyl->end.mbar ? cyl->end : cyl->sample_end;
}

QString gas_usage_tooltip(const cylinder_t *cyl)
{
	int start = gas_volume(cyl, shown_start(cyl));
	int end = gas_volume(cyl, shown_end(cyl));
	// Usage needs an end volume that is known and below the start: 2400 and 600 give 1800.
	// Otherwise the tool tip falls back to the content at working pressure.
	int used = (end && end < start) ? start - end : 0;
	if (!used)
		return gas_volume_tooltip(cyl, cyl->type.workingpressure);
	return gas_volume_string(used, "(") + gas_volume_string(start, " -> ") + gas_volume_string(end, ")");
}

QString percent_string(fraction_t fraction)
{
	// 320 permille reads "32.0%", while 0 leaves the cell empty.
	if (!fraction.permille)
		return QString();
	return QString("%1%").arg(fraction.permille / 10.0, 0, 'f', 1);
}

QString pressure_text(pressure_t p)
{
	return p.mbar ? get_pressure_string(p, true) : QString();
}

bool show_cylinder(const struct dive *d, int i)
{
	// The order matters: a used cylinder shows even if its slot looks empty, and an empty unused
	// slot stays hidden whatever the preference. The preference decides only for described
	// cylinders with no pressures that weren't added by hand.
	if (is_cylinder_used(d, i))
		return true;
	const cylinder_t *cyl = &d->cylinder[i];
	if (cylinder_none(cyl))
		return false;
	if (cyl->start.mbar || cyl->sample_start.mbar || cyl->end.mbar || cyl->sample_end.mbar ||
	    cyl->manually_added)
		return true;
	return prefs.display_unused_tanks;
}

// Hidden slots below a shown one are still rows.
int cylinder_rows(const struct dive *d)
{
	// Searching from the top finds the last shown slot: with slots 0 and 3 shown the result is 4.
	for (int i = MAX_CYLINDERS - 1; i >= 0; i--) {
		if (show_cylinder(d, i))
			return i + 1;
	}
	return 0;
}

// The number at the start of a typed text as the core's parsers read it. An empty text is 0 (the
// cell cleared); no number, a negative one or a huge one is refused.
bool typed_number(const QByteArray &text, double *value)
{
	if (text.trimmed().isEmpty()) {
		*value = 0;
		return true;
	}
	const char *end;
	double v = strtod_flags(text.constData(), &end, 0);
	// An end pointer still at the start means no number was read. Text after the number, such as a
	// unit, is accepted here and left to the core's parsers.
	if (end == text.constData() || !isfinite(v) || v < 0 || v > max_typed_number)
		return false;
	*value = v;
	return true;
}

// The limit of the switch depth: the deco pO2, raised on a passive semi-closed rebreather by the
// oxygen the diver takes out of the loop. A stored SAC or ratio of 0 leaves the term out.
pressure_t deco_po2_limit(const struct gasmix *mix)
{
	int64_t limit = prefs.decopo2;
	// With 320 permille oxygen, a consumption of 720, a SAC of 17000 and a ratio of 100 this adds
	// 680 × 1013 × 720 / 17000 / 100 = 291 mbar. The product is formed in 64 bits because a
	// consumption above about 2100 could overflow an int.
	if (displayed_dive.dc.divemode == PSCR && prefs.decosac > 0 && prefs.pscr_ratio > 0 &&
	    prefs.o2consumption > 0)
		limit += (int64_t)(1000 - get_o2(mix)) * 1013 * prefs.o2consumption / prefs.decosac /
			 prefs.pscr_ratio;
	pressure_t p = {(int)(limit > INT32_MAX ? INT32_MAX : limit)};
	return p;
}

// Oxygen has priority here: with 500 permille oxygen, 600 of helium is cut to 500. fit_o2_to_he()
// is the mirror image, so the caller picks the function by which gas was just set.
void fit_he_to_o2(cylinder_t *cyl)
{
	if (cyl->gasmix.o2.permille + cyl->gasmix.he.permille > 1000)
		cyl->gasmix.he.permille = 1000 - cyl->gasmix.o2.permille;
}

void fit_o2_to_he(cylinder_t *cyl)
{
	if (cyl->gasmix.o2.permille + cyl->gasmix.he.permille > 1000)
		cyl->gasmix.o2.permille = 1000 - cyl->gasmix.he.permille;
}

void set_best_o2(cylinder_t *cyl, depth_t depth)
{
	pressure_t decopo2 = {prefs.decopo2};
	cyl->gasmix.o2 = best_o2(depth, &displayed_dive);
	// Helium is trimmed before the switch depth is computed, so that gas_mod() works on the
	// finished mix.
	fit_he_to_o2(cyl);
	cyl->depth = gas_mod(&cyl->gasmix, decopo2, &displayed_dive, switch_depth_step());
}

void set_best_he(cylinder_t *cyl, depth_t depth)
{
	cyl->gasmix.he = best_he(depth, &displayed_dive);
	fit_o2_to_he(cyl);
}

// Writes a typed size or working pressure into the first known type whose name begins with the
// cylinder's description, so that the next cylinder of that type starts with it.
void teach_tank_info(const cylinder_t *cyl, int column, const QVariant &value)
{
	TankInfoModel *tanks = TankInfoModel::instance();
	QModelIndexList found =
	    tanks->match(tanks->index(0, 0), Qt::DisplayRole, QString::fromUtf8(cyl->type.description), 1,
			 Qt::MatchFlags(Qt::MatchStartsWith | Qt::MatchWrap));
	if (!found.isEmpty())
		tanks->setData(tanks->index(found.first().row(), column), value, Qt::EditRole);
}

} // namespace

CylindersModel::CylindersModel(QObject *parent) : CleanerTableModel(parent)
{
	// The texts stand in column order, with the blank one heading the REMOVE column.
	setHeaderDataStrings(QStringList()
			     << "" << tr("Type") << tr("Size") << tr("Work press.") << tr("Start press.")
			     << tr("End press.") << tr("O₂%") << tr("He%") << tr("Deco switch at")
			     << tr("Bot. MOD") << tr("MND") << tr("Use"));
}

CylindersModel *CylindersModel::instance()
{
	static CylindersModel *self = new CylindersModel();
	return self;
}

// Both callbacks are optional and consulted only in the planner. Without them protection is judged
// from the dive itself and renumber() updates the dive alone.
void CylindersModel::setPlannerCalls(std::function<bool(int)> tankInUse,
				     std::function<void(const int mapping[])> cylinderRenumber)
{
	plannerTankInUse = std::move(tankInUse);
	plannerRenumber = std::move(cylinderRenumber);
}

QVariant CylindersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (role == Qt::DisplayRole && orientation == Qt::Horizontal && in_planner() &&
	    section == WORKINGPRESS)
		return tr("Start press.");
	return CleanerTableModel::headerData(section, orientation, role);
}

int CylindersModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : rows;
}

Qt::ItemFlags CylindersModel::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	// These two columns are operated through remove(), so they offer no editor.
	if (index.column() == REMOVE || index.column() == USE)
		return Qt::ItemIsEnabled;
	return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

// The gate for writes, stricter than the check in data(): the index must belong to this model and
// lie within the rows now shown.
bool CylindersModel::validRow(const QModelIndex &index) const
{
	return index.isValid() && index.model() == this && index.row() >= 0 && index.row() < rows &&
	       index.row() < MAX_CYLINDERS && index.column() >= 0 && index.column() < COLUMNS;
}

// The pointer leads into displayed_dive, so the caller doesn't own it, and it refers to another
// cylinder once slots shift. The check is against the slot limit, not the row count.
cylinder_t *CylindersModel::cylinderAt(const QModelIndex &index)
{
	if (!index.isValid() || index.row() < 0 || index.row() >= MAX_CYLINDERS)
		return nullptr;
	return &displayed_dive.cylinder[index.row()];
}

bool CylindersModel::isProtected(int row) const
{
	if (in_planner() && plannerTankInUse)
		return plannerTankInUse(row);
	// Outside the planner a used cylinder is protected only if no other has the same gas; with
	// such a twin, remove() can redirect the references to it.
	const cylinder_t *cyl = &displayed_dive.cylinder[row];
	return is_cylinder_used(&displayed_dive, row) &&
	       same_gasmix_cylinder(cyl, row, &displayed_dive, false) == -1;
}

QVariant CylindersModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= MAX_CYLINDERS)
		return QVariant();
	const cylinder_t *cyl = &displayed_dive.cylinder[index.row()];
	int column = index.column();

	switch (role) {
	case Qt::BackgroundRole: {
		if (column != START && column != END)
			return QVariant();
		int p1 = shown_start(cyl).mbar, p2 = shown_end(cyl).mbar;
		// Tints a start without an end, and an end that isn't below the start: 200 and 210 bar, or
		// an end alone. With neither pressure there is no tint.
		if ((p1 && !p2) || (p2 && p2 >= p1))
			return QColor::fromRgbF(1.0, 0.2, 0.2, 0.25);
		return QVariant();
	}
	case Qt::FontRole: {
		QFont font = defaultModelFont();
		// Italics mark a pressure that wasn't entered for the cylinder, so a shown value comes
		// from the samples.
		if ((column == START && !cyl->start.mbar) || (column == END && !cyl->end.mbar))
			font.setItalic(true);
		return font;
	}
	case Qt::TextAlignmentRole:
		return Qt::AlignCenter;
	case Qt::DisplayRole:
	case Qt::EditRole:
		switch (column) {
		case TYPE:
			return QString::fromUtf8(cyl->type.description ? cyl->type.description : "");
		case SIZE:
			return cyl->type.size.mliter ? cylinder_size_string(cyl) : QString();
		case WORKINGPRESS:
			return pressure_text(cyl->type.workingpressure);
		case START:
			return pressure_text(shown_start(cyl));
		case END:
			return pressure_text(shown_end(cyl));
		case O2:
			return percent_string(cyl->gasmix.o2);
		case HE:
			return percent_string(cyl->gasmix.he);
		case DEPTH:
			return get_depth_string(cyl->depth, true, true);
		case MOD: {
			// The star stays while the mix follows the maximum depth; updateBestMixes() recomputes
			// such cylinders.
			if (cyl->bestmix_o2)
				return QStringLiteral("*");
			pressure_t bottompo2 = {prefs.bottompo2};
			return get_depth_string(
			    gas_mod(&cyl->gasmix, bottompo2, &displayed_dive, limit_depth_step()), true,
			    true);
		}
		case MND:
			if (cyl->bestmix_he)
				return QStringLiteral("*");
			return get_depth_string(
			    gas_mnd(&cyl->gasmix, prefs.bestmixend, &displayed_dive, limit_depth_step()),
			    true, true);
		case USE:
			// The use indexes a text table, so a value outside it gives an empty cell.
			if (cyl->cylinder_use < 0 || cyl->cylinder_use >= NUM_GAS_USE)
				return QString();
			return QString::fromUtf8(trGettext(cylinderuse_text[cyl->cylinder_use]));
		}
		return QVariant();
	case Qt::DecorationRole:
		if (column == REMOVE)
			return isProtected(index.row()) ? trashForbiddenIcon() : trashIcon();
		return QVariant();
	case Qt::SizeHintRole:
		if (column == REMOVE)
			return (isProtected(index.row()) ? trashForbiddenIcon() : trashIcon()).size();
		return QVariant();
	case Qt::ToolTipRole:
		switch (column) {
		case REMOVE:
			if (isProtected(index.row()))
				return tr(
				    "This gas is in use. Only cylinders that are not used in the dive can "
				    "be removed.");
			return tr("Clicking here will remove this cylinder.");
		case TYPE:
		case SIZE:
			return gas_usage_tooltip(cyl);
		case WORKINGPRESS:
			return gas_volume_tooltip(cyl, cyl->type.workingpressure);
		case START:
			return gas_volume_tooltip(cyl, shown_start(cyl));
		case END:
			return gas_volume_tooltip(cyl, shown_end(cyl));
		case DEPTH:
			return tr(
			    "Switch depth for deco gas. Calculated using Deco pO₂ preference, unless set "
			    "manually.");
		case MOD:
			return tr(
			    "Calculated using Bottom pO₂ preference. Setting MOD adjusts O₂%, set to '*' "
			    "for best O₂% for max. depth.");
		case MND:
			return tr(
			    "Calculated using Best Mix END preference. Setting MND adjusts He%, set to '*' "
			    "for best He% for max. depth.");
		}
		return QVariant();
	}
	return QVariant();
}

// Parses one typed cell into the cylinder; false leaves the cylinder as it was.
bool CylindersModel::parseEdit(int row, int column, const QString &text)
{
	cylinder_t *cyl = &displayed_dive.cylinder[row];
	QByteArray utf8 = text.toUtf8();
	const char *str = utf8.constData();
	bool best = (column == MOD || column == MND) && text.trimmed() == QStringLiteral("*");
	double number = 0;
	// This checks only that the text starts with an acceptable number; the core's parsers then
	// read the same text again with its unit. A star and the USE column, which takes names, go
	// round it.
	if (!best && column != USE && !typed_number(utf8, &number))
		return false;

	switch (column) {
	case SIZE: {
		// The working pressure is passed along because a size in cubic feet can't be turned into a
		// water volume without it.
		volume_t size = string_to_volume(str, cyl->type.workingpressure);
		if (size.mliter < 0 || size.mliter > max_size_ml)
			return false;
		cyl->type.size = size;
		mark_divelist_changed(true);
		teach_tank_info(cyl, TankInfoModel::ML, size.mliter);
		return true;
	}
	case WORKINGPRESS:
	case START:
	case END: {
		pressure_t p = string_to_pressure(str);
		if (p.mbar < 0 || p.mbar > max_pressure_mbar)
			return false;
		if (column == START) {
			cyl->start = p;
		} else if (column == END) {
			cyl->end = p;
		} else {
			cyl->type.workingpressure = p;
			teach_tank_info(cyl, TankInfoModel::BAR, (double)p.mbar);
		}
		return true;
	}
	case O2:
	case HE:
		if (number > 100)
			return false;
		if (column == O2) {
			cyl->gasmix.o2 = string_to_fraction(str);
			fit_he_to_o2(cyl);
			// A new oxygen content replaces the switch depth, even one typed by hand. It comes
			// after the helium is fitted, since the limit and the depth both depend on the mix.
			cyl->depth = gas_mod(&cyl->gasmix, deco_po2_limit(&cyl->gasmix), &displayed_dive,
					     switch_depth_step());
			// A typed percentage ends the best mix mode; with the flag still set,
			// updateBestMixes() would overwrite it.
			cyl->bestmix_o2 = false;
		} else {
			cyl->gasmix.he = string_to_fraction(str);
			fit_o2_to_he(cyl);
			cyl->bestmix_he = false;
		}
		return true;
	case DEPTH: {
		depth_t depth = string_to_depth(str);
		if (depth.mm > max_depth_mm)
			return false;
		cyl->depth = depth;
		return true;
	}
	case MOD:
	case MND: {
		// A star takes the dive's maximum depth and skips the range check, while a typed depth
		// must be above zero.
		depth_t depth = best ? displayed_dive.maxdepth : string_to_depth(str);
		if (!best && (depth.mm <= 0 || depth.mm > max_depth_mm))
			return false;
		if (column == MOD) {
			set_best_o2(cyl, depth);
			cyl->bestmix_o2 = best;
		} else {
			set_best_he(cyl, depth);
			cyl->bestmix_he = best;
		}
		return true;
	}
	case USE: {
		bool ok;
		int use = text.trimmed().toInt(&ok, 10);
		// Text that isn't a number is looked up as a name. An unknown name is refused, but a
		// number out of range, such as 99, is accepted as OC_GAS.
		if (!ok)
			use = cylinderuse_from_text(text.trimmed().toUtf8().constData());
		if (!ok && use < 0)
			return false;
		cyl->cylinder_use = (use < 0 || use >= NUM_GAS_USE) ? OC_GAS : (enum cylinderuse)use;
		return true;
	}
	}
	return false;
}

bool CylindersModel::setData(const QModelIndex &index, const QVariant &value, int)
{
	if (!validRow(index))
		return false;
	int row = index.row(), column = index.column();
	cylinder_t *cyl = &displayed_dive.cylinder[row];
	QString vString = value.toString();

	// There is nothing to store in this column; the cell is merely announced again.
	if (column == REMOVE) {
		emit dataChanged(index, index);
		return true;
	}
	if (column == TYPE) {
		QByteArray text = vString.toUtf8();
		if (!value.isNull() &&
		    (!cyl->type.description || strcmp(cyl->type.description, text.constData()))) {
			// The cylinder owns its description as a C string, so the old one is freed and a copy
			// of the new text is stored. A null value leaves it unchanged.
			free((void *)cyl->type.description);
			cyl->type.description = strdup(text.constData());
			changed = true;
		}
		emit dataChanged(index, index);
		return true;
	}
	// Typing back what the cell shows keeps the stored value with all its digits.
	if (data(index, Qt::DisplayRole).toString() == vString) {
		// For a pressure shown from the samples this also leaves the cylinder's own start or end
		// unset.
		emit dataChanged(index, index);
		return true;
	}
	if (!parseEdit(row, column, vString))
		return false;
	changed = true;
	// Cells that show what the edit also changed: the other gas and the depths derived from the
	// mix, the size in free gas at the working pressure, and the red tint of the pressure pair.
	int first = column, last = column;
	if (column >= O2 && column <= MND) {
		first = O2;
		last = MND;
	} else if (column == WORKINGPRESS) {
		first = SIZE;
	} else if (column == START || column == END) {
		first = START;
		last = END;
	}
	emit dataChanged(this->index(row, first), this->index(row, last));
	// Pressures and mixes decide which cylinders may be removed.
	if (column != DEPTH && column != USE)
		updateTrashIcon();
	return true;
}

// Takes plain integers in millilitres or millibar, without units or parsing. Unlike setData() it
// neither sets the changed flag nor updates the known tank types.
void CylindersModel::passInData(const QModelIndex &index, const QVariant &value)
{
	if (!validRow(index))
		return;
	cylinder_t *cyl = &displayed_dive.cylinder[index.row()];
	bool ok;
	int v = value.toInt(&ok);
	if (!ok || v < 0)
		return;
	if (index.column() == SIZE && cyl->type.size.mliter != v) {
		cyl->type.size.mliter = v;
		emit dataChanged(index, index);
	} else if (index.column() == WORKINGPRESS && cyl->type.workingpressure.mbar != v) {
		cyl->type.workingpressure.mbar = v;
		emit dataChanged(index, index);
	}
}

void CylindersModel::clear()
{
	// Empties the table only; the cylinders in displayed_dive stay.
	removeAllRows(rows);
}

void CylindersModel::updateDive()
{
	replaceRows(rows, cylinder_rows(&displayed_dive));
}

void CylindersModel::copyFromDive(struct dive *d)
{
	if (!d)
		return;
	// Only the row count comes from d; the cells are still read from displayed_dive.
	replaceRows(rows, cylinder_rows(d));
}

void CylindersModel::add()
{
	if (rows >= MAX_CYLINDERS)
		return;
	int row = rows;
	cylinder_t *cyl = &displayed_dive.cylinder[row];
	// The slot is filled before the row is announced, because views may read it as soon as the
	// insertion ends. The manually_added flag makes show_cylinder() keep it in later recounts.
	fill_default_cylinder(&displayed_dive, cyl);
	cyl->manually_added = true;
	beginInsertRows(QModelIndex(), row, row);
	rows++;
	changed = true;
	endInsertRows();
	emit dataChanged(index(row, REMOVE), index(row, USE));
}

// Expects the cylinders to have been moved already; mapping[old slot] is the new slot.
void CylindersModel::renumber(const int mapping[])
{
	cylinder_renumber(&displayed_dive, mapping);
	if (in_planner() && plannerRenumber)
		plannerRenumber(mapping);
	changed = true;
}

void CylindersModel::rowsChanged(int firstColumn, int lastColumn)
{
	// Without rows there is no valid index to announce.
	if (rows > 0)
		emit dataChanged(index(0, firstColumn), index(rows - 1, lastColumn));
}

void CylindersModel::remove(const QModelIndex &index)
{
	if (!validRow(index))
		return;
	int row = index.row();
	cylinder_t *cyl = &displayed_dive.cylinder[row];
	// A click on the use switches between OC_GAS and NOT_USED and leaves other uses as they are.
	if (index.column() == USE) {
		if (cyl->cylinder_use == OC_GAS)
			cyl->cylinder_use = NOT_USED;
		else if (cyl->cylinder_use == NOT_USED)
			cyl->cylinder_use = OC_GAS;
		changed = true;
		emit dataChanged(index, index);
		return;
	}
	if (index.column() != REMOVE || isProtected(row))
		return;

	// The twin with the same gas takes over what referred to the removed cylinder. With no twin
	// the slot maps to its own number.
	int same_gas = same_gasmix_cylinder(cyl, row, &displayed_dive, false);
	if (same_gas == -1)
		same_gas = row;
	int mapping[MAX_CYLINDERS];
	// The first cylinder keeps its place with its twin's data, so the twin's row is the one
	// that leaves the table.
	bool twin_to_first = row == 0 && same_gas != 0;
	int gone = twin_to_first ? same_gas : row;
	// The twin may sit in a hidden slot beyond the last row. Announcing a row the views don't have
	// would break them, so in that case the row count stays.
	bool announced = gone < rows;
	if (announced)
		beginRemoveRows(QModelIndex(), gone, gone);
	if (!twin_to_first) {
		remove_cylinder(&displayed_dive, row);
		// Slots above the removed one move down, the twin included. Removing slot 1 with its twin
		// in slot 3 gives the mapping 0, 2, 1, 2, 3 and so on.
		if (row < same_gas)
			same_gas--;
		for (int i = 0; i < MAX_CYLINDERS; i++)
			mapping[i] = i < row ? i : i == row ? same_gas : i - 1;
	} else {
		cylinder_t *first = &displayed_dive.cylinder[0];
		free((void *)first->type.description);
		*first = displayed_dive.cylinder[same_gas];
		// The struct assignment shares the description pointer with the twin, so the first
		// cylinder gets its own copy before the twin's slot is removed. With the twin in slot 2
		// the mapping is 0, 1, 0, 2 and so on.
		first->type.description = copy_string(first->type.description);
		remove_cylinder(&displayed_dive, same_gas);
		for (int i = 0; i < MAX_CYLINDERS; i++)
			mapping[i] = i < same_gas ? i : i == same_gas ? 0 : i - 1;
	}
	// References are renumbered before the removal is closed, so listeners that react to it find
	// the dive consistent.
	renumber(mapping);
	if (announced) {
		rows--;
		endRemoveRows();
	}
	if (twin_to_first && rows > 0)
		emit dataChanged(this->index(0, REMOVE), this->index(0, USE));
	if (!announced)
		rowsChanged(REMOVE, USE);
	// Without its twin the other cylinder of that mix may no longer be removed.
	updateTrashIcon();
}

void CylindersModel::moveAtFirst(int cylid)
{
	if (cylid <= 0 || cylid >= rows)
		return;
	int mapping[MAX_CYLINDERS];
	beginMoveRows(QModelIndex(), cylid, cylid, QModelIndex(), 0);
	cylinder_t moved = displayed_dive.cylinder[cylid];
	// Runs downwards so that each slot is copied before it is overwritten. Moving slot 2 to the
	// front gives the mapping 1, 2, 0, 3 and so on. The descriptions move with their structs, so
	// nothing is freed or duplicated.
	for (int i = cylid - 1; i >= 0; i--) {
		displayed_dive.cylinder[i + 1] = displayed_dive.cylinder[i];
		mapping[i] = i + 1;
	}
	displayed_dive.cylinder[0] = moved;
	mapping[cylid] = 0;
	for (int i = cylid + 1; i < MAX_CYLINDERS; i++)
		mapping[i] = i;
	renumber(mapping);
	endMoveRows();
}

void CylindersModel::updateDecoDepths(pressure_t olddecopo2)
{
	// The preference must already hold the new limit, with the old one passed in. A depth typed by
	// hand stays unless it happens to equal the old computed value.
	pressure_t decopo2 = {prefs.decopo2};
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		cylinder_t *cyl = &displayed_dive.cylinder[i];
		// Only switch depths that followed the old setting move with the new one.
		if (cyl->depth.mm ==
		    gas_mod(&cyl->gasmix, olddecopo2, &displayed_dive, switch_depth_step()).mm)
			cyl->depth = gas_mod(&cyl->gasmix, decopo2, &displayed_dive, switch_depth_step());
	}
	rowsChanged(REMOVE, USE);
}

void CylindersModel::updateTrashIcon()
{
	rowsChanged(REMOVE, REMOVE);
}

bool CylindersModel::updateBestMixes()
{
	bool gasUpdated = false;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		cylinder_t *cyl = &displayed_dive.cylinder[i];
		// Oxygen is set before helium, so if both are best mixes and exceed 1000 permille
		// together, the oxygen gives way.
		if (cyl->bestmix_o2) {
			set_best_o2(cyl, displayed_dive.maxdepth);
			gasUpdated = true;
		}
		if (cyl->bestmix_he) {
			set_best_he(cyl, displayed_dive.maxdepth);
			gasUpdated = true;
		}
	}
	if (gasUpdated)
		rowsChanged(REMOVE, USE);
	// True means that some cylinder follows the maximum depth and was recomputed, even if its mix
	// came out the same.
	return gasUpdated;
}
