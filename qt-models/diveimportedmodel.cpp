/*
 * Presents a range of a dive table as rows with a mark each, and passes the marked dives on for
 * recording. Row 0 stands for the dive at firstIndex, while checkStates is indexed by row. The
 * usual order is setDiveTable(), repopulate(), changes to the marks, then recordDives(), which
 * ends with divesRecorded(). While m_waitForLog is waiting, the marks can't be changed through the
 * selection methods.
 */
#include "qt-models/diveimportedmodel.h"

#include <algorithm>
#include <vector>

#include "core/dive.h"
#include "core/download/downloaded-dives.h"
#include "core/divelist.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"

DiveImportedModel::DiveImportedModel(QObject *o) : QAbstractTableModel(o), diveTable(&downloadTable)
{
	// Passes the helper's signal on as the notifier of the waitingForLog property.
	connect(&m_waitForLog, &WaitForLog::waitingChanged, this, &DiveImportedModel::waitingForLogChanged);
}

int DiveImportedModel::rowCount(const QModelIndex &parent) const
{
	// Both ends belong to the range, so 0 to 4 gives 5 rows and the empty state, 0 to -1, gives
	// none.
	return parent.isValid() ? 0 : lastIndex - firstIndex + 1;
}

int DiveImportedModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : 3;
}

QVariant DiveImportedModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal)
		return QVariant();
	// The item roles also choose the column, whatever section is asked.
	if (role >= DateTime && role <= Depth)
		section = role - DateTime;
	else if (role != Qt::DisplayRole)
		return QVariant();
	switch (section) {
	case 0:
		return tr("Date/time");
	case 1:
		return tr("Duration");
	case 2:
		return tr("Depth");
	}
	return QVariant();
}

struct dive *DiveImportedModel::diveAt(int row) const
{
	// Rows may outlive the dives behind them (after recordDives or a shorter table).
	if (row < 0 || row >= rowCount())
		return nullptr;
	int index = firstIndex + row;
	if (!diveTable || index < 0 || index >= diveTable->nr)
		return nullptr;
	return diveTable->dives[index];
}

QVariant DiveImportedModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid())
		return QVariant();
	struct dive *d = diveAt(index.row());
	if (!d)
		return QVariant();
	int column = index.column();
	// Item roles choose the value themselves and override the index's column: DateTime becomes 0
	// and Selected becomes 3. That last value is beyond columnCount(), so table views reach the
	// mark through Qt::CheckStateRole instead.
	if (role > Qt::UserRole) {
		column = role - DateTime;
		role = Qt::DisplayRole;
	}
	if (role == Qt::CheckStateRole)
		return index.column() == 0 ? QVariant(checkStates[index.row()] ? Qt::Checked : Qt::Unchecked)
					   : QVariant();
	if (role != Qt::DisplayRole)
		return QVariant();
	switch (column) {
	case 0:
		return get_short_dive_date_string(d->when);
	case 1:
		return get_dive_duration_string(d->duration.seconds, tr("h"), tr("min"), QObject::tr("sec"),
						QStringLiteral(":"), false);
	case 2:
		return get_depth_string(d->maxdepth.mm, true, false);
	case 3:
		return checkStates[index.row()];
	}
	return QVariant();
}

Qt::ItemFlags DiveImportedModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags f = QAbstractTableModel::flags(index);
	if (index.column() == 0)
		f |= Qt::ItemIsUserCheckable;
	return f;
}

QHash<int, QByteArray> DiveImportedModel::roleNames() const
{
	// These names replace the default ones, so a QML delegate can use only these four.
	static const QHash<int, QByteArray> roles = {
	    {DateTime, "datetime"}, {Duration, "duration"}, {Depth, "depth"}, {Selected, "selected"}};
	return roles;
}

void DiveImportedModel::changeSelected(QModelIndex clickedIndex)
{
	selectRow(clickedIndex.row());
}

void DiveImportedModel::selectRow(int row)
{
	// Once Accept was pressed, the marks are what goes in.
	if (row < 0 || row >= rowCount() || row >= checkStates.size() || waitingForLog())
		return;
	checkStates[row] = !checkStates[row];
	// The mark is readable under two roles, so both are announced.
	dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole, Selected});
}

void DiveImportedModel::setAllMarks(bool selected)
{
	if (rowCount() <= 0 || waitingForLog())
		return;
	checkStates.fill(selected);
	dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole, Selected});
}

void DiveImportedModel::selectAll()
{
	setAllMarks(true);
}

void DiveImportedModel::selectNone()
{
	setAllMarks(false);
}

void DiveImportedModel::clearTable()
{
	// beginRemoveRows() needs a last row that is not before the first, so an empty model is reset
	// without announcing anything.
	if (rowCount() <= 0) {
		firstIndex = 0;
		lastIndex = -1;
		return;
	}
	beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
	firstIndex = 0;
	lastIndex = -1;
	endRemoveRows();
}

// Replaces the rows in two announced steps, first removing the old ones and then inserting the
// new. The range changes between each begin and end call, so rowCount() is right when views ask
// again. Every new row starts out marked.
void DiveImportedModel::setImportedDivesIndexes(int first, int last)
{
	if (rowCount() > 0) {
		beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
		firstIndex = 0;
		lastIndex = -1;
		endRemoveRows();
	}
	if (last >= first) {
		beginInsertRows(QModelIndex(), 0, last - first);
		firstIndex = first;
		lastIndex = last;
		checkStates = QVector<bool>(last - first + 1, true);
		endInsertRows();
	} else {
		firstIndex = first;
		lastIndex = last;
		checkStates.clear();
	}
}

// Only the table is exchanged here. The row range and marks still belong to the previous one until
// repopulate() or setImportedDivesIndexes() is called.
void DiveImportedModel::setDiveTable(struct dive_table *table)
{
	beginResetModel();
	diveTable = table;
	endResetModel();
}

void DiveImportedModel::repopulate()
{
	// An empty table gives -1 as the last index, just like no table, and so leaves no rows.
	setImportedDivesIndexes(0, diveTable ? diveTable->nr - 1 : -1);
}

void DiveImportedModel::recordDives()
{
	if (!diveTable) {
		// The signal is sent even with nothing to record, so whoever waits for it can go on.
		emit divesRecorded();
		return;
	}
	// One entry for each dive of the table, not for each row. With firstIndex 2, dive 3 takes the
	// mark of row 1, while dive 0 maps to row -2 and stays false.
	std::vector<bool> keep((size_t)std::max(diveTable->nr, 0), false);
	for (int i = 0; i < diveTable->nr; i++) {
		int row = i - firstIndex;
		keep[(size_t)i] = row >= 0 && row < checkStates.size() && checkStates[row];
	}
	struct dive_table *table = diveTable;
	// The work may run later, so the table pointer and the marks are captured by value. The table
	// itself is not copied and must still exist by then.
	m_waitForLog.run([this, table, keep] {
		record_downloaded_dives(table, &downloadSites, keep);
		emit divesRecorded();
	});
}
