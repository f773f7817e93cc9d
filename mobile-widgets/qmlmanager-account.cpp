// The account state of the controller: the form's credentials, the state the pages show, automatic
// sync and the per-account marker that the cloud was loaded once.
#include "qmlmanager.h"

#include <QSettings>

#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/tolvenmark-qt/settingsstore.h"

// The marker sits at the top level of the store, one key per account.
static QByteArray load_from_cloud_key()
{
	return QByteArray("loadFromCloud") +
	       QByteArray(prefs.cloud_storage_email ? prefs.cloud_storage_email : "");
}

void QMLManager::setCloudUserName(const QString &cloudUserName)
{
	m_cloudUserName = cloudUserName.toLower();
	emit cloudUserNameChanged();
}

void QMLManager::setCloudPassword(const QString &cloudPassword)
{
	m_cloudPassword = cloudPassword;
	emit cloudPasswordChanged();
}

void QMLManager::setCloudPin(const QString &cloudPin)
{
	m_cloudPin = cloudPin;
	emit cloudPinChanged();
}

void QMLManager::clearCredentials()
{
	setCloudUserName(QString());
	setCloudPassword(QString());
	setCloudPin(QString());
}

void QMLManager::setLoadFromCloud(bool done)
{
	store_setting(QString(), load_from_cloud_key().constData(), done);
	m_loadFromCloud = done;
	emit loadFromCloudChanged();
}

void QMLManager::syncLoadFromCloud()
{
	QSettings s;
	QString key = QString::fromUtf8(load_from_cloud_key());
	m_loadFromCloud = s.contains(key) && s.value(key).toBool();
}

void QMLManager::setSyncToCloud(bool status)
{
	m_syncToCloud = status;
	prefs.git_local_only = !status;
	store_setting(QStringLiteral("CloudStorage"), "git_local_only", prefs.git_local_only);
	emit syncToCloudChanged();
}

void QMLManager::setCredentialStatus(const cloud_status_qml value)
{
	if (value < CS_UNKNOWN || value > CS_NOCLOUD) {
		appendTextToLog(QStringLiteral("ignoring unknown credential status %1").arg(int(value)));
		return;
	}
	if (value == m_credentialStatus)
		return;
	setOldStatus(m_credentialStatus);
	if (value == CS_NOCLOUD) {
		appendTextToLog(QStringLiteral("Switching to no cloud mode"));
		set_filename(nocloud_storage_name().toUtf8().constData(), true);
		clearCredentials();
	}
	m_credentialStatus = value;
	emit credentialStatusChanged();
}

void QMLManager::setOldStatus(const cloud_status_qml value)
{
	if (value == m_oldStatus)
		return;
	m_oldStatus = value;
	emit oldStatusChanged();
}
