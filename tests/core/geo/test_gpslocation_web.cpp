// The GPS service's web client against the test server over https: uploads, deletions and
// downloads of fixes, the web service user id, and what is refused before anything is sent.
#include "core/geo/gpslocation.h"

#include "core/git/cloudstorage.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/webrequest.h"

#include "tests/core/settings_helpers.h"
#include "tests/core/webservice_helpers.h"
#include "support/testpositionsource.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <utility>
#include <sys/inotify.h>
#include <unistd.h>

// The initialiser runs before main(), so the environment is registered before any test starts.
// GoogleTest owns and deletes it; the pointer must not be freed here.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

namespace
{

// Shared by all tests in this file. SetUp() empties it, and tests with several steps or cases
// clear it again after their preparation, so that logged() finds only lines of the step under
// test.
QStringList logLines; // every report and every Qt log message
QtMessageHandler previousHandler = nullptr;

void report(const char *msg)
{
	logLines << QString::fromLocal8Bit(msg);
}

// Called once with the first log line that holds its text.
QString hookText;
// Only Qt log messages fire the hook, through catchLog(); lines that come in through report() are
// stored without looking at it.
std::function<void()> hook;

// Messages are kept in logLines and not passed on to previousHandler, so a failing check has to
// print the lines itself, as several below do.
void catchLog(QtMsgType, const QMessageLogContext &, const QString &msg)
{
	logLines << msg;
	// std::exchange empties the hook before the old one is called. A message logged from inside
	// the hook that holds hookText again therefore cannot call it a second time.
	if (hook && msg.contains(hookText))
		std::exchange(hook, nullptr)();
}

bool logged(const QString &text)
{
	for (const QString &line : logLines)
		if (line.contains(text))
			return true;
	return false;
}

const char USERID[] = "abc123";
// The nine seconds matter: the forms carry hours and minutes only, so this fix goes out as
// "06:05", while AUG1 - 9 is exactly 06:05:00.
constexpr qint64 AUG1 = 1564639509; // 2019-08-01 06:05:09 UTC

using Form = QList<QPair<QString, QString>>;

// A list of pairs, not a map, so that comparing two forms also compares the order of their fields.
// sentTimes() relies on that order too.
Form formOf(const QJsonObject &request)
{
	Form form;
	for (const QJsonValue &pair : request["form"].toArray())
		form << qMakePair(pair.toArray()[0].toString(), pair.toArray()[1].toString());
	return form;
}

// Every test begins with an empty fix store, an empty log, a trusted test certificate and USERID
// as the user id. SetUp() leaves gps null: a test has to call start() before add() or any use of
// gps.
class GpsWeb : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		trust_test_certificate(true);
		reset_web_server();
		// Has to come before a GpsLocation is built, because a new one loads the fixes it finds in
		// the store; fixes left from an earlier run would upset the counts.
		clearStore();
		logLines.clear();
		previousHandler = qInstallMessageHandler(catchLog);
		set_web_wait_ms(WebWait::Service, loaded_machine_web_wait_ms);
		// Set before start() builds the service, so that its positions come from the test source
		// and not from a device of the machine.
		GpsLocation::setSourceFactory(TestPositionSource::factory());
		replace_pref_text(&prefs.userid, QString::fromLatin1(USERID));
	}
	void TearDown() override
	{
		// The service goes first, while the message handler, the wait bound and the store are
		// still those of the test; what it logs on its way out still lands in logLines.
		gps.reset();
		GpsLocation::setSourceFactory({});
		set_web_wait_ms(WebWait::Service, 0);
		qInstallMessageHandler(previousHandler);
		clearStore();
		SettingsTest::TearDown();
	}
	static void clearStore()
	{
		// Organisation and application name select the file, so they must stay the same here and
		// in storeFile().
		QSettings s(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
			    "tolvenmarklocation");
		s.clear();
		s.sync();
	}
	// The fix store file as on disk.
	static std::unique_ptr<QSettings> storeFile()
	{
		QSettings s(QSettings::NativeFormat, QSettings::UserScope, "org.tolvenmarkdivelog",
			    "tolvenmarklocation");
		// The first QSettings serves only to find the path. On Linux the native format is an INI
		// file, so the same file can be opened by name. It is returned by pointer because a
		// QSettings cannot be copied.
		return std::make_unique<QSettings>(s.fileName(), QSettings::IniFormat);
	}
	// Writes the server's address into the settings and builds a service that reports through
	// report(). A test that wants another address must put it after this call, which would
	// overwrite it. The returned pointer stays owned by gps and dies with the next start() or
	// reset.
	GpsLocation *start(const CloudServer &server = web_server())
	{
		put("LocationService/webservice_url", QString::fromStdString(server.base()));
		gps = std::make_unique<GpsLocation>(&report, nullptr);
		return gps.get();
	}
	void add(std::initializer_list<gpsTracker> fixes)
	{
		// The elements of an initializer_list are const, so each fix is copied into a local before
		// it is handed over.
		for (gpsTracker gt : fixes)
			gps->addFixToStorage(gt);
	}
	static std::vector<QJsonObject> requestsTo(const CloudServer &server, const QString &path)
	{
		std::vector<QJsonObject> out;
		for (const QJsonObject &r : server.requests())
			if (r["path"].toString() == path)
				out.push_back(r);
		return out;
	}
	static QStringList sentTimes(const CloudServer &server, const QString &path)
	{
		QStringList times;
		// Field 2 is dive_time in the upload form as well as in the shorter deletion form. value()
		// gives an empty pair for a form with fewer fields, so a malformed request shows up as an
		// empty text in the comparison instead of an assertion in Qt.
		for (const QJsonObject &r : requestsTo(server, path))
			times << formOf(r).value(2).second;
		return times;
	}
	// Neither the id nor a mangled stand-in: a login in a line reads "login=<user id>" and ends there.
	void expectLoginNeverLogged()
	{
		// Matches a "login=" that is not followed by exactly "<user id>" and then the end or a
		// separator. "login=<user id>&x=1" passes; "login=abc" and "login=<user id>3" are caught.
		static const QRegularExpression mangled(
		    QStringLiteral("login=(?!<user id>(?:$|[&#\\s\"']))"));
		for (const QString &line : logLines) {
			EXPECT_FALSE(line.contains(QLatin1String(USERID))) << line.toStdString();
			EXPECT_FALSE(line.contains(mangled)) << line.toStdString();
			EXPECT_FALSE(line.contains(QLatin1String("<user id> id>"))) << line.toStdString();
		}
	}

	std::unique_ptr<GpsLocation> gps;
};

TEST_F(GpsWeb, UploadSendsEachFixAsAForm)
{
	CloudServer &server = web_server();
	start(server);
	// The first fix shows the number format: -12345678 millionths of a degree become
	// "-12.345678000", with nine decimals. The second has a name with "&", "+", a blank and a
	// non-ASCII letter, which arrives whole only if the form is percent-encoded as UTF-8.
	add({stored_fix(AUG1, -12345678, 98765432),
	     stored_fix(AUG1 + 86400, 1000000, -2500000, "Reef & +wall ü")});
	gps->uploadToServer();

	std::vector<QJsonObject> sent = requestsTo(server, "/api/dive/add/");
	ASSERT_EQ(sent.size(), 2u);
	const Form first = {{"login", USERID},
			    {"dive_date", "2019-08-01"},
			    {"dive_time", "06:05"},
			    {"dive_latitude", "-12.345678000"},
			    {"dive_longitude", "98.765432000"},
			    {"dive_name", "Auto-created dive"}};
	EXPECT_EQ(formOf(sent[0]), first);
	EXPECT_EQ(formOf(sent[1]).value(5).second, QString::fromUtf8("Reef & +wall ü"));
	EXPECT_EQ(formOf(sent[1]).value(3).second, "1.000000000");
	EXPECT_EQ(sent[0]["method"].toString(), "POST");
	EXPECT_EQ(sent[0]["user_agent"].toString(), getUserAgent());
	EXPECT_EQ(sent[0]["accept"].toString(), "text/json");
	EXPECT_EQ(sent[0]["content_type"].toString(), "application/x-www-form-urlencoded");
	// Uploads are numbered from 0 in the log, and "{}" is the body the test server gives when no
	// answer was set.
	EXPECT_TRUE(logged("completed sending gps fix 0 - response: {}"));
	EXPECT_TRUE(logged("completed sending gps fix 1 - response: {}"));
	expectLoginNeverLogged();
}

TEST_F(GpsWeb, UploadAnswers)
{
	// adds is the number of upload requests the server must have seen. In the second case the 409
	// with "Duplicate entry" counts as sent and the upload goes on, the 500 ends it, so three of
	// the four fixes are sent. The body of that 500 names the user id, which the log has to show
	// as "<user id>".
	struct Case {
		const char *name;
		const char *answers; // of "/api/dive/add/", one per request in turn
		int adds;
		const char *reported;
	} cases[] = {
	    {"all taken", "[200]", 4, "completed sending gps fix 3 - response: "},
	    {"duplicate counts as sent, another error stops",
	     R"([200, {"status": 409, "body": "Duplicate entry 'x' for key"}, {"status": 500, "body": "database of abc123 gone"}])",
	     3, "Server response: database of <user id> gone"},
	    {"no answer in time", R"(["stall"])", 1, "Uploading to server timed out"},
	    {"redirect is no answer", R"(["redirect https://127.0.0.1:1/"])", 1, "Server response: "},
	};
	CloudServer &server = web_server();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Forgets the requests and answers of the case before; the exact lists compared below
		// depend on it.
		reset_web_server();
		start(server);
		// Five fixes are stored, but the last is deleted again before the upload, so at most four
		// are sent. It lies 1500 seconds after AUG1, at 06:30:09, hence the "06:30" expected among
		// the deletions.
		add({stored_fix(AUG1, 1, 1), stored_fix(AUG1 + 60, 2, 2), stored_fix(AUG1 + 120, 3, 3),
		     stored_fix(AUG1 + 180, 4, 4), stored_fix(AUG1 + 1500, 5, 5)});
		gps->deleteGpsFix(AUG1 + 1500); // a deletion waits behind the upload
		logLines.clear();
		server.set_state("answers", std::string(R"({"/api/dive/add/": )") + c.answers + "}");
		gps->uploadToServer();

		// The expected times are the first c.adds of the four, which checks both the order of
		// sending and where it stopped.
		EXPECT_EQ(sentTimes(server, "/api/dive/add/"),
			  QStringList({"06:05", "06:06", "06:07", "06:08"}).mid(0, c.adds));
		EXPECT_TRUE(logged(QString::fromUtf8(c.reported))) << logLines.join('\n').toStdString();
		// Only the case with the duplicate makes three requests, so the count serves to pick it.
		if (c.adds == 3) {
			EXPECT_TRUE(
			    logged("completed sending gps fix 1 - response: Duplicate entry 'x' for key"));
		}
		// the deletions run in every case
		EXPECT_EQ(sentTimes(server, "/api/dive/delete/"), QStringList{"06:30"});
		EXPECT_TRUE(gps->pendingDeletions().isEmpty());
		expectLoginNeverLogged();
		// Both are needed before the next case: start() would otherwise load the fixes that this
		// one left in the store.
		gps.reset();
		clearStore();
	}
}

TEST_F(GpsWeb, DeletionsStayQueuedUntilTheServerAnswers)
{
	CloudServer &server = web_server();
	start(server);
	add({stored_fix(AUG1, 1, 1), stored_fix(AUG1 + 60, 2, 2), stored_fix(AUG1 + 120, 3, 3)});
	// Deleted out of time order on purpose: the queue has to keep the order of the calls, 06:06,
	// 06:05, 06:07, and not sort by time.
	for (qint64 when : {AUG1 + 60, AUG1, AUG1 + 120})
		gps->deleteGpsFix(when);
	// A deleted fix leaves the local list at once, whatever the server says later; only the queue
	// of pending deletions still knows it.
	ASSERT_EQ(gps->getGpsNum(), 0);

	// no answer in time: the fix goes back to the front, the rest wait
	server.set_state("answers", R"({"/api/dive/delete/": ["stall", 200]})");
	gps->uploadToServer();
	EXPECT_TRUE(logged("Deleting on the server timed out - try again later"));
	// A single request shows that the run ended at the timeout and did not try the two fixes
	// behind it.
	EXPECT_EQ(sentTimes(server, "/api/dive/delete/"), QStringList{"06:06"});
	ASSERT_EQ(gps->pendingDeletions().size(), 3);
	EXPECT_EQ(gps->pendingDeletions().first().when, AUG1 + 60);

	// an error answer drops the fix; the next ones go on
	server.set_state("answers",
			 R"({"/api/dive/delete/": [{"status": 404, "body": "no such dive"}, 200]})");
	gps->uploadToServer();
	// The server's list covers both runs: the first "06:06" is the attempt that timed out, the
	// second its repetition, which is then answered with 404.
	EXPECT_EQ(sentTimes(server, "/api/dive/delete/"), QStringList({"06:06", "06:06", "06:05", "06:07"}));
	EXPECT_TRUE(logged("Server response: no such dive"));
	// The body belongs to the first request of this run, so deletions are numbered from 1 here,
	// unlike uploads.
	EXPECT_TRUE(logged("completed deleting gps fix 1 - response: no such dive"));
	EXPECT_TRUE(gps->pendingDeletions().isEmpty());
	const std::vector<QJsonObject> deletes = requestsTo(server, "/api/dive/delete/");
	// A deletion names its fix by user, date and minute alone; no position or name is sent.
	EXPECT_EQ(formOf(deletes.back()),
		  Form({{"login", USERID}, {"dive_date", "2019-08-01"}, {"dive_time", "06:07"}}));
	EXPECT_EQ(deletes.back()["content_type"].toString(), "application/x-www-form-urlencoded");
	EXPECT_TRUE(requestsTo(server, "/api/dive/add/").empty());

	// no server at all is no answer: the fix stays for the next try
	gpsTracker gone = stored_fix(AUG1 + 600, 5, 5);
	gps->addFixToStorage(gone);
	gps->deleteGpsFix(AUG1 + 600);
	// The address is read for each run, so changing the setting is enough and the running service
	// need not be rebuilt.
	put("LocationService/webservice_url", refusing_address());
	gps->uploadToServer();
	EXPECT_TRUE(logged("Deleting on the server failed - try again later"));
	EXPECT_EQ(gps->pendingDeletions().size(), 1);
	expectLoginNeverLogged();
}

TEST_F(GpsWeb, DownloadReadsTheFixesItCan)
{
	CloudServer &server = web_server();
	start(server);
	// Has the same time stamp as the first downloaded entry, so that the download must replace a
	// known fix and not add a second one.
	add({stored_fix(AUG1 - 9, 1000000, 1000000, "old")}); // 06:05:00
	// Of the eleven entries the first two are usable, with months, days and hours of one digit.
	// The others each have one flaw: month 13, a time that is no time, latitude 90.5, longitude
	// -180.01, a latitude given as a number, one too large for a double, one that is a word, a
	// name that is a number, and an entry that is no object. One bad entry must not cost the good
	// ones.
	server.set_state("gps-fixes", R"({"download": "ok", "dives": [
		{"date": "2019-8-1", "time": "06:05:00", "name": "boat", "latitude": "-12.5", "longitude": "98.25"},
		{"date": "2019-8-2", "time": "7:08:09", "name": "shore", "latitude": "10.000001", "longitude": "-20"},
		{"date": "2019-13-1", "time": "07:00:00", "latitude": "1", "longitude": "1"},
		{"date": "2019-8-3", "time": "later", "latitude": "1", "longitude": "1"},
		{"date": "2019-8-4", "time": "07:00:00", "latitude": "90.5", "longitude": "1"},
		{"date": "2019-8-5", "time": "07:00:00", "latitude": "1", "longitude": "-180.01"},
		{"date": "2019-8-6", "time": "07:00:00", "latitude": 12.5, "longitude": "1"},
		{"date": "2019-8-7", "time": "07:00:00", "latitude": "1e400", "longitude": "1"},
		{"date": "2019-8-8", "time": "07:00:00", "latitude": "north", "longitude": "1"},
		{"date": "2019-8-9", "time": "07:00:00", "latitude": "1", "longitude": "1", "name": 7},
		"a fix"
	]})");
	gps->downloadFromServer();

	std::vector<QJsonObject> asked = requestsTo(server, "/api/dive/get/");
	ASSERT_EQ(asked.size(), 1u);
	EXPECT_EQ(asked[0]["method"].toString(), "GET");
	EXPECT_EQ(asked[0]["query"].toString(), QStringLiteral("login=%1").arg(USERID));
	EXPECT_EQ(asked[0]["accept"].toString(), "text/json");
	EXPECT_EQ(asked[0]["content_type"].toString(), "text/html");

	const QMap<qint64, gpsTracker> fixes = gps->currentGPSInfo();
	// Keys are UTC seconds in rising order. The second is 2019-08-02 07:08:09, read from
	// "7:08:09".
	ASSERT_EQ(fixes.keys(), QList<qint64>({AUG1 - 9, 1564729689}));
	// The downloaded entry wins over the stored one: "-12.5" becomes -12500000 millionths of a
	// degree, and the name "old" gives way to "boat".
	EXPECT_EQ(fixes[AUG1 - 9].latitude.udeg, -12500000);
	EXPECT_EQ(fixes[AUG1 - 9].longitude.udeg, 98250000);
	EXPECT_EQ(fixes[AUG1 - 9].name, "boat");
	EXPECT_EQ(fixes[1564729689].latitude.udeg, 10000001);
	EXPECT_EQ(fixes[1564729689].name, "shore");
	EXPECT_TRUE(logged(QStringLiteral("already have a fix at time stamp %1").arg(AUG1 - 9)));
	EXPECT_TRUE(logged("9 of 11 downloaded GPS fixes skipped"));

	// Read back from the file to show that memory and disk agree: the replaced fix keeps slot 0,
	// the new one is appended in slot 1.
	std::unique_ptr<QSettings> f = storeFile();
	EXPECT_EQ(f->value("count").toInt(), 2);
	EXPECT_EQ(f->value("gpsFix0_time").toLongLong(), AUG1 - 9);
	EXPECT_EQ(f->value("gpsFix0_lat").toInt(), -12500000);
	EXPECT_EQ(f->value("gpsFix0_name").toString(), "boat");
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), 1564729689);
	expectLoginNeverLogged();
}

TEST_F(GpsWeb, DownloadAnswersThatStoreNothing)
{
	// Each answer has one thing wrong. The first holds a readable fix, so only "download": "no"
	// keeps it out; the 500 comes with a body that would be fine by itself, so the status has to
	// be checked before the content.
	struct Case {
		const char *name;
		std::string answer; // of "/api/dive/get/"
		const char *reported;
	} cases[] = {
	    {"service not ok",
	     R"({"status": 200, "body": "{\"download\": \"no\", \"dives\": [{\"date\": \"2019-8-2\", )"
	     R"(\"time\": \"7:08:09\", \"latitude\": \"1\", \"longitude\": \"2\"}]}"})",
	     "problems downloading GPS fixes"},
	    {"not JSON", R"({"status": 200, "body": "<html>maintenance</html>"})",
	     "problems downloading GPS fixes"},
	    {"dives not a list", R"({"status": 200, "body": "{\"download\": \"ok\", \"dives\": 3}"})",
	     "problems downloading GPS fixes"},
	    {"server error", R"({"status": 500, "body": "{\"download\": \"ok\", \"dives\": []}"})",
	     "error when retrieving Tolvenmark webservice user id: "},
	    {"no answer in time", R"("stall")", "Download from server timed out"},
	};
	CloudServer &server = web_server();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		reset_web_server();
		start(server);
		add({stored_fix(AUG1, 1, 1, "kept")});
		logLines.clear();
		server.set_state("answers", R"({"/api/dive/get/": )" + c.answer + "}");
		gps->downloadFromServer();
		// Exactly one request: a failed download is not repeated by itself.
		EXPECT_EQ(server.count("/api/dive/get/"), 1);
		EXPECT_TRUE(logged(c.reported)) << logLines.join('\n').toStdString();
		// The fix known before has to survive a failed download, in the service's list and in the
		// file.
		EXPECT_EQ(gps->currentGPSInfo().keys(), QList<qint64>{AUG1});
		EXPECT_EQ(gps->currentGPSInfo()[AUG1].name, "kept");
		EXPECT_EQ(storeFile()->value("count").toInt(), 1);
		gps.reset();
		clearStore();
	}
}

// What the diver is told of a download, and that a failed one shows the service's id nowhere:
// Qt's error text quotes the whole request address.
TEST_F(GpsWeb, DownloadTellsTheDiverTheResult)
{
	CloudServer &server = web_server();
	// asked is 0 where nothing reaches the test server: with a refusing address the connection
	// fails, and without a user id the download is given up before a request is made.
	struct Case {
		const char *name;
		QString service;   // the GPS web service's address
		std::string fixes; // what /api/dive/get/ answers
		const char *userid;
		const char *told;
		int asked;	     // requests the service saw
		const char *logLine; // a line the log must hold
	} cases[] = {
	    {"two fixes", QString::fromStdString(server.base()),
	     R"({"download": "ok", "dives": [
		{"date": "2019-8-1", "time": "06:05:00", "latitude": "1", "longitude": "2"},
		{"date": "2019-8-2", "time": "06:05:00", "latitude": "1", "longitude": "2"},
		{"date": "2019-8-3", "time": "later", "latitude": "1", "longitude": "2"}]})",
	     USERID, "2 GPS fixes downloaded; 1 entries could not be read", 1, "2 GPS fixes downloaded"},
	    {"none", QString::fromStdString(server.base()), R"({"download": "ok", "dives": []})", USERID,
	     "0 GPS fixes downloaded", 1, "0 GPS fixes downloaded"},
	    {"unreachable", refusing_address(), "", USERID, "GPS fixes not downloaded: Connection refused", 0,
	     "Connection refused"},
	    {"server error", QString::fromStdString(server.base()), "", USERID,
	     // the failed request's address is in the log line, its id is not
	     "GPS fixes not downloaded: Error transferring", 1, "/api/dive/get/?login=<user id>"},
	    {"no user id", QString::fromStdString(server.base()), "", "",
	     "GPS fixes not downloaded: no GPS web service user id", 0, "no user id"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		reset_web_server();
		// An empty fixes text stands for a server that answers 500. In the unreachable case and
		// the one without a user id that answer is set but not fetched.
		if (!c.fixes.empty())
			server.set_state("gps-fixes", c.fixes);
		else
			server.set_state("answers", R"({"/api/dive/get/": 500})");
		replace_pref_text(&prefs.userid, QString::fromLatin1(c.userid));
		start(server);
		// Must follow start(), which writes the test server's own address into the same setting.
		put("LocationService/webservice_url", c.service);
		logLines.clear();
		const QString told = gps->downloadFromServer();
		// Only the start is compared, because Qt's error text goes on with details such as the
		// request address.
		EXPECT_TRUE(told.startsWith(QLatin1String(c.told))) << told.toStdString();
		EXPECT_EQ(server.count("/api/dive/get/"), c.asked);
		EXPECT_FALSE(told.contains(QLatin1String(USERID))) << told.toStdString();
		EXPECT_TRUE(logged(QLatin1String(c.logLine))) << logLines.join('\n').toStdString();
		expectLoginNeverLogged();
		gps.reset();
		clearStore();
	}
}

// A text that passes the redaction twice (a status line quoting an error text) names the id once.
TEST_F(GpsWeb, RedactionReplacesTheIdOnce)
{
	replace_pref_text(&prefs.userid, QString::fromLatin1(USERID));
	// The id is replaced after "login=" and also where it stands alone in the text. An empty
	// "login=" has nothing to hide and stays as it is.
	const struct {
		const char *text, *shown;
	} cases[] = {
	    {"Error transferring https://h/api/dive/get/?login=abc123 - server replied: Internal",
	     "Error transferring https://h/api/dive/get/?login=<user id> - server replied: Internal"},
	    {"get?login=abc123&x=1 for abc123", "get?login=<user id>&x=1 for <user id>"},
	    {"login=", "login="},
	    {"nothing to hide", "nothing to hide"},
	};
	for (const auto &c : cases) {
		const QString once = redactedLogin(QString::fromLatin1(c.text));
		EXPECT_EQ(once.toStdString(), c.shown);
		EXPECT_EQ(redactedLogin(once).toStdString(), c.shown);
		EXPECT_EQ(redactedLogin(QStringLiteral("problem: ") + once).toStdString(),
			  std::string("problem: ") + c.shown);
	}
}

// Counts the times a file that exists is replaced, as every write of a settings file does.
class FileWrites
{
      public:
	// Events of a watched directory carry the bare file name, so only that is kept for comparing.
	explicit FileWrites(const QString &path) : name(QFileInfo(path).fileName().toLocal8Bit())
	{
		// Non-blocking, so that the read loop in count() ends when no event is left instead of
		// waiting for the next one.
		fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
		// The directory is watched and not the file: a replaced file is a new inode, and a watch
		// on the old one would miss later writes. The new content is renamed into place, which
		// arrives as IN_MOVED_TO. Writes made before this line are not counted.
		inotify_add_watch(fd, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
				  IN_MOVED_TO);
	}
	~FileWrites() { close(fd); }
	int count()
	{
		// Aligned because the bytes are read in place as inotify_event structures.
		alignas(struct inotify_event) char buffer[64 * 1024];
		ssize_t n;
		while ((n = read(fd, buffer, sizeof(buffer))) > 0)
			for (char *p = buffer; p < buffer + n;) {
				const auto *e = reinterpret_cast<const struct inotify_event *>(p);
				// len is 0 for an event without a name; otherwise name ends in a zero byte and can
				// be compared as text.
				if (e->len && name == e->name)
					writes++;
				// Events vary in length: len includes the padding after the name, so the sum leads
				// exactly to the next event.
				p += sizeof(struct inotify_event) + e->len;
			}
		return writes;
	}

      private:
	QByteArray name;
	int fd = -1;
	int writes = 0;
};

// A large download goes to the store in one write (written fix by fix, 8,000 fixes took ten
// minutes); bench_gps times the 50,000 the answer limit admits.
TEST_F(GpsWeb, ALargeDownloadIsStoredInOneWrite)
{
	const int n = 10000;
	const QByteArray fixes = gps_download_answer(n, AUG1);
	// Guards the test itself: an answer above the limit would not be taken, and the checks below
	// would fail for the wrong reason.
	ASSERT_LT(fixes.size(), max_web_answer_bytes);
	CloudServer &server = web_server();
	server.set_state("gps-fixes", fixes.toStdString());
	start(server);
	// one fix known before: it is replaced in its slot, the others follow it
	add({stored_fix(AUG1 + 60, 5000000, 5000000, "kept slot")});
	// Created after add(), whose own write of the store must not be counted.
	FileWrites writes(storeFile()->fileName());
	set_web_wait_ms(WebWait::Service, 30000); // 3.5 MB from a busy test server
	EXPECT_EQ(gps->downloadFromServer().toStdString(),
		  QStringLiteral("%1 GPS fixes downloaded").arg(n).toStdString());
	EXPECT_EQ(writes.count(), 1);
	EXPECT_EQ(gps->getGpsNum(), n);

	std::unique_ptr<QSettings> f = storeFile();
	EXPECT_EQ(f->value("count").toInt(), n);
	// AUG1 + 60 is the second fix of the download but was stored before it, so it keeps slot 0 and
	// only its position changes. AUG1 then takes slot 1, and from slot 2 on slot and place in the
	// download agree again.
	EXPECT_EQ(f->value("gpsFix0_time").toLongLong(), AUG1 + 60);
	EXPECT_EQ(f->value("gpsFix0_lat").toInt(), 1000000);
	EXPECT_EQ(f->value("gpsFix1_time").toLongLong(), AUG1);
	EXPECT_EQ(f->value(QStringLiteral("gpsFix%1_time").arg(n - 1)).toLongLong(), AUG1 + (n - 1) * 60);
	// For the last fix, 9999 % 90 is 9, so its longitude is -9000000.
	EXPECT_EQ(f->value(QStringLiteral("gpsFix%1_lon").arg(n - 1)).toInt(), -((n - 1) % 90) * 1000000);
}

// A position that arrives while a download's fixes are written waits for the write and takes the
// slot after them: written in between, it would lie beyond the stored count and be lost.
TEST_F(GpsWeb, AFixArrivingWhileADownloadIsWrittenIsKept)
{
	const int n = 5000;
	CloudServer &server = web_server();
	server.set_state("gps-fixes", gps_download_answer(n, AUG1).toStdString());
	start(server);
	set_web_wait_ms(WebWait::Service, 30000);
	// A day before the first downloaded fix, so it cannot replace one and must take a slot of its
	// own.
	const qint64 late = AUG1 - 86400;
	hookText = QStringLiteral("%1 GPS fixes downloaded").arg(n);
	hook = [&] {
		// The hook runs inside the log call, in the middle of downloadFromServer(). The zero timer
		// puts the fix off until events are next processed, as for a position that comes from a
		// source.
		QTimer::singleShot(0, [&] {
			gpsTracker gt = stored_fix(late, 7000000, 8000000, "while writing");
			gps->addFixToStorage(gt);
		});
	};
	EXPECT_EQ(gps->downloadFromServer().toStdString(),
		  QStringLiteral("%1 GPS fixes downloaded").arg(n).toStdString());
	// The waiting fix may be stored only after the download has returned, so events are processed
	// until the number changes, for at most 100 rounds. The test must not go on earlier, as the
	// timer's function refers to its local variables.
	for (int i = 0; i < 100 && gps->getGpsNum() == n; i++)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	ASSERT_EQ(gps->getGpsNum(), n + 1);
	std::unique_ptr<QSettings> f = storeFile();
	EXPECT_EQ(f->value("count").toInt(), n + 1);
	// Slot n holds the late fix and slot n - 1 still the last downloaded one, so neither has
	// overwritten the other.
	EXPECT_EQ(f->value(QStringLiteral("gpsFix%1_time").arg(n)).toLongLong(), late);
	EXPECT_EQ(f->value(QStringLiteral("gpsFix%1_time").arg(n - 1)).toLongLong(), AUG1 + (n - 1) * 60);
	// A new service knows only what the store holds, so its count shows that the late fix lies
	// within the stored count.
	gps.reset();
	start(server);
	EXPECT_EQ(gps->getGpsNum(), n + 1);
}

TEST_F(GpsWeb, UseridFromTheCloudServer)
{
	// An empty userid means that no id may be taken from the answer. White space around the id is
	// cut off; a page after the marker is refused, and so is a good-looking body that comes with
	// status 500.
	struct Case {
		const char *name;
		const char *answers; // of "/webuserid/"
		const char *userid;
	} cases[] = {
	    {"line break after the id", R"({"status": 200, "body": "WebserviceID:abc123\n"})", "abc123"},
	    {"white space around", R"({"status": 200, "body": "  WebserviceID: abc123 \r\n"})", "abc123"},
	    {"no marker", R"({"status": 200, "body": "Invalid user"})", ""},
	    {"marker alone", R"({"status": 200, "body": "WebserviceID:"})", ""},
	    {"a page, not an id", R"({"status": 200, "body": "WebserviceID:<html> login failed </html>"})",
	     ""},
	    {"server error", R"({"status": 500, "body": "WebserviceID:abc123"})", ""},
	    {"no answer in time", R"("stall")", ""},
	};
	CloudServer &server = web_server();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		reset_web_server();
		// The id comes from the cloud server, so its address is the setting that counts here, not
		// the one start() writes. It ends in a slash, and the path must still come out as
		// "/webuserid/".
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server.base()) + "/");
		start(server);
		server.set_state("answers", std::string(R"({"/webuserid/": )") + c.answers + "}");
		logLines.clear();
		EXPECT_EQ(gps->getUserid("me@example.com", "s3cret pass"), QString::fromUtf8(c.userid));
		std::vector<QJsonObject> asked = requestsTo(server, "/webuserid/");
		ASSERT_EQ(asked.size(), 1u);
		EXPECT_EQ(asked[0]["accept"].toString(), "text/html");
		EXPECT_EQ(asked[0]["content_type"].toString(), "application/x-www-form-urlencoded");
		// Neither the password nor the id may reach the log, not even when the request succeeds or
		// when an error answer quotes the id.
		EXPECT_FALSE(logged("s3cret"));
		EXPECT_FALSE(logged("abc123"));
		// Wrapped in a QByteArray to compare the text; two plain char pointers would compare
		// addresses.
		if (QByteArray(c.name) == "no answer in time") {
			EXPECT_TRUE(logged("Getting Web service ID timed out"));
		}
		gps.reset();
	}
}

// Nothing goes out in clear or to a host whose certificate the system does not trust.
TEST_F(GpsWeb, RequestsFailClosed)
{
	CloudServer &server = web_server();
	start(server);
	add({stored_fix(AUG1, 1, 1)});

	// Host and port stay the same and only the scheme changes, so the refusal can come from
	// nothing but the missing https.
	put("LocationService/webservice_url", QString::fromStdString(server.base()).replace("https", "http"));
	gps->uploadToServer();
	gps->downloadFromServer();
	EXPECT_TRUE(logged("it needs an https address"));
	EXPECT_TRUE(server.requests().empty());

	logLines.clear();
	trust_test_certificate(false);
	manager()->clearAccessCache(); // no connection made while it was trusted serves again
	// Back to https, so that the certificate is the only thing left to fail on.
	put("LocationService/webservice_url", QString::fromStdString(server.base()));
	gps->uploadToServer();
	EXPECT_TRUE(logged("error when sending a GPS fix: "));
	EXPECT_TRUE(logged("Server response: "));
	gps->downloadFromServer();
	// The handshake fails before the form or the query with the user id is sent, so the server has
	// no request to list.
	EXPECT_TRUE(server.requests().empty());
	EXPECT_EQ(gps->getGpsNum(), 1);
}

} // namespace
