#include "divelistsortmodel.h"

#include "divelistmodel.h"

DiveListSortModel::DiveListSortModel(QObject *parent) : QSortFilterProxyModel(parent) {}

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
	for (int i = 0; i < rowCount(); i++) {
		auto *helper = qobject_cast<DiveObjectHelper *>(
		    data(index(i, 0), DiveListModel::DiveRole).value<QObject *>());
		if (helper && helper->id() == id)
			return i;
	}
	return -1;
}
