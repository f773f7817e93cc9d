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
#include "tests/mobile-widgets/cloud_controllers.h"

namespace
{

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
