#ifndef MOBILE_STANDINS_H
#define MOBILE_STANDINS_H

// Stand-ins with the real names for the controller, the profile item, the download objects and the
// profile colour table, which land later. Each goes when its real class arrives; nothing else may
// grow here.
#include <QAbstractTableModel>
#include <QMap>
#include <QQuickItem>
#include <QThread>

#include "core/units.h"

class QScreen;
class QSortFilterProxyModel;

// Only what start-up calls on the controller.
class QMLManager : public QObject
{
	Q_OBJECT
      public:
	explicit QMLManager(QObject *parent = nullptr);
	~QMLManager() override;
	static QMLManager *instance();
	Q_INVOKABLE void setDevicePixelRatio(qreal dpr, QScreen *screen);

	QSortFilterProxyModel *dlSortModel = nullptr;

      public slots:
	void screenChanged(QScreen *screen);

      private:
	static QMLManager *m_instance;
};

class QMLProfile : public QQuickItem
{
	Q_OBJECT
      public:
	explicit QMLProfile(QQuickItem *parent = nullptr);
};

class DCDeviceData : public QObject
{
	Q_OBJECT
      public:
	explicit DCDeviceData(QObject *parent = nullptr);
};

class DownloadThread : public QThread
{
	Q_OBJECT
      public:
	explicit DownloadThread(QObject *parent = nullptr);

      protected:
	void run() override;
};

class DiveImportedModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	explicit DiveImportedModel(QObject *parent = nullptr);
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
};

void fill_profile_color();

// One GPS fix.
struct gpsTracker {
	degrees_t latitude = {0};
	degrees_t longitude = {0};
	qint64 when = 0;
	QString name;
	int idx = 0;
};

// The GPS service as the fix list sees it: a fix store that stays empty.
class GpsLocation : public QObject
{
	Q_OBJECT
      public:
	static GpsLocation *instance();
	QMap<qint64, gpsTracker> currentGPSInfo() const;

      private:
	QMap<qint64, gpsTracker> m_trackers;
};

#endif
