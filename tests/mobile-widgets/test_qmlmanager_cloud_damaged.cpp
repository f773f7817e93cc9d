// The account's copy on this device damaged, unreadable or cut: put aside and replaced from the
// cloud, with what only this device held taken in or named.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTranslator>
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
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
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

class DamagedCopyFixture : public ControllerCloud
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
	// The sync's first steps (the damaged copy put aside, the fresh clone) in a child process,
	// killed at `crash_at`, or when none, once the clone is whole: before the rescue ended.
	void sync_start_killed(const char *crash_at)
	{
		const std::string name = cloud_name();
		manager.reset();
		pid_t pid = fork();
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			alarm(60);
			if (crash_at)
				setenv("TOLVENMARK_CRASH_AT", crash_at, 1);
			prefs.git_local_only = false;
			put_aside_unreadable_copy(name.c_str(), nullptr);
			const char *branch = nullptr;
			git_repository *fresh = is_git_repository(name.c_str(), &branch, nullptr, false);
			if (crash_at)
				_exit(3); // the clone was never cut
			_exit(fresh && fresh != unusable_git_repository ? (kill(getpid(), SIGKILL), 4) : 5);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
	}
	void TearDown() override
	{
		refused_folder.clear();
		set_copy_access_check(nullptr);
		ControllerCloud::TearDown();
	}
	void add_dive(timestamp_t when)
	{
		add_single_dive(-1, new_dive(when, 1800, 12000));
		mark_divelist_changed(true);
		manager->saveChangesLocal();
	}
	// The cloud holds one dive, the copy one more saved here (`before`) and not synced.
	void copy_with_unsynced_save(timestamp_t before)
	{
		make_remote({{T}});
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		sync_with_cloud();
		prefs.git_local_only = true;
		add_dive(before);
		ASSERT_FALSE(unsaved_changes());
	}
	// The copy's folder may not be read until refused_folder is cleared.
	void refuse_copy_access()
	{
		refused_folder = cache();
		set_copy_access_check(refusing_access);
	}
	std::string object_file(const std::string &id) const
	{
		return cache() + "/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2);
	}
	// The cloud holds two dives, the copy one more saved here and not synced (`before`).
	void two_in_cloud_one_unsynced(timestamp_t before)
	{
		make_remote({{T, T + 86400}});
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		sync_with_cloud();
		ASSERT_EQ(dive_table.nr, 2);
		prefs.git_local_only = true;
		add_dive(before);
		ASSERT_FALSE(unsaved_changes());
		ASSERT_EQ(git_cache("rev-list --count origin/" + std::string(ACCOUNT) + "..HEAD"), "1");
	}
	// The same, then the copy is damaged.
	void damaged_copy_with_unsynced_save(const char *damage, timestamp_t before)
	{
		ASSERT_NO_FATAL_FAILURE(two_in_cloud_one_unsynced(before));
		damage_copy(damage, before);
	}
	// Runs the damage in the copy, with the files it names put in (BLOB: the last file of the
	// dive, its dive computer's; DIVE_FILE: the dive's own); `before` is the dive saved here and
	// not synced.
	void damage_copy(const char *damage, timestamp_t before)
	{
		const std::string synced = git_cache("rev-parse origin/" + std::string(ACCOUNT));
		git_date_parts d = git_split_date(before);
		char dir[64];
		git_dive_dir_name(before, d.year, d.month, dir, sizeof(dir));
		std::string blob, dive_file;
		const std::string own = std::string("/") + dir + "/Dive";
		std::istringstream tree(git_cache("ls-tree -r HEAD"));
		for (std::string line; std::getline(tree, line);) {
			if (line.find(own) != std::string::npos)
				blob = line.substr(12, 40);
			if (line.find(own + "-") != std::string::npos ||
			    (line.size() > own.size() &&
			     line.compare(line.size() - own.size(), own.size(), own) == 0))
				dive_file = line.substr(12, 40);
		}
		ASSERT_FALSE(blob.empty()) << dir;
		ASSERT_FALSE(dive_file.empty()) << dir;
		const std::pair<const char *, std::string> files[] = {{"OBJECT", git_cache("rev-parse HEAD")},
								      {"SYNCED", synced},
								      {"BLOB", blob},
								      {"DIVE_FILE", dive_file}};
		std::string command = damage;
		for (const auto &file : files)
			for (size_t at; (at = command.find(file.first)) != std::string::npos;)
				command.replace(at, strlen(file.first),
						shell_quote(object_file(file.second)));
		sh("cd " + shell_quote(cache()) + " && " + command);
	}
};

class ControllerDamagedCopy : public DamagedCopyFixture, public testing::WithParamInterface<CopyDamage>
{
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

// The words of a copy the program may not read, in German.
class German : public QTranslator
{
      public:
	bool isEmpty() const override { return false; }
	QString translate(const char *context, const char *source, const char *, int) const override
	{
		if (strcmp(context, "gettextFromC") ||
		    strncmp(source, "The dive data on this device cannot be read: the program", 56))
			return QString();
		return QString::fromUtf8("Die Tauchdaten auf diesem Gerät können nicht gelesen werden: das "
					 "Programm darf %s nicht öffnen. Nichts wurde geändert.");
	}
};

// A copy the program may not read is not damaged: the page says why, and the copy stays where it
// is, unreplaced, with the dive that only it holds, which the first sync once access is back sends.
// In any language: the page's word goes with its cause, whatever its words.
class ControllerUnreadableCopy : public DamagedCopyFixture, public testing::WithParamInterface<bool>
{
      protected:
	void TearDown() override
	{
		QCoreApplication::removeTranslator(&german);
		gettextFromC::instance()->reset();
		DamagedCopyFixture::TearDown();
	}
	German german;
};

TEST_P(ControllerUnreadableCopy, CopyUnreadableForItsPermissionsIsSaidAndLeftAlone)
{
	const bool translated = GetParam();
	if (translated) {
		ASSERT_TRUE(QCoreApplication::installTranslator(&german));
		gettextFromC::instance()->reset();
	}
	const timestamp_t before = T + 10 * 86400;
	copy_with_unsynced_save(before);
	if (HasFatalFailure())
		return;
	const std::string tip = git_cache("rev-parse HEAD");

	refuse_copy_access();
	restart();
	const char *why = translated ? "darf" : "the program is not allowed to open";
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
	// Its cause gone, the word goes.
	EXPECT_FALSE(manager->startPageText().contains(why)) << manager->startPageText().toStdString();
	EXPECT_FALSE(manager->notificationText().contains(why)) << manager->notificationText().toStdString();
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());
}

INSTANTIATE_TEST_SUITE_P(Unreadable, ControllerUnreadableCopy, testing::Values(false, true),
			 [](const testing::TestParamInfo<bool> &info) {
				 return std::string(info.param ? "german" : "english");
			 });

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

// A file of a dive of the copy cut while the list is loaded (storage going bad under the running
// program), and a dive saved after: the save or the push of the first Manual sync meets the cut
// object, the sync puts the copy aside and saves the list's dives into the fresh copy and the
// cloud; none is lost, also after a restart.
class ControllerCutWhileLoaded : public ControllerDamagedCopy
{
};

TEST_P(ControllerCutWhileLoaded, TheFirstSyncPutsTheCopyAsideAndLosesNoDive)
{
	const timestamp_t before = T + 10 * 86400, after = T + 20 * 86400;
	ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(GetParam().damage, before));
	// A save after the cut, which may meet the cut file.
	add_dive(after);

	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync over the cut file");
	const QString said = manager->notificationText();
	EXPECT_TRUE(QDir(QString::fromStdString(cache() + ".1")).exists());
	EXPECT_TRUE(said.contains("was damaged")) << said.toStdString();
	EXPECT_FALSE(said.contains("lost")) << said.toStdString();
	EXPECT_TRUE(said.contains("synced to the cloud")) << said.toStdString();
	for (timestamp_t when : {T, T + 86400, before, after}) {
		EXPECT_TRUE(in_log(when)) << when;
		EXPECT_TRUE(in_cloud(when)) << when;
	}
	EXPECT_EQ(rows(), 4);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());

	restart();
	for (timestamp_t when : {T, T + 86400, before, after})
		EXPECT_TRUE(in_log(when)) << when;
	EXPECT_EQ(dive_table.nr, 4);
}

INSTANTIATE_TEST_SUITE_P(CutWhileLoaded, ControllerCutWhileLoaded,
			 testing::Values(CopyDamage{"dive_computer_file", CUT_TO_HALF("BLOB"), Before::taken},
					 CopyDamage{"dive_file", CUT_TO_HALF("DIVE_FILE"), Before::taken}),
			 [](const testing::TestParamInfo<CopyDamage> &info) {
				 return std::string(info.param.name);
			 });

// The cloud server refuses what the device sends: the page says that the changes did not reach
// the cloud, not the push's progress; the next sync the server takes sends them.
TEST_F(ControllerDamagedCopy, APushTheServerRefusesIsSaidOnThePage)
{
	const timestamp_t before = T + 10 * 86400;
	copy_with_unsynced_save(before);
	if (HasFatalFailure())
		return;
	const std::string hook = server->bare(ACCOUNT) + "/hooks/pre-receive";
	sh("mkdir -p " + shell_quote(server->bare(ACCOUNT) + "/hooks") +
	   " && printf '#!/bin/sh\\nexit 1\\n' > " + shell_quote(hook) + " && chmod +x " + shell_quote(hook));

	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the refused sync");
	QString said = manager->notificationText();
	EXPECT_TRUE(said.contains("could not be sent to the cloud")) << said.toStdString();
	EXPECT_TRUE(manager->syncPending());
	EXPECT_FALSE(in_cloud(before));
	EXPECT_FALSE(QDir(QString::fromStdString(cache() + ".1")).exists());

	sh("rm " + shell_quote(hook));
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync the server takes");
	said = manager->notificationText();
	EXPECT_FALSE(said.contains("could not be sent")) << said.toStdString();
	EXPECT_TRUE(in_cloud(before));
	EXPECT_FALSE(manager->syncPending());
}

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
	copy_with_unsynced_save(before);
	if (HasFatalFailure())
		return;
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
	if (c.damage)
		sh(with_paths(c.damage));
	else
		refuse_copy_access();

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

// A damaged copy put aside and the program ended before its rescue (….1 waits); a dive saved in
// the fresh copy, which is damaged in turn. The next Manual sync puts that one aside too (….2)
// and takes in both copies' dives in that one sync, each named once.
TEST_F(ControllerDamagedCopy, TwoCopiesPutAsideAreTakenInByOneSync)
{
	const timestamp_t first = T + 10 * 86400, second = T + 20 * 86400;
	ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(CUT_TO_HALF("OBJECT"), first));
	ASSERT_NO_FATAL_FAILURE(sync_start_killed(nullptr));
	ASSERT_TRUE(QDir(QString::fromStdString(cache() + ".1")).exists());
	restart();
	ASSERT_EQ(dive_table.nr, 2);
	ASSERT_FALSE(in_log(first));
	add_dive(second);
	ASSERT_FALSE(unsaved_changes());
	ASSERT_NO_FATAL_FAILURE(damage_copy(CUT_TO_HALF("OBJECT"), second));
	restart();

	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync");
	const QString last = manager->notificationText();
	EXPECT_TRUE(QDir(QString::fromStdString(cache() + ".2")).exists());
	for (timestamp_t when : {T, T + 86400, first, second}) {
		EXPECT_TRUE(in_log(when)) << when;
		EXPECT_TRUE(in_cloud(when)) << when;
	}
	EXPECT_EQ(dive_table.nr, 4);
	EXPECT_EQ(rows(), 4);
	EXPECT_TRUE(last.contains("The copies of your dive log on this device were damaged"))
	    << last.toStdString();
	for (const std::string &copy : {cache() + ".1", cache() + ".2"})
		EXPECT_EQ(last.count(QString::fromStdString(copy)), 1) << last.toStdString();
	EXPECT_TRUE(last.contains("The 2 dives that were only on this device")) << last.toStdString();
	for (timestamp_t when : {first, second})
		EXPECT_EQ(last.count(get_short_dive_date_string(when)), 1) << last.toStdString();
	EXPECT_TRUE(last.contains("synced to the cloud")) << last.toStdString();
	EXPECT_FALSE(last.contains("lost")) << last.toStdString();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());
	EXPECT_EQ(trim(sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) +
			  " rev-list --max-parents=0 --count " + shell_quote(ACCOUNT))),
		  "1");
	// Taken in once: a later sync finds nothing more to take.
	EXPECT_EQ(lines().filter("taking in what only it held").size(), 1);
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "a later sync");
	EXPECT_EQ(lines().filter("taking in what only it held").size(), 1);
	EXPECT_EQ(dive_table.nr, 4);
}

// The diver's own `git commit` in the account's copy moves its branch past the log in view: a save
// is refused in words that name a way this program has, and that way, a Manual sync, reads the
// diver's commit and saves the dive added here on top of it; both reach the cloud.
class ControllerOutsideCommit : public DamagedCopyFixture
{
};

TEST_F(ControllerOutsideCommit, ARefusedSaveIsTakenInByTheManualSyncItNames)
{
	const timestamp_t added = T + 5 * 86400;
	make_remote({{T}});
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	sync_with_cloud();
	ASSERT_EQ(dive_table.nr, 1);
	prefs.git_local_only = true;
	write_file(cache() + "/trip.txt", "Red Sea\n");
	git_cache("add trip.txt");
	git_cache("commit -q -m 'Trip notes'");

	add_dive(added);
	const QString refusal = manager->notificationText();
	EXPECT_TRUE(refusal.contains("a Manual sync with the cloud")) << refusal.toStdString();
	EXPECT_FALSE(refusal.contains("new name")) << refusal.toStdString();
	EXPECT_TRUE(unsaved_changes());

	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync");
	EXPECT_TRUE(in_log(T));
	EXPECT_TRUE(in_log(added));
	EXPECT_TRUE(in_cloud(added));
	EXPECT_FALSE(unsaved_changes());
	// The diver's commit is in the cloud's history.
	EXPECT_NE(sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) + " log --format=%s " + ACCOUNT)
		      .find("Trip notes"),
		  std::string::npos);
}

// A clone cut short: the program killed once the clone's objects are in, before the clone sets its
// branch, during a rescue (the damaged copy put aside first) or a first sign-in (no copy yet). The
// next start, with the server out of reach, reads no log of the account and says so when a dive is
// added; the first Manual sync once it answers makes the clone again and takes in, in that one
// sync, the cloud's dives, the copy put aside and the dive added meanwhile.
struct CutClone {
	const char *name;
	bool rescue;
	bool diveAdded;
};

class ControllerCutClone : public DamagedCopyFixture, public testing::WithParamInterface<CutClone>
{
      protected:
	void clone_killed() { sync_start_killed("git-clone-fetched"); }
};

TEST_P(ControllerCutClone, TheNextSyncMakesTheCloneAgainAndTakesEverythingIn)
{
	const CutClone &c = GetParam();
	const timestamp_t before = T + 10 * 86400, added = T + 20 * 86400;
	if (c.rescue)
		ASSERT_NO_FATAL_FAILURE(damaged_copy_with_unsynced_save(CUT_TO_HALF("OBJECT"), before));
	else
		make_remote({{T, T + 86400}});
	ASSERT_NO_FATAL_FAILURE(clone_killed());
	ASSERT_EQ(QDir(QString::fromStdString(cache() + ".1")).exists(), c.rescue);
	EXPECT_EQ(trim(sh(GIT + "-C " + shell_quote(cache()) + " for-each-ref refs/heads")), "");

	const QString base = QString::fromStdString(server->base());
	replace_pref_text(&prefs.cloud_base_url, QStringLiteral("https://127.0.0.1:9"));
	// Nothing answers there: the check need not wait for a loaded machine.
	const int timeout = prefs.cloud_timeout;
	prefs.cloud_timeout = 2;
	restart();
	prefs.cloud_timeout = timeout;
	EXPECT_EQ(dive_table.nr, 0);
	// Nothing of the account was read: no damage, no empty log.
	EXPECT_TRUE(manager->notificationText().startsWith(
	    "The account's dives have not been loaded from the cloud yet"))
	    << manager->notificationText().toStdString();
	EXPECT_FALSE(manager->startPageText().contains("damaged")) << manager->startPageText().toStdString();
	if (c.diveAdded) {
		add_dive(added);
		const QString refusal = manager->notificationText();
		EXPECT_TRUE(refusal.startsWith("Not saved: the account's dives have not been loaded from the "
					       "cloud yet."))
		    << refusal.toStdString();
		EXPECT_FALSE(refusal.contains("could not be read")) << refusal.toStdString();
	}

	replace_pref_text(&prefs.cloud_base_url, base);
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "the sync once the server answers");
	const QString last = manager->notificationText();
	std::vector<timestamp_t> device;
	if (c.rescue)
		device.push_back(before);
	if (c.diveAdded)
		device.push_back(added);
	for (timestamp_t when : {T, T + 86400})
		EXPECT_TRUE(in_log(when)) << when;
	for (timestamp_t when : device) {
		EXPECT_TRUE(in_log(when)) << when;
		EXPECT_TRUE(in_cloud(when)) << when;
		EXPECT_TRUE(last.contains(get_short_dive_date_string(when))) << last.toStdString();
	}
	EXPECT_EQ(dive_table.nr, 2 + (int)device.size());
	EXPECT_EQ(rows(), dive_table.nr);
	EXPECT_FALSE(last.contains("nothing was lost")) << last.toStdString();
	EXPECT_EQ(last.contains("synced to the cloud"), !device.empty()) << last.toStdString();
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());
	EXPECT_EQ(trim(sh(GIT + "--git-dir=" + shell_quote(server->bare(ACCOUNT)) +
			  " rev-list --max-parents=0 --count " + shell_quote(ACCOUNT))),
		  "1");
	// Taken in once: a later sync finds nothing more to take.
	const int rescues = lines().filter("taking in what only it held").size();
	EXPECT_EQ(rescues, c.rescue ? 1 : 0);
	manager->saveChangesCloud(true);
	settled_or_exit(*manager, "a later sync");
	EXPECT_EQ(lines().filter("taking in what only it held").size(), rescues);
	EXPECT_EQ(dive_table.nr, 2 + (int)device.size());
}

INSTANTIATE_TEST_SUITE_P(CutClone, ControllerCutClone,
			 testing::Values(CutClone{"rescue_then_a_dive_added", true, true},
					 CutClone{"rescue_nothing_added", true, false},
					 CutClone{"first_sign_in_then_a_dive_added", false, true}),
			 [](const testing::TestParamInfo<CutClone> &info) {
				 return std::string(info.param.name);
			 });

} // namespace
