// Saving the log from the controller and the words of a save that failed, the quit, the progress
// callbacks that the lower layers call while they work, and the helpers over the log's globals
// that the controller's reads and syncs share (qmlmanager-log.h).
#include "qmlmanager.h"
#include "qmlmanager-log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QThread>
#include <errno.h>
#include <fcntl.h>
#include <map>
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

std::string current_git_id()
{
	return saved_git_id ? saved_git_id : "";
}

void set_current_git_id(const std::string &id)
{
	git_oid oid;
	if (!id.empty() && git_oid_fromstr(&oid, id.c_str()) == 0)
		set_git_id(&oid);
	else
		clear_git_id();
}

QString current_filename()
{
	return existing_filename ? QString::fromUtf8(existing_filename) : QString();
}

void clear_dive_list_model()
{
	if (DiveListModel *model = DiveListModel::instance())
		model->clear();
}

void fill_dive_list_model()
{
	if (DiveListModel *model = DiveListModel::instance()) {
		model->clear();
		model->addAllDives();
	}
}

// The unit system, units and graph choices stored with the log become the ones in use.
void adopt_stored_display_choices()
{
	prefs.unit_system = git_prefs.unit_system;
	if (git_prefs.unit_system == IMPERIAL)
		git_prefs.units = IMPERIAL_units;
	else if (git_prefs.unit_system == METRIC)
		git_prefs.units = SI_units;
	prefs.units = git_prefs.units;
	prefs.tankbar = git_prefs.tankbar;
	prefs.dcceiling = git_prefs.dcceiling;
	prefs.show_ccr_setpoint = git_prefs.show_ccr_setpoint;
	prefs.show_ccr_sensors = git_prefs.show_ccr_sensors;
	prefs.pp_graphs.po2 = git_prefs.pp_graphs.po2;
}

QString take_error_text()
{
	return QString::fromStdString(get_error_string());
}

// Whether the no-cloud repository holds anything a save could write over: a folder that is not
// there yet, or one that a start on a full or read-only home left without a single object, holds
// nothing.
bool nocloud_log_stored()
{
	const QString name = nocloud_storage_name();
	const QString path = name.left(name.lastIndexOf('['));
	QFileInfo info(path);
	if (!info.exists() && !info.isSymLink())
		return false;
	if (!info.isDir())
		return true;
	QDir dir(path);
	const QStringList entries =
	    dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
	if (entries.isEmpty())
		return false;
	if (entries != QStringList{QStringLiteral(".git")})
		return true;
	QDirIterator objects(path + QStringLiteral("/.git/objects"),
			     QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
	return objects.hasNext();
}

// The save goes to the no-cloud repository, named or made by default.
bool saving_to_nocloud_log()
{
	return !existing_filename || !*existing_filename ||
	       same_string(existing_filename, nocloud_storage_name().toUtf8().constData());
}

// The branch of a git storage name, "" when it has none.
std::string branch_of(const QByteArray &name)
{
	std::string loc, branch;
	if (!split_location_and_branch(name.constData(), loc, branch))
		return std::string();
	return branch;
}

// The log in view, saved into a repository of its own in `dir`: what was added here after the
// copy was damaged is nowhere else. The repository's folder, "" when the save failed.
std::string keep_view(const QString &dir, const std::string &branch)
{
	if (branch.empty())
		return std::string();
	std::string path = dir.toStdString() + "/view";
	std::string name = path + "[" + branch + "]";
	std::string id = current_git_id();
	bool ok = git_create_local_repo(name.c_str()) == 0 && save_dives(name.c_str()) == 0;
	set_current_git_id(id);
	if (!ok) {
		fprintf(stderr, "keeping the log in view failed: %s\n", get_error_string().c_str());
		return std::string();
	}
	return path;
}

QString dive_dates(const std::vector<timestamp_t> &times)
{
	QStringList dates;
	for (timestamp_t when : times)
		dates << get_short_dive_date_string(when);
	return dates.join(QStringLiteral(", "));
}

// What kept a save from being made, as the diver is told it after the fact: the storage's
// problem, or the reported refusal without what it says of changes still in view.
QString failure_reason(const QString &errors)
{
	switch (storage_problem_in(errors.toStdString())) {
	case storage_problem::full:
		return QCoreApplication::translate("QMLManager", "the storage of this device is full");
	case storage_problem::not_writable:
		return QCoreApplication::translate(
		    "QMLManager", "the files of the dive log on this device may not be written");
	case storage_problem::none:
		break;
	}
	QString why = errors.section('\n', 0, 0);
	const QString prefix = QStringLiteral("Not saved: ");
	if (why.startsWith(prefix))
		why = why.mid(prefix.size());
	const int kept = why.indexOf(QStringLiteral(". Your changes stay here"));
	return kept > 0 ? why.left(kept) : why;
}

// Word of a close whose save failed, for the next start: beside the folder of the local
// repositories, which may still be written when they may not or their storage is full.
QString unsaved_at_close_file()
{
	return QString::fromUtf8(system_default_directory()) + QStringLiteral("/unsaved-at-close");
}

QString QMLManager::saveFailureText(const QString &errors, failed_step step)
{
	QString why, remedy;
	switch (storage_problem_in(errors.toStdString())) {
	case storage_problem::full:
		remedy = tr("free some space");
		break;
	case storage_problem::not_writable:
		remedy = tr("allow them to be written");
		break;
	case storage_problem::none:
		return errors;
	}
	why = failure_reason(errors);
	switch (step) {
	case failed_step::save:
		return tr("Not saved: %1. Your changes stay here: %2, then save again.").arg(why, remedy);
	case failed_step::sync:
		return tr("Not synced: %1, so the data of the cloud could not be kept here: %2, then sync "
			  "again.")
		    .arg(why, remedy);
	case failed_step::create:
		return tr("The dive log could not be created: %1. Dives you add stay here: %2, then save "
			  "again.")
		    .arg(why, remedy);
	}
	return errors;
}

// Whether the local copy of a cloud storage name holds commits its remote has not seen: the branch
// differs from what the last sync left as its upstream. Reads the cache only, never the network.
bool unsynced_local_commits(const QByteArray &name)
{
	const char *branch = nullptr, *remote = nullptr;
	if (!is_git_repository(name.constData(), &branch, &remote, true) || !branch || !remote) {
		free((void *)branch);
		free((void *)remote);
		return false;
	}
	char *dir = get_local_dir(remote, branch);
	git_repository *repo = nullptr;
	git_reference *local = nullptr, *upstream = nullptr;
	bool unsynced = false;
	if (dir && open_guarded_repository(&repo, dir) == 0 &&
	    git_branch_lookup(&local, repo, branch, GIT_BRANCH_LOCAL) == 0)
		unsynced = branch_upstream(&upstream, local) != 0 ||
			   !git_oid_equal(git_reference_target(local), git_reference_target(upstream));
	git_error_clear();
	git_reference_free(upstream);
	git_reference_free(local);
	git_repository_free(repo);
	free(dir);
	free((void *)branch);
	free((void *)remote);
	return unsynced;
}

QString damaged_log_notice(const std::string &damage, damaged_log_way way)
{
	const char *next = nullptr;
	switch (way) {
	case damaged_log_way::left_alone:
		next = QT_TRANSLATE_NOOP(
		    "QMLManager", ". Your stored dives are left as they are: nothing is saved over them.");
		break;
	case damaged_log_way::sync_follows:
		next = QT_TRANSLATE_NOOP("QMLManager",
					 ". A sync with the cloud brings the copy stored on the server.");
		break;
	case damaged_log_way::sign_in:
		next = QT_TRANSLATE_NOOP("QMLManager", ". Sign in to bring the copy stored on the server.");
		break;
	}
	return QString::fromStdString(damage) + QCoreApplication::translate("QMLManager", next);
}

QString nocloud_storage_name()
{
	return QString::fromUtf8(system_default_directory()) +
	       QStringLiteral("/cloudstorage/localrepo[master]");
}

bool shows_nocloud_file()
{
	return same_string(existing_filename, nocloud_storage_name().toUtf8().constData());
}

static QString application_state_name(Qt::ApplicationState state)
{
	switch (state) {
	case Qt::ApplicationSuspended:
		return QStringLiteral("suspended");
	case Qt::ApplicationHidden:
		return QStringLiteral("hidden");
	case Qt::ApplicationInactive:
		return QStringLiteral("inactive");
	case Qt::ApplicationActive:
		return QStringLiteral("active");
	}
	return QStringLiteral("none of the four: 0x") + QString::number(int(state), 16);
}

void QMLManager::applicationStateChanged(Qt::ApplicationState state)
{
	if (!timer.isValid())
		timer.start();
	appendTextToLog(QStringLiteral("AppState changed to ") + application_state_name(state) + " with " +
			(alreadySaving ? "" : "no ") + "save ongoing and " +
			(unsaved_changes() ? "" : "no ") + "unsaved changes");
	if (state == Qt::ApplicationInactive && !alreadySaving && unsaved_changes()) {
		saveChangesCloud(false);
		appendTextToLog(QStringLiteral("done saving to git local / remote"));
	}
}

void QMLManager::quit()
{
	if (unsaved_changes())
		saveChangesCloud(false);
	QCoreApplication::quit();
}

void QMLManager::queueWorkerProgress(const QString &text)
{
	{
		std::lock_guard<std::mutex> hold(m_workerProgressLock);
		m_workerProgress << text;
	}
	// Called by name: no functor made on the worker is read on this thread.
	QMetaObject::invokeMethod(this, "showWorkerProgress", Qt::QueuedConnection);
}

void QMLManager::showWorkerProgress()
{
	QStringList texts;
	{
		std::lock_guard<std::mutex> hold(m_workerProgressLock);
		texts.swap(m_workerProgress);
	}
	for (const QString &text : texts) {
		appendTextToLog(text);
		// A text of a read already taken would hide what its end said (a damaged log, say).
		if (showsProgress() && m_pendingLoad)
			setProgressNotification(text);
	}
}

int gitProgressCB(const char *text)
{
	// Looked up on every call: a controller may go and another come within one process.
	QMLManager *manager = QMLManager::instance();
	if (!manager)
		return 0;
	const QString message = QString::fromUtf8(text ? text : "");
	if (QThread::currentThread() != manager->thread()) {
		// A read or a sync step on the worker: only a copy of the text crosses over.
		manager->queueWorkerProgress(message);
		return 0;
	}
	// A save on the window's thread runs no events: the page control that started it may be
	// torn down by them while its handler still runs.
	manager->appendTextToLog(message);
	if (manager->showsProgress())
		manager->setProgressNotification(message);
	return 0;
}

void progressCallback(const char *text)
{
	QMLManager *manager = QMLManager::instance();
	if (!manager)
		return;
	// Called on the download thread: only a copy of the text crosses to the controller's thread.
	QString message = QString::fromUtf8(text ? text : "");
	QMetaObject::invokeMethod(
	    manager,
	    [manager, message] {
		    manager->appendTextToLog(message);
		    manager->setProgressMessage(message);
	    },
	    Qt::QueuedConnection);
}

void appendTextToLogStandalone(const char *text)
{
	if (QMLManager *manager = QMLManager::instance())
		manager->appendTextToLog(QString::fromUtf8(text ? text : ""));
}

void QMLManager::changesNeedSaving()
{
	if (refuseWhileLoading("saving"))
		return;
	mark_divelist_changed(true);
	// The quit saves them on this device, and only there.
	if (m_quitting)
		return;
	saveChangesCloud(false);
}

bool QMLManager::savesToNoCloudLog() const
{
	if (credentialStatus() == CS_NOCLOUD || m_keepsNoCloudLog)
		return true;
	// The form opened from no-cloud mode: the log behind it is still the no-cloud one.
	return credentialStatus() != CS_VERIFIED && shows_nocloud_file();
}

bool QMLManager::refusesAccountSave() const
{
	if (savesToNoCloudLog() || loadFromCloud())
		return false;
	return m_loadFailed || !saved_git_id || !*saved_git_id || shows_nocloud_file();
}

void QMLManager::setNoCloudImportPending(bool pending)
{
	if (pending)
		store_setting(QString(), "noCloudImportPending", pref_text(prefs.cloud_storage_email));
	else
		QSettings().remove(QStringLiteral("noCloudImportPending"));
}

bool account_copy_holds_no_log(const char *name)
{
	std::string loc, branch;
	if (!name || !split_location_and_branch(name, loc, branch) || loc.find("://") == std::string::npos)
		return false;
	char *dir = get_local_dir(loc.c_str(), branch.c_str());
	const bool missing = dir && copy_holds_no_log(dir, branch.c_str());
	free(dir);
	return missing;
}

static bool account_copy_missing()
{
	return account_copy_holds_no_log(existing_filename);
}

// A refused save of an account never loaded from the cloud.
static QString not_loaded_yet_text()
{
	return QCoreApplication::translate(
	    "QMLManager", "Not saved: the account's dives have not been loaded from the cloud yet. Your "
			  "changes stay in the list and are saved once they are loaded (Manual sync "
			  "with cloud); closing the program before then loses them.");
}

QString QMLManager::unsavableWhy() const
{
	const bool account = credentialStatus() != CS_NOCLOUD && !savesToNoCloudLog();
	if (account && ((!loadFromCloud() && !m_loadFailed) || account_copy_missing()))
		return tr("the account's dives have not been loaded from the cloud yet");
	return tr("the dive log stored on this device could not be read, and saving would have written "
		  "over it");
}

bool QMLManager::refuseSaveAfterFailedLoad()
{
	if (!m_loadFailed)
		return false;
	// A no-cloud log that could not be made at the start (a full or read-only home) has nothing
	// stored to protect: the save makes it.
	if (credentialStatus() == CS_NOCLOUD && saving_to_nocloud_log() && !nocloud_log_stored()) {
		appendTextToLog(QStringLiteral("the no-cloud dive log does not exist yet: creating it"));
		m_loadFailed = false;
		return false;
	}
	appendTextToLog(QStringLiteral("the last load failed: not saving over the stored dive log"));
	m_saveFailureWhy = unsavableWhy();
	// What is promised is what happens: the next read or sync that loads the log takes the
	// changes in (commitBeforeReload); a quit before that loses them and says so at the next start.
	if (credentialStatus() == CS_NOCLOUD || savesToNoCloudLog())
		setNotificationText(
		    tr("Not saved: the dive log stored on this device could not be read, and "
		       "saving now would write over it. Your changes stay in the list and are "
		       "saved once the log has been read; closing the program before then "
		       "loses them."));
	else if (account_copy_missing())
		setNotificationText(not_loaded_yet_text());
	else
		setNotificationText(
		    tr("Not saved: the dive log stored on this device could not be read, and "
		       "saving now would write over it. Your changes stay in the list and are "
		       "saved once it can be read (Manual sync with cloud); closing the program "
		       "before then loses them."));
	return true;
}

bool QMLManager::commitLocally()
{
	if (!existing_filename || !*existing_filename) {
		appendTextToLog(QStringLiteral("no dive log file to save to"));
		return false;
	}
	alreadySaving = true;
	bool gitLocalOnly = prefs.git_local_only;
	prefs.git_local_only = true;
	int error = save_dives(existing_filename);
	prefs.git_local_only = gitLocalOnly;
	alreadySaving = false;
	m_saveFailed = error != 0;
	m_saveMetOtherChanges = false;
	if (error) {
		// The file name and the unsaved mark stay, so that the next save can still succeed.
		QString errorString = take_error_text();
		m_saveMetOtherChanges = errorString.contains(
		    QLatin1String("The git branch does not match the git parent of the source"));
		m_saveFailureWhy = failure_reason(errorString);
		appendTextToLog(errorString);
		setNotificationText(saveFailureText(errorString, failed_step::save));
		return false;
	}
	mark_divelist_changed(false);
	// The account's commit reaches the cloud with the next sync.
	if (!savesToNoCloudLog())
		setSyncPending(true);
	return true;
}

// Starts of the dives changed or added since the log was read or saved.
static std::vector<timestamp_t> changed_dive_times()
{
	std::vector<timestamp_t> times;
	for (int i = 0; i < dive_table.nr; i++)
		if (!dive_cache_is_valid(dive_table.dives[i]))
			times.push_back(dive_table.dives[i]->when);
	return times;
}

// Why changes could not be saved, with the dives they were made to, for the record of a close.
static QString unsaved_with_dates(const QString &why, const std::vector<timestamp_t> &changed)
{
	if (changed.empty())
		return why;
	return QCoreApplication::translate("QMLManager",
					   "%1 (the dives changed or added since the log was read: %2)")
	    .arg(why, dive_dates(changed));
}

void QMLManager::setChangesAside(KeptChanges &kept)
{
	if (kept.dir->isValid())
		kept.view = keep_view(kept.dir->path(), "kept");
}

bool QMLManager::commitBeforeReload()
{
	m_keptChanges.reset();
	if (!unsaved_changes())
		return true;
	const bool unsavable = m_loadFailed || refusesAccountSave();
	const unsigned long met = damaged_objects_met();
	bool keep = unsavable;
	if (!unsavable) {
		appendTextToLog(QStringLiteral("saving unsaved changes before reloading"));
		if (commitLocally())
			return true;
		// A save that met an object of the copy that can no longer be read is no refusal: the
		// sync puts the copy aside, and the changes go with the log in view. Where the log was
		// changed elsewhere (a git commit in the copy, say), the reload reads that and takes in
		// what was changed here.
		keep = damaged_objects_met() != met || m_saveMetOtherChanges;
	}
	if (keep) {
		// Nothing may be saved over the stored log, and the log read next takes the place of
		// the one in view: its changed and added dives are set aside for it to take in.
		auto kept = std::make_shared<KeptChanges>();
		kept->why = unsavable ? unsavableWhy() : m_saveFailureWhy;
		kept->changed = changed_dive_times();
		for (int i = 0; i < dive_table.nr; i++)
			if (dive_cache_is_valid(dive_table.dives[i]) && dive_table.dives[i]->identity)
				kept->unchanged.insert(dive_table.dives[i]->identity);
		kept->dir = std::make_unique<QTemporaryDir>();
		appendTextToLog(QStringLiteral("setting aside %1 changed or added dives that could not be "
					       "saved")
				    .arg(kept->changed.size()));
		setChangesAside(*kept);
		m_keptChanges = std::move(kept);
		return true;
	}
	return false;
}

bool push_local_commits(const QByteArray &name, QString *errors)
{
	git_repository *git = nullptr;
	const char *gitBranch = nullptr;
	check_git_sha(name.constData(), &git, &gitBranch);
	if (git && git != unusable_git_repository)
		git_repository_free(git);
	free((void *)gitBranch);
	*errors = take_error_text();
	return !unsynced_local_commits(name);
}

void QMLManager::takeInKeptChanges(const std::shared_ptr<CloudSync> &sync,
				   std::function<void(const QString &said)> then)
{
	auto result = std::make_shared<KeptTakeIn>();
	result->kept = m_keptChanges;
	if (!result->kept) {
		then(QString());
		return;
	}
	appendTextToLog(QStringLiteral("taking in the changes set aside"));
	// The worker adds to the log just read: the list must not read it meanwhile.
	clear_dive_list_model();
	PendingLoad *load = startJob(
	    [result] {
		    const KeptChanges &kept = *result->kept;
		    if (kept.view.empty())
			    return result->error = -1;
		    log_before_read mark = mark_log_before_read();
		    std::map<uint64_t, const struct dive *> read;
		    for (int i = 0; i < dive_table.nr; i++)
			    read[dive_table.dives[i]->identity] = dive_table.dives[i];
		    // The read log's display choices stay; the reader takes an unchanged head as read.
		    const struct preferences shown = git_prefs;
		    const std::string id = current_git_id();
		    clear_git_id();
		    result->error =
			git_load_dives(open_local_git_repository(kept.view.c_str()), strdup("kept"));
		    set_current_git_id(id);
		    git_prefs = shown;
		    if (result->error) {
			    drop_dives_read(mark);
			    return result->error;
		    }
		    // A dive saved since it was read is as the log read holds it (the same tree); a change
		    // to a dive the log read holds otherwise cannot be told from a change made there
		    // since: the log read's stands, and the diver is told.
		    for (int i = mark.dives; i < dive_table.nr; i++) {
			    const struct dive *d = dive_table.dives[i];
			    auto there = read.find(d->identity);
			    if (!kept.unchanged.count(d->identity) && there != read.end() &&
				memcmp(there->second->git_id, d->git_id, sizeof(d->git_id)) != 0)
				    result->notKept.push_back(d->when);
		    }
		    drop_known_dives_read(mark, kept.unchanged);
		    for (int i = mark.dives; i < dive_table.nr; i++)
			    result->taken.push_back(dive_table.dives[i]->when);
		    process_dives(true, false);
		    return 0;
	    },
	    false,
	    [this, sync, result, then](int) {
		    fill_dive_list_model();
		    keptChangesTaken(sync, result, then);
	    });
	load->sync = sync;
}

void QMLManager::keptChangesTaken(const std::shared_ptr<CloudSync> &sync,
				  const std::shared_ptr<KeptTakeIn> &result,
				  std::function<void(const QString &said)> then)
{
	m_keptChanges.reset();
	if (result->error) {
		get_error_string();
		appendTextToLog(QStringLiteral("the changes set aside could not be read back"));
	} else if (!result->taken.empty()) {
		// The save ends no git access it did not start.
		const bool saving = alreadySaving;
		mark_divelist_changed(true);
		result->saved = commitLocally();
		alreadySaving = saving;
	}
	auto report = [this, result] {
		QStringList said;
		const KeptTakeIn &r = *result;
		if (r.error && !r.kept->changed.empty())
			said << tr("The changes made while the dive log could not be saved (to the dives "
				   "of %1) could not be kept: make them again.")
				    .arg(dive_dates(r.kept->changed));
		const QString added = r.synced	? tr("The dives added while the dive log could not be "
						      "saved (%1) are taken into it and synced to the cloud.")
				      : r.saved ? tr("The dives added while the dive log could not be "
						     "saved (%1) are taken into it and saved on this "
						     "device; the next sync sends them.")
						: tr("The dives added while the dive log could not be "
						     "saved (%1) are in the list, but not saved yet.");
		if (!r.taken.empty())
			said << added.arg(dive_dates(r.taken));
		if (!r.notKept.empty())
			said << tr("The changes made to the dives of %1 while the dive log could not be "
				   "saved were not kept: those dives are as the dive log holds them; make "
				   "the changes again.")
				    .arg(dive_dates(r.notKept));
		return said.join(QLatin1Char(' '));
	};
	if (!result->saved || !sync || !sync->online) {
		then(report());
		return;
	}
	// The cache is ahead of the cloud now: this step only sends.
	const bool localOnly = prefs.git_local_only;
	prefs.git_local_only = false;
	auto errors = std::make_shared<QString>();
	PendingLoad *load = startJob(
	    [sync, result, errors] {
		    result->synced = push_local_commits(sync->name, errors.get());
		    return 0;
	    },
	    false,
	    [this, result, errors, localOnly, report, then](int) {
		    prefs.git_local_only = localOnly;
		    if (!errors->isEmpty())
			    appendTextToLog(*errors);
		    setSyncPending(!result->synced);
		    then(report());
	    });
	load->sync = sync;
}

bool QMLManager::commitLogBeingLeft()
{
	if (!unsaved_changes())
		return true;
	if (m_loadFailed || refusesAccountSave()) {
		// Not over a log that was not read whole: the edits end here, said, and never reach
		// the log that comes next.
		appendTextToLog(QStringLiteral("dropping the unsaved changes of the dive log being left"));
		const std::vector<timestamp_t> changed = changed_dive_times();
		if (changed.empty())
			setNotificationText(tr("Unsaved changes were dropped: the dive log they belong to "
					       "could not be saved"));
		else
			setNotificationText(tr("Unsaved changes were dropped (to the dives of %1): the dive "
					       "log they belong to could not be saved")
						.arg(dive_dates(changed)));
		mark_divelist_changed(false);
		return true;
	}
	appendTextToLog(QStringLiteral("saving unsaved changes of the dive log being left"));
	if (commitLocally())
		return true;
	setNotificationText(tr("Unsaved changes could not be saved, the dive log was not switched"));
	return false;
}

void QMLManager::saveChangesLocal()
{
	// Never a half-read log over the stored one.
	if (refuseWhileLoading("saving"))
		return;
	if (!unsaved_changes()) {
		appendTextToLog(QStringLiteral("local save requested with no unsaved changes"));
		return;
	}
	if (refuseSaveAfterFailedLoad())
		return;
	if (credentialStatus() == CS_NOCLOUD) {
		if (!existing_filename || !*existing_filename ||
		    (saving_to_nocloud_log() && !nocloud_log_stored())) {
			const QString failure = prepareNoCloudRepo();
			if (!failure.isEmpty()) {
				m_saveFailed = true;
				m_saveFailureWhy = failure_reason(failure);
				setNotificationText(saveFailureText(failure, failed_step::save));
				return;
			}
		}
	} else if (refusesAccountSave()) {
		appendTextToLog(QStringLiteral("Don't save dives without loading from the cloud, first."));
		m_saveFailureWhy = unsavableWhy();
		setNotificationText(not_loaded_yet_text());
		return;
	}
	if (alreadySaving) {
		appendTextToLog(QStringLiteral("save operation already in progress, can't save locally"));
		return;
	}
	commitLocally();
}

void QMLManager::saveChangesCloud(bool forceRemoteSync)
{
	if (refuseWhileLoading("saving or syncing"))
		return;
	if (!unsaved_changes() && !forceRemoteSync) {
		appendTextToLog(QStringLiteral("asked to save changes but no unsaved changes"));
		return;
	}
	if (alreadySaving) {
		appendTextToLog(QStringLiteral("save operation in progress already"));
		return;
	}
	// Never for a change that will not be saved: the refusal says so instead.
	if (!unsaved_changes() || (!m_loadFailed && !refusesAccountSave()))
		gitProgressCB("Save changes to local cache");
	m_saveFailed = false;
	const unsigned long met = damaged_objects_met();
	saveChangesLocal();
	if (prefs.git_local_only && !forceRemoteSync)
		return;
	// A sync could bring a newer log in place of the unsaved changes: they are saved first. A save
	// that met an object of the copy that can no longer be read is the sync's to mend: it puts the
	// copy aside and takes the log in view into the fresh one; where the log was changed elsewhere,
	// the sync sets the changes aside for the log it reads.
	if (m_saveFailed && damaged_objects_met() == met && !m_saveMetOtherChanges) {
		appendTextToLog(QStringLiteral("the local save failed: not syncing"));
		return;
	}
	// The no-cloud log never goes to an account, also while a sign-in is tried. A change that
	// could not be saved is set aside by the sync and taken into the log it loads.
	if (savesToNoCloudLog()) {
		appendTextToLog(QStringLiteral("Don't save dives without loading from the cloud, first."));
		return;
	}
	// A refused password is not sent to the storage again: the server is asked whether it takes
	// the stored one now, and says no in words or syncs.
	if (credentialStatus() == CS_INCORRECT_USER_PASSWD) {
		alreadySaving = true;
		currentGitLocalOnly = prefs.git_local_only;
		prefs.git_local_only = false;
		tryRetrieveDataFromBackend();
		return;
	}
	bool gitLocalOnly = prefs.git_local_only;
	prefs.git_local_only = false;
	alreadySaving = true;
	// The worker reads the setting while the sync runs: it comes back once the sync is over.
	syncWithCloud([this, gitLocalOnly] {
		alreadySaving = false;
		if (!setGitLocalOnlyAfterLoad(gitLocalOnly))
			prefs.git_local_only = gitLocalOnly;
	});
}

// The change ends with the program: the next start says so. The file alone says it where there is
// no room for the reason.
static void record_unsaved_at_close(QMLManager *manager, const QString &why)
{
	manager->appendTextToLog(QStringLiteral("closing with changes that could not be saved: ") + why);
	const QByteArray path = QFile::encodeName(unsaved_at_close_file());
	int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		manager->appendTextToLog(QStringLiteral("could not record it for the next start: ") +
					 QString::fromLocal8Bit(strerror(errno)));
		return;
	}
	const QByteArray text = why.toUtf8();
	// A reason cut short would say less than none.
	if (write(fd, text.constData(), text.size()) != text.size() || fsync(fd) != 0)
		(void)!ftruncate(fd, 0);
	close(fd);
}

void QMLManager::saveOnExit()
{
	collectHeldForm();
	// Only for this quit: a test's controller may go on after it.
	struct Quitting {
		bool &flag;
		~Quitting() { flag = false; }
	} quitting{m_quitting};
	m_quitting = true;
	if (savesWait() && holdsEdits()) {
		// The sync's job ends here: the log comes back as it was before it, for the waiting saves.
		appendTextToLog(QStringLiteral("quitting during a sync with a save waiting: the sync ends "
					       "and the save is made on this device"));
		dropBackgroundLoad();
		saveHeldEdits();
	}
	if (logLoading()) {
		// Nothing can change while the log is read; but a read or sync may have begun with
		// changes that could not be saved, which live only in this run.
		if (m_keptChanges)
			record_unsaved_at_close(
			    this, unsaved_with_dates(m_keptChanges->why, m_keptChanges->changed));
		else
			appendTextToLog(QStringLiteral("quitting while the dive log loads: nothing to save"));
		return;
	}
	if (!unsaved_changes())
		return;
	m_saveFailureWhy.clear();
	saveChangesLocal();
	if (!unsaved_changes())
		return;
	record_unsaved_at_close(this, unsaved_with_dates(m_saveFailureWhy, changed_dive_times()));
}

void QMLManager::sayUnsavedAtClose()
{
	QFile file(unsaved_at_close_file());
	if (!file.exists())
		return;
	const QString why =
	    file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(4096)).trimmed() : QString();
	file.close();
	file.remove();
	const QString said =
	    why.isEmpty()
		? tr("The changes made before the program was last closed could not be saved. Check "
		     "the dive list and make them again.")
		: tr("The changes made before the program was last closed could not be saved: %1. "
		     "Check the dive list and make them again.")
		      .arg(why);
	appendTextToLog(said);
	setNotificationText(said);
}
