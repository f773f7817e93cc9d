#ifndef TESTS_CORE_SETTINGS_HELPERS_H
#define TESTS_CORE_SETTINGS_HELPERS_H

// A Qt application for the settings tests, a settings store in the private XDG_CONFIG_HOME and
// prefs back at the built-in defaults before each test.

#include "core/credentialstore.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>

#include <string>

// Frees the texts prefs owns and copies the built-in defaults in again.
inline void reset_prefs()
{
	const char **texts[] = {
	    &prefs.divelist_font,
	    &prefs.default_filename,
	    &prefs.default_cylinder,
	    &prefs.cloud_base_url,
	    &prefs.cloud_git_url,
	    &prefs.time_format,
	    &prefs.date_format,
	    &prefs.date_format_short,
	    &prefs.userid,
	    &prefs.proxy_host,
	    &prefs.proxy_user,
	    &prefs.proxy_pass,
	    &prefs.facebook.access_token,
	    &prefs.facebook.user_id,
	    &prefs.facebook.album_id,
	    &prefs.cloud_storage_password,
	    &prefs.cloud_storage_newpassword,
	    &prefs.cloud_storage_email,
	    &prefs.cloud_storage_email_encoded,
	    &prefs.locale.language,
	    &prefs.locale.lang_locale,
	    &prefs.update_manager.last_version_used,
	    &prefs.update_manager.next_check,
	};
	for (const char **t : texts)
		assign_pref_text(t, nullptr);
	// The dive computer texts are never freed (another thread may read them).
	const char **shared[] = {&prefs.dive_computer.vendor, &prefs.dive_computer.product,
				 &prefs.dive_computer.device, &prefs.dive_computer.device_name};
	for (const char **t : shared)
		replace_shared_pref_text(t, QString());
	copy_prefs(&default_prefs, &prefs);
}

// The application object every settings test needs (fonts, event loops, the store's names).
class SettingsApp : public testing::Environment
{
      public:
	explicit SettingsApp(const char *applicationName = "Tolvenmark") : name(applicationName) {}
	void SetUp() override
	{
		static int argc = 1;
		static char arg0[] = "settings-test";
		static char *argv[] = {arg0, nullptr};
		// The store goes where the program puts it, here in the private XDG_CONFIG_HOME.
		QStandardPaths::setTestModeEnabled(false);
		// Kept to the end of the process: tearing the offscreen platform down leaks in Qt.
		if (!QCoreApplication::instance())
			app = new QGuiApplication(argc, argv);
		QCoreApplication::setOrganizationName("Tolvenmark");
		QCoreApplication::setApplicationName(name);
	}

      private:
	const char *name;
	static inline QGuiApplication *app = nullptr;
};

// Empty store, default prefs and an in-memory credential store for each test.
class SettingsTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		QSettings().clear();
		QSettings().sync();
		reset_prefs();
		set_credential_store(&secrets);
	}
	void TearDown() override
	{
		set_credential_store(nullptr);
		QSettings().clear();
		reset_prefs();
	}
	static QVariant stored(const QString &key)
	{
		QSettings s;
		return s.value(key);
	}
	static bool has(const QString &key)
	{
		QSettings s;
		return s.contains(key);
	}
	static void put(const QString &key, const QVariant &value)
	{
		QSettings s;
		s.setValue(key, value);
	}
	// The settings file's bytes, after pending writes reached it.
	static std::string store_file()
	{
		QSettings s;
		s.sync();
		return s.fileName().toStdString();
	}
	MemoryCredentialStore secrets;
};

#endif
