/*
 * Sends the account requests to the cloud server and turns its short text answers into the stored
 * verification status. backend picks the request by which arguments are filled and posts it; the
 * answer arrives later through the event loop in uploadFinished, which updates the settings and
 * emits the matching signal. The calling thread therefore needs a running event loop.
 */
#include "core/git/cloudstorage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/tolvenmark-qt/cloudstoragesettings.h"
#include "core/tolvenmark-qt/settingsstore.h"

// Created at the first call and owned by the application object, which has to exist by then.
QNetworkAccessManager *manager()
{
	static QNetworkAccessManager *shared = new QNetworkAccessManager(QCoreApplication::instance());
	return shared;
}

CloudStorageAuthenticate::CloudStorageAuthenticate(QObject *parent) : QObject(parent), reply(nullptr)
{
	userAgent = getUserAgent();
}

QNetworkReply *CloudStorageAuthenticate::backend(const QString &email, const QString &password,
						 const QString &pin, const QString &newpasswd)
{
	QString base = QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : "");
	// The password never travels in clear.
	if (QUrl(base).scheme() != QLatin1String("https")) {
		report_error(
		    "%s",
		    qPrintable(
			tr("Cloud account requests need an https connection, not sent to %1").arg(base)));
		return nullptr;
	}
	// The fields are joined by single spaces; an optional third is the new password or the PIN.
	QString payload = email + QLatin1Char(' ') + password;
	QString path;
	// A new password wins over a PIN when both are given; with neither, this is the plain sign-in.
	if (pin.isEmpty() && newpasswd.isEmpty()) {
		path = QStringLiteral("/storage");
	} else if (!newpasswd.isEmpty()) {
		path = QStringLiteral("/update");
		payload += QLatin1Char(' ') + newpasswd;
	} else {
		path = QStringLiteral("/verify");
		payload += QLatin1Char(' ') + pin;
	}
	QNetworkRequest request(QUrl(base + path));
	request.setRawHeader("Accept", "text/xml, text/plain");
	request.setRawHeader("User-Agent", userAgent.toUtf8());
	request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
	// reply holds just the latest request; an earlier one is still handled, because the slots go
	// by sender().
	reply = manager()->post(request, payload.toLocal8Bit());
	connect(reply, SIGNAL(finished()), this, SLOT(uploadFinished()));
	connect(reply, SIGNAL(sslErrors(QList<QSslError>)), this, SLOT(sslErrors(QList<QSslError>)));
	connect(reply, SIGNAL(error(QNetworkReply::NetworkError)), this,
		SLOT(uploadError(QNetworkReply::NetworkError)));
	return reply;
}

void CloudStorageAuthenticate::uploadFinished()
{
	QNetworkReply *finished = qobject_cast<QNetworkReply *>(sender());
	if (!finished)
		finished = reply;
	if (!finished)
		return;
	QString body = QString::fromUtf8(finished->readAll());
	qDebug() << "Completed connection with cloud storage backend, response" << body;
	QVariant status = finished->attribute(QNetworkRequest::HttpStatusCodeAttribute);
	// Deleted later because this slot runs inside the reply's own signal. The object lives until
	// control is back in the event loop, so errorString() below still works.
	finished->deleteLater();
	if (finished == reply)
		reply = nullptr;

	// No answer of the server (network or TLS failure, server error) says nothing about the
	// account: the state stays as it was.
	if (!status.isValid() || status.toInt() >= 500) {
		report_error(
		    "%s", qPrintable(tr("Cannot connect to cloud server: %1").arg(finished->errorString())));
		return;
	}
	CloudStorageSettings csSettings(parent());
	if (body == QLatin1String("[VERIFIED]") || body == QLatin1String("[OK]")) {
		csSettings.setVerificationStatus(CS_VERIFIED);
		emit finishedAuthenticate();
	} else if (body == QLatin1String("[VERIFY]") || body == QLatin1String("Invalid PIN")) {
		csSettings.setVerificationStatus(CS_NEED_TO_VERIFY);
		report_error("%s",
			     qPrintable(tr("Cloud account verification required, enter PIN in preferences")));
		emit finishedAuthenticate();
	} else if (body == QLatin1String("[PASSWDCHANGED]")) {
		// The pending password becomes the stored one only once the server has confirmed it. The
		// verification status stays as it is, and finishedAuthenticate is not emitted.
		if (prefs.cloud_storage_newpassword) {
			assign_pref_text(&prefs.cloud_storage_password,
					 (char *)prefs.cloud_storage_newpassword);
			prefs.cloud_storage_newpassword = nullptr;
		}
		emit passwordChangeSuccessful();
	} else {
		// Any other text, even an empty one, counts as a refused account and is shown as the
		// server sent it.
		csSettings.setVerificationStatus(CS_INCORRECT_USER_PASSWD);
		report_error("%s", qPrintable(body));
		emit finishedAuthenticate();
	}
}

// Only logs: finished() follows an error, so uploadFinished does the reporting.
void CloudStorageAuthenticate::uploadError(QNetworkReply::NetworkError)
{
	QNetworkReply *failed = qobject_cast<QNetworkReply *>(sender());
	qDebug() << "Received error response from cloud storage backend:"
		 << (failed ? failed->errorString() : QString());
}

void CloudStorageAuthenticate::sslErrors(const QList<QSslError> &errorList)
{
	handleCloudSslErrors(qobject_cast<QNetworkReply *>(sender()), errorList);
}
