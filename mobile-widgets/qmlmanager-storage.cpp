// Saving the log from the controller and the words of a save that failed, the quit, the progress
// callbacks that the lower layers call while they work, and the helpers over the log's globals
// that the controller's reads and syncs share (qmlmanager-log.h).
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

QString damaged_log_notice(const std::string &damage, bool account)
{
	return QString::fromStdString(damage) +
	       (account ? QCoreApplication::translate(
			      "QMLManager", ". A sync with the cloud brings the copy stored on the server.")
			: QCoreApplication::translate(
			      "QMLManager",
			      ". Your stored dives are left as they are: nothing is saved over them."));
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

int gitProgressCB(const char *text)
{
	static QElapsedTimer clock;
	static qint64 lastTime = 0;
	if (!clock.isValid())
		clock.start();
	// Looked up on every call: a controller may go and another come within one process.
	QMLManager *manager = QMLManager::instance();
	if (manager && QThread::currentThread() != manager->thread()) {
		// A read of the log on the worker thread: only a copy of the text crosses over.
		QString message = QString::fromUtf8(text ? text : "");
		QMetaObject::invokeMethod(
		    manager,
		    [manager, message] {
			    manager->appendTextToLog(message);
			    if (manager->showsProgress())
				    manager->setProgressNotification(message);
		    },
		    Qt::QueuedConnection);
		return 0;
	}
	if (manager) {
		QString message = QString::fromUtf8(text ? text : "");
		manager->appendTextToLog(message);
		if (manager->showsProgress())
			manager->setProgressNotification(message);
		// Keeps the window alive during long git operations; user input waits, so no edit can
		// start while git works.
		if (clock.elapsed() - lastTime > 50)
			QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
		lastTime = clock.elapsed();
	}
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
	m_saveFailureWhy = tr("the dive log stored on this device could not be read, and saving would "
			      "have written over it");
	setNotificationText(tr("Not saved: the dive log stored on this device could not be read, and "
			       "saving now would write over it. Your changes stay here."));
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
	if (error) {
		// The file name and the unsaved mark stay, so that the next save can still succeed.
		QString errorString = take_error_text();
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

bool QMLManager::commitBeforeReload()
{
	if (!unsaved_changes() || m_loadFailed)
		return true;
	if (refusesAccountSave())
		return true;
	appendTextToLog(QStringLiteral("saving unsaved changes before reloading"));
	return commitLocally();
}

bool QMLManager::commitLogBeingLeft()
{
	if (!unsaved_changes())
		return true;
	if (m_loadFailed || refusesAccountSave()) {
		// Not over a log that was not read whole: the edits end here, said, and never reach
		// the log that comes next.
		appendTextToLog(QStringLiteral("dropping the unsaved changes of the dive log being left"));
		setNotificationText(tr("Unsaved changes were dropped: the dive log they belong to could "
				       "not be saved"));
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
		m_saveFailureWhy = tr("the account's dive log had not been loaded from the cloud yet");
		setNotificationText(tr("Not saved: the account's dive log has not been loaded from the "
				       "cloud yet. The change is kept here; use Manual sync with cloud to "
				       "load the log and save it"));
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
	saveChangesLocal();
	if (prefs.git_local_only && !forceRemoteSync)
		return;
	// A sync could bring a newer log in place of the unsaved changes: they are saved first.
	if (m_saveFailed) {
		appendTextToLog(QStringLiteral("the local save failed: not syncing"));
		return;
	}
	// The no-cloud log never goes to an account, also while a sign-in is tried; loading from the
	// cloud now would replace a change that could not be saved.
	if (savesToNoCloudLog() || (!loadFromCloud() && unsaved_changes())) {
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

void QMLManager::saveOnExit()
{
	// Nothing can have changed while the log was read: what was read is dropped unsaved.
	if (logLoading()) {
		appendTextToLog(QStringLiteral("quitting while the dive log loads: nothing to save"));
		return;
	}
	if (!unsaved_changes())
		return;
	m_saveFailureWhy.clear();
	saveChangesLocal();
	if (!unsaved_changes())
		return;
	// The change ends with the program: the next start says so. The file alone says it where
	// there is no room for the reason.
	appendTextToLog(QStringLiteral("closing with changes that could not be saved: ") + m_saveFailureWhy);
	const QByteArray path = QFile::encodeName(unsaved_at_close_file());
	int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		appendTextToLog(QStringLiteral("could not record it for the next start: ") +
				QString::fromLocal8Bit(strerror(errno)));
		return;
	}
	const QByteArray why = m_saveFailureWhy.toUtf8();
	// A reason cut short would say less than none.
	if (write(fd, why.constData(), why.size()) != why.size() || fsync(fd) != 0)
		(void)!ftruncate(fd, 0);
	close(fd);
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
