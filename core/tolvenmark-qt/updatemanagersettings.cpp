/*
 * Keeps the update check's choices in the global prefs and the settings store. Texts in prefs are
 * C strings, so they are compared and replaced through the helpers, which treat a missing text as
 * empty and take care of freeing the old one.
 */
#include "core/tolvenmark-qt/updatemanagersettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

// Writing and reading share this pattern; texts kept in another form would no longer parse.
static const QString dateFormat = QStringLiteral("dd/MM/yyyy");

UpdateManagerSettings::UpdateManagerSettings(QObject *parent) : QObject(parent) {}

bool UpdateManagerSettings::dontCheckForUpdates() const
{
	return prefs.update_manager.dont_check_for_updates;
}

bool UpdateManagerSettings::dontCheckExists() const
{
	return prefs.update_manager.dont_check_exists;
}

QString UpdateManagerSettings::lastVersionUsed() const
{
	return pref_text(prefs.update_manager.last_version_used);
}

QDate UpdateManagerSettings::nextCheck() const
{
	// A missing or unreadable text gives an invalid QDate, so callers check isValid().
	return QDate::fromString(pref_text(prefs.update_manager.next_check), dateFormat);
}

void UpdateManagerSettings::setDontCheckForUpdates(bool value)
{
	if (value == prefs.update_manager.dont_check_for_updates)
		return;
	store_setting(group, update_keys::dont_check_for_updates.key, value);
	prefs.update_manager.dont_check_for_updates = value;
	// From here on dontCheckExists() answers true; nothing in this class sets it back.
	prefs.update_manager.dont_check_exists = true;
	emit dontCheckForUpdatesChanged(value);
}

void UpdateManagerSettings::setLastVersionUsed(const QString &value)
{
	if (same_pref_text(prefs.update_manager.last_version_used, value))
		return;
	store_setting(group, update_keys::last_version_used.key, value);
	replace_pref_text(&prefs.update_manager.last_version_used, value);
	emit lastVersionUsedChanged(value);
}

// prefs keeps the date as "dd/MM/yyyy", the store as a date value.
void UpdateManagerSettings::setNextCheck(const QDate &date)
{
	// An invalid date becomes the empty text, so passing one while no date is set changes nothing.
	QString text = date.toString(dateFormat);
	if (same_pref_text(prefs.update_manager.next_check, text))
		return;
	store_setting(group, update_keys::next_check.key, date);
	replace_pref_text(&prefs.update_manager.next_check, text);
	emit nextCheckChanged(date);
}
