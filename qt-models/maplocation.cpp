/*
 * Holds one marker's values and gives them out both as Qt properties and, through getRole(), by
 * role number for a list model. The two coordinate setters differ only in whether
 * coordinateChanged() is emitted.
 */
#include "qt-models/maplocation.h"

const char *const MapLocation::PROPERTY_NAME_UUID = "uuid";
const char *const MapLocation::PROPERTY_NAME_COORDINATE = "coordinate";
const char *const MapLocation::PROPERTY_NAME_NAME = "name";

MapLocation::MapLocation() {}

MapLocation::MapLocation(quint32 uuid, const QGeoCoordinate &coord, const QString &name)
    : m_uuid(uuid), m_coordinate(coord), m_name(name)
{
}

QVariant MapLocation::getRole(int role) const
{
	switch (role) {
	case RoleUuid:
		return QVariant::fromValue(m_uuid);
	case RoleCoordinate:
		return QVariant::fromValue(m_coordinate);
	case RoleName:
		return QVariant::fromValue(m_name);
	}
	return QVariant();
}

quint32 MapLocation::uuid() const
{
	return m_uuid;
}

QGeoCoordinate MapLocation::coordinate() const
{
	return m_coordinate;
}

void MapLocation::setCoordinate(const QGeoCoordinate &coord)
{
	m_coordinate = coord;
	emit coordinateChanged();
}

void MapLocation::setCoordinateNoEmit(const QGeoCoordinate &coord)
{
	// Property bindings are not told, so the caller has to announce the change, as
	// MapLocationModel does with dataChanged().
	m_coordinate = coord;
}
