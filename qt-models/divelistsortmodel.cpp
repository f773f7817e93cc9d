#include "divelistsortmodel.h"

#include "divelistmodel.h"

#include <cstdlib>

#include "core/dive.h"

// The computer a dive was recorded by, as far as the log tells it.
static QString computer_of(const struct dive *d)
{
	return QString::fromUtf8(d->dc.model ? d->dc.model : "") + '/' + QString::number(d->dc.deviceid, 16);
}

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
	// From the row: a job may hold the log's tables.
	const struct dive *d = source->shownDive(id);
	return {{QStringLiteral("id"), id},
		{QStringLiteral("identity"), QString::number(d ? d->identity : 0, 16)},
		{QStringLiteral("computer"), d ? computer_of(d) : QString()},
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
	const QString computer = key.value("computer").toString();
	// Once stored, a dive keeps its identity through edits of its time on any device. Before
	// that, and for a dive whose file carries no identity (its identity is made from its file, so
	// an edit elsewhere makes a new one), the same start on the same computer tells it.
	// From the rows, not the log's table: a sync's job may hold it while the list follows a dive.
	for (int pass = 0; pass < 2; pass++) {
		if (pass == 0 && !(ok && identity))
			continue;
		for (int i = 0; i < rowCount(); i++) {
			const struct dive *d = m_dives->rowDive(mapToSource(index(i, 0)).row());
			if (d && (pass == 0 ? d->identity == identity
					    : d->when == when && computer_of(d) == computer))
				return i;
		}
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
