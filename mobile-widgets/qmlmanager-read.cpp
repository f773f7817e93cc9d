// Reading the log behind the window: the reads and jobs on the worker, the log moved aside
// meanwhile, the refusals while one runs, and opening the account's copy or the no-cloud log.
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
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/tolvenmark-qt/generalsettingsobjectwrapper.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "qt-models/divelistmodel.h"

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

void set_background_load_hook(void (*hook)())
{
	set_log_read_hook(hook);
}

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
	DiveObjectHelper::rememberLogTexts();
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
	DiveObjectHelper::rememberLogTexts();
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
		{
			std::lock_guard<std::mutex> hold(receiver->m_finishedLoadsLock);
			receiver->m_finishedLoads.push_back(which);
		}
		// Called by name: no functor made on the worker is read on this thread.
		QMetaObject::invokeMethod(receiver, "finishWorkerLoads", Qt::QueuedConnection);
	};
}

void QMLManager::finishWorkerLoads()
{
	std::vector<PendingLoad *> loads;
	{
		std::lock_guard<std::mutex> hold(m_finishedLoadsLock);
		loads.swap(m_finishedLoads);
	}
	for (PendingLoad *load : loads)
		finishBackgroundLoad(load);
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
	// A dive added while a job held the tables is numbered once they are back, after the log's.
	if (!m_pendingLoad && m_addedDive && !m_addedDive->number)
		m_addedDive->number = DiveListModel::nextDiveNumber();
	// Said once the list is filled: the page then tells an empty log from a loaded one.
	emit logLoadingChanged();
	saveHeldEdits();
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

bool QMLManager::savesWait() const
{
	return m_pendingLoad && m_pendingLoad->sync;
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
			const bool account = credentialStatus() != CS_NOCLOUD;
			// The road goes on to the server by itself unless automatic sync is off (and the
			// account was loaded once): then the form, which comes over the list, says so.
			const bool waitsForSignIn = account && prefs.git_local_only && loadFromCloud();
			QString said;
			if (account && account_copy_holds_no_log(name.constData()))
				said = tr(
				    "The account's dives have not been loaded from the cloud yet: the next "
				    "sync with the cloud server loads them");
			else if (damage.empty())
				said = tr("Opening local data file failed");
			else
				said = damaged_log_notice(damage, !account ? damaged_log_way::left_alone
								  : waitsForSignIn
								      ? damaged_log_way::sign_in
								      : damaged_log_way::sync_follows);
			setNotificationText(said);
			if (waitsForSignIn) {
				setStartPageText(in_red(said));
				m_startPageSaysCopyProblem = true;
			}
			if (account)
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
			// What was changed over a log that could not be saved joins the log just read.
			if (m_keptChanges) {
				// Saved where the log was read from.
				set_filename(name.constData(), true);
				takeInKeptChanges(nullptr, [this, name](const QString &said) {
					if (!said.isEmpty()) {
						appendTextToLog(said);
						setNotificationText(said);
					}
					continueToRemote(name);
				});
				return;
			}
		}
		m_keptChanges.reset();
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
	if (prefs.git_local_only && credentialStatus() != CS_NOCLOUD &&
	    (!loadFromCloud() || account_copy_holds_no_log(name.constData()))) {
		// A first sign-in or a clone that did not finish (the program closed during the clone
		// or the check): finished now, or saves of this account would be refused for good.
		appendTextToLog(QStringLiteral("the account's log is not on this device: going online to "
					       "load it"));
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
