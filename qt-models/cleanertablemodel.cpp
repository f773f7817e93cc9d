/*
 * Serves the header texts and wraps changes of a subclass's row count in the signals that views
 * rely on.
 */
#include "qt-models/cleanertablemodel.h"

#include "core/metrics.h"

CleanerTableModel::CleanerTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int CleanerTableModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : headers.count();
}

QVariant CleanerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || section < 0 || section >= headers.count())
		return QVariant();
	switch (role) {
	case Qt::DisplayRole:
		return headers.at(section);
	case Qt::FontRole:
		return defaultModelFont();
	}
	return QVariant();
}

void CleanerTableModel::setHeaderDataStrings(const QStringList &newHeaders)
{
	headers = newHeaders;
}

void CleanerTableModel::removeAllRows(int &rows)
{
	if (rows <= 0)
		return;
	beginRemoveRows(QModelIndex(), 0, rows - 1);
	rows = 0;
	endRemoveRows();
}

void CleanerTableModel::replaceRows(int &rows, int count)
{
	// Going from 3 rows to 5 announces the removal of rows 0 to 2, then the insertion of 0 to 4.
	// The new data must be in place beforehand, since views may read it as soon as the insertion
	// ends.
	removeAllRows(rows);
	if (count <= 0)
		return;
	beginInsertRows(QModelIndex(), 0, count - 1);
	rows = count;
	endInsertRows();
}
