// The cloud reachability test and the account requests against the test cloud server.
#include "core/git/cloudstorage.h"

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/cloudstoragesettings.h"

#include "tests/core/cloud_helpers.h"
#include "tests/core/settings_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>

// Registered while static objects are set up, because gtest has to know its environments before
// the tests run. gtest owns the object and deletes it.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

namespace
{

std::vector<std::string> progress;

// Keeps the texts in the order they arrive. The result 0 is also what git_storage_update_progress
// gives when no callback is installed.
int record_progress(const char *text)
{
	progress.push_back(text);
	return 0;
}

// Preferences, the progress callback and the pinned certificate are global, so they are set before
// and undone after each test. With the test certificate pinned, an HTTPS CloudServer is accepted
// unless a test changes the pin.
class CloudTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		reset_prefs();
		progress.clear();
		set_git_update_cb(record_progress);
		get_error_string();
		setCloudCertificatePin(test_certificate().sha256);
	}
	void TearDown() override
	{
		set_git_update_cb(nullptr);
		setCloudCertificatePin(QByteArray());
		reset_prefs();
	}
	// Points the program at this server. The server must already exist, since its base URL
	// includes the port it listens on.
	void use_server(const CloudServer &server)
	{
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server.base()));
	}
};

// Waits for the account request's answer: a signal, or the reply's end when no signal comes.
void wait_for(QNetworkReply *reply, int ms = 10000)
{
	// The reply must still be running: a finished signal sent before the connect below is missed,
	// and the wait then lasts the full ms. Running out of time isn't reported; the caller's own
	// checks show it.
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	// The loop is left through a zero timer, not directly, so that other slots connected to
	// finished, and the signals they send, get their turn first. Using the loop as context ends
	// the connection when the loop goes away.
	QObject::connect(reply, &QNetworkReply::finished, &loop,
			 [&]() { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
	loop.exec();
}

} // namespace

TEST_F(CloudTest, ReachableServerAnswersAtOnceWithOurHeaders)
{
	CloudServerOptions o;
	o.https = false;
	// Slow enough not to be instant, yet well under the second after which the first waiting text
	// is due.
	o.latte_delay_ms = 300;
	CloudServer server(o);
	use_server(server);
	prefs.git_local_only = false;
	EXPECT_TRUE(canReachCloudServer());
	// Answered within the first second: no waiting text.
	EXPECT_TRUE(progress.empty());
	EXPECT_FALSE(prefs.git_local_only);
	auto reqs = server.requests();
	// Has to stop the test on failure, as the lines below read reqs[0].
	ASSERT_EQ(reqs.size(), 1u);
	EXPECT_EQ(reqs[0]["method"].toString(), "GET");
	EXPECT_EQ(reqs[0]["path"].toString(), "/make-latte");
	EXPECT_EQ(reqs[0]["query"].toString(), "number-of-shots=3");
	EXPECT_EQ(reqs[0]["accept"].toString(), "text/plain");
	EXPECT_EQ(reqs[0]["user_agent"].toString(), getUserAgent());
	EXPECT_EQ(reqs[0]["client_id"].toString(), getUUID());
	// The comparison above would also hold if both identifiers were empty.
	EXPECT_FALSE(reqs[0]["client_id"].toString().isEmpty());
}

// Wrong status, wrong body and no answer in time all wait out the timeout and switch to local
// only; every second but the last hands over a waiting text.
TEST_F(CloudTest, UnexpectedAnswersFailAfterTheTimeout)
{
	// The first case is wrong in its status, the second in its body, and the third is right in
	// both but comes after 2500 ms against a timeout of 1 s. A timeout of 3 gives two waiting
	// texts and the failure text, a timeout of 1 the failure text alone.
	struct Case {
		int status;
		std::string body;
		int delay_ms;
		short timeout;
		std::vector<std::string> texts;
	} cases[] = {
	    {200,
	     cloud_test_reply_body,
	     0,
	     3,
	     {"Waiting for cloud connection (1 second(s) passed)",
	      "Waiting for cloud connection (2 second(s) passed)", "Cloud connection failed"}},
	    {418,
	     "I am a teapot, not the cloud!!!!",
	     0,
	     2,
	     {"Waiting for cloud connection (1 second(s) passed)", "Cloud connection failed"}},
	    {418, cloud_test_reply_body, 2500, 1, {"Cloud connection failed"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.status);
		CloudServerOptions o;
		o.https = false;
		o.latte_status = c.status;
		o.latte_body = c.body;
		o.latte_delay_ms = c.delay_ms;
		CloudServer server(o);
		use_server(server);
		prefs.cloud_timeout = c.timeout;
		// The round before ended with this set to true, so without the reset the last check would
		// pass by itself.
		prefs.git_local_only = false;
		progress.clear();
		EXPECT_FALSE(canReachCloudServer());
		EXPECT_EQ(progress, c.texts);
		EXPECT_TRUE(prefs.git_local_only);
	}
}

// The program's window runs its events while it shows the waiting text: the answer that comes in
// then counts. The server answers after the first second, while the text is up.
const CloudServer *slow_server = nullptr;

// On the first call it runs the event loop until the server has counted the request, for at most
// 30 s, and then for 5 s more, which leaves room for the 1500 ms delay. The answer thus comes in
// while canReachCloudServer is still inside this callback. Later calls just record their text.
int progress_running_events(const char *text)
{
	progress.push_back(text);
	// The text is stored first, so a size of 1 marks the first call.
	if (progress.size() == 1) {
		QElapsedTimer waited;
		waited.start();
		while (slow_server->count("/make-latte") == 0 && waited.elapsed() < 30000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		waited.restart();
		while (waited.elapsed() < 5000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	}
	return 0;
}

TEST_F(CloudTest, AnAnswerWhileTheWaitingTextIsShownCounts)
{
	CloudServerOptions o;
	o.https = false;
	// Later than the first waiting text at one second, so the answer can't arrive before the
	// callback is entered.
	o.latte_delay_ms = 1500;
	CloudServer server(o);
	// Must be set before the check below, because the callback reads it. It is cleared at the end,
	// as the server is local to this test.
	slow_server = &server;
	use_server(server);
	prefs.cloud_timeout = loaded_machine_cloud_timeout;
	prefs.git_local_only = false;
	set_git_update_cb(progress_running_events);
	EXPECT_TRUE(canReachCloudServer());
	EXPECT_FALSE(prefs.git_local_only);
	ASSERT_FALSE(progress.empty());
	EXPECT_EQ(progress.front(), "Waiting for cloud connection (1 second(s) passed)");
	// The number of waiting texts isn't checked, since it depends on the machine's speed; what
	// matters is that no failure was announced.
	EXPECT_EQ(std::count(progress.begin(), progress.end(), "Cloud connection failed"), 0);
	slow_server = nullptr;
}

// The TLS exception: only the pinned certificate, only on the base URL's scheme, host and port.
TEST_F(CloudTest, SelfSignedServerOnlyWithThePin)
{
	CloudServer server;
	// The right pin, no pin, the pin of another certificate, and the right pin with a base URL
	// whose port is one higher than the server's.
	struct Case {
		QByteArray pin;
		bool same_base;
		bool reachable;
	} cases[] = {
	    {test_certificate().sha256, true, true},
	    {QByteArray(), true, false},
	    {test_certificate("b").sha256, true, false},
	    {test_certificate().sha256, false, false},
	};
	for (const Case &c : cases) {
		setCloudCertificatePin(c.pin);
		// Another port on the same host is another server.
		std::string base =
		    c.same_base ? server.base() : "https://127.0.0.1:" + std::to_string(server.port + 1);
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(base));
		prefs.git_local_only = false;
		// One server takes the requests of all cases, so its counter grows and just the difference
		// belongs to this case.
		int before = server.count("/make-latte");
		if (!c.same_base) {
			// The request goes to the real server, the base URL names another one.
			CheckCloudConnection check;
			replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server.base()));
			QNetworkRequest req(
			    QUrl(QString::fromStdString(server.base() + "/make-latte?number-of-shots=3")));
			QNetworkAccessManager mgr;
			QNetworkReply *reply = mgr.get(req);
			// The URL has to change before wait_for runs the event loop: handleCloudSslErrors is
			// called from there and reads the base URL at that moment. The request itself already
			// carries the real server's address.
			replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(base));
			QObject::connect(
			    reply, &QNetworkReply::sslErrors, reply,
			    [reply](const QList<QSslError> &errors) { handleCloudSslErrors(reply, errors); });
			wait_for(reply);
			// The handshake error shows that the handler did not wave the certificate through,
			// although its pin matches.
			EXPECT_EQ(reply->error(), QNetworkReply::SslHandshakeFailedError);
			// Deleted while its manager still exists; the reply removes itself from its parent, so
			// it isn't deleted a second time.
			delete reply;
			continue;
		}
		// A refused handshake ends at once; an accepted one may be slow on a loaded machine.
		prefs.cloud_timeout = c.reachable ? loaded_machine_cloud_timeout : 1;
		EXPECT_EQ(canReachCloudServer(), c.reachable);
		// A refused handshake must leave the count unchanged: no HTTP request got as far as the
		// server.
		EXPECT_EQ(server.count("/make-latte") - before, c.reachable ? 1 : 0);
	}
}

TEST_F(CloudTest, AccountRequestsGoToTheirEndpoints)
{
	CloudServer server;
	use_server(server);
	// The body is address, password and one further word, parted by spaces. A PIN alone selects
	// /verify and a new password selects /update. With both, as in the last case, the new password
	// wins and the PIN isn't sent.
	struct Case {
		QString pin, newpasswd;
		QString path, body;
	} cases[] = {
	    {"", "", "/storage", "diver@example.com secret"},
	    {"1234", "", "/verify", "diver@example.com secret 1234"},
	    {"", "better", "/update", "diver@example.com secret better"},
	    {"1234", "better", "/update", "diver@example.com secret better"},
	};
	for (const Case &c : cases) {
		CloudStorageAuthenticate auth(nullptr);
		QNetworkReply *reply = auth.backend("diver@example.com", "secret", c.pin, c.newpasswd);
		ASSERT_NE(reply, nullptr);
		wait_for(reply);
		// Requests pile up over the cases, so the newest one is this case's.
		QJsonObject last = server.requests().back();
		EXPECT_EQ(last["method"].toString(), "POST");
		EXPECT_EQ(last["path"].toString(), c.path);
		EXPECT_EQ(last["body"].toString(), c.body);
		EXPECT_EQ(last["accept"].toString(), "text/xml, text/plain");
		EXPECT_EQ(last["content_type"].toString(), "text/plain");
		EXPECT_EQ(last["user_agent"].toString(), getUserAgent());
	}
}

TEST_F(CloudTest, ReplyDecidesTheVerificationState)
{
	CloudServer server;
	use_server(server);
	// The reply has to match as a whole: "[VERIFIED] " with a trailing space counts as a refusal.
	// An unknown reply becomes the error text character by character, and the one with %s and %n
	// checks that it isn't used as a format string.
	struct Case {
		std::string reply;
		short status;
		bool finished;
		std::string error;
	} cases[] = {
	    {"[VERIFIED]", CS_VERIFIED, true, ""},
	    {"[OK]", CS_VERIFIED, true, ""},
	    {"[VERIFY]", CS_NEED_TO_VERIFY, true,
	     "Cloud account verification required, enter PIN in preferences"},
	    {"Invalid PIN", CS_NEED_TO_VERIFY, true,
	     "Cloud account verification required, enter PIN in preferences"},
	    {"Wrong password %s%n", CS_INCORRECT_USER_PASSWD, true, "Wrong password %s%n"},
	    {"[VERIFIED] ", CS_INCORRECT_USER_PASSWD, true, "[VERIFIED] "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.reply);
		server.set_reply(c.reply);
		// Starting from unknown makes sure that a state left by the previous case can't satisfy
		// the checks.
		CloudStorageSettings(nullptr).setVerificationStatus(CS_UNKNOWN);
		get_error_string();
		CloudStorageAuthenticate auth(nullptr);
		QSignalSpy finished(&auth, &CloudStorageAuthenticate::finishedAuthenticate);
		QSignalSpy changed(&auth, &CloudStorageAuthenticate::passwordChangeSuccessful);
		QNetworkReply *reply = auth.backend("diver@example.com", "secret", "1234");
		ASSERT_NE(reply, nullptr);
		wait_for(reply);
		EXPECT_EQ(prefs.cloud_verification_status, c.status);
		// The state has to reach the stored settings as well as the preferences in memory.
		EXPECT_EQ(QSettings().value("CloudStorage/cloud_verification_status").toInt(), c.status);
		EXPECT_EQ(finished.count(), c.finished ? 1 : 0);
		EXPECT_EQ(changed.count(), 0);
		EXPECT_EQ(get_error_string(), c.error);
	}
}

TEST_F(CloudTest, PasswordChangeMovesTheNewPassword)
{
	CloudServer server;
	use_server(server);
	server.set_reply("[PASSWDCHANGED]");
	CloudStorageSettings(nullptr).setVerificationStatus(CS_VERIFIED);
	prefs.cloud_storage_password = strdup("secret");
	prefs.cloud_storage_newpassword = strdup("better");
	CloudStorageAuthenticate auth(nullptr);
	QSignalSpy finished(&auth, &CloudStorageAuthenticate::finishedAuthenticate);
	QSignalSpy changed(&auth, &CloudStorageAuthenticate::passwordChangeSuccessful);
	wait_for(auth.backend("diver@example.com", "secret", "", "better"));
	EXPECT_STREQ(prefs.cloud_storage_password, "better");
	// The new password is moved, not copied: its own field is null afterwards.
	EXPECT_EQ(prefs.cloud_storage_newpassword, nullptr);
	EXPECT_EQ(changed.count(), 1);
	// A password change is announced by its own signal in place of the usual one, and the
	// verification state stays as it was.
	EXPECT_EQ(finished.count(), 0);
	EXPECT_EQ(prefs.cloud_verification_status, CS_VERIFIED);
}

// No answer from the server says nothing about the password: the state stays.
TEST_F(CloudTest, NetworkAndTlsFailuresAreNoWrongPassword)
{
	// In the first case the handshake fails for want of a pin; in the second the server has
	// stopped and nothing answers on its port.
	struct Case {
		bool pinned;
		bool stopped;
	} cases[] = {{false, false}, {true, true}};
	for (const Case &c : cases) {
		CloudServer server;
		use_server(server);
		if (!c.pinned)
			setCloudCertificatePin(QByteArray());
		// Stopped after use_server, so the base URL names a port that was in use until now.
		if (c.stopped)
			server.stop();
		CloudStorageSettings(nullptr).setVerificationStatus(CS_VERIFIED);
		get_error_string();
		CloudStorageAuthenticate auth(nullptr);
		QSignalSpy finished(&auth, &CloudStorageAuthenticate::finishedAuthenticate);
		QNetworkReply *reply = auth.backend("diver@example.com", "secret");
		ASSERT_NE(reply, nullptr);
		wait_for(reply);
		EXPECT_EQ(prefs.cloud_verification_status, CS_VERIFIED);
		EXPECT_EQ(finished.count(), 0);
		EXPECT_NE(get_error_string().find("Cannot connect to cloud server"), std::string::npos);
		if (!c.stopped) {
			// The account request, which carries the password, must not have got through the
			// failed handshake.
			EXPECT_EQ(server.count("/storage"), 0);
		}
	}
}

// The password never goes out over plain HTTP.
TEST_F(CloudTest, NoAccountRequestOverPlainHttp)
{
	CloudServerOptions o;
	o.https = false;
	CloudServer server(o);
	use_server(server);
	CloudStorageAuthenticate auth(nullptr);
	EXPECT_EQ(auth.backend("diver@example.com", "secret"), nullptr);
	// A null reply alone doesn't prove silence, so events run for 300 ms to let a request that was
	// sent anyway reach the server.
	QEventLoop loop;
	QTimer::singleShot(300, &loop, &QEventLoop::quit);
	loop.exec();
	EXPECT_TRUE(server.requests().empty());
	EXPECT_NE(get_error_string().find("https"), std::string::npos);
}
