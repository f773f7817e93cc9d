#include "core/tolvenmark-qt/settingsstore.h"

#include "core/credentialstore.h"
#include "core/pref.h"
#include "core/units.h"

#include <QDebug>
#include <QSettings>

#include <stdlib.h>
#include <mutex>
#include <vector>

bool same_pref_text(const char *field, const QString &value)
{
	return pref_text(field) == value;
}

QString pref_text(const char *field)
{
	return field ? QString::fromUtf8(field) : QString();
}

// Whether the store holds key as value already. Read back from the settings file, numbers and
// flags are the text they were written as.
static bool stored_as(const QSettings &s, const char *key, const QVariant &value)
{
	if (!s.contains(key))
		return false;
	QVariant stored = s.value(key);
	if (stored.type() == value.type())
		return stored == value;
	switch (value.type()) {
	case QVariant::Bool:
	case QVariant::Int:
	case QVariant::UInt:
	case QVariant::Double:
		return stored.type() == QVariant::String && stored.toString() == value.toString();
	default:
		return false;
	}
}

// A value the store holds already is not written again: each write rewrites the whole settings
// file and waits for the disk, and the start-up stores the account it has just read.
void store_setting(const QString &group, const char *key, const QVariant &value)
{
	QSettings s;
	if (!group.isEmpty())
		s.beginGroup(group);
	if (!stored_as(s, key, value))
		s.setValue(key, value);
}

void remove_setting(const QString &group, const char *key)
{
	QSettings s;
	if (!group.isEmpty())
		s.beginGroup(group);
	if (s.contains(key))
		s.remove(key);
}

// The built-in defaults may share a text with prefs (the cloud base URL, or any text before the
// settings were loaded); such a text must outlive prefs' use of it.
static bool shared_with_defaults(const char **field, const char *text)
{
	const char *begin = reinterpret_cast<const char *>(&prefs);
	const char *at = reinterpret_cast<const char *>(field);
	if (at < begin || at >= begin + sizeof(prefs))
		return false;
	const char *const *twin = reinterpret_cast<const char *const *>(
	    reinterpret_cast<const char *>(&default_prefs) + (at - begin));
	return *twin == text;
}

void assign_pref_text(const char **field, char *text)
{
	const char *old = *field;
	*field = text;
	if (old && old != text && !shared_with_defaults(field, old))
		free(const_cast<char *>(old));
}

void replace_pref_text(const char **field, const QString &value)
{
	assign_pref_text(field, copy_string(value.toLocal8Bit().constData()));
}

void replace_shared_pref_text(const char **field, const QString &value)
{
	// Kept reachable to the end (never destroyed), so they are neither freed nor leaks.
	static auto *retired = new std::vector<const char *>;
	static std::mutex lock;
	std::lock_guard<std::mutex> guard(lock);
	const char *old = *field;
	*field = copy_string(value.toLocal8Bit().constData());
	if (old)
		retired->push_back(old);
}

bool store_password(const QString &group, const char *key, const QString &value)
{
	CredentialStore *store = credential_store();
	QString name = QString::fromLatin1(key);
	bool kept = value.isEmpty() ? store->remove(group, name) : store->write(group, name, value);
	if (!kept)
		qWarning() << "The credential store did not take" << group + "/" + name
			   << "- it is kept for this run only";
	remove_setting(group, key);
	return kept;
}
