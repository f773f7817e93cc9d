// The cloud account road of the controller against the test cloud server over HTTPS with a pinned
// throwaway certificate: the form checks, where the credentials are kept (the settings file and a
// real gnome-keyring, read back with secret-tool), the account check, the storage probe, the web
// service user id and the account state.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <git2.h>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "tests/core/cloud_helpers.h"
#include "core/credentialstore.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "tests/core/divelog_helpers.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"

namespace
{

const char *const ACCOUNT = "me@example.com";
const char *const PASSWORD = "Tm-pw.7+secret";

std::string keyring_lookup(const char *entry)
{
	int status = -1;
	std::string out =
	    run_command(std::string("secret-tool lookup server '") + credential_service_name().toStdString() +
			    "' user '" + entry + "' 2>/dev/null",
			&status);
	return status == 0 ? out : "<absent>";
}

QString red(const char *text)
{
	return QStringLiteral("<font color=\"red\">") + QString::fromUtf8(text) + QStringLiteral("</font>");
}

// A GET through the shared network access manager, waited for.
QNetworkReply *manager_reply(const QString &url)
{
	QNetworkReply *r = manager()->get(QNetworkRequest(QUrl(url)));
	QEventLoop loop;
	QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	QTimer::singleShot(10000, &loop, &QEventLoop::quit);
	loop.exec();
	return r;
}

// Standard error of the process into a file for the duration of a test.
class CapturedStderr
{
      public:
	explicit CapturedStderr(const std::string &path)
	{
		fflush(stderr);
		saved = dup(2);
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, 2);
		close(fd);
	}
	~CapturedStderr()
	{
		fflush(stderr);
		dup2(saved, 2);
		close(saved);
	}

      private:
	int saved;
};

class ControllerAccount : public ControllerFixture
{
      protected:
	static CloudServer *server;

	static void SetUpTestSuite()
	{
		ControllerFixture::SetUpTestSuite();
		server = start_account_server(ACCOUNT, PASSWORD);
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
		ControllerFixture::TearDownTestSuite();
	}
	void SetUp() override
	{
		ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-keyring.sh";
		set_credential_store(loaded_machine_keychain());
		ControllerFixture::SetUp();
		credential_store()->remove(QStringLiteral("CloudStorage"), QStringLiteral("password"));
		reset_account_server(server, ACCOUNT);
		prefs.cloud_verification_status = 0;
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_email_encoded, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		start_controller();
	}
	// Runs the event loop until the start page shows text (bounded).
	bool waitForText(const QString &text)
	{
		QElapsedTimer t;
		t.start();
		while (manager->startPageText() != text && t.elapsed() < loaded_machine_sync_wait_ms)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		return manager->startPageText() == text;
	}
	void typeCredentials(const QString &email, const QString &password)
	{
		manager->setCloudUserName(email);
		manager->setCloudPassword(password);
	}
	std::vector<QJsonObject> requestsTo(const QString &path) const
	{
		std::vector<QJsonObject> out;
		for (const QJsonObject &r : server->requests())
			if (r["path"].toString() == path)
				out.push_back(r);
		return out;
	}
	std::string settingsFile() const { return read_file(QSettings().fileName().toStdString()); }

	TempDir tmp;
};

CloudServer *ControllerAccount::server = nullptr;

TEST_F(ControllerAccount, MalformedCredentialsAreRefusedAndNothingIsStored)
{
	const QString chars =
	    red("Cloud storage email and password can only consist of letters, numbers, and "
		"'.', '-', '_', and '+'.");
	const QString format = red("Invalid format for email address");
	struct Case {
		const char *email, *password;
		QString text;
	} cases[] = {
	    {"me@example.com", "a b", chars},	{"me@example.com", "", chars},
	    {"me example@x.com", "abc", chars}, {"me@host", "abc", format},
	    {"@example.com", "abc", format},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.email) + " / " + c.password);
		typeCredentials(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
		manager->saveCloudCredentials();
		EXPECT_EQ(manager->startPageText(), c.text);
		EXPECT_TRUE(QSettings().allKeys().filter("CloudStorage/").isEmpty())
		    << QSettings().allKeys().join(",").toStdString();
		EXPECT_EQ(keyring_lookup("CloudStorage/password"), "<absent>");
		EXPECT_EQ(pref_text(prefs.cloud_storage_email), QString());
	}
	EXPECT_TRUE(requestsTo("/storage").empty());
}

// One table over the server's answers; every row starts from a fresh controller with new
// credentials typed in capitals.
TEST_F(ControllerAccount, AccountRoadByServerAnswer)
{
	struct Case {
		const char *name;
		const char *storage;
		const char *probe;
		const char *delays;
		QString text;
		QMLManager::cloud_status_qml status;
		int probes;
	} cases[] = {
	    {"works", "[VERIFIED]", "auth", "{}", "Cloud credentials valid, loading dives...",
	     QMLManager::CS_VERIFIED, 2},
	    {"probe 200", "[VERIFIED]", "200", "{}", red("Cannot connect to cloud storage"),
	     QMLManager::CS_VERIFIED, 1},
	    {"probe refused", "[VERIFIED]", "refuse", "{}", red("Cloud credentials are invalid"),
	     QMLManager::CS_INCORRECT_USER_PASSWD, 2},
	    {"not verified", "[VERIFY]", "auth", "{}",
	     red("Cannot connect to cloud storage - cloud account not verified"), QMLManager::CS_VERIFIED, 0},
	    {"no answer", "[VERIFIED]", "auth", "{\"/storage\": 7000}",
	     red("No response from cloud server to validate the credentials"), QMLManager::CS_VERIFIED, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		server->set_reply(c.storage);
		server->set_state("probe", c.probe);
		server->set_state("delays", c.delays);
		// The row without an answer is of the program's own bound; the others need theirs.
		if (std::string(c.name) == "no answer")
			set_web_wait_ms(WebWait::Account, 0);
		std::string errFile = tmp.file(std::string("stderr-") + c.name);
		QElapsedTimer clock;
		{
			CapturedStderr capture(errFile);
			typeCredentials(QStringLiteral("Me@Example.com"), QString::fromUtf8(PASSWORD));
			clock.start();
			manager->saveCloudCredentials();
			EXPECT_TRUE(waitForText(c.text)) << manager->startPageText().toStdString();
			// let late handlers of an aborted probe run
			for (int i = 0; i < 10; i++)
				QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		}
		EXPECT_EQ(manager->startPageText(), c.text);
		EXPECT_EQ(manager->credentialStatus(), c.status);
		EXPECT_EQ(int(requestsTo("/cgi-bin/redirect.pl").size()), c.probes);

		// stored in lower case, the password only in the keyring
		QSettings s;
		EXPECT_EQ(s.value("CloudStorage/email").toString(), ACCOUNT);
		EXPECT_TRUE(s.contains("CloudStorage/cloud_verification_status"));
		EXPECT_FALSE(s.contains("CloudStorage/password"));
		EXPECT_EQ(keyring_lookup("CloudStorage/password"), PASSWORD);
		EXPECT_EQ(pref_text(prefs.cloud_storage_email), ACCOUNT);

		// the password is in no log row, no standard error line and no settings file
		s.sync();
		EXPECT_EQ(log_since(firstRow).filter(PASSWORD).size(), 0);
		EXPECT_EQ(read_file(errFile).find(PASSWORD), std::string::npos);
		EXPECT_EQ(settingsFile().find(PASSWORD), std::string::npos);

		const std::string name = c.name;
		if (name == "works") {
			EXPECT_EQ(s.value("tolvenmark_webservice_uid").toString(), "abc");
			EXPECT_EQ(pref_text(prefs.userid), "abc");
			for (const QJsonObject &r : requestsTo("/cgi-bin/redirect.pl")) {
				EXPECT_EQ(r["accept"].toString(), "text/html");
				EXPECT_FALSE(r["user_agent"].toString().isEmpty());
			}
			EXPECT_TRUE(requestsTo("/cgi-bin/redirect.pl").back()["authorization"].toBool());
			EXPECT_EQ(requestsTo("/webuserid/").size(), 1u);
		} else if (name == "probe 200") {
			EXPECT_TRUE(lines().contains("Cloud storage connection not working correctly: (200) "
						     "<html>maintenance</html>"))
			    << lines().join("\n").toStdString();
		} else if (name == "probe refused") {
			// local saves keep working after the refusal
			EXPECT_TRUE(lines().contains("Cloud credentials are invalid"));
			add_single_dive(-1, new_dive(1489486800, 1200, 6000));
			mark_divelist_changed(true);
			int row = lines().size();
			manager->saveChangesLocal();
			EXPECT_FALSE(lines().mid(row).contains("save operation in progress already"))
			    << lines().mid(row).join("\n").toStdString();
		} else if (name == "not verified") {
			EXPECT_TRUE(manager->showPin());
			// saving again with the PIN asks the server to verify
			manager->setCloudPin(QStringLiteral("4321"));
			manager->saveCloudCredentials();
			std::vector<QJsonObject> verify = requestsTo("/verify");
			ASSERT_EQ(verify.size(), 1u);
			EXPECT_EQ(verify[0]["method"].toString(), "POST");
			EXPECT_EQ(verify[0]["body"].toString(),
				  QString("me@example.com ") + PASSWORD + " 4321");
		} else if (name == "no answer") {
			// gave up after its 5 s wait, not at once; the upper bound only catches a wait
			// for ever, as a loaded machine can be slow
			EXPECT_GE(clock.elapsed(), 4900);
			EXPECT_LT(clock.elapsed(), 15000);
		}
		TearDown();
	}
}

// The server text shown on the start page cannot carry markup.
TEST_F(ControllerAccount, StartPageTextsAreEscaped)
{
	EXPECT_EQ(in_red(QStringLiteral("<img src=\"http://x/y.png\"> & more")),
		  "<font color=\"red\">&lt;img src=&quot;http://x/y.png&quot;&gt; &amp; more</font>");
}

TEST_F(ControllerAccount, StateTable)
{
	// the current value again: no signal, oldStatus untouched
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	manager->setCredentialStatus(QMLManager::CS_INCORRECT_USER_PASSWD);
	ASSERT_EQ(manager->oldStatus(), QMLManager::CS_VERIFIED);
	QSignalSpy changed(manager.get(), &QMLManager::credentialStatusChanged);
	QSignalSpy oldChanged(manager.get(), &QMLManager::oldStatusChanged);
	manager->setCredentialStatus(QMLManager::CS_INCORRECT_USER_PASSWD);
	EXPECT_EQ(changed.count(), 0);
	EXPECT_EQ(oldChanged.count(), 0);
	EXPECT_EQ(manager->oldStatus(), QMLManager::CS_VERIFIED);

	// unchanged credentials after Change return to the state the server gave them
	replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
	replace_pref_text(&prefs.cloud_storage_password, PASSWORD);
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	manager->setCredentialStatus(QMLManager::CS_UNKNOWN);
	typeCredentials(QStringLiteral("ME@example.COM"), QString::fromUtf8(PASSWORD));
	EXPECT_EQ(manager->cloudUserName(), ACCOUNT);
	manager->saveCloudCredentials();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_TRUE(requestsTo("/storage").empty());
	// a refused password is never taken back as verified without the server's word: it is asked
	manager->setCredentialStatus(QMLManager::CS_INCORRECT_USER_PASSWD);
	manager->saveCloudCredentials();
	QElapsedTimer asked;
	asked.start();
	while (manager->credentialStatus() != QMLManager::CS_VERIFIED &&
	       asked.elapsed() < loaded_machine_sync_wait_ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED) << lines().join("\n").toStdString();
	ASSERT_TRUE(log_settled());
	ASSERT_EQ(requestsTo("/storage").size(), 1u);
	EXPECT_EQ(requestsTo("/storage")[0]["body"].toString(), QString("me@example.com ") + PASSWORD);

	// no credentials and no file: the form is asked for
	replace_pref_text(&prefs.cloud_storage_email, QString());
	replace_pref_text(&prefs.cloud_storage_password, QString());
	prefs.cloud_verification_status = QMLManager::CS_VERIFIED;
	set_filename(nullptr, true);
	manager->finishSetup();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	EXPECT_EQ(manager->startPageText(), red("Please enter valid cloud credentials."));

	// the loadFromCloud marker belongs to one account
	replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
	manager->syncLoadFromCloud();
	manager->setLoadFromCloud(true);
	replace_pref_text(&prefs.cloud_storage_email, "other@example.com");
	manager->syncLoadFromCloud();
	EXPECT_FALSE(manager->loadFromCloud());
	replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
	manager->syncLoadFromCloud();
	EXPECT_TRUE(manager->loadFromCloud());

	// cancelling the PIN setup
	manager->setShowPin(true);
	manager->cancelCredentialsPinSetup();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	EXPECT_EQ(manager->startPageText(), "Starting...");
	EXPECT_FALSE(manager->showPin());
	EXPECT_EQ(QSettings().value("CloudStorage/cloud_verification_status").toInt(), 0);
}

// Leaving no-cloud mode as the form does it (Settings, Change, the address and a password), and the
// sign-in does not work: the no-cloud log stays in view with its dive, nothing of the account is
// kept, and why is said in words that stay until the next sign-in, which a sign-in that works
// clears.
struct NoCloudFailure {
	const char *name;
	const char *password;
	const char *delays;
	bool serverAway;
	const char *why;
};

class ControllerAccountFromNoCloud : public ControllerAccount,
				     public testing::WithParamInterface<NoCloudFailure>
{
};

TEST_P(ControllerAccountFromNoCloud, AFailedSignInIsSaidAndTheNoCloudLogStays)
{
	const NoCloudFailure &c = GetParam();
	std::string dead;
	{
		CloudServer stopped;
		dead = stopped.base();
	}
	// a server that knows the account's password, as the real one does
	server->set_reply("check");
	server->set_state("delays", c.delays);
	set_web_wait_ms(WebWait::Account, 0);
	manager->setSyncToCloud(false);
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	open_nocloud_log();
	add_single_dive(-1, new_dive(1489486800, 1200, 6000));
	manager->changesNeedSaving();
	manager->refreshDiveList();
	ASSERT_EQ(rows(), 1);
	const int kept = nocloud_commits();

	manager->cancelCredentialsPinSetup();
	ASSERT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD);
	if (c.serverAway)
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(dead));
	typeCredentials(QString::fromUtf8(ACCOUNT), QString::fromUtf8(c.password));
	const int row = lines().size();
	manager->saveCloudCredentials();
	const QString words = QStringLiteral("Signing in as me@example.com did not work: ") + c.why +
			      ". Your dives stay on this device, in no cloud mode.";
	EXPECT_TRUE(wait_for([&] { return manager->signInFailure() == words && !manager->logLoading(); },
			     loaded_machine_sync_wait_ms))
	    << manager->signInFailure().toStdString() << "\n"
	    << lines().mid(row).join("\n").toStdString();
	EXPECT_TRUE(lines().mid(row).contains(words));
	EXPECT_FALSE(lines().mid(row).join("\n").contains("reverting to no cloud status"));
	// the no-cloud log in view, and saved to as before
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_FALSE(manager->cloudOffline());
	EXPECT_EQ(QString::fromUtf8(existing_filename), nocloud_storage_name());
	EXPECT_EQ(rows(), 1);
	// nothing of the account kept: a restart stays in no-cloud mode
	EXPECT_EQ(pref_text(prefs.cloud_storage_email), QString());
	EXPECT_EQ(pref_text(prefs.cloud_storage_password), QString());
	EXPECT_TRUE(prefs.git_local_only);
	EXPECT_EQ(QSettings().value("CloudStorage/email").toString(), QString());
	EXPECT_EQ(keyring_lookup("CloudStorage/password"), "<absent>");
	// the words stay through what follows in no-cloud mode
	get_dive(0)->notes = strdup("edited after the failed sign-in");
	manager->changesNeedSaving();
	EXPECT_EQ(nocloud_commits(), kept + 1);
	QTest::qWait(300);
	EXPECT_EQ(manager->signInFailure(), words);

	// the next sign-in, which works: the words go, the no-cloud dive comes into the account
	replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
	server->set_state("delays", "{}");
	manager->cancelCredentialsPinSetup();
	typeCredentials(QString::fromUtf8(ACCOUNT), QString::fromUtf8(PASSWORD));
	manager->saveCloudCredentials();
	EXPECT_EQ(manager->signInFailure(), QString());
	EXPECT_TRUE(wait_for(
	    [&] {
		    return manager->credentialStatus() == QMLManager::CS_VERIFIED &&
			   manager->loadFromCloud() && !manager->logLoading();
	    },
	    loaded_machine_sync_wait_ms))
	    << lines().mid(row).join("\n").toStdString();
	EXPECT_EQ(rows(), 1);
	EXPECT_EQ(manager->signInFailure(), QString());
}

INSTANTIATE_TEST_SUITE_P(
    FromNoCloud, ControllerAccountFromNoCloud,
    testing::Values(NoCloudFailure{"refused", "not-the-password", "{}", false,
				   "the cloud server refused the password"},
		    // beyond the program's own bound
		    NoCloudFailure{"no_answer", PASSWORD, "{\"/storage\": 7000}", false,
				   "the cloud server did not answer"},
		    NoCloudFailure{"away", PASSWORD, "{}", true, "the cloud server could not be reached"}),
    [](const testing::TestParamInfo<NoCloudFailure> &info) { return std::string(info.param.name); });

} // namespace

namespace
{

// The shared manager serves other requests too: a server other than the cloud host that asks for
// credentials gets none, and its request is aborted.
TEST_F(ControllerAccount, CredentialsGoOnlyToTheCloudHost)
{
	CloudServerOptions o;
	o.https = false;
	o.user = ACCOUNT;
	o.password = PASSWORD;
	CloudServer other(o);
	replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
	replace_pref_text(&prefs.cloud_storage_password, PASSWORD);
	// the controller's handler is connected by a completed account check
	typeCredentials(QString::fromUtf8(ACCOUNT), QString::fromUtf8(PASSWORD));
	manager->tryRetrieveDataFromBackend();
	QElapsedTimer waited;
	waited.start();
	while (!lines().contains("calling getUserid with user me@example.com") &&
	       waited.elapsed() < loaded_machine_sync_wait_ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	ASSERT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);

	QNetworkReply *r = manager_reply(QString::fromStdString(other.base()) + "/cgi-bin/redirect.pl");
	EXPECT_EQ(r->error(), QNetworkReply::OperationCanceledError);
	r->deleteLater();
	std::vector<QJsonObject> seen = other.requests();
	ASSERT_FALSE(seen.empty());
	for (const QJsonObject &q : seen)
		EXPECT_FALSE(q["authorization"].toBool());
	EXPECT_TRUE(lines().contains("refusing to send cloud credentials to another server"));
}

} // namespace
