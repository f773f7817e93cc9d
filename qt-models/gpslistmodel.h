#ifndef GPSLISTMODEL_H
#define GPSLISTMODEL_H

// One row per stored GPS fix, in ascending time; the pages see it newest first through a proxy.
#include <QAbstractListModel>
#include <QVector>

#include "core/geo/gpslocation.h"

class GpsListModel : public QAbstractListModel
{
	Q_OBJECT
      public:
	enum GpsListRoles {
		GpsDateRole = Qt::UserRole + 1,
		GpsNameRole,
		GpsLatitudeRole,
		GpsLongitudeRole,
		GpsWhenRole
	};

	explicit GpsListModel(QObject *parent = nullptr);
	~GpsListModel() override;
	static GpsListModel *instance();

	void addGpsFix(const gpsTracker &g);
	void update();
	void clear();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	QHash<int, QByteArray> roleNames() const override;

      private:
	QVector<gpsTracker> m_gpsFixes;
	static GpsListModel *m_instance;
};

#endif
