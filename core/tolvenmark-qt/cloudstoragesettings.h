/*
 * Declares the cloud account settings as Qt properties, each with a getter, a setter slot and a
 * change signal. The values themselves are in the global prefs, so two instances show the same
 * account, but a signal comes only from the instance whose setter was called. Code that wants to
 * hear of changes must therefore connect to the object through which they are made.
 */
#ifndef CORE_TOLVENMARK_QT_CLOUDSTORAGESETTINGS_H
#define CORE_TOLVENMARK_QT_CLOUDSTORAGESETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

// The cloud account. The password lives in the credential store, never in the settings file.
class CloudStorageSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
	Q_PROPERTY(QString newpassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
	Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
	Q_PROPERTY(QString email_encoded READ emailEncoded WRITE setEmailEncoded NOTIFY emailEncodedChanged)
	Q_PROPERTY(QString userid READ userId WRITE setUserId NOTIFY userIdChanged)
	Q_PROPERTY(QString base_url READ baseUrl WRITE setBaseUrl NOTIFY baseUrlChanged)
	Q_PROPERTY(QString git_url READ gitUrl WRITE setGitUrl NOTIFY gitUrlChanged)
	Q_PROPERTY(bool save_userid_local READ saveUserIdLocal WRITE setSaveUserIdLocal NOTIFY
		       saveUserIdLocalChanged)
	Q_PROPERTY(bool git_local_only READ gitLocalOnly WRITE setGitLocalOnly NOTIFY gitLocalOnlyChanged)
	Q_PROPERTY(bool save_password_local READ savePasswordLocal WRITE setSavePasswordLocal NOTIFY
		       savePasswordLocalChanged)
	Q_PROPERTY(short verification_status READ verificationStatus WRITE setVerificationStatus NOTIFY
		       verificationStatusChanged)
	Q_PROPERTY(
	    bool background_sync READ backgroundSync WRITE setBackgroundSync NOTIFY backgroundSyncChanged)
      public:
	CloudStorageSettings(QObject *parent = nullptr);
	QString password() const;
	QString newPassword() const;
	QString email() const;
	QString emailEncoded() const;
	QString userId() const;
	QString baseUrl() const;
	// Derived from the base URL whenever setBaseUrl accepts a new one.
	QString gitUrl() const;
	bool saveUserIdLocal() const;
	bool gitLocalOnly() const;
	bool savePasswordLocal() const;
	short verificationStatus() const;
	bool backgroundSync() const;

      signals:
	void passwordChanged(const QString &value);
	void newPasswordChanged(const QString &value);
	void emailChanged(const QString &value);
	void emailEncodedChanged(const QString &value);
	void userIdChanged(const QString &value);
	void baseUrlChanged(const QString &value);
	// Emitted by setBaseUrl, right after baseUrlChanged, and not by setGitUrl.
	void gitUrlChanged(const QString &value);
	void savePasswordLocalChanged(bool value);
	void verificationStatusChanged(short value);
	void backgroundSyncChanged(bool value);
	void gitLocalOnlyChanged(bool value);
	void saveUserIdLocalChanged(bool value);

      public slots:
	void setPassword(const QString &value);
	// Independent of setPassword: setting the new password does not change the current one.
	void setNewPassword(const QString &value);
	void setEmail(const QString &value);
	void setEmailEncoded(const QString &value);
	// Stored with an empty group name, unlike the other persistent values of this class.
	void setUserId(const QString &value);
	void setBaseUrl(const QString &value);
	// Has an empty body, so writing the git_url property changes nothing and emits nothing; use
	// setBaseUrl.
	void setGitUrl(const QString &value);
	void setSavePasswordLocal(bool value);
	void setVerificationStatus(short value);
	void setBackgroundSync(bool value);
	void setGitLocalOnly(bool value);
	void setSaveUserIdLocal(bool value);

      private:
	// Passed to the store calls of the setters as the section for their keys; const, so it stays
	// the same for the life of the object.
	const QString group = QString::fromLatin1(cloud_keys::group);
};

#endif
