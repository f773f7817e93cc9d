#include "divelistmodel.h"

#include <QDateTime>
#include <QQmlEngine>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/qthelper-dates.h"

DiveListModel *DiveListModel::m_instance = nullptr;

DiveListModel::DiveListModel(QObject *parent) : QAbstractListModel(parent)
{
	m_instance = this;
}

DiveListModel::~DiveListModel()
{
	qDeleteAll(m_dives);
	if (m_instance == this)
		m_instance = nullptr;
}

DiveListModel *DiveListModel::instance()
{
	return m_instance;
}

bool DiveListModel::validRow(int i) const
{
	return i >= 0 && i < m_dives.count();
}

void DiveListModel::release(DiveObjectHelper *helper)
{
	if (helper)
		helper->deleteLater();
}

void DiveListModel::addDive(const QList<dive *> &dives)
{
	if (dives.isEmpty())
		return;
	beginInsertRows(QModelIndex(), m_dives.count(), m_dives.count() + dives.count() - 1);
	for (dive *d : dives)
		m_dives.append(new DiveObjectHelper(d));
	endInsertRows();
}

void DiveListModel::addAllDives()
{
	QList<dive *> dives;
	for (int i = 0; dive *d = get_dive(i); i++)
		dives.append(d);
	addDive(dives);
}

void DiveListModel::insertDive(int i, DiveObjectHelper *newDive)
{
	if (!newDive)
		return;
	i = qBound(0, i, m_dives.count());
	beginInsertRows(QModelIndex(), i, i);
	m_dives.insert(i, newDive);
	endInsertRows();
}

void DiveListModel::removeDive(int i)
{
	if (!validRow(i))
		return;
	beginRemoveRows(QModelIndex(), i, i);
	DiveObjectHelper *helper = m_dives.takeAt(i);
	endRemoveRows();
	release(helper);
}

void DiveListModel::removeDiveById(int id)
{
	int i = getDiveIdx(id);
	if (i >= 0)
		removeDive(i);
}

void DiveListModel::updateDive(int i, dive *d)
{
	if (!validRow(i))
		return;
	DiveObjectHelper *newDive = new DiveObjectHelper(d);
	removeDive(i);
	insertDive(i, newDive);
}

void DiveListModel::clear()
{
	if (m_dives.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_dives.count() - 1);
	qDeleteAll(m_dives);
	m_dives.clear();
	endRemoveRows();
}

int DiveListModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_dives.count();
}

int DiveListModel::getDiveId(int idx) const
{
	return validRow(idx) ? m_dives[idx]->id() : -1;
}

int DiveListModel::getDiveIdx(int id) const
{
	for (int i = 0; i < m_dives.count(); i++) {
		if (m_dives[i]->id() == id)
			return i;
	}
	return -1;
}

QVariant DiveListModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || !validRow(index.row()))
		return QVariant();
	DiveObjectHelper *helper = m_dives[index.row()];
	switch (role) {
	case DiveRole:
		return QVariant::fromValue<QObject *>(helper);
	case DiveDateRole:
		return (qlonglong)helper->timestamp();
	default:
		return QVariant();
	}
}

QHash<int, QByteArray> DiveListModel::roleNames() const
{
	return {{DiveRole, "dive"}, {DiveDateRole, "date"}};
}

QString DiveListModel::startAddDive()
{
	dive *d = alloc_dive();
	// The local wall-clock time, stored as if it were UTC like every dive's start time.
	d->when = QDateTime::currentMSecsSinceEpoch() / 1000 + gettimezoneoffset(0);
	int highest = 0;
	for (int i = 0; dive *other = get_dive(i); i++)
		highest = qMax(highest, other->number);
	d->number = highest + 1;
	d->dc.model = strdup("manually added dive");
	add_single_dive(-1, d);
	insertDive(get_idx_by_uniq_id(d->id), new DiveObjectHelper(d));
	return QString::number(d->id);
}

DiveObjectHelper *DiveListModel::at(int i)
{
	if (!validRow(i))
		return nullptr;
	// A parentless object returned to QML would otherwise become the script engine's to collect.
	QQmlEngine::setObjectOwnership(m_dives[i], QQmlEngine::CppOwnership);
	return m_dives[i];
}
