#include "core/tolvenmark-qt/settingsobjectwrapper.h"

#include "core/credentialstore.h"
#include "core/deco.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QSettings>
#include <QThread>

#include <cmath>
#include <string.h>

SettingsObjectWrapper *SettingsObjectWrapper::instance()
{
	static SettingsObjectWrapper *settings = [] {
		auto s = new SettingsObjectWrapper();
		// Whichever thread asks first, the object belongs to the application's thread.
		if (QCoreApplication *app = QCoreApplication::instance())
			if (s->thread() != app->thread())
				s->moveToThread(app->thread());
		return s;
	}();
	return settings;
}

SettingsObjectWrapper::SettingsObjectWrapper(QObject *parent)
    : QObject(parent), techDetails(new TechnicalDetailsSettings(this)),
      pp_gas(new PartialPressureGasSettings(this)), facebook(new FacebookSettings(this)),
      geocoding(new GeocodingPreferences(this)), proxy(new ProxySettings(this)),
      cloud_storage(new CloudStorageSettings(this)), planner_settings(new DivePlannerSettings(this)),
      unit_settings(new UnitsSettings(this)), general_settings(new GeneralSettingsObjectWrapper(this)),
      display_settings(new DisplaySettingsObjectWrapper(this)),
      language_settings(new LanguageSettingsObjectWrapper(this)),
      animation_settings(new AnimationsSettingsObjectWrapper(this)),
      location_settings(new LocationServiceSettingsObjectWrapper(this)),
      update_manager_settings(new UpdateManagerSettings(this)),
      dive_computer_settings(new DiveComputerSettings(this))
{
}

namespace
{

// The reading rules of load(): a present key gives its converted value, an absent one the
// built-in default.
struct Reader {
	QSettings &s;

	bool present(const char *key) { return s.contains(QString::fromLatin1(key)); }
	QVariant value(const char *key) { return s.value(QString::fromLatin1(key)); }

	void get(const char *key, bool &field, bool dflt)
	{
		field = present(key) ? value(key).toBool() : dflt;
	}
	void get(const char *key, int &field, int dflt) { field = present(key) ? value(key).toInt() : dflt; }
	void get(const char *key, short &field, short dflt)
	{
		field = present(key) ? (short)value(key).toInt() : dflt;
	}
	void get(const char *key, double &field, double dflt)
	{
		field = present(key) ? value(key).toDouble() : dflt;
	}
	// A present empty text gives an empty text, an absent one a copy of the default.
	void get(const char *key, const char *&field, const char *dflt)
	{
		if (present(key))
			assign_pref_text(&field, strdup(value(key).toString().toUtf8().constData()));
		else
			assign_pref_text(&field, copy_string(dflt));
	}
	// Unit choices: 0 stays 0, anything else is the second unit.
	template <typename E> void unit(const char *key, E &field, E dflt)
	{
		field = present(key) ? (value(key).toInt() == 0 ? (E)0 : (E)1) : dflt;
	}
	// The secrets: the credential store holds them. A clear copy that an older settings file
	// still has is moved there and removed from the file once the store has it.
	void secret(const char *key, const char *&field, const char *dflt)
	{
		QString name = QString::fromLatin1(key);
		QString group = s.group();
		QString stored;
		CredentialStore *store = credential_store();
		bool inStore = store->read(group, name, &stored);
		bool inFile = present(key);
		if (inStore) {
			assign_pref_text(&field, strdup(stored.toUtf8().constData()));
			if (inFile)
				s.remove(name);
		} else if (inFile) {
			QString clear = value(key).toString();
			assign_pref_text(&field, strdup(clear.toUtf8().constData()));
			if (clear.isEmpty() || store->write(group, name, clear))
				s.remove(name);
		} else {
			assign_pref_text(&field, copy_string(dflt));
		}
	}
};

bool same_size(double a, double b)
{
	return std::fabs(a - b) <= 1e-6 * std::max(std::max(std::fabs(a), std::fabs(b)), 1.0);
}

} // namespace

void SettingsObjectWrapper::load()
{
	QSettings s;
	Reader r{s};
	const preferences &d = default_prefs;

	uiLanguage(nullptr);

	s.beginGroup("Units");
	QString system = s.value("unit_system").toString();
	if (system == QLatin1String("metric")) {
		prefs.unit_system = METRIC;
		prefs.units = SI_units;
	} else if (system == QLatin1String("imperial")) {
		prefs.unit_system = IMPERIAL;
		prefs.units = IMPERIAL_units;
	} else {
		prefs.unit_system = PERSONALIZE;
		r.unit("length", prefs.units.length, d.units.length);
		r.unit("pressure", prefs.units.pressure, d.units.pressure);
		r.unit("volume", prefs.units.volume, d.units.volume);
		r.unit("temperature", prefs.units.temperature, d.units.temperature);
		r.unit("weight", prefs.units.weight, d.units.weight);
	}
	r.unit("vertical_speed_time", prefs.units.vertical_speed_time, d.units.vertical_speed_time);
	int duration = r.value("duration_units").toInt();
	prefs.units.duration_units = r.present("duration_units") && duration >= 0 && duration <= 2
					 ? (units::DURATION)duration
					 : d.units.duration_units;
	r.get("show_units_table", prefs.units.show_units_table, d.units.show_units_table);
	r.get("coordinates", prefs.coordinates_traditional, d.coordinates_traditional);
	s.endGroup();

	s.beginGroup("TecDetails");
	r.get("po2graph", prefs.pp_graphs.po2, d.pp_graphs.po2);
	r.get("pn2graph", prefs.pp_graphs.pn2, d.pp_graphs.pn2);
	r.get("phegraph", prefs.pp_graphs.phe, d.pp_graphs.phe);
	r.get("po2thresholdmin", prefs.pp_graphs.po2_threshold_min, d.pp_graphs.po2_threshold_min);
	r.get("po2thresholdmax", prefs.pp_graphs.po2_threshold_max, d.pp_graphs.po2_threshold_max);
	r.get("pn2threshold", prefs.pp_graphs.pn2_threshold, d.pp_graphs.pn2_threshold);
	r.get("phethreshold", prefs.pp_graphs.phe_threshold, d.pp_graphs.phe_threshold);
	r.get("mod", prefs.mod, d.mod);
	r.get("modpO2", prefs.modpO2, d.modpO2);
	r.get("ead", prefs.ead, d.ead);
	r.get("redceiling", prefs.redceiling, d.redceiling);
	r.get("dcceiling", prefs.dcceiling, d.dcceiling);
	r.get("calcceiling", prefs.calcceiling, d.calcceiling);
	r.get("calcceiling3m", prefs.calcceiling3m, d.calcceiling3m);
	r.get("calcndltts", prefs.calcndltts, d.calcndltts);
	r.get("calcalltissues", prefs.calcalltissues, d.calcalltissues);
	r.get("hrgraph", prefs.hrgraph, d.hrgraph);
	r.get("tankbar", prefs.tankbar, d.tankbar);
	r.get("RulerBar", prefs.rulergraph, d.rulergraph);
	r.get("percentagegraph", prefs.percentagegraph, d.percentagegraph);
	r.get("gflow", prefs.gflow, d.gflow);
	r.get("gfhigh", prefs.gfhigh, d.gfhigh);
	r.get("vpmb_conservatism", prefs.vpmb_conservatism, d.vpmb_conservatism);
	r.get("gf_low_at_maxdepth", prefs.gf_low_at_maxdepth, d.gf_low_at_maxdepth);
	r.get("show_ccr_setpoint", prefs.show_ccr_setpoint, d.show_ccr_setpoint);
	r.get("show_ccr_sensors", prefs.show_ccr_sensors, d.show_ccr_sensors);
	r.get("zoomed_plot", prefs.zoomed_plot, d.zoomed_plot);
	set_gf(prefs.gflow, prefs.gfhigh);
	set_vpmb_conservatism(prefs.vpmb_conservatism);
	r.get("show_sac", prefs.show_sac, d.show_sac);
	r.get("display_unused_tanks", prefs.display_unused_tanks, d.display_unused_tanks);
	r.get("show_average_depth", prefs.show_average_depth, d.show_average_depth);
	r.get("show_pictures_in_profile", prefs.show_pictures_in_profile, d.show_pictures_in_profile);
	prefs.display_deco_mode = (deco_mode)r.value("display_deco_mode").toInt();
	s.endGroup();

	s.beginGroup("GeneralSettings");
	r.get("default_filename", prefs.default_filename, d.default_filename);
	r.get("default_file_behavior", prefs.default_file_behavior, d.default_file_behavior);
	if (prefs.default_file_behavior == UNDEFINED_DEFAULT_FILE)
		prefs.default_file_behavior =
		    prefs.default_filename && *prefs.default_filename ? LOCAL_DEFAULT_FILE : NO_DEFAULT_FILE;
	r.get("default_cylinder", prefs.default_cylinder, d.default_cylinder);
	r.get("use_default_file", prefs.use_default_file, d.use_default_file);
	r.get("defaultsetpoint", prefs.defaultsetpoint, d.defaultsetpoint);
	r.get("o2consumption", prefs.o2consumption, d.o2consumption);
	r.get("pscr_ratio", prefs.pscr_ratio, d.pscr_ratio);
	s.endGroup();

	s.beginGroup("Display");
	{
		QString description = s.value("divelist_font", pref_text(prefs.divelist_font)).toString();
		QFont font;
		if (description.isEmpty() || !font.fromString(description))
			font = QFont();
		if (same_size(system_divelist_default_font_size, -1.0)) {
			prefs.font_size = QGuiApplication::font().pointSizeF();
			system_divelist_default_font_size = prefs.font_size;
		}
		prefs.font_size = (float)s.value("font_size", prefs.font_size).toDouble();
		QString family = font.toString().section(QLatin1Char(','), 0, 0);
		QByteArray familyUtf8 = family.toUtf8();
		if (tolvenmark_ignore_font(familyUtf8.constData()))
			font = QFont(pref_text(prefs.divelist_font));
		else
			assign_pref_text(&prefs.divelist_font, strdup(familyUtf8.constData()));
		if (prefs.font_size > 0)
			font.setPointSizeF(prefs.font_size);
		QGuiApplication::setFont(font);
	}
	r.get("displayinvalid", prefs.display_invalid_dives, d.display_invalid_dives);
	s.endGroup();

	s.beginGroup(animation_keys::group);
	r.get(animation_keys::animation_speed.key, prefs.animation_speed, d.animation_speed);
	s.endGroup();

	s.beginGroup("Network");
	prefs.proxy_type = r.value("proxy_type").toInt();
	r.get("proxy_host", prefs.proxy_host, d.proxy_host);
	r.get("proxy_port", prefs.proxy_port, d.proxy_port);
	r.get("proxy_auth", prefs.proxy_auth, d.proxy_auth);
	r.get("proxy_user", prefs.proxy_user, d.proxy_user);
	r.secret("proxy_pass", prefs.proxy_pass, d.proxy_pass);
	s.endGroup();

	s.beginGroup("CloudStorage");
	r.get("email", prefs.cloud_storage_email, d.cloud_storage_email);
	prefs.save_password_local = true;
	r.secret("password", prefs.cloud_storage_password, d.cloud_storage_password);
	r.get("cloud_verification_status", prefs.cloud_verification_status, d.cloud_verification_status);
	r.get("cloud_background_sync", prefs.cloud_background_sync, d.cloud_background_sync);
	r.get("git_local_only", prefs.git_local_only, d.git_local_only);
	r.get("cloud_base_url", prefs.cloud_base_url, d.cloud_base_url);
	assign_pref_text(
	    &prefs.cloud_git_url,
	    strdup((pref_text(prefs.cloud_base_url) + QStringLiteral("/git")).toLocal8Bit().constData()));
	s.endGroup();

	r.get("tolvenmark_webservice_uid", prefs.userid, d.userid);

	s.beginGroup("geocoding");
	for (int i = 0; i < 3; ++i) {
		QByteArray key = "cat" + QByteArray::number(i);
		int category = d.geocoding.category[i];
		r.get(key.constData(), category, category);
		prefs.geocoding.category[i] = (taxonomy_category)category;
	}
	s.endGroup();

	s.beginGroup(location_keys::group);
	for (const auto *k : location_keys::numbers)
		r.get(k->key, k->of(prefs), k->of(default_prefs));
	s.endGroup();

	s.beginGroup(planner_keys::group);
	for (const auto *k : planner_keys::flags)
		r.get(k->key, k->of(prefs), k->of(default_prefs));
	for (const auto *k : planner_keys::numbers)
		r.get(k->key, k->of(prefs), k->of(default_prefs));
	{
		int mode = (int)d.planner_deco_mode;
		r.get(planner_keys::deco.key, mode, mode);
		prefs.planner_deco_mode = (deco_mode)mode;
	}
	s.endGroup();

	s.beginGroup("DiveComputer");
	r.get("dive_computer_vendor", prefs.dive_computer.vendor, d.dive_computer.vendor);
	r.get("dive_computer_product", prefs.dive_computer.product, d.dive_computer.product);
	r.get("dive_computer_device", prefs.dive_computer.device, d.dive_computer.device);
	r.get("dive_computer_device_name", prefs.dive_computer.device_name, d.dive_computer.device_name);
	r.get("dive_computer_download_mode", prefs.dive_computer.download_mode,
	      d.dive_computer.download_mode);
	s.endGroup();

	s.beginGroup("UpdateManager");
	prefs.update_manager.dont_check_exists = r.present("DontCheckForUpdates");
	r.get("DontCheckForUpdates", prefs.update_manager.dont_check_for_updates,
	      d.update_manager.dont_check_for_updates);
	r.get("LastVersionUsed", prefs.update_manager.last_version_used, d.update_manager.last_version_used);
	assign_pref_text(
	    &prefs.update_manager.next_check,
	    copy_string(s.value("NextCheck").toDate().toString("dd/MM/yyyy").toLocal8Bit().constData()));
	s.endGroup();

	s.beginGroup("Language");
	r.get("UseSystemLanguage", prefs.locale.use_system_language, d.locale.use_system_language);
	r.get("UiLanguage", prefs.locale.language, d.locale.language);
	r.get("UiLangLocale", prefs.locale.lang_locale, d.locale.lang_locale);
	r.get("time_format", prefs.time_format, d.time_format);
	r.get("date_format", prefs.date_format, d.date_format);
	r.get("date_format_short", prefs.date_format_short, d.date_format_short);
	r.get("time_format_override", prefs.time_format_override, d.time_format_override);
	r.get("date_format_override", prefs.date_format_override, d.date_format_override);
	s.endGroup();
}

void SettingsObjectWrapper::sync()
{
	QSettings s;
	s.beginGroup(planner_keys::group);
	for (const auto *k : planner_keys::flags)
		s.setValue(k->key, k->of(prefs));
	for (const auto *k : planner_keys::numbers)
		s.setValue(k->key, k->of(prefs));
	s.setValue(planner_keys::deco.key, (int)prefs.planner_deco_mode);
	s.endGroup();
}
