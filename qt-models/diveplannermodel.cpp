/*
 * Keeps the way points of a dive plan as an editable table and passes planner settings on to the
 * preferences. Points are held in order of run time, in seconds from the start of the dive, and
 * each is marked as entered or computed. Cell edits run from setData to editStop, which sorts the
 * points again and refreshes the maximum depth, while addStop inserts a new point at its place.
 * Cylinder numbers are shared with displayed_dive and the cylinder table, so a cylinder that moves
 * there has to be renumbered in the points too. Code that changes several points at once switches
 * recalc off first and puts the old value back afterwards.
 */
#include "qt-models/diveplannermodel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

#include <QFont>
#include <QGuiApplication>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/fakedc.h"
#include "core/gettext.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "qt-models/cylindersmodel.h"
#include "qt-models/gasselectionmodel.h"
#include "qt-models/trashicons.h"

namespace
{

// Beyond these a typed value is a slip of the keyboard rather than a plan.
constexpr int max_point_depth_mm = 1000 * 1000;
constexpr int max_point_time_s = 48 * 3600;

DivePlannerSettings *planner_settings()
{
	return SettingsObjectWrapper::instance()->planner_settings;
}

// Rounds to the nearest int and holds results beyond the int range at its ends, because converting
// such a double directly gives no dependable value.
int clamp_to_int(double value)
{
	// NaN is the one value that differs from itself; it would pass both range checks below, so it
	// becomes 0 here.
	if (!(value == value))
		return 0;
	if (value > std::numeric_limits<int>::max())
		return std::numeric_limits<int>::max();
	if (value < std::numeric_limits<int>::min())
		return std::numeric_limits<int>::min();
	return (int)lrint(value);
}

// A rate in the user's length unit per minute as the planner keeps it, in mm/s.
int rate_to_mm_per_s(int rate)
{
	// One metre per minute is 1000 / 60 mm/s, so a metric rate of 9 becomes 150 mm/s.
	double f = prefs.units.length == units::METERS ? 1000.0 / 60 : feet_to_mm(1) / 60.0;
	return clamp_to_int(rate * f);
}

// Strictly less, as the sort requires; points with equal times count as equivalent and keep their
// order under the stable sort.
bool by_time(const divedatapoint &a, const divedatapoint &b)
{
	return a.time < b.time;
}

} // namespace

DivePlannerPointsModel::DivePlannerPointsModel(QObject *parent)
    : QAbstractTableModel(parent), planFunction(plan)
{
	// The start time holds the dive's wall clock as if it were UTC, so setting a date or time
	// later brings in no time zone or daylight saving shift.
	startTime.setTimeSpec(Qt::UTC);
}

DivePlannerPointsModel::~DivePlannerPointsModel()
{
	// Runs still on the pool stop at their next step; none may outlive the model.
	++instanceCounter;
	std::unique_lock<std::mutex> guard(runsLock);
	// Waiting releases runsLock while it sleeps, and the condition is tested again on every
	// wake-up, so a spurious one does not end the wait early.
	runsDone.wait(guard, [this] { return activeRuns == 0; });
	free_dps(&diveplan);
}

DivePlannerPointsModel *DivePlannerPointsModel::instance()
{
	// Built once, on the first call. The callbacks capture m because self has no value until this
	// initialiser returns, and nothing run in here may call instance() again.
	static DivePlannerPointsModel *self = [] {
		DivePlannerPointsModel *m = new DivePlannerPointsModel();
		CylindersModel::instance()->setPlannerCalls(
		    [m](int cylinderid) { return m->tankInUse(cylinderid); },
		    [m](const int mapping[]) { m->cylinderRenumber(mapping); });
		GasSelectionModel::instance()->setGasListSource([m] { return m->getGasList(); });
		return m;
	}();
	return self;
}

void DivePlannerPointsModel::setPlanFunction(PlanFunction f)
{
	// An empty function puts the core planner back, so planFunction can always be called.
	planFunction = f ? std::move(f) : PlanFunction(plan);
}

// ---- table ----

int DivePlannerPointsModel::rowCount(const QModelIndex &parent) const
{
	// A flat table: rows have no children, so a valid parent reports none.
	return parent.isValid() ? 0 : divepoints.size();
}

int DivePlannerPointsModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : COLUMNS;
}

QVariant DivePlannerPointsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (role == Qt::FontRole)
		return defaultModelFont();
	if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
		return QVariant();
	switch (section) {
	case DEPTH:
		return tr("Final depth");
	case DURATION:
		return tr("Duration");
	case RUNTIME:
		return tr("Run time");
	case GAS:
		return tr("Used gas");
	case CCSETPOINT:
		return tr("CC setpoint");
	}
	// The REMOVE column ends up here and gets an empty title.
	return QString();
}

Qt::ItemFlags DivePlannerPointsModel::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	if (index.column() == REMOVE)
		return QAbstractItemModel::flags(index);
	return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

QString DivePlannerPointsModel::gasText(int cylinderid) const
{
	if (cylinderid < 0 || cylinderid >= MAX_CYLINDERS)
		return QString();
	// The text comes from displayed_dive, so a point's cylinder number must match the order of the
	// cylinders there.
	const cylinder_t *cyl = &displayed_dive.cylinder[cylinderid];
	QString text = get_gas_string(cyl->gasmix);
	// With -1 the mix alone names the cylinder. Otherwise the number and description are added to
	// tell equal mixes apart, counted from 1: index 1 reads "cyl. 2".
	if (same_gasmix_cylinder(cyl, cylinderid, &displayed_dive, true) == -1)
		return text;
	return text + QStringLiteral(" (") + tr("cyl.") + QStringLiteral(" %1 ").arg(cylinderid + 1) +
	       QString::fromUtf8(cyl->type.description ? cyl->type.description : "") + QStringLiteral(")");
}

QStringList DivePlannerPointsModel::getGasList() const
{
	QStringList list;
	// Stops at the first cylinder without data, so a position in the list is also the cylinder's
	// number; cylinders after such a gap are not offered.
	for (int i = 0; i < MAX_CYLINDERS && !cylinder_nodata(&displayed_dive.cylinder[i]); i++)
		list.append(gasText(i));
	return list;
}

QVariant DivePlannerPointsModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= divepoints.size())
		return QVariant();
	const divedatapoint &p = divepoints.at(index.row());
	// Points store run time only, so a duration is the difference from the row above, or from 0
	// for the first row. Times of 600 and 1500 s show as run times 10 and 25 and durations 10 and
	// 15.
	int previous = index.row() > 0 ? divepoints.at(index.row() - 1).time : 0;
	switch (role) {
	case Qt::DisplayRole:
	case Qt::EditRole:
		switch (index.column()) {
		case DEPTH:
			return (int)lrint(get_depth_units(p.depth.mm, nullptr, nullptr));
		case DURATION:
			return (p.time - previous) / 60;
		case RUNTIME:
			return p.time / 60;
		case GAS:
			return gasText(p.cylinderid);
		case CCSETPOINT:
			// Setpoints are stored in mbar and shown in bar: 1300 reads 1.3.
			return p.setpoint / 1000.0;
		}
		return QVariant();
	case Qt::DecorationRole:
	case Qt::SizeHintRole: {
		if (index.column() != REMOVE)
			return QVariant();
		// The last remaining point shows the forbidden icon, since remove() refuses to empty the
		// table. Computed points show no icon because they cannot be removed by hand.
		const QPixmap *icon = divepoints.size() < 2 ? &trashForbiddenIcon()
				      : p.entered	    ? &trashIcon()
							    : nullptr;
		if (!icon)
			return QVariant();
		if (role == Qt::SizeHintRole)
			return icon->size();
		return *icon;
	}
	case Qt::FontRole: {
		QFont font = defaultModelFont();
		// Bold marks the points that were computed rather than entered.
		font.setBold(!p.entered);
		return font;
	}
	}
	return QVariant();
}

bool DivePlannerPointsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (role != Qt::EditRole || !index.isValid() || index.row() < 0 || index.row() >= divepoints.size())
		return false;
	int row = index.row();
	// Works on a copy, so a refused value leaves the stored point as it was; editStop writes the
	// copy back at the end.
	divedatapoint p = divepoints.at(row);
	int previous = row > 0 ? divepoints.at(row - 1).time : 0;
	bool ok = false;
	switch (index.column()) {
	case DEPTH: {
		double v = value.toDouble(&ok);
		// The depth is checked as a double before it is converted, so a huge number cannot
		// overflow on the way. The test !(v >= 0) below also refuses NaN.
		double mm = prefs.units.length == units::METERS ? v * 1000 : v * feet_to_mm(1);
		if (!ok || !(v >= 0) || mm > max_point_depth_mm)
			return false;
		p.depth = units_to_depth(v);
		break;
	}
	case DURATION: {
		int minutes = value.toInt(&ok);
		// Each point lies after the one before it, and the last stays within two days.
		int64_t shift = (int64_t)(p.time - previous) - (int64_t)minutes * 60;
		// A changed duration moves this point and every later one by the same shift, so later
		// durations stay as they are. With points at 600 and 1500 s, cutting the second from 15 to
		// 10 minutes gives a shift of 300 and a new time of 1200.
		if (!ok || minutes < 1 || divepoints.last().time - shift > max_point_time_s)
			return false;
		for (int i = row; i < divepoints.size(); i++)
			divepoints[i].time -= (int)shift;
		// The loop has already moved the stored point; without this the copy would bring its old
		// time back in editStop.
		p.time = divepoints.at(row).time;
		break;
	}
	case RUNTIME: {
		int minutes = value.toInt(&ok);
		if (!ok || minutes < 1 || minutes > max_point_time_s / 60)
			return false;
		// Only this point moves. If it passes a neighbour, the sort in editStop puts the rows back
		// in order.
		p.time = minutes * 60;
		break;
	}
	case GAS: {
		int cylinderid = value.toInt(&ok);
		if (!ok || cylinderid < 0 || cylinderid >= MAX_CYLINDERS ||
		    cylinder_nodata(&displayed_dive.cylinder[cylinderid]))
			return false;
		// Stored before the cylinder is moved, because the renumbering rewrites the stored points
		// and not the copy.
		divepoints[row].cylinderid = cylinderid;
		// The first point's gas is the dive's first cylinder.
		if (cylinderid && row == 0)
			moveCylinderFirst(cylinderid);
		// Reads the number back after a possible move. Choosing cylinder 2 for the first point
		// moves it to the front, so the stored 2 has become 0 by now.
		p.cylinderid = divepoints.at(row).cylinderid;
		CylindersModel::instance()->updateTrashIcon();
		break;
	}
	case CCSETPOINT: {
		int mbar;
		QByteArray text = value.toString().toUtf8();
		if (!validate_po2(text.constData(), &mbar))
			return false;
		p.setpoint = mbar;
		break;
	}
	default:
		return false;
	}
	editStop(row, p);
	return true;
}

// ---- plan state ----

void DivePlannerPointsModel::setPlanMode(Mode m)
{
	mode = m;
	if (mode != PLAN) {
		// Outside the planner the decompression code goes back to the gradient factors and
		// conservatism of the preferences, in place of those used for a plan.
		set_gf(prefs.gflow, prefs.gfhigh);
		set_vpmb_conservatism(prefs.vpmb_conservatism);
	}
}

bool DivePlannerPointsModel::isPlanner() const
{
	return mode == PLAN;
}

DivePlannerPointsModel::Mode DivePlannerPointsModel::currentMode() const
{
	return mode;
}

bool DivePlannerPointsModel::setRecalc(bool value)
{
	// The old value is returned so that callers can restore it, which keeps nested switching
	// correct.
	bool old = recalc;
	recalc = value;
	return old;
}

bool DivePlannerPointsModel::recalcQ() const
{
	return recalc;
}

struct diveplan &DivePlannerPointsModel::getDiveplan()
{
	// Hands out the live plan, so changes made through this reference count at once but send no
	// dataChanged.
	return diveplan;
}

int DivePlannerPointsModel::size() const
{
	return divepoints.size();
}

struct divedatapoint DivePlannerPointsModel::at(int row) const
{
	// An empty model gives a zeroed point; otherwise rows out of range are drawn to the first or
	// last point.
	if (divepoints.isEmpty())
		return divedatapoint();
	if (row < 0)
		row = 0;
	return row >= divepoints.size() ? divepoints.last() : divepoints.at(row);
}

int DivePlannerPointsModel::lastEnteredPoint() const
{
	for (int i = divepoints.size() - 1; i >= 0; i--)
		if (divepoints.at(i).entered)
			return i;
	return -1;
}

void DivePlannerPointsModel::emitDataChanged()
{
	// Announces the whole table, since one edit can change the durations, order and gas texts of
	// other rows. An empty table has no valid index to announce.
	if (!divepoints.isEmpty())
		emit dataChanged(index(0, REMOVE), index(divepoints.size() - 1, CCSETPOINT));
}

bool DivePlannerPointsModel::tankInUse(int cylinderid) const
{
	// Computed points and points at time 0 do not count as use. The cylinder table asks this
	// through the callback set in instance().
	for (const divedatapoint &p : divepoints)
		if (p.time && p.entered && p.cylinderid == cylinderid)
			return true;
	return false;
}

void DivePlannerPointsModel::cylinderRenumber(const int mapping[])
{
	// Tells moveCylinderFirst that the cylinder table has already called back, so the points are
	// not renumbered twice.
	renumbered = true;
	// The mapping is indexed by old number, gives the new one and needs MAX_CYLINDERS entries. A
	// point whose old or new number is out of range keeps what it has.
	for (divedatapoint &p : divepoints)
		if (p.cylinderid >= 0 && p.cylinderid < MAX_CYLINDERS && mapping[p.cylinderid] >= 0 &&
		    mapping[p.cylinderid] < MAX_CYLINDERS)
			p.cylinderid = mapping[p.cylinderid];
	emitDataChanged();
}

// The cylinder table renumbers the points through cylinderRenumber while a plan is made; outside
// the planner the points follow the move here.
void DivePlannerPointsModel::moveCylinderFirst(int cylid)
{
	CylindersModel *cylinders = CylindersModel::instance();
	if (cylid <= 0 || cylid >= cylinders->rowCount())
		return;
	// Cleared just before the move, so that afterwards the flag speaks for this move only.
	renumbered = false;
	cylinders->moveAtFirst(cylid);
	if (renumbered)
		return;
	int mapping[MAX_CYLINDERS];
	// Cylinders ahead of the moved one shift up by one and those behind it stay. For cylid 2 the
	// mapping is 0 to 1, 1 to 2, 2 to 0 and 3 to 3.
	for (int i = 0; i < MAX_CYLINDERS; i++)
		mapping[i] = i < cylid ? i + 1 : i == cylid ? 0 : i;
	cylinderRenumber(mapping);
}

void DivePlannerPointsModel::gasChange(const QModelIndex &index, int newcylinderid)
{
	if (!index.isValid() || index.row() < 0 || index.row() >= divepoints.size() || newcylinderid < 0 ||
	    newcylinderid >= MAX_CYLINDERS)
		return;
	int oldcylinderid = divepoints.at(index.row()).cylinderid;
	// Changes the unbroken run of points on the old cylinder from this row on. With cylinders 0,
	// 0, 1, 0 and a change at row 0 to 2, the result is 2, 2, 1, 0.
	for (int i = index.row(); i < divepoints.size() && divepoints.at(i).cylinderid == oldcylinderid; i++)
		divepoints[i].cylinderid = newcylinderid;
	emitDataChanged();
}

bool DivePlannerPointsModel::updateMaxDepth()
{
	int prev = displayed_dive.maxdepth.mm;
	// Starts again from 0, so the maximum can also shrink after an edit; the result tells the
	// caller whether the best mixes need an update.
	displayed_dive.maxdepth.mm = 0;
	for (const divedatapoint &p : divepoints)
		displayed_dive.maxdepth.mm = std::max(displayed_dive.maxdepth.mm, p.depth.mm);
	return displayed_dive.maxdepth.mm != prev;
}

int DivePlannerPointsModel::firstCylinder() const
{
	// With no points there is no first cylinder, and -1 makes afterFirstCylinderChange do nothing.
	return divepoints.isEmpty() ? -1 : divepoints.first().cylinderid;
}

void DivePlannerPointsModel::afterFirstCylinderChange(int oldFirst)
{
	// Expects the first cylinder from before the edit. If another point has come to the front, its
	// cylinder is moved to number 0 to match.
	int first = firstCylinder();
	if (first >= 0 && first != oldFirst)
		moveCylinderFirst(first);
}

void DivePlannerPointsModel::editStop(int row, divedatapoint newData)
{
	if (row < 0 || row >= divepoints.size())
		return;
	// Must be read before the write and the sort, since either can change which point is first.
	int oldFirst = firstCylinder();
	divepoints[row] = newData;
	std::stable_sort(divepoints.begin(), divepoints.end(), by_time);
	if (updateMaxDepth())
		CylindersModel::instance()->updateBestMixes();
	afterFirstCylinderChange(oldFirst);
	emitDataChanged();
}

int DivePlannerPointsModel::addStop(int millimeters, int seconds, int cylinderid_in, int ccpoint,
				    bool entered)
{
	// Returns the new row, or -1 for a refused stop. A negative cylinder is allowed and means that
	// a neighbouring point decides.
	if (millimeters < 0 || millimeters > max_point_depth_mm || seconds < 0 ||
	    seconds > max_point_time_s || cylinderid_in >= MAX_CYLINDERS)
		return -1;
	bool neighbourCylinder = cylinderid_in < 0;
	int cylinderid = neighbourCylinder ? 0 : cylinderid_in;
	// Computed stops belong to the old set of points, so they go first; the search for the row
	// then sees entered points only.
	if (recalc)
		removeDeco();

	// Zero depth and zero time together ask for a default stop: ten minutes after the last entered
	// point, with its depth, cylinder and setpoint.
	if (seconds == 0 && millimeters == 0) {
		int last = lastEnteredPoint();
		if (last >= 0) {
			const divedatapoint &p = divepoints.at(last);
			millimeters = p.depth.mm;
			seconds = p.time + 600;
			cylinderid = p.cylinderid;
			ccpoint = p.setpoint;
			neighbourCylinder = false;
		} else {
			// Only computed points, or none: a first stop after them.
			millimeters = prefs.units.length == units::METERS ? 5000 : (int)feet_to_mm(15);
			seconds = (divepoints.isEmpty() ? 0 : divepoints.last().time) + 600;
			cylinderid = 0;
		}
		// The derived time has not been through the check at the top: a last point at 48 hours
		// would give a stop ten minutes past the limit.
		if (seconds > max_point_time_s)
			return -1;
	}

	// A stop at a time already taken replaces the point there, so adding never leaves two points
	// at the same moment.
	for (int i = 0; i < divepoints.size(); i++) {
		if (divepoints.at(i).time == seconds) {
			beginRemoveRows(QModelIndex(), i, i);
			divepoints.remove(i);
			endRemoveRows();
			break;
		}
	}
	int row = 0;
	while (row < divepoints.size() && divepoints.at(row).time <= seconds)
		row++;
	// The following point decides the cylinder, since it ends the segment being split; at the end
	// of the table the previous point does. Between points at 600 s on cylinder 0 and 1200 s on
	// cylinder 1, a stop at 900 s gets 1.
	if (neighbourCylinder) {
		if (row < divepoints.size())
			cylinderid = divepoints.at(row).cylinderid;
		else if (row > 0)
			cylinderid = divepoints.at(row - 1).cylinderid;
		else
			cylinderid = 0;
	}

	divedatapoint point = {};
	point.time = seconds;
	point.depth.mm = millimeters;
	point.cylinderid = cylinderid;
	point.setpoint = ccpoint;
	point.entered = entered;
	beginInsertRows(QModelIndex(), row, row);
	divepoints.insert(row, point);
	endInsertRows();
	return row;
}

void DivePlannerPointsModel::remove(const QModelIndex &index)
{
	if (!index.isValid() || index.column() != REMOVE || index.row() < 0 ||
	    index.row() >= divepoints.size() || divepoints.size() <= 1 || !divepoints.at(index.row()).entered)
		return;
	int oldFirst = firstCylinder();
	int row = index.row();
	// With Ctrl held, this row and all rows after it go.
	int last = (QGuiApplication::keyboardModifiers() & Qt::ControlModifier) ? divepoints.size() - 1 : row;
	beginRemoveRows(QModelIndex(), row, last);
	divepoints.remove(row, last - row + 1);
	endRemoveRows();
	CylindersModel::instance()->updateTrashIcon();
	afterFirstCylinderChange(oldFirst);
}

void DivePlannerPointsModel::removeDeco()
{
	// Recalculation stays off while rows disappear, and the caller's setting returns at the end.
	bool oldRecalc = setRecalc(false);
	QVector<int> computed;
	for (int i = 0; i < divepoints.size(); i++)
		if (!divepoints.at(i).entered)
			computed.append(i);
	removeSelectedPoints(computed);
	setRecalc(oldRecalc);
}

void DivePlannerPointsModel::removeSelectedPoints(const QVector<int> &rows)
{
	QVector<int> sorted = rows;
	// Sorted and without duplicates, the rows can be grouped into runs: 5, 1, 2, 2 becomes 1, 2,
	// 5, which removes row 5 and then rows 1 to 2. Going from the top down keeps the lower row
	// numbers valid.
	std::sort(sorted.begin(), sorted.end());
	sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
	bool removed = false;
	// Highest first, each run of neighbouring rows announced as itself.
	int i = sorted.size() - 1;
	while (i >= 0) {
		int last = sorted.at(i);
		int first = last;
		while (i > 0 && sorted.at(i - 1) == first - 1)
			first = sorted.at(--i);
		// Steps past the run before the range check, so that skipping a run outside the table
		// still moves the loop on.
		i--;
		first = std::max(first, 0);
		last = std::min(last, divepoints.size() - 1);
		if (first > last)
			continue;
		beginRemoveRows(QModelIndex(), first, last);
		divepoints.remove(first, last - first + 1);
		endRemoveRows();
		removed = true;
	}
	if (removed)
		CylindersModel::instance()->updateTrashIcon();
}

void DivePlannerPointsModel::clear()
{
	bool oldRecalc = setRecalc(false);
	CylindersModel::instance()->updateDive();
	// An empty table has no last row to name, and Qt expects a valid range when rows are removed.
	if (!divepoints.isEmpty()) {
		beginRemoveRows(QModelIndex(), 0, divepoints.size() - 1);
		divepoints.clear();
		endRemoveRows();
	}
	CylindersModel::instance()->clear();
	setRecalc(oldRecalc);
}

void DivePlannerPointsModel::createSimpleDive()
{
	bool metric = prefs.units.length == units::METERS;
	int deep = metric ? 15000 : (int)feet_to_mm(45);
	int shallow = metric ? 5000 : (int)feet_to_mm(15);
	diveplan.when = displayed_dive.when;
	// Without drop stone mode the descent gets its own point at one minute; the bottom time then
	// runs to 20 minutes.
	if (!prefs.drop_stone_mode)
		addStop(deep, 60, 0, 0, true);
	addStop(deep, 1200, 0, 0, true);
	// Outside the planner no ascent is computed, so a shallow stop is added by hand: reached at 42
	// minutes and left at 45.
	if (mode != PLAN) {
		addStop(shallow, 2520, 0, 0, true);
		addStop(shallow, 2700, 0, 0, true);
	}
	// addStop does not touch the maximum depth, so it is brought up to date here once the points
	// are in.
	updateMaxDepth();
	GasSelectionModel::instance()->repopulate();
}

void DivePlannerPointsModel::setupStartTime()
{
	// One hour from now, with the local offset added because startTime holds wall clock time as
	// UTC.
	startTime = QDateTime::currentDateTimeUtc().addSecs(gettimezoneoffset(0) + 3600);
	if (dive_table.nr) {
		struct dive *d = get_dive(dive_table.nr - 1);
		if (d) {
			timestamp_t ends = dive_endtime(d);
			timestamp_t start = (timestamp_t)startTime.toSecsSinceEpoch();
			// If the last dive in the table ends after that, the start becomes one hour after its
			// end: with a start of 10:00 and an end at 11:30, the result is 12:30.
			if (ends > start)
				startTime = startTime.addSecs(ends - start + 3600);
		}
	}
	emit startTimeChanged(startTime);
}

void DivePlannerPointsModel::setupCylinders()
{
	CylindersModel *cylinders = CylindersModel::instance();
	struct dive *selected = get_dive(selected_dive);
	if (mode == PLAN && selected) {
		cylinders->copyFromDive(selected);
		copy_cylinders(selected, &displayed_dive, !prefs.display_unused_tanks);
		reset_cylinders(&displayed_dive, true);
		// One usable cylinder from the selected dive is enough to keep its set; if all are empty,
		// the default cylinder below takes over.
		for (int i = 0; i < MAX_CYLINDERS; i++)
			if (!cylinder_none(&displayed_dive.cylinder[i]))
				return;
	}
	cylinder_t *first = &displayed_dive.cylinder[0];
	if (!same_string(prefs.default_cylinder, ""))
		fill_default_cylinder(&displayed_dive, first);
	// Still empty when no default is set or it could not be filled in: an 11.1 litre cylinder at
	// 207 bar stands in.
	if (cylinder_none(first)) {
		// The cylinder owns its description, so the old text is freed before a new copy replaces
		// it.
		free((void *)first->type.description);
		first->type.description = strdup(trGettext("unknown"));
		first->type.size.mliter = 11100;
		first->type.workingpressure.mbar = 207000;
	}
	reset_cylinders(&displayed_dive, false);
	// Done last, so that the cylinder table shows the finished state of displayed_dive.
	cylinders->copyFromDive(&displayed_dive);
}

void DivePlannerPointsModel::loadFromDive(struct dive *d)
{
	if (!d)
		return;
	bool oldRecalc = setRecalc(false);
	CylindersModel::instance()->updateDive();
	free_dps(&diveplan);
	if (mode != PLAN)
		clear();
	diveplan.when = d->when;

	struct divecomputer *dc = &d->dc;
	struct divecomputer *faked = nullptr;
	bool marked = false;
	if (dc->samples) {
		// If the first sample was entered by hand, only samples marked that way are loaded, which
		// brings back the points as they were typed.
		marked = dc->sample[0].manually_entered;
	} else {
		dc = faked = fake_dc(dc, true);
	}
	int samples = dc->samples;
	// At most 100 groups, so a long recorded profile stays editable. With 1000 samples, group 0
	// takes sample 0, group 1 samples 1 to 10 and group 2 samples 11 to 20.
	int n = std::min(samples, 100);
	int j = 0, count = 0, setpoint = 0, groupTime = 0, previousGroupTime = 0, lastAdded = 0;
	int cylinderid = 0;
	int64_t depthsum = 0;
	// The last group is not turned into a point; for a profile without manual marks, the surface
	// point after the loop ends the dive.
	for (int i = 0; i < n - 1; i++) {
		// Longer profiles are averaged down to n groups.
		for (; j < samples && (int64_t)j * n <= (int64_t)i * samples; j++) {
			const struct sample &s = dc->sample[j];
			if (!s.time.seconds || s.depth.mm < 0 || (marked && !s.manually_entered))
				continue;
			depthsum += s.depth.mm;
			setpoint = s.setpoint.mbar;
			groupTime = s.time.seconds;
			count++;
		}
		// A group whose samples were all skipped adds no point, and this also keeps the average
		// from dividing by zero.
		if (!count)
			continue;
		duration_t previous = {previousGroupTime};
		// Looked up at the end of the previous group, because a point carries the gas of the
		// segment that leads to it.
		cylinderid = get_cylinderid_at_time(d, dc, previous);
		// Points must lie more than 10 seconds apart; a group that ends sooner is passed over.
		if (groupTime - lastAdded > 10) {
			addStop((int)(depthsum / count), groupTime, cylinderid, setpoint, true);
			lastAdded = groupTime;
		}
		previousGroupTime = groupTime;
		depthsum = 0;
		count = 0;
	}
	// Brings a recorded profile back to the surface at the end of the dive, on the last cylinder
	// and setpoint found.
	if (!marked)
		addStop(0, dc->duration.seconds, cylinderid, setpoint, true);
	if (faked) {
		free(faked->sample);
		faked->sample = nullptr;
		faked->samples = faked->alloc_samples = 0;
	}
	setRecalc(oldRecalc);
	emitDataChanged();
}

// ---- forwarded settings ----

void DivePlannerPointsModel::setBottomSac(double sac)
{
	int ml = units_to_sac(sac);
	// Refuses NaN, zero and negative values, and also a positive rate so small that it converts to
	// 0 ml.
	if (!(sac > 0) || ml <= 0)
		return;
	// Kept both in the current plan and in the settings, so that this plan and later ones agree.
	diveplan.bottomsac = ml;
	planner_settings()->setBottomSac(ml);
	emitDataChanged();
}

void DivePlannerPointsModel::setDecoSac(double sac)
{
	int ml = units_to_sac(sac);
	if (!(sac > 0) || ml <= 0)
		return;
	diveplan.decosac = ml;
	planner_settings()->setDecoSac(ml);
	emitDataChanged();
}

// Negative factors, times and reserves are typing slips: refused like the rates below.
void DivePlannerPointsModel::setSacFactor(double factor)
{
	if (!(factor >= 0))
		return;
	// Stored in hundredths: a factor of 4.0 is kept as 400.
	planner_settings()->setSacFactor(clamp_to_int(round(100 * factor)));
	emitDataChanged();
}

void DivePlannerPointsModel::setProblemSolvingTime(int minutes)
{
	if (minutes < 0)
		return;
	planner_settings()->setProblemSolvingTime(minutes);
	emitDataChanged();
}

// A rate of 0 or less would stall every ascent or descent: such a value is refused.
#define FORWARD_RATE(slot, setter)                                                                           \
	void DivePlannerPointsModel::slot(int rate)                                                          \
	{                                                                                                    \
		int mm_per_s = rate_to_mm_per_s(rate);                                                       \
		if (rate <= 0 || mm_per_s <= 0)                                                              \
			return;                                                                              \
		planner_settings()->setter(mm_per_s);                                                        \
		emitDataChanged();                                                                           \
	}
// Each of these slots turns the user's rate into mm/s, refuses what is not positive, stores it and
// refreshes the table.
FORWARD_RATE(setAscrate75, setAscrate75)
FORWARD_RATE(setAscrate50, setAscrate50)
FORWARD_RATE(setAscratestops, setAscratestops)
FORWARD_RATE(setAscratelast6m, setAscratelast6m)
FORWARD_RATE(setDescrate, setDescrate)
#undef FORWARD_RATE

void DivePlannerPointsModel::setLastStop6m(bool value)
{
	planner_settings()->setLastStop(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setVerbatim(bool value)
{
	planner_settings()->setVerbatimPlan(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setDisplayRuntime(bool value)
{
	planner_settings()->setDisplayRuntime(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setDisplayDuration(bool value)
{
	planner_settings()->setDisplayDuration(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setDisplayTransitions(bool value)
{
	planner_settings()->setDisplayTransitions(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setDisplayVariations(bool value)
{
	planner_settings()->setDisplayVariations(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setSafetyStop(bool value)
{
	planner_settings()->setSafetyStop(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setSwitchAtReqStop(bool value)
{
	planner_settings()->setSwitchAtRequiredStop(value);
	emitDataChanged();
}

void DivePlannerPointsModel::setMinSwitchDuration(int minutes)
{
	if (minutes < 0)
		return;
	// Minutes become seconds. Multiplying as a double lets clamp_to_int catch a product that an
	// int could not hold.
	planner_settings()->setMinSwitchDuration(clamp_to_int((double)minutes * 60));
	emitDataChanged();
}

void DivePlannerPointsModel::setReserveGas(int reserve)
{
	if (reserve < 0)
		return;
	// The reserve comes in the user's pressure unit and is stored in mbar: 50 bar becomes 50000.
	double mbar = prefs.units.pressure == units::PSI ? (double)psi_to_mbar(reserve) : reserve * 1000.0;
	planner_settings()->setReserveGas(clamp_to_int(mbar));
	emitDataChanged();
}

void DivePlannerPointsModel::setDecoMode(int mode)
{
	if (mode < BUEHLMANN || mode > VPMB)
		return;
	planner_settings()->setDecoMode((deco_mode)mode);
	// Compares with the preference after the setter has run, so listeners learn whether the mode
	// is really in force.
	emit recreationChanged(prefs.planner_deco_mode == mode);
	emitDataChanged();
}

void DivePlannerPointsModel::setDropStoneMode(bool value)
{
	planner_settings()->setDropStoneMode(value);
	// Follows the stored preference rather than the argument. Switching on drops the first point,
	// unless it is the only one.
	if (prefs.drop_stone_mode) {
		if (divepoints.size() > 1) {
			beginRemoveRows(QModelIndex(), 0, 0);
			divepoints.remove(0);
			endRemoveRows();
		}
	} else if (!divepoints.isEmpty()) {
		// The descent becomes a point of its own; without a usable rate, or when the first
		// point comes sooner, there is nothing to put in front of it.
		int rate = prefs.descrate > 0 ? prefs.descrate : default_prefs.descrate;
		divedatapoint p = divepoints.first();
		// Depth over rate gives the descent time: 15000 mm at 300 mm/s takes 50 s. The new first
		// row copies the old one with that time, so depth, cylinder and setpoint match.
		int descent = rate > 0 ? p.depth.mm / rate : 0;
		if (descent > 0 && descent < p.time) {
			p.time = descent;
			beginInsertRows(QModelIndex(), 0, 0);
			divepoints.prepend(p);
			endInsertRows();
		}
	}
	emitDataChanged();
}

// ---- plan parameters ----

void DivePlannerPointsModel::setGFHigh(int gfhigh)
{
	// Remembered even when it is not applied yet: typing 85 passes through 8, which waits here
	// until triggerGFHigh is called or a larger value arrives.
	tempGFHigh = gfhigh;
	// Lower values are passed on their way to a two-digit number.
	if (tempGFHigh >= 35)
		triggerGFHigh();
}

// Gradient factors outside 1..150 % are typing slips: they wait like values still being typed.
void DivePlannerPointsModel::triggerGFHigh()
{
	// An unchanged value sends no refresh, and the range check also ensures that the cast to short
	// loses nothing.
	if (diveplan.gfhigh != tempGFHigh && tempGFHigh >= 1 && tempGFHigh <= 150) {
		diveplan.gfhigh = (short)tempGFHigh;
		emitDataChanged();
	}
}

void DivePlannerPointsModel::setGFLow(int gflow)
{
	tempGFLow = gflow;
	// Unlike the high factor, each new low factor is tried at once, because small values are
	// ordinary here.
	triggerGFLow();
}

void DivePlannerPointsModel::triggerGFLow()
{
	if (diveplan.gflow != tempGFLow && tempGFLow >= 1 && tempGFLow <= 150) {
		diveplan.gflow = (short)tempGFLow;
		emitDataChanged();
	}
}

void DivePlannerPointsModel::setVpmbConservatism(int level)
{
	// Levels run from 0 to 4; others, and the level already set, change nothing.
	if (diveplan.vpmb_conservatism != level && level >= 0 && level <= 4) {
		diveplan.vpmb_conservatism = (short)level;
		emitDataChanged();
	}
}

void DivePlannerPointsModel::setSurfacePressure(int pressure)
{
	if (pressure < 0)
		return;
	diveplan.surface_pressure = pressure;
	emitDataChanged();
}

void DivePlannerPointsModel::setSalinity(int salinity)
{
	if (salinity < 0)
		return;
	diveplan.salinity = salinity;
	emitDataChanged();
}

int DivePlannerPointsModel::getSurfacePressure() const
{
	return diveplan.surface_pressure;
}

void DivePlannerPointsModel::setStartTime(const QTime &t)
{
	if (!t.isValid())
		return;
	startTime.setTime(t);
	// The plan and the displayed dive must carry the same start, so both are set together from
	// startTime.
	diveplan.when = displayed_dive.when = startTime.toSecsSinceEpoch();
	emitDataChanged();
}

void DivePlannerPointsModel::setStartDate(const QDate &date)
{
	if (!date.isValid())
		return;
	// Replaces the date only; the time of day chosen earlier stays.
	startTime.setDate(date);
	diveplan.when = displayed_dive.when = startTime.toSecsSinceEpoch();
	emitDataChanged();
}

void DivePlannerPointsModel::setRebreatherMode(int mode)
{
	if (mode < OC || mode >= NUM_DC_TYPE)
		return;
	displayed_dive.dc.divemode = (enum dive_comp_type)mode;
	// All points get the default setpoint for CCR and 0 for other modes, so setpoints edited per
	// point are lost when the mode is set.
	for (divedatapoint &p : divepoints)
		p.setpoint = mode == CCR ? prefs.defaultsetpoint : 0;
	emitDataChanged();
}

void DivePlannerPointsModel::addCylinder_clicked()
{
	CylindersModel::instance()->add();
}
