/*
 * Reads and changes the language, date and time preferences in the global prefs. The setters share
 * one order: compare with prefs and return when equal, write the store, update prefs, emit.
 * Emitting last means that a slot calling back a getter sees the new value, and the early return
 * keeps a slot that sets the same value again from starting a loop.
 */
#include "core/tolvenmark-qt/languagesettingsobjectwrapper.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

LanguageSettingsObjectWrapper::LanguageSettingsObjectWrapper(QObject *parent) : QObject(parent) {}

QString LanguageSettingsObjectWrapper::language() const
{
	return pref_text(prefs.locale.language);
}

QString LanguageSettingsObjectWrapper::timeFormat() const
{
	return pref_text(prefs.time_format);
}

QString LanguageSettingsObjectWrapper::dateFormat() const
{
	return pref_text(prefs.date_format);
}

QString LanguageSettingsObjectWrapper::dateFormatShort() const
{
	return pref_text(prefs.date_format_short);
}

QString LanguageSettingsObjectWrapper::langLocale() const
{
	return pref_text(prefs.locale.lang_locale);
}

bool LanguageSettingsObjectWrapper::timeFormatOverride() const
{
	return prefs.time_format_override;
}

bool LanguageSettingsObjectWrapper::dateFormatOverride() const
{
	return prefs.date_format_override;
}

bool LanguageSettingsObjectWrapper::useSystemLanguage() const
{
	return prefs.locale.use_system_language;
}

void LanguageSettingsObjectWrapper::setLanguage(const QString &value)
{
	// Compared as text, since the field is a C string: == between pointers would tell nothing
	// about the contents. The bool setters below can compare directly.
	if (same_pref_text(prefs.locale.language, value))
		return;
	store_setting(group, language_keys::language.key, value);
	replace_pref_text(&prefs.locale.language, value);
	emit languageChanged(value);
}

void LanguageSettingsObjectWrapper::setTimeFormat(const QString &value)
{
	if (same_pref_text(prefs.time_format, value))
		return;
	store_setting(group, language_keys::time_format.key, value);
	replace_pref_text(&prefs.time_format, value);
	emit timeFormatChanged(value);
}

void LanguageSettingsObjectWrapper::setDateFormat(const QString &value)
{
	if (same_pref_text(prefs.date_format, value))
		return;
	store_setting(group, language_keys::date_format.key, value);
	replace_pref_text(&prefs.date_format, value);
	emit dateFormatChanged(value);
}

// The short and the long date format are two independent texts with their own keys; neither is
// derived from the other here.
void LanguageSettingsObjectWrapper::setDateFormatShort(const QString &value)
{
	if (same_pref_text(prefs.date_format_short, value))
		return;
	store_setting(group, language_keys::date_format_short.key, value);
	replace_pref_text(&prefs.date_format_short, value);
	emit dateFormatShortChanged(value);
}

void LanguageSettingsObjectWrapper::setLangLocale(const QString &value)
{
	if (same_pref_text(prefs.locale.lang_locale, value))
		return;
	store_setting(group, language_keys::lang_locale.key, value);
	replace_pref_text(&prefs.locale.lang_locale, value);
	emit langLocaleChanged(value);
}

// Only the flag changes here; the format text in prefs.time_format stays as it is, so the two can
// be set in either order.
void LanguageSettingsObjectWrapper::setTimeFormatOverride(bool value)
{
	if (value == prefs.time_format_override)
		return;
	store_setting(group, language_keys::time_format_override.key, value);
	prefs.time_format_override = value;
	emit timeFormatOverrideChanged(value);
}

void LanguageSettingsObjectWrapper::setDateFormatOverride(bool value)
{
	if (value == prefs.date_format_override)
		return;
	store_setting(group, language_keys::date_format_override.key, value);
	prefs.date_format_override = value;
	emit dateFormatOverrideChanged(value);
}

// Leaves prefs.locale.language and lang_locale untouched, so the chosen language is still there
// when the flag is turned off again.
void LanguageSettingsObjectWrapper::setUseSystemLanguage(bool value)
{
	if (value == prefs.locale.use_system_language)
		return;
	store_setting(group, language_keys::use_system_language.key, value);
	prefs.locale.use_system_language = value;
	emit useSystemLanguageChanged(value);
}
