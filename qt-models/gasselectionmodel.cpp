/*
 * Keeps a string list that is filled on demand: setGasListSource() only stores a function, and
 * repopulate() calls it and replaces the rows, so a new source shows after the next repopulate().
 */
#include "qt-models/gasselectionmodel.h"

#include "core/metrics.h"

GasSelectionModel *GasSelectionModel::instance()
{
	static GasSelectionModel *self = new GasSelectionModel();
	return self;
}

void GasSelectionModel::setGasListSource(std::function<QStringList()> source)
{
	gasList = std::move(source);
}

void GasSelectionModel::repopulate()
{
	// With no source set the list is emptied; calling an empty std::function would throw.
	setStringList(gasList ? gasList() : QStringList());
}

Qt::ItemFlags GasSelectionModel::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return QStringListModel::flags(index);
	return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant GasSelectionModel::data(const QModelIndex &index, int role) const
{
	if (role == Qt::FontRole)
		return defaultModelFont();
	return QStringListModel::data(index, role);
}
