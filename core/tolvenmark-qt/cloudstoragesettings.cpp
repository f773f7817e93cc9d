/*
 * Connects the cloud account fields of prefs to Qt properties. Getters read prefs at each call, so
 * the object holds no values of its own. The text setters share one pattern: leave if the value is
 * unchanged, write to the store if the field is persistent, replace the text in prefs, then emit.
 * The signal comes last so that a slot which calls the getter already sees the new value.
 */
#include "core/tolvenmark-qt/cloudstoragesettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

CloudStorageSettings::CloudStorageSettings(QObject *parent) : QObject(parent) {}

QString CloudStorageSettings::password() const
{
	return pref_text(prefs.cloud_storage_password);
}

QString CloudStorageSettings::newPassword() const
{
	return pref_text(prefs.cloud_storage_newpassword);
}

QString CloudStorageSettings::email() const
{
	return pref_text(prefs.cloud_storage_email);
}

QString CloudStorageSettings::emailEncoded() const
{
	return pref_text(prefs.cloud_storage_email_encoded);
}

QString CloudStorageSettings::userId() const
{
	return pref_text(prefs.userid);
}

QString CloudStorageSettings::baseUrl() const
{
	return pref_text(prefs.cloud_base_url);
}

QString CloudStorageSettings::gitUrl() const
{
	return pref_text(prefs.cloud_git_url);
}

bool CloudStorageSettings::saveUserIdLocal() const
{
	return prefs.save_userid_local;
}

bool CloudStorageSettings::gitLocalOnly() const
{
	return prefs.git_local_only;
}

bool CloudStorageSettings::savePasswordLocal() const
{
	return prefs.save_password_local;
}

short CloudStorageSettings::verificationStatus() const
{
	return prefs.cloud_verification_status;
}

bool CloudStorageSettings::backgroundSync() const
{
	return prefs.cloud_background_sync;
}

void CloudStorageSettings::setPassword(const QString &value)
{
	// Leaving early on an equal value also ends the echo when a slot of passwordChanged sets the
	// same password again.
	if (same_pref_text(prefs.cloud_storage_password, value))
		return;
	// The password goes through store_password, whereas the other persistent texts here use
	// store_setting.
	store_password(group, cloud_keys::password.key, value);
	replace_pref_text(&prefs.cloud_storage_password, value);
	emit passwordChanged(value);
}

// In memory only.
void CloudStorageSettings::setNewPassword(const QString &value)
{
	if (same_pref_text(prefs.cloud_storage_newpassword, value))
		return;
	replace_pref_text(&prefs.cloud_storage_newpassword, value);
	emit newPasswordChanged(value);
}

// Leaves cloud_storage_email_encoded as it is; a caller that needs the encoded form to match has
// to call setEmailEncoded as well.
void CloudStorageSettings::setEmail(const QString &value)
{
	if (same_pref_text(prefs.cloud_storage_email, value))
		return;
	store_setting(group, cloud_keys::email.key, value);
	replace_pref_text(&prefs.cloud_storage_email, value);
	emit emailChanged(value);
}

// In memory only.
void CloudStorageSettings::setEmailEncoded(const QString &value)
{
	if (same_pref_text(prefs.cloud_storage_email_encoded, value))
		return;
	replace_pref_text(&prefs.cloud_storage_email_encoded, value);
	emit emailEncodedChanged(value);
}

// The web service id lives at the top level of the store, outside the group.
void CloudStorageSettings::setUserId(const QString &value)
{
	if (same_pref_text(prefs.userid, value))
		return;
	store_setting(QString(), userid_key.key, value);
	replace_pref_text(&prefs.userid, value);
	emit userIdChanged(value);
}

// Sets two prefs texts from one value: a base of "x" gives the git URL "x/git". Only the base URL
// is written to the store here.
void CloudStorageSettings::setBaseUrl(const QString &value)
{
	if (same_pref_text(prefs.cloud_base_url, value))
		return;
	store_setting(group, cloud_keys::cloud_base_url.key, value);
	replace_pref_text(&prefs.cloud_base_url, value);
	replace_pref_text(&prefs.cloud_git_url, value + QStringLiteral("/git"));
	// Both texts are replaced before the first signal, so a slot of baseUrlChanged that asks for
	// gitUrl() gets the matching one.
	emit baseUrlChanged(value);
	emit gitUrlChanged(gitUrl());
}

// The git URL only follows the base URL.
void CloudStorageSettings::setGitUrl(const QString &) {}

// The key object alone ties this call to its setting; the signal depends on update_pref returning
// true.
void CloudStorageSettings::setSavePasswordLocal(bool value)
{
	if (update_pref(cloud_keys::save_password_local, value, group))
		emit savePasswordLocalChanged(value);
}

void CloudStorageSettings::setVerificationStatus(short value)
{
	if (value == prefs.cloud_verification_status)
		return;
	// The store receives the status as an int, while prefs and the signal keep the short.
	store_setting(group, cloud_keys::cloud_verification_status.key, (int)value);
	prefs.cloud_verification_status = value;
	emit verificationStatusChanged(value);
}

void CloudStorageSettings::setBackgroundSync(bool value)
{
	if (update_pref(cloud_keys::cloud_background_sync, value, group))
		emit backgroundSyncChanged(value);
}

void CloudStorageSettings::setGitLocalOnly(bool value)
{
	if (update_pref(cloud_keys::git_local_only, value, group))
		emit gitLocalOnlyChanged(value);
}

// In memory only.
void CloudStorageSettings::setSaveUserIdLocal(bool value)
{
	if (value == prefs.save_userid_local)
		return;
	prefs.save_userid_local = value;
	emit saveUserIdLocalChanged(value);
}
