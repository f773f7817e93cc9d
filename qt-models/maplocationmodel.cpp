/*
 * Owns the map markers and offers them to QML as rows, with role names taken from MapLocation.
 * add() and addList() take markers over through own() and announce them, and clear() deletes them
 * all. Lookups by identifier walk the list from the start. The selection is kept as an identifier,
 * not a pointer, so it outlasts a clear() and a refill.
 */
#include "qt-models/maplocationmodel.h"

#include <QDebug>
#include <QQmlEngine>

MapLocationModel::MapLocationModel(QObject *parent) : QAbstractListModel(parent)
{
	// so that get() and selectedLocationChanged reach QML
	qRegisterMetaType<MapLocation *>("MapLocation*");
	m_roles[MapLocation::RoleUuid] = MapLocation::PROPERTY_NAME_UUID;
	m_roles[MapLocation::RoleCoordinate] = MapLocation::PROPERTY_NAME_COORDINATE;
	m_roles[MapLocation::RoleName] = MapLocation::PROPERTY_NAME_NAME;
}

MapLocationModel::~MapLocationModel()
{
	// Deletes the markers while the model is still whole. Each one leaves its parent's child list
	// as it dies, so QObject's destructor does not delete it again.
	clear();
}

int MapLocationModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_mapLocations.size();
}

int MapLocationModel::count() const
{
	return m_mapLocations.size();
}

QHash<int, QByteArray> MapLocationModel::roleNames() const
{
	return m_roles;
}

QVariant MapLocationModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= m_mapLocations.size())
		return QVariant();
	return m_mapLocations.at(index.row())->getRole(role);
}

MapLocation *MapLocationModel::get(int row) const
{
	if (row < 0 || row >= m_mapLocations.size())
		return nullptr;
	return m_mapLocations.at(row);
}

// A location handed to QML through get() or a signal would otherwise become the script engine's
// to collect.
void MapLocationModel::own(MapLocation *location)
{
	location->setParent(this);
	QQmlEngine::setObjectOwnership(location, QQmlEngine::CppOwnership);
}

void MapLocationModel::add(MapLocation *location)
{
	// A marker listed twice would be deleted twice by clear().
	if (!location || m_mapLocations.contains(location))
		return;
	beginInsertRows(QModelIndex(), m_mapLocations.size(), m_mapLocations.size());
	own(location);
	m_mapLocations.append(location);
	endInsertRows();
	emit countChanged(count());
}

void MapLocationModel::addList(const QVector<MapLocation *> &list)
{
	// Filtered first because beginInsertRows() needs the exact number. With 3 rows present, a list
	// of one new marker, a null and the same marker again leaves one, announced as row 3 to 3.
	QVector<MapLocation *> locations;
	for (MapLocation *location : list)
		if (location && !m_mapLocations.contains(location) && !locations.contains(location))
			locations.append(location);
	if (locations.isEmpty())
		return;
	beginInsertRows(QModelIndex(), m_mapLocations.size(), m_mapLocations.size() + locations.size() - 1);
	for (MapLocation *location : locations)
		own(location);
	m_mapLocations.append(locations);
	endInsertRows();
	emit countChanged(count());
}

void MapLocationModel::clear()
{
	if (m_mapLocations.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_mapLocations.size() - 1);
	// Pointers obtained earlier from get() or getMapLocationForUuid() are dangling from here on.
	qDeleteAll(m_mapLocations);
	m_mapLocations.clear();
	endRemoveRows();
	emit countChanged(0);
}

MapLocation *MapLocationModel::getMapLocationForUuid(quint32 uuid) const
{
	// add() compares pointers, not identifiers, so two markers may share an identifier; the first
	// one is returned.
	for (MapLocation *location : m_mapLocations)
		if (location->uuid() == uuid)
			return location;
	return nullptr;
}

void MapLocationModel::updateMapLocationCoordinates(quint32 uuid, const QGeoCoordinate &coord)
{
	for (int row = 0; row < m_mapLocations.size(); row++) {
		if (m_mapLocations[row]->uuid() != uuid)
			continue;
		// The silent setter is used because dataChanged() below already reports the change;
		// coordinateChanged() would report it a second time.
		m_mapLocations[row]->setCoordinateNoEmit(coord);
		emit dataChanged(index(row), index(row));
		return;
	}
	qWarning() << "MapLocationModel::updateMapLocationCoordinates(): cannot find MapLocation for uuid:"
		   << uuid;
}

void MapLocationModel::setSelectedUuid(const QVariant &uuid, bool fromClick)
{
	// A value that cannot be converted becomes 0.
	m_selectedUuid = qvariant_cast<quint32>(uuid);
	emit selectedUuidChanged();
	// Passing false moves the selection without reporting a location. On a click the reported
	// location is null when no marker has the identifier.
	if (fromClick)
		emit selectedLocationChanged(getMapLocationForUuid(m_selectedUuid));
}

void MapLocationModel::setSelectedUuid(const QVariant &uuid)
{
	setSelectedUuid(uuid, true);
}

quint32 MapLocationModel::selectedUuid() const
{
	return m_selectedUuid;
}
