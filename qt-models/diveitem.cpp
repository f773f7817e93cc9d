/*
 * Supplies the cells of one dive's row in the trip tree and accepts a new dive number from the
 * user. data() looks the dive up by its id on each call and then chooses by role: displayText()
 * gives formatted text in the user's units, sortKey() gives values that compare properly, and the
 * remaining roles give icons, tool tips, alignment or the dive itself. Rating and photos have no
 * display text; they are available through STAR_ROLE and as an icon.
 */
#include "qt-models/diveitem.h"

#include <cstdlib>

#include <QIcon>
#include <QPixmap>

#include "core/derived.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/equipment.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"
#include "qt-models/divetripmodel.h"
#include "qt-models/modelicons.h"

namespace
{

// Indexed by the result of countPhotos(), so the order must follow its bits: 1 during, 2 outside,
// 3 both. Entry 0 isn't reached from data(), which asks for an icon only if the dive has pictures.
const char *const photoIcons[] = {":zero", ":photo-in-icon", ":photo-out-icon", ":photo-in-out-icon"};

// Texts of the row tool tips, in column order.
const char *const rowToolTips[DiveItem::COLUMNS] = {
    QT_TRANSLATE_NOOP("DiveItem", "#"),
    QT_TRANSLATE_NOOP("DiveItem", "Date"),
    QT_TRANSLATE_NOOP("DiveItem", "Rating"),
    QT_TRANSLATE_NOOP("DiveItem", "Depth(%1)"),
    QT_TRANSLATE_NOOP("DiveItem", "Duration"),
    QT_TRANSLATE_NOOP("DiveItem", "Temp.(%1%2)"),
    QT_TRANSLATE_NOOP("DiveItem", "Weight(%1)"),
    QT_TRANSLATE_NOOP("DiveItem", "Suit"),
    QT_TRANSLATE_NOOP("DiveItem", "Cylinder"),
    QT_TRANSLATE_NOOP("DiveItem", "Gas"),
    QT_TRANSLATE_NOOP("DiveItem", "SAC(%1)"),
    QT_TRANSLATE_NOOP("DiveItem", "OTU"),
    QT_TRANSLATE_NOOP("DiveItem", "Max. CNS"),
    QT_TRANSLATE_NOOP("DiveItem", "Photos before/during/after dive"),
    QT_TRANSLATE_NOOP("DiveItem", "Country"),
    QT_TRANSLATE_NOOP("DiveItem", "Location"),
};

bool showUnits()
{
	return prefs.units.show_units_table;
}

QPixmap smallIcon(const char *name)
{
	initModelIcons();
	int size = defaultIconMetrics().sz_small;
	return QIcon(name).pixmap(size, size);
}

} // namespace

DiveItem::DiveItem(int id) : diveId(id) {}

QString DiveItem::withUnitWords(int column, const QString &toolTip, const char *context)
{
	// Hides the class's own tr() so that the unit words are looked up in the caller's context.
	auto tr = [context](const char *text) { return QCoreApplication::translate(context, text); };
	const units *u = get_units();
	switch (column) {
	case DEPTH:
		return toolTip.arg(u->length == units::METERS ? tr("m") : tr("ft"));
	case TEMPERATURE:
		// This text has two placeholders, and both are filled in one call.
		return toolTip.arg(tr("\u00b0"), u->temperature == units::CELSIUS ? tr("C") : tr("F"));
	case TOTALWEIGHT:
		return toolTip.arg(u->weight == units::KG ? tr("kg") : tr("lbs"));
	case SAC: {
		const char *unit = nullptr;
		// Called with a volume of 0 just to learn the unit's name.
		get_volume_units(0, nullptr, &unit);
		return toolTip.arg(QString::fromUtf8(unit) + tr("/min"));
	}
	default:
		return toolTip;
	}
}

// Columns of measured values are right-aligned so their digits line up. The dive number takes the
// default and stays on the left.
Qt::Alignment DiveItem::columnAlignment(int column)
{
	switch (column) {
	case DEPTH:
	case DURATION:
	case TEMPERATURE:
	case TOTALWEIGHT:
	case SAC:
	case OTU:
	case MAXCNS:
		return Qt::AlignRight | Qt::AlignVCenter;
	default:
		return Qt::AlignLeft | Qt::AlignVCenter;
	}
}

int DiveItem::countPhotos(const struct dive *dive)
{
	const timestamp_t span = dive_endtime(dive) - dive->when;
	int kind = 0;
	for (const struct picture *p = dive->picture_list; p; p = p->next) {
		// Pictures up to two minutes before the start or after the end still count as taken during
		// the dive. For a dive of 2400 seconds, offsets from -120 to 2520 set bit 1 and anything
		// beyond sets bit 2.
		if (p->offset.seconds < -120 || p->offset.seconds > span + 120)
			kind |= 2;
		else
			kind |= 1;
	}
	return kind;
}

QVariant DiveItem::displayText(const struct dive *d, int column) const
{
	switch (column) {
	case NR:
		return d->number;
	case DATE:
		return get_dive_date_string(d->when);
	case DEPTH:
		return get_depth_string(d->maxdepth, showUnits(), true);
	case DURATION: {
		// Without units the words are empty, and the ":" separator is passed either way.
		QString hours = showUnits() ? tr("h") : QString();
		QString minutes = showUnits() ? tr("min") : QString();
		return get_dive_duration_string(d->duration.seconds, hours, minutes, QString(), ":",
						d->dc.divemode == FREEDIVE);
	}
	case TEMPERATURE:
		// A temperature of 0 means that none is known, so the cell stays empty instead of showing
		// absolute zero.
		if (!d->watertemp.mkelvin)
			return QString();
		return get_temperature_string(d->watertemp, showUnits());
	case TOTALWEIGHT: {
		QString text = weight_string((int)total_weight(d));
		if (showUnits())
			text += get_units()->weight == units::KG ? tr("kg") : tr("lbs");
		return text;
	}
	case SUIT:
		return QString::fromUtf8(d->suit);
	case CYLINDER:
		// Only the first cylinder is named, even if the dive has several.
		return QString::fromUtf8(d->cylinder[0].type.description);
	case GAS: {
		// The string belongs to the caller. fromUtf8() copies it, so it can be freed before
		// returning.
		char *gas = get_dive_gas_string(d);
		QString text = QString::fromUtf8(gas);
		free(gas);
		return text;
	}
	case SAC: {
		// A rate of 0 is treated as unknown and leaves the cell empty.
		if (!d->sac)
			return QString();
		int decimals = 0;
		const char *unit = nullptr;
		double value = get_volume_units((unsigned int)d->sac, &decimals, &unit);
		QString text = QString::number(value, 'f', decimals);
		if (showUnits())
			text += QString::fromUtf8(unit) + tr("/min");
		return text;
	}
	case OTU:
		return d->otu;
	case MAXCNS:
		if (showUnits())
			return QString("%1%").arg(d->maxcns);
		return d->maxcns;
	case COUNTRY:
		return QString::fromUtf8(get_dive_country(d));
	case LOCATION:
		return QString::fromUtf8(get_dive_location(d));
	default:
		return QVariant();
	}
}

// Returns raw numbers where it can, because formatted text would put "10" before "9". Text columns
// fall back to what is displayed.
QVariant DiveItem::sortKey(const struct dive *d, int column) const
{
	switch (column) {
	// The number column sorts by start time too, so dives without a number or with numbers out of
	// order still appear in sequence.
	case NR:
	case DATE:
		return (qlonglong)d->when;
	case RATING:
		return d->rating;
	case DEPTH:
		return d->maxdepth.mm;
	case DURATION:
		return d->duration.seconds;
	case TEMPERATURE:
		return (uint)d->watertemp.mkelvin;
	case TOTALWEIGHT:
		return (int)total_weight(d);
	case GAS: {
		int o2, he, o2max;
		get_dive_gas(d, &o2, &he, &o2max);
		// Helium decides first and oxygen breaks ties: he 450 with o2 180 gives 450180, which
		// sorts after he 350 with o2 210 at 350210.
		return he * 1000 + o2;
	}
	case SAC:
		return d->sac;
	case OTU:
		return d->otu;
	case MAXCNS:
		return d->maxcns;
	case PHOTOS:
		return countPhotos(d);
	case SUIT:
	case CYLINDER:
	case COUNTRY:
	case LOCATION:
		return displayText(d, column);
	default:
		return QVariant();
	}
}

QVariant DiveItem::data(int column, int role) const
{
	// The lookup fails once the dive is gone, and the cell is then empty for every role.
	struct dive *d = get_dive_by_uniq_id(diveId);
	if (!d)
		return QVariant();
	switch (role) {
	case Qt::DisplayRole:
		return displayText(d, column);
	case Qt::DecorationRole:
		if (column == PHOTOS && d->picture_list)
			return smallIcon(photoIcons[countPhotos(d)]);
		if (column == LOCATION && dive_has_gps_location(d))
			return smallIcon(":globe-icon");
		return QVariant();
	case Qt::ToolTipRole:
		// The column is used as an array index below, so it must be checked first.
		if (column < 0 || column >= COLUMNS)
			return QVariant();
		return withUnitWords(column, tr(rowToolTips[column]), "DiveItem");
	case Qt::TextAlignmentRole:
		if (column < 0 || column >= COLUMNS)
			return QVariant();
		return (int)columnAlignment(column);
	case DiveTripModel::SORT_ROLE:
		return sortKey(d, column);
	case DiveTripModel::STAR_ROLE:
		return d->rating;
	case DiveTripModel::DIVE_ROLE:
		// Hands out the dive's bare pointer, which is good only while the dive exists. Keep the id
		// for anything longer.
		return QVariant::fromValue<void *>(d);
	case DiveTripModel::DIVE_IDX:
		return get_divenr(d);
	default:
		return QVariant();
	}
}

bool DiveItem::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (role != Qt::EditRole || index.column() != NR)
		return false;
	struct dive *d = get_dive_by_uniq_id(diveId);
	bool ok = false;
	int number = value.toInt(&ok);
	// Dive numbers count from 1; a number some dive already has would make two dives one.
	if (!d || !ok || number <= 0)
		return false;
	// Scans the whole table before anything is changed. If it meets this dive with the number
	// unchanged, the edit also ends here and nothing is marked as changed.
	for (int i = 0; i < dive_table.nr; i++) {
		if (dive_table.dives[i]->number == number)
			return false;
	}
	d->number = number;
	// The saved copy of the dive no longer matches: it must be written again.
	invalidate_dive_cache(d);
	mark_divelist_changed(true);
	return true;
}

Qt::ItemFlags DiveItem::flags(const QModelIndex &index) const
{
	// Must agree with setData(), which accepts edits in this column alone.
	if (index.column() == NR)
		return TreeItem::flags(index) | Qt::ItemIsEditable;
	return TreeItem::flags(index);
}
