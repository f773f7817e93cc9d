/*
 * Reads and changes the proxy preferences in prefs and the store. Numbers and flags go through
 * update_pref with their row; the texts compare, store, replace and emit by hand, because a
 * QString does not match the const char * type of their rows. In both forms the signal is sent
 * last.
 */
#include "core/tolvenmark-qt/proxysettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

ProxySettings::ProxySettings(QObject *parent) : QObject(parent) {}

int ProxySettings::type() const
{
	return prefs.proxy_type;
}

QString ProxySettings::host() const
{
	return pref_text(prefs.proxy_host);
}

int ProxySettings::port() const
{
	return prefs.proxy_port;
}

bool ProxySettings::auth() const
{
	return prefs.proxy_auth;
}

QString ProxySettings::user() const
{
	return pref_text(prefs.proxy_user);
}

QString ProxySettings::pass() const
{
	return pref_text(prefs.proxy_pass);
}

void ProxySettings::setType(int value)
{
	if (update_pref(proxy_keys::proxy_type, value, group))
		emit typeChanged(value);
}

void ProxySettings::setHost(const QString &value)
{
	if (same_pref_text(prefs.proxy_host, value))
		return;
	store_setting(group, proxy_keys::proxy_host.key, value);
	replace_pref_text(&prefs.proxy_host, value);
	emit hostChanged(value);
}

void ProxySettings::setPort(int value)
{
	if (update_pref(proxy_keys::proxy_port, value, group))
		emit portChanged(value);
}

void ProxySettings::setAuth(bool value)
{
	if (update_pref(proxy_keys::proxy_auth, value, group))
		emit authChanged(value);
}

void ProxySettings::setUser(const QString &value)
{
	if (same_pref_text(prefs.proxy_user, value))
		return;
	store_setting(group, proxy_keys::proxy_user.key, value);
	replace_pref_text(&prefs.proxy_user, value);
	emit userChanged(value);
}

void ProxySettings::setPass(const QString &value)
{
	if (same_pref_text(prefs.proxy_pass, value))
		return;
	// The password takes its own store call; store_setting here would put it among the ordinary
	// settings. The comparison above still runs against the copy in prefs.
	store_password(group, proxy_keys::proxy_pass.key, value);
	replace_pref_text(&prefs.proxy_pass, value);
	emit passChanged(value);
}
