#ifndef CORE_TOLVENMARK_QT_SETTINGSSTORE_H
#define CORE_TOLVENMARK_QT_SETTINGSSTORE_H

// What every settings group setter shares: comparing with a prefs text, writing the settings
// store and replacing a prefs text.

#include <QString>
#include <QVariant>

// A missing text equals the empty text.
bool same_pref_text(const char *field, const QString &value);
// The prefs text as a QString (UTF-8; a missing text gives the empty text).
QString pref_text(const char *field);
// Writes one value under group/key (an empty group writes at the top level).
void store_setting(const QString &group, const char *key, const QVariant &value);
void remove_setting(const QString &group, const char *key);
// Replaces a text of prefs by a copy of value in the local 8-bit encoding (none for an empty
// value) and frees the old text unless the built-in defaults still use it.
void replace_pref_text(const char **field, const QString &value);
// Makes text (a heap text or none) the prefs text, freeing the old one as above.
void assign_pref_text(const char **field, char *text);
// Replaces a text of prefs that another thread may read at the same time: the old text is kept
// alive until the process ends instead of being freed.
void replace_shared_pref_text(const char **field, const QString &value);

// Puts a password into the credential store (an empty one removes the entry) and removes any
// clear copy from the settings store. When the credential store refuses, the password stays in
// prefs for this run only: it is never written in clear. False in that case.
bool store_password(const QString &group, const char *key, const QString &value);

// The common setter steps for a number or flag: nothing when equal (a NaN never is), else the
// store first, then prefs. True when the caller is to emit its change signal.
template <typename T> bool update_pref(T &field, T value, const QString &group, const char *key)
{
	if (field == value)
		return false;
	store_setting(group, key, QVariant::fromValue(value));
	field = value;
	return true;
}

#endif
