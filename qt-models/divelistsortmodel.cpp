#include "divelistsortmodel.h"

#include "divelistmodel.h"

DiveListSortModel::DiveListSortModel(QObject *parent) : QSortFilterProxyModel(parent) {}

void DiveListSortModel::setSourceModel(QAbstractItemModel *model)
{
	// Before the base class, which sorts the new source at once.
	m_dives = qobject_cast<DiveListModel *>(model);
	QSortFilterProxyModel::setSourceModel(model);
}

void DiveListSortModel::addAllDives()
{
	if (DiveListModel *source = qobject_cast<DiveListModel *>(sourceModel()))
		source->addAllDives();
}

void DiveListSortModel::clear()
{
	if (DiveListModel *source = qobject_cast<DiveListModel *>(sourceModel()))
		source->clear();
}

int DiveListSortModel::getDiveId(int idx)
{
	DiveListModel *source = qobject_cast<DiveListModel *>(sourceModel());
	if (!source || idx < 0 || idx >= rowCount())
		return -1;
	return source->getDiveId(mapToSource(index(idx, 0)).row());
}

int DiveListSortModel::getIdxForId(int id)
{
	// By the source's ids: asking for each row's wrapper would make one for every dive.
	const DiveListModel *source = m_dives;
	if (!source)
		return -1;
	for (int i = 0; i < rowCount(); i++) {
		if (source->getDiveId(mapToSource(index(i, 0)).row()) == id)
			return i;
	}
	return -1;
}

bool DiveListSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
	// A log's worth of rows is sorted in when it is listed: the dates are compared without
	// building two variants for every comparison.
	const DiveListModel *source = m_dives;
	if (source && sortRole() == DiveListModel::DiveDateRole)
		return source->dateKey(left.row()) < source->dateKey(right.row());
	return QSortFilterProxyModel::lessThan(left, right);
}
