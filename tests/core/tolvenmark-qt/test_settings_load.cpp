// Loading the settings store into prefs, the store's name, and the two passwords that live in the
// credential store.
#include "core/tolvenmark-qt/settingsobjectwrapper.h"

#include "core/deco.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/translation.h"
#include "support/tempdir.h"
#include "tests/core/settings_helpers.h"

#include <QDate>
#include <QFont>
#include <QSignalSpy>

#include <cstring>
#include <functional>
#include <vector>

namespace
{

// Adds to the shared settings fixture a way to fill the store and load it in one step.
class SettingsLoad : public SettingsTest
{
      protected:
	// Writes the given keys to the store, then loads the store into prefs. Keys that a test leaves
	// out stay absent, which load() treats differently from an empty or zero value.
	void load_with(const std::vector<std::pair<const char *, QVariant>> &values)
	{
		{
			// The inner block ends this object before load() runs. Its destructor writes pending
			// changes out, so the load starts from a settled store.
			QSettings s;
			for (auto &v : values)
				s.setValue(v.first, v.second);
		}
		SettingsObjectWrapper::instance()->load();
	}
};

std::string str(const char *text)
{
	return text ? text : "<none>";
}

// A credential store that is there but takes nothing (a locked or refusing keyring).
class RefusingStore : public CredentialStore
{
      public:
	bool read(const QString &, const QString &, QString *value) override
	{
		// The output is emptied as well, so a caller that overlooks the false result finds no
		// leftover text.
		value->clear();
		return false;
	}
	bool write(const QString &, const QString &, const QString &) override { return false; }
	bool remove(const QString &, const QString &) override { return false; }
};

} // namespace

// With no keys at all, most prefs must equal default_prefs, while a few have a fixed or derived
// value of their own.
TEST_F(SettingsLoad, EmptyStoreGivesDefaultsAndTheSpecialValues)
{
	default_prefs.proxy_type = 3; // absent "proxy_type" gives 0, not the default
	// Here too the default is made to differ from the expected result, so BUEHLMANN below can't
	// have come from default_prefs.
	default_prefs.display_deco_mode = VPMB;
	SettingsObjectWrapper::instance()->load();
	// default_prefs is global, so both values go back before the checks and before another test
	// reads them.
	default_prefs.proxy_type = 0;
	default_prefs.display_deco_mode = BUEHLMANN;

	EXPECT_EQ(prefs.unit_system, PERSONALIZE);
	EXPECT_EQ(memcmp(&prefs.units, &default_prefs.units, sizeof(prefs.units)), 0);
	EXPECT_EQ(prefs.proxy_type, 0);
	EXPECT_EQ(prefs.display_deco_mode, BUEHLMANN);
	EXPECT_EQ(prefs.update_manager.next_check, nullptr);
	EXPECT_FALSE(prefs.update_manager.dont_check_exists);
	EXPECT_TRUE(prefs.save_password_local);
	// The git address is not a stored key here but is built from the base address plus "/git".
	EXPECT_EQ(str(prefs.cloud_git_url), str(default_prefs.cloud_base_url) + "/git");
	EXPECT_EQ(prefs.default_file_behavior, NO_DEFAULT_FILE);
	EXPECT_EQ(prefs.gflow, default_prefs.gflow);
	EXPECT_EQ(prefs.gfhigh, default_prefs.gfhigh);
	EXPECT_EQ(prefs.modpO2, default_prefs.modpO2);
	EXPECT_EQ(prefs.dcceiling, default_prefs.dcceiling);
	EXPECT_EQ(prefs.show_average_depth, default_prefs.show_average_depth);
	EXPECT_EQ(prefs.bottomsac, default_prefs.bottomsac);
	EXPECT_EQ(prefs.bestmixend.mm, default_prefs.bestmixend.mm);
	EXPECT_EQ(prefs.planner_deco_mode, default_prefs.planner_deco_mode);
	EXPECT_EQ(prefs.git_local_only, default_prefs.git_local_only);
	EXPECT_EQ(prefs.cloud_background_sync, default_prefs.cloud_background_sync);
	EXPECT_EQ(prefs.time_threshold, default_prefs.time_threshold);
	EXPECT_EQ(prefs.locale.use_system_language, default_prefs.locale.use_system_language);
	// Absent texts and passwords load as null, not as "".
	EXPECT_EQ(prefs.cloud_storage_password, nullptr);
	EXPECT_EQ(prefs.proxy_pass, nullptr);
	EXPECT_EQ(prefs.default_cylinder, nullptr);
	// Loading also feeds the deco models. The gradient factor is a percentage in prefs and a
	// fraction in the model, so 30 would become 0.30.
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, default_prefs.gflow / 100.0);
	EXPECT_EQ(vpmb_config.conservatism, default_prefs.vpmb_conservatism);
	// Loading writes nothing back.
	EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

// One row of the table below: what the store holds, and the checks to run after loading it. The
// checks read the global prefs, so they need no arguments.
struct LoadCase {
	const char *name;
	std::vector<std::pair<const char *, QVariant>> store;
	std::function<void()> check;
};

// Runs each row against a store holding that row's keys alone. The rows cover presets,
// out-of-range numbers, unreadable values, derived values and key names that differ from the pref
// they fill.
TEST_F(SettingsLoad, KeysAndTheirRules)
{
	const std::vector<LoadCase> cases = {
	    {"a preset ignores the per-unit keys",
	     {{"Units/unit_system", "metric"}, {"Units/length", 1}},
	     [] {
		     EXPECT_EQ(prefs.unit_system, METRIC);
		     // Length 1 would mean feet under personalized units, as the "Metric" row shows, so
		     // METERS proves that the preset won.
		     EXPECT_EQ(prefs.units.length, units::METERS);
	     }},
	    {"imperial preset",
	     {{"Units/unit_system", "imperial"}},
	     [] {
		     EXPECT_EQ(prefs.unit_system, IMPERIAL);
		     EXPECT_EQ(memcmp(&prefs.units, &IMPERIAL_units, sizeof(prefs.units)), 0);
	     }},
	    {"unit system names are case-sensitive",
	     {{"Units/unit_system", "Metric"}, {"Units/length", 1}},
	     [] {
		     // "Metric" with a capital matches no preset, so the system falls back to PERSONALIZE
		     // and the per-unit key counts again: length 1 gives feet.
		     EXPECT_EQ(prefs.unit_system, PERSONALIZE);
		     EXPECT_EQ(prefs.units.length, units::FEET);
	     }},
	    {"personalized units read 0 or 1 only",
	     {{"Units/pressure", 2}, {"Units/temperature", 2}, {"Units/volume", 0}},
	     [] {
		     // The stored 2 does not reach the units as it is: pressure ends as PSI and
		     // temperature as FAHRENHEIT, while the stored 0 gives LITER.
		     EXPECT_EQ(prefs.units.pressure, units::PSI);
		     EXPECT_EQ(prefs.units.temperature, units::FAHRENHEIT);
		     EXPECT_EQ(prefs.units.volume, units::LITER);
	     }},
	    {"stored vertical speed overrides the preset",
	     {{"Units/unit_system", "metric"}, {"Units/vertical_speed_time", 0}},
	     [] { EXPECT_EQ(prefs.units.vertical_speed_time, units::SECONDS); }},
	    {"duration format 2",
	     {{"Units/duration_units", 2}},
	     [] { EXPECT_EQ(prefs.units.duration_units, units::ALWAYS_HOURS); }},
	    {"duration format 3 is out of range",
	     {{"Units/duration_units", 3}},
	     [] { EXPECT_EQ(prefs.units.duration_units, default_prefs.units.duration_units); }},
	    {"duration format -1 is out of range",
	     {{"Units/duration_units", -1}},
	     [] { EXPECT_EQ(prefs.units.duration_units, default_prefs.units.duration_units); }},
	    {"a number that is not one reads as 0 and reaches the model",
	     {{"TecDetails/gflow", "abc"}, {"TecDetails/gfhigh", 85}, {"TecDetails/vpmb_conservatism", 9}},
	     [] {
		     // "abc" converts to 0 and there is no fallback to the default, so the model gets 0 /
		     // 100 = 0.0 while the valid 85 gives 0.85.
		     EXPECT_EQ(prefs.gflow, 0);
		     EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, 0.0);
		     EXPECT_DOUBLE_EQ(buehlmann_config.gf_high, 0.85);
		     // The pref keeps the stored 9, but the model receives 4. The limit is applied on the
		     // way to the model, not to the pref.
		     EXPECT_EQ(prefs.vpmb_conservatism, 9);
		     EXPECT_EQ(vpmb_config.conservatism, 4);
	     }},
	    {"undefined file behaviour without a file",
	     {{"GeneralSettings/default_file_behavior", 0}},
	     [] {
		     // A stored 0 is resolved by looking at the file name: without one it means no default
		     // file, with one a local file.
		     EXPECT_EQ(prefs.default_file_behavior, NO_DEFAULT_FILE);
		     // The resolved value lives in prefs only; the store still holds 0 after the load.
		     EXPECT_EQ(QSettings().value("GeneralSettings/default_file_behavior").toInt(), 0);
	     }},
	    {"undefined file behaviour with a file",
	     {{"GeneralSettings/default_file_behavior", 0},
	      {"GeneralSettings/default_filename", "/logs/d.xml"}},
	     [] {
		     EXPECT_EQ(prefs.default_file_behavior, LOCAL_DEFAULT_FILE);
		     EXPECT_STREQ(prefs.default_filename, "/logs/d.xml");
	     }},
	    {"cloud behaviour stays",
	     {{"GeneralSettings/default_file_behavior", 3}},
	     [] { EXPECT_EQ(prefs.default_file_behavior, CLOUD_DEFAULT_FILE); }},
	    {"font size in single precision",
	     {{"Display/font_size", 10.3}},
	     [] { EXPECT_EQ(prefs.font_size, 10.300000190734863); }},
	    {"font description gives the family",
	     {{"Display/divelist_font", "Serif,11,-1,5,50,0,0,0,0,0"}, {"Display/font_size", 14.0}},
	     [] {
		     // Only the family is taken from the description. The size comes from
		     // Display/font_size, hence 14 and not the 11 in the text, and the load applies both
		     // to the application font.
		     EXPECT_STREQ(prefs.divelist_font, "Serif");
		     EXPECT_EQ(QGuiApplication::font().family(), "Serif");
		     EXPECT_EQ(QGuiApplication::font().pointSizeF(), 14.0);
	     }},
	    {"a font description Qt cannot read gives Qt's default font",
	     {{"Display/divelist_font", "no,font"}},
	     [] {
		     // The default family depends on the machine, so it is worked out here: the part of
		     // Qt's own description before the first comma.
		     EXPECT_EQ(str(prefs.divelist_font), QFont().toString().section(',', 0, 0).toStdString());
	     }},
	    {"the update choice exists whatever its value",
	     {{"UpdateManager/DontCheckForUpdates", false}},
	     [] {
		     // This flag records that the key is present, whatever it holds; the stored false is
		     // kept apart in dont_check_for_updates.
		     EXPECT_TRUE(prefs.update_manager.dont_check_exists);
		     EXPECT_FALSE(prefs.update_manager.dont_check_for_updates);
	     }},
	    {"next check date",
	     {{"UpdateManager/NextCheck", QDate(2017, 12, 24)}},
	     [] { EXPECT_STREQ(prefs.update_manager.next_check, "24/12/2017"); }},
	    {"next check that is not a date",
	     {{"UpdateManager/NextCheck", "soon"}},
	     [] { EXPECT_EQ(prefs.update_manager.next_check, nullptr); }},
	    {"a present empty text stays an empty text",
	     {{"GeneralSettings/default_cylinder", ""}},
	     [] {
		     // An absent key would give null, so this tells the two apart. A failing ASSERT leaves
		     // only this lambda, and the loop goes on with the next row.
		     ASSERT_NE(prefs.default_cylinder, nullptr);
		     EXPECT_STREQ(prefs.default_cylinder, "");
	     }},
	    {"the git address follows the base address untrimmed",
	     {{"CloudStorage/cloud_base_url", "https://example.test/"}, {"CloudStorage/email", "a@b.test"}},
	     [] {
		     // "/git" is appended as it is, so a base address ending in a slash yields two
		     // slashes.
		     EXPECT_STREQ(prefs.cloud_git_url, "https://example.test//git");
		     EXPECT_STREQ(prefs.cloud_storage_email, "a@b.test");
		     EXPECT_TRUE(prefs.save_password_local);
	     }},
	    {"cloud and network values",
	     {{"CloudStorage/cloud_verification_status", 3},
	      {"CloudStorage/git_local_only", false},
	      {"CloudStorage/cloud_background_sync", false},
	      {"Network/proxy_type", 3},
	      {"Network/proxy_host", "proxy.test"},
	      {"Network/proxy_port", 3128},
	      {"Network/proxy_auth", true},
	      {"Network/proxy_user", "ann"},
	      {"tolvenmark_webservice_uid", "UID123"}},
	     [] {
		     EXPECT_EQ(prefs.cloud_verification_status, CS_VERIFIED);
		     EXPECT_FALSE(prefs.git_local_only);
		     EXPECT_FALSE(prefs.cloud_background_sync);
		     // A stored type is taken over unchanged; the fixed 0 applies only when the key is
		     // absent.
		     EXPECT_EQ(prefs.proxy_type, 3);
		     EXPECT_STREQ(prefs.proxy_host, "proxy.test");
		     EXPECT_EQ(prefs.proxy_port, 3128);
		     EXPECT_TRUE(prefs.proxy_auth);
		     EXPECT_STREQ(prefs.proxy_user, "ann");
		     EXPECT_STREQ(prefs.userid, "UID123");
	     }},
	    {"technical and partial pressure values",
	     {{"TecDetails/po2graph", true},
	      {"TecDetails/phethreshold", 11.5},
	      {"TecDetails/RulerBar", true},
	      {"TecDetails/display_deco_mode", 2},
	      {"TecDetails/modpO2", 1.4},
	      {"TecDetails/zoomed_plot", true}},
	     [] {
		     EXPECT_TRUE(prefs.pp_graphs.po2);
		     EXPECT_EQ(prefs.pp_graphs.phe_threshold, 11.5);
		     // The key is called RulerBar, but the pref it fills is rulergraph.
		     EXPECT_TRUE(prefs.rulergraph);
		     EXPECT_EQ(prefs.display_deco_mode, VPMB);
		     EXPECT_EQ(prefs.modpO2, 1.4);
		     EXPECT_TRUE(prefs.zoomed_plot);
	     }},
	    {"planner, places, location and dive computer",
	     {{"Planner/bestmixend", 27000},
	      {"Planner/deco_mode", 2},
	      {"Planner/safetystop", false},
	      {"Planner/ascrate75", 90},
	      {"geocoding/cat0", 2},
	      {"geocoding/cat2", 5},
	      {"LocationService/time_threshold", 300},
	      {"DiveComputer/dive_computer_vendor", "Vendor"},
	      {"DiveComputer/dive_computer_device", "/dev/ttyUSB0"},
	      {"DiveComputer/dive_computer_download_mode", 2},
	      {"Animations/animation_speed", 0},
	      {"Display/displayinvalid", true}},
	     [] {
		     // The depth is stored in millimetres, so 27000 is 27 m.
		     EXPECT_EQ(prefs.bestmixend.mm, 27000);
		     // The planner has its own deco mode, separate from display_deco_mode, though 2 means
		     // VPMB in both.
		     EXPECT_EQ(prefs.planner_deco_mode, VPMB);
		     EXPECT_FALSE(prefs.safetystop);
		     EXPECT_EQ(prefs.ascrate75, 90);
		     // The digit in the key is the index into the array: cat0 fills category[0] and cat2
		     // fills category[2].
		     EXPECT_EQ(prefs.geocoding.category[0], 2);
		     EXPECT_EQ(prefs.geocoding.category[2], 5);
		     EXPECT_EQ(prefs.time_threshold, 300);
		     EXPECT_STREQ(prefs.dive_computer.vendor, "Vendor");
		     EXPECT_STREQ(prefs.dive_computer.device, "/dev/ttyUSB0");
		     EXPECT_EQ(prefs.dive_computer.download_mode, 2);
		     EXPECT_EQ(prefs.animation_speed, 0);
		     EXPECT_TRUE(prefs.display_invalid_dives);
	     }},
	    {"language group",
	     {{"Language/UseSystemLanguage", false},
	      {"Language/UiLanguage", "Deutsch"},
	      {"Language/UiLangLocale", "de-DE"},
	      {"Language/time_format", "HH:mm"},
	      {"Language/date_format_override", true},
	      {"Language/date_format", "yyyy-MM-dd"}},
	     [] {
		     EXPECT_FALSE(prefs.locale.use_system_language);
		     EXPECT_STREQ(prefs.locale.language, "Deutsch");
		     EXPECT_STREQ(prefs.locale.lang_locale, "de-DE");
		     EXPECT_STREQ(prefs.time_format, "HH:mm");
		     EXPECT_STREQ(prefs.date_format, "yyyy-MM-dd");
		     EXPECT_TRUE(prefs.date_format_override);
	     }},
	};
	// The fixture is set up once for the whole table, so the store and prefs are reset by hand for
	// each row. Without that, a key or pref left by one row could make a later one pass or fail
	// wrongly.
	for (const LoadCase &c : cases) {
		// Adds the row's name to any failure message, since the checks alone do not say which row
		// they belong to.
		SCOPED_TRACE(c.name);
		QSettings().clear();
		reset_prefs();
		load_with(c.store);
		c.check();
	}
}

// With the default size marked as unknown by -1, the load takes the size from the application font
// and records it both in prefs and in the global default.
TEST_F(SettingsLoad, UnknownFontSizeIsTakenFromTheApplicationFont)
{
	// The global outlives this test, so its value is put back at the end.
	double saved = system_divelist_default_font_size;
	system_divelist_default_font_size = -1.0;
	QFont font = QGuiApplication::font();
	font.setPointSizeF(13.0);
	QGuiApplication::setFont(font);
	SettingsObjectWrapper::instance()->load();
	EXPECT_EQ(prefs.font_size, 13.0);
	EXPECT_EQ(system_divelist_default_font_size, 13.0);
	system_divelist_default_font_size = saved;
}

// Passwords found in clear in the settings file are used, copied to the credential store and
// removed from the file in a single load.
TEST_F(SettingsLoad, ClearPasswordsMoveToTheCredentialStore)
{
	put("CloudStorage/password", "cloud-secret");
	put("Network/proxy_pass", "proxy-secret");
	// Makes sure that the password really was in the file in clear; otherwise its absence after
	// the load would prove nothing.
	ASSERT_NE(read_file(store_file()).find("cloud-secret"), std::string::npos);

	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "cloud-secret");
	EXPECT_STREQ(prefs.proxy_pass, "proxy-secret");
	QString kept;
	EXPECT_TRUE(secrets.read("CloudStorage", "password", &kept));
	EXPECT_EQ(kept, "cloud-secret");
	EXPECT_TRUE(secrets.read("Network", "proxy_pass", &kept));
	EXPECT_EQ(kept, "proxy-secret");
	std::string file = read_file(store_file());
	// Both passwords contain "secret", so one search covers them. The file's text is printed on
	// failure.
	EXPECT_EQ(file.find("secret"), std::string::npos) << file;

	// The next start finds them in the credential store alone.
	reset_prefs();
	// reset_prefs() has dropped the loaded passwords and the file no longer has them, so the
	// credential store is the only source left.
	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "cloud-secret");
	EXPECT_STREQ(prefs.proxy_pass, "proxy-secret");
}

// When both places hold a password, the credential store's is used and the clear copy is deleted
// without being copied over it.
TEST_F(SettingsLoad, CredentialStoreWinsOverAStaleClearCopy)
{
	secrets.write("CloudStorage", "password", "current");
	put("CloudStorage/password", "stale");
	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "current");
	EXPECT_FALSE(has("CloudStorage/password"));
}

// Covers what happens to an old clear password on load, and to new ones when they are set, while
// the credential store refuses every write.
TEST_F(SettingsLoad, RefusingCredentialStoreNeverLeadsToClearText)
{
	RefusingStore refusing;
	set_credential_store(&refusing);
	// An old clear password is still accepted, and kept where it is rather than lost.
	put("CloudStorage/password", "old-secret");
	SettingsObjectWrapper::instance()->load();
	EXPECT_STREQ(prefs.cloud_storage_password, "old-secret");
	EXPECT_TRUE(has("CloudStorage/password"));

	// A new password stays in prefs for this run; the clear copy goes.
	auto cloud = SettingsObjectWrapper::instance()->cloud_storage;
	QSignalSpy spy(cloud, &CloudStorageSettings::passwordChanged);
	cloud->setPassword("new-secret");
	// The change is announced once even though the store refused it, because the value in prefs
	// did change.
	EXPECT_EQ(spy.count(), 1);
	EXPECT_EQ(cloud->password(), "new-secret");
	std::string file = read_file(store_file());
	// Searching for "secret" finds the old password as well as the new one, so neither may remain.
	EXPECT_EQ(file.find("secret"), std::string::npos) << file;
	// The proxy password goes through another settings object and must keep the same rule.
	SettingsObjectWrapper::instance()->proxy->setPass("proxy-secret");
	EXPECT_EQ(read_file(store_file()).find("secret"), std::string::npos);
	// Puts the fixture's store back before the local one goes out of scope. The checks above are
	// EXPECTs, so a failing one still lets this line run.
	set_credential_store(&secrets);
}

// Setting an empty password deletes the entry instead of storing an empty one, and the pref
// becomes null rather than "".
TEST_F(SettingsLoad, EmptyPasswordRemovesTheEntry)
{
	auto cloud = SettingsObjectWrapper::instance()->cloud_storage;
	cloud->setPassword("pw");
	EXPECT_EQ(secrets.size(), 1);
	cloud->setPassword("");
	EXPECT_EQ(secrets.size(), 0);
	EXPECT_EQ(prefs.cloud_storage_password, nullptr);
}

// A suffix gives a separate settings file. The test switches to it and back, and checks that
// neither store sees the other's keys.
TEST_F(SettingsLoad, UserOptionSelectsAnotherStore)
{
	put("Units/unit_system", "imperial");
	std::string mainFile = store_file();
	// Allocated with strdup because it is released with free() below.
	settings_suffix = strdup("test");
	// The names are worked out from the suffix at this call, so it has to follow each change of
	// settings_suffix.
	init_settings_names();
	EXPECT_EQ(QCoreApplication::applicationName(), "Tolvenmark-test");
	EXPECT_EQ(QCoreApplication::organizationName(), "Tolvenmark");
	std::string otherFile = store_file();
	EXPECT_NE(otherFile, mainFile);
	// The last two parts of the path show that only the file name changes; the folder, named after
	// the organization, is shared.
	EXPECT_EQ(QString::fromStdString(otherFile).section('/', -2), "Tolvenmark/Tolvenmark-test.conf");
	EXPECT_EQ(QString::fromStdString(mainFile).section('/', -2), "Tolvenmark/Tolvenmark.conf");
	EXPECT_TRUE(QString::fromStdString(otherFile).startsWith(qgetenv("XDG_CONFIG_HOME")));
	SettingsObjectWrapper::instance()->load();
	// The main store says imperial, so PERSONALIZE shows that nothing was read from it.
	EXPECT_EQ(prefs.unit_system, PERSONALIZE);
	// Must come before the names are switched back, or it would empty the main store.
	QSettings().clear();

	free(settings_suffix);
	settings_suffix = nullptr;
	init_settings_names();
	EXPECT_EQ(QCoreApplication::applicationName(), "Tolvenmark");
	SettingsObjectWrapper::instance()->load();
	// The main store still has its key, untouched by the clear() above.
	EXPECT_EQ(prefs.unit_system, IMPERIAL);
}

// Registered during static initialization, before the tests run, so that the application object is
// set up ahead of them. GoogleTest takes ownership of the environment and deletes it.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
