#include "core/geo/gpslocation.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QGeoCoordinate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QVector>
#include <QtConcurrent>
#include <cmath>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/platform.h"
#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/webrequest.h"

GpsLocation *GpsLocation::m_Instance = nullptr;

const char *const default_gps_webservice_url = "https://location.tolvenmark.org";

namespace
{

const int SIX_HOURS = 6 * 3600;
// A count beyond this is not a count this program wrote: the slots are counted instead.
const int MAX_SLOTS = 100000;

GpsLocation::SourceFactory &sourceFactory()
{
	static GpsLocation::SourceFactory factory;
	return factory;
}

QString slotKey(int slot, const char *field)
{
	return QStringLiteral("gpsFix%1_%2").arg(slot).arg(QLatin1String(field));
}

qint64 nowAsLocal()
{
	return QDateTime::currentSecsSinceEpoch() + gettimezoneoffset(0);
}

QString coordText(const gpsTracker &gt)
{
	const char *text = printGPSCoords(gt.latitude.udeg, gt.longitude.udeg);
	QString result = QString::fromUtf8(text);
	free((void *)text);
	return result;
}

} // namespace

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
	// the diver's location history: for this user only, before the first fix is written
	if (make_private_file(QFile::encodeName(geoSettings->fileName()).constData()) != 0)
		qWarning() << "cannot make the GPS fix store private:" << geoSettings->fileName();
	getGpsSource();
	loadFromStorage();
}

GpsLocation::~GpsLocation()
{
	if (m_Instance == this)
		m_Instance = nullptr;
}

GpsLocation *GpsLocation::instance()
{
	static GpsLocation *empty = new GpsLocation;
	return m_Instance ? m_Instance : empty;
}

bool GpsLocation::hasInstance()
{
	return m_Instance != nullptr;
}

void GpsLocation::status(const QString &msg)
{
	const QString shown = redactedLogin(msg);
	qDebug() << shown;
	if (showMessageCB)
		showMessageCB(shown.toLocal8Bit().constData());
}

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
	getGpsSource();
	return haveSource == HAVEGPS;
}

void GpsLocation::setGpsTimeThreshold(int seconds)
{
	if (!m_GpsSource)
		return;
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

QString GpsLocation::currentPosition()
{
	if (!hasLocationsSource())
		return tr("Unknown GPS location");
	if (!m_trackers.isEmpty()) {
		const gpsTracker &last = m_trackers.last();
		if (last.when + 300 >= nowAsLocal()) {
			QString text = coordText(last);
			qDebug() << "returning last position" << text;
			return text;
		}
	}
	qDebug() << "requesting new GPS position";
	m_GpsSource->requestUpdate();
	waitingForPosition = true;
	return tr("Waiting to aquire GPS location");
}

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
	haveSource = NOGPS;
	emit haveSourceChanged();
}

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
		while (count < MAX_SLOTS && geoSettings->contains(slotKey(count, "time")))
			count++;
	}
	m_slotCount = count;
	for (int i = 0; i < count; i++) {
		bool okTime, okLat, okLon;
		gpsTracker gt;
		gt.when = geoSettings->value(slotKey(i, "time")).toLongLong(&okTime);
		gt.latitude.udeg = geoSettings->value(slotKey(i, "lat")).toInt(&okLat);
		gt.longitude.udeg = geoSettings->value(slotKey(i, "lon")).toInt(&okLon);
		gt.name = geoSettings->value(slotKey(i, "name")).toString();
		gt.idx = i;
		if (!okTime || !okLat || !okLon || abs(gt.latitude.udeg) > 90000000 ||
		    abs(gt.longitude.udeg) > 180000000) {
			qWarning() << "GPS fix store: skipping slot" << i << "which holds no valid fix";
			continue;
		}
		m_trackers.insert(gt.when, gt);
	}
}

namespace
{

void writeSlotTo(QSettings &store, int slot, const gpsTracker &gt)
{
	store.setValue(slotKey(slot, "time"), (qlonglong)gt.when);
	store.setValue(slotKey(slot, "lat"), gt.latitude.udeg);
	store.setValue(slotKey(slot, "lon"), gt.longitude.udeg);
	store.setValue(slotKey(slot, "name"), gt.name);
}

// Runs work on the pool and waits for it in a nested event loop, so that the interface keeps
// answering meanwhile.
template <typename T> T awaitAside(const std::function<T()> &work)
{
	QFutureWatcher<T> watcher;
	QEventLoop loop;
	QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
	watcher.setFuture(QtConcurrent::run(work));
	if (!watcher.isFinished())
		loop.exec();
	return watcher.result();
}

} // namespace

void GpsLocation::writeSlot(int slot, const gpsTracker &gt)
{
	writeSlotTo(*geoSettings, slot, gt);
}

// Many fixes at once go to the store in one write, on a worker: the store is rewritten whole at
// each write, so a write per fix made a large download take hours. QSettings objects of one
// file share their state, so the interface's own object sees the result. The slots were given
// out beforehand, so a fix recorded meanwhile takes none of them.
bool GpsLocation::writeSlots(const QVector<gpsTracker> &fixes)
{
	const QString file = geoSettings->fileName();
	const int count = m_slotCount;
	// an update of the interface's object still queued would write the store half done
	QCoreApplication::sendPostedEvents(geoSettings, QEvent::UpdateRequest);
	m_writing = true;
	const bool written = awaitAside<bool>([file, fixes, count] {
		QSettings store(file, QSettings::IniFormat);
		for (const gpsTracker &gt : fixes)
			writeSlotTo(store, gt.idx, gt);
		store.setValue(QStringLiteral("count"), count);
		store.sync();
		return store.status() == QSettings::NoError;
	});
	m_writing = false;
	while (!m_putOff.isEmpty())
		m_putOff.takeFirst()();
	return written;
}

bool GpsLocation::putOffWhileWriting(std::function<void()> change)
{
	if (!m_writing)
		return false;
	m_putOff.append(std::move(change));
	return true;
}

void GpsLocation::removeSlot(int slot)
{
	for (const char *field : {"time", "lat", "lon", "name"})
		geoSettings->remove(slotKey(slot, field));
}

void GpsLocation::addFixToStorage(gpsTracker &gt)
{
	if (!geoSettings || putOffWhileWriting([this, gt]() mutable { addFixToStorage(gt); }))
		return;
	// a second fix at the same time would leave a slot that no fix of the map owns
	if (m_trackers.contains(gt.when)) {
		replaceFixToStorage(gt);
		return;
	}
	const int slot = m_slotCount++;
	geoSettings->setValue(QStringLiteral("count"), m_slotCount);
	writeSlot(slot, gt);
	gt.idx = slot;
	geoSettings->sync();
	m_trackers.insert(gt.when, gt);
}

void GpsLocation::replaceFixToStorage(gpsTracker &gt)
{
	if (!geoSettings || putOffWhileWriting([this, gt]() mutable { replaceFixToStorage(gt); }))
		return;
	auto it = m_trackers.find(gt.when);
	if (it == m_trackers.end()) {
		addFixToStorage(gt);
		return;
	}
	it->latitude = gt.latitude;
	it->longitude = gt.longitude;
	it->name = gt.name;
	gt.idx = it->idx;
	writeSlot(it->idx, *it);
	geoSettings->sync();
}

void GpsLocation::deleteFixFromStorage(gpsTracker &gt)
{
	if (!geoSettings || putOffWhileWriting([this, gt]() mutable { deleteFixFromStorage(gt); }))
		return;
	auto it = m_trackers.find(gt.when);
	if (it == m_trackers.end()) {
		qDebug() << "no gps fix with timestamp" << gt.when;
		return;
	}
	const int freed = it->idx;
	bool ok = false;
	if (geoSettings->value(slotKey(freed, "time")).toLongLong(&ok) != gt.when || !ok) {
		qDebug() << "uh oh - index for tracker has gotten out of sync...";
		return;
	}
	const int last = m_slotCount - 1;
	if (m_slotCount > 1) {
		// the last slot moves into the freed one, keys as they are, so the slots stay dense
		for (const char *field : {"time", "lat", "lon", "name"}) {
			const QVariant value = geoSettings->value(slotKey(last, field));
			if (value.isValid())
				geoSettings->setValue(slotKey(freed, field), value);
			else
				geoSettings->remove(slotKey(freed, field));
		}
		const qint64 lastTime = geoSettings->value(slotKey(last, "time")).toLongLong(&ok);
		auto moved = m_trackers.find(lastTime);
		if (ok && moved != m_trackers.end() && moved->idx == last)
			moved->idx = freed;
		removeSlot(last);
	}
	m_slotCount--;
	geoSettings->setValue(QStringLiteral("count"), m_slotCount);
	geoSettings->sync();
	m_trackers.erase(it);
}

void GpsLocation::deleteGpsFix(qlonglong when)
{
	if (putOffWhileWriting([this, when] { deleteGpsFix(when); }))
		return;
	auto it = m_trackers.find(when);
	if (it == m_trackers.end()) {
		qDebug() << "can't find tracker for timestamp" << when;
		return;
	}
	gpsTracker deleted = *it;
	deleteFixFromStorage(deleted);
	m_deletedTrackers.append(deleted);
}

void GpsLocation::clearGpsData()
{
	if (putOffWhileWriting([this] { clearGpsData(); }))
		return;
	m_trackers.clear();
	if (!geoSettings)
		return;
	geoSettings->clear();
	geoSettings->sync();
	m_slotCount = 0;
}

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
	// The stored copy of the dive names no site or one without this position: write it again.
	invalidate_dive_cache(d);
}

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
				if (fix.when < end + SIX_HOURS) {
					j++;
					continue;
				}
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
			last = pick;
		}
	}
	if (changed)
		mark_divelist_changed(true);
	return changed;
}

QString gps_webservice_url()
{
	return web_service_address(location_keys::group, location_keys::webservice_url,
				   default_gps_webservice_url);
}

namespace
{

const char marker[] = "WebserviceID:";
// What the git and XML logs keep of a user id.
const int max_userid_length = 30;
// Bounds what a server's answer adds to one log line.
const int max_shown_answer = 2000;
// Bounds the lines one download adds to the log about single fixes.
const int max_logged_fixes = 20;

QString fixDate(const gpsTracker &gt)
{
	return QDateTime::fromSecsSinceEpoch(gt.when, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd"));
}

QString fixTime(const gpsTracker &gt)
{
	return QDateTime::fromSecsSinceEpoch(gt.when, Qt::UTC).toString(QStringLiteral("hh:mm"));
}

QString degreesText(degrees_t d)
{
	return QString::number(d.udeg / 1000000.0, 'f', 9);
}

// Each name and value percent-encoded as UTF-8: a '+' or '&' in a name arrives as it was.
QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
	QByteArray body;
	for (const auto &field : fields) {
		if (!body.isEmpty())
			body += '&';
		body += QUrl::toPercentEncoding(field.first) + '=' + QUrl::toPercentEncoding(field.second);
	}
	return body;
}

QString login()
{
	return pref_text(prefs.userid);
}

// A download's fixes as read, before they meet the store.
struct Download {
	QVector<gpsTracker> fixes;
	int entries = 0;
	int skipped = 0;
	QString problem; // why the answer holds no fixes at all
};

// Reads fewest to most numbers of one or two digits between separators, the first of yearDigits
// digits when that is not 0: a date of the service as "yyyy-M-d", a time as "h:m:s" or "h:m". Qt's own
// pattern reading takes the local time zone for every value, which a download of thousands of fixes pays for
// in seconds.
bool readNumbers(const QString &text, QChar separator, int fewest, int most, int yearDigits, int *numbers)
{
	const QStringList parts = text.split(separator);
	if (parts.size() < fewest || parts.size() > most)
		return false;
	for (int i = 0; i < parts.size(); i++) {
		const QString &part = parts[i];
		const bool year = i == 0 && yearDigits > 0;
		if (year ? part.size() != yearDigits : (part.isEmpty() || part.size() > 2))
			return false;
		for (const QChar c : part)
			if (c < QLatin1Char('0') || c > QLatin1Char('9'))
				return false;
		numbers[i] = part.toInt();
	}
	return true;
}

// Reads one entry of a download; false with the reason when it is no fix.
bool readDownloadedFix(const QJsonValue &value, gpsTracker &gt, QString &why)
{
	if (!value.isObject()) {
		why = QStringLiteral("not an object");
		return false;
	}
	const QJsonObject entry = value.toObject();
	const QJsonValue name = entry.value(QStringLiteral("name"));
	if (!name.isUndefined() && !name.isNull() && !name.isString()) {
		why = QStringLiteral("the name is not a text");
		return false;
	}
	if (name.toString().size() > max_shown_answer) {
		why = QStringLiteral("the name is too long");
		return false;
	}
	int d[3], t[3] = {0, 0, 0};
	const bool dateRead =
	    readNumbers(entry.value(QStringLiteral("date")).toString(), QLatin1Char('-'), 3, 3, 4, d);
	const bool timeRead =
	    readNumbers(entry.value(QStringLiteral("time")).toString(), QLatin1Char(':'), 2, 3, 0, t);
	const QDate date = dateRead ? QDate(d[0], d[1], d[2]) : QDate();
	const QTime time = timeRead ? QTime(t[0], t[1], t[2]) : QTime();
	if (!date.isValid() || !time.isValid()) {
		why = QStringLiteral("no valid date and time");
		return false;
	}
	double degrees[2];
	const char *keys[2] = {"latitude", "longitude"};
	const double limits[2] = {90.0, 180.0};
	for (int i = 0; i < 2; i++) {
		const QJsonValue v = entry.value(QLatin1String(keys[i]));
		bool ok = v.isString();
		degrees[i] = ok ? v.toString().trimmed().toDouble(&ok) : 0.0;
		if (!ok || !std::isfinite(degrees[i]) || fabs(degrees[i]) > limits[i]) {
			why = QStringLiteral("no valid %1").arg(QLatin1String(keys[i]));
			return false;
		}
	}
	gpsTracker fix;
	fix.when = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
	fix.latitude.udeg = (int)lrint(degrees[0] * 1000000);
	fix.longitude.udeg = (int)lrint(degrees[1] * 1000000);
	fix.name = name.toString();
	gt = fix;
	return true;
}

Download readDownload(const QByteArray &body)
{
	Download d;
	QJsonParseError parseError;
	const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
	const QJsonObject top = doc.object();
	const QJsonValue dives = top.value(QStringLiteral("dives"));
	if (parseError.error != QJsonParseError::NoError) {
		d.problem = parseError.errorString();
		return d;
	}
	if (top.value(QStringLiteral("download")).toString() != QLatin1String("ok") || !dives.isArray()) {
		d.problem = QStringLiteral("the answer is no list of fixes");
		return d;
	}
	const QJsonArray entries = dives.toArray();
	d.entries = entries.count();
	d.fixes.reserve(d.entries);
	for (int i = 0; i < d.entries; i++) {
		gpsTracker gt;
		QString why;
		if (readDownloadedFix(entries.at(i), gt, why))
			d.fixes.append(gt);
		else if (d.skipped++ < max_logged_fixes)
			qWarning() << "skipping downloaded GPS fix" << i << ":" << why;
	}
	return d;
}

} // namespace

// The login is the service's only credential: it never reaches the log or the diver, also not
// inside Qt's error texts, which quote the request's whole address.
// A text may pass here more than once (a status line quoting an error text already shown): what
// was put in before stays as it is, so that the id is replaced once.
QString redactedLogin(const QString &text)
{
	static const QRegularExpression query(QStringLiteral("login=[^&#\\s\"']+"));
	const QString placeholder = QStringLiteral("<user id>");
	const QString id = login();
	QStringList pieces = text.split(placeholder);
	for (QString &piece : pieces) {
		piece.replace(query, QStringLiteral("login=") + placeholder);
		if (!id.isEmpty()) {
			piece.replace(id, placeholder);
			piece.replace(QString::fromLatin1(QUrl::toPercentEncoding(id)), placeholder);
		}
	}
	return pieces.join(placeholder);
}

// What a server answered, for the log: never the login, never without bound.
QString GpsLocation::shownAnswer(const QByteArray &body) const
{
	QString text = redactedLogin(QString::fromUtf8(body.left(max_shown_answer)));
	if (body.size() > max_shown_answer)
		text += QStringLiteral("...");
	return text;
}

WebAnswer GpsLocation::askWebService(const QString &path, const QByteArray *form, bool *sent)
{
	*sent = false;
	if (reply) {
		m_lastErrorText = tr("another request to the GPS web service is still running");
		status(QStringLiteral("still waiting for the GPS web service, try again later"));
		return WebAnswer();
	}
	// without an id the service knows nobody: asking it would only tell it we are here
	if (login().isEmpty()) {
		m_lastErrorText = tr("no GPS web service user id is known; sign in to the cloud first");
		status(QStringLiteral("not asking the GPS web service: no user id"));
		return WebAnswer();
	}
	const QString base = gps_webservice_url();
	QUrl url(base + path);
	if (!is_https_url(url)) {
		m_lastErrorText = tr("the GPS web service address is not an https address");
		status(QStringLiteral("not using the GPS web service at %1: it needs an https address")
			   .arg(base));
		return WebAnswer();
	}
	if (!form)
		url.setQuery(QStringLiteral("login=") +
			     QString::fromLatin1(QUrl::toPercentEncoding(login())));
	QNetworkRequest request(url);
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	request.setRawHeader("Accept", "text/json");
	request.setRawHeader("Content-type", form ? "application/x-www-form-urlencoded" : "text/html");
	ask_uncompressed(request);
	// An answer from elsewhere is no answer of the service.
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	reply = form ? manager()->post(request, *form) : manager()->get(request);
	*sent = true;
	WebAnswer answer = wait_for_answer(reply, web_wait_ms(WebWait::Service));
	reply = nullptr;
	m_lastErrorText = redactedLogin(answer.errorText);
	return answer;
}

void GpsLocation::postError(QNetworkReply::NetworkError)
{
	status(QStringLiteral("error when sending a GPS fix: %1").arg(m_lastErrorText));
}

void GpsLocation::getUseridError(QNetworkReply::NetworkError)
{
	status(
	    QStringLiteral("error when retrieving Tolvenmark webservice user id: %1").arg(m_lastErrorText));
}

void GpsLocation::uploadToServer()
{
	if (reply) {
		status(QStringLiteral("still waiting for the GPS web service, try again later"));
		return;
	}
	// the waits run the event loop: a fix deleted meanwhile must not pull the list away
	const QList<gpsTracker> fixes = m_trackers.values();
	for (const gpsTracker &gt : fixes) {
		const QString date = fixDate(gt);
		const QString time = fixTime(gt);
		const QString name = gt.name.isEmpty() ? QStringLiteral("Auto-created dive") : gt.name;
		const QByteArray form =
		    formBody({{QStringLiteral("login"), login()},
			      {QStringLiteral("dive_date"), date},
			      {QStringLiteral("dive_time"), time},
			      {QStringLiteral("dive_latitude"), degreesText(gt.latitude)},
			      {QStringLiteral("dive_longitude"), degreesText(gt.longitude)},
			      {QStringLiteral("dive_name"), name}});
		status(QStringLiteral("sending GPS fix %1: %2 %3 %4 %5 %6")
			   .arg(gt.idx)
			   .arg(date, time, degreesText(gt.latitude), degreesText(gt.longitude), name));
		bool sent = false;
		const WebAnswer answer = askWebService(QStringLiteral("/api/dive/add/"), &form, &sent);
		if (!sent)
			break;
		if (answer.timedOut) {
			status(QStringLiteral("Uploading to server timed out"));
			break;
		}
		// the service refuses a fix it holds already: that one is where it should be
		const bool duplicate = answer.error != QNetworkReply::NoError && !answer.tooLarge &&
				       answer.body.contains("Duplicate entry");
		if (answer.success() || duplicate) {
			status(QStringLiteral("completed sending gps fix %1 - response: ").arg(gt.idx) +
			       shownAnswer(answer.body));
			continue;
		}
		if (answer.error != QNetworkReply::NoError)
			postError(answer.error);
		status(QStringLiteral("Server response: ") + shownAnswer(answer.body));
		break;
	}
	deleteFixesFromServer();
}

void GpsLocation::deleteFixesFromServer()
{
	while (!m_deletedTrackers.isEmpty()) {
		const gpsTracker gt = m_deletedTrackers.takeFirst();
		const QString date = fixDate(gt);
		const QString time = fixTime(gt);
		const QByteArray form = formBody({{QStringLiteral("login"), login()},
						  {QStringLiteral("dive_date"), date},
						  {QStringLiteral("dive_time"), time}});
		status(QStringLiteral("deleting GPS fix %1: %2 %3").arg(gt.idx).arg(date, time));
		bool sent = false;
		const WebAnswer answer = askWebService(QStringLiteral("/api/dive/delete/"), &form, &sent);
		if (!sent) {
			m_deletedTrackers.prepend(gt);
			return;
		}
		if (answer.timedOut) {
			status(QStringLiteral("Deleting on the server timed out - try again later"));
			m_deletedTrackers.prepend(gt);
			return;
		}
		if (answer.status == 0) {
			// no server answered (refused, unreachable, refused certificate): the fix is still
			// there, and would come back with the next download if it were dropped now
			postError(answer.error);
			status(QStringLiteral("Deleting on the server failed - try again later"));
			m_deletedTrackers.prepend(gt);
			return;
		}
		if (!answer.success()) {
			if (answer.error != QNetworkReply::NoError)
				postError(answer.error);
			status(QStringLiteral("Server response: ") + shownAnswer(answer.body));
		}
		status(QStringLiteral("completed deleting gps fix %1 - response: ").arg(gt.idx) +
		       shownAnswer(answer.body));
	}
}

QString GpsLocation::downloadFromServer()
{
	if (m_writing)
		return tr("GPS fixes not downloaded: the last download is still being stored");
	const QString path = QStringLiteral("/api/dive/get/");
	qDebug() << "downloadFromServer accessing" << gps_webservice_url() + path;
	bool sent = false;
	const WebAnswer answer = askWebService(path, nullptr, &sent);
	const QString failed = tr("GPS fixes not downloaded: %1");
	if (!sent)
		return failed.arg(m_lastErrorText);
	if (answer.timedOut) {
		qDebug() << "download timed out";
		status(QStringLiteral("Download from server timed out"));
		return failed.arg(tr("the GPS web service did not answer in time"));
	}
	if (answer.error != QNetworkReply::NoError) {
		getUseridError(answer.error);
		qDebug() << "network error" << answer.error << m_lastErrorText << shownAnswer(answer.body);
		return failed.arg(m_lastErrorText);
	}
	if (!answer.success()) {
		status(QStringLiteral("problems downloading GPS fixes: ") + shownAnswer(answer.body));
		return failed.arg(tr("the answer of the GPS web service could not be read"));
	}
	return storeDownload(answer.body);
}

QString GpsLocation::storeDownload(const QByteArray &body)
{
	const Download d = awaitAside<Download>([body] { return readDownload(body); });
	if (!d.problem.isEmpty()) {
		status(QStringLiteral("problems downloading GPS fixes: ") + d.problem);
		return tr("GPS fixes not downloaded: %1")
		    .arg(tr("the answer of the GPS web service could not be read"));
	}
	qDebug() << "already have" << m_trackers.count() << "GPS fixes";
	qDebug() << d.entries << "GPS fixes downloaded";
	// slots are given out here, before the write, in the order a fix at a time would give them
	QVector<gpsTracker> writes;
	writes.reserve(d.fixes.size());
	int replaced = 0;
	for (gpsTracker gt : d.fixes) {
		auto it = m_trackers.find(gt.when);
		if (it != m_trackers.end()) {
			if (replaced++ < max_logged_fixes)
				qDebug() << "already have a fix at time stamp" << gt.when;
			it->latitude = gt.latitude;
			it->longitude = gt.longitude;
			it->name = gt.name;
			writes.append(*it);
		} else {
			gt.idx = m_slotCount++;
			m_trackers.insert(gt.when, gt);
			writes.append(gt);
		}
	}
	if (d.skipped)
		status(
		    QStringLiteral("%1 of %2 downloaded GPS fixes skipped: no valid date, time or position")
			.arg(d.skipped)
			.arg(d.entries));
	if (geoSettings && !writes.isEmpty() && !writeSlots(writes)) {
		status(QStringLiteral("cannot write the GPS fix store %1").arg(geoSettings->fileName()));
		return tr("GPS fixes downloaded, but they could not be stored: they are kept until the "
			  "program ends");
	}
	const int n = d.fixes.size();
	QString result = n == 1 ? tr("1 GPS fix downloaded") : tr("%1 GPS fixes downloaded").arg(n);
	if (d.skipped)
		result += tr("; %1 entries could not be read").arg(d.skipped);
	status(result);
	return result;
}

// Only over https to the cloud host: the request carries the password. Neither the body nor the
// answered id is logged.
QString GpsLocation::getUserid(const QString &user, const QString &passwd)
{
	qDebug() << "called getUserid";
	QString base = pref_text(prefs.cloud_base_url);
	while (base.endsWith(QLatin1Char('/')))
		base.chop(1);
	QUrl url(base + QStringLiteral("/webuserid/"));
	if (!is_cloud_server_url(url)) {
		qWarning() << "not asking for the web service user id over an insecure connection";
		return QString();
	}
	if (reply) {
		status(QStringLiteral("still waiting for the GPS web service, try again later"));
		return QString();
	}
	QNetworkRequest request(url);
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	request.setRawHeader("Accept", "text/html");
	request.setRawHeader("Content-type", "application/x-www-form-urlencoded");
	ask_uncompressed(request);
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
	reply = manager()->post(request, (user + QLatin1Char(' ') + passwd).toUtf8());
	QNetworkReply *r = reply;
	connect(reply, &QNetworkReply::sslErrors, reply,
		[r](const QList<QSslError> &errors) { handleCloudSslErrors(r, errors); });
	const WebAnswer answer = wait_for_answer(reply, web_wait_ms(WebWait::Service));
	reply = nullptr;
	m_lastErrorText = answer.errorText;
	if (answer.timedOut) {
		status(QStringLiteral("Getting Web service ID timed out"));
		return QString();
	}
	if (answer.error != QNetworkReply::NoError) {
		getUseridError(answer.error);
		return QString();
	}
	status(QStringLiteral("received an answer to the web service user id request"));
	QString text = QString::fromUtf8(answer.body);
	// a line break after the id would end up in every later login
	QString id = QString(text).remove(QLatin1String(marker)).trimmed();
	bool plain = !id.isEmpty() && id.size() <= max_userid_length;
	for (const QChar c : id)
		plain = plain && c.isPrint() && !c.isSpace();
	if (!answer.success() || !text.contains(QLatin1String(marker)) || !plain) {
		status(QStringLiteral("the cloud server's answer holds no web service user id"));
		return QString();
	}
	return id;
}
