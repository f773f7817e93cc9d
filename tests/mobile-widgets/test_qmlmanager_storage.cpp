// Loading and saving the log from the controller on the local repository: the no-cloud repository,
// the refusals that protect stored dives, the application leaving the foreground and exit. Results
// are checked with the git command line.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <git2.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <functional>

#include "core/divelist.h"
#include "tests/core/divelog_helpers.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"
#include "support/storagemount.h"
#include "support/tempdir.h"

namespace
{

constexpr timestamp_t T = 1489486800;

std::string trim_run(const std::string &command)
{
	std::string out = run_command(command + " 2>&1");
	while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
		out.pop_back();
	return out;
}

// A running program that holds a file open and locked (as a running copy of Tolvenmark holds its
// writer lock) until it is stopped; it ends by itself after two minutes.
class Holder
{
      public:
	explicit Holder(const std::string &path) : path(path)
	{
		const char *argv[] = {"flock", path.c_str(), "sleep", "120", nullptr};
		posix_spawnattr_t attr;
		posix_spawnattr_init(&attr);
		posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
		if (posix_spawnp(&pid, "flock", nullptr, &attr, const_cast<char **>(argv), environ) != 0)
			pid = -1;
		posix_spawnattr_destroy(&attr);
		for (int i = 0; pid > 0 && i < 3000 && !held(path); i++)
			usleep(10000);
	}
	~Holder() { stop(); }
	void stop()
	{
		if (pid <= 0)
			return;
		kill(-pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		pid = -1;
		// The command flock ran holds the lock too, and may outlive flock by a moment.
		for (int i = 0; i < 3000 && held(path); i++)
			usleep(10000);
	}
	static bool held(const std::string &path)
	{
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
		if (fd >= 0)
			close(fd);
		return taken;
	}
	std::string path;
	pid_t pid = -1;
};

class ControllerStorage : public ControllerFixture
{
      protected:
	void SetUp() override
	{
		ControllerFixture::SetUp();
		prefs.git_local_only = true;
		start_controller();
	}
	std::string repo() const { return nocloud_repo(); }
	int commits() const { return nocloud_commits(); }
	// What the no-cloud repository holds on the disk, to the byte (or the file in its place).
	std::string stored_bytes() const
	{
		return run_command("cd '" + repo() +
				   "' 2>/dev/null && find . -type f | sort | xargs md5sum; md5sum '" +
				   repo() + "' 2>/dev/null");
	}
	// The next start on the stored no-cloud log, as the program makes it.
	void restart_on_nocloud_log()
	{
		manager.reset();
		clear_dive_file_data();
		clear_git_id();
		start_controller();
		prefs.cloud_verification_status = CS_NOCLOUD;
		set_filename(nocloud_storage_name().toUtf8().constData(), true);
		manager->finishSetup();
	}
	std::string head() const
	{
		return run_command("git -C '" + repo() + "' rev-parse master 2>/dev/null");
	}
	void log_dive(timestamp_t when, int number)
	{
		struct dive *d = new_dive(when, 1800, 12000);
		d->number = number;
		add_single_dive(-1, d);
	}
	// A no-cloud repository holding these dives, open in the controller.
	void no_cloud_log(std::initializer_list<timestamp_t> times)
	{
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		open_nocloud_log();
		int n = 0;
		for (timestamp_t when : times)
			log_dive(when, ++n);
		if (n)
			manager->changesNeedSaving();
	}
};

TEST_F(ControllerStorage, NoCloudRepositoryIsCreatedSavedToAndOpenedAgain)
{
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	open_nocloud_log();
	const QString name = QString::fromStdString(repo()) + "[master]";
	EXPECT_EQ(nocloud_storage_name(), name);
	EXPECT_EQ(trim_run("git -C '" + repo() + "' rev-parse --is-inside-work-tree"), "true");
	EXPECT_EQ(QString::fromUtf8(existing_filename), name);
	EXPECT_EQ(QString::fromUtf8(prefs.default_filename), name);
	EXPECT_EQ(prefs.default_file_behavior, LOCAL_DEFAULT_FILE);
	EXPECT_EQ(QSettings().value("GeneralSettings/default_file_behavior").toInt(), 1);
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(rows(), 0);
	EXPECT_TRUE(lines().contains("0 dives loaded from cache"));
	EXPECT_TRUE(lines().contains("have cloud credentials, but user asked not to connect to network"));

	// every change is one commit, and nothing but the local repository is involved
	log_dive(T, 1);
	log_dive(T + 86400, 2);
	manager->changesNeedSaving();
	EXPECT_EQ(commits(), 1);
	EXPECT_FALSE(unsaved_changes());
	struct dive *edited = get_dive(1);
	ASSERT_NE(edited, nullptr);
	edited->number = 7;
	manager->changesNeedSaving();
	EXPECT_EQ(commits(), 2);
	EXPECT_TRUE(prefs.git_local_only);

	// the next start opens the same repository
	manager.reset();
	clear_dive_file_data();
	start_controller();
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	open_nocloud_log();
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(rows(), 2);
	EXPECT_EQ(commits(), 2);
	EXPECT_TRUE(lines().contains("2 dives loaded from cache"));
}

// Nothing is written over a log that did not come from where it would be saved to.
TEST_F(ControllerStorage, SavesAreRefusedWhereTheyCouldCostStoredDives)
{
	no_cloud_log({T, T + 86400});
	ASSERT_EQ(commits(), 1);
	const std::string before = head();

	// an account whose data was never loaded from the cloud
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	log_dive(T + 2 * 86400, 3);
	mark_divelist_changed(true);
	manager->saveChangesLocal();
	EXPECT_EQ(lines().last(), "Don't save dives without loading from the cloud, first.");
	EXPECT_EQ(head(), before);
	EXPECT_TRUE(unsaved_changes());

	// a read that failed keeps the log on screen and refuses to save it
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	clear_dive_file_data();
	mark_divelist_changed(false);
	open_nocloud_log();
	ASSERT_EQ(dive_table.nr, 2);
	TempDir dir;
	manager->openLocalThenRemote(QString::fromStdString(dir.file("missing")) + "[master]");
	ASSERT_TRUE(log_settled());
	EXPECT_TRUE(lines().contains("loading dives from cache failed -1"));
	EXPECT_EQ(manager->notificationText(), "Opening local data file failed");
	EXPECT_EQ(dive_table.nr, 2);
	EXPECT_EQ(rows(), 2);
	log_dive(T + 3 * 86400, 4);
	manager->changesNeedSaving();
	EXPECT_TRUE(lines().contains("the last load failed: not saving over the stored dive log"));
	EXPECT_TRUE(manager->notificationText().startsWith("Not saved: the dive log stored on this device "
							   "could not be read"))
	    << manager->notificationText().toStdString();
	EXPECT_EQ(head(), before);
	EXPECT_TRUE(unsaved_changes());

	// a good read ends the refusal
	mark_divelist_changed(false);
	open_nocloud_log();
	EXPECT_EQ(dive_table.nr, 2);
	log_dive(T + 4 * 86400, 5);
	manager->changesNeedSaving();
	EXPECT_EQ(commits(), 2);
	EXPECT_FALSE(unsaved_changes());

	// a save already running
	EXPECT_FALSE(lines().contains("save operation already in progress, can't save locally"));
}

// The no-cloud log damaged while the program was closed (a power cut before git's files reached
// the disk): the start ends, says on the page that the log could not be read, and a dive added
// then is not saved over the stored log.
TEST_F(ControllerStorage, DamagedNoCloudLogIsSaidAtTheStartAndNeverSavedOver)
{
	auto object = [this](const std::string &id) {
		return repo() + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
	};
	auto cut = [](const std::string &path) {
		const std::string bytes = read_file(path);
		write_file(path, bytes.substr(0, bytes.size() / 2));
	};
	auto git = [this](const std::string &args) { return trim_run("git -C '" + repo() + "' " + args); };
	struct row {
		const char *name;
		std::function<void()> damage;
	};
	const row rows_of_damage[] = {
	    {"branch ref deleted", [&] { unlink((repo() + "/.git/refs/heads/master").c_str()); }},
	    {"branch ref emptied", [&] { write_file(repo() + "/.git/refs/heads/master", ""); }},
	    {"newest commit emptied", [&] { write_file(object(git("rev-parse master")), ""); }},
	    // The row that hung for good in libgit2 1.5's inflate.
	    {"newest commit cut to half", [&] { cut(object(git("rev-parse master"))); }},
	    {"a dive's object cut to half",
	     [&] {
		     const std::string files = git("ls-tree -r master");
		     const size_t at = files.find("/Dive-");
		     ASSERT_NE(at, std::string::npos) << files;
		     cut(object(files.substr(files.rfind('\n', at) + 1 + 12, 40)));
	     }},
	    {"the only pack file cut",
	     [&] {
		     git("repack -q -a -d");
		     cut(trim_run("ls " + repo() + "/.git/objects/pack/*.pack"));
	     }},
	    {"folder replaced by a file",
	     [&] {
		     run_command("rm -rf '" + repo() + "'");
		     write_file(repo(), "not a folder");
	     }},
	};
	for (const row &r : rows_of_damage) {
		SCOPED_TRACE(r.name);
		forget_stored_state();
		start_controller();
		no_cloud_log({T, T + 86400});
		log_dive(T + 2 * 86400, 3);
		manager->changesNeedSaving();
		ASSERT_EQ(commits(), 2);
		r.damage();
		// What is on the disk now, to the byte.
		const std::string stored = stored_bytes();

		restart_on_nocloud_log();
		if (!manager->waitForLoad(120000)) {
			// The worker cannot be joined: the run fails rather than hang.
			fprintf(stderr, "FAILED: the start with %s did not end within 120 s\n", r.name);
			fflush(stderr);
			_exit(1);
		}
		const QString said = manager->notificationText();
		EXPECT_TRUE(said.startsWith("The dive log on this device is damaged and could not be read: "))
		    << said.toStdString();
		EXPECT_TRUE(said.endsWith("nothing is saved over them.")) << said.toStdString();
		if (!strcmp(r.name, "folder replaced by a file")) {
			EXPECT_TRUE(said.contains(QString::fromStdString("'" + repo() + "' is a file")))
			    << said.toStdString();
		}
		EXPECT_EQ(rows(), 0);

		// A dive added and saved: nothing is written over the stored log.
		const int before = (int)lines().size();
		log_dive(T + 5 * 86400, 4);
		manager->changesNeedSaving();
		EXPECT_TRUE(unsaved_changes());
		EXPECT_EQ(stored_bytes(), stored);
		EXPECT_FALSE(lines().mid(before).contains("Done creating local cache"))
		    << lines().mid(before).join("\n").toStdString();
		EXPECT_NE(manager->notificationText(), "Done creating local cache");
		mark_divelist_changed(false);
	}
}

// A HEAD with garbage written over it does not hide the log, and the next save mends it: the dive
// is committed on top of the stored ones.
TEST_F(ControllerStorage, GarbageHeadIsMendedByTheNextSave)
{
	no_cloud_log({T, T + 86400});
	ASSERT_EQ(commits(), 1);
	const std::string tip = trim_run("git -C '" + repo() + "' rev-parse master");
	write_file(repo() + "/.git/HEAD", "\x01garbage\xff\n");
	restart_on_nocloud_log();
	ASSERT_TRUE(manager->waitForLoad(120000));
	EXPECT_EQ(rows(), 2);
	log_dive(T + 2 * 86400, 3);
	manager->changesNeedSaving();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(commits(), 2);
	EXPECT_EQ(trim_run("git -C '" + repo() + "' rev-parse master^"), tip);
	EXPECT_EQ(trim_run("git -C '" + repo() + "' symbolic-ref HEAD"), "refs/heads/master");
	const std::string dives =
	    trim_run("git -C '" + repo() + "' ls-tree -r --name-only master | grep -c /Dive-");
	EXPECT_EQ(dives, "3");
}

// What a program killed a while ago left in the no-cloud repository is cleared by the first save; a
// lock that a running program holds, or one another program left a moment ago, keeps the change in
// view, unsaved, with the reason on the page, and the first save once that program is gone (or done
// with the lock) commits it.
TEST_F(ControllerStorage, LocksLeftOrHeldAreClearedOrSaidAndTheNextSaveCommits)
{
	struct Case {
		const char *what;
		std::vector<const char *> left; // below .git, left by another program
		time_t age;			// of what was left, in seconds
		const char *held;		// below .git, held by a running one
		const char *said;		// the start of what the page says; nullptr: saved
	} cases[] = {
	    {"left by a program killed two minutes ago",
	     {"refs/heads/master.lock", "HEAD.lock", "index.lock", "config.lock",
	      "objects/tmp_object_git2_9a8b7c6d5e4f3021"},
	     120,
	     nullptr,
	     nullptr},
	    {"left a moment ago by another program",
	     {"index.lock"},
	     0,
	     nullptr,
	     "Not saved: a lock file of the dive log on this device ("},
	    {"the index held by a running program",
	     {},
	     0,
	     "index.lock",
	     "Not saved: another program is using the dive log on this device (it holds "},
	    {"another running copy of Tolvenmark",
	     {},
	     0,
	     "tolvenmark-writer.lock",
	     "Another running copy of Tolvenmark is writing this dive log"},
	};
	int n = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		forget_stored_state();
		start_controller();
		no_cloud_log({T});
		ASSERT_EQ(commits(), 1);
		const std::string git = repo() + "/.git/";
		for (const char *file : c.left) {
			write_file(git + file, "left\n");
			const time_t then = time(nullptr) - c.age;
			const struct utimbuf times = {then, then};
			ASSERT_EQ(utime((git + file).c_str(), &times), 0);
		}
		std::unique_ptr<Holder> holder;
		if (c.held) {
			holder = std::make_unique<Holder>(git + c.held);
			ASSERT_TRUE(Holder::held(git + c.held));
		}

		int row = lines().size();
		log_dive(T + ++n * 86400, 2);
		manager->changesNeedSaving();
		if (c.said) {
			EXPECT_TRUE(manager->notificationText().startsWith(c.said))
			    << manager->notificationText().toStdString();
			for (const QString &line : lines().mid(row))
				EXPECT_FALSE(line.startsWith("Done")) << line.toStdString();
			EXPECT_TRUE(unsaved_changes());
			EXPECT_EQ(dive_table.nr, 2);
			EXPECT_EQ(commits(), 1);
			if (holder)
				holder->stop();
			for (const char *file : c.left) // the other program is done with it
				ASSERT_EQ(unlink((git + file).c_str()), 0);
			row = lines().size();
			manager->changesNeedSaving();
		}
		EXPECT_TRUE(lines().mid(row).contains("Done creating local cache"))
		    << lines().mid(row).join('\n').toStdString();
		EXPECT_FALSE(manager->notificationText().startsWith("Not saved"));
		EXPECT_FALSE(unsaved_changes());
		EXPECT_EQ(commits(), 2);
		EXPECT_EQ(trim_run("git -C '" + repo() + "' fsck --no-dangling; echo $?"), "0");
		EXPECT_EQ(trim_run("git -C '" + repo() + "' status --porcelain"), "");
		EXPECT_EQ(trim_run("find '" + git +
				   "' -name '*.lock' -o -name 'tmp_*' | grep -v /tolvenmark-writer.lock"),
			  "");
	}
}

// A save that fails keeps what the next save needs.
TEST_F(ControllerStorage, FailedSaveKeepsTheFileNameAndTheUnsavedMark)
{
	TempDir dir;
	write_file(dir.file("plain"), "not a folder");
	const std::string name = dir.file("plain") + "/repo[master]";
	manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
	set_filename(name.c_str(), true);
	log_dive(T, 1);
	manager->changesNeedSaving();
	EXPECT_EQ(std::string(existing_filename ? existing_filename : ""), name);
	EXPECT_TRUE(unsaved_changes());
	EXPECT_FALSE(manager->notificationText().isEmpty());
	EXPECT_NE(manager->notificationText(), "Save changes to local cache");

	// without any file the no-cloud repository is made the file
	set_filename(nullptr, true);
	manager->saveChangesLocal();
	EXPECT_EQ(QString::fromUtf8(existing_filename), nocloud_storage_name());
	EXPECT_EQ(commits(), 1);
	EXPECT_FALSE(unsaved_changes());
}

TEST_F(ControllerStorage, LeavingTheForegroundSavesOnlyWhenInactive)
{
	no_cloud_log({T});
	ASSERT_EQ(commits(), 1);
	log_dive(T + 86400, 2);
	mark_divelist_changed(true);
	for (Qt::ApplicationState state :
	     {Qt::ApplicationHidden, Qt::ApplicationSuspended, Qt::ApplicationActive}) {
		manager->applicationStateChanged(state);
		EXPECT_EQ(commits(), 1) << state;
	}
	EXPECT_TRUE(lines().contains("AppState changed to hidden with no save ongoing and unsaved changes"));
	manager->applicationStateChanged(Qt::ApplicationInactive);
	EXPECT_EQ(commits(), 2);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(lines().last().endsWith("done saving to git local / remote"))
	    << lines().last().toStdString();
	manager->applicationStateChanged(Qt::ApplicationInactive);
	EXPECT_EQ(commits(), 2);
}

TEST_F(ControllerStorage, ReloadReturnsToTheDiveClosestInTime)
{
	no_cloud_log({T, T + 86400, T + 2 * 86400});
	manager->setSelectedDiveTimestamp(int(T + 86400 + 600));
	manager->consumeFinishedLoad(T + 86400 + 600);
	// newest first: the middle dive is the second row
	EXPECT_EQ(manager->updateSelectedDive(), 1);
	auto *helper = qobject_cast<DiveObjectHelper *>(
	    models.diveProxy->index(1, 0).data(DiveListModel::DiveRole).value<QObject *>());
	ASSERT_NE(helper, nullptr);
	EXPECT_EQ(helper->timestamp(), T + 86400);
	manager->consumeFinishedLoad(T - 86400);
	EXPECT_EQ(manager->updateSelectedDive(), 2);
	EXPECT_TRUE(lines().contains("3 dives loaded"));
}

TEST_F(ControllerStorage, SyncWithoutChangesStillAsksTheCloud)
{
	no_cloud_log({T});
	manager->saveChangesCloud(false);
	EXPECT_EQ(lines().last(), "asked to save changes but no unsaved changes");
	int row = lines().size();
	manager->saveChangesCloud(true);
	QStringList after = lines().mid(row);
	ASSERT_GE(after.size(), 3);
	EXPECT_EQ(after[0], "Save changes to local cache");
	EXPECT_EQ(after[1], "local save requested with no unsaved changes");
	// this log was never loaded from an account
	EXPECT_EQ(after[2], "Don't save dives without loading from the cloud, first.");
}

// Edits reach the repository however the event loop ends.
TEST_F(ControllerStorage, ExitCommitsUnsavedChanges)
{
	no_cloud_log({T});
	ASSERT_EQ(commits(), 1);
	log_dive(T + 86400, 2);
	mark_divelist_changed(true);
	QTimer::singleShot(0, manager.get(), &QMLManager::quit);
	QCoreApplication::exec();
	EXPECT_EQ(commits(), 2);
	EXPECT_FALSE(unsaved_changes());

	// the window's close button: the loop ends without quit()
	log_dive(T + 2 * 86400, 3);
	mark_divelist_changed(true);
	QTimer::singleShot(0, [] { QCoreApplication::quit(); });
	QCoreApplication::exec();
	EXPECT_EQ(commits(), 3);
	EXPECT_FALSE(unsaved_changes());
}

// Where the no-cloud log lives, on a small file system of the test's own, made full or read-only.
class ControllerStorageWrites : public ControllerStorage
{
      protected:
	enum cause { FULL, READ_ONLY };
	// A fresh start with the folder of the local repositories on its own file system (see its
	// why_not()).
	std::unique_ptr<StorageMount> fresh_storage()
	{
		manager.reset();
		forget_stored_state();
		start_controller();
		return std::make_unique<StorageMount>(std::string(system_default_directory()) +
						      "/cloudstorage");
	}
	static void set(StorageMount &storage, cause c, bool failing)
	{
		if (c == FULL && failing)
			storage.fill();
		else if (c == FULL)
			storage.release();
		else
			storage.set_read_only(failing);
	}
	static QString why(cause c)
	{
		return c == FULL ? "the storage of this device is full"
				 : "the files of the dive log on this device may not be written";
	}
	bool said_done_since(int row) const
	{
		for (const QString &line : lines().mid(row))
			if (line.startsWith("Done"))
				return true;
		return false;
	}
};

// A save that cannot write says why and keeps the change in view, unsaved; the next save or the
// quit commits it once the cause is gone.
TEST_F(ControllerStorageWrites, ASaveThatCannotWriteSaysWhyAndTheNextOneCommits)
{
	enum next { SAVE, QUIT };
	struct Case {
		cause c;
		next then;
	} cases[] = {{FULL, SAVE}, {READ_ONLY, SAVE}, {FULL, QUIT}};
	for (const Case &c : cases) {
		SCOPED_TRACE(why(c.c).toStdString() + (c.then == SAVE ? ", then a save" : ", then quit"));
		std::unique_ptr<StorageMount> storage = fresh_storage();
		if (!storage->why_not().empty())
			GTEST_SKIP() << "no file system of the test's own: " << storage->why_not();
		no_cloud_log({T});
		ASSERT_EQ(commits(), 1);

		set(*storage, c.c, true);
		int row = lines().size();
		log_dive(T + 86400, 2);
		manager->changesNeedSaving();
		EXPECT_EQ(manager->notificationText(),
			  "Not saved: " + why(c.c) + ". Your changes stay here: " +
			      (c.c == FULL ? "free some space" : "allow them to be written") +
			      ", then save again.");
		EXPECT_FALSE(said_done_since(row)) << lines().mid(row).join('\n').toStdString();
		EXPECT_TRUE(unsaved_changes());
		EXPECT_EQ(dive_table.nr, 2);
		EXPECT_EQ(commits(), 1);

		set(*storage, c.c, false);
		if (c.then == SAVE) {
			manager->changesNeedSaving();
		} else {
			QTimer::singleShot(0, manager.get(), &QMLManager::quit);
			QCoreApplication::exec();
		}
		EXPECT_EQ(commits(), 2);
		EXPECT_FALSE(unsaved_changes());
		EXPECT_FALSE(manager->notificationText().startsWith("Not saved"));
	}
}

// The program closed while its save could not write (a full storage, files it may not write, a lock
// a running program holds): the change is gone, and the next start says so on the page, once.
TEST_F(ControllerStorageWrites, AQuitWhoseSaveFailsIsSaidAtTheNextStart)
{
	enum kind { HELD_LOCK, STORAGE };
	struct Case {
		kind k;
		cause c;
		const char *why;
	} cases[] = {
	    {HELD_LOCK, FULL, "another program is using the dive log on this device (it holds "},
	    {STORAGE, FULL, "the storage of this device is full"},
	    {STORAGE, READ_ONLY, "the files of the dive log on this device may not be written"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.why);
		std::unique_ptr<StorageMount> storage;
		std::unique_ptr<Holder> holder;
		if (c.k == STORAGE) {
			storage = fresh_storage();
			if (!storage->why_not().empty())
				GTEST_SKIP() << "no file system of the test's own: " << storage->why_not();
		} else {
			forget_stored_state();
			start_controller();
		}
		no_cloud_log({T});
		ASSERT_EQ(commits(), 1);
		if (c.k == STORAGE)
			set(*storage, c.c, true);
		else
			holder = std::make_unique<Holder>(repo() + "/.git/index.lock");

		log_dive(T + 86400, 2);
		mark_divelist_changed(true);
		QTimer::singleShot(0, manager.get(), &QMLManager::quit);
		QCoreApplication::exec();
		EXPECT_TRUE(unsaved_changes());
		EXPECT_EQ(commits(), 1);

		if (c.k == STORAGE)
			set(*storage, c.c, false);
		else
			holder->stop();
		mark_divelist_changed(false);
		restart_on_nocloud_log();
		ASSERT_TRUE(manager->waitForLoad(120000));
		const QString said = manager->notificationText();
		EXPECT_TRUE(
		    said.startsWith("The changes made before the program was last closed could not be "
				    "saved: " +
				    QString(c.why)))
		    << said.toStdString();
		EXPECT_TRUE(said.endsWith(". Check the dive list and make them again."))
		    << said.toStdString();
		EXPECT_EQ(rows(), 1);

		// Said once; saves go on as before.
		restart_on_nocloud_log();
		ASSERT_TRUE(manager->waitForLoad(120000));
		EXPECT_FALSE(manager->notificationText().startsWith("The changes made before"));
		log_dive(T + 2 * 86400, 2);
		manager->changesNeedSaving();
		EXPECT_EQ(commits(), 2);
	}
}

// A first start where the no-cloud log cannot be made: said on the page, and the first save once
// it can write makes it; no save is refused as if a stored log were there to protect.
TEST_F(ControllerStorageWrites, ANoCloudLogThatCouldNotBeMadeIsMadeByTheFirstSaveThatCan)
{
	for (cause c : {FULL, READ_ONLY}) {
		SCOPED_TRACE(why(c).toStdString());
		std::unique_ptr<StorageMount> storage = fresh_storage();
		if (!storage->why_not().empty())
			GTEST_SKIP() << "no file system of the test's own: " << storage->why_not();
		set(*storage, c, true);
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		open_nocloud_log();
		EXPECT_TRUE(manager->notificationText().startsWith(
		    "The dive log could not be created: " + why(c) + "."))
		    << manager->notificationText().toStdString();
		EXPECT_EQ(rows(), 0);

		log_dive(T, 1);
		manager->changesNeedSaving();
		EXPECT_TRUE(manager->notificationText().startsWith("Not saved: " + why(c) + "."))
		    << manager->notificationText().toStdString();
		EXPECT_TRUE(unsaved_changes());

		set(*storage, c, false);
		log_dive(T + 86400, 2);
		manager->changesNeedSaving();
		EXPECT_FALSE(lines().contains("the last load failed: not saving over the stored dive log"));
		EXPECT_EQ(commits(), 1);
		EXPECT_EQ(trim_run("git -C '" + repo() + "' ls-tree -r --name-only master | grep -c /Dive-"),
			  "2");
		EXPECT_FALSE(unsaved_changes());
	}
}

// A read that failed leaves the log before it in view, which may not be saved; a dive added and a
// dive changed then are never dropped without a word by the next read that succeeds: the added one
// is taken into the log read and saved, the change to a dive that log holds is named as not kept.
class ControllerStorageKept : public ControllerStorage
{
};

TEST_F(ControllerStorageKept, ChangesOverAFailedReadAreTakenInOrNamedByTheNextRead)
{
	no_cloud_log({T, T + 86400});
	ASSERT_EQ(commits(), 1);
	TempDir dir;
	manager->openLocalThenRemote(QString::fromStdString(dir.file("missing")) + "[master]");
	ASSERT_TRUE(log_settled());
	ASSERT_TRUE(lines().contains("loading dives from cache failed -1"));
	ASSERT_EQ(dive_table.nr, 2);

	const timestamp_t added = T + 5 * 86400;
	struct dive *changed = get_dive(1);
	const timestamp_t changedWhen = changed->when;
	free(changed->notes);
	changed->notes = strdup("changed over a failed read");
	invalidate_dive_cache(changed);
	log_dive(added, 3);
	manager->changesNeedSaving();
	EXPECT_TRUE(manager->notificationText().contains("closing the program before then loses them"))
	    << manager->notificationText().toStdString();
	ASSERT_TRUE(unsaved_changes());
	ASSERT_EQ(commits(), 1);

	open_nocloud_log();
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(rows(), 3);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(commits(), 2);
	EXPECT_EQ(trim_run("git -C '" + repo() + "' ls-tree -r --name-only master | grep -c /Dive-"), "3");
	EXPECT_EQ(trim_run("git -C '" + repo() + "' grep -c 'changed over a failed read' master | wc -l"),
		  "0");
	const QString said = manager->notificationText();
	EXPECT_TRUE(said.contains(get_short_dive_date_string(added) + ") are taken into it and saved"))
	    << said.toStdString();
	EXPECT_TRUE(said.contains("The changes made to the dives of " +
				  get_short_dive_date_string(changedWhen) +
				  " while the dive log could not be saved were not kept"))
	    << said.toStdString();
}

} // namespace
