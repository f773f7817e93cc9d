/*
 * Declares a marker that can be read by property or by role. Its position can change later, while
 * its identifier is fixed at construction.
 */
#ifndef QT_MODELS_MAPLOCATION_H
#define QT_MODELS_MAPLOCATION_H

// One dive site as a map marker: its identifier, position and name.
#include <QGeoCoordinate>
#include <QObject>
#include <QString>
#include <QVariant>

#include <stdint.h>

class MapLocation : public QObject
{
	Q_OBJECT
	Q_PROPERTY(quint32 uuid READ uuid)
	Q_PROPERTY(QGeoCoordinate coordinate READ coordinate WRITE setCoordinate NOTIFY coordinateChanged)
	Q_PROPERTY(QString name MEMBER m_name)
      public:
	// MapLocationModel uses these as role names, so they should stay equal to the property names
	// above; a delegate then finds a value under one name either way.
	static const char *const PROPERTY_NAME_UUID;
	static const char *const PROPERTY_NAME_COORDINATE;
	static const char *const PROPERTY_NAME_NAME;
	// Numbered above Qt::UserRole to stay clear of Qt's own roles.
	enum Roles { RoleUuid = Qt::UserRole + 1, RoleCoordinate, RoleName };

	MapLocation();
	MapLocation(quint32 uuid, const QGeoCoordinate &coord, const QString &name);

	QVariant getRole(int role) const;
	quint32 uuid() const;
	QGeoCoordinate coordinate() const;
	void setCoordinate(const QGeoCoordinate &coord);
	void setCoordinateNoEmit(const QGeoCoordinate &coord);

      signals:
	void coordinateChanged();

      private:
	// Remains 0 in a default-constructed marker, as there is no setter.
	quint32 m_uuid = 0;
	QGeoCoordinate m_coordinate;
	QString m_name;
};

#endif
