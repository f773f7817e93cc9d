#ifndef QMLMANAGER_H
#define QMLMANAGER_H

// The one controller behind the pages: every user action reaches the rest of the program through
// it. The meta-object order of properties, signals and slots is part of the QML interface.
// Its code is split by concern: qmlmanager.cpp (construction, log, settings, screens, Bluetooth,
// GPS and queries), qmlmanager-account.cpp (account state), qmlmanager-storage.cpp (loading, also
// on a worker thread at start-up, saving and their progress callbacks; qmlmanager-stash.h keeps the
// log aside during a read) and qmlmanager-edit.cpp (editing, adding and deleting dives).
#include <QAuthenticator>
#include <QBluetoothLocalDevice>
#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/units.h"

class BTDiscovery;
class DCDeviceData;
class DiveObjectHelper;
class GpsLocation;
class QScreen;
class QSortFilterProxyModel;
class StashedLog;
struct dive;
struct dive_trip;
struct dive_site;
struct log_before_read;
struct copy_rescue;

class QMLManager : public QObject
{
	Q_OBJECT
	Q_PROPERTY(
	    QString cloudUserName READ cloudUserName WRITE setCloudUserName NOTIFY cloudUserNameChanged)
	Q_PROPERTY(
	    QString cloudPassword READ cloudPassword WRITE setCloudPassword NOTIFY cloudPasswordChanged)
	Q_PROPERTY(QString cloudPin READ cloudPin WRITE setCloudPin NOTIFY cloudPinChanged)
	Q_PROPERTY(QString logText READ logText WRITE setLogText NOTIFY logTextChanged)
	Q_PROPERTY(bool locationServiceEnabled READ locationServiceEnabled WRITE setLocationServiceEnabled
		       NOTIFY locationServiceEnabledChanged)
	Q_PROPERTY(bool locationServiceAvailable READ locationServiceAvailable WRITE
		       setLocationServiceAvailable NOTIFY locationServiceAvailableChanged)
	Q_PROPERTY(int distanceThreshold READ distanceThreshold WRITE setDistanceThreshold NOTIFY
		       distanceThresholdChanged)
	Q_PROPERTY(int timeThreshold READ timeThreshold WRITE setTimeThreshold NOTIFY timeThresholdChanged)
	Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY themeChanged)
	Q_PROPERTY(bool loadFromCloud READ loadFromCloud WRITE setLoadFromCloud NOTIFY loadFromCloudChanged)
	Q_PROPERTY(
	    QString startPageText READ startPageText WRITE setStartPageText NOTIFY startPageTextChanged)
	Q_PROPERTY(
	    bool verboseEnabled READ verboseEnabled WRITE setVerboseEnabled NOTIFY verboseEnabledChanged)
	Q_PROPERTY(cloud_status_qml credentialStatus READ credentialStatus WRITE setCredentialStatus NOTIFY
		       credentialStatusChanged)
	Q_PROPERTY(cloud_status_qml oldStatus READ oldStatus WRITE setOldStatus NOTIFY oldStatusChanged)
	Q_PROPERTY(QString notificationText READ notificationText WRITE setNotificationText NOTIFY
		       notificationTextChanged)
	Q_PROPERTY(bool syncToCloud READ syncToCloud WRITE setSyncToCloud NOTIFY syncToCloudChanged)
	Q_PROPERTY(int updateSelectedDive READ updateSelectedDive WRITE setUpdateSelectedDive NOTIFY
		       updateSelectedDiveChanged)
	Q_PROPERTY(int selectedDiveTimestamp READ selectedDiveTimestamp WRITE setSelectedDiveTimestamp NOTIFY
		       selectedDiveTimestampChanged)
	Q_PROPERTY(QStringList suitInit READ suitInit CONSTANT)
	Q_PROPERTY(QStringList buddyInit READ buddyInit CONSTANT)
	Q_PROPERTY(QStringList divemasterInit READ divemasterInit CONSTANT)
	Q_PROPERTY(QStringList cylinderInit READ cylinderInit CONSTANT)
	Q_PROPERTY(bool showPin READ showPin WRITE setShowPin NOTIFY showPinChanged)
	Q_PROPERTY(QString progressMessage READ progressMessage WRITE setProgressMessage NOTIFY
		       progressMessageChanged)
	Q_PROPERTY(bool dclibLog READ dclibLog WRITE setDclibLog NOTIFY dclibLogChanged)
	Q_PROPERTY(bool developer READ developer WRITE setDeveloper NOTIFY developerChanged)
	Q_PROPERTY(bool btEnabled READ btEnabled WRITE setBtEnabled NOTIFY btEnabledChanged)
	// The cloud server could not be reached at the last try: the log shown is the local copy.
	Q_PROPERTY(bool cloudOffline READ cloudOffline NOTIFY cloudOfflineChanged)
	// Changes of the account's log are saved locally and wait for the next sync with the cloud.
	Q_PROPERTY(bool syncPending READ syncPending NOTIFY syncPendingChanged)
	// The log is being read on a worker thread: the list fills when it is done, and nothing that
	// would change or save the log is done until then.
	Q_PROPERTY(bool logLoading READ logLoading NOTIFY logLoadingChanged)
	// The GPS web service can be asked: a user id is stored, or the verified account gets one.
	Q_PROPERTY(
	    bool gpsWebServiceAvailable READ gpsWebServiceAvailable NOTIFY gpsWebServiceAvailableChanged)
	// The notification is a step of a running operation, which its next step replaces.
	Q_PROPERTY(bool notificationProgress READ notificationProgress NOTIFY notificationProgressChanged)
	// Why the last sign-in from no-cloud mode did not work, until the next sign-in; empty when it
	// worked or none was tried.
	Q_PROPERTY(QString signInFailure READ signInFailure NOTIFY signInFailureChanged)
	// A sync with the cloud runs: a form may be opened and saved, its save waiting for the sync's
	// end (a read of the log refuses saves instead).
	Q_PROPERTY(bool savesWait READ savesWait NOTIFY savesWaitChanged)

      public:
	// The numbers of the stored account state.
	enum cloud_status_qml {
		CS_UNKNOWN,
		CS_INCORRECT_USER_PASSWD,
		CS_NEED_TO_VERIFY,
		CS_VERIFIED,
		CS_NOCLOUD
	};
	Q_ENUM(cloud_status_qml)

	typedef void (QMLManager::*execute_function_type)();

	explicit QMLManager(QObject *parent = nullptr);
	~QMLManager() override;
	// The controller constructed last; none before the first and after its destruction. Safe to
	// read from any thread.
	static QMLManager *instance();

	QString cloudUserName() const { return m_cloudUserName; }
	void setCloudUserName(const QString &cloudUserName);
	QString cloudPassword() const { return m_cloudPassword; }
	void setCloudPassword(const QString &cloudPassword);
	QString cloudPin() const { return m_cloudPin; }
	void setCloudPin(const QString &cloudPin);
	QString logText() const;
	void setLogText(const QString &logText);
	bool locationServiceEnabled() const { return m_locationServiceEnabled; }
	void setLocationServiceEnabled(bool locationServiceEnabled);
	bool locationServiceAvailable() const { return m_locationServiceAvailable; }
	void setLocationServiceAvailable(bool locationServiceAvailable);
	int distanceThreshold() const { return m_distanceThreshold; }
	void setDistanceThreshold(int distance);
	int timeThreshold() const { return m_timeThreshold; }
	void setTimeThreshold(int time);
	QString theme() const;
	void setTheme(const QString &theme);
	bool loadFromCloud() const { return m_loadFromCloud; }
	void setLoadFromCloud(bool done);
	void syncLoadFromCloud();
	QString startPageText() const { return m_startPageText; }
	void setStartPageText(const QString &text);
	bool verboseEnabled() const { return m_verboseEnabled; }
	void setVerboseEnabled(bool verboseMode);
	cloud_status_qml credentialStatus() const { return m_credentialStatus; }
	bool gpsWebServiceAvailable() const;
	void setCredentialStatus(const cloud_status_qml value);
	cloud_status_qml oldStatus() const { return m_oldStatus; }
	void setOldStatus(const cloud_status_qml value);
	QString notificationText() const { return m_notificationText; }
	void setNotificationText(const QString &text);
	bool notificationProgress() const { return m_notificationProgress; }
	QString signInFailure() const { return m_signInFailure; }
	// A progress text as the notification.
	void setProgressNotification(const QString &text);
	bool syncToCloud() const { return m_syncToCloud; }
	void setSyncToCloud(bool status);
	int updateSelectedDive() const { return m_updateSelectedDive; }
	void setUpdateSelectedDive(int idx);
	int selectedDiveTimestamp() const { return m_selectedDiveTimestamp; }
	void setSelectedDiveTimestamp(int when);
	QStringList suitInit() const;
	QStringList buddyInit() const;
	QStringList divemasterInit() const;
	QStringList cylinderInit() const;
	bool showPin() const { return m_showPin; }
	void setShowPin(bool enable);
	QString progressMessage() const { return m_progressMessage; }
	void setProgressMessage(const QString &text);
	bool dclibLog() const { return m_dclibLog; }
	void setDclibLog(bool value);
	bool developer() const { return m_developer; }
	void setDeveloper(bool value);
	bool btEnabled() const { return m_btEnabled; }
	void setBtEnabled(bool value);
	bool cloudOffline() const { return m_cloudOffline; }
	bool syncPending() const { return m_syncPending; }
	bool logLoading() const { return m_pendingLoad != nullptr || earlyRead != nullptr; }
	bool savesWait() const;
	// Starts reading the stored no-cloud log before the pages load, where the set-up will read
	// it; the set-up takes the read over (or drops it when it reads something else).
	static void startEarlyRead();
	// Waits for a read started early that no set-up took over, and drops what it read.
	static void dropEarlyRead();
	// Waits for a read of the log running on the worker thread and hands its result over; false
	// when the read is still running after timeoutMs (negative: wait for the end).
	bool waitForLoad(int timeoutMs = -1);

	void btHostModeChange(QBluetoothLocalDevice::HostMode state);
	// The discovery object whose adapter is followed; BTDiscovery::instance() unless handed in.
	void setBtDiscovery(BTDiscovery *discovery);
	GpsLocation *locationService() const { return locationProvider; }
	// Whether git progress texts become notifications; not while a deletion saves, so that the
	// burst cannot bury the offer to undo it.
	bool showsProgress() const { return !m_quietProgress; }
	// Called on a worker: the text is shown on this object's thread.
	void queueWorkerProgress(const QString &text);
	DCDeviceData *deviceData() const { return m_device_data; }
	// The dive an open add form fills in, not yet in the log; none when no form adds one.
	struct dive *diveBeingAdded() const { return m_addedDive; }

	// The dive list proxy of the pages, set at start-up; maps dive ids to rows.
	QSortFilterProxyModel *dlSortModel = nullptr;

	Q_INVOKABLE void setStatusbarColor(QColor color);
	// Whether the form may change the dive's depth and duration: only for a dive added by hand,
	// whose profile is made from them.
	Q_INVOKABLE bool profileEditable(int id) const;
	// The edit form's weight and gas mix of a dive: empty where the dive records none, so that an
	// untouched field stores nothing.
	Q_INVOKABLE QString formWeight(int id) const;
	Q_INVOKABLE QString formGasMix(int id) const;
	// The form's hint lists, each built once (DiveObjectHelper::hintLists): the form reads them
	// at every keystroke.
	Q_INVOKABLE QVariantMap hintLists(bool newDive) const;
	// The edit form opened on the dive with these values (commitChanges' texts, then rating and
	// visibility): a save writes only the fields that differ from them.
	Q_INVOKABLE void formOpened(const QString &diveId, const QVariantList &values);
	// The page no longer shows the form; a save it handed over still waits and is saved.
	Q_INVOKABLE void formClosed();
	// The diver cancelled the form: its save that waited for a sync is dropped.
	Q_INVOKABLE void dropHeldForm();
	// A save or an undo waits for the sync with the cloud.
	bool holdsEdits() const { return !m_heldEdits.empty() || m_undoHeld; }

      public slots:
	void applicationStateChanged(Qt::ApplicationState state);
	void savePreferences();
	void saveCloudCredentials();
	void checkCredentialsAndExecute(execute_function_type execute);
	void tryRetrieveDataFromBackend();
	void handleError(QNetworkReply::NetworkError nError);
	void handleSslErrors(const QList<QSslError> &errors);
	void retrieveUserid();
	void loadDivesWithValidCredentials();
	void provideAuth(QNetworkReply *reply, QAuthenticator *auth);
	// The saved dive's id as the log has it afterwards (a sync inside the save may have read the
	// log anew), -1 when it is gone, -2 when nothing was taken: a read of the log refuses the save,
	// a sync makes it wait (savesWait), and the form saves again once the sync is over.
	int commitChanges(QString diveId, QString date, QString location, QString gps, QString duration,
			  QString depth, QString airtemp, QString watertemp, QString suit, QString buddy,
			  QString diveMaster, QString weight, QString notes, QString startpressure,
			  QString endpressure, QString gasmix, QString cylinder, int rating, int visibility);
	void changesNeedSaving();
	void openNoCloudRepo();
	void saveChangesLocal();
	void saveChangesCloud(bool forceRemoteSync);
	// Whether the dive was deleted; a read or a sync refuses it.
	bool deleteDive(int id);
	bool undoDelete(int id);
	QString addDive();
	void addDiveAborted(int id);
	void applyGpsData();
	void sendGpsData();
	void downloadGpsData();
	void populateGpsData();
	void cancelDownloadDC();
	void clearGpsData();
	void clearCredentials();
	void cancelCredentialsPinSetup();
	void finishSetup();
	void openLocalThenRemote(QString url);
	void mergeLocalRepo();
	QString getNumber(const QString &diveId);
	QString getDate(const QString &diveId);
	QString getCurrentPosition();
	QString getGpsFromSiteName(const QString &siteName);
	QString getVersion();
	void deleteGpsFix(qulonglong when);
	void revertToNoCloudIfNeeded();
	void consumeFinishedLoad(timestamp_t currentDiveTimestamp);
	void refreshDiveList();
	void screenChanged(QScreen *screen);
	double lastDevicePixelRatio();
	void setDevicePixelRatio(double dpr, QScreen *screen);
	void appendTextToLog(const QString &newText);
	void quit();
	void hasLocationSourceChanged();
	void btRescan();
	// Tries the account road again after the cloud server could not be reached.
	void retryCloudConnection();

      private slots:
	// Shows the progress texts a worker queued (queueWorkerProgress); not for the pages.
	void showWorkerProgress();
	// Ends the reads and jobs whose workers said they are over (whenRead); not for the pages.
	void finishWorkerLoads();

      signals:
	void cloudUserNameChanged();
	void cloudPasswordChanged();
	void cloudPinChanged();
	void locationServiceEnabledChanged();
	void locationServiceAvailableChanged();
	void verboseEnabledChanged();
	void logTextChanged();
	void timeThresholdChanged();
	void themeChanged();
	void distanceThresholdChanged();
	void loadFromCloudChanged();
	void startPageTextChanged();
	void credentialStatusChanged();
	void oldStatusChanged();
	void notificationTextChanged();
	void syncToCloudChanged();
	void updateSelectedDiveChanged();
	void selectedDiveTimestampChanged();
	void showPinChanged();
	void sendScreenChanged(QScreen *screen);
	void progressMessageChanged();
	void dclibLogChanged();
	void developerChanged();
	void btEnabledChanged();
	void cloudOfflineChanged();
	void syncPendingChanged();
	void logLoadingChanged();
	void gpsWebServiceAvailableChanged();
	void notificationProgressChanged();
	void signInFailureChanged();
	// Said with every logLoadingChanged.
	void savesWaitChanged();
	// The held saves are about to be made: a page whose save waits hands its form over now
	// (commitChanges), with what was typed meanwhile.
	void heldFormDue();
	// The save the open form handed over was made: the saved dive's id, -1 when it is gone.
	void heldFormSaved(int savedId);

      private:
	// Writes the log to the current file, local repository only; false after a logged failure.
	bool commitLocally();
	// Commits unsaved edits before the log in memory is replaced, where saving is allowed (else,
	// or when the commit met an object of the copy that can no longer be read, they are set
	// aside, m_keptChanges); false when the commit failed and they are still unsaved.
	bool commitBeforeReload();
	// Before another log's file name takes the place of this one: its unsaved edits go to its own
	// repository. False, and the diver told, when the commit failed and the edits are still
	// unsaved.
	bool commitLogBeingLeft();
	// Reads the no-cloud log back in place of the account's after a failed sign-in.
	void readNoCloudLogBack();
	// Creates the no-cloud repository when it does not open and makes it the default file; the
	// reported failure when it could not be created, else empty.
	QString prepareNoCloudRepo();
	// What the diver is told of a failed save or sync: why, in words, where the storage is full
	// or may not be written; else the reported errors.
	enum class failed_step { save, sync, create };
	static QString saveFailureText(const QString &errors, failed_step step);
	// The last local save was tried and failed; its changes are still unsaved.
	bool m_saveFailed = false;
	// The last save was refused since the log was changed elsewhere after it was read here.
	bool m_saveMetOtherChanges = false;
	// After the no-cloud log was imported and the account's log saved: the account took the dives
	// mergeLocalRepo read, unless they are still unsaved.
	void recordNoCloudImport();
	// The identities of the no-cloud dives the last mergeLocalRepo read; none when it failed.
	std::optional<std::vector<uint64_t>> m_noCloudRead;
	// The log in memory came from a read that failed: saving it would overwrite the stored log.
	bool refuseSaveAfterFailedLoad();
	// The log shown is the no-cloud one, also while a sign-in is tried: its edits go to its own
	// repository and never to the account.
	bool savesToNoCloudLog() const;
	// An account's log not yet loaded from the cloud: saved only over the local copy read whole
	// (a commit of it in view), never over nothing.
	bool refusesAccountSave() const;
	// Whether the first sign-in from no-cloud mode still has to import the no-cloud log, kept in
	// the settings so that a sign-in cut short imports it when it completes.
	void setNoCloudImportPending(bool pending);
	// What the steps of a sync hand each other.
	struct CloudSync;
	// Changes made over a log that may not be saved (it could not be read, or the account's was
	// never loaded), set aside while a read or a sync's reload takes the log's place: the log
	// that is read next takes them in (takeInKeptChanges), and a quit meanwhile records them.
	struct KeptChanges;
	std::shared_ptr<KeptChanges> m_keptChanges;
	// Writes the log in view into the changes' repository (their view stays "" when that fails).
	static void setChangesAside(KeptChanges &kept);
	// Why nothing may be saved over the log in view, in words, for the diver.
	QString unsavableWhy() const;
	// After a log was read in place of the one the changes were made over: the dives changed or
	// added there that the read log lacks are taken in (on the worker), saved and, in a sync,
	// synced (the push on the worker); then is handed what the diver is told ("" for nothing).
	void takeInKeptChanges(const std::shared_ptr<CloudSync> &sync,
			       std::function<void(const QString &said)> then);
	struct KeptTakeIn;
	void keptChangesTaken(const std::shared_ptr<CloudSync> &sync,
			      const std::shared_ptr<KeptTakeIn> &result,
			      std::function<void(const QString &said)> then);
	// After the account's damaged copy was replaced from the cloud and the cloud's log loaded:
	// the dives that were only on this device (in the kept view, or in the saves of the moved
	// copies that can be read) are taken in (on the worker), saved and synced (the push on the
	// worker); then is handed what the diver is told.
	void takeInMovedCopy(const std::shared_ptr<CloudSync> &sync,
			     std::function<void(const QString &said)> then);
	void movedCopyTaken(const std::shared_ptr<CloudSync> &sync,
			    const std::shared_ptr<copy_rescue> &rescue,
			    std::function<void(const QString &said)> then);
	// viewLost: the log in view could not be set aside.
	QString rescueReport(const std::vector<std::string> &moved, const copy_rescue &rescue, bool saved,
			     bool synced, bool viewLost) const;
	// The local copy may not be read (its permissions): said on the page, nothing replaced.
	void showCopyAccessProblem(const QString &problem);
	void saveOnExit();
	// Why the last save failed or was refused, in words, for the next start to say when the
	// program closes on it.
	QString m_saveFailureWhy;
	// A close whose save failed: said at this start, once.
	void sayUnsavedAtClose();
	void setCloudOffline(bool offline);
	void notify(const QString &text, bool progress);
	void setSyncPending(bool pending);
	// The cloud server did not answer: said on the start page, where retrying or going on without
	// the cloud is offered, and where the cloud status is shown.
	void cloudUnreachable(const QString &why);
	// The cloud server refused the stored password: said on the form, where the right one is
	// typed, and kept as the account's state (also for the next start) until the server accepts
	// one. The account's copy on this device keeps its dives meanwhile.
	void passwordRefused(const QString &why);
	// A failed step of the account road; from no-cloud mode the no-cloud log comes back, and why
	// the sign-in did not work (the end of "Signing in as ... did not work: ") stays said.
	void revertToNoCloudBecause(const QString &why);
	void setSignInFailure(const QString &words);
	// The stored password in the form's copy, not typed by the diver.
	void showStoredPassword(const QString &password);
	// The read of the log on the worker thread; none when none runs.
	struct PendingLoad;
	std::shared_ptr<PendingLoad> m_pendingLoad;
	static std::shared_ptr<PendingLoad> earlyRead;
	// Starts the worker; receiver is told when it is done (none: told when taken over).
	static std::shared_ptr<PendingLoad> startRead(const QByteArray &name, bool localOnly,
						      QMLManager *receiver);
	// Runs the job on the worker as this controller's load, then the continuation here. stash: the
	// job reads a log into the emptied tables (the log shown moves aside, the list empties); else
	// the list keeps showing the log, which the job must not change.
	PendingLoad *startJob(std::function<int()> job, bool stash, std::function<void(int error)> then);
	// A sync with the cloud in steps: the git work on the worker, the rest here. after: called
	// once the sync is over, whichever way it ends.
	void syncWithCloud(std::function<void()> after);
	void syncChecked(const std::shared_ptr<CloudSync> &sync);
	void syncReloaded(const std::shared_ptr<CloudSync> &sync, int error, StashedLog &old);
	void syncDone(const std::shared_ptr<CloudSync> &sync);
	// Reads the no-cloud log into the account's on the worker and keeps the dives not taken
	// before; then, here, continues.
	void importNoCloudLog(const std::shared_ptr<CloudSync> &sync, std::function<void()> then);
	void noCloudLogRead(const log_before_read &mark, int error);
	// What the worker calls once the read is over: it posts the hand-over to the receiver's thread.
	static std::function<void(int)> whenRead(QMLManager *receiver, PendingLoad *which);
	// Makes the early read of that name this controller's, with its continuation; else drops it.
	bool adoptEarlyRead(const QByteArray &name, std::function<void(int error, StashedLog &old)> then);
	// Reads the storage name into the emptied log tables (the log shown moves aside), on a worker
	// thread when background is asked for and the read needs no network, else at once; then, on
	// this thread, hands the read's status to the continuation, which keeps or drops what was
	// read (release or restore of the stash). localOnly: no sync with a remote during the read.
	void readLog(const QByteArray &name, bool localOnly, bool background,
		     std::function<void(int error, StashedLog &old)> then);
	// Hands the finished read over; which: only that read (none: the one running).
	void finishBackgroundLoad(PendingLoad *which = nullptr);
	// process_dives for a log just read, unless the worker that read it did so already.
	void processReadDives();
	// While a worker's read is handed over: it processed the dives it read.
	bool m_readProcessed = false;
	// After the local copy is read: the PIN, the switch from no-cloud mode and the cloud road.
	// keepFileName: the no-cloud log stays in view while the account is checked.
	void continueToRemote(const QByteArray &name, bool keepFileName = false);
	// True, after saying so, while the log is being read: what would change or save it waits.
	bool refuseWhileLoading(const char *what);
	// Waits for a running read and drops what it read, the log before it coming back.
	void dropBackgroundLoad();
	// False when no read that forced local only runs: the setting is the caller's to write.
	bool setGitLocalOnlyAfterLoad(bool localOnly);
	// background: the local copy is read on the worker where it needs no network.
	void openLocalCopy(const QString &url, bool background);

	QString m_cloudUserName;
	QString m_cloudPassword;
	// The form's password was typed (set through the property), not the stored one shown.
	bool m_passwordTyped = false;
	// The address a typed password was first sent with; it goes with no other.
	QString m_passwordTypedFor;
	QString m_cloudPin;
	// The address the server asked a PIN for: a PIN goes with that address only.
	QString m_pinAddress;
	QString m_logText;
	bool m_locationServiceEnabled = false;
	bool m_locationServiceAvailable = false;
	bool m_verboseEnabled = false;
	int m_distanceThreshold = 0;
	int m_timeThreshold = 0;
	GpsLocation *locationProvider = nullptr;
	bool m_loadFromCloud = false;
	QString m_startPageText;
	// The start page says that the account's copy could not be read or is damaged, or that the
	// account's dives were never loaded: a sync that read and synced the copy takes it away.
	bool m_startPageSaysCopyProblem = false;
	cloud_status_qml m_credentialStatus = CS_UNKNOWN;
	cloud_status_qml m_oldStatus = CS_UNKNOWN;
	QString m_notificationText;
	bool m_notificationProgress = false;
	QString m_signInFailure;
	bool m_syncToCloud = false;
	int m_updateSelectedDive = -1;
	int m_selectedDiveTimestamp = 0;
	bool m_showPin = false;
	QString m_progressMessage;
	double m_lastDevicePixelRatio = 1.0;
	QElapsedTimer timer;
	DCDeviceData *m_device_data = nullptr;
	bool m_dclibLog = false;
	bool m_developer = false;
	bool m_btEnabled = false;
	bool m_cloudOffline = false;
	bool m_syncPending = false;
	BTDiscovery *m_btDiscovery = nullptr;
	QMetaObject::Connection m_hostModeConnection;
	// Account road and git access (account and storage files).
	bool alreadySaving = false;
	bool m_loadFailed = false;
	bool currentGitLocalOnly = false;
	// The diver's choice to sync or not, made while a sync runs: it holds once the sync is over.
	std::optional<bool> m_localOnlyAfterSync;
	// New credentials are being tried to leave no-cloud mode. The cache step of the road changes
	// the state and so oldStatus, which alone would forget where the road started.
	bool leavingNoCloud = false;
	bool switchingFromNoCloud() const { return oldStatus() == CS_NOCLOUD || leavingNoCloud; }
	// Such a sign-in keeps the no-cloud log in view until the account's log takes its place.
	bool m_keepsNoCloudLog = false;
	QNetworkReply *reply = nullptr;
	QNetworkRequest request;
	// The last deleted dive and its trip when it was the trip's only dive, for undo.
	struct dive *deletedDive = nullptr;
	struct dive_trip *deletedTrip = nullptr;
	// Its site: the save after the deletion drops a site no dive uses any more.
	struct dive_site *deletedSite = nullptr;
	// Editing, adding and deleting dives: each field check applies one text of the form and says
	// whether the dive changed.
	bool checkDate(struct dive *d, const DiveObjectHelper &shown, QString date);
	bool checkLocation(struct dive *d, const DiveObjectHelper &shown, const QString &location,
			   const QString &gps);
	bool checkDuration(struct dive *d, const DiveObjectHelper &shown, const QString &duration);
	bool checkDepth(struct dive *d, const DiveObjectHelper &shown, const QString &depth);
	void setupDivesite(struct dive *d, struct dive_site *ds, double lat, double lon,
			   const QString &location);
	// The texts of the edit form, in the order commitChanges takes them.
	enum form_field {
		f_date,
		f_location,
		f_gps,
		f_duration,
		f_depth,
		f_airtemp,
		f_watertemp,
		f_suit,
		f_buddy,
		f_divemaster,
		f_weight,
		f_notes,
		f_startpressure,
		f_endpressure,
		f_gasmix,
		f_cylinder,
		f_rating,
		f_visibility,
		form_fields
	};
	struct FormValues {
		QString text[f_rating];
		int rating = 0;
		int visibility = 0;
	};
	static FormValues formValuesOf(struct dive *d);
	// A form's save: its dive (identity, else start time; or the dive being added) and the fields
	// the diver changed since the form opened.
	struct FormEdit {
		uint64_t identity = 0;
		timestamp_t when = 0;
		bool adding = false;
		// The form's opening it came from.
		int opening = 0;
		FormValues values;
		std::bitset<form_fields> changed;
	};
	// What the open edit form showed when it opened.
	struct FormStart {
		int opening = 0;
		uint64_t identity = 0;
		timestamp_t when = 0;
		FormValues values;
	};
	std::optional<FormStart> m_formStart;
	// The opening of the form the page shows, 0 for none.
	int m_openForm = 0;
	int m_formOpenings = 0;
	// Saves made during a sync, made once it is over (or at a quit), and the undo of a deletion.
	std::vector<FormEdit> m_heldEdits;
	int m_undoHeld = 0;
	// The page is handing its waiting form over: commitChanges adds it to the held saves.
	bool m_collectingForm = false;
	// The program ends: a change is marked for the quit's own save, which goes nowhere else.
	bool m_quitting = false;
	void holdEdit(FormEdit edit);
	// The form's texts applied to the dive, saved; the saved dive's id as commitChanges says it.
	int applyEdit(const FormEdit &edit, struct dive *d);
	struct dive *heldEditDive(const FormEdit &edit) const;
	void editedDiveGone(const QString &logLine);
	void collectHeldForm();
	// Once no job holds the log: the held saves and undo are made.
	void saveHeldEdits();
	void forgetDeletedDive();
	// Asks the cloud server for the GPS web service id of the account and stores it.
	void fetchGpsUserid();
	bool m_quietProgress = false;
	// Progress texts of a worker on their way to this thread, under a lock the thread sanitizer
	// sees: the lock of Qt's event queue is inside the system's Qt, which it does not see.
	std::mutex m_workerProgressLock;
	QStringList m_workerProgress;
	std::mutex m_finishedLoadsLock;
	std::vector<PendingLoad *> m_finishedLoads;
	// The log the undo dive was deleted from (its file name).
	QString m_deletedFrom;
	// The fields of the last commitChanges that a dive computer's profile decides, not applied.
	QStringList m_refusedEdits;
	// The date text of the last commitChanges that could not be read, empty when none.
	QString m_unreadDate;
	// The dive addDive made, kept out of the log until the form saves it: a save or a download
	// taken in meanwhile writes no empty dive and numbers after the log's own dives.
	struct dive *m_addedDive = nullptr;
	void dropAddedDive();
	// The form's dive of that id: the one being added, else the log's.
	struct dive *formDive(int id) const;
};

// The version part of a user agent text ("" when it has none), as the about page shows it.
QString version_of_user_agent(const QString &userAgent);
// An error text for the start page: escaped (server texts must not inject markup) and in red.
QString in_red(const QString &text);
// The local-only repository: the system data folder's "cloudstorage/localrepo", branch master.
QString nocloud_storage_name();
// What becomes of a stored log that could not be read: the no-cloud log is left alone; an
// account's copy is replaced from the server by the sync that follows, or by the sign-in the
// diver taps when automatic sync is off.
enum class damaged_log_way { left_alone, sync_follows, sign_in };
// What the page says of such a log (damage, the first line of the read's report).
QString damaged_log_notice(const std::string &damage, damaged_log_way way);
// The current file is the no-cloud repository.
bool shows_nocloud_file();

// Called on the worker thread before a background read of the log starts; for tests that need
// a slow read. None by default.
void set_background_load_hook(void (*hook)());

// Callbacks handed to the lower layers; each does nothing while no controller exists.
int gitProgressCB(const char *text);
void progressCallback(const char *text);
void appendTextToLogStandalone(const char *text);

#endif
