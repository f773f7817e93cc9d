#ifndef MOBILE_WIDGETS_QMLMANAGER_LOG_H
#define MOBILE_WIDGETS_QMLMANAGER_LOG_H

// What the controller's files that read, sync and save the log share: the helpers over the log's
// globals and the records the steps of a read or a sync hand each other.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/file-read.h"
#include "core/git/git-access.h"
#include "core/units.h"
#include "qmlmanager.h"
#include "qmlmanager-stash.h"

std::string current_git_id();
void set_current_git_id(const std::string &id);
QString current_filename();
// The model must not read the log's globals while a worker fills them.
void clear_dive_list_model();
void fill_dive_list_model();
// The unit system, units and graph choices stored with the log become the ones in use.
void adopt_stored_display_choices();
QString take_error_text();
// Whether the no-cloud repository holds anything a save could write over.
bool nocloud_log_stored();
// The save goes to the no-cloud repository, named or made by default.
bool saving_to_nocloud_log();
// The branch of a git storage name, "" when it has none.
std::string branch_of(const QByteArray &name);
// The log in view saved into a repository of its own in `dir`; its folder, "" when that failed.
std::string keep_view(const QString &dir, const std::string &branch);
QString dive_dates(const std::vector<timestamp_t> &times);
// What kept a save from being made, as the diver is told it after the fact.
QString failure_reason(const QString &errors);
// Word of a close whose save failed, for the next start.
QString unsaved_at_close_file();
// The account's log was never stored on this device: its copy has no repository yet, or only a
// clone cut short (a first sign-in or a rescue ended before or during the clone).
bool account_copy_holds_no_log(const char *name);
// Whether the local copy of a cloud storage name holds commits its remote has not seen.
bool unsynced_local_commits(const QByteArray &name);

// What the steps of a sync hand each other. The repository and branch are the worker's while a step
// runs there.
struct QMLManager::CloudSync {
	QByteArray name;
	timestamp_t currentDiveTimestamp = 0;
	bool online = false;
	// A sign-in from no-cloud mode: the account's log takes the place of the no-cloud one.
	bool fromNoCloudLog = false;
	git_repository *git = nullptr;
	const char *branch = nullptr;
	bool differs = false;
	QString syncErrors;
	std::string accessProblem;
	// The damaged copies put aside that wait for their rescue (newest first), and the log in view
	// kept for it.
	std::vector<std::string> moved;
	std::unique_ptr<QTemporaryDir> viewDir;
	std::string view;
	bool viewLost = false;
	bool refused = false;
	// The server was reached, yet the copy has commits it did not take.
	bool unsent = false;
	std::function<void()> after;

	~CloudSync() { dropRepository(); }
	void dropRepository()
	{
		if (git && git != unusable_git_repository)
			git_repository_free(git);
		free((void *)branch);
		git = nullptr;
		branch = nullptr;
	}
	void finish()
	{
		std::function<void()> call = std::move(after);
		after = nullptr;
		if (call)
			call();
	}
};

// The changes set aside: the log in view saved into a repository of its own ("" when that
// failed), and which of its dives are the changed or added ones.
struct QMLManager::KeptChanges {
	std::unique_ptr<QTemporaryDir> dir;
	std::string view;
	// Why they could not be saved, in words.
	QString why;
	// Starts of the dives changed or added in view.
	std::vector<timestamp_t> changed;
	// Identities of the dives of the view as they were read: the read log's own say.
	std::set<uint64_t> unchanged;
};

// What the take-in of kept changes found: the dives taken in, and the changed ones the read log
// holds too, whose change is not kept.
struct QMLManager::KeptTakeIn {
	std::shared_ptr<KeptChanges> kept;
	int error = 0;
	std::vector<timestamp_t> taken;
	std::vector<timestamp_t> notKept;
	bool saved = false;
	bool synced = false;
};

// Sends the commits of the cache of a cloud storage name to the cloud (a sync whose reload is
// done): whether none is left unsent. On the worker; the reported errors go into *errors.
bool push_local_commits(const QByteArray &name, QString *errors);

struct QMLManager::PendingLoad {
	// Made first: the log shown moves aside before a read starts. None for a job that reads no
	// log.
	std::unique_ptr<StashedLog> old;
	// The read forced local only: prefs.git_local_only becomes gitLocalOnly once it is done.
	bool localOnly = false;
	bool gitLocalOnly = false;
	// The sync with the cloud this is a step of, which is what a refusal then names, and which
	// ends with it when the controller drops it.
	std::shared_ptr<CloudSync> sync;
	std::function<void(int)> then;
	std::unique_ptr<log_read> read;
};

#endif
