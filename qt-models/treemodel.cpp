/*
 * Maps Qt's indexes onto a tree of TreeItems. Each index carries its item's pointer, so an item
 * must not be deleted while indexes to it are in use. The root is never given an index: an invalid
 * index stands for it.
 */
#include "qt-models/treemodel.h"

#include "core/metrics.h"

TreeModel::TreeModel(QObject *parent) : QAbstractItemModel(parent), rootItem(new TreeItem) {}

TreeModel::~TreeModel()
{
	// Takes the whole tree along, as each item deletes its children.
	delete rootItem;
}

TreeItem *TreeModel::itemAt(const QModelIndex &index) const
{
	return index.isValid() ? static_cast<TreeItem *>(index.internalPointer()) : rootItem;
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex &parent) const
{
	// Checks row and column against the counts, so at() below stays in range.
	if (!hasIndex(row, column, parent))
		return QModelIndex();
	return createIndex(row, column, itemAt(parent)->children.at(row));
}

QModelIndex TreeModel::parent(const QModelIndex &index) const
{
	if (!index.isValid())
		return QModelIndex();
	TreeItem *parentItem = itemAt(index)->parent;
	if (!parentItem || parentItem == rootItem)
		return QModelIndex();
	// Column 0, because only that column has children.
	return createIndex(parentItem->row(), 0, parentItem);
}

int TreeModel::rowCount(const QModelIndex &parent) const
{
	// Only the first column has children.
	if (parent.isValid() && parent.column() != 0)
		return 0;
	return itemAt(parent)->children.count();
}

int TreeModel::columnCount(const QModelIndex &) const
{
	return columns;
}

QVariant TreeModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid())
		return QVariant();
	QVariant value = itemAt(index)->data(index.column(), role);
	if (role == Qt::FontRole && !value.isValid())
		return defaultModelFont();
	return value;
}
