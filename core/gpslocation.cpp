#include "core/gpslocation.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "core/pref.h"
#include "core/qthelper-net.h"

GpsLocation *GpsLocation::m_Instance = nullptr;

GpsLocation::GpsLocation(void (*)(const char *), QObject *parent) : QObject(parent)
{
	m_Instance = this;
}

GpsLocation::~GpsLocation()
{
	if (m_Instance == this)
		m_Instance = nullptr;
}

GpsLocation *GpsLocation::instance()
{
	static GpsLocation *empty = new GpsLocation;
	return m_Instance ? m_Instance : empty;
}

bool GpsLocation::hasInstance()
{
	return m_Instance != nullptr;
}

QMap<qint64, gpsTracker> GpsLocation::currentGPSInfo() const
{
	return m_trackers;
}

// Only over https to the cloud host: the request carries the password. Neither the body nor the
// answered id is logged.
QString GpsLocation::getUserid(const QString &user, const QString &passwd)
{
	qDebug() << "called getUserid";
	QUrl url(QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : "") +
		 QStringLiteral("/webuserid/"));
	if (!is_cloud_server_url(url)) {
		qWarning() << "not asking for the web service user id over an insecure connection";
		return QString();
	}
	QNetworkRequest request(url);
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	request.setRawHeader("Accept", "text/html");
	request.setRawHeader("Content-type", "application/x-www-form-urlencoded");
	QNetworkReply *reply = manager()->post(request, (user + QLatin1Char(' ') + passwd).toUtf8());
	connect(reply, &QNetworkReply::sslErrors, reply,
		[reply](const QList<QSslError> &errors) { handleCloudSslErrors(reply, errors); });
	QEventLoop loop;
	QTimer timer;
	timer.setSingleShot(true);
	connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	timer.start(10000);
	loop.exec();
	reply->deleteLater();
	if (!reply->isFinished()) {
		reply->disconnect();
		reply->abort();
		qWarning() << "Getting Web service ID timed out";
		return QString();
	}
	if (reply->error() != QNetworkReply::NoError) {
		qWarning() << "error when retrieving Tolvenmark webservice user id:" << reply->errorString();
		return QString();
	}
	QString answer = QString::fromUtf8(reply->readAll());
	qDebug() << "received the web service user id answer";
	return answer.remove(QStringLiteral("WebserviceID:"));
}
