// Synchronising the log with the cloud from the controller, against the test cloud server (git
// through git http-backend over HTTPS with a pinned throwaway certificate). The other side of a
// sync is a second repository pushed with the git command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <errno.h>
#include <fcntl.h>
#include <git2.h>
#include <memory>
#include <sstream>
#include <string.h>
#include <thread>
#include <unistd.h>

#include "core/git/checkcloudconnection.h"
#include "tests/core/cloud_helpers.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "tests/core/divelog_helpers.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-format.h"
#include "core/git/git-sync.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/save-xml.h"
#include "core/textutils.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"
#include "support/storagemount.h"

namespace
{

constexpr timestamp_t T = 1489486800;
const std::string GIT = "git -c user.name=Other -c user.email=other@example.com ";
const char *const ACCOUNT = "diver@example.com";

class ControllerCloud : public ControllerFixture
{
      protected:
	static CloudServer *server;

	static void SetUpTestSuite()
	{
		ControllerFixture::SetUpTestSuite();
		server = new CloudServer();
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
		ControllerFixture::TearDownTestSuite();
	}
	void SetUp() override
	{
		ControllerFixture::SetUp();
		sh("rm -rf " + shell_quote(server->bare(ACCOUNT)));
		server->hold_git(0);
		prefs.git_local_only = false;
		use_loaded_machine_bounds();
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
		replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(server->git_base()));
		replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_email_encoded, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_password, "secret");
		setCloudCertificatePin(test_certificate().sha256);
		start_controller();
	}
	std::string cloud_name() const { return server->git_base() + "/" + ACCOUNT + "[" + ACCOUNT + "]"; }
	std::string cache() const
	{
		std::string url = server->git_base() + "/" + ACCOUNT;
		char *dir = get_local_dir(url.c_str(), ACCOUNT);
		std::string s(dir);
		free(dir);
		return s;
	}
	int cache_commits() const
	{
		return std::stoi(trim(sh(GIT + "-C " + shell_quote(cache()) + " rev-list --count HEAD")));
	}
	// The account's repository on the server, filled from a second repository that holds one dive
	// per time; that repository commits each list in turn and pushes the first at once.
	void make_remote(const std::vector<std::vector<timestamp_t>> &commits)
	{
		sh(GIT + "init -q --bare -b " + shell_quote(ACCOUNT) + " " +
		   shell_quote(server->bare(ACCOUNT)));
		std::string name = other.file("other") + "[" + ACCOUNT + "]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		int number = 100;
		for (const std::vector<timestamp_t> &times : commits) {
			for (timestamp_t when : times) {
				struct dive *d = new_dive(when, 2400, 18000);
				d->number = ++number;
				add_single_dive(-1, d);
			}
			ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
			if (&times == &commits.front())
				push_other();
		}
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
	}
	void push_other()
	{
		sh(GIT + "-C " + shell_quote(other.file("other")) + " push -q " +
		   shell_quote(server->bare(ACCOUNT)) + " refs/heads/" + ACCOUNT + ":refs/heads/" + ACCOUNT);
	}
	void log_unsaved_dive()
	{
		add_single_dive(-1, new_dive(T + 30 * 86400, 1200, 6000));
		mark_divelist_changed(true);
	}

	TempDir other;
};

CloudServer *ControllerCloud::server = nullptr;

TEST_F(ControllerCloud, NewerCloudDataIsLoadedAndACurrentCacheLeftAlone)
{
	make_remote({{T, T + 86400, T + 2 * 86400}, {T + 3 * 86400}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	EXPECT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(rows(), 3);
	EXPECT_TRUE(manager->loadFromCloud());
	EXPECT_TRUE(QSettings().value(QStringLiteral("loadFromCloud") + ACCOUNT).toBool());

	// nothing new: the list is not touched
	QSignalSpy removed(DiveListModel::instance(), &QAbstractItemModel::rowsRemoved);
	QSignalSpy reset(DiveListModel::instance(), &QAbstractItemModel::modelReset);
	int row = lines().size();
	sync_with_cloud();
	EXPECT_TRUE(lines().mid(row).contains("Cloud sync shows local cache was current"));
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(reset.count(), 0);
	EXPECT_EQ(rows(), 3);

	// the second client pushes a newer log
	push_other();
	row = lines().size();
	sync_with_cloud();
	EXPECT_TRUE(lines().mid(row).contains("Cloud sync brought newer data, reloading the dive list"));
	EXPECT_EQ(dive_table.nr, 4);
	EXPECT_EQ(rows(), 4);

	// a manual sync without changes still asks the cloud
	row = lines().size();
	size_t requests = server->requests().size();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(lines().mid(row).contains("local save requested with no unsaved changes"));
	EXPECT_TRUE(lines().mid(row).contains("Cloud sync shows local cache was current"));
	EXPECT_GT(server->requests().size(), requests);
}

// The sync runs behind the window; a save asked for meanwhile refuses instead of starting a second
// git access.
TEST_F(ControllerCloud, SaveDuringASyncIsRefused)
{
	make_remote({{T}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 1);
	std::vector<QString> notifications;
	QObject::connect(manager.get(), &QMLManager::notificationTextChanged,
			 [&] { notifications.push_back(manager->notificationText()); });
	log_unsaved_dive();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(manager->logLoading());
	mark_divelist_changed(true);
	manager->saveChangesCloud(false);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(lines().contains("a sync with the cloud is running: not saving or syncing"));
	EXPECT_FALSE(notifications.empty());
	EXPECT_EQ(git_storage_update_progress("still here"), 0);
	EXPECT_EQ(manager->notificationText(), "still here");
}

TEST_F(ControllerCloud, NoCloudLogIsMergedIntoTheAccountOnce)
{
	make_remote({{T, T + 86400, T + 2 * 86400}});
	// two dives kept without an account
	size_t requests = server->requests().size();
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	prefs.git_local_only = true;
	open_nocloud_log();
	for (timestamp_t when : {T + 10 * 86400, T + 11 * 86400}) {
		struct dive *d = new_dive(when, 1800, 9000);
		add_single_dive(-1, d);
	}
	manager->changesNeedSaving();
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(server->requests().size(), requests);

	// the user signs in with automatic sync off
	manager->setSyncToCloud(false);
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	ASSERT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD);
	manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
	// the account check and the storage probe answer asynchronously
	QElapsedTimer waited;
	waited.start();
	while (!lines().contains("5 dives loaded after importing nocloud local storage") &&
	       waited.elapsed() < loaded_machine_sync_wait_ms)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	EXPECT_TRUE(lines().contains("5 dives loaded after importing nocloud local storage"));
	EXPECT_EQ(dive_table.nr, 5);
	EXPECT_EQ(rows(), 5);
	EXPECT_TRUE(prefs.git_local_only);
	EXPECT_FALSE(unsaved_changes());
	int commits = cache_commits();
	EXPECT_GE(commits, 2);

	// the account's cache holds all five
	manager.reset();
	clear_dive_file_data();
	clear_git_id();
	std::string local = cache() + "[" + ACCOUNT + "]";
	ASSERT_EQ(parse_file(local.c_str()), 0) << get_error_string();
	EXPECT_EQ(dive_table.nr, 5);
}

// Leaving the account for no-cloud mode, as Settings does it, with an edit not saved yet (a save
// asked for during a sync is refused): the edit goes to the account's repository, none of the
// account's dives to the no-cloud one. A commit that fails keeps the account and the edit.
class ControllerLeaving : public ControllerCloud
{
      protected:
	void switch_to_no_cloud()
	{
		manager->setSyncToCloud(false);
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		manager->saveCloudCredentials();
		open_nocloud_log();
	}
	int cache_files_with(const char *text)
	{
		std::string files = sh(GIT + "-C " + shell_quote(cache()) + " grep -F -l " +
				       shell_quote(text) + " " + shell_quote(ACCOUNT) + " || true");
		return (int)std::count(files.begin(), files.end(), '\n');
	}
	int nocloud_dive_files()
	{
		return std::stoi(sh(GIT + "-C " + shell_quote(nocloud_repo()) +
				    " ls-tree -r --name-only master | grep -c Dive || true"));
	}
};

TEST_F(ControllerLeaving, UnsavedEditStaysWithTheAccount)
{
	const char *const edit = "edited during a sync";
	make_remote({{T, T + 86400}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 2);
	// An earlier time without an account left its repository.
	ASSERT_EQ(git_create_local_repo(nocloud_storage_name().toUtf8().constData()), 0);

	// A save asked for during a sync is refused; the edit made then stays unsaved.
	manager->saveChangesCloud(true);
	ASSERT_TRUE(manager->logLoading());
	manager->changesNeedSaving();
	ASSERT_TRUE(log_settled());
	ASSERT_TRUE(lines().contains("a sync with the cloud is running: not saving"));
	struct dive *d = get_dive(0);
	d->notes = strdup(edit);
	invalidate_dive_cache(d);
	mark_divelist_changed(true);
	ASSERT_TRUE(unsaved_changes());

	// The account's branch locked by a running process (this one; a lock nobody holds is cleared):
	// its commit fails, the switch is refused and said.
	const std::string lock =
	    trim(sh(GIT + "-C " + shell_quote(cache()) + " rev-parse --absolute-git-dir")) + "/refs/heads/" +
	    ACCOUNT + ".lock";
	const int held = open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(held, 0);
	switch_to_no_cloud();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_TRUE(manager->notificationText().contains("could not be saved"))
	    << manager->notificationText().toStdString();
	EXPECT_TRUE(unsaved_changes());
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_TRUE(same_string(get_dive(0)->notes, edit));
	EXPECT_EQ(nocloud_dive_files(), 0);

	close(held);
	sh("rm -f " + shell_quote(lock));
	switch_to_no_cloud();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_EQ(cache_files_with(edit), 1);
	EXPECT_EQ(nocloud_dive_files(), 0);
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_FALSE(unsaved_changes());
}

// A sign-in from no-cloud mode that fails, with the account's earlier copy on this device: the
// no-cloud log stays shown (the copy is not read before the account is proven), and what is saved
// then holds none of the account's dives.
TEST_F(ControllerLeaving, FailedSignInShowsTheNoCloudLogAgain)
{
	make_remote({{T, T + 86400}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 2);
	switch_to_no_cloud();
	ASSERT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	add_single_dive(-1, new_dive(T + 10 * 86400, 1800, 9000));
	manager->changesNeedSaving();
	ASSERT_FALSE(unsaved_changes());

	// Sign in as the start page does, with the account server away.
	replace_pref_text(&prefs.cloud_base_url, QStringLiteral("https://127.0.0.1:9"));
	manager->setOldStatus(QMLManager::CS_NOCLOUD);
	manager->setCredentialStatus(QMLManager::CS_UNKNOWN);
	manager->setCloudUserName(ACCOUNT);
	manager->setCloudPassword("secret");
	const int row = lines().size();
	manager->saveCloudCredentials();
	ASSERT_TRUE(lines().mid(row).contains("the cloud server cannot be reached"));
	EXPECT_FALSE(lines().mid(row).join("\n").contains("dives loaded from cache"));
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_EQ(rows(), 1);

	add_single_dive(-1, new_dive(T + 11 * 86400, 1800, 9000));
	manager->changesNeedSaving();
	EXPECT_FALSE(unsaved_changes());
	manager.reset();
	clear_dive_file_data();
	clear_git_id();
	ASSERT_EQ(parse_file(nocloud_storage_name().toUtf8().constData()), 0) << get_error_string();
	EXPECT_EQ(dive_table.nr, 2);
}

// Back and forth between no-cloud mode and the account, the controller started afresh between
// the two returns: each dive kept without an account is imported once, whatever the account or
// the no-cloud log did with it in between.
enum class InAccount { nothing, delete_it, change_it };
enum class WithoutAccount { nothing, change_it, add_another };

struct ReturnCase {
	const char *name;
	InAccount inAccount;
	WithoutAccount withoutAccount;
	int manualOnServer;	   // dives added by hand in the server's repository at the end
	int afterSecondReturn;	   // the dives the log holds after the second import
	const char *notesOnServer; // a text the server's repository holds, none: no check
	const char *notesNotOnServer;
};

class ControllerNoCloud : public ControllerCloud
{
      protected:
	static struct dive *manual_dive()
	{
		for (int i = 0; struct dive *d = get_dive(i); i++)
			if (same_string(d->dc.model, "manually added dive"))
				return d;
		return nullptr;
	}
	void no_cloud_mode()
	{
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		prefs.git_local_only = true;
		open_nocloud_log();
	}
	// As the add form leaves it once saved.
	void add_dive_by_hand(timestamp_t when, const char *notes)
	{
		struct dive *d = get_dive_by_uniq_id(DiveListModel::instance()->startAddDive().toInt());
		ASSERT_TRUE(d);
		d->when = d->dc.when = when;
		d->duration.seconds = d->dc.duration.seconds = 2400;
		d->maxdepth.mm = d->dc.maxdepth.mm = 12000;
		d->notes = strdup(notes);
		manager->changesNeedSaving();
		ASSERT_FALSE(unsaved_changes());
	}
	void change_notes(struct dive *d, const char *notes)
	{
		free(d->notes);
		d->notes = strdup(notes);
		invalidate_dive_cache(d);
		manager->changesNeedSaving();
	}
	// Signs in with automatic sync off; the log line that ends the import of the no-cloud log
	// (empty when none came in time).
	QString sign_in()
	{
		manager->setSyncToCloud(false);
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		EXPECT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD);
		const int row = lines().size();
		manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
		auto ended = [&] {
			for (const QString &line : lines().mid(row))
				if (line.endsWith(imported) || line.startsWith(failed))
					return line;
			return QString();
		};
		QElapsedTimer waited;
		waited.start();
		while (ended().isEmpty() && waited.elapsed() < loaded_machine_sync_wait_ms)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		return ended();
	}
	// Signs in and expects the import to leave that many dives, committed.
	void sign_in_to(int expected)
	{
		const QString line = sign_in();
		ASSERT_FALSE(line.isEmpty()) << "the no-cloud log was not imported";
		EXPECT_EQ(line.toStdString(), (QString::number(expected) + imported).toStdString());
		EXPECT_FALSE(unsaved_changes());
	}
	// What the account's log holds to the server, as a manual sync does.
	void sync()
	{
		manager->saveChangesCloud(true);
		ASSERT_TRUE(log_settled());
		EXPECT_FALSE(unsaved_changes());
		EXPECT_FALSE(manager->cloudOffline());
	}
	std::string server_files_with(const std::string &text)
	{
		return sh(GIT + "-C " + shell_quote(server->bare(ACCOUNT)) + " grep -F -l " +
			  shell_quote(text) + " " + shell_quote(ACCOUNT) + " || true");
	}
	int server_count(const std::string &text)
	{
		std::string files = server_files_with(text);
		return (int)std::count(files.begin(), files.end(), '\n');
	}

	const QString imported = QStringLiteral(" dives loaded after importing nocloud local storage");
	const QString failed = QStringLiteral("merging the no-cloud dive log failed");
};

class ControllerNoCloudReturns : public ControllerNoCloud, public testing::WithParamInterface<ReturnCase>
{
};

TEST_P(ControllerNoCloudReturns, EachNoCloudDiveIsImportedOnce)
{
	const ReturnCase &c = GetParam();
	make_remote({{T, T + 86400, T + 2 * 86400}});
	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 10 * 86400, "kept without an account"));
	ASSERT_NO_FATAL_FAILURE(sign_in_to(4));

	struct dive *taken = manual_dive();
	ASSERT_TRUE(taken);
	if (c.inAccount == InAccount::delete_it)
		manager->deleteDive(taken->id);
	else if (c.inAccount == InAccount::change_it)
		change_notes(taken, "changed in the account");
	sync();
	ASSERT_EQ(server_count("manually added dive"), c.inAccount == InAccount::delete_it ? 0 : 1);

	// A later start of the program: what was imported is remembered in the settings.
	start_controller();
	no_cloud_mode();
	ASSERT_EQ(dive_table.nr, 1);
	if (c.withoutAccount == WithoutAccount::change_it) {
		change_notes(manual_dive(), "changed without an account");
	} else if (c.withoutAccount == WithoutAccount::add_another) {
		ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 20 * 86400, "added without an account later"));
	}
	ASSERT_NO_FATAL_FAILURE(sign_in_to(c.afterSecondReturn));
	sync();

	EXPECT_EQ(server_count("manually added dive"), c.manualOnServer) << server_files_with("manually");
	if (c.notesOnServer) {
		EXPECT_EQ(server_count(c.notesOnServer), 1);
	}
	if (c.notesNotOnServer) {
		EXPECT_EQ(server_count(c.notesNotOnServer), 0);
	}
}

// A no-cloud log without dives imports nothing, without a word; one that cannot be read is said
// and imports nothing, and its dives come at the next return.
TEST_F(ControllerNoCloud, UnreadableNoCloudLogIsSaidAndImportedAtTheNextReturn)
{
	make_remote({{T}});
	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(sign_in_to(1));
	EXPECT_FALSE(manager->notificationText().contains("could not be imported"));

	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 10 * 86400, "kept without an account"));
	// The tree of its last commit gone.
	const std::string git = GIT + "-C " + shell_quote(nocloud_repo()) + " ";
	const std::string tree = trim(sh(git + "rev-parse master^{tree}"));
	ASSERT_EQ(tree.size(), 40u);
	const std::string object =
	    nocloud_repo() + "/.git/objects/" + tree.substr(0, 2) + "/" + tree.substr(2);
	const std::string aside = nocloud_repo() + "/.git/tree-aside";
	sh("mv " + shell_quote(object) + " " + shell_quote(aside));

	const QString line = sign_in();
	EXPECT_TRUE(line.startsWith(failed)) << line.toStdString();
	EXPECT_FALSE(lines().join("\n").contains("2" + imported));
	EXPECT_TRUE(
	    manager->notificationText().startsWith("The dives kept without an account could not be imported"))
	    << manager->notificationText().toStdString();
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_FALSE(manual_dive());
	EXPECT_FALSE(unsaved_changes());

	sh("mv " + shell_quote(aside) + " " + shell_quote(object));
	no_cloud_mode();
	ASSERT_EQ(dive_table.nr, 1);
	ASSERT_NO_FATAL_FAILURE(sign_in_to(2));
	sync();
	EXPECT_EQ(server_count("manually added dive"), 1);
}

// Signing in from no-cloud mode as the form does it (Settings, Change, the address and a password).
class ControllerSignIn : public ControllerNoCloud
{
      protected:
	void type_and_sign_in(const char *password)
	{
		manager->setCloudUserName(ACCOUNT);
		manager->setCloudPassword(password);
		manager->saveCloudCredentials();
	}
	void change_to_account(const char *password)
	{
		// no account is stored in no-cloud mode
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		manager->setSyncToCloud(false);
		manager->cancelCredentialsPinSetup();
		ASSERT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD) << lines().join("\n").toStdString();
		type_and_sign_in(password);
	}
	bool wait_until(const std::function<bool()> &done)
	{
		return wait_for(done, loaded_machine_sync_wait_ms);
	}
	bool imported_since(int row, int dives)
	{
		return lines().mid(row).contains(QString::number(dives) + imported);
	}
	bool shows_nocloud_log() const
	{
		return QString::fromUtf8(existing_filename) == nocloud_storage_name();
	}
	static struct dive_site *site_named(const char *name)
	{
		for (int i = 0; i < dive_site_table.nr; i++)
			if (same_string(dive_site_table.dive_sites[i]->name, name))
				return dive_site_table.dive_sites[i];
		return nullptr;
	}
};

// A refused password, then the right one in the same form: the no-cloud log stays in view and is
// what an edit in between changes; the sign-in that works imports it.
TEST_F(ControllerSignIn, ARefusedPasswordThenTheRightOneImportsTheNoCloudLog)
{
	make_remote({{T, T + 86400}});
	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 10 * 86400, "kept without an account"));
	const int noCloudCommits = nocloud_commits();

	int row = lines().size();
	ASSERT_NO_FATAL_FAILURE(change_to_account("wrong"));
	ASSERT_TRUE(wait_until([&] {
		return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD;
	})) << lines().mid(row).join("\n").toStdString();
	EXPECT_TRUE(shows_nocloud_log());
	EXPECT_EQ(dive_table.nr, 1);
	EXPECT_EQ(rows(), 1);
	EXPECT_FALSE(lines().mid(row).join("\n").contains("dives loaded from cache"));
	// an edit behind the form goes to the no-cloud log, and nowhere else
	change_notes(manual_dive(), "edited behind the form");
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(nocloud_commits(), noCloudCommits + 1);
	EXPECT_TRUE(prefs.git_local_only);

	row = lines().size();
	type_and_sign_in("secret");
	ASSERT_TRUE(wait_until([&] { return imported_since(row, 3); }))
	    << lines().mid(row).join("\n").toStdString();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(rows(), 3);
	EXPECT_FALSE(shows_nocloud_log());
	sync();
	EXPECT_EQ(server_count("manually added dive"), 1);
	EXPECT_EQ(server_count("edited behind the form"), 1);
}

// The server's connection check answers after the bound at the first sign-in: said, the no-cloud
// log stays in view, and a later sign-in imports it.
TEST_F(ControllerSignIn, ASlowConnectionCheckKeepsTheDivesInViewAndTheNextSignInImports)
{
	make_remote({{T}});
	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 10 * 86400, "kept without an account"));
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 11 * 86400, "also kept"));
	prefs.cloud_timeout = 1;
	server->set_state("delays", "{\"/make-latte\": 3000}");

	int row = lines().size();
	ASSERT_NO_FATAL_FAILURE(change_to_account("secret"));
	ASSERT_TRUE(wait_until([&] { return manager->credentialStatus() == QMLManager::CS_NOCLOUD; }))
	    << lines().mid(row).join("\n").toStdString();
	EXPECT_TRUE(lines().mid(row).contains("Cloud connection failed"))
	    << manager->startPageText().toStdString() << lines().mid(row).join("\n").toStdString();
	EXPECT_TRUE(manager->notificationText().startsWith("Signing in did not complete"))
	    << manager->notificationText().toStdString();
	EXPECT_TRUE(shows_nocloud_log());
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(rows(), 2);
	EXPECT_FALSE(lines().mid(row).join("\n").contains(imported));
	// still a working no-cloud log
	change_notes(manual_dive(), "changed after the slow sign-in");
	EXPECT_FALSE(unsaved_changes());

	server->set_state("delays", "{}");
	prefs.cloud_timeout = loaded_machine_cloud_timeout;
	row = lines().size();
	ASSERT_NO_FATAL_FAILURE(change_to_account("secret"));
	ASSERT_TRUE(wait_until([&] { return imported_since(row, 3); }))
	    << lines().mid(row).join("\n").toStdString();
	EXPECT_EQ(rows(), 3);
	sync();
	EXPECT_EQ(server_count("manually added dive"), 2);
	EXPECT_EQ(server_count("changed after the slow sign-in"), 1);
}

// A site the account moved and one whose position it cleared stay so when the no-cloud log, which
// still holds them as they were, comes again; the site of a dive new to the account comes as read.
TEST_F(ControllerSignIn, ALaterReturnKeepsTheAccountsSites)
{
	make_remote({{T}});
	no_cloud_mode();
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 10 * 86400, "at the reef"));
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 11 * 86400, "at the wreck"));
	auto at_site = [&](const char *notes, const char *site, int udeg) {
		for (int i = 0; struct dive *d = get_dive(i); i++)
			if (same_string(d->notes, notes))
				d->dive_site_uuid = create_dive_site_with_gps(site, degrees_t{udeg},
									      degrees_t{udeg}, d->when);
		manager->changesNeedSaving();
	};
	at_site("at the reef", "Reef", 1000000);
	at_site("at the wreck", "Wreck", 1000000);
	ASSERT_FALSE(unsaved_changes());
	ASSERT_NO_FATAL_FAILURE(sign_in_to(3));

	struct dive_site *reef = site_named("Reef");
	struct dive_site *wreck = site_named("Wreck");
	ASSERT_TRUE(reef && wreck);
	reef->latitude.udeg = reef->longitude.udeg = 2000000;
	reef->notes = strdup("moored to the east");
	wreck->latitude.udeg = wreck->longitude.udeg = 0;
	manager->changesNeedSaving();
	sync();

	start_controller();
	no_cloud_mode();
	ASSERT_EQ(dive_table.nr, 2);
	ASSERT_NO_FATAL_FAILURE(add_dive_by_hand(T + 20 * 86400, "in the cave"));
	at_site("in the cave", "Cave", 3000000);
	ASSERT_NO_FATAL_FAILURE(sign_in_to(4));
	reef = site_named("Reef");
	wreck = site_named("Wreck");
	struct dive_site *cave = site_named("Cave");
	ASSERT_TRUE(reef && wreck && cave);
	EXPECT_EQ(reef->latitude.udeg, 2000000);
	EXPECT_EQ(reef->longitude.udeg, 2000000);
	EXPECT_STREQ(reef->notes, "moored to the east");
	EXPECT_FALSE(dive_site_has_gps_location(wreck));
	EXPECT_EQ(cave->latitude.udeg, 3000000);

	// an unrelated save writes the account's sites, not the no-cloud copies
	change_notes(get_dive(0), "unrelated");
	sync();
	EXPECT_EQ(server_count("gps 1.000000 1.000000"), 0) << server_files_with("gps");
	EXPECT_EQ(server_count("gps 2.000000 2.000000"), 1) << server_files_with("gps");
	EXPECT_EQ(server_count("gps 3.000000 3.000000"), 1) << server_files_with("gps");
}

// A first sign-in cut short leaves the address stored, local-only mode and no mark that the account
// was loaded from the cloud. At the next start the sign-in is finished, or, with the server away,
// a dive added is saved to the account's copy on this device; either way it is in the log after
// the start after.
struct CutCase {
	const char *name;
	bool cloned; // cut after the clone: the account's copy is on this device
	bool serverAway;
};

class ControllerSignInCut : public ControllerSignIn, public testing::WithParamInterface<CutCase>
{
};

TEST_P(ControllerSignInCut, AFirstSignInCutShortIsFinishedAndNoSaveIsLost)
{
	const CutCase &c = GetParam();
	const QString live = QString::fromUtf8(prefs.cloud_base_url);
	make_remote({{T, T + 86400}});
	if (c.cloned) {
		ASSERT_EQ(parse_file(cloud_name().c_str()), 0) << get_error_string();
		clear_dive_file_data();
		clear_git_id();
	}
	// The log lines count from the start.
	auto next_start = [&] {
		start_controller();
		prefs.git_local_only = true;
		prefs.cloud_verification_status = QMLManager::CS_UNKNOWN;
		manager->finishSetup();
	};
	if (c.serverAway)
		replace_pref_text(&prefs.cloud_base_url, QStringLiteral("https://127.0.0.1:9"));
	next_start();
	ASSERT_TRUE(wait_until([&] {
		return !manager->logLoading() &&
		       (manager->loadFromCloud() || lines().contains("the cloud server cannot be reached"));
	})) << lines().join("\n").toStdString();
	ASSERT_EQ(manager->loadFromCloud(), !c.serverAway);
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_TRUE(prefs.git_local_only);

	const int row = lines().size();
	add_single_dive(-1, new_dive(T + 30 * 86400, 1200, 6000));
	get_dive(2)->notes = strdup("added after the cut");
	manager->changesNeedSaving();
	EXPECT_FALSE(unsaved_changes()) << manager->notificationText().toStdString();
	EXPECT_FALSE(lines().mid(row).contains("Don't save dives without loading from the cloud, first."));

	replace_pref_text(&prefs.cloud_base_url, live);
	next_start();
	ASSERT_TRUE(wait_until([&] { return !manager->logLoading() && manager->loadFromCloud(); }))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(dive_table.nr, 3);
	sync();
	EXPECT_EQ(server_count("added after the cut"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cut, ControllerSignInCut,
			 testing::Values(CutCase{"after_the_clone", true, false},
					 CutCase{"before_the_check", false, false},
					 CutCase{"after_the_clone_server_away", true, true}),
			 [](const testing::TestParamInfo<CutCase> &info) {
				 return std::string(info.param.name);
			 });

INSTANTIATE_TEST_SUITE_P(
    Returns, ControllerNoCloudReturns,
    testing::Values(ReturnCase{"kept", InAccount::nothing, WithoutAccount::nothing, 1, 4,
			       "kept without an account", nullptr},
		    ReturnCase{"deleted_in_the_account", InAccount::delete_it, WithoutAccount::nothing, 0, 3,
			       nullptr, "kept without an account"},
		    ReturnCase{"changed_in_the_account", InAccount::change_it, WithoutAccount::nothing, 1, 4,
			       "changed in the account", "kept without an account"},
		    ReturnCase{"changed_without_an_account", InAccount::nothing, WithoutAccount::change_it, 1,
			       4, "kept without an account", "changed without an account"},
		    ReturnCase{"added_without_an_account_later", InAccount::nothing,
			       WithoutAccount::add_another, 2, 5, "added without an account later", nullptr}),
    [](const testing::TestParamInfo<ReturnCase> &info) { return std::string(info.param.name); });

// The account's copy on a small file system of the test's own, made full or read-only, while the
// server has a newer log to bring: the sync and the save say why, never that the server cannot be
// reached or that they are done, and the next sync once the cause is gone saves and syncs the dive.
class ControllerCloudWrites : public ControllerCloud, public testing::WithParamInterface<bool>
{
};

TEST_P(ControllerCloudWrites, ASyncThatCannotWriteSaysWhyAndTheNextOneSyncs)
{
	const bool full = GetParam();
	const QString why = full ? "the storage of this device is full"
				 : "the files of the dive log on this device may not be written";
	StorageMount storage(std::string(system_default_directory()) + "/cloudstorage", 4 << 20);
	if (!storage.why_not().empty())
		GTEST_SKIP() << "no file system of the test's own: " << storage.why_not();
	make_remote({{T}, {T + 86400}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 1);
	push_other();
	auto set = [&](bool failing) {
		if (full && failing)
			storage.fill();
		else if (full)
			storage.release();
		else
			storage.set_read_only(failing);
	};
	auto never_said = [&](int row) {
		const QStringList said = lines().mid(row) << manager->notificationText();
		for (const QString &line : said) {
			EXPECT_FALSE(line.startsWith("Done")) << line.toStdString();
			EXPECT_FALSE(line.contains("Cannot reach")) << line.toStdString();
			EXPECT_FALSE(line.contains("Cannot sync")) << line.toStdString();
		}
		EXPECT_FALSE(manager->cloudOffline());
	};
	set(true);

	// a Manual sync with nothing to save: the server's log cannot be kept here
	int row = lines().size();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(manager->notificationText().startsWith("Not synced: " + why + ","))
	    << manager->notificationText().toStdString();
	never_said(row);
	EXPECT_EQ(dive_table.nr, 1);

	// a dive added then: not saved, not synced, and still in the log
	row = lines().size();
	add_single_dive(-1, new_dive(T + 30 * 86400, 1200, 6000));
	manager->changesNeedSaving();
	ASSERT_TRUE(log_settled());
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(manager->notificationText().startsWith("Not saved: " + why + "."))
	    << manager->notificationText().toStdString();
	never_said(row);
	EXPECT_TRUE(unsaved_changes());
	EXPECT_EQ(dive_table.nr, 2);

	set(false);
	row = lines().size();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(lines().mid(row).contains("Done syncing with cloud storage"));
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(trim(sh(GIT + "-C " + shell_quote(server->bare(ACCOUNT)) + " ls-tree -r --name-only " +
			  ACCOUNT + " | grep -cE '/Dive(-[0-9]+)?$'")),
		  "3");
}

INSTANTIATE_TEST_SUITE_P(Storage, ControllerCloudWrites, testing::Bool(),
			 [](const testing::TestParamInfo<bool> &info) {
				 return std::string(info.param ? "full" : "read_only");
			 });

} // namespace

// What a merge kept twice is the last thing the diver is told, after the sync's and the load's
// own progress messages.
TEST_F(ControllerCloud, MergeNoticeIsShownLast)
{
	make_remote({{T}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 1);

	// This device: visibility 1, committed without the network.
	dive_table.dives[0]->visibility = 1;
	invalidate_dive_cache(dive_table.dives[0]);
	prefs.git_local_only = true;
	ASSERT_EQ(save_dives(cloud_name().c_str()), 0) << get_error_string();

	// The other device: visibility 4 on the same dive, pushed first.
	std::string other_name = other.file("other") + "[" + ACCOUNT + "]";
	clear_dive_file_data();
	clear_git_id();
	ASSERT_EQ(parse_file(other_name.c_str()), 0);
	ASSERT_EQ(dive_table.nr, 1);
	dive_table.dives[0]->visibility = 4;
	invalidate_dive_cache(dive_table.dives[0]);
	ASSERT_EQ(save_dives(other_name.c_str()), 0) << get_error_string();
	push_other();
	clear_dive_file_data();
	clear_git_id();
	ASSERT_EQ(parse_file(cloud_name().c_str()), 0);
	prefs.git_local_only = false;

	take_sync_notices();
	sync_with_cloud();
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_TRUE(manager->notificationText().contains("both versions are kept"))
	    << manager->notificationText().toStdString();
}

namespace
{

// The account's copy on this device damaged while the program was closed (a power cut after a
// save leaves such copies), with a dive saved here and not synced yet; after the start a dive is
// added. The Manual sync replaces the copy from the cloud: both dives end in the log and in the
// cloud, or the diver is told in words what was lost.
// What becomes of the dive saved before the damage.
enum class Before {
	taken,	 // it can still be read somewhere in the copy
	named,	 // its own file cannot be read: the diver is told its date
	saveLost // nothing of its save can be read: the diver is told when that save was made
};

struct CopyDamage {
	const char *name;
	// The shell command that damages the copy (run in it); OBJECT: the newest commit's file,
	// SYNCED: the file of the commit last synced, BLOB: the file of the dive saved before.
	const char *damage;
	Before before;
};

// A loose object cut to half its length, as a power cut on storage that does not honour flushes
// leaves it; the cloud's objects came in a pack, which is unpacked first for SYNCED.
#define CUT_TO_HALF(f) "chmod u+w " f " && head -c $(( $(stat -c %s " f ") / 2 )) " f " > cut && mv cut " f
#define UNPACKED                                                                                             \
	"mkdir ../packs && mv .git/objects/pack/*.pack ../packs/ && rm -f .git/objects/pack/* && "           \
	"for p in ../packs/*.pack; do git unpack-objects -q < $p; done && rm -rf ../packs && "

// A sync that does not end within the bound fails the run: its worker could never be joined.
void settled_or_exit(QMLManager &manager, const char *what)
{
	const int bound = 90000;
	QElapsedTimer clock;
	clock.start();
	while (manager.logLoading()) {
		if (clock.elapsed() > bound) {
			fprintf(stderr, "FAILED: %s did not end within %d s\n", what, bound / 1000);
			fflush(stderr);
			_exit(1);
		}
		QTest::qWait(10);
	}
}

const CopyDamage cut_copies[] = {
    {"cut_newest_commit", CUT_TO_HALF("OBJECT"), Before::taken},
    {"cut_synced_commit", UNPACKED CUT_TO_HALF("SYNCED"), Before::taken},
    {"cut_unsynced_dive", CUT_TO_HALF("BLOB"), Before::named},
};

class ControllerDamagedCopy : public ControllerCloud, public testing::WithParamInterface<CopyDamage>
{
      protected:
	std::string git_cache(const std::string &args) const
	{
		return trim(sh(GIT + "-C " + shell_quote(cache()) + " " + args));
	}
	// Whether the cloud's branch holds a dive that starts at `when`.
	bool in_cloud(timestamp_t when) const
	{
		std::string files = sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) +
				       " ls-tree -r --name-only " + shell_quote(ACCOUNT));
		git_date_parts d = git_split_date(when);
		char name[64];
		git_dive_dir_name(when, d.year, d.month, name, sizeof(name));
		return files.find(std::string("/") + name + "/") != std::string::npos;
	}
	static bool in_log(timestamp_t when)
	{
		for (int i = 0; i < dive_table.nr; i++)
			if (dive_table.dives[i]->when == when)
				return true;
		return false;
	}
	// A new run of the program that reads the account's copy without the network.
	void restart()
	{
		manager.reset();
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
		get_error_string();
		start_controller();
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		prefs.git_local_only = true;
		manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
		settled_or_exit(*manager, "the start");
	}
	void add_dive(timestamp_t when)
	{
		add_single_dive(-1, new_dive(when, 1800, 12000));
		mark_divelist_changed(true);
		manager->saveChangesLocal();
	}
	std::string object_file(const std::string &id) const
	{
		return cache() + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
	}
	// The cloud holds two dives, the copy one more saved here and not synced (`before`); then the
	// copy is damaged.
	void damaged_copy_with_unsynced_save(const char *damage, timestamp_t before)
	{
		make_remote({{T, T + 86400}});
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		sync_with_cloud();
		ASSERT_EQ(dive_table.nr, 2);
		prefs.git_local_only = true;
		add_dive(before);
		ASSERT_FALSE(unsaved_changes());
		ASSERT_EQ(git_cache("rev-list --count origin/" + std::string(ACCOUNT) + "..HEAD"), "1");
		damage_copy(damage, before);
	}
	// Runs the damage in the copy, with the files it names put in; `before` is the dive saved
	// here and not synced.
	void damage_copy(const char *damage, timestamp_t before)
	{
		const std::string synced = git_cache("rev-parse origin/" + std::string(ACCOUNT));
		git_date_parts d = git_split_date(before);
		char dir[64];
		git_dive_dir_name(before, d.year, d.month, dir, sizeof(dir));
		std::string blob;
		std::istringstream tree(git_cache("ls-tree -r HEAD"));
		for (std::string line; std::getline(tree, line);)
			if (line.find(std::string("/") + dir + "/Dive") != std::string::npos)
				blob = line.substr(12, 40);
		ASSERT_FALSE(blob.empty()) << dir;
		const std::pair<const char *, std::string> files[] = {
		    {"OBJECT", git_cache("rev-parse HEAD")}, {"SYNCED", synced}, {"BLOB", blob}};
		std::string command = damage;
		for (const auto &file : files)
			for (size_t at; (at = command.find(file.first)) != std::string::npos;)
				command.replace(at, strlen(file.first),
						shell_quote(object_file(file.second)));
		sh("cd " + shell_quote(cache()) + " && " + command);
	}
};

TEST_P(ControllerDamagedCopy, DivesOnlyOnThisDeviceSurviveTheReplacementFromTheCloud)
{
	const CopyDamage &c = GetParam();
	const timestamp_t before = T + 10 * 86400, after = T + 20 * 86400;
	ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(c.damage, before));

	restart();
	add_dive(after);
	std::vector<QString> said;
	QObject::connect(manager.get(), &QMLManager::notificationTextChanged,
			 [&] { said.push_back(manager->notificationText()); });
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync");

	// The damaged copy is put aside, whole.
	EXPECT_TRUE(QDir(QString::fromStdString(cache() + ".1")).exists());
	const QString last = manager->notificationText();
	EXPECT_NE(last, "Successfully opened dive data");
	EXPECT_TRUE(last.contains("was damaged")) << last.toStdString();
	// The cloud's dives, the one added after the damage and, where it can be read, the one saved
	// before it: in the log, in the list and in the cloud, which never got a second root.
	for (timestamp_t when : {T, T + 86400, after}) {
		EXPECT_TRUE(in_log(when)) << when;
		EXPECT_TRUE(in_cloud(when)) << when;
	}
	const bool taken = c.before == Before::taken;
	EXPECT_EQ(in_log(before), taken);
	EXPECT_EQ(in_cloud(before), taken);
	EXPECT_EQ(last.contains(get_short_dive_date_string(before)), c.before != Before::saveLost)
	    << last.toStdString();
	EXPECT_EQ(last.contains("could not be read and is lost"), c.before == Before::saveLost)
	    << last.toStdString();
	EXPECT_EQ(last.contains("could not be read in the damaged copy and is lost"),
		  c.before == Before::named)
	    << last.toStdString();
	EXPECT_EQ(rows(), dive_table.nr);
	EXPECT_TRUE(last.contains(get_short_dive_date_string(after))) << last.toStdString();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());
	EXPECT_EQ(trim(sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) +
			  " rev-list --max-parents=0 --count " + shell_quote(ACCOUNT))),
		  "1");
	// A note of where local changes are kept names a commit that can be read there.
	for (const QString &line : lines()) {
		int at = line.indexOf("(commit ");
		if (!line.contains("are kept in") || at < 0)
			continue;
		std::string commit = line.mid(at + 8, 40).toStdString();
		sh(GIT + "-C " + shell_quote(cache() + ".1") + " cat-file -e " + commit + "^{tree}");
	}
}

// Tests run as root, whom a folder's mode does not stop: the copy's folder is refused by the check.
std::string refused_folder;

int refusing_access(const char *path, int mode)
{
	if (!refused_folder.empty() &&
	    std::string(path).compare(0, refused_folder.size(), refused_folder) == 0) {
		errno = EACCES;
		return -1;
	}
	return access(path, mode);
}

// A copy the program may not read is not damaged: the page says why, and the copy stays where it
// is, unreplaced, with the dive that only it holds, which the first sync once access is back sends.
TEST_F(ControllerDamagedCopy, CopyUnreadableForItsPermissionsIsSaidAndLeftAlone)
{
	const timestamp_t before = T + 10 * 86400;
	make_remote({{T}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	prefs.git_local_only = true;
	add_dive(before);
	ASSERT_FALSE(unsaved_changes());
	const std::string tip = git_cache("rev-parse HEAD");

	refused_folder = cache();
	set_copy_access_check(refusing_access);
	struct allowed_again {
		~allowed_again()
		{
			refused_folder.clear();
			set_copy_access_check(nullptr);
		}
	} restore;
	restart();
	const char *why = "the program is not allowed to open";
	EXPECT_TRUE(manager->startPageText().contains(why)) << manager->startPageText().toStdString();
	EXPECT_TRUE(manager->notificationText().contains(why)) << manager->notificationText().toStdString();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(manager->startPageText().contains(why)) << manager->startPageText().toStdString();
	EXPECT_TRUE(manager->notificationText().contains(why)) << manager->notificationText().toStdString();
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());
	EXPECT_EQ(git_cache("rev-parse HEAD"), tip);
	EXPECT_FALSE(in_cloud(before));

	refused_folder.clear();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(in_log(before));
	EXPECT_TRUE(in_cloud(before));
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());
}

INSTANTIATE_TEST_SUITE_P(
    DamagedCopy, ControllerDamagedCopy,
    testing::Values(CopyDamage{"branch_ref_deleted", "rm .git/refs/heads/diver@example.com", Before::taken},
		    CopyDamage{"branch_ref_emptied", ": > .git/refs/heads/diver@example.com", Before::taken},
		    CopyDamage{"newest_commit_emptied", "chmod u+w OBJECT && : > OBJECT", Before::taken},
		    // The cloud's objects came in a pack: every loose one is of the save.
		    CopyDamage{"newest_save_emptied",
			       "for f in .git/objects/[0-9a-f][0-9a-f]/*; do chmod u+w $f && : > $f; done",
			       Before::saveLost},
		    cut_copies[0], cut_copies[1], cut_copies[2]),
    [](const testing::TestParamInfo<CopyDamage> &info) { return std::string(info.param.name); });

// A dive added while the account's copy could not be read is refused in words that promise only
// what happens; once the cause is gone, the Manual sync loads the copy and the cloud's log, takes
// the dive in, saves it and sends it to the cloud, and the page names it. Damage: a command that
// makes the copy unreadable (OBJECT: the newest commit's file, WHOLE: a place to keep it), after
// which the whole object is put back; none: the copy's folder may not be read.
class ControllerKeptChanges : public ControllerDamagedCopy
{
};

TEST_P(ControllerKeptChanges, ADiveAddedOverAnUnreadableCopyIsTakenInByTheNextSync)
{
	const CopyDamage &c = GetParam();
	const timestamp_t before = T + 10 * 86400, added = T + 20 * 86400;
	make_remote({{T}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	prefs.git_local_only = true;
	add_dive(before);
	ASSERT_FALSE(unsaved_changes());
	const std::string newest = git_cache("rev-parse HEAD");
	const std::string object = cache() + "/.git/objects/" + newest.substr(0, 2) + "/" + newest.substr(2);
	const std::string whole = other.file("whole");
	auto with_paths = [&](std::string command) {
		for (const char *word : {"OBJECT", "WHOLE"})
			for (size_t at; (at = command.find(word)) != std::string::npos;)
				command.replace(at, strlen(word),
						shell_quote(word[0] == 'O' ? object : whole));
		return command;
	};
	struct allowed_again {
		~allowed_again()
		{
			refused_folder.clear();
			set_copy_access_check(nullptr);
		}
	} restore;
	if (c.damage) {
		sh(with_paths(c.damage));
	} else {
		refused_folder = cache();
		set_copy_access_check(refusing_access);
	}

	restart();
	ASSERT_EQ(dive_table.nr, 0);
	add_dive(added);
	const QString refusal = manager->notificationText();
	EXPECT_TRUE(refusal.startsWith("Not saved: the dive log stored on this device could not be read"))
	    << refusal.toStdString();
	EXPECT_TRUE(refusal.contains("closing the program before then loses them")) << refusal.toStdString();
	EXPECT_TRUE(unsaved_changes());

	if (c.damage)
		sh(with_paths("cp WHOLE OBJECT"));
	else
		refused_folder.clear();
	manager->saveChangesCloud(true);
	ASSERT_TRUE(log_settled(loaded_machine_sync_wait_ms)) << lines().join("\n").toStdString();

	for (timestamp_t when : {T, before, added}) {
		EXPECT_TRUE(in_log(when)) << when;
		EXPECT_TRUE(in_cloud(when)) << when;
	}
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(rows(), 3);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());
	const QString said = manager->notificationText();
	EXPECT_TRUE(said.contains(get_short_dive_date_string(added))) << said.toStdString();
	EXPECT_TRUE(said.contains("synced to the cloud")) << said.toStdString();
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());
}

INSTANTIATE_TEST_SUITE_P(
    KeptChanges, ControllerKeptChanges,
    testing::Values(CopyDamage{"unreadable_for_its_permissions", nullptr, Before::taken},
		    // The cut as a power cut leaves it; the storage then gives the whole file back.
		    CopyDamage{"newest_commit_cut_then_put_back",
			       "cp OBJECT WHOLE && chmod u+w OBJECT && "
			       "truncate -s $(( $(stat -c %s OBJECT) / 2 )) OBJECT",
			       Before::taken}),
    [](const testing::TestParamInfo<CopyDamage> &info) { return std::string(info.param.name); });

// A first sign-in cut short before the server's check, then a start while the server cannot be
// reached: nothing of the account was ever stored here, and the refusal says so; the dive added
// then is taken into the account's log by the sync once the server answers.
class ControllerFirstSignInCut : public ControllerSignIn
{
};

TEST_F(ControllerFirstSignInCut, ADiveAddedBeforeTheAccountIsLoadedIsSaidSoAndKept)
{
	const QString live = QString::fromUtf8(prefs.cloud_base_url);
	const timestamp_t added = T + 30 * 86400;
	make_remote({{T, T + 86400}});
	replace_pref_text(&prefs.cloud_base_url, QStringLiteral("https://127.0.0.1:9"));
	// Only the checks that are meant to fail wait this bound.
	prefs.cloud_timeout = 2;
	start_controller();
	prefs.git_local_only = true;
	prefs.cloud_verification_status = QMLManager::CS_UNKNOWN;
	manager->finishSetup();
	ASSERT_TRUE(wait_until([&] {
		return !manager->logLoading() && lines().contains("the cloud server cannot be reached");
	})) << lines().join("\n").toStdString();
	prefs.cloud_timeout = loaded_machine_cloud_timeout;
	ASSERT_FALSE(manager->loadFromCloud());
	ASSERT_EQ(dive_table.nr, 0);

	add_single_dive(-1, new_dive(added, 1200, 6000));
	manager->changesNeedSaving();
	const QString refusal = manager->notificationText();
	EXPECT_TRUE(refusal.startsWith("Not saved: the account's dives have not been loaded from the "
				       "cloud yet."))
	    << refusal.toStdString();
	EXPECT_FALSE(refusal.contains("could not be read")) << refusal.toStdString();
	EXPECT_FALSE(refusal.contains("Your changes stay here.")) << refusal.toStdString();
	EXPECT_TRUE(unsaved_changes());

	replace_pref_text(&prefs.cloud_base_url, live);
	manager->saveChangesCloud(true);
	ASSERT_TRUE(wait_until([&] { return !manager->logLoading() && manager->loadFromCloud(); }))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(manager->notificationText().contains(get_short_dive_date_string(added)))
	    << manager->notificationText().toStdString();
	EXPECT_EQ(trim(sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) +
			  " ls-tree -r --name-only " + ACCOUNT + " | grep -cE '/Dive(-[0-9]+)?$'")),
		  "3");
}


// With the server away the copy cannot be replaced: the sync says in words that it is damaged and
// leaves it as it is; the first sync that reaches the server replaces it and names the dive.
TEST_F(ControllerDamagedCopy, ACutDiveFileWithTheServerAwayIsSaidAndReplacedOnceItAnswers)
{
	const timestamp_t before = T + 10 * 86400;
	ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(CUT_TO_HALF("BLOB"), before));
	const std::string tip = git_cache("rev-parse HEAD");
	restart();

	const QString base = QString::fromStdString(server->base());
	replace_pref_text(&prefs.cloud_base_url, QStringLiteral("https://127.0.0.1:9"));
	// Nothing answers there: the check need not wait for a loaded machine.
	const int timeout = prefs.cloud_timeout;
	prefs.cloud_timeout = 2;
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync with the server away");
	prefs.cloud_timeout = timeout;
	const QString said = manager->notificationText();
	EXPECT_TRUE(said.startsWith("The dive log on this device is damaged and could not be read: "))
	    << said.toStdString();
	EXPECT_TRUE(said.contains("puts it aside")) << said.toStdString();
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());
	EXPECT_EQ(git_cache("rev-parse HEAD"), tip);

	replace_pref_text(&prefs.cloud_base_url, base);
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync once the server answers");
	const QString last = manager->notificationText();
	EXPECT_TRUE(QDir(QString::fromStdString(cache() + ".1")).exists());
	EXPECT_TRUE(in_log(T));
	EXPECT_TRUE(in_log(T + 86400));
	EXPECT_EQ(rows(), 2);
	EXPECT_TRUE(last.contains(get_short_dive_date_string(before))) << last.toStdString();
	EXPECT_TRUE(last.contains("could not be read in the damaged copy")) << last.toStdString();
}

class ControllerCutCopy : public ControllerDamagedCopy
{
};

// A quit while the sync replaces a copy with a cut object ends the program, and what only the copy
// held is taken in by the next sync (the rescue never ended) or named with its date.
TEST_P(ControllerCutCopy, AQuitDuringTheRescueEndsAndTheNextSyncTakesItIn)
{
	const CopyDamage &c = GetParam();
	const timestamp_t before = T + 10 * 86400;
	ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(c.damage, before));
	restart();

	manager->saveChangesCloud(true);
	QElapsedTimer clock;
	clock.start();
	while (manager->logLoading() && !lines().join('\n').contains("taking in what only it held") &&
	       clock.elapsed() < 90000)
		QTest::qWait(1);
	EXPECT_TRUE(lines().join('\n').contains("taking in what only it held"));
	// The quit waits for the worker: bounded, or the run fails.
	std::atomic<bool> quit{false};
	std::thread watchdog([&quit] {
		for (int i = 0; i < 900 && !quit; i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(100));
		if (!quit) {
			fprintf(stderr, "FAILED: the quit during the rescue did not end within 90 s\n");
			fflush(stderr);
			_exit(1);
		}
	});
	manager.reset();
	quit = true;
	watchdog.join();
	ASSERT_TRUE(QDir(QString::fromStdString(cache() + ".1")).exists());

	// The next run's sync takes in what the quit cut short.
	clear_dive_file_data();
	mark_divelist_changed(false);
	clear_git_id();
	get_error_string();
	start_controller();
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	prefs.git_local_only = false;
	manager->loadDivesWithValidCredentials();
	settled_or_exit(*manager, "the sync after the quit");
	const QString last = manager->notificationText();
	for (timestamp_t when : {T, T + 86400})
		EXPECT_TRUE(in_log(when)) << when;
	EXPECT_EQ(in_log(before), c.before == Before::taken);
	EXPECT_EQ(in_cloud(before), c.before == Before::taken);
	EXPECT_TRUE(last.contains(get_short_dive_date_string(before))) << last.toStdString();
	EXPECT_FALSE(unsaved_changes());
	// Once, not at every sync.
	const int rescues = lines().filter("taking in what only it held").size();
	EXPECT_EQ(rescues, 1);
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "a later sync");
	EXPECT_EQ(lines().filter("taking in what only it held").size(), rescues);
	EXPECT_EQ(dive_table.nr, c.before == Before::taken ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(CutCopy, ControllerCutCopy, testing::ValuesIn(cut_copies),
			 [](const testing::TestParamInfo<CopyDamage> &info) {
				 return std::string(info.param.name);
			 });

} // namespace
