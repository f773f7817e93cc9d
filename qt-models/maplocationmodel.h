/*
 * Declares a list model that QML can bind to through its properties and roles and call for single
 * markers and the selection. Markers come in singly or as a list but leave only together, through
 * clear().
 */
#ifndef QT_MODELS_MAPLOCATIONMODEL_H
#define QT_MODELS_MAPLOCATIONMODEL_H

// The map markers of the dive sites, one per row, and the identifier of the selected one.
#include <QAbstractListModel>
#include <QHash>
#include <QVector>

#include "qt-models/maplocation.h"

class MapLocationModel : public QAbstractListModel
{
	Q_OBJECT
	Q_PROPERTY(int count READ count NOTIFY countChanged)
	Q_PROPERTY(quint32 selectedUuid READ selectedUuid NOTIFY selectedUuidChanged)
      public:
	explicit MapLocationModel(QObject *parent = nullptr);
	~MapLocationModel() override;
	// A copy would hold the same marker pointers and delete them a second time.
	MapLocationModel(const MapLocationModel &) = delete;
	MapLocationModel &operator=(const MapLocationModel &) = delete;

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	QHash<int, QByteArray> roleNames() const override;
	int count() const;

	Q_INVOKABLE MapLocation *get(int row) const;
	// The model owns the locations from here on.
	void add(MapLocation *location);
	// Takes ownership as add() does, but announces the new markers as one insertion with a single
	// countChanged(). Nulls and markers already listed are skipped.
	void addList(const QVector<MapLocation *> &list);
	void clear();
	void updateMapLocationCoordinates(quint32 uuid, const QGeoCoordinate &coord);
	MapLocation *getMapLocationForUuid(quint32 uuid) const;
	Q_INVOKABLE void setSelectedUuid(const QVariant &uuid, bool fromClick);
	Q_INVOKABLE void setSelectedUuid(const QVariant &uuid);
	quint32 selectedUuid() const;

      signals:
	void countChanged(int c);
	// Emitted at each setSelectedUuid() call, even when the identifier stays the same.
	void selectedUuidChanged();
	void selectedLocationChanged(MapLocation *location);

      private:
	void own(MapLocation *location);

	// Holds no null and no pointer twice; the position in the vector is the row number.
	QVector<MapLocation *> m_mapLocations;
	QHash<int, QByteArray> m_roles;
	// Is 0 until something is selected, and may name a marker that is not in the list.
	quint32 m_selectedUuid = 0;
};

#endif
