#ifndef QT_MODELS_TREEMODEL_H
#define QT_MODELS_TREEMODEL_H

// A tree model whose rows are TreeItems below an invisible root; each index carries its item.
#include <QAbstractItemModel>

#include "qt-models/treeitem.h"

class TreeModel : public QAbstractItemModel
{
	Q_OBJECT
      public:
	explicit TreeModel(QObject *parent = nullptr);
	~TreeModel() override;
	QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
	QModelIndex parent(const QModelIndex &index) const override;
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

      protected:
	// The item of an index; the root for an invalid one.
	TreeItem *itemAt(const QModelIndex &index) const;

	int columns = 0;
	TreeItem *rootItem;
};

#endif
