#ifndef QT_MODELS_TVMKSORTFILTERPROXYMODEL_H
#define QT_MODELS_TVMKSORTFILTERPROXYMODEL_H

// A sort and filter proxy whose order and filters are plain functions handed in; each is called
// with the proxy itself as the model.
#include <QSortFilterProxyModel>

typedef bool (*less_than_cb)(QAbstractItemModel *model, const QModelIndex &left, const QModelIndex &right);
typedef bool (*filter_accepts_col_cb)(QAbstractItemModel *model, int sourceColumn,
				      const QModelIndex &sourceParent);
typedef bool (*filter_accepts_row_cb)(QAbstractItemModel *model, int sourceRow,
				      const QModelIndex &sourceParent);

class TvmkSortFilterProxyModel : public QSortFilterProxyModel
{
	Q_OBJECT
      public:
	explicit TvmkSortFilterProxyModel(QObject *parent = nullptr);
	bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
	bool filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const override;
	// Without a function the proxy sorts as a plain sort proxy does.
	bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
	void setLessThan(less_than_cb func);
	void setFilterRow(filter_accepts_row_cb func);
	void setFilterCol(filter_accepts_col_cb func);

      private:
	less_than_cb less_than = nullptr;
	filter_accepts_col_cb accepts_col = nullptr;
	filter_accepts_row_cb accepts_row = nullptr;
};

#endif
