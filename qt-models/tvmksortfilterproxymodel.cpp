/*
 * Forwards each sort and filter question of the base proxy to a function pointer, and falls back
 * to accepting the row or column, or to the base order, where none is set.
 */
#include "qt-models/tvmksortfilterproxymodel.h"

TvmkSortFilterProxyModel::TvmkSortFilterProxyModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void TvmkSortFilterProxyModel::setLessThan(less_than_cb func)
{
	// Only stores the function; the setters do not sort or filter again.
	less_than = func;
}

void TvmkSortFilterProxyModel::setFilterRow(filter_accepts_row_cb func)
{
	accepts_row = func;
}

void TvmkSortFilterProxyModel::setFilterCol(filter_accepts_col_cb func)
{
	accepts_col = func;
}

bool TvmkSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
	// The callbacks take a non-const model, hence the cast in this const method.
	return accepts_row
		   ? accepts_row(const_cast<TvmkSortFilterProxyModel *>(this), sourceRow, sourceParent)
		   : true;
}

bool TvmkSortFilterProxyModel::filterAcceptsColumn(int sourceColumn, const QModelIndex &sourceParent) const
{
	return accepts_col
		   ? accepts_col(const_cast<TvmkSortFilterProxyModel *>(this), sourceColumn, sourceParent)
		   : true;
}

bool TvmkSortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
	if (!less_than)
		return QSortFilterProxyModel::lessThan(left, right);
	// The indexes belong to the source model, although the model passed is the proxy.
	return less_than(const_cast<TvmkSortFilterProxyModel *>(this), left, right);
}
