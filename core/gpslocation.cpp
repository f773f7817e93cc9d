/*
 * Collects position fixes from a positioning source, keeps them in a settings store and puts them
 * on dives that have no location yet. Positions arrive in newPosition(), which drops those close
 * in both time and place to the newest fix and passes the rest to addFixToStorage(). The map
 * m_trackers, keyed by time, mirrors numbered slots in geoSettings: idx names the slot of a fix
 * and m_slotCount the next free one, so a change to one side has to reach the other.
 * applyLocations() then matches the time-sorted fixes against the dive table. Fix times are
 * seconds with the time zone offset already added, as the dive times they are compared with.
 */
#include "core/gpslocation.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QGeoCoordinate>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVector>
#include <cmath>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper-net.h"

GpsLocation *GpsLocation::m_Instance = nullptr;

namespace
{

const int SIX_HOURS = 6 * 3600;
// A count beyond this is not a count this program wrote: the slots are counted instead.
const int MAX_SLOTS = 100000;

// Held in a function-local static so it exists on first use, whatever the order in which other
// statics are initialised.
GpsLocation::SourceFactory &sourceFactory()
{
	static GpsLocation::SourceFactory factory;
	return factory;
}

// Slot 3 and field "lat" give the key "gpsFix3_lat".
QString slotKey(int slot, const char *field)
{
	return QStringLiteral("gpsFix%1_%2").arg(slot).arg(QLatin1String(field));
}

// Stored fixes carry the time zone offset in their time, so the present moment needs the same
// shift before the two can be compared.
qint64 nowAsLocal()
{
	return QDateTime::currentSecsSinceEpoch() + gettimezoneoffset(0);
}

QString coordText(const gpsTracker &gt)
{
	const char *text = printGPSCoords(gt.latitude.udeg, gt.longitude.udeg);
	QString result = QString::fromUtf8(text);
	// The text comes from printGPSCoords() as a malloc'd buffer that the caller has to free; the
	// QString above holds its own copy.
	free((void *)text);
	return result;
}

} // namespace

// Has to be called before a service is constructed: the constructor already asks for the source,
// and neither a source that was made nor a failed attempt is replaced later.
void GpsLocation::setSourceFactory(SourceFactory factory)
{
	sourceFactory() = std::move(factory);
}

GpsLocation::GpsLocation(void (*showMsgCB)(const char *), QObject *parent) : QObject(parent)
{
	// A second controller makes a second service; the one made last is the instance.
	m_Instance = this;
	showMessageCB = showMsgCB;
	geoSettings = new QSettings(QSettings::NativeFormat, QSettings::UserScope,
				    QStringLiteral("org.tolvenmarkdivelog"),
				    QStringLiteral("tolvenmarklocation"), this);
	// The source comes first, but its signals reach newPosition() through m_trackers, so the
	// stored fixes are loaded before the constructor returns.
	getGpsSource();
	loadFromStorage();
}

GpsLocation::~GpsLocation()
{
	// Destroying an older service must not unset a newer one that has taken its place.
	if (m_Instance == this)
		m_Instance = nullptr;
}

GpsLocation *GpsLocation::instance()
{
	// Made on the first call even if a real service exists, and not deleted. It goes through the
	// default constructor, which leaves m_Instance alone, so hasInstance() stays false for it.
	static GpsLocation *empty = new GpsLocation;
	return m_Instance ? m_Instance : empty;
}

bool GpsLocation::hasInstance()
{
	return m_Instance != nullptr;
}

// The text given to the callback lives in a temporary, so a callback that needs it after returning
// has to copy it.
void GpsLocation::status(const QString &msg)
{
	qDebug() << msg;
	if (showMessageCB)
		showMessageCB(msg.toLocal8Bit().constData());
}

// Creates the source on first need and returns null unless it can use satellites. Once haveSource
// is NOGPS the first check turns later calls away, so a failed creation is not tried again. A
// source without satellite positioning stays in m_GpsSource, though this method does not hand it
// out.
QGeoPositionInfoSource *GpsLocation::getGpsSource()
{
	if (haveSource == NOGPS || !geoSettings)
		return nullptr;
	if (!m_GpsSource) {
		m_GpsSource = sourceFactory() ? sourceFactory()(this)
					      : QGeoPositionInfoSource::createDefaultSource(this);
		if (m_GpsSource) {
			haveSource = (m_GpsSource->supportedPositioningMethods() &
				      QGeoPositionInfoSource::SatellitePositioningMethods)
					 ? HAVEGPS
					 : NOGPS;
			emit haveSourceChanged();
			status(QStringLiteral("Created position source %1").arg(m_GpsSource->sourceName()));
			connect(m_GpsSource, &QGeoPositionInfoSource::positionUpdated, this,
				&GpsLocation::newPosition);
			connect(m_GpsSource, &QGeoPositionInfoSource::updateTimeout, this,
				&GpsLocation::updateTimeout);
			connect(m_GpsSource,
				QOverload<QGeoPositionInfoSource::Error>::of(&QGeoPositionInfoSource::error),
				this, &GpsLocation::positionSourceError);
			// Needs m_GpsSource to be set, since setGpsTimeThreshold() returns without effect
			// otherwise.
			setGpsTimeThreshold(prefs.time_threshold);
		} else {
			status(QStringLiteral("don't have GPS source"));
			haveSource = NOGPS;
			emit haveSourceChanged();
		}
	}
	return haveSource == NOGPS ? nullptr : m_GpsSource;
}

bool GpsLocation::hasLocationsSource()
{
	// Called for its side effect: it may create the source and settle haveSource, which the next
	// line reads.
	getGpsSource();
	return haveSource == HAVEGPS;
}

void GpsLocation::setGpsTimeThreshold(int seconds)
{
	if (!m_GpsSource)
		return;
	// Qt counts the interval in milliseconds, so 300 seconds become 300000. A source may raise it
	// to its own minimum, which is why the message reads the value back.
	m_GpsSource->setUpdateInterval(seconds * 1000);
	status(QStringLiteral("Set GPS service update interval to %1").arg(m_GpsSource->updateInterval()));
}

void GpsLocation::serviceEnable(bool toggle)
{
	QGeoPositionInfoSource *source = getGpsSource();
	if (haveSource != HAVEGPS || !source) {
		if (toggle)
			status(QStringLiteral("Can't start location service, no location source available"));
		else if (m_GpsSource)
			m_GpsSource->stopUpdates(); // a source that failed may still be running
		return;
	}
	if (toggle) {
		source->startUpdates();
		status(QStringLiteral("Starting Tolvenmark GPS service with update interval %1")
			   .arg(source->updateInterval()));
	} else {
		source->stopUpdates();
		status(QStringLiteral("Stopping Tolvenmark GPS service"));
	}
}

// Answers at once: either with the text of a recent fix or with a notice, while the position
// itself arrives later in newPosition().
QString GpsLocation::currentPosition()
{
	if (!hasLocationsSource())
		return tr("Unknown GPS location");
	if (!m_trackers.isEmpty()) {
		const gpsTracker &last = m_trackers.last();
		// The map is sorted by time, so its last entry is the newest fix. It is reused for five
		// minutes: one taken at 1000 still serves at 1300, but not at 1301.
		if (last.when + 300 >= nowAsLocal()) {
			QString text = coordText(last);
			qDebug() << "returning last position" << text;
			return text;
		}
	}
	qDebug() << "requesting new GPS position";
	m_GpsSource->requestUpdate();
	// Makes newPosition() accept the next valid position even if it lies within both thresholds;
	// otherwise a diver who has not moved would wait on without an answer.
	waitingForPosition = true;
	return tr("Waiting to aquire GPS location");
}

// Decides whether a reported position becomes a stored fix. The first one and one that was asked
// for are taken regardless of the thresholds.
void GpsLocation::newPosition(QGeoPositionInfo pos)
{
	const QGeoCoordinate coord = pos.coordinate();
	// a source may hand over an empty or impossible position: it is no place a dive happened
	if (!pos.isValid() || !coord.isValid() || !pos.timestamp().isValid()) {
		qDebug() << "ignoring a position without valid coordinates or time";
		return;
	}
	const qint64 stamp = pos.timestamp().toSecsSinceEpoch();
	qint64 lastTime = 0;
	QGeoCoordinate lastCoord;
	if (!m_trackers.isEmpty()) {
		const gpsTracker &last = m_trackers.last();
		lastTime = last.when;
		lastCoord = QGeoCoordinate(last.latitude.udeg / 1000000.0, last.longitude.udeg / 1000000.0);
	}
	const qint64 delta = stamp + gettimezoneoffset(0) - lastTime;
	// Both limits must hold for a position to be dropped. With thresholds of 300 seconds and 200
	// metres, a position 100 seconds later and 50 metres away is dropped, while one 100 seconds
	// later and 500 metres away is stored. With an empty map lastCoord is not a valid coordinate,
	// and the first test keeps it from being used.
	if (!m_trackers.isEmpty() && !waitingForPosition && delta <= prefs.time_threshold &&
	    lastCoord.distanceTo(coord) <= prefs.distance_threshold)
		return;
	status(QStringLiteral("received new position %1 after delta %2 threshold %3")
		   .arg(coord.toString(QGeoCoordinate::DegreesMinutesSecondsWithHemisphere))
		   .arg(delta)
		   .arg(prefs.time_threshold));
	waitingForPosition = false;
	gpsTracker gt;
	gt.when = stamp + gettimezoneoffset(stamp);
	// Coordinates are kept as whole millionths of a degree. Rounding instead of cutting off turns
	// 47.1234567 into 47123457.
	gt.latitude.udeg = (int)lrint(coord.latitude() * 1000000);
	gt.longitude.udeg = (int)lrint(coord.longitude() * 1000000);
	addFixToStorage(gt);
}

void GpsLocation::updateTimeout()
{
	status(QStringLiteral("request to get new position timed out"));
}

void GpsLocation::positionSourceError(QGeoPositionInfoSource::Error)
{
	status(QStringLiteral("error receiving a GPS location"));
	// An error of whatever kind ends the use of this source, as getGpsSource() returns null from
	// here on. The object itself is kept, so serviceEnable(false) can still stop it.
	haveSource = NOGPS;
	emit haveSourceChanged();
}

// Returns a snapshot ordered by time; later changes to the store do not show in it.
QMap<qint64, gpsTracker> GpsLocation::currentGPSInfo() const
{
	return m_trackers;
}

// The store is a file outside our control: slots that do not read as a fix stay in it untouched
// and are skipped, the others are kept.
void GpsLocation::loadFromStorage()
{
	if (!geoSettings)
		return;
	bool ok = false;
	int count = geoSettings->value(QStringLiteral("count")).toInt(&ok);
	if (!ok || count < 0 || count > MAX_SLOTS) {
		if (geoSettings->contains(QStringLiteral("count")))
			qWarning() << "GPS fix store: count" << geoSettings->value(QStringLiteral("count"))
				   << "is not a number of fixes, counting the stored ones";
		count = 0;
		// Counting stops at the first slot without a time, so this relies on the slots being
		// dense, which deleteFixFromStorage() preserves.
		while (count < MAX_SLOTS && geoSettings->contains(slotKey(count, "time")))
			count++;
	}
	// Skipped slots count as well: a new fix goes behind them and does not overwrite them.
	m_slotCount = count;
	for (int i = 0; i < count; i++) {
		bool okTime, okLat, okLon;
		gpsTracker gt;
		gt.when = geoSettings->value(slotKey(i, "time")).toLongLong(&okTime);
		gt.latitude.udeg = geoSettings->value(slotKey(i, "lat")).toInt(&okLat);
		gt.longitude.udeg = geoSettings->value(slotKey(i, "lon")).toInt(&okLon);
		gt.name = geoSettings->value(slotKey(i, "name")).toString();
		gt.idx = i;
		// The limits are 90 and 180 degrees in millionths.
		if (!okTime || !okLat || !okLon || abs(gt.latitude.udeg) > 90000000 ||
		    abs(gt.longitude.udeg) > 180000000) {
			qWarning() << "GPS fix store: skipping slot" << i << "which holds no valid fix";
			continue;
		}
		// If two slots hold the same time, the later slot wins in the map.
		m_trackers.insert(gt.when, gt);
	}
}

// Writes the four keys of one slot but neither the count nor a sync(); both are left to the
// caller.
void GpsLocation::writeSlot(int slot, const gpsTracker &gt)
{
	geoSettings->setValue(slotKey(slot, "time"), (qlonglong)gt.when);
	geoSettings->setValue(slotKey(slot, "lat"), gt.latitude.udeg);
	geoSettings->setValue(slotKey(slot, "lon"), gt.longitude.udeg);
	geoSettings->setValue(slotKey(slot, "name"), gt.name);
}

void GpsLocation::removeSlot(int slot)
{
	for (const char *field : {"time", "lat", "lon", "name"})
		geoSettings->remove(slotKey(slot, field));
}

// Appends the fix in a new slot and sets gt.idx for the caller. A time that is already known goes
// to replaceFixToStorage(), which in turn sends unknown times here; the two test the same map, so
// they cannot call each other endlessly.
void GpsLocation::addFixToStorage(gpsTracker &gt)
{
	if (!geoSettings)
		return;
	// a second fix at the same time would leave a slot that no fix of the map owns
	if (m_trackers.contains(gt.when)) {
		replaceFixToStorage(gt);
		return;
	}
	const int slot = m_slotCount++;
	geoSettings->setValue(QStringLiteral("count"), m_slotCount);
	writeSlot(slot, gt);
	// The slot number has to be set before the insert below, because the map stores a copy of gt.
	gt.idx = slot;
	geoSettings->sync();
	m_trackers.insert(gt.when, gt);
}

void GpsLocation::replaceFixToStorage(gpsTracker &gt)
{
	if (!geoSettings)
		return;
	auto it = m_trackers.find(gt.when);
	if (it == m_trackers.end()) {
		addFixToStorage(gt);
		return;
	}
	// Time and slot stay as they are: the time is the map's key, and the slot is written over in
	// place, so the count does not change.
	it->latitude = gt.latitude;
	it->longitude = gt.longitude;
	it->name = gt.name;
	gt.idx = it->idx;
	writeSlot(it->idx, *it);
	geoSettings->sync();
}

// Removes a fix from the store and the map and keeps the slots dense by moving the last one into
// the gap. With five slots, deleting slot 1 copies slot 4 into it, removes slot 4 and leaves a
// count of four.
void GpsLocation::deleteFixFromStorage(gpsTracker &gt)
{
	if (!geoSettings)
		return;
	auto it = m_trackers.find(gt.when);
	if (it == m_trackers.end()) {
		qDebug() << "no gps fix with timestamp" << gt.when;
		return;
	}
	const int freed = it->idx;
	bool ok = false;
	// Compares the stored time before anything is touched, so a wrong idx cannot destroy the slot
	// of another fix.
	if (geoSettings->value(slotKey(freed, "time")).toLongLong(&ok) != gt.when || !ok) {
		qDebug() << "uh oh - index for tracker has gotten out of sync...";
		return;
	}
	const int last = m_slotCount - 1;
	if (m_slotCount > 1) {
		// the last slot moves into the freed one, keys as they are, so the slots stay dense
		for (const char *field : {"time", "lat", "lon", "name"}) {
			// Values are copied as stored, so a slot that loading skipped survives the move
			// unchanged. A key the last slot lacks is removed from the freed one, or the deleted
			// fix's value would remain there.
			const QVariant value = geoSettings->value(slotKey(last, field));
			if (value.isValid())
				geoSettings->setValue(slotKey(freed, field), value);
			else
				geoSettings->remove(slotKey(freed, field));
		}
		const qint64 lastTime = geoSettings->value(slotKey(last, "time")).toLongLong(&ok);
		auto moved = m_trackers.find(lastTime);
		// The last slot may be one that loading skipped, or share its time with a fix from another
		// slot, so idx is changed only where the map entry really belongs to that slot.
		if (ok && moved != m_trackers.end() && moved->idx == last)
			moved->idx = freed;
		removeSlot(last);
	}
	m_slotCount--;
	geoSettings->setValue(QStringLiteral("count"), m_slotCount);
	geoSettings->sync();
	// Comes last because gt and the slot numbers above are still checked through the map.
	m_trackers.erase(it);
}

void GpsLocation::deleteGpsFix(qlonglong when)
{
	auto it = m_trackers.find(when);
	if (it == m_trackers.end()) {
		qDebug() << "can't find tracker for timestamp" << when;
		return;
	}
	// A copy is taken because deleteFixFromStorage() erases the entry that the iterator points to.
	gpsTracker deleted = *it;
	deleteFixFromStorage(deleted);
	m_deletedTrackers.append(deleted);
}

void GpsLocation::clearGpsData()
{
	m_trackers.clear();
	if (!geoSettings)
		return;
	geoSettings->clear();
	geoSettings->sync();
	// The next fix starts again at slot 0; this has to go with the emptied store.
	m_slotCount = 0;
}

// Sets the coordinates on the dive's site, so they apply to whatever else refers to that site. A
// dive without one gets a new site with the name and time of the fix.
void copy_gps_location(gpsTracker &gps, struct dive *d)
{
	struct dive_site *ds = get_dive_site_for_dive(d);
	if (!ds) {
		d->dive_site_uuid = create_dive_site(gps.name.toLocal8Bit().constData(), gps.when);
		ds = get_dive_site_by_uuid(d->dive_site_uuid);
	}
	if (!ds)
		return;
	ds->latitude = gps.latitude;
	ds->longitude = gps.longitude;
}

// Gives dives without a location the fix that fits best within six hours of them. Fixes come out
// of the map in ascending time, and the search for a dive resumes at last, which relies on the
// dive table being in time order too. Returns whether a dive was changed.
bool GpsLocation::applyLocations()
{
	if (m_trackers.isEmpty())
		return false;
	const QVector<gpsTracker> fixes = QVector<gpsTracker>::fromList(m_trackers.values());
	const int n = fixes.count();
	int last = 0;
	bool changed = false;
	auto dateText = [](qint64 when) { return get_dive_date_string(when); };
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		if (dive_has_gps_location(d))
			continue;
		const qint64 start = d->when;
		const qint64 end = dive_endtime(d);
		int pick = -1;
		int j = last;
		while (j < n) {
			const gpsTracker &fix = fixes[j];
			if (!time_during_dive_with_offset(d, fix.when, SIX_HOURS)) {
				// Outside the window but before its end means the fix is too early for this dive,
				// so a later one may still fit.
				if (fix.when < end + SIX_HOURS) {
					j++;
					continue;
				}
				// This fix is beyond the window. Later dives start their search here, since the
				// earlier fixes are behind them.
				last = j;
				break;
			}
			if (verbose)
				qDebug() << "processing gpsFix @" << dateText(fix.when)
					 << "which is withing six hours of dive from" << dateText(start)
					 << "until" << dateText(end);
			if (time_during_dive_with_offset(d, fix.when, 0)) {
				if (verbose)
					qDebug() << "gpsFix is during the dive, pick that one";
				pick = j;
				break;
			}
			// From here the current fix is in the window but not during the dive, so it is weighed
			// against its successor if that is in the window too.
			if (j + 1 < n && time_during_dive_with_offset(d, fixes[j + 1].when, SIX_HOURS)) {
				const gpsTracker &next = fixes[j + 1];
				if (verbose)
					qDebug() << "look at the next gps fix @" << dateText(next.when);
				if (time_during_dive_with_offset(d, next.when, 0)) {
					if (verbose)
						qDebug() << "which is during the dive, pick that one";
					pick = j + 1;
					break;
				}
				// Both fixes lie before the dive, so the later one is nearer; it becomes the
				// current fix and is compared with its own successor.
				if (next.when < start) {
					if (verbose)
						qDebug() << "which is closer to the start of the dive, do "
							    "continue with that";
					j++;
					continue;
				}
				if (fix.when > end) {
					if (verbose)
						qDebug() << "which is even later after the end of the dive, "
							    "so pick the previous one";
					pick = j;
					break;
				}
				// One fix lies before the dive and one after it, and the smaller gap wins. For a
				// dive from 10:00 to 11:00 with fixes at 9:00 and 11:30 the gaps are 60 and 30
				// minutes, so the later is picked; with 9:30 instead of 9:00 they are equal and
				// the earlier is picked.
				if (next.when - end < start - fix.when) {
					if (verbose)
						qDebug() << "pick the one after as it's closer to the start";
					pick = j + 1;
				} else {
					if (verbose)
						qDebug() << "pick the one before as it's closer to the start";
					pick = j;
				}
				break;
			}
			if (verbose)
				qDebug() << "which seems to be the best one for this dive, so pick it";
			pick = j;
			break;
		}
		if (pick >= 0) {
			gpsTracker chosen = fixes[pick];
			copy_gps_location(chosen, d);
			changed = true;
			// The search resumes at the chosen fix, not behind it, so that a second dive nearby in
			// time can share it.
			last = pick;
		}
	}
	if (changed)
		mark_divelist_changed(true);
	return changed;
}

// Only over https to the cloud host: the request carries the password. Neither the body nor the
// answered id is logged.
QString GpsLocation::getUserid(const QString &user, const QString &passwd)
{
	qDebug() << "called getUserid";
	QUrl url(QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : "") +
		 QStringLiteral("/webuserid/"));
	if (!is_cloud_server_url(url)) {
		qWarning() << "not asking for the web service user id over an insecure connection";
		return QString();
	}
	QNetworkRequest request(url);
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	request.setRawHeader("Accept", "text/html");
	request.setRawHeader("Content-type", "application/x-www-form-urlencoded");
	QNetworkReply *reply = manager()->post(request, (user + QLatin1Char(' ') + passwd).toUtf8());
	connect(reply, &QNetworkReply::sslErrors, reply,
		[reply](const QList<QSslError> &errors) { handleCloudSslErrors(reply, errors); });
	// Waits in a nested event loop until the reply finishes or ten seconds pass. Other events are
	// handled meanwhile, so the caller can be entered again during the wait.
	QEventLoop loop;
	QTimer timer;
	timer.setSingleShot(true);
	connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	timer.start(10000);
	loop.exec();
	// Deletion is deferred to the event loop, so the reply can still be read below, and each
	// return path is covered.
	reply->deleteLater();
	if (!reply->isFinished()) {
		// abort() emits finished() itself, so the connections are cut first.
		reply->disconnect();
		reply->abort();
		qWarning() << "Getting Web service ID timed out";
		return QString();
	}
	if (reply->error() != QNetworkReply::NoError) {
		qWarning() << "error when retrieving Tolvenmark webservice user id:" << reply->errorString();
		return QString();
	}
	QString answer = QString::fromUtf8(reply->readAll());
	qDebug() << "received the web service user id answer";
	// An answer of "WebserviceID:abc" is returned as "abc".
	return answer.remove(QStringLiteral("WebserviceID:"));
}
