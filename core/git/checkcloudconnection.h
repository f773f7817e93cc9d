// Whether the cloud server answers its test request, and the pinned certificate of the cloud
// server that both the git transfers and the account requests accept.
#ifndef CORE_GIT_CHECKCLOUDCONNECTION_H
#define CORE_GIT_CHECKCLOUDCONNECTION_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslError>

class QNetworkReply;
class QUrl;

// The body the cloud server sends back to the test request: 32 characters.
extern const char cloud_test_reply_body[];

class CheckCloudConnection : public QObject
{
	Q_OBJECT
      public:
	explicit CheckCloudConnection(QObject *parent = nullptr);
	// True when the test request was answered as expected within the cloud timeout.
	bool checkServer();

      public slots:
	void sslErrors(const QList<QSslError> &errorList);

      private:
	QNetworkReply *reply;
};

// One test on a temporary object; a failed test switches to local-only mode.
bool canReachCloudServer();

// The SHA-256 of the cloud server certificate's DER data that is accepted although the TLS layer
// does not trust it (a self-signed server). Empty: nothing is pinned, the default.
void setCloudCertificatePin(const QByteArray &sha256);
bool isPinnedCloudCertificate(const QByteArray &der);

// True for an https URL on the cloud base URL's host and port: the only place credentials go.
bool is_cloud_server_url(const QUrl &url);

// The TLS error handling of the cloud requests: lets the reply go on only when it goes to the
// cloud base URL's scheme, host and port, the peer certificate is the pinned one and every error
// is one a self-signed certificate causes. True when the reply goes on.
bool handleCloudSslErrors(QNetworkReply *reply, const QList<QSslError> &errorList);

#endif
