#include "core/qthelper-net.h"

#include "core/errorhelper.h"
#include "core/pref.h"
#include "core/sysinfo.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "core/version.h"

#include <QDebug>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QRegularExpression>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <string.h>

// The account e-mail reduced to the characters a repository path and branch name may hold.
static QString cloud_email()
{
	static const QRegularExpression disallowed("[^a-zA-Z0-9@._+-]");
	return pref_text(prefs.cloud_storage_email).remove(disallowed);
}

static QString cloud_address(const QString &email)
{
	return pref_text(prefs.cloud_git_url) + QStringLiteral("/%1[%1]").arg(email);
}

int getCloudURL(QString &filename)
{
	QString email = cloud_email();
	if (email.isEmpty() || !prefs.cloud_storage_password || !*prefs.cloud_storage_password)
		return report_error("Please configure Cloud storage email and password in the preferences");
	if (!same_pref_text(prefs.cloud_storage_email_encoded, email))
		replace_pref_text(&prefs.cloud_storage_email_encoded, email);
	filename = cloud_address(email);
	if (verbose)
		qDebug() << "cloud URL set as" << filename;
	return 0;
}

char *cloud_url(void)
{
	QString filename;
	getCloudURL(filename);
	return strdup(filename.toUtf8().constData());
}

bool isCloudUrl(const char *filename)
{
	QString email = cloud_email();
	if (email.isEmpty() || !filename)
		return false;
	return QString::fromUtf8(filename) == cloud_address(email);
}

QString getUserAgent()
{
	QString arch = QSysInfo::buildCpuArchitecture();
	QString ua = QStringLiteral("Tolvenmark-mobile:%1(%2):")
			 .arg(QString::fromUtf8(tolvenmark_mobile_version()),
			      QString::fromUtf8(tolvenmark_canonical_version()));
	ua += TolvenmarkSysInfo::prettyOsName().replace(':', ' ') + ":";
	ua += QString(arch).replace(':', ' ');
	if (arch == "i386")
		ua += "/" + QSysInfo::currentCpuArchitecture();
	ua += ":" + uiLanguage(nullptr);
	return ua;
}

char *tolvenmark_user_agent(void)
{
	// A function-local static is built once even when two threads arrive together.
	static const QByteArray ua = getUserAgent().toLocal8Bit();
	return strdup(ua.constData());
}

QString getUUID()
{
	QSettings s;
	s.beginGroup("UpdateManager");
	QString uuid;
	if (s.contains("UUID")) {
		uuid = s.value("UUID").toString();
	} else {
		uuid = QUuid::createUuid().toString();
		s.setValue("UUID", uuid);
	}
	return uuid.remove('{').remove('}');
}

bool getProxyString(char **buffer)
{
	if (prefs.proxy_type != QNetworkProxy::HttpProxy)
		return false;
	// Joined rather than filled in with arg(), so that an encoded "%2F" is not taken for a
	// placeholder.
	QString url = QStringLiteral("http://");
	if (prefs.proxy_auth) {
		// Encoded so that ':', '@' or '/' in the credentials cannot change the address.
		url += QString::fromLatin1(QUrl::toPercentEncoding(pref_text(prefs.proxy_user))) + ":" +
		       QString::fromLatin1(QUrl::toPercentEncoding(pref_text(prefs.proxy_pass))) + "@";
	}
	url += pref_text(prefs.proxy_host) + ":" + QString::number(prefs.proxy_port);
	if (buffer)
		*buffer = strdup(url.toLocal8Bit().constData());
	return true;
}

void init_proxy(void)
{
	// The default type means "whatever the system says", which the Qt start-up already set up;
	// installing it as an application proxy would turn that into no proxy at all.
	// A type outside Qt's numbering (a damaged settings file) is treated the same way.
	if (prefs.proxy_type <= QNetworkProxy::DefaultProxy ||
	    prefs.proxy_type > QNetworkProxy::FtpCachingProxy)
		return;
	QNetworkProxy proxy((QNetworkProxy::ProxyType)prefs.proxy_type, pref_text(prefs.proxy_host),
			    (quint16)prefs.proxy_port);
	if (prefs.proxy_auth) {
		proxy.setUser(pref_text(prefs.proxy_user));
		proxy.setPassword(pref_text(prefs.proxy_pass));
	}
	QNetworkProxy::setApplicationProxy(proxy);
}
