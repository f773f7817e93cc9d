// The GPS service: keeps fixes from the device's position source, stores them in a settings file
// of their own and gives them to the dives of the log that have no position.
#ifndef CORE_GEO_GPSLOCATION_H
#define CORE_GEO_GPSLOCATION_H

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

#include "core/units.h"

class QSettings;
struct dive;
struct WebAnswer;

// One GPS fix. `when` is local wall-clock time stored as if it were UTC, like a dive's start.
struct gpsTracker {
	degrees_t latitude = {0};
	degrees_t longitude = {0};
	qint64 when = 0;
	QString name;
	int idx = 0;
};

class GpsLocation : public QObject
{
	Q_OBJECT
      public:
	enum SourceState { UNKNOWN = 0, NOGPS = 1, HAVEGPS = 2 };
	// Makes the position source; the default asks Qt for the platform's. Tests hand in their own.
	using SourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;
	static void setSourceFactory(SourceFactory factory);

	GpsLocation(void (*showMsgCB)(const char *), QObject *parent);
	~GpsLocation() override;
	// The instance created last; an empty one (no source, no store) stands in while none exists.
	static GpsLocation *instance();
	static bool hasInstance();

	QGeoPositionInfoSource *getGpsSource();
	bool hasLocationsSource();
	void setGpsTimeThreshold(int seconds);
	QString currentPosition();
	int getGpsNum() const { return m_trackers.count(); }
	QMap<qint64, gpsTracker> currentGPSInfo() const;
	bool applyLocations();

	void loadFromStorage();
	void addFixToStorage(gpsTracker &gt);
	void replaceFixToStorage(gpsTracker &gt);
	void deleteFixFromStorage(gpsTracker &gt);

	// The web service user id from the cloud server ("" on any failure); waits at most 10 s.
	QString getUserid(const QString &user, const QString &passwd);
	// Asks the GPS web service to delete the fixes deleted here; one that timed out stays queued.
	void deleteFixesFromServer();
	// Fixes deleted here that the GPS web service still holds, oldest deletion first.
	QList<gpsTracker> pendingDeletions() const { return m_deletedTrackers; }

      signals:
	void haveSourceChanged();

      public slots:
	void serviceEnable(bool toggle);
	void newPosition(QGeoPositionInfo pos);
	void updateTimeout();
	void positionSourceError(QGeoPositionInfoSource::Error error);
	void uploadToServer();
	// Stores the fixes the service holds; what became of it, in words for the diver.
	QString downloadFromServer();
	// Stores the fixes of a download's answer, as downloadFromServer does: one write of the store,
	// off this thread, while this thread's events go on.
	QString storeDownload(const QByteArray &body);
	void postError(QNetworkReply::NetworkError error);
	void getUseridError(QNetworkReply::NetworkError error);
	void clearGpsData();
	void deleteGpsFix(qlonglong when);

      private:
	GpsLocation() = default;
	void status(const QString &msg);
	void writeSlot(int slot, const gpsTracker &gt);
	bool writeSlots(const QVector<gpsTracker> &fixes);
	// While a download's fixes are written, the slots stay as they were given out: a change of
	// the store waits for the end of the write. True when the change was put off.
	bool putOffWhileWriting(std::function<void()> change);
	void removeSlot(int slot);
	WebAnswer askWebService(const QString &path, const QByteArray *form, bool *sent);
	QString shownAnswer(const QByteArray &body) const;

	QGeoPositionInfoSource *m_GpsSource = nullptr;
	QSettings *geoSettings = nullptr;
	// The web request being waited for; one at a time.
	QNetworkReply *reply = nullptr;
	QString m_lastErrorText;
	void (*showMessageCB)(const char *) = nullptr;
	bool waitingForPosition = false;
	QMap<qint64, gpsTracker> m_trackers;
	QList<gpsTracker> m_deletedTrackers;
	int haveSource = UNKNOWN;
	// Slots in the store, which can be more than the fixes in the map when the file holds a
	// slot that does not read as a fix: new fixes go after it, never over it.
	int m_slotCount = 0;
	bool m_writing = false;
	QList<std::function<void()>> m_putOff;
	static GpsLocation *m_Instance;
};

// The GPS web service's address (scheme and host): the setting "LocationService/webservice_url",
// else this default.
extern const char *const default_gps_webservice_url;
QString gps_webservice_url();

// The text with the GPS web service's user id, also inside a request address, replaced.
QString redactedLogin(const QString &text);

// Gives the dive the fix's position, on a new site named after the fix when it has none, and marks
// the dive to be written again.
void copy_gps_location(gpsTracker &gps, struct dive *d);

#endif
