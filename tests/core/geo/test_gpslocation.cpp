// The GPS service: which positions become fixes, the fix store file, matching fixes to dives, and
// the service's answers with and without a position source.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGeoCoordinate>
#include <QSettings>
#include <QSignalSpy>
#include <cmath>
#include <memory>
#include <sys/stat.h>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/geo/gpslocation.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-gps.h"
#include "support/testdive.h"
#include "support/testpositionsource.h"

namespace
{

// Two separate channels: reported takes what the service passes to its message callback,
// debugLines what it writes through Qt's logging. SetUp() empties both.
QStringList reported;
QStringList debugLines;
QtMessageHandler previousHandler = nullptr;

void report(const char *msg)
{
	reported << QString::fromLocal8Bit(msg);
}

// Passes each message on to the handler that was there before, so the log output still appears
// while the tests collect it.
void catchDebug(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
	debugLines << msg;
	if (previousHandler)
		previousHandler(type, context, msg);
}

constexpr qint64 DAY = 1590969600; // 2020-06-01 00:00 UTC

// Hours may be negative to reach the day before: at(-20) is 04:00 on 31 May.
qint64 at(int hour, int minute = 0)
{
	return DAY + hour * 3600 + minute * 60;
}

// Rounds to the nearest millionth of a degree, because a product such as lat * 1000000 can fall
// just below the whole number and a plain cast would then lose one.
gpsTracker fix(qint64 when, double lat, double lon, const char *name = "")
{
	gpsTracker gt;
	gt.when = when;
	gt.latitude.udeg = (int)lrint(lat * 1000000);
	gt.longitude.udeg = (int)lrint(lon * 1000000);
	gt.name = QString::fromUtf8(name);
	return gt;
}

class Gps : public testing::Test
{
      protected:
	void SetUp() override
	{
		// The store is a real settings file. It is emptied and synced before the file is removed,
		// so no pending value is left to be written back into a new file.
		store().clear();
		store().sync();
		QFile::remove(store().fileName());
		reported.clear();
		debugLines.clear();
		previousHandler = qInstallMessageHandler(catchDebug);
		// The thresholds the tests count on: 600 seconds and 1000 metres.
		prefs.time_threshold = 600;
		prefs.distance_threshold = 1000;
		GpsLocation::setSourceFactory(TestPositionSource::factory());
		clear_dive_file_data();
		mark_divelist_changed(false);
	}
	void TearDown() override
	{
		// The service goes first, while the source factory, the message handler and the store it
		// may use are still in place.
		gps.reset();
		GpsLocation::setSourceFactory({});
		qInstallMessageHandler(previousHandler);
		clear_dive_file_data();
		mark_divelist_changed(false);
		store().clear();
		store().sync();
	}
	static QSettings &store()
	{
		static QSettings s(QSettings::NativeFormat, QSettings::UserScope,
				   QStringLiteral("org.tolvenmarkdivelog"),
				   QStringLiteral("tolvenmarklocation"));
		return s;
	}
	// The store as a file on disk, read afresh.
	static std::unique_ptr<QSettings> file()
	{
		return std::make_unique<QSettings>(store().fileName(), QSettings::IniFormat);
	}
	// Can be called again to load the store anew. The new service is built before the old one is
	// destroyed, so a test that edits the file in between calls gps.reset() first.
	GpsLocation *start()
	{
		gps = std::make_unique<GpsLocation>(&report, nullptr);
		return gps.get();
	}
	TestPositionSource *source() const { return TestPositionSource::last; }

	std::unique_ptr<GpsLocation> gps;
};

TEST_F(Gps, PositionsBecomeFixesByTimeOrDistance)
{
	struct Step {
		int seconds; // after the previous position
		double metres;
		bool kept;
	};
	// each row moves on from the previous position, north
	const Step steps[] = {
	    {0, 0, true},      // the first position ever
	    {300, 200, false}, // close in time and place
	    {0, 1000, true},   // 300 s and 1200 m after the first fix
	    {700, 0, true},    // long after, same place
	    {600, 999, false}, // exactly the time threshold is not beyond it
	    {1, 0, true},      // now 601 s after the last fix
	};
	start();
	ASSERT_NE(source(), nullptr);
	QGeoCoordinate here(27.5, 34.25);
	qint64 when = at(9);
	QList<qint64> expected;
	// Steps add up over dropped positions too, while the service measures from the last fix it
	// kept. The positions come at 0, 300, 300, 1000, 1600 and 1601 seconds. The one at 1600 is 600
	// s and 999 m from the fix at 1000, so neither threshold is passed, and one second later the
	// time is.
	for (const Step &s : steps) {
		when += s.seconds;
		here = here.atDistanceAndAzimuth(s.metres, 0);
		source()->send(here.latitude(), here.longitude(), when);
		if (s.kept)
			expected << when;
	}
	EXPECT_EQ(gps->currentGPSInfo().keys(), expected);
	std::unique_ptr<QSettings> f = file();
	// Four kept fixes fill slots 0 to 3. Each slot has all four keys, the name included although
	// these positions have none.
	EXPECT_EQ(f->value("count").toInt(), 4);
	for (int i = 0; i < 4; i++)
		for (const char *key : {"time", "lat", "lon", "name"})
			EXPECT_TRUE(f->contains(QStringLiteral("gpsFix%1_%2").arg(i).arg(key))) << i << key;
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), expected[1]);
	EXPECT_EQ(f->value("gpsFix1_lat").toInt(), gps->currentGPSInfo()[expected[1]].latitude.udeg);
	EXPECT_EQ(gps->currentGPSInfo()[expected[0]].latitude.udeg, 27500000);
	EXPECT_EQ(gps->currentGPSInfo()[expected[0]].longitude.udeg, 34250000);
	// The first position has no fix before it, so its delta is counted from 0 and equals its whole
	// time stamp.
	EXPECT_TRUE(reported.contains(
	    QStringLiteral("received new position %1 after delta %2 threshold 600")
		.arg(
		    QGeoCoordinate(27.5, 34.25).toString(QGeoCoordinate::DegreesMinutesSecondsWithHemisphere))
		.arg(at(9))));
}

TEST_F(Gps, PositionsWithoutCoordinatesOrTimeAreIgnored)
{
	start();
	// Three ways to be unusable: no data at all, a latitude of 95 degrees that makes the
	// coordinate invalid, and a good coordinate without a time. None may write even the count to
	// the store.
	emit source()->positionUpdated(QGeoPositionInfo());
	emit source()->positionUpdated(
	    QGeoPositionInfo(QGeoCoordinate(95.0, 10.0), QDateTime::fromSecsSinceEpoch(at(9), Qt::UTC)));
	emit source()->positionUpdated(QGeoPositionInfo(QGeoCoordinate(10.0, 10.0), QDateTime()));
	EXPECT_EQ(gps->getGpsNum(), 0);
	EXPECT_FALSE(file()->contains("count"));
}

TEST_F(Gps, FixTimeIsLocalWallClock)
{
	// In TZ strings the sign is reversed, so XYZ-3 is three hours ahead of UTC. A position at
	// 09:00 UTC reads 12:00 on the local clock, and the fix is stored as if that were UTC.
	setenv("TZ", "XYZ-3", 1);
	tzset();
	start();
	source()->send(1.0, 2.0, at(9));
	// Back to UTC before the check, since other tests expect a stored time equal to the time sent.
	setenv("TZ", "UTC", 1);
	tzset();
	EXPECT_EQ(gps->currentGPSInfo().keys(), QList<qint64>{at(12)});
}

TEST_F(Gps, DeletingMovesTheLastSlotIntoTheFreedOne)
{
	start();
	for (gpsTracker gt : {fix(1000, 1, 1, "a"), fix(2000, 2, 2, "b"), fix(3000, 3, 3, "c")})
		gps->addFixToStorage(gt);
	// Fixes 1000, 2000 and 3000 sit in slots 0, 1 and 2. Deleting 2000 frees slot 1, the fix from
	// slot 2 moves there, and the keys of slot 2 go, so the used slots stay without gaps.
	gps->deleteGpsFix(2000);
	std::unique_ptr<QSettings> f = file();
	EXPECT_EQ(f->value("count").toInt(), 2);
	EXPECT_EQ(f->value("gpsFix0_time").toLongLong(), 1000);
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), 3000);
	EXPECT_EQ(f->value("gpsFix1_lat").toInt(), 3000000);
	EXPECT_EQ(f->value("gpsFix1_lon").toInt(), 3000000);
	EXPECT_EQ(f->value("gpsFix1_name").toString(), "c");
	for (const char *key : {"time", "lat", "lon", "name"})
		EXPECT_FALSE(f->contains(QStringLiteral("gpsFix2_%1").arg(key))) << key;
	// The index in memory has to follow the move, or the next delete of this fix would work on the
	// wrong slot.
	EXPECT_EQ(gps->currentGPSInfo()[3000].idx, 1);

	// the moved fix can be deleted from its new slot; a time without a fix changes nothing
	gps->deleteGpsFix(3000);
	EXPECT_EQ(file()->value("count").toInt(), 1);
	const QStringList keysBefore = file()->allKeys();
	gps->deleteGpsFix(4242);
	EXPECT_TRUE(debugLines.contains("can't find tracker for timestamp 4242"));
	EXPECT_EQ(file()->allKeys(), keysBefore);
	EXPECT_EQ(file()->value("count").toInt(), 1);
	gps->deleteGpsFix(1000);
	EXPECT_EQ(file()->value("count").toInt(), 0);
	EXPECT_EQ(gps->getGpsNum(), 0);

	// what is left loads again: nothing
	start();
	EXPECT_EQ(gps->getGpsNum(), 0);
}

// The store is the diver's location history: for the user alone, from the first fix on, also
// when an earlier version left it open.
TEST_F(Gps, TheStoreIsForTheUserAlone)
{
	// The struct starts zeroed, so a path that cannot be read gives mode 0, which matches none of
	// the expected values.
	auto mode = [](const QString &path) {
		struct stat st = {};
		stat(QFile::encodeName(path).constData(), &st);
		return st.st_mode & 0777;
	};
	const QString path = store().fileName();
	const QString folder = QFileInfo(path).absolutePath();
	QFile::remove(path);
	// File and folder are both gone, so the service has to create them itself, and the modes
	// checked below are those it gives them.
	ASSERT_TRUE(QDir(folder).removeRecursively());
	start();
	gpsTracker gt = stored_fix(1564639509, 1000000, 2000000, "first");
	gps->addFixToStorage(gt);
	ASSERT_EQ(file()->value("count").toInt(), 1);
	EXPECT_EQ(mode(path), 0600u);
	EXPECT_EQ(mode(folder), 0700u);

	// The modes are widened while no service runs. The checks right after start() then show that
	// opening the store is enough to narrow them, before any fix is written.
	gps.reset();
	chmod(QFile::encodeName(path).constData(), 0644);
	chmod(QFile::encodeName(folder).constData(), 0755);
	start();
	EXPECT_EQ(mode(path), 0600u);
	EXPECT_EQ(mode(folder), 0700u);
	// An hour later makes this a second fix instead of a replacement for the first.
	gt.when += 3600;
	gps->addFixToStorage(gt);
	EXPECT_EQ(mode(path), 0600u);
	EXPECT_EQ(file()->value("count").toInt(), 2);
}

TEST_F(Gps, ClearEmptiesTheStore)
{
	start();
	for (gpsTracker gt : {fix(1000, 1, 1), fix(2000, 2, 2)})
		gps->addFixToStorage(gt);
	gps->clearGpsData();
	EXPECT_EQ(gps->getGpsNum(), 0);
	EXPECT_EQ(file()->value("count", 0).toInt(), 0);
	EXPECT_FALSE(file()->contains("gpsFix0_time"));
	// After clearing, numbering starts again: the new fix takes slot 0 and the count is 1.
	gpsTracker again = fix(5000, 5, 5);
	gps->addFixToStorage(again);
	EXPECT_EQ(file()->value("count").toInt(), 1);
	EXPECT_EQ(file()->value("gpsFix0_time").toLongLong(), 5000);
}

// A fix at a time already stored replaces it: two slots for one time left a slot that the next
// add overwrote while it still held a fix.
TEST_F(Gps, AFixAtAStoredTimeReplacesIt)
{
	start();
	// The third fix has the time of the first, so it overwrites slot 0 and the count stays 2.
	for (gpsTracker gt : {fix(1000, 1, 1), fix(2000, 2, 2), fix(1000, 7, 7, "moved")})
		gps->addFixToStorage(gt);
	std::unique_ptr<QSettings> f = file();
	EXPECT_EQ(f->value("count").toInt(), 2);
	EXPECT_EQ(f->value("gpsFix0_lat").toInt(), 7000000);
	EXPECT_EQ(f->value("gpsFix0_name").toString(), "moved");
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), 2000);
	gps.reset();

	// a store that holds one time twice already: the next fix goes after every slot
	{
		// The block ends the life of this settings object, whose destructor writes the values out
		// before the service reads the file.
		auto w = file();
		w->setValue("count", 3);
		w->setValue("gpsFix2_time", (qlonglong)1000);
		w->setValue("gpsFix2_lat", 8000000);
		w->setValue("gpsFix2_lon", 8000000);
		w->setValue("gpsFix2_name", "");
	}
	start();
	// Three slots give two fixes, because fixes are keyed by time and 1000 appears twice.
	EXPECT_EQ(gps->getGpsNum(), 2);
	gpsTracker later = fix(3000, 3, 3);
	gps->addFixToStorage(later);
	f = file();
	// The new fix goes into slot 3, after the stored slots. Taking the number of loaded fixes, 2,
	// as the next slot would have overwritten slot 2.
	EXPECT_EQ(f->value("count").toInt(), 4);
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), 2000);
	EXPECT_EQ(f->value("gpsFix2_time").toLongLong(), 1000);
	EXPECT_EQ(f->value("gpsFix3_time").toLongLong(), 3000);
	start();
	EXPECT_EQ(gps->currentGPSInfo().keys(), (QList<qint64>{1000, 2000, 3000}));
}

using Keys = QList<QPair<QString, QVariant>>;

// Writes no name key, so the cases built on it also show that a slot loads without one.
Keys slot(int i, qint64 when, int lat, int lon)
{
	return {{QStringLiteral("gpsFix%1_time").arg(i), (qlonglong)when},
		{QStringLiteral("gpsFix%1_lat").arg(i), lat},
		{QStringLiteral("gpsFix%1_lon").arg(i), lon}};
}

TEST_F(Gps, AStoreFileWrittenByHandIsReadAsFarAsItMakesSense)
{
	struct Case {
		const char *name;
		Keys keys;
		QList<qint64> fixes;
	};
	// The count cannot be relied on: it may be missing, not a number or too large, and the slots
	// that exist still load. A slot with a missing or unreadable value is skipped without ending
	// the read. Coordinate limits are inclusive: -90000000 and 180000000 are kept, while one
	// millionth of a degree beyond a limit drops the slot.
	const Case cases[] = {
	    {"no count", slot(0, 100, 1, 1) + slot(1, 200, 2, 2), {100, 200}},
	    {"count not a number", Keys{{"count", "many"}} + slot(0, 100, 1, 1), {100}},
	    {"count far too large", Keys{{"count", 2000000000}} + slot(0, 100, 1, 1), {100}},
	    {"count beyond the slots",
	     Keys{{"count", 4}} + slot(0, 100, 1, 1) + slot(1, 200, 2, 2),
	     {100, 200}},
	    {"a slot without latitude",
	     Keys{{"count", 3}, {"gpsFix1_time", 200}, {"gpsFix1_lon", 5}} + slot(0, 100, 1, 1) +
		 slot(2, 300, 3, 3),
	     {100, 300}},
	    {"a time that is not a number",
	     Keys{{"count", 2}, {"gpsFix1_time", "noon"}, {"gpsFix1_lat", 1}, {"gpsFix1_lon", 1}} +
		 slot(0, 100, 1, 1),
	     {100}},
	    {"coordinates off the globe",
	     Keys{{"count", 4}} + slot(0, 100, 1, 1) + slot(1, 200, 90000001, 0) +
		 slot(2, 300, 0, -180000001) + slot(3, 400, -90000000, 180000000),
	     {100, 400}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gps.reset();
		store().clear();
		store().sync();
		QFile::remove(store().fileName());
		{
			auto w = file();
			for (const auto &kv : c.keys)
				w->setValue(kv.first, kv.second);
		}
		start();
		EXPECT_EQ(gps->currentGPSInfo().keys(), c.fixes);
		// a new fix never lands on a slot of the file, not even one that holds no fix
		gpsTracker added = fix(9000, 9, 9);
		gps->addFixToStorage(added);
		auto after = file();
		// The count is left out because adding a fix changes it. Each other key of the file must
		// keep its value, also in slots that were refused.
		for (const auto &kv : c.keys)
			if (kv.first != "count") {
				EXPECT_EQ(after->value(kv.first).toString(), kv.second.toString())
				    << kv.first.toStdString();
			}
		start();
		// The keys come back in time order, and 9000 is later than the times in the table, so it
		// is last.
		EXPECT_EQ(gps->currentGPSInfo().keys(), c.fixes + QList<qint64>{9000});
	}
}

class Matching : public Gps
{
      protected:
	struct dive *add(qint64 when, int minutes)
	{
		struct dive *d = new_dive(when, minutes * 60, 10000);
		record_dive(d);
		return d;
	}
	// A dive without a site gives 0, the same value the cases below expect when no fix is picked.
	degrees_t latitude(struct dive *d) const
	{
		struct dive_site *ds = get_dive_site_for_dive(d);
		return ds ? ds->latitude : degrees_t{0};
	}
};

TEST_F(Matching, TheBestFixWithinSixHoursIsGiven)
{
	struct Case {
		const char *name;
		QList<qint64> fixes;
		qint64 picked; // 0: none
	};
	// one dive 10:00-11:00; each fix's latitude is its hour and minute, to tell them apart
	const Case cases[] = {
	    {"after the end is closer", {at(9), at(11, 20)}, at(11, 20)},
	    {"a tie picks the earlier", {at(9, 30), at(11, 30)}, at(9, 30)},
	    {"both before the start", {at(8), at(9, 30)}, at(9, 30)},
	    {"during the dive", {at(9), at(10, 30), at(11, 10)}, at(10, 30)},
	    {"the next one during the dive", {at(9, 50), at(10, 20)}, at(10, 20)},
	    {"both after the end", {at(11, 10), at(11, 40)}, at(11, 10)},
	    {"only one, long before", {at(3, 30), at(4)}, at(4)},
	    {"beyond six hours", {at(3, 59), at(17, 1)}, 0},
	    {"none that day", {at(-20)}, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		gps.reset();
		store().clear();
		clear_dive_file_data();
		mark_divelist_changed(false);
		start();
		for (qint64 when : c.fixes) {
			// Minutes since midnight become thousandths of a degree: 11:20 is minute 680, so the
			// latitude is 0.68 degrees, stored as 680000.
			gpsTracker gt = fix(when, (when - DAY) / 60 / 1000.0, 1);
			gps->addFixToStorage(gt);
		}
		struct dive *d = add(at(10), 60);
		const bool changed = gps->applyLocations();
		// The return value and the unsaved mark on the dive list must agree: both are set only
		// when a dive was given a position.
		EXPECT_EQ(changed, c.picked != 0);
		EXPECT_EQ(unsaved_changes() != 0, c.picked != 0);
		const int expected = c.picked ? (int)lrint((c.picked - DAY) / 60 / 1000.0 * 1000000) : 0;
		EXPECT_EQ(latitude(d).udeg, expected);
	}
}

TEST_F(Matching, TwoDivesOnOneDayCanShareAFix)
{
	start();
	// Noon is one hour after the end of the morning dive and one hour before the start of the
	// afternoon one. Matching a fix does not use it up.
	gpsTracker noon = fix(at(12), 27, 34, "Harbour");
	gps->addFixToStorage(noon);
	struct dive *morning = add(at(10), 60);
	struct dive *afternoon = add(at(13), 60);
	EXPECT_TRUE(gps->applyLocations());
	EXPECT_EQ(latitude(morning).udeg, 27000000);
	EXPECT_EQ(latitude(afternoon).udeg, 27000000);
}

TEST_F(Matching, SitesAreKeptMovedOrMade)
{
	start();
	gpsTracker gt = fix(at(10, 10), 27, 34, "Ras Mohammed");
	gps->addFixToStorage(gt);
	// The fix at 10:10 falls within all three dives, so only their sites differ. One site has a
	// position and keeps it, one has none and is filled in under the same id, and the dive without
	// a site gets a new one named after the fix.
	struct dive *placed = add(at(10), 30);
	placed->dive_site_uuid =
	    create_dive_site_with_gps("Known", degrees_t{1000000}, degrees_t{2000000}, at(10));
	struct dive *zero = add(at(10, 5), 30);
	const uint32_t zeroSite = create_dive_site("Nameless", at(10, 5));
	zero->dive_site_uuid = zeroSite;
	struct dive *bare = add(at(10, 8), 30);
	ASSERT_EQ(bare->dive_site_uuid, 0u);

	EXPECT_TRUE(gps->applyLocations());
	EXPECT_EQ(get_dive_site_for_dive(placed)->latitude.udeg, 1000000);
	EXPECT_EQ(get_dive_site_for_dive(placed)->longitude.udeg, 2000000);
	EXPECT_EQ(zero->dive_site_uuid, zeroSite);
	EXPECT_EQ(get_dive_site_for_dive(zero)->latitude.udeg, 27000000);
	EXPECT_EQ(get_dive_site_for_dive(zero)->longitude.udeg, 34000000);
	struct dive_site *made = get_dive_site_for_dive(bare);
	ASSERT_NE(made, nullptr);
	EXPECT_STREQ(made->name, "Ras Mohammed");
	EXPECT_EQ(made->latitude.udeg, 27000000);
	EXPECT_EQ(made->longitude.udeg, 34000000);
}

TEST_F(Gps, WithoutASourceTheServiceSaysSo)
{
	struct Case {
		const char *name;
		GpsLocation::SourceFactory factory;
	};
	const Case cases[] = {
	    {"no source at all", [](QObject *) { return (QGeoPositionInfoSource *)nullptr; }},
	    {"no satellite positioning",
	     TestPositionSource::factory(QGeoPositionInfoSource::NonSatellitePositioningMethods)},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		reported.clear();
		GpsLocation::setSourceFactory(c.factory);
		start();
		EXPECT_FALSE(gps->hasLocationsSource());
		gps->serviceEnable(true);
		EXPECT_EQ(reported.last(), "Can't start location service, no location source available");
		EXPECT_EQ(gps->currentPosition(), "Unknown GPS location");
		// The first factory gives no source, so there may be nothing to look at. In the second
		// case the source exists but must never have been switched on.
		if (source()) {
			EXPECT_TRUE(source()->switches.isEmpty());
		}
	}
	// The list is cleared in each round, so this message comes from the last case: its source was
	// created and then turned down.
	EXPECT_TRUE(reported.contains("Created position source "));
}

TEST_F(Gps, WithASourceTheServiceRunsAndGivesTheCurrentPosition)
{
	start();
	ASSERT_TRUE(gps->hasLocationsSource());
	// The interval is the time threshold in milliseconds: 600 seconds give 600000. Changing the
	// threshold changes the interval of the running source at once.
	EXPECT_EQ(source()->updateInterval(), 600000);
	gps->setGpsTimeThreshold(300);
	EXPECT_EQ(source()->updateInterval(), 300000);
	EXPECT_EQ(reported.last(), "Set GPS service update interval to 300000");
	gps->serviceEnable(true);
	EXPECT_EQ(reported.last(), "Starting Tolvenmark GPS service with update interval 300000");
	gps->serviceEnable(false);
	EXPECT_EQ(reported.last(), "Stopping Tolvenmark GPS service");
	EXPECT_EQ(source()->switches, (QList<bool>{true, false}));

	const qint64 now = QDateTime::currentSecsSinceEpoch();
	// 200 seconds old is within the threshold of 300, so the answer comes from the store and no
	// position is requested.
	gpsTracker recent = fix(now - 200, 27.5, 34.25);
	gps->addFixToStorage(recent);
	const char *coords = printGPSCoords(27500000, 34250000);
	EXPECT_EQ(gps->currentPosition(), QString::fromUtf8(coords));
	// The caller owns the string from printGPSCoords(), and the cast only removes the const that
	// free() does not accept.
	free((void *)coords);
	EXPECT_EQ(source()->requests, 0);

	// too old: a new position is asked for, and the next one is kept whatever the thresholds
	gps->clearGpsData();
	gpsTracker old = fix(now - 400, 27.5, 34.25);
	gps->addFixToStorage(old);
	EXPECT_EQ(gps->currentPosition(), "Waiting to aquire GPS location");
	EXPECT_EQ(source()->requests, 1);
	// Ten seconds after the old fix and at the same place, this would normally be dropped. It is
	// kept because a position was being waited for. That holds for one position only, so the next
	// one, again ten seconds on, is dropped.
	source()->send(27.5, 34.25, now - 390);
	EXPECT_EQ(gps->getGpsNum(), 2);
	source()->send(27.5, 34.25, now - 380);
	EXPECT_EQ(gps->getGpsNum(), 2);

	gps->updateTimeout();
	EXPECT_EQ(reported.last(), "request to get new position timed out");
}

TEST_F(Gps, ASourceErrorMakesTheServiceUnavailableForGood)
{
	start();
	ASSERT_TRUE(gps->hasLocationsSource());
	// The spy is set up after start(), so it counts only changes from here on.
	QSignalSpy changed(gps.get(), &GpsLocation::haveSourceChanged);
	source()->fail();
	EXPECT_EQ(reported.last(), "error receiving a GPS location");
	EXPECT_EQ(changed.count(), 1);
	EXPECT_FALSE(gps->hasLocationsSource());
	EXPECT_EQ(gps->getGpsSource(), nullptr);
	// Asking for the source after the error neither makes a new one nor sends the signal a second
	// time.
	EXPECT_EQ(changed.count(), 1);
	gps->serviceEnable(true);
	EXPECT_EQ(reported.last(), "Can't start location service, no location source available");
	EXPECT_EQ(gps->currentPosition(), "Unknown GPS location");
}

} // namespace
