/*
 * Fills the global prefs from the persistent settings and provides the single object through which
 * the settings groups are reached. At start-up init_qt_late() names the store, restricts its file,
 * and has load() read it group by group through Reader, which pairs each key with its prefs field
 * and its default. Keys are relative to the group open on the shared QSettings, so each
 * beginGroup() needs its endGroup() before the next group starts. Some values are derived from
 * fields read just before them, which fixes the order inside a group. sync() goes the other way,
 * for the planner group alone.
 */
#include "core/tolvenmark-qt/settingsobjectwrapper.h"

#include "core/credentialstore.h"
#include "core/deco.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QNetworkProxyFactory>
#include <QSettings>
#include <QThread>

#include <cmath>
#include <string.h>

SettingsObjectWrapper *SettingsObjectWrapper::instance()
{
	// C++ runs this initialiser once even when several threads arrive together; the others wait
	// for it. moveToThread() has to be called from the thread that owns the object, which holds
	// here because the same lambda has just created it.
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

// Each group object gets this as its QObject parent, so Qt deletes it along with the wrapper and
// moves it along in instance()'s moveToThread(), which carries children with it.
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
	// Borrowed, not owned: the group that load() has open on it decides where every key below is
	// looked up.
	QSettings &s;

	bool present(const char *key) { return s.contains(QString::fromLatin1(key)); }
	QVariant value(const char *key) { return s.value(QString::fromLatin1(key)); }
	QVariant value(const char *key, const QVariant &dflt)
	{
		return s.value(QString::fromLatin1(key), dflt);
	}

	// A table row reads into its prefs field, with the same field of the defaults.
	template <typename T> void get(const SettingKey<T> &k)
	{
		get(k.key, k.of(prefs), k.of(default_prefs));
	}
	// Taking the table by reference lets the compiler deduce N, so a row added to a table is read
	// without changing a count here.
	template <typename T, size_t N> void get_all(const SettingKey<T> *const (&keys)[N])
	{
		for (const SettingKey<T> *k : keys)
			get(*k);
	}
	template <typename E> void unit(const SettingKey<E> &k)
	{
		unit(k.key, k.of(prefs), k.of(default_prefs));
	}
	void secret(const SettingKey<const char *> &k) { secret(k.key, k.of(prefs), k.of(default_prefs)); }

	void get(const char *key, bool &field, bool dflt)
	{
		field = present(key) ? value(key).toBool() : dflt;
	}
	// Only absence brings the default. A present value that is not a number converts to 0.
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
		// Both branches hand over a fresh heap copy, because assign_pref_text() takes ownership
		// and frees the previous text unless the defaults share it.
		if (present(key))
			assign_pref_text(&field, strdup(value(key).toString().toUtf8().constData()));
		else
			assign_pref_text(&field, copy_string(dflt));
	}
	// Unit choices: 0 stays 0, anything else is the second unit.
	template <typename E> void unit(const char *key, E &field, E dflt)
	{
		// A stored 0 gives 0, and a stored 1 or 7 gives 1, so the field never gets a value outside
		// the two choices.
		field = present(key) ? (value(key).toInt() == 0 ? (E)0 : (E)1) : dflt;
	}
	// The secrets: the credential store holds them. A clear copy that an older settings file
	// still has is moved there and removed from the file once the store has it.
	void secret(const char *key, const char *&field, const char *dflt)
	{
		QString name = QString::fromLatin1(key);
		// Taken from the open group, so the credential is filed under the same group and name as
		// the setting; call this only between beginGroup() and endGroup().
		QString group = s.group();
		QString stored;
		CredentialStore *store = credential_store();
		bool inStore = store->read(group, name, &stored);
		bool inFile = present(key);
		// The credential store wins when both places have a value; the file's copy is then dropped
		// without being read.
		if (inStore) {
			assign_pref_text(&field, strdup(stored.toUtf8().constData()));
			if (inFile)
				s.remove(name);
		} else if (inFile) {
			QString clear = value(key).toString();
			assign_pref_text(&field, strdup(clear.toUtf8().constData()));
			// If the write fails, the clear copy stays in the file, so the secret is not lost and
			// the next load tries the move again. An empty text has nothing to move and is just
			// removed.
			if (clear.isEmpty() || store->write(group, name, clear))
				s.remove(name);
		} else {
			assign_pref_text(&field, copy_string(dflt));
		}
	}
};

bool same_size(double a, double b)
{
	// The tolerance is 1e-6 for magnitudes up to 1 and grows in proportion above that: for 1000
	// and 1000.0005 it is about 0.001, so they count as equal.
	return std::fabs(a - b) <= 1e-6 * std::max(std::max(std::fabs(a), std::fabs(b)), 1.0);
}

} // namespace

void SettingsObjectWrapper::load()
{
	QSettings s;
	Reader r{s};
	const preferences &d = default_prefs;

	uiLanguage(nullptr);

	s.beginGroup(units_keys::group);
	// An absent or unknown name ends in the last branch, where each unit is read on its own and
	// falls back to its own default.
	QString system = r.value(units_keys::unit_system.key).toString();
	if (system == QLatin1String("metric")) {
		prefs.unit_system = METRIC;
		prefs.units = SI_units;
	} else if (system == QLatin1String("imperial")) {
		prefs.unit_system = IMPERIAL;
		prefs.units = IMPERIAL_units;
	} else {
		prefs.unit_system = PERSONALIZE;
		r.unit(units_keys::length);
		r.unit(units_keys::pressure);
		r.unit(units_keys::volume);
		r.unit(units_keys::temperature);
		r.unit(units_keys::weight);
	}
	// Read after the branches whichever system was chosen, so that assigning a whole unit set
	// cannot overwrite the stored choice.
	r.unit(units_keys::vertical_speed_time);
	{
		const auto &k = units_keys::duration_units;
		// An absent key also converts to 0, which is within the range, so the presence test is
		// needed to get the default. A stored 2 is taken; a stored 3 or -1 gives the default.
		int duration = r.value(k.key).toInt();
		k.of(prefs) = r.present(k.key) && duration >= 0 && duration <= 2 ? (units::DURATION)duration
										 : k.of(default_prefs);
	}
	r.get_all(units_keys::flags);
	s.endGroup();

	s.beginGroup(tec_keys::group);
	r.get_all(tec_keys::flags);
	r.get_all(tec_keys::decimals);
	r.get_all(tec_keys::shorts);
	// These pass on what prefs holds, so they have to follow the table reads above.
	set_gf(prefs.gflow, prefs.gfhigh);
	set_vpmb_conservatism(prefs.vpmb_conservatism);
	prefs.display_deco_mode = (deco_mode)r.value(tec_keys::display_deco_mode.key).toInt();
	s.endGroup();

	s.beginGroup(general_keys::group);
	r.get(general_keys::default_filename);
	r.get(general_keys::default_file_behavior);
	// Needs the file name read above: with a non-empty name the undefined behaviour becomes
	// LOCAL_DEFAULT_FILE, with a null or empty one NO_DEFAULT_FILE.
	if (prefs.default_file_behavior == UNDEFINED_DEFAULT_FILE)
		prefs.default_file_behavior =
		    prefs.default_filename && *prefs.default_filename ? LOCAL_DEFAULT_FILE : NO_DEFAULT_FILE;
	r.get_all(general_keys::texts);
	r.get_all(general_keys::flags);
	r.get_all(general_keys::numbers);
	s.endGroup();

	s.beginGroup(display_keys::group);
	{
		QString description =
		    r.value(display_keys::divelist_font.key, pref_text(prefs.divelist_font)).toString();
		QFont font;
		if (description.isEmpty() || !font.fromString(description))
			font = QFont();
		// A size of -1 means the system's size has not been recorded yet. It must be taken before
		// setFont() below, after which the application font is the user's choice rather than the
		// system's.
		if (same_size(system_divelist_default_font_size, -1.0)) {
			prefs.font_size = QGuiApplication::font().pointSizeF();
			system_divelist_default_font_size = prefs.font_size;
		}
		prefs.font_size = (float)r.value(display_keys::font_size.key, prefs.font_size).toDouble();
		// QFont::toString() puts the family before the first comma, so "Sans,12,-1" yields "Sans";
		// only the family is kept in prefs, as the size has its own field.
		QString family = font.toString().section(QLatin1Char(','), 0, 0);
		QByteArray familyUtf8 = family.toUtf8();
		// For an ignored family prefs.divelist_font stays as it was, and the font is built from it
		// instead.
		if (tolvenmark_ignore_font(familyUtf8.constData()))
			font = QFont(pref_text(prefs.divelist_font));
		else
			assign_pref_text(&prefs.divelist_font, strdup(familyUtf8.constData()));
		// Qt requires a point size above zero, so otherwise the font keeps the size it has.
		if (prefs.font_size > 0)
			font.setPointSizeF(prefs.font_size);
		QGuiApplication::setFont(font);
	}
	r.get(display_keys::display_invalid_dives);
	s.endGroup();

	s.beginGroup(animation_keys::group);
	r.get(animation_keys::animation_speed);
	s.endGroup();

	s.beginGroup(proxy_keys::group);
	prefs.proxy_type = r.value(proxy_keys::proxy_type.key).toInt();
	r.get_all(proxy_keys::texts);
	r.get_all(proxy_keys::numbers);
	r.get_all(proxy_keys::flags);
	r.secret(proxy_keys::proxy_pass);
	s.endGroup();

	s.beginGroup(cloud_keys::group);
	r.get_all(cloud_keys::texts);
	prefs.save_password_local = true;
	r.secret(cloud_keys::password);
	r.get_all(cloud_keys::shorts);
	r.get_all(cloud_keys::flags);
	// Derived from the base URL in prefs, so it is rebuilt on each load, after the group's texts.
	assign_pref_text(
	    &prefs.cloud_git_url,
	    strdup((pref_text(prefs.cloud_base_url) + QStringLiteral("/git")).toLocal8Bit().constData()));
	s.endGroup();

	// Read with no group open, so this key sits at the top level of the store.
	r.get(userid_key);

	s.beginGroup(geocoding_keys::group);
	for (int i = 0; i < 3; ++i) {
		// The field is an enum and get() needs an int reference, hence the local. It can serve as
		// field and default at once because the default is passed by value.
		int category = d.geocoding.category[i];
		r.get(geocoding_keys::categories[i], category, category);
		prefs.geocoding.category[i] = (taxonomy_category)category;
	}
	s.endGroup();

	s.beginGroup(location_keys::group);
	r.get_all(location_keys::numbers);
	s.endGroup();

	s.beginGroup(planner_keys::group);
	r.get_all(planner_keys::flags);
	r.get_all(planner_keys::numbers);
	{
		int mode = (int)d.planner_deco_mode;
		r.get(planner_keys::deco.key, mode, mode);
		prefs.planner_deco_mode = (deco_mode)mode;
	}
	s.endGroup();

	s.beginGroup(dc_keys::group);
	r.get_all(dc_keys::texts);
	r.get_all(dc_keys::numbers);
	s.endGroup();

	s.beginGroup(update_keys::group);
	{
		const auto &k = update_keys::dont_check_for_updates;
		// Presence is kept apart from the value, so a stored false can be told from a setting that
		// was never stored.
		prefs.update_manager.dont_check_exists = r.present(k.key);
		r.get(k);
	}
	r.get_all(update_keys::texts);
	// The stored date is turned into day/month/year text: the fifth of March starts with 05/03. An
	// absent or unreadable date formats as an empty text.
	assign_pref_text(&prefs.update_manager.next_check, copy_string(r.value(update_keys::next_check.key)
									   .toDate()
									   .toString("dd/MM/yyyy")
									   .toLocal8Bit()
									   .constData()));
	s.endGroup();

	s.beginGroup(language_keys::group);
	r.get_all(language_keys::flags);
	r.get_all(language_keys::texts);
	s.endGroup();
}

void SettingsObjectWrapper::sync()
{
	// Uses the same key tables as load(), so both agree on names. The mode is written as an int
	// because load() reads it as one.
	QSettings s;
	s.beginGroup(planner_keys::group);
	for (const auto *k : planner_keys::flags)
		s.setValue(k->key, k->of(prefs));
	for (const auto *k : planner_keys::numbers)
		s.setValue(k->key, k->of(prefs));
	s.setValue(planner_keys::deco.key, (int)prefs.planner_deco_mode);
	s.endGroup();
}

void init_qt_late()
{
	QNetworkProxyFactory::setUseSystemConfiguration(true);
	// Has to come before the first QSettings below, since a default-constructed one finds its file
	// by the application's names.
	init_settings_names();
	// it holds the GPS web service id and account names: for this user only, before anything
	// is written into it
	const QString settingsFile = QSettings().fileName();
	// A failure is only reported; loading goes on with the file as it is.
	if (make_private_file(QFile::encodeName(settingsFile).constData()) != 0)
		qWarning() << "cannot make the settings file private:" << settingsFile;
	SettingsObjectWrapper::instance()->load();
	QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());
	QLocale l;
	// Called with the address of l before l becomes the default locale and is handed to the
	// translators along with the returned language.
	QString uiLang = uiLanguage(&l);
	QLocale::setDefault(l);
	install_translators(l, uiLang);
}
