/*
 * Serves the account's three texts out of the global prefs and replaces them there. A setter
 * changes prefs first and emits afterwards, so a slot that calls the getter back sees the new
 * text.
 */
#include "core/tolvenmark-qt/facebooksettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

FacebookSettings::FacebookSettings(QObject *parent) : QObject(parent) {}

QString FacebookSettings::accessToken() const
{
	return pref_text(prefs.facebook.access_token);
}

QString FacebookSettings::userId() const
{
	return pref_text(prefs.facebook.user_id);
}

QString FacebookSettings::albumId() const
{
	return pref_text(prefs.facebook.album_id);
}

void FacebookSettings::setAccessToken(const QString &value)
{
	// There is no comparison first, so the signal fires on each call, even for an equal token.
	replace_pref_text(&prefs.facebook.access_token, value);
	emit accessTokenChanged(value);
}

void FacebookSettings::setUserId(const QString &value)
{
	if (same_pref_text(prefs.facebook.user_id, value))
		return;
	replace_pref_text(&prefs.facebook.user_id, value);
	emit userIdChanged(value);
}

void FacebookSettings::setAlbumId(const QString &value)
{
	if (same_pref_text(prefs.facebook.album_id, value))
		return;
	replace_pref_text(&prefs.facebook.album_id, value);
	emit albumIdChanged(value);
}
