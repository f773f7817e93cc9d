/*
 * Supplies the defaults of a row: no data, not editable, enabled and selectable.
 */
#include "qt-models/treeitem.h"

TreeItem::~TreeItem()
{
	qDeleteAll(children);
}

QVariant TreeItem::data(int, int) const
{
	return QVariant();
}

bool TreeItem::setData(const QModelIndex &, const QVariant &, int)
{
	return false;
}

Qt::ItemFlags TreeItem::flags(const QModelIndex &) const
{
	return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int TreeItem::row() const
{
	if (!parent)
		return 0;
	// Searches the siblings, so the cost grows with their number.
	return parent->children.indexOf(const_cast<TreeItem *>(this));
}
