// A sync with the cloud in its steps on the worker (the check against the server, the reload of
// what it brought, the rescue of a damaged copy put aside, the import of the no-cloud log) and what
// the controller does between them.
#include "qmlmanager.h"
#include "qmlmanager-log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QThread>
#include <errno.h>
#include <fcntl.h>
#include <set>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/file-read.h"
#include "core/git/git-access.h"
#include "core/git/git-guard.h"
#include "core/git/git-rescue.h"
#include "core/git/git-sync.h"
#include "core/git/load-git.h"
#include "core/import-once.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/save-xml.h"
#include "core/tolvenmark-qt/generalsettingsobjectwrapper.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "qt-models/divelistmodel.h"

void QMLManager::loadDivesWithValidCredentials()
{
	syncWithCloud(nullptr);
}

void QMLManager::syncWithCloud(std::function<void()> after)
{
	if (refuseWhileLoading("syncing with the cloud")) {
		if (after)
			after();
		return;
	}
	auto sync = std::make_shared<CloudSync>();
	sync->after = [this, after] {
		// Changes set aside for a reload that did not come are still in view.
		m_keptChanges.reset();
		if (after)
			after();
		if (m_localOnlyAfterSync) {
			prefs.git_local_only = *m_localOnlyAfterSync;
			m_localOnlyAfterSync.reset();
		}
	};
	sync->currentDiveTimestamp = selectedDiveTimestamp();
	QString url;
	if (getCloudURL(url)) {
		QString errorString = take_error_text();
		appendTextToLog(errorString);
		setStartPageText(in_red(tr("Cloud storage error: %1").arg(errorString)));
		revertToNoCloudBecause(tr("cloud storage error: %1").arg(errorString));
		sync->finish();
		return;
	}
	// No git access may start while this one runs.
	alreadySaving = true;
	const unsigned long met = damaged_objects_met();
	// A save that met an object of the copy that can no longer be read sets the changes aside:
	// the copy is checked whole, put aside, and the rescue takes in the log in view.
	const bool saved = commitBeforeReload();
	const bool damagedSave = damaged_objects_met() != met;
	if (!saved) {
		// The newer log a sync may bring would take the place of the unsaved changes.
		appendTextToLog(QStringLiteral("the unsaved changes could not be saved: not syncing"));
		alreadySaving = false;
		sync->finish();
		return;
	}
	sync->name = url.toUtf8();
	sync->online = !prefs.git_local_only;
	sync->fromNoCloudLog = credentialStatus() != CS_NOCLOUD && savesToNoCloudLog();
	const std::string loaded = saved_git_id && !damagedSave ? saved_git_id : "";
	// The network, the copy and the log's tables (a merge reads saves the way a load does) are the
	// worker's; the list keeps showing the log meanwhile, from what its rows hold.
	PendingLoad *load = startJob(
	    [sync, loaded] {
		    // A copy that cannot be read would fail this sync and every later one: it is replaced
		    // from the cloud, and what only it held is taken in after the reload.
		    put_aside_unreadable_copy(sync->name.constData(), loaded.c_str());
		    const unsigned long met = damaged_objects_met();
		    auto check = [sync] {
			    sync->differs =
				check_git_sha(sync->name.constData(), &sync->git, &sync->branch) != 0 ||
				(merged_git_id && *merged_git_id) || sync->fromNoCloudLog;
		    };
		    check();
		    // The log in view was read whole, but the push met an object of the copy that can no
		    // longer be read (storage gone bad since): damaged all the same, and replaced now.
		    if (damaged_objects_met() != met &&
			put_aside_unreadable_copy(sync->name.constData(), nullptr)) {
			    sync->dropRepository();
			    check();
		    }
		    sync->syncErrors = take_error_text();
		    sync->accessProblem = take_copy_access_problem();
		    sync->moved = moved_copies_to_rescue(sync->name.constData());
		    sync->unsent = sync->online && sync->moved.empty() && !sync->syncErrors.isEmpty() &&
				   unsynced_local_commits(sync->name);
		    // The rescue follows the reload.
		    sync->differs = sync->differs || !sync->moved.empty();
		    return 0;
	    },
	    false, [this, sync](int) { syncChecked(sync); });
	load->sync = sync;
	// Now a sync's: a form's save waits for it instead of being refused.
	emit logLoadingChanged();
}

void QMLManager::syncChecked(const std::shared_ptr<CloudSync> &sync)
{
	// What went wrong in the sync is reported, not returned: the local copy is used either way.
	const QString &syncErrors = sync->syncErrors;
	if (!syncErrors.isEmpty())
		appendTextToLog(syncErrors);
	if (!sync->accessProblem.empty()) {
		revertToNoCloudBecause(tr("the account's copy on this device could not be opened"));
		showCopyAccessProblem(QString::fromStdString(sync->accessProblem));
		alreadySaving = false;
		sync->finish();
		return;
	}
	// A damaged copy was moved aside: the cloud's log replaces the one in view, which may hold
	// dives that are nowhere else.
	if (!sync->moved.empty() && dive_table.nr) {
		sync->viewDir = std::make_unique<QTemporaryDir>();
		if (sync->viewDir->isValid())
			sync->view = keep_view(sync->viewDir->path(), branch_of(sync->name));
		sync->viewLost = sync->view.empty();
	}
	// The server answered and refused the password: not an unreachable server.
	sync->refused =
	    sync->online && syncErrors.contains(QLatin1String("Authentication to cloud storage failed"));
	if (sync->online && !sync->refused) {
		const bool offline = syncErrors.contains(QLatin1String("Cannot connect to cloud server")) ||
				     syncErrors.contains(QLatin1String("Cannot sync with cloud server"));
		setCloudOffline(offline);
		sync->unsent = sync->unsent && !offline;
		if (syncErrors.isEmpty())
			setSyncPending(false);
	}
	if (!sync->differs) {
		// A sync that failed (a push refused, say) shows nothing about the cache.
		if (syncErrors.isEmpty())
			appendTextToLog(QStringLiteral("Cloud sync shows local cache was current"));
		syncDone(sync);
		return;
	}
	appendTextToLog(QStringLiteral("Cloud sync brought newer data, reloading the dive list"));
	if (sync->git == unusable_git_repository)
		appendTextToLog(QStringLiteral("didn't receive valid git repo, try again"));
	else if (sync->git)
		appendTextToLog(
		    QStringLiteral("have repository and branch %1").arg(QString::fromUtf8(sync->branch)));
	PendingLoad *load = startJob(
	    [sync] {
		    int error;
		    const char *branch = sync->branch;
		    git_repository *git = sync->git;
		    // The load takes the repository and the branch over.
		    sync->branch = nullptr;
		    sync->git = nullptr;
		    if (git == unusable_git_repository) {
			    free((void *)branch);
			    error = parse_file(sync->name.constData());
		    } else if (!git) {
			    free((void *)branch);
			    error = report_error("no git repository at %s", sync->name.constData());
		    } else {
			    error = git_load_dives(git, branch);
			    // Said in words, not as the reader's complaint about the server's address.
			    if (error)
				    say_damaged_cloud_copy(sync->name.constData());
		    }
		    if (!error)
			    process_dives(false, false);
		    return error;
	    },
	    true, nullptr);
	load->sync = sync;
	load->then = [this, sync, load](int error) { syncReloaded(sync, error, *load->old); };
}

void QMLManager::syncReloaded(const std::shared_ptr<CloudSync> &sync, int error, StashedLog &old)
{
	const QByteArray &name = sync->name;
	if (error) {
		old.restore();
		// Once the cloud's copy can be read, the moved copy is looked at again.
		for (const std::string &moved : sync->moved)
			record_moved_copy(moved);
		report_error("failed to open file %s", name.constData());
		QString errorString = take_error_text();
		appendTextToLog(errorString);
		if (sync->fromNoCloudLog) {
			// The no-cloud log is back as it was, whole: it may be saved.
			setNotificationText(tr("Signing in did not complete: the account's dives could "
					       "not be loaded from the cloud server. The dives kept "
					       "without an account stay as they are; sign in again to "
					       "retry"));
		} else {
			m_loadFailed = true;
			setNotificationText(errorString);
		}
		revertToNoCloudBecause(tr("the account's dives could not be loaded from the cloud server"));
		sync->finish();
		return;
	}
	report_error("filename is now %s", name.constData());
	appendTextToLog(take_error_text());
	set_filename(name.constData(), true);
	clear_dive_list_model();
	old.release();
	m_loadFailed = false;
	m_keepsNoCloudLog = false;
	consumeFinishedLoad(sync->currentDiveTimestamp);
	if (sync->moved.empty()) {
		// What was changed over a log that could not be saved joins the log just loaded.
		takeInKeptChanges(sync, [this, sync](const QString &said) {
			if (!said.isEmpty()) {
				appendTextToLog(said);
				setNotificationText(said);
			}
			syncDone(sync);
		});
		return;
	}
	// The rescue takes in the whole view, which holds the changes set aside.
	m_keptChanges.reset();
	takeInMovedCopy(sync, [this, sync](const QString &rescued) {
		appendTextToLog(rescued);
		setNotificationText(rescued);
		syncDone(sync);
	});
}

void QMLManager::syncDone(const std::shared_ptr<CloudSync> &sync)
{
	// The page's last words were the push's progress; what the merge kept or a storage problem,
	// said below, tells more.
	if (sync->unsent && !sync->refused)
		setNotificationText(tr("The changes saved on this device could not be sent to the cloud: "
				       "the cloud server did not take them. They stay saved here, and the "
				       "next sync tries again."));
	// Said last: the sync's and the load's progress messages would hide what the merge kept.
	QString notices = QString::fromStdString(take_sync_notices());
	if (!notices.isEmpty()) {
		appendTextToLog(notices);
		setNotificationText(notices);
	}
	// The server answered; this device could not keep what it sent.
	if (storage_problem_in(sync->syncErrors.toStdString()) != storage_problem::none)
		setNotificationText(saveFailureText(sync->syncErrors, failed_step::sync));
	if (sync->refused) {
		// Nothing came from the cloud: the account is not loaded from it, and a switch from
		// no-cloud mode imports nothing.
		const bool fromNoCloud = switchingFromNoCloud();
		revertToNoCloudBecause(tr("the cloud server refused the password"));
		if (!fromNoCloud)
			passwordRefused(tr("Cloud credentials are invalid"));
		sync->finish();
		return;
	}
	alreadySaving = false;
	setLoadFromCloud(true);
	// The copy was read and synced: a word that it could not be read has no cause any more.
	if (m_startPageSaysCopyProblem)
		setStartPageText(QString());
	auto ended = [this, sync] {
		if (currentGitLocalOnly) {
			currentGitLocalOnly = false;
			prefs.git_local_only = true;
		}
		sync->finish();
	};
	if (!switchingFromNoCloud()) {
		ended();
		return;
	}
	git_storage_update_progress(
	    tr("Loading dives from local storage ('no cloud' mode)").toUtf8().constData());
	importNoCloudLog(sync, [this, ended] {
		if (m_noCloudRead)
			appendTextToLog(
			    QStringLiteral("%1 dives loaded after importing nocloud local storage")
				.arg(dive_table.nr));
		// Imported once: a later sync of this account must not import the same dives again.
		setOldStatus(credentialStatus());
		leavingNoCloud = false;
		saveChangesLocal();
		recordNoCloudImport();
		setNoCloudImportPending(false);
		if (!syncToCloud()) {
			appendTextToLog(
			    QStringLiteral("taking things back offline now that storage is synced"));
			prefs.git_local_only = true;
		}
		ended();
	});
}

static QString paths_text(const std::vector<std::string> &paths)
{
	QStringList text;
	for (const std::string &path : paths)
		text << QString::fromStdString(path);
	return text.join(QStringLiteral(", "));
}

// The identities of the no-cloud dives an account took, at the top level of the settings store,
// one key per account: the no-cloud log is this device's alone, and so is the record.
static QString nocloud_taken_key()
{
	return QStringLiteral("noCloudImported") + pref_text(prefs.cloud_storage_email);
}

static std::set<uint64_t> nocloud_taken()
{
	std::set<uint64_t> taken;
	for (const QString &hex : QSettings().value(nocloud_taken_key()).toStringList()) {
		bool ok = false;
		const uint64_t id = hex.toULongLong(&ok, 16);
		if (ok && id)
			taken.insert(id);
	}
	return taken;
}

void QMLManager::takeInMovedCopy(const std::shared_ptr<CloudSync> &sync,
				 std::function<void(const QString &said)> then)
{
	appendTextToLog(
	    QStringLiteral("the local copy was damaged and moved to %1; taking in what only it held")
		.arg(paths_text(sync->moved)));
	auto rescue = std::make_shared<copy_rescue>();
	// The worker adds to the cloud's log: the list must not read it meanwhile.
	clear_dive_list_model();
	PendingLoad *load = startJob(
	    [sync, rescue] {
		    const std::string branch = branch_of(sync->name);
		    const rescue_source shown = {sync->view, branch};
		    *rescue = rescue_moved_copies(sync->moved, branch.c_str(),
						  sync->view.empty() ? nullptr : &shown);
		    process_dives(true, false);
		    return 0;
	    },
	    false,
	    [this, sync, rescue, then](int) {
		    fill_dive_list_model();
		    movedCopyTaken(sync, rescue, then);
	    });
	load->sync = sync;
}

void QMLManager::movedCopyTaken(const std::shared_ptr<CloudSync> &sync,
				const std::shared_ptr<copy_rescue> &rescue,
				std::function<void(const QString &said)> then)
{
	auto rescued = [sync] {
		for (const std::string &moved : sync->moved)
			moved_copy_rescued(moved);
	};
	if (rescue->taken.empty()) {
		rescued();
		then(rescueReport(sync->moved, *rescue, false, false, sync->viewLost));
		return;
	}
	mark_divelist_changed(true);
	const bool saved = commitLocally();
	alreadySaving = true;
	if (!saved) {
		// The next sync takes them in again.
		then(rescueReport(sync->moved, *rescue, false, false, sync->viewLost));
		return;
	}
	rescued();
	// The cache is ahead of the cloud now: this sync only sends.
	const bool localOnly = prefs.git_local_only;
	prefs.git_local_only = false;
	auto synced = std::make_shared<bool>(false);
	auto errors = std::make_shared<QString>();
	PendingLoad *load = startJob(
	    [sync, synced, errors] {
		    *synced = push_local_commits(sync->name, errors.get());
		    return 0;
	    },
	    false,
	    [this, sync, rescue, then, localOnly, synced, errors](int) {
		    prefs.git_local_only = localOnly;
		    if (!errors->isEmpty())
			    appendTextToLog(*errors);
		    setSyncPending(!*synced);
		    then(rescueReport(sync->moved, *rescue, true, *synced, sync->viewLost));
	    });
	load->sync = sync;
}

QString QMLManager::rescueReport(const std::vector<std::string> &moved, const copy_rescue &rescue, bool saved,
				 bool synced, bool viewLost) const
{
	QStringList said;
	if (moved.size() == 1)
		said << tr("The copy of your dive log on this device was damaged. It was put aside (in %1) "
			   "and the copy in the cloud was taken in its place.")
			    .arg(paths_text(moved));
	else
		said << tr("The copies of your dive log on this device were damaged. They were put aside "
			   "(in %1) and the copy in the cloud was taken in their place.")
			    .arg(paths_text(moved));
	if (!rescue.taken.empty()) {
		const int n = (int)rescue.taken.size();
		const QString dates = dive_dates(rescue.taken);
		const QString which =
		    n == 1 ? tr("The dive that was only on this device (%1)").arg(dates)
			   : tr("The %1 dives that were only on this device (%2)").arg(n).arg(dates);
		if (synced)
			said << tr("%1: taken into it and synced to the cloud.").arg(which);
		else if (saved)
			said << tr("%1: taken into it and saved on this device, but not synced to the cloud "
				   "yet; the next sync sends them.")
				    .arg(which);
		else
			said << tr("%1: in the list, but not saved yet.").arg(which);
	}
	if (!rescue.lost.empty()) {
		// A save's time is a moment, not a dive's local clock reading.
		QStringList times;
		for (const local_save &save : rescue.lost)
			times << QLocale().toString(QDateTime::fromSecsSinceEpoch(save.when),
						    QLocale::ShortFormat);
		said << tr("What was saved on this device at %1 could not be read and is lost: add "
			   "those dives again.")
			    .arg(times.join(QStringLiteral(", ")));
	}
	if (!rescue.unreadable.empty()) {
		const int n = (int)rescue.unreadable.size();
		const QString dates = dive_dates(rescue.unreadable);
		said
		    << (n == 1
			    ? tr("The dive of %1 could not be read in the damaged copy and is lost: add it "
				 "again.")
				  .arg(dates)
			    : tr("The %1 dives of %2 could not be read in the damaged copy and are lost: add "
				 "them again.")
				  .arg(n)
				  .arg(dates));
	}
	if (viewLost)
		said << tr("The dives that were in the list could not be set aside to be compared with the "
			   "cloud's: a dive added after the damage may be lost.");
	if (rescue.taken.empty() && rescue.lost.empty() && rescue.unreadable.empty() && !viewLost)
		said << tr("Every dive of this device was in the cloud already: nothing was lost.");
	return said.join(QLatin1Char(' '));
}

void QMLManager::showCopyAccessProblem(const QString &problem)
{
	appendTextToLog(problem);
	setStartPageText(in_red(problem));
	m_startPageSaysCopyProblem = true;
	setNotificationText(problem);
}

void QMLManager::mergeLocalRepo()
{
	importNoCloudLog(nullptr, nullptr);
}

void QMLManager::importNoCloudLog(const std::shared_ptr<CloudSync> &sync, std::function<void()> then)
{
	m_noCloudRead.reset();
	if (refuseWhileLoading("merging the no-cloud dive log")) {
		if (then)
			then();
		return;
	}
	auto mark = std::make_shared<log_before_read>(mark_log_before_read());
	const QByteArray name = nocloud_storage_name().toUtf8();
	// The worker adds to the account's log: the list must not read it meanwhile.
	clear_dive_list_model();
	PendingLoad *load = startJob(
	    [name] {
		    // Reading the no-cloud repository must not make its commit the one the account's
		    // log came from.
		    std::string gitId = current_git_id();
		    // A no-cloud log without a dive saved yet is an empty one.
		    int error = read_log(name.constData());
		    set_current_git_id(gitId);
		    return error;
	    },
	    false,
	    [this, mark, then](int error) {
		    noCloudLogRead(*mark, error);
		    fill_dive_list_model();
		    if (then)
			    then();
	    });
	load->sync = sync;
}

void QMLManager::noCloudLogRead(const log_before_read &mark, int error)
{
	if (error) {
		// Nothing of a half-read log joins the account's.
		drop_dives_read(mark);
		const QString reason = take_error_text();
		appendTextToLog(QStringLiteral("merging the no-cloud dive log failed: ") + reason);
		setNotificationText(
		    tr("The dives kept without an account could not be imported: %1").arg(reason));
		return;
	}
	// Each dive of the no-cloud log is taken once; what the account did with it since (kept,
	// changed or deleted) stands, and so does a dive changed in no-cloud mode after it was taken.
	std::vector<uint64_t> read = identities_read_since(mark);
	const int known = drop_known_dives_read(mark, nocloud_taken());
	if (known)
		appendTextToLog(QStringLiteral("%1 dives of the no-cloud log were imported before: not again")
				    .arg(known));
	process_dives(true, false);
	m_noCloudRead = std::move(read);
}

void QMLManager::recordNoCloudImport()
{
	if (!m_noCloudRead)
		return;
	std::vector<uint64_t> read = std::move(*m_noCloudRead);
	m_noCloudRead.reset();
	// Only what is committed counts as taken: a dive that never reached the account's log is taken
	// at the next return.
	if (unsaved_changes()) {
		appendTextToLog(QStringLiteral("the imported no-cloud dives are not saved yet"));
		return;
	}
	// The dives the no-cloud log holds now: one deleted there can never come again.
	std::set<uint64_t> ids(read.begin(), read.end());
	QStringList hex;
	for (uint64_t id : ids)
		hex << QStringLiteral("%1").arg(id, 16, 16, QLatin1Char('0'));
	store_setting(QString(), nocloud_taken_key().toUtf8().constData(), hex);
}
