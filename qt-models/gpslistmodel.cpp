/*
 * Keeps its own copy of the GPS fixes and serves it to views by role. update() replaces the copy
 * with what GpsLocation holds, while addGpsFix() and clear() change it in place. Each change sits
 * between the matching begin and end calls, which keeps attached views in step.
 */
#include "gpslistmodel.h"

#include "core/qthelper-dates.h"

GpsListModel *GpsListModel::m_instance = nullptr;

GpsListModel::GpsListModel(QObject *parent) : QAbstractListModel(parent)
{
	// The model constructed last is the one instance() returns; instance() creates nothing and
	// gives null before that.
	m_instance = this;
}

GpsListModel::~GpsListModel()
{
	// An older model that is destroyed must not wipe the pointer to a newer one.
	if (m_instance == this)
		m_instance = nullptr;
}

GpsListModel *GpsListModel::instance()
{
	return m_instance;
}

void GpsListModel::addGpsFix(const gpsTracker &g)
{
	beginInsertRows(QModelIndex(), m_gpsFixes.count(), m_gpsFixes.count());
	m_gpsFixes.append(g);
	endInsertRows();
}

void GpsListModel::update()
{
	QVector<gpsTracker> fixes;
	for (const gpsTracker &g : GpsLocation::instance()->currentGPSInfo())
		fixes.append(g);
	beginResetModel();
	m_gpsFixes = fixes;
	endResetModel();
}

void GpsListModel::clear()
{
	// With no rows the range below would end at -1, which beginRemoveRows() does not accept.
	if (m_gpsFixes.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_gpsFixes.count() - 1);
	m_gpsFixes.clear();
	endRemoveRows();
}

int GpsListModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_gpsFixes.count();
}

QVariant GpsListModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= m_gpsFixes.count())
		return QVariant();
	const gpsTracker &gt = m_gpsFixes[index.row()];
	switch (role) {
	case GpsDateRole:
		return get_short_dive_date_string(gt.when);
	case GpsNameRole:
		return gt.name;
	case GpsLatitudeRole:
		// The stored unit is a millionth of a degree: 47123456 becomes "47.123456".
		return QString::number(gt.latitude.udeg / 1000000.0, 'f', 6);
	case GpsLongitudeRole:
		return QString::number(gt.longitude.udeg / 1000000.0, 'f', 6);
	case GpsWhenRole:
		return (qlonglong)gt.when;
	default:
		return QVariant();
	}
}

QHash<int, QByteArray> GpsListModel::roleNames() const
{
	return {{GpsDateRole, "date"},
		{GpsNameRole, "name"},
		{GpsLatitudeRole, "latitude"},
		{GpsLongitudeRole, "longitude"},
		{GpsWhenRole, "when"}};
}
