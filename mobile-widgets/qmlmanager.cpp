#include "qmlmanager.h"

#include <QDebug>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <atomic>
#include <climits>
#include <cmath>
#include <git2.h>
#include <stdlib.h>
#include <string.h>

#include "core/download/connectionlistmodel.h"
#include "core/download/dclib-import.h"
#include "core/divelist.h"
#include "core/download/downloadfromdcthread.h"
#include "core/dive.h"
#include "core/divesite.h"
#include "core/git/git-access.h"
#include "core/geo/gpslocation.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-gps.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "dclib/version.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/gpslistmodel.h"
#include "core/download/btdiscovery.h"

namespace
{

std::atomic<QMLManager *> controller{nullptr};

const char *const themeGroup = "Theme";
const char *const themeKey = "currentTheme";

} // namespace

QString version_of_user_agent(const QString &userAgent)
{
	static const QRegularExpression version(QRegularExpression::anchoredPattern(".*:([()\\.,\\d]+).*"));
	QRegularExpressionMatch match = version.match(userAgent);
	return match.hasMatch() ? match.captured(1) : QString();
}

QMLManager::QMLManager(QObject *parent) : QObject(parent)
{
	m_device_data = new DCDeviceData(this);
	controller = this;
	m_lastDevicePixelRatio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
	// Whether a save waits changes only as a read or a sync step starts or ends.
	connect(this, &QMLManager::logLoadingChanged, this, &QMLManager::savesWaitChanged);
	if (qGuiApp) {
		connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
			&QMLManager::applicationStateChanged);
		// Closing the window ends the event loop without quit(): edits must not be lost then.
		connect(qGuiApp, &QCoreApplication::aboutToQuit, this, &QMLManager::saveOnExit);
	}

	// A second controller replaces the name the first one set. The log holds device serials and
	// packets: it stays in the program's own folder, which is for this user only.
	free(logfile_name);
	logfile_name = system_default_path_append("dclib.log");

	appendTextToLog("Starting " + getUserAgent());
	appendTextToLog(QStringLiteral("built with dclib v%1").arg(QString::fromUtf8(dc_version(nullptr))));
	appendTextToLog(QStringLiteral("built with Qt Version %1, runtime from Qt Version %2")
			    .arg(QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())));
	int major = 0, minor = 0, revision = 0;
	git_libgit2_version(&major, &minor, &revision);
	appendTextToLog(QStringLiteral("built with libgit2 %1.%2.%3").arg(major).arg(minor).arg(revision));
	setStartPageText(tr("Starting..."));

	setBtDiscovery(BTDiscovery::instance());
	setShowPin(false);

	locationProvider = new GpsLocation(&appendTextToLogStandalone, this);
	progress_callback = &progressCallback;
	connect(locationProvider, &GpsLocation::haveSourceChanged, this,
		&QMLManager::hasLocationSourceChanged);
	setLocationServiceAvailable(locationProvider->hasLocationsSource());
	// the account's status decides whether the GPS web service can know the diver
	connect(this, &QMLManager::credentialStatusChanged, this, &QMLManager::gpsWebServiceAvailableChanged);
	set_git_update_cb(&gitProgressCB);
	syncLoadFromCloud();
}

QMLManager::~QMLManager()
{
	// A download posts its progress texts to this controller: the pages that own the downloads
	// may go after it.
	DownloadThread::stopAll();
	dropBackgroundLoad();
	forgetDeletedDive();
	dropAddedDive();
	QMLManager *self = this;
	controller.compare_exchange_strong(self, nullptr);
}

QMLManager *QMLManager::instance()
{
	return controller.load();
}

void QMLManager::setBtDiscovery(BTDiscovery *discovery)
{
	disconnect(m_hostModeConnection);
	m_btDiscovery = discovery;
	m_btEnabled = discovery && discovery->btAvailable();
	if (discovery)
		m_hostModeConnection =
		    connect(&discovery->localBtDevice, &QBluetoothLocalDevice::hostModeStateChanged, this,
			    &QMLManager::btHostModeChange);
}

void QMLManager::appendTextToLog(const QString &newText)
{
	if (!timer.isValid())
		timer.start();
	qDebug() << QString::number(timer.elapsed() / 1000.0, 'f', 3) + ": " + newText;
}

QString QMLManager::logText() const
{
	return m_logText + QStringLiteral("\nNumer of GPS fixes: %1").arg(locationProvider->getGpsNum());
}

void QMLManager::setLogText(const QString &logText)
{
	m_logText = logText;
	emit logTextChanged();
}

void QMLManager::setLocationServiceEnabled(bool locationServiceEnabled)
{
	// Without a position source nothing would run: the pages must not show it as on.
	if (locationServiceEnabled && !m_locationServiceAvailable) {
		appendTextToLog(QStringLiteral("location service is not available, not starting it"));
		setNotificationText(tr("No location source is available on this device"));
		locationServiceEnabled = false;
	}
	m_locationServiceEnabled = locationServiceEnabled;
	locationProvider->serviceEnable(locationServiceEnabled);
	emit locationServiceEnabledChanged();
}

void QMLManager::setLocationServiceAvailable(bool locationServiceAvailable)
{
	appendTextToLog(QStringLiteral("location service is ") + (locationServiceAvailable
								      ? QStringLiteral("available")
								      : QStringLiteral("not available")));
	m_locationServiceAvailable = locationServiceAvailable;
	emit locationServiceAvailableChanged();
	if (!locationServiceAvailable && m_locationServiceEnabled)
		setLocationServiceEnabled(false);
}

void QMLManager::setDistanceThreshold(int distance)
{
	if (distance < 0) {
		appendTextToLog(QStringLiteral("ignoring a negative distance threshold %1").arg(distance));
		return;
	}
	m_distanceThreshold = distance;
	emit distanceThresholdChanged();
}

void QMLManager::setTimeThreshold(int time)
{
	// Minutes here, seconds for the GPS service and the settings store.
	if (time < 0 || time > INT_MAX / 60) {
		appendTextToLog(QStringLiteral("ignoring a time threshold of %1 minutes").arg(time));
		return;
	}
	m_timeThreshold = time;
	locationProvider->setGpsTimeThreshold(m_timeThreshold * 60);
	emit timeThresholdChanged();
}

QString QMLManager::theme() const
{
	QSettings s;
	s.beginGroup(themeGroup);
	return s.value(themeKey, QStringLiteral("Blue")).toString();
}

void QMLManager::setTheme(const QString &theme)
{
	// The pages only know these palettes; anything else would leave them without colours.
	if (theme != QLatin1String("Blue") && theme != QLatin1String("Pink") &&
	    theme != QLatin1String("Dark")) {
		appendTextToLog(QStringLiteral("ignoring unknown theme %1").arg(theme));
		return;
	}
	store_setting(QString::fromLatin1(themeGroup), themeKey, theme);
	emit themeChanged();
}

void QMLManager::setStartPageText(const QString &text)
{
	m_startPageText = text;
	m_startPageSaysCopyProblem = false;
	emit startPageTextChanged();
}

void QMLManager::setVerboseEnabled(bool verboseMode)
{
	m_verboseEnabled = verboseMode;
	verbose = verboseMode;
	appendTextToLog(QStringLiteral("verbose is ") +
			(verboseMode ? QStringLiteral("on") : QStringLiteral("off")));
	emit verboseEnabledChanged();
}

void QMLManager::setNotificationText(const QString &text)
{
	notify(text, false);
}

void QMLManager::setProgressNotification(const QString &text)
{
	notify(text, true);
}

void QMLManager::notify(const QString &text, bool progress)
{
	// Its kind first: what follows the text reads both.
	if (progress != m_notificationProgress) {
		m_notificationProgress = progress;
		emit notificationProgressChanged();
	}
	m_notificationText = text;
	emit notificationTextChanged();
}

void QMLManager::setUpdateSelectedDive(int idx)
{
	m_updateSelectedDive = idx;
	emit updateSelectedDiveChanged();
}

void QMLManager::setSelectedDiveTimestamp(int when)
{
	m_selectedDiveTimestamp = when;
	emit selectedDiveTimestampChanged();
}

void QMLManager::setShowPin(bool enable)
{
	m_showPin = enable;
	emit showPinChanged();
}

void QMLManager::setProgressMessage(const QString &text)
{
	m_progressMessage = text;
	emit progressMessageChanged();
}

void QMLManager::setDclibLog(bool value)
{
	m_dclibLog = value;
	m_device_data->setSaveLog(value);
	emit dclibLogChanged();
}

void QMLManager::setDeveloper(bool value)
{
	m_developer = value;
	emit developerChanged();
}

void QMLManager::setBtEnabled(bool value)
{
	m_btEnabled = value;
}

void QMLManager::setStatusbarColor(QColor)
{
	// This platform has no system status bar to colour.
}

void QMLManager::btHostModeChange(QBluetoothLocalDevice::HostMode state)
{
	qDebug() << "btHostModeChange to " << state;
	connectionListModel.removeAllAddresses();
	if (state != QBluetoothLocalDevice::HostPoweredOff) {
		if (m_btDiscovery)
			m_btDiscovery->BTDiscoveryReDiscover();
		m_btEnabled = m_btDiscovery && m_btDiscovery->btAvailable();
	} else {
		set_non_bt_addresses();
		m_btEnabled = false;
	}
	emit btEnabledChanged();
}

void QMLManager::btRescan()
{
	if (m_btDiscovery)
		m_btDiscovery->BTDiscoveryReDiscover();
}

void QMLManager::savePreferences()
{
	LocationServiceSettingsObjectWrapper *location = SettingsObjectWrapper::instance()->location_settings;
	location->setTimeThreshold(m_timeThreshold * 60);
	location->setDistanceThreshold(m_distanceThreshold);
}

QString QMLManager::getCurrentPosition()
{
	static bool hasLocationSource = false;
	bool hasSource = locationProvider->hasLocationsSource();
	if (hasSource != hasLocationSource) {
		hasLocationSource = hasSource;
		setLocationServiceAvailable(hasSource);
	}
	if (!hasSource)
		return tr("Unknown GPS location");
	return locationProvider->currentPosition();
}

void QMLManager::applyGpsData()
{
	if (refuseWhileLoading("applying GPS fixes"))
		return;
	if (locationProvider->applyLocations())
		refreshDiveList();
}

void QMLManager::sendGpsData()
{
	locationProvider->uploadToServer();
}

bool QMLManager::gpsWebServiceAvailable() const
{
	return !pref_text(prefs.userid).isEmpty() || m_credentialStatus == CS_VERIFIED;
}

void QMLManager::downloadGpsData()
{
	// a sign-in whose id request failed gets another try with the account
	if (pref_text(prefs.userid).isEmpty() && m_credentialStatus == CS_VERIFIED &&
	    !pref_text(prefs.cloud_storage_email).isEmpty() &&
	    !pref_text(prefs.cloud_storage_password).isEmpty())
		fetchGpsUserid();
	const QString result = locationProvider->downloadFromServer();
	populateGpsData();
	setNotificationText(result);
}

void QMLManager::populateGpsData()
{
	if (GpsListModel::instance())
		GpsListModel::instance()->update();
}

void QMLManager::clearGpsData()
{
	locationProvider->clearGpsData();
	populateGpsData();
}

void QMLManager::deleteGpsFix(qulonglong when)
{
	locationProvider->deleteGpsFix(static_cast<qlonglong>(when));
	populateGpsData();
}

void QMLManager::hasLocationSourceChanged()
{
	setLocationServiceAvailable(locationProvider->hasLocationsSource());
}

QString QMLManager::getGpsFromSiteName(const QString &siteName)
{
	// While a job holds the log, from the sites kept as it began.
	return DiveObjectHelper::sitePosition(siteName);
}

QVariantMap QMLManager::hintLists(bool newDive) const
{
	return DiveObjectHelper::hintLists(newDive);
}

// The dive whose run-time id is the decimal text, or none (always none while the log loads).
struct dive *QMLManager::formDive(int id) const
{
	if (m_addedDive && m_addedDive->id == id)
		return m_addedDive;
	if (!logLoading())
		return get_dive_by_uniq_id(id);
	// A sync's step leaves the dives it keeps in view unchanged, in the list's rows: a form opened
	// meanwhile is filled from them.
	DiveListModel *model = DiveListModel::instance();
	return savesWait() && model ? model->shownDive(id) : nullptr;
}

static int id_of_text(const QString &diveId)
{
	bool ok = false;
	const int id = diveId.toInt(&ok);
	return ok ? id : 0;
}

QString QMLManager::getNumber(const QString &diveId)
{
	struct dive *d = formDive(id_of_text(diveId));
	// The number it is saved with, after dives that joined the log since the form opened. While
	// a job holds the log's tables the form keeps the number it has: the page asks again once the
	// job is taken.
	if (d && d == m_addedDive && log_tables_are_mine())
		d->number = DiveListModel::freeNumber(d->number);
	return d ? QString::number(d->number) : QString();
}

QString QMLManager::getDate(const QString &diveId)
{
	struct dive *d = formDive(id_of_text(diveId));
	return d ? get_dive_date_string(d->when) : QString();
}

QString QMLManager::getVersion()
{
	return version_of_user_agent(getUserAgent());
}

void QMLManager::screenChanged(QScreen *screen)
{
	if (screen)
		m_lastDevicePixelRatio = screen->devicePixelRatio();
	emit sendScreenChanged(screen);
}

double QMLManager::lastDevicePixelRatio()
{
	return m_lastDevicePixelRatio;
}

void QMLManager::setDevicePixelRatio(double dpr, QScreen *screen)
{
	if (!std::isfinite(dpr) || dpr <= 0.0) {
		appendTextToLog(QStringLiteral("ignoring device pixel ratio %1").arg(dpr));
		return;
	}
	if (dpr == m_lastDevicePixelRatio)
		return;
	m_lastDevicePixelRatio = dpr;
	emit sendScreenChanged(screen);
}
