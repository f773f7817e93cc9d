// Stand-in with the real names for the GPS service and its fixes, which land later: it sits
// below the models that list the fixes, and goes when the real class arrives.
#ifndef CORE_GPSLOCATION_H
#define CORE_GPSLOCATION_H

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "core/units.h"

// One GPS fix.
struct gpsTracker {
	degrees_t latitude = {0};
	degrees_t longitude = {0};
	qint64 when = 0;
	QString name;
	int idx = 0;
};

// The GPS service without a position source or web service: its fix store stays empty, and the
// switches and thresholds it is given are recorded.
class GpsLocation : public QObject
{
	Q_OBJECT
      public:
	GpsLocation(void (*showMsgCB)(const char *), QObject *parent);
	~GpsLocation() override;
	// The instance created last; an empty one stands in while none exists.
	static GpsLocation *instance();
	static bool hasInstance();
	QMap<qint64, gpsTracker> currentGPSInfo() const;
	int getGpsNum() const { return m_trackers.count(); }
	bool hasLocationsSource() { return false; }
	QString currentPosition() { return QString(); }
	bool applyLocations() { return false; }
	void setGpsTimeThreshold(int seconds) { timeThresholdCalls << seconds; }
	// The web service user id from the cloud server ("" on any failure); waits at most 10 s.
	QString getUserid(const QString &user, const QString &passwd);

	QList<bool> serviceEnableCalls;
	QList<int> timeThresholdCalls;

      signals:
	void haveSourceChanged();

      public slots:
	void serviceEnable(bool toggle) { serviceEnableCalls << toggle; }
	void uploadToServer() {}
	void downloadFromServer() {}
	void clearGpsData() { m_trackers.clear(); }
	void deleteGpsFix(qlonglong when) { m_trackers.remove(when); }

      private:
	GpsLocation() = default;
	QMap<qint64, gpsTracker> m_trackers;
	static GpsLocation *m_Instance;
};

#endif
