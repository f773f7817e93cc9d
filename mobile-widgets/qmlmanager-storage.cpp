// Loading, syncing and saving the log from the controller, and the progress callbacks that the
// lower layers call while they work.
#include "qmlmanager.h"
#include "qmlmanager-stash.h"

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

namespace
{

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

} // namespace

StashedLog::StashedLog()
    : dives(dive_table), trips(dive_trip_list), sites(dive_site_table), selected(selected_dive),
      amount(amount_selected), gitId(current_git_id())
{
	dive_table = {0, 0, 0, nullptr};
	dive_trip_list = nullptr;
	dive_site_table = {0, 0, nullptr};
	selected_dive = -1;
	amount_selected = 0;
	// Otherwise the reader takes the unchanged head as loaded already and reads nothing.
	clear_git_id();
}

StashedLog::~StashedLog()
{
	if (!done)
		restore();
}

void StashedLog::restore()
{
	done = true;
	QByteArray name = current_filename().toUtf8();
	bool hadName = existing_filename != nullptr;
	drop_tables();
	put_back();
	set_filename(hadName ? name.constData() : nullptr, true);
	set_current_git_id(gitId);
}

void StashedLog::release()
{
	done = true;
	released = true;
	QByteArray name = current_filename().toUtf8();
	bool hadName = existing_filename != nullptr;
	std::string newId = current_git_id();
	dive_table_swap();
	drop_tables();
	dive_table_swap();
	set_filename(hadName ? name.constData() : nullptr, true);
	set_current_git_id(newId);
}

void StashedLog::drop_tables()
{
	clear_dive_file_data();
	free(dive_table.dives);
	dive_table = {0, 0, 0, nullptr};
	free(dive_site_table.dive_sites);
	dive_site_table = {0, 0, nullptr};
}

void StashedLog::put_back()
{
	dive_table = dives;
	dive_trip_list = trips;
	dive_site_table = sites;
	selected_dive = selected;
	amount_selected = amount;
}

void StashedLog::dive_table_swap()
{
	std::swap(dive_table, dives);
	std::swap(dive_trip_list, trips);
	std::swap(dive_site_table, sites);
	std::swap(selected_dive, selected);
	std::swap(amount_selected, amount);
}

namespace
{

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

} // namespace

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
static bool unsynced_local_commits(const QByteArray &name)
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
	if (dir && git_repository_open(&repo, dir) == 0 &&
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

void set_background_load_hook(void (*hook)())
{
	set_log_read_hook(hook);
}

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
	// A damaged copy moved aside by the sync, and the log in view kept for its rescue.
	std::string moved;
	std::unique_ptr<QTemporaryDir> viewDir;
	std::string view;
	bool viewLost = false;
	bool refused = false;
	std::function<void()> after;

	~CloudSync()
	{
		if (git && git != unusable_git_repository)
			git_repository_free(git);
		free((void *)branch);
	}
	void finish()
	{
		std::function<void()> call = std::move(after);
		after = nullptr;
		if (call)
			call();
	}
};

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

std::shared_ptr<QMLManager::PendingLoad> QMLManager::earlyRead;

void QMLManager::readLog(const QByteArray &name, bool localOnly, bool background,
			 std::function<void(int, StashedLog &)> then)
{
	// Local only, an account's copy is read from this device's files alone, as the no-cloud log.
	if (!background || (!localOnly && !reads_locally(name.constData()))) {
		StashedLog old;
		bool gitLocalOnly = prefs.git_local_only;
		if (localOnly)
			prefs.git_local_only = true;
		int error = read_log(name.constData());
		prefs.git_local_only = gitLocalOnly;
		then(error, old);
		return;
	}
	// The model must not read the log's globals while the worker fills them.
	clear_dive_list_model();
	m_pendingLoad = startRead(name, localOnly, this);
	PendingLoad *load = m_pendingLoad.get();
	load->then = [load, then](int error) { then(error, *load->old); };
	emit logLoadingChanged();
	appendTextToLog(QStringLiteral("reading the dive log in the background"));
}

std::shared_ptr<QMLManager::PendingLoad> QMLManager::startRead(const QByteArray &name, bool localOnly,
							       QMLManager *receiver)
{
	auto load = std::make_shared<PendingLoad>();
	load->old = std::make_unique<StashedLog>();
	load->localOnly = localOnly;
	load->gitLocalOnly = prefs.git_local_only;
	if (localOnly)
		prefs.git_local_only = true;
	load->read = std::make_unique<log_read>(name.toStdString(), whenRead(receiver, load.get()));
	return load;
}

QMLManager::PendingLoad *QMLManager::startJob(std::function<int()> job, bool stash,
					      std::function<void(int)> then)
{
	auto load = std::make_shared<PendingLoad>();
	if (stash) {
		// The model must not read the log's globals while the worker fills them.
		clear_dive_list_model();
		load->old = std::make_unique<StashedLog>();
	}
	load->then = std::move(then);
	load->read = std::make_unique<log_read>(std::move(job), whenRead(this, load.get()));
	m_pendingLoad = std::move(load);
	emit logLoadingChanged();
	return m_pendingLoad.get();
}

std::function<void(int)> QMLManager::whenRead(QMLManager *receiver, PendingLoad *which)
{
	if (!receiver)
		return nullptr;
	// The controller outlives the worker: its destructor waits for it.
	return [receiver, which](int) {
		QMetaObject::invokeMethod(
		    receiver, [receiver, which] { receiver->finishBackgroundLoad(which); },
		    Qt::QueuedConnection);
	};
}

void QMLManager::startEarlyRead()
{
	// Only where the set-up will surely read the no-cloud log: a stored no-cloud state and no
	// account to try.
	if (earlyRead || prefs.cloud_verification_status != CS_NOCLOUD || !existing_filename ||
	    !*existing_filename ||
	    (prefs.cloud_storage_email && *prefs.cloud_storage_email && prefs.cloud_storage_password &&
	     *prefs.cloud_storage_password))
		return;
	QByteArray name = nocloud_storage_name().toUtf8();
	if (reads_locally(name.constData()))
		earlyRead = startRead(name, false, nullptr);
}

void QMLManager::dropEarlyRead()
{
	std::shared_ptr<PendingLoad> load = std::move(earlyRead);
	if (!load)
		return;
	load->read->cancel();
	load->old->restore();
	get_error_string();
}

bool QMLManager::adoptEarlyRead(const QByteArray &name, std::function<void(int, StashedLog &)> then)
{
	if (!earlyRead || earlyRead->read->name() != name.toStdString()) {
		dropEarlyRead();
		return false;
	}
	m_pendingLoad = std::move(earlyRead);
	PendingLoad *raw = m_pendingLoad.get();
	raw->then = [raw, then](int error) { then(error, *raw->old); };
	if (!raw->read->tell(whenRead(this, raw)))
		QMetaObject::invokeMethod(
		    this, [this, raw] { finishBackgroundLoad(raw); }, Qt::QueuedConnection);
	emit logLoadingChanged();
	appendTextToLog(QStringLiteral("reading the dive log in the background"));
	return true;
}

bool QMLManager::waitForLoad(int timeoutMs)
{
	std::shared_ptr<PendingLoad> load = m_pendingLoad;
	if (!load)
		return true;
	if (!load->read->wait(timeoutMs))
		return false;
	finishBackgroundLoad();
	return true;
}

void QMLManager::finishBackgroundLoad(PendingLoad *which)
{
	// Once only: a wait may have handed the read over before the worker's message arrives, and
	// another read may have started since.
	if (!m_pendingLoad || (which && which != m_pendingLoad.get()))
		return;
	std::shared_ptr<PendingLoad> load = std::move(m_pendingLoad);
	int error = load->read->take();
	if (load->localOnly)
		prefs.git_local_only = load->gitLocalOnly;
	m_readProcessed = !error && load->old;
	load->then(error);
	m_readProcessed = false;
	// The list was emptied for the read: it shows the log that came back, unless the continuation
	// started another read, whose end fills it.
	if (load->old && load->old->restored() && !m_pendingLoad)
		fill_dive_list_model();
	// Said once the list is filled: the page then tells an empty log from a loaded one.
	emit logLoadingChanged();
}

void QMLManager::dropBackgroundLoad()
{
	std::shared_ptr<PendingLoad> load = std::move(m_pendingLoad);
	if (!load)
		return;
	load->read->cancel();
	if (load->localOnly)
		prefs.git_local_only = load->gitLocalOnly;
	if (load->old)
		load->old->restore();
	// What the sync changed for its time (the local-only choice, say) is put back.
	if (load->sync)
		load->sync->finish();
	get_error_string();
}

bool QMLManager::setGitLocalOnlyAfterLoad(bool localOnly)
{
	if (m_pendingLoad && m_pendingLoad->sync) {
		m_localOnlyAfterSync = localOnly;
		return true;
	}
	if (!m_pendingLoad || !m_pendingLoad->localOnly)
		return false;
	m_pendingLoad->gitLocalOnly = localOnly;
	return true;
}

bool QMLManager::refuseWhileLoading(const char *what)
{
	if (!m_pendingLoad)
		return false;
	if (m_pendingLoad->sync) {
		appendTextToLog(
		    QStringLiteral("a sync with the cloud is running: not %1").arg(QString::fromUtf8(what)));
		setNotificationText(tr("The dive log is being synced with the cloud, please try again when "
				       "the sync is done"));
		return true;
	}
	appendTextToLog(QStringLiteral("the dive log is still loading: not %1").arg(QString::fromUtf8(what)));
	setNotificationText(tr("The dive list is still loading, please try again when it has loaded"));
	return true;
}

void QMLManager::openLocalThenRemote(QString url)
{
	if (refuseWhileLoading("opening another dive log"))
		return;
	if (switchingFromNoCloud() && credentialStatus() != CS_NOCLOUD && shows_nocloud_file()) {
		// Until the account is proven and its log loaded, the no-cloud log stays in view: a
		// sign-in that fails, times out or is cut short leaves it as it was.
		m_keepsNoCloudLog = true;
		appendTextToLog(
		    QStringLiteral("keeping the no-cloud dive log in view until the account is loaded"));
		continueToRemote(url.toUtf8(), true);
		return;
	}
	openLocalCopy(url, true);
}

void QMLManager::openLocalCopy(const QString &url, bool background)
{
	setProgressNotification(tr("Open local dive data file"));
	commitBeforeReload();
	// Only the local cache: the list shows without waiting for the network.
	QByteArray name = url.toUtf8();
	readLog(name, true, background, [this, name](int error, StashedLog &old) {
		if (error) {
			old.restore();
			m_loadFailed = true;
			appendTextToLog(QStringLiteral("loading dives from cache failed %1").arg(error));
			QString reason = take_error_text();
			if (!reason.isEmpty())
				appendTextToLog(reason);
			const std::string damage = damaged_log_report(reason.toStdString());
			setNotificationText(
			    damage.empty() ? tr("Opening local data file failed")
					   : damaged_log_notice(damage, credentialStatus() != CS_NOCLOUD));
			if (credentialStatus() != CS_NOCLOUD)
				setCredentialStatus(CS_NEED_TO_VERIFY);
			const QString accessProblem = QString::fromStdString(take_copy_access_problem());
			if (!accessProblem.isEmpty())
				showCopyAccessProblem(accessProblem);
		} else {
			clear_dive_list_model();
			old.release();
			m_loadFailed = false;
			// The account's own copy is shown; the server's answer may still send the diver
			// back to the form. A password the server refused stays refused, with the form
			// over the copy, until the server accepts one.
			if (credentialStatus() == CS_UNKNOWN)
				setCredentialStatus(CS_VERIFIED);
			adopt_stored_display_choices();
			processReadDives();
			fill_dive_list_model();
			// Commits of an earlier run that never reached the cloud still wait.
			setSyncPending(credentialStatus() != CS_NOCLOUD && unsynced_local_commits(name));
			appendTextToLog(QStringLiteral("%1 dives loaded from cache").arg(dive_table.nr));
			setProgressNotification(
			    tr("%1 dives loaded from local dive data file").arg(dive_table.nr));
		}
		continueToRemote(name);
	});
}

void QMLManager::continueToRemote(const QByteArray &name, bool keepFileName)
{
	// Only the server's answer asks for a PIN: a missing cache (a first sign-in, say) does not.
	if (credentialStatus() == CS_NEED_TO_VERIFY && prefs.cloud_verification_status == CS_NEED_TO_VERIFY) {
		appendTextToLog(QStringLiteral("have cloud credentials, but still needs PIN"));
		m_pinAddress = pref_text(prefs.cloud_storage_email);
		setShowPin(true);
	}
	if (switchingFromNoCloud()) {
		prefs.git_local_only = false;
		appendTextToLog(QStringLiteral("taking things online to be able to switch to cloud account"));
	}
	if (!keepFileName)
		set_filename(name.constData(), true);
	if (prefs.git_local_only && credentialStatus() != CS_NOCLOUD && !loadFromCloud()) {
		// A first sign-in that did not finish (the program closed during the clone or the
		// check): finished now, or saves of this account would be refused for good.
		appendTextToLog(QStringLiteral("the account was never loaded from the cloud: going online to "
					       "finish signing in"));
		currentGitLocalOnly = true;
		prefs.git_local_only = false;
	}
	if (prefs.git_local_only) {
		appendTextToLog(
		    QStringLiteral("have cloud credentials, but user asked not to connect to network"));
		alreadySaving = false;
	} else {
		appendTextToLog(QStringLiteral("have cloud credentials, trying to connect"));
		tryRetrieveDataFromBackend();
	}
}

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
		revertToNoCloudIfNeeded();
		sync->finish();
		return;
	}
	// No git access may start while this one runs.
	alreadySaving = true;
	if (!commitBeforeReload()) {
		// The newer log a sync may bring would take the place of the unsaved changes.
		appendTextToLog(QStringLiteral("the unsaved changes could not be saved: not syncing"));
		alreadySaving = false;
		sync->finish();
		return;
	}
	sync->name = url.toUtf8();
	sync->online = !prefs.git_local_only;
	sync->fromNoCloudLog = credentialStatus() != CS_NOCLOUD && savesToNoCloudLog();
	// The network and the copy are the worker's; the list keeps showing the log meanwhile.
	PendingLoad *load = startJob(
	    [sync] {
		    sync->differs = check_git_sha(sync->name.constData(), &sync->git, &sync->branch) != 0 ||
				    (merged_git_id && *merged_git_id) || sync->fromNoCloudLog;
		    sync->syncErrors = take_error_text();
		    sync->accessProblem = take_copy_access_problem();
		    sync->moved = take_moved_copy();
		    return 0;
	    },
	    false, [this, sync](int) { syncChecked(sync); });
	load->sync = sync;
}

void QMLManager::syncChecked(const std::shared_ptr<CloudSync> &sync)
{
	// What went wrong in the sync is reported, not returned: the local copy is used either way.
	const QString &syncErrors = sync->syncErrors;
	if (!syncErrors.isEmpty())
		appendTextToLog(syncErrors);
	if (!sync->accessProblem.empty()) {
		revertToNoCloudIfNeeded();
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
		setCloudOffline(syncErrors.contains(QLatin1String("Cannot connect to cloud server")) ||
				syncErrors.contains(QLatin1String("Cannot sync with cloud server")));
		if (syncErrors.isEmpty())
			setSyncPending(false);
	}
	if (!sync->differs) {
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
		if (!sync->moved.empty())
			record_moved_copy(sync->moved);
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
		revertToNoCloudIfNeeded();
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
		syncDone(sync);
		return;
	}
	takeInMovedCopy(sync, [this, sync](const QString &rescued) {
		appendTextToLog(rescued);
		setNotificationText(rescued);
		syncDone(sync);
	});
}

void QMLManager::syncDone(const std::shared_ptr<CloudSync> &sync)
{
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
		revertToNoCloudIfNeeded();
		if (!fromNoCloud)
			passwordRefused(tr("Cloud credentials are invalid"));
		sync->finish();
		return;
	}
	alreadySaving = false;
	setLoadFromCloud(true);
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
		.arg(QString::fromStdString(sync->moved)));
	auto rescue = std::make_shared<copy_rescue>();
	// The worker adds to the cloud's log: the list must not read it meanwhile.
	clear_dive_list_model();
	PendingLoad *load = startJob(
	    [sync, rescue] {
		    const std::string branch = branch_of(sync->name);
		    const rescue_source shown = {sync->view, branch};
		    *rescue =
			rescue_moved_copy(sync->moved, branch.c_str(), sync->view.empty() ? nullptr : &shown);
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
	if (rescue->taken.empty()) {
		then(rescueReport(sync->moved, *rescue, false, false, sync->viewLost));
		return;
	}
	mark_divelist_changed(true);
	const bool saved = commitLocally();
	alreadySaving = true;
	if (!saved) {
		then(rescueReport(sync->moved, *rescue, false, false, sync->viewLost));
		return;
	}
	// The cache is ahead of the cloud now: this sync only sends.
	const bool localOnly = prefs.git_local_only;
	prefs.git_local_only = false;
	auto synced = std::make_shared<bool>(false);
	auto errors = std::make_shared<QString>();
	PendingLoad *load = startJob(
	    [sync, synced, errors] {
		    git_repository *git = nullptr;
		    const char *gitBranch = nullptr;
		    check_git_sha(sync->name.constData(), &git, &gitBranch);
		    if (git && git != unusable_git_repository)
			    git_repository_free(git);
		    free((void *)gitBranch);
		    *errors = take_error_text();
		    *synced = !unsynced_local_commits(sync->name);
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

QString QMLManager::rescueReport(const std::string &moved, const copy_rescue &rescue, bool saved, bool synced,
				 bool viewLost) const
{
	QStringList said;
	said << tr("The copy of your dive log on this device was damaged. It was put aside (in %1) and "
		   "the copy in the cloud was taken in its place.")
		    .arg(QString::fromStdString(moved));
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
	if (viewLost)
		said << tr("The dives that were in the list could not be set aside to be compared with the "
			   "cloud's: a dive added after the damage may be lost.");
	if (rescue.taken.empty() && rescue.lost.empty() && !viewLost)
		said << tr("Every dive of this device was in the cloud already: nothing was lost.");
	return said.join(QLatin1Char(' '));
}

void QMLManager::showCopyAccessProblem(const QString &problem)
{
	appendTextToLog(problem);
	setStartPageText(in_red(problem));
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

void QMLManager::consumeFinishedLoad(timestamp_t currentDiveTimestamp)
{
	if (refuseWhileLoading("listing the dives"))
		return;
	adopt_stored_display_choices();
	clear_dive_list_model();
	processReadDives();
	fill_dive_list_model();
	if (currentDiveTimestamp) {
		int id = get_dive_id_closest_to(currentDiveTimestamp);
		DiveListModel *model = DiveListModel::instance();
		if (model && dlSortModel && dlSortModel->sourceModel() == model) {
			int row = model->getDiveIdx(id);
			if (row >= 0)
				setUpdateSelectedDive(dlSortModel->mapFromSource(model->index(row)).row());
		}
	}
	appendTextToLog(QStringLiteral("%1 dives loaded").arg(dive_table.nr));
	if (dive_table.nr == 0)
		setStartPageText(tr("Cloud storage open successfully. No dives in dive list."));
	alreadySaving = false;
}

void QMLManager::processReadDives()
{
	// Once: a continuation may go on to read another log on this thread.
	if (m_readProcessed)
		m_readProcessed = false;
	else
		process_dives(false, false);
}

void QMLManager::refreshDiveList()
{
	// The list fills when the read is done.
	if (logLoading())
		return;
	fill_dive_list_model();
}

QString QMLManager::prepareNoCloudRepo()
{
	QString name = nocloud_storage_name();
	QByteArray local = name.toUtf8();
	const char *branch = nullptr;
	git_repository *git = is_git_repository(local.constData(), &branch, nullptr, false);
	free((void *)branch);
	if (git && git != unusable_git_repository) {
		git_repository_free(git);
		return QString();
	}
	QString failure;
	if (git_create_local_repo(local.constData())) {
		failure = take_error_text();
		appendTextToLog(failure);
	}
	set_filename(local.constData(), true);
	GeneralSettingsObjectWrapper general;
	general.setDefaultFilename(name);
	general.setDefaultFileBehavior(LOCAL_DEFAULT_FILE);
	return failure;
}

void QMLManager::openNoCloudRepo()
{
	if (refuseWhileLoading("opening the no-cloud dive log"))
		return;
	// The switch was refused: the account's log and its unsaved edits stay.
	if (credentialStatus() != CS_NOCLOUD) {
		appendTextToLog(QStringLiteral("not in no-cloud mode: not opening the no-cloud dive log"));
		return;
	}
	const QString failure = prepareNoCloudRepo();
	openLocalThenRemote(nocloud_storage_name());
	// Said after the read's own notice: why there is no log yet, and that the dives wait here.
	auto why = [this, failure] {
		if (!failure.isEmpty() && m_loadFailed && !nocloud_log_stored())
			setNotificationText(saveFailureText(failure, failed_step::create));
	};
	if (!m_pendingLoad) {
		why();
		return;
	}
	m_pendingLoad->then = [then = std::move(m_pendingLoad->then), why](int error) {
		then(error);
		why();
	};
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

void QMLManager::readNoCloudLogBack()
{
	prepareNoCloudRepo();
	readLog(nocloud_storage_name().toUtf8(), true, true, [this](int error, StashedLog &old) {
		if (error) {
			// What is shown is not the no-cloud log: nothing may be saved over it.
			old.restore();
			m_loadFailed = true;
			appendTextToLog(
			    QStringLiteral("reading the no-cloud dive log back failed %1").arg(error));
			setNotificationText(tr("Opening local data file failed"));
			return;
		}
		clear_dive_list_model();
		old.release();
		m_loadFailed = false;
		processReadDives();
		fill_dive_list_model();
	});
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
