#include "divelistsortmodel.h"

#include "divelistmodel.h"

#include <cstdlib>

#include "core/dive.h"
#include "core/divelist.h"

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

int DiveListSortModel::getDiveId(int idx) const
{
	DiveListModel *source = qobject_cast<DiveListModel *>(sourceModel());
	if (!source || idx < 0 || idx >= rowCount())
		return -1;
	return source->getDiveId(mapToSource(index(idx, 0)).row());
}

int DiveListSortModel::getIdxForId(int id) const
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

QVariantMap DiveListSortModel::diveKey(int idx) const
{
	const DiveListModel *source = m_dives;
	if (!source || idx < 0 || idx >= rowCount())
		return {};
	const int id = source->getDiveId(mapToSource(index(idx, 0)).row());
	const struct dive *d = get_dive_by_uniq_id(id);
	return {{QStringLiteral("id"), id},
		{QStringLiteral("identity"), QString::number(d ? d->identity : 0, 16)},
		{QStringLiteral("timestamp"), source->dateKey(mapToSource(index(idx, 0)).row())}};
}

int DiveListSortModel::rowOfDive(const QVariantMap &key) const
{
	// An empty list may stand for a log being read on another thread: its table is not ours.
	if (!m_dives || rowCount() == 0 || key.isEmpty())
		return -1;
	const int row = getIdxForId(key.value("id").toInt());
	if (row >= 0)
		return row;
	bool ok = false;
	const uint64_t identity = key.value("identity").toString().toULongLong(&ok, 16);
	const timestamp_t when = key.value("timestamp").toLongLong();
	// Once stored, a dive keeps its identity through edits of its time on any device; before
	// that, only its start time tells it.
	for (int i = 0; const struct dive *d = get_dive(i); i++) {
		if (ok && identity ? d->identity != identity : d->when != when)
			continue;
		const int found = getIdxForId(d->id);
		if (found >= 0)
			return found;
	}
	return -1;
}

int DiveListSortModel::rowClosestTo(int timestamp) const
{
	const DiveListModel *source = m_dives;
	if (!source)
		return -1;
	int best = -1;
	qlonglong bestDistance = 0;
	for (int i = 0; i < rowCount(); i++) {
		const qlonglong distance =
		    std::llabs(source->dateKey(mapToSource(index(i, 0)).row()) - timestamp);
		if (best < 0 || distance < bestDistance) {
			best = i;
			bestDistance = distance;
		}
	}
	return best;
}

DiveObjectHelper *DiveListSortModel::at(int idx) const
{
	DiveListModel *source = m_dives;
	if (!source || idx < 0 || idx >= rowCount())
		return nullptr;
	return source->at(mapToSource(index(idx, 0)).row());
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
