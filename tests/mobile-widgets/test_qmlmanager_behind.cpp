// With an account, the start read of the account's copy, the sync and the reload it brings run on
// the worker: each step is held at its start while the interface thread goes on (timers fire, the
// controller answers and refuses what would change the log), and the dives arrive once it is let
// go. Quitting during a step waits for it and leaves the log shown and the copy as they were.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>
#include <condition_variable>
#include <errno.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/qthelper-dates.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/save-xml.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"
#include "tests/core/cloud_helpers.h"
#include "tests/core/divelog_helpers.h"

namespace
{

constexpr timestamp_t T = 1489486800;
const char *const ACCOUNT = "behind@example.com";
const char *const PASSWORD = "secret";
const std::string GIT = "git -c user.name=Other -c user.email=other@example.com ";

// Holds every job of the worker at its start until the test lets that many go; notes the threads
// the jobs ran on.
struct Gate {
	std::mutex lock;
	std::condition_variable changed;
	int arrived = 0;
	int allowed = 0;
	std::vector<std::thread::id> threads;

	void pass()
	{
		std::unique_lock<std::mutex> guard(lock);
		const int mine = ++arrived;
		threads.push_back(std::this_thread::get_id());
		changed.notify_all();
		changed.wait(guard, [&] { return allowed >= mine; });
	}
	void let_go(int n)
	{
		{
			std::lock_guard<std::mutex> guard(lock);
			allowed = n;
		}
		changed.notify_all();
	}
	int arrivals()
	{
		std::lock_guard<std::mutex> guard(lock);
		return arrived;
	}
	bool all_off(std::thread::id ui)
	{
		std::lock_guard<std::mutex> guard(lock);
		for (std::thread::id id : threads)
			if (id == ui)
				return false;
		return !threads.empty();
	}
};

Gate *gate = nullptr;

void hold_at_gate()
{
	if (gate)
		gate->pass();
}

class Behind : public ControllerFixture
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
		ControllerFixture::SetUp();
		reset_account_server(server, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_email_encoded, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_password, PASSWORD);
		prefs.cloud_verification_status = QMLManager::CS_VERIFIED;
		// The GPS service's user id is known: the sign-in asks the server for nothing else.
		replace_pref_text(&prefs.userid, QStringLiteral("0123456789ABCDEF"));
		gate = &held;
		set_background_load_hook(hold_at_gate);
	}
	void TearDown() override
	{
		// Whatever a failed check left held ends before the controller waits for it.
		held.let_go(1 << 20);
		ControllerFixture::TearDown();
		set_background_load_hook(nullptr);
		gate = nullptr;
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
	// The server holds dives at the times given, committed and pushed by another device.
	void server_holds(const std::vector<timestamp_t> &times)
	{
		std::string name = other.file("other") + "[" + ACCOUNT + "]";
		if (!QDir(QString::fromStdString(other.file("other"))).exists()) {
			ASSERT_EQ(git_create_local_repo(name.c_str()), 0) << get_error_string();
		}
		clear_dive_file_data();
		clear_git_id();
		for (timestamp_t when : times)
			add_single_dive(-1, new_dive(when, 2400, 18000));
		ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		sh(GIT + "-C " + shell_quote(other.file("other")) + " push -q -f " +
		   shell_quote(server->bare(ACCOUNT)) + " refs/heads/" + ACCOUNT + ":refs/heads/" + ACCOUNT);
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
	}
	// This device's copy of the account, taken from the server before the program starts.
	void copy_on_this_device()
	{
		ASSERT_EQ(parse_file(cloud_name().c_str()), 0) << get_error_string();
		clear_dive_file_data();
		clear_git_id();
	}
	// Waits until the worker holds the next step at its start.
	bool step_held(int step)
	{
		return wait_for([&] { return held.arrivals() >= step; }, 120000);
	}
	// The interface thread's own timer fires while the worker is held.
	static bool timer_fires()
	{
		bool fired = false;
		QTimer::singleShot(0, [&fired] { fired = true; });
		return wait_for([&] { return fired; }, 120000);
	}
	// A read held on the worker at this step: the window goes on, the list is empty, a save is
	// refused; then the read is let go.
	void read_held_then_let_go(int step)
	{
		ASSERT_TRUE(step_held(step));
		EXPECT_TRUE(timer_fires());
		EXPECT_TRUE(manager->logLoading());
		EXPECT_EQ(rows(), 0);
		manager->changesNeedSaving();
		EXPECT_TRUE(lines().contains("the dive log is still loading: not saving"))
		    << lines().join("\n").toStdString();
		held.let_go(step);
	}
	std::string fsck() const { return run_command(GIT + "-C " + shell_quote(cache()) + " fsck 2>&1"); }
	// A controller that has read this device's copy of the account, that read let go; the sync after
	// it waits at the gate.
	void read_the_copy_first()
	{
		start_controller();
		prefs.git_local_only = true;
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		held.let_go(1);
		manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
		ASSERT_TRUE(log_settled());
	}

	Gate held;
	TempDir other;
};

CloudServer *Behind::server = nullptr;

TEST_F(Behind, TheStartReadTheSyncAndItsReloadRunOnTheWorker)
{
	server_holds({T, T + 86400, T + 2 * 86400});
	copy_on_this_device();
	server_holds({T, T + 86400, T + 2 * 86400, T + 3 * 86400});
	start_controller();
	manager->finishSetup();

	// the start read of the account's copy
	read_held_then_let_go(1);
	if (HasFatalFailure())
		return;

	// the sync: the copy is shown meanwhile, nothing may change it
	ASSERT_TRUE(step_held(2)) << lines().join("\n").toStdString();
	EXPECT_TRUE(timer_fires());
	EXPECT_TRUE(manager->logLoading());
	EXPECT_EQ(rows(), 3);
	EXPECT_TRUE(lines().contains("3 dives loaded from cache"));
	manager->saveChangesCloud(true);
	EXPECT_TRUE(lines().contains("a sync with the cloud is running: not saving or syncing"));
	// a form may add a dive meanwhile: kept out of the log, numbered once the sync is done
	EXPECT_TRUE(manager->savesWait());
	const QString added = manager->addDive();
	ASSERT_FALSE(added.isEmpty());
	EXPECT_EQ(manager->diveBeingAdded()->number, 0);
	held.let_go(2);

	// the reload of what the sync brought
	ASSERT_TRUE(step_held(3)) << lines().join("\n").toStdString();
	EXPECT_TRUE(timer_fires());
	EXPECT_TRUE(manager->logLoading());
	EXPECT_EQ(rows(), 0);
	EXPECT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	held.let_go(3);

	ASSERT_TRUE(log_settled());
	EXPECT_EQ(dive_table.nr, 4);
	EXPECT_EQ(rows(), 4);
	EXPECT_TRUE(manager->loadFromCloud());
	EXPECT_EQ(held.arrivals(), 3);
	EXPECT_TRUE(held.all_off(std::this_thread::get_id()));
	EXPECT_GT(manager->diveBeingAdded()->number, 0);
	manager->addDiveAborted(added.toInt());
}

// Leaving the account for no-cloud mode: the no-cloud log is read on the worker too.
TEST_F(Behind, TheNoCloudLogOpenedFromTheFormIsReadOnTheWorker)
{
	replace_pref_text(&prefs.cloud_storage_email, QString());
	replace_pref_text(&prefs.cloud_storage_password, QString());
	start_controller();
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	held.let_go(1);
	manager->openNoCloudRepo();
	ASSERT_TRUE(log_settled());
	for (timestamp_t when : {T, T + 86400})
		add_single_dive(-1, new_dive(when, 1800, 12000));
	manager->changesNeedSaving();
	ASSERT_FALSE(unsaved_changes()) << lines().join("\n").toStdString();
	clear_dive_file_data();
	mark_divelist_changed(false);
	clear_git_id();

	manager->openNoCloudRepo();
	read_held_then_let_go(2);
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(log_settled());
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(rows(), 2);
	EXPECT_TRUE(held.all_off(std::this_thread::get_id()));
}

// Quitting while a step of the sync runs: the controller waits for it; the log shown and this
// device's copy stay as they were.
struct QuitCase {
	const char *name;
	int heldStep; // of the worker's jobs: 1 reads the copy at the start, 2 checks against the
		      // server, 3 reloads what it brought
};

class BehindQuit : public Behind, public testing::WithParamInterface<QuitCase>
{
};

TEST_P(BehindQuit, QuittingDuringASyncWaitsForIt)
{
	server_holds({T, T + 86400});
	copy_on_this_device();
	server_holds({T, T + 86400, T + 2 * 86400});
	read_the_copy_first();
	if (HasFatalFailure())
		return;
	ASSERT_EQ(dive_table.nr, 2);
	const std::string tip = trim(sh(GIT + "-C " + shell_quote(cache()) + " rev-parse HEAD"));

	held.let_go(GetParam().heldStep - 1);
	prefs.git_local_only = false;
	manager->loadDivesWithValidCredentials();
	ASSERT_TRUE(step_held(GetParam().heldStep)) << lines().join("\n").toStdString();
	EXPECT_TRUE(timer_fires());
	EXPECT_TRUE(manager->logLoading());
	// Let go as the controller goes: its end waits for the step.
	held.let_go(1 << 20);
	manager.reset();

	EXPECT_EQ(dive_table.nr, 2);
	const std::string check = fsck();
	EXPECT_EQ(check.find("error"), std::string::npos) << check;
	EXPECT_EQ(check.find("missing"), std::string::npos) << check;
	if (GetParam().heldStep == 3) {
		EXPECT_NE(trim(sh(GIT + "-C " + shell_quote(cache()) + " rev-parse HEAD")), tip);
	}
}

INSTANTIATE_TEST_SUITE_P(Steps, BehindQuit,
			 testing::Values(QuitCase{"during_the_check", 2}, QuitCase{"during_the_reload", 3}),
			 [](const testing::TestParamInfo<QuitCase> &info) {
				 return std::string(info.param.name);
			 });

// Tests run as root, whom a folder's mode does not stop: the copy's folder is refused by the check.
std::string refused_copy;

int refusing_copy_access(const char *path, int mode)
{
	if (!refused_copy.empty() && std::string(path).compare(0, refused_copy.size(), refused_copy) == 0) {
		errno = EACCES;
		return -1;
	}
	return access(path, mode);
}

// A dive added while the account's copy could not be read, then a sync once it can: a quit during
// any of the sync's steps (heldStep 4: the taking in of the dive) ends the program, and the next
// start says that the change was not saved, with the dive's date.
class BehindQuitRecord : public Behind, public testing::WithParamInterface<QuitCase>
{
};

TEST_P(BehindQuitRecord, AQuitDuringASyncSaysAtTheNextStartWhatWasNotSaved)
{
	const timestamp_t added = T + 30 * 86400;
	server_holds({T, T + 86400});
	copy_on_this_device();
	server_holds({T, T + 86400, T + 2 * 86400});
	refused_copy = cache();
	set_copy_access_check(refusing_copy_access);
	struct allowed_again {
		~allowed_again()
		{
			refused_copy.clear();
			set_copy_access_check(nullptr);
		}
	} restore;
	start_controller();
	prefs.git_local_only = true;
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	// Signed in before: the start does not go online by itself.
	manager->setLoadFromCloud(true);
	held.let_go(1);
	manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
	ASSERT_TRUE(log_settled());
	ASSERT_EQ(dive_table.nr, 0);
	add_single_dive(-1, new_dive(added, 1200, 6000));
	manager->changesNeedSaving();
	ASSERT_TRUE(unsaved_changes());
	refused_copy.clear();

	const int steps = held.arrivals();
	held.let_go(steps + GetParam().heldStep - 2);
	prefs.git_local_only = false;
	manager->loadDivesWithValidCredentials();
	ASSERT_TRUE(step_held(steps + GetParam().heldStep - 1)) << lines().join("\n").toStdString();
	QTimer::singleShot(0, manager.get(), &QMLManager::quit);
	QCoreApplication::exec();
	held.let_go(1 << 20);
	manager.reset();

	clear_dive_file_data();
	mark_divelist_changed(false);
	clear_git_id();
	start_controller();
	prefs.git_local_only = true;
	manager->finishSetup();
	ASSERT_TRUE(log_settled());
	const QString date = get_short_dive_date_string(added);
	bool said = false;
	for (const QString &line : lines())
		said |= line.startsWith("The changes made before the program was last closed could not be "
					"saved: the dive log stored on this device could not be read") &&
			line.contains(date);
	EXPECT_TRUE(said) << lines().join("\n").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Steps, BehindQuitRecord,
			 testing::Values(QuitCase{"during_the_check", 2}, QuitCase{"during_the_reload", 3},
					 QuitCase{"during_the_taking_in", 4}),
			 [](const testing::TestParamInfo<QuitCase> &info) {
				 return std::string(info.param.name);
			 });

// An add form open while a sync reloads the log: the page asks for the new dive's number on every
// change of the list, and the worker fills the tables meanwhile. The form keeps its number while
// the worker holds the tables (nothing on the window's thread walks them: the owner check would
// stop the test); once the reload is taken, the number is worked out against the dives it brought.
class BehindOwner : public Behind
{
      protected:
	// The server holds `count` dives a day apart, numbered from 1 as a numbered log is.
	void server_holds_numbered(int count)
	{
		std::vector<timestamp_t> times;
		for (int i = 0; i < count; i++)
			times.push_back(T + i * 86400);
		server_holds(times);
		const std::string repo = other.file("other");
		const std::string name = repo + "[" + ACCOUNT + "]";
		ASSERT_EQ(parse_file(name.c_str()), 0) << get_error_string();
		for (int i = 0; i < dive_table.nr; i++) {
			dive_table.dives[i]->number = i + 1;
			invalidate_dive_cache(dive_table.dives[i]);
		}
		ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		sh(GIT + "-C " + shell_quote(repo) + " push -q " + shell_quote(server->bare(ACCOUNT)) + " " +
		   ACCOUNT);
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
	}
};

TEST_F(BehindOwner, AnAddFormKeepsItsNumberWhileASyncReloadsTheLog)
{
	server_holds_numbered(2);
	copy_on_this_device();
	// enough dives that the worker is still filling the tables while the form asks
	server_holds_numbered(60);
	read_the_copy_first();
	if (HasFatalFailure())
		return;
	ASSERT_EQ(dive_table.nr, 2);
	const QString id = manager->addDive();
	ASSERT_FALSE(id.isEmpty());
	EXPECT_EQ(manager->getNumber(id), "3");

	// asked as the details page asks it, on every change of the list; the answers in order, and
	// how many came while a step of the sync held the log
	QStringList asked;
	int whileHeld = 0;
	auto ask = [&] {
		whileHeld += manager->logLoading();
		asked << manager->getNumber(id);
	};
	QObject::connect(models.diveProxy, &QAbstractItemModel::modelReset, ask);
	QObject::connect(models.diveProxy, &QAbstractItemModel::rowsRemoved, ask);
	QObject::connect(models.diveProxy, &QAbstractItemModel::rowsInserted, ask);
	QObject::connect(models.diveProxy, &QAbstractItemModel::layoutChanged, ask);

	held.let_go(2);
	prefs.git_local_only = false;
	manager->loadDivesWithValidCredentials();
	ASSERT_TRUE(step_held(3)) << lines().join("\n").toStdString();
	EXPECT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	held.let_go(3);
	// and while the worker fills the tables
	QElapsedTimer clock;
	clock.start();
	while (manager->logLoading() && clock.elapsed() < 120000) {
		ask();
		QTest::qWait(1);
	}
	ASSERT_FALSE(manager->logLoading());
	ASSERT_EQ(dive_table.nr, 60);
	EXPECT_GT(whileHeld, 0);
	// 3 until the reload was taken; then 3 is the number of a dive it brought
	const int first61 = asked.indexOf("61");
	ASSERT_GT(first61, 0) << asked.join(" ").toStdString();
	EXPECT_EQ(asked.mid(0, first61).count("3"), first61) << asked.join(" ").toStdString();
	EXPECT_EQ(asked.mid(first61).count("61"), asked.size() - first61) << asked.join(" ").toStdString();
	EXPECT_EQ(manager->getNumber(id), "61");
}

} // namespace
