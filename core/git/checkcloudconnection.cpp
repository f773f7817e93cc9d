/*
 * Tests whether the cloud server answers, and decides which TLS errors of its certificate may be
 * passed over. The test sends one request and waits in a local event loop in steps of a second, so
 * that progress can be shown; certificate errors raised meanwhile reach the handler through the
 * slot. The handler compares the reply with the cloud base URL and the pinned digest, so a
 * self-signed server needs both set before the request.
 */
#include "core/git/checkcloudconnection.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include "core/git/git-access.h"
#include "core/pref.h"
#include "core/qthelper-net.h"

const char cloud_test_reply_body[] = "Tolvenmark cloud is ready to go.";
static_assert(sizeof(cloud_test_reply_body) == 33, "the test reply is 32 characters");

static QByteArray pinned_digest;

// Takes the raw digest, not its hex text, since it is compared directly with the hash output.
void setCloudCertificatePin(const QByteArray &sha256)
{
	pinned_digest = sha256;
}

// With no pin set nothing matches, and an empty certificate does not match either.
bool isPinnedCloudCertificate(const QByteArray &der)
{
	return !pinned_digest.isEmpty() && !der.isEmpty() &&
	       QCryptographicHash::hash(der, QCryptographicHash::Sha256) == pinned_digest;
}

// What an otherwise sound self-signed server certificate causes; nothing else is overlooked.
static bool expected_error(const QSslError &error, const QSslCertificate &peer)
{
	switch (error.error()) {
	case QSslError::SelfSignedCertificate:
	case QSslError::SelfSignedCertificateInChain:
	case QSslError::UnableToGetLocalIssuerCertificate:
	case QSslError::UnableToGetIssuerCertificate:
	case QSslError::UnableToVerifyFirstCertificate:
	case QSslError::CertificateUntrusted:
		// An error about another certificate of the chain is not excused, as the pin covers only
		// the server's own.
		return error.certificate().isNull() || error.certificate() == peer;
	default:
		return false;
	}
}

// An omitted port counts as 443, so a URL with :443 and one without are the same server. An empty
// base host matches nothing.
static bool same_server(const QUrl &url, const QUrl &base)
{
	return url.scheme() == QLatin1String("https") && base.scheme() == url.scheme() &&
	       !base.host().isEmpty() && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
	       url.port(443) == base.port(443);
}

bool is_cloud_server_url(const QUrl &url)
{
	return same_server(url, QUrl(QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : "")));
}

bool handleCloudSslErrors(QNetworkReply *reply, const QList<QSslError> &errorList)
{
	if (!reply)
		return false;
	if (verbose) {
		qWarning() << "Received error response trying to set up https connection with cloud storage "
			      "backend:";
		for (const QSslError &err : errorList)
			qWarning() << err.errorString();
	}
	QSslCertificate peer = reply->sslConfiguration().peerCertificate();
	QByteArray der = peer.toDer();
	QString hex = QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex());
	// An empty list does not count as expected, and one error of another kind, such as an expired
	// certificate, is enough to refuse.
	bool expected = !errorList.isEmpty();
	for (const QSslError &err : errorList)
		expected = expected && expected_error(err, peer);
	QUrl base(QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : ""));
	if (expected && same_server(reply->url(), base) && isPinnedCloudCertificate(der)) {
		if (verbose)
			qWarning() << "Overriding SSL check as I recognize the certificate digest" << hex;
		// Passes over just the listed errors. This has to happen while the sslErrors signal is
		// being handled, or the handshake fails.
		reply->ignoreSslErrors(errorList);
		return true;
	}
	if (verbose)
		qWarning() << "got invalid SSL certificate with hex digest" << hex;
	return false;
}

CheckCloudConnection::CheckCloudConnection(QObject *parent) : QObject(parent), reply(nullptr) {}

// Blocks the caller until the answer or the timeout. Failure switches to local-only mode; success
// leaves that mode as it was.
bool CheckCloudConnection::checkServer()
{
	if (verbose)
		fprintf(stderr, "Checking cloud connection...\n");
	QEventLoop loop;
	QString base = QString::fromUtf8(prefs.cloud_base_url ? prefs.cloud_base_url : "");
	QNetworkRequest request(QUrl(base + QStringLiteral("/make-latte?number-of-shots=3")));
	request.setRawHeader("Accept", "text/plain");
	request.setRawHeader("User-Agent", getUserAgent().toUtf8());
	request.setRawHeader("Client-Id", getUUID().toUtf8());
	// A network access manager may be used only in the thread it lives in, and this can run on a
	// worker. It owns the reply, so deleting it frees both.
	QNetworkAccessManager *mgr = new QNetworkAccessManager();
	reply = mgr->get(request);
	QTimer timer;
	timer.setSingleShot(true);
	timer.setTimerType(Qt::PreciseTimer);
	connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
	connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	connect(reply, &QNetworkReply::sslErrors, this, &CheckCloudConnection::sslErrors);
	// Zero or less still gives one wait of a second. With 3, the loop waits up to three times,
	// shows progress after the first two and aborts after the third.
	int timeout = prefs.cloud_timeout > 0 ? prefs.cloud_timeout : 1;
	bool answered = false;
	for (int seconds = 1; seconds <= timeout; seconds++) {
		timer.start(1000);
		// The waiting text below may run the event loop: an answer that came in then ended no
		// loop of ours, and its signal does not come again.
		if (answered || !reply->isFinished())
			loop.exec();
		if (!answered && reply->isFinished()) {
			answered = true;
			// Both the status 418 and the exact body are required, so a login page put in between
			// by some network does not pass for the server.
			if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 418 &&
			    reply->readAll() == QByteArray(cloud_test_reply_body)) {
				timer.stop();
				// Deleted now: on the sync's worker no event loop runs later to do it.
				delete mgr;
				reply = nullptr;
				if (verbose > 1)
					qWarning() << "Cloud storage: successfully checked connection to "
						      "cloud server";
				return true;
			}
			// Any other answer settles nothing: the test still takes its full time.
			disconnect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
			if (timer.isActive())
				loop.exec();
		}
		if (seconds < timeout) {
			QString text = tr("Waiting for cloud connection (%n second(s) passed)", "", seconds);
			git_storage_update_progress(qPrintable(text));
		} else {
			disconnect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
			reply->abort();
		}
	}
	git_storage_update_progress(qPrintable(tr("Cloud connection failed")));
	prefs.git_local_only = true;
	if (verbose)
		qDebug() << "connection test to cloud server failed" << reply->error() << reply->errorString()
			 << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
			 << reply->readAll();
	delete mgr;
	reply = nullptr;
	if (verbose)
		qWarning() << "Cloud storage: unable to connect to cloud server";
	return false;
}

void CheckCloudConnection::sslErrors(const QList<QSslError> &errorList)
{
	handleCloudSslErrors(reply, errorList);
}

bool canReachCloudServer()
{
	if (verbose)
		qWarning() << "Cloud storage: checking connection to cloud server";
	CheckCloudConnection check;
	return check.checkServer();
}
