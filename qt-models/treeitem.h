#ifndef QT_MODELS_TREEITEM_H
#define QT_MODELS_TREEITEM_H

// One row of a TreeModel. An item answers for itself and owns its children.
#include <QList>
#include <QModelIndex>
#include <QVariant>

class TreeItem
{
      public:
	TreeItem() = default;
	TreeItem(const TreeItem &) = delete;
	TreeItem &operator=(const TreeItem &) = delete;
	virtual ~TreeItem();
	virtual QVariant data(int column, int role) const;
	virtual bool setData(const QModelIndex &index, const QVariant &value, int role);
	virtual Qt::ItemFlags flags(const QModelIndex &index) const;

	// Position in the parent's children; 0 without a parent.
	int row() const;

	QList<TreeItem *> children;
	TreeItem *parent = nullptr;
};

#endif
