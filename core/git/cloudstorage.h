// The cloud account requests: sign in or create, verify with a PIN, change the password.
#ifndef CORE_GIT_CLOUDSTORAGE_H
#define CORE_GIT_CLOUDSTORAGE_H

#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

class QNetworkAccessManager;

class CloudStorageAuthenticate : public QObject
{
	Q_OBJECT
      public:
	explicit CloudStorageAuthenticate(QObject *parent);
	// Sends one request; the answer arrives through uploadFinished. pin and newpasswd may be
	// empty. None when the request was refused before sending (no https base URL).
	QNetworkReply *backend(const QString &email, const QString &password, const QString &pin = QString(),
			       const QString &newpasswd = QString());

      signals:
	void finishedAuthenticate();
	void passwordChangeSuccessful();

      private slots:
	void uploadError(QNetworkReply::NetworkError error);
	void sslErrors(const QList<QSslError> &errorList);
	void uploadFinished();

      private:
	QNetworkReply *reply;
	QString userAgent;
};

// The network access manager shared by the account requests and the application.
QNetworkAccessManager *manager();

#endif
