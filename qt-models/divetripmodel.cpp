/*
 * Turns the global dive table into rows of trips and dives, and serves headers, column widths and
 * edits for them. The constructor only sets up columns; setLayout() fills the rows, and calling it
 * again rebuilds them from scratch. Each rebuild deletes the old items, so item pointers must not
 * be kept across it. While building, `trips` maps each trip to its row, so that dives of one trip
 * find the same parent.
 */
#include "qt-models/divetripmodel.h"

#include <QDebug>

#include "core/derived.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/metrics.h"
#include "qt-models/tripitem.h"

namespace
{

struct ColumnHeader {
	const char *text;
	const char *toolTip;
	int width;
};

// Indexed directly by column number, so the order has to follow the column enum. The strings are
// only marked for translation here; tr() looks them up at each header request.
const ColumnHeader headers[DiveTripModel::COLUMNS] = {
    {QT_TRANSLATE_NOOP("DiveTripModel", "#"), QT_TRANSLATE_NOOP("DiveTripModel", "#"), 70},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Date"), QT_TRANSLATE_NOOP("DiveTripModel", "Date"), 140},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Rating"), QT_TRANSLATE_NOOP("DiveTripModel", "Rating"), 90},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Depth"), QT_TRANSLATE_NOOP("DiveTripModel", "Depth(%1)"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Duration"), QT_TRANSLATE_NOOP("DiveTripModel", "Duration"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Temp."), QT_TRANSLATE_NOOP("DiveTripModel", "Temp.(%1%2)"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Weight"), QT_TRANSLATE_NOOP("DiveTripModel", "Weight(%1)"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Suit"), QT_TRANSLATE_NOOP("DiveTripModel", "Suit"), 70},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Cylinder"), QT_TRANSLATE_NOOP("DiveTripModel", "Cylinder"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Gas"), QT_TRANSLATE_NOOP("DiveTripModel", "Gas"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "SAC"), QT_TRANSLATE_NOOP("DiveTripModel", "SAC(%1)"), 70},
    {QT_TRANSLATE_NOOP("DiveTripModel", "OTU"), QT_TRANSLATE_NOOP("DiveTripModel", "OTU"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Max CNS"), QT_TRANSLATE_NOOP("DiveTripModel", "Max CNS"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Photos"),
     QT_TRANSLATE_NOOP("DiveTripModel", "Photos before/during/after dive"), 5},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Country"), QT_TRANSLATE_NOOP("DiveTripModel", "Country"), 50},
    {QT_TRANSLATE_NOOP("DiveTripModel", "Location"), QT_TRANSLATE_NOOP("DiveTripModel", "Location"), 500},
};

bool validColumn(int column)
{
	return column >= 0 && column < DiveTripModel::COLUMNS;
}

} // namespace

DiveTripModel::DiveTripModel(QObject *parent) : TreeModel(parent)
{
	columns = COLUMNS;
	// Each model gets its own copy of the default widths, which setColumnWidth() changes without
	// touching the table.
	for (const ColumnHeader &h : headers)
		columnWidthMap.append(h.width);
}

DiveTripModel::Layout DiveTripModel::layout() const
{
	return currentLayout;
}

void DiveTripModel::setLayout(Layout layout)
{
	currentLayout = layout;
	// Rebuilds even when the layout is unchanged, so this also reloads the rows after the dive
	// table has changed.
	setupModelData();
}

int DiveTripModel::columnWidth(int column) const
{
	if (!validColumn(column)) {
		qWarning() << "DiveTripModel::columnWidth(): not a valid column index -" << column;
		return 50;
	}
	return columnWidthMap[column];
}

void DiveTripModel::setColumnWidth(int column, int width)
{
	if (!validColumn(column)) {
		qWarning() << "DiveTripModel::setColumnWidth(): not a valid column index -" << column;
		return;
	}
	columnWidthMap[column] = width;
}

QVariant DiveTripModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || !validColumn(section))
		return QVariant();
	switch (role) {
	case Qt::DisplayRole:
		return tr(headers[section].text);
	case Qt::ToolTipRole:
		return DiveItem::withUnitWords(section, tr(headers[section].toolTip), "DiveTripModel");
	case Qt::FontRole:
		return defaultModelFont();
	case Qt::TextAlignmentRole:
		return (int)DiveItem::columnAlignment(section);
	default:
		return QVariant();
	}
}

Qt::ItemFlags DiveTripModel::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	return itemAt(index)->flags(index);
}

bool DiveTripModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (!index.isValid())
		return false;
	// The cast gives null for any row that is not a DiveItem, and the edit is then refused.
	auto *item = dynamic_cast<DiveItem *>(itemAt(index));
	if (!item || !item->setData(index, value, role))
		return false;
	// Views and proxies learn of the new number like of any other change.
	emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
	return true;
}

void DiveTripModel::setupModelData()
{
	assert_log_tables_mine();
	// An empty tree is skipped because the removal range would end at row -1.
	if (!rootItem->children.isEmpty()) {
		// The items leave the tree before they are deleted, so that no index handed out
		// during the removal points to freed memory.
		beginRemoveRows(QModelIndex(), 0, rootItem->children.count() - 1);
		QList<TreeItem *> old;
		old.swap(rootItem->children);
		// These pointers refer to the items deleted below; a leftover entry would attach new dives
		// to a freed trip row.
		trips.clear();
		endRemoveRows();
		qDeleteAll(old);
	}

	// Grouping has to come before the loop, which reads each dive's trip to choose its parent.
	if (autogroup)
		autogroup_dives();
	dive_table.preexisting = dive_table.nr;

	QList<TreeItem *> rows;
	// Going backwards puts the last table entry in the first row, and a trip takes the place of
	// its last dive. With the table A, B (trip T), C, D (trip T), the rows become T, C, A, and T
	// holds D, B.
	for (int i = dive_table.nr - 1; i >= 0; i--) {
		struct dive *d = dive_table.dives[i];
		update_cylinder_related_info(d);
		auto *diveItem = new DiveItem(d->id);
		if (!d->divetrip || currentLayout == LIST) {
			diveItem->parent = rootItem;
			rows.append(diveItem);
			continue;
		}
		// value() returns null for a trip not met yet, so its row is created once, at the first of
		// its dives.
		TripItem *tripItem = trips.value(d->divetrip);
		if (!tripItem) {
			tripItem = new TripItem(d->divetrip);
			tripItem->parent = rootItem;
			rows.append(tripItem);
			trips.insert(d->divetrip, tripItem);
		}
		diveItem->parent = tripItem;
		tripItem->children.append(diveItem);
	}

	// The rows were built outside the tree, so views are told of finished top-level rows with
	// their children already attached.
	if (!rows.isEmpty()) {
		beginInsertRows(QModelIndex(), 0, rows.count() - 1);
		rootItem->children = rows;
		endInsertRows();
	}
}
