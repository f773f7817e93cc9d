// The fifteen settings group objects: every property's getter, setter and change signal, and the
// setters that do more than the common pattern.
#include "core/tolvenmark-qt/settingsobjectwrapper.h"

#include "core/deco.h"
#include "core/pref.h"
#include "tests/core/settings_helpers.h"

#include <QDate>
#include <QFont>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <thread>
#include <vector>

namespace
{

// A null pointer gives a null QString, which compares equal to an empty one, so a missing prefs
// field and a getter returning "" count as the same text.
QVariant text(const char *t)
{
	return t ? QString::fromUtf8(t) : QString();
}

// One row of the table. EveryPropertyWritesStoreThenPrefsThenSignals finds the group and property
// by these names through the meta-object, so a misspelt name shows up at run time and not when
// compiling. With key and secret both null, the value lives in memory alone.
struct PropertyCase {
	const char *object;		 // property of SettingsObjectWrapper
	const char *property;		 // property of the group object
	const char *key;		 // "Group/key" in the settings store; nullptr: never stored
	// A function and not a copied value, because the field has to be read after the setter has
	// run. It also hides the differing C types of the fields behind one variant.
	std::function<QVariant()> field; // the prefs field, as the property's value
	// Written as "Group/key" and split at the first slash. Rows that use it keep key null, so the
	// test also demands that the text stays out of the settings store.
	const char *secret = nullptr;	 // entry of the credential store instead of a key
	// Set for accessToken, whose setter signals even when the same text is given again. For such a
	// row the repeat check expects one more signal and does not look at the store.
	bool alwaysEmits = false;
};

// clang-format off
const std::vector<PropertyCase> cases = {
	{"techical_details", "modpO2", "TecDetails/modpO2", [] { return QVariant(prefs.modpO2); }},
	{"techical_details", "ead", "TecDetails/ead", [] { return QVariant(prefs.ead); }},
	{"techical_details", "mod", "TecDetails/mod", [] { return QVariant(prefs.mod); }},
	{"techical_details", "dcceiling", "TecDetails/dcceiling", [] { return QVariant(prefs.dcceiling); }},
	{"techical_details", "redceiling", "TecDetails/redceiling", [] { return QVariant(prefs.redceiling); }},
	{"techical_details", "calcceiling", "TecDetails/calcceiling", [] { return QVariant(prefs.calcceiling); }},
	{"techical_details", "calcceiling3m", "TecDetails/calcceiling3m", [] { return QVariant(prefs.calcceiling3m); }},
	{"techical_details", "calcalltissues", "TecDetails/calcalltissues", [] { return QVariant(prefs.calcalltissues); }},
	{"techical_details", "calcndltts", "TecDetails/calcndltts", [] { return QVariant(prefs.calcndltts); }},
	{"techical_details", "buehlmann", "TecDetails/buehlmann", [] { return QVariant(prefs.planner_deco_mode == BUEHLMANN); }},
	{"techical_details", "gflow", "TecDetails/gflow", [] { return QVariant((int)prefs.gflow); }},
	{"techical_details", "gfhigh", "TecDetails/gfhigh", [] { return QVariant((int)prefs.gfhigh); }},
	{"techical_details", "vpmb_conservatism", "TecDetails/vpmb_conservatism", [] { return QVariant((int)prefs.vpmb_conservatism); }},
	{"techical_details", "hrgraph", "TecDetails/hrgraph", [] { return QVariant(prefs.hrgraph); }},
	{"techical_details", "tankbar", "TecDetails/tankbar", [] { return QVariant(prefs.tankbar); }},
	{"techical_details", "percentagegraph", "TecDetails/percentagegraph", [] { return QVariant(prefs.percentagegraph); }},
	{"techical_details", "rulergraph", "TecDetails/RulerBar", [] { return QVariant(prefs.rulergraph); }},
	{"techical_details", "show_ccr_setpoint", "TecDetails/show_ccr_setpoint", [] { return QVariant(prefs.show_ccr_setpoint); }},
	{"techical_details", "show_ccr_sensors", "TecDetails/show_ccr_sensors", [] { return QVariant(prefs.show_ccr_sensors); }},
	{"techical_details", "zoomed_plot", "TecDetails/zoomed_plot", [] { return QVariant(prefs.zoomed_plot); }},
	{"techical_details", "show_sac", "TecDetails/show_sac", [] { return QVariant(prefs.show_sac); }},
	{"techical_details", "display_unused_tanks", "TecDetails/display_unused_tanks", [] { return QVariant(prefs.display_unused_tanks); }},
	{"techical_details", "show_average_depth", "TecDetails/show_average_depth", [] { return QVariant(prefs.show_average_depth); }},
	{"techical_details", "show_pictures_in_profile", "TecDetails/show_pictures_in_profile", [] { return QVariant(prefs.show_pictures_in_profile); }},
	{"techical_details", "deco", "TecDetails/display_deco_mode", [] { return QVariant((int)prefs.display_deco_mode); }},

	{"pp_gas", "show_po2", "TecDetails/po2graph", [] { return QVariant(prefs.pp_graphs.po2); }},
	{"pp_gas", "show_pn2", "TecDetails/pn2graph", [] { return QVariant(prefs.pp_graphs.pn2); }},
	{"pp_gas", "show_phe", "TecDetails/phegraph", [] { return QVariant(prefs.pp_graphs.phe); }},
	{"pp_gas", "po2_threshold_min", "TecDetails/po2thresholdmin", [] { return QVariant(prefs.pp_graphs.po2_threshold_min); }},
	{"pp_gas", "po2_threshold_max", "TecDetails/po2thresholdmax", [] { return QVariant(prefs.pp_graphs.po2_threshold_max); }},
	{"pp_gas", "pn2_threshold", "TecDetails/pn2threshold", [] { return QVariant(prefs.pp_graphs.pn2_threshold); }},
	{"pp_gas", "phe_threshold", "TecDetails/phethreshold", [] { return QVariant(prefs.pp_graphs.phe_threshold); }},

	{"facebook", "accessToken", nullptr, [] { return text(prefs.facebook.access_token); }, nullptr, true},
	{"facebook", "userId", nullptr, [] { return text(prefs.facebook.user_id); }},
	{"facebook", "albumId", nullptr, [] { return text(prefs.facebook.album_id); }},

	{"geocoding", "first_category", "geocoding/cat0", [] { return QVariant((int)prefs.geocoding.category[0]); }},
	{"geocoding", "second_category", "geocoding/cat1", [] { return QVariant((int)prefs.geocoding.category[1]); }},
	{"geocoding", "third_category", "geocoding/cat2", [] { return QVariant((int)prefs.geocoding.category[2]); }},

	{"proxy", "type", "Network/proxy_type", [] { return QVariant(prefs.proxy_type); }},
	{"proxy", "host", "Network/proxy_host", [] { return text(prefs.proxy_host); }},
	{"proxy", "port", "Network/proxy_port", [] { return QVariant(prefs.proxy_port); }},
	{"proxy", "auth", "Network/proxy_auth", [] { return QVariant(prefs.proxy_auth); }},
	{"proxy", "user", "Network/proxy_user", [] { return text(prefs.proxy_user); }},
	{"proxy", "pass", nullptr, [] { return text(prefs.proxy_pass); }, "Network/proxy_pass"},

	{"cloud_storage", "password", nullptr, [] { return text(prefs.cloud_storage_password); }, "CloudStorage/password"},
	{"cloud_storage", "newpassword", nullptr, [] { return text(prefs.cloud_storage_newpassword); }},
	{"cloud_storage", "email", "CloudStorage/email", [] { return text(prefs.cloud_storage_email); }},
	{"cloud_storage", "email_encoded", nullptr, [] { return text(prefs.cloud_storage_email_encoded); }},
	{"cloud_storage", "userid", "tolvenmark_webservice_uid", [] { return text(prefs.userid); }},
	{"cloud_storage", "base_url", "CloudStorage/cloud_base_url", [] { return text(prefs.cloud_base_url); }},
	{"cloud_storage", "save_userid_local", nullptr, [] { return QVariant(prefs.save_userid_local); }},
	{"cloud_storage", "git_local_only", "CloudStorage/git_local_only", [] { return QVariant(prefs.git_local_only); }},
	{"cloud_storage", "save_password_local", "CloudStorage/save_password_local", [] { return QVariant(prefs.save_password_local); }},
	{"cloud_storage", "verification_status", "CloudStorage/cloud_verification_status", [] { return QVariant((int)prefs.cloud_verification_status); }},
	{"cloud_storage", "background_sync", "CloudStorage/cloud_background_sync", [] { return QVariant(prefs.cloud_background_sync); }},

	{"planner", "last_stop", "Planner/last_stop", [] { return QVariant(prefs.last_stop); }},
	{"planner", "verbatim_plan", "Planner/verbatim_plan", [] { return QVariant(prefs.verbatim_plan); }},
	{"planner", "display_runtime", "Planner/display_runtime", [] { return QVariant(prefs.display_runtime); }},
	{"planner", "display_duration", "Planner/display_duration", [] { return QVariant(prefs.display_duration); }},
	{"planner", "display_transitions", "Planner/display_transitions", [] { return QVariant(prefs.display_transitions); }},
	{"planner", "display_variations", "Planner/display_variations", [] { return QVariant(prefs.display_variations); }},
	{"planner", "doo2breaks", "Planner/doo2breaks", [] { return QVariant(prefs.doo2breaks); }},
	{"planner", "drop_stone_mode", "Planner/drop_stone_mode", [] { return QVariant(prefs.drop_stone_mode); }},
	{"planner", "safetystop", "Planner/safetystop", [] { return QVariant(prefs.safetystop); }},
	{"planner", "switch_at_req_stop", "Planner/switch_at_req_stop", [] { return QVariant(prefs.switch_at_req_stop); }},
	{"planner", "ascrate75", "Planner/ascrate75", [] { return QVariant(prefs.ascrate75); }},
	{"planner", "ascrate50", "Planner/ascrate50", [] { return QVariant(prefs.ascrate50); }},
	{"planner", "ascratestops", "Planner/ascratestops", [] { return QVariant(prefs.ascratestops); }},
	{"planner", "ascratelast6m", "Planner/ascratelast6m", [] { return QVariant(prefs.ascratelast6m); }},
	{"planner", "descrate", "Planner/descrate", [] { return QVariant(prefs.descrate); }},
	{"planner", "sacfactor", "Planner/sacfactor", [] { return QVariant(prefs.sacfactor); }},
	{"planner", "problemsolvingtime", "Planner/problemsolvingtime", [] { return QVariant(prefs.problemsolvingtime); }},
	{"planner", "bottompo2", "Planner/bottompo2", [] { return QVariant(prefs.bottompo2); }},
	{"planner", "decopo2", "Planner/decopo2", [] { return QVariant(prefs.decopo2); }},
	{"planner", "bestmixend", "Planner/bestmixend", [] { return QVariant(prefs.bestmixend.mm); }},
	{"planner", "reserve_gas", "Planner/reserve_gas", [] { return QVariant(prefs.reserve_gas); }},
	{"planner", "min_switch_duration", "Planner/min_switch_duration", [] { return QVariant(prefs.min_switch_duration); }},
	{"planner", "bottomsac", "Planner/bottomsac", [] { return QVariant(prefs.bottomsac); }},
	{"planner", "decosac", "Planner/decosac", [] { return QVariant(prefs.decosac); }},
	{"planner", "decoMode", "Planner/deco_mode", [] { return QVariant((int)prefs.planner_deco_mode); }},

	{"units", "length", "Units/length", [] { return QVariant((int)prefs.units.length); }},
	{"units", "pressure", "Units/pressure", [] { return QVariant((int)prefs.units.pressure); }},
	{"units", "volume", "Units/volume", [] { return QVariant((int)prefs.units.volume); }},
	{"units", "temperature", "Units/temperature", [] { return QVariant((int)prefs.units.temperature); }},
	{"units", "weight", "Units/weight", [] { return QVariant((int)prefs.units.weight); }},
	{"units", "coordinates_traditional", "Units/coordinates", [] { return QVariant(prefs.coordinates_traditional); }},
	{"units", "vertical_speed_time", "Units/vertical_speed_time", [] { return QVariant((int)prefs.units.vertical_speed_time); }},
	{"units", "duration_units", "Units/duration_units", [] { return QVariant((int)prefs.units.duration_units); }},
	{"units", "show_units_table", "Units/show_units_table", [] { return QVariant(prefs.units.show_units_table); }},

	{"general", "default_filename", "GeneralSettings/default_filename", [] { return text(prefs.default_filename); }},
	{"general", "default_cylinder", "GeneralSettings/default_cylinder", [] { return text(prefs.default_cylinder); }},
	{"general", "default_file_behavior", "GeneralSettings/default_file_behavior", [] { return QVariant((int)prefs.default_file_behavior); }},
	{"general", "use_default_file", "GeneralSettings/use_default_file", [] { return QVariant(prefs.use_default_file); }},
	{"general", "defaultsetpoint", "GeneralSettings/defaultsetpoint", [] { return QVariant(prefs.defaultsetpoint); }},
	{"general", "o2consumption", "GeneralSettings/o2consumption", [] { return QVariant(prefs.o2consumption); }},
	{"general", "pscr_ratio", "GeneralSettings/pscr_ratio", [] { return QVariant(prefs.pscr_ratio); }},

	{"display", "divelist_font", "Display/divelist_font", [] { return text(prefs.divelist_font); }},
	{"display", "font_size", "Display/font_size", [] { return QVariant(prefs.font_size); }},
	{"display", "display_invalid_dives", "Display/displayinvalid", [] { return QVariant(prefs.display_invalid_dives); }},

	{"language", "language", "Language/UiLanguage", [] { return text(prefs.locale.language); }},
	{"language", "time_format", "Language/time_format", [] { return text(prefs.time_format); }},
	{"language", "date_format", "Language/date_format", [] { return text(prefs.date_format); }},
	{"language", "date_format_short", "Language/date_format_short", [] { return text(prefs.date_format_short); }},
	{"language", "lang_locale", "Language/UiLangLocale", [] { return text(prefs.locale.lang_locale); }},
	{"language", "time_format_override", "Language/time_format_override", [] { return QVariant(prefs.time_format_override); }},
	{"language", "date_format_override", "Language/date_format_override", [] { return QVariant(prefs.date_format_override); }},
	{"language", "use_system_language", "Language/UseSystemLanguage", [] { return QVariant(prefs.locale.use_system_language); }},

	{"animation", "animation_speed", "Animations/animation_speed", [] { return QVariant(prefs.animation_speed); }},

	{"Location", "time_threshold", "LocationService/time_threshold", [] { return QVariant(prefs.time_threshold); }},
	{"Location", "distance_threshold", "LocationService/distance_threshold", [] { return QVariant(prefs.distance_threshold); }},

	{"update", "dont_check_for_updates", "UpdateManager/DontCheckForUpdates", [] { return QVariant(prefs.update_manager.dont_check_for_updates); }},
	{"update", "last_version_used", "UpdateManager/LastVersionUsed", [] { return text(prefs.update_manager.last_version_used); }},
	{"update", "next_check", "UpdateManager/NextCheck", [] { return QVariant(QDate::fromString(text(prefs.update_manager.next_check).toString(), "dd/MM/yyyy")); }},

	{"dive_computer", "vendor", "DiveComputer/dive_computer_vendor", [] { return text(prefs.dive_computer.vendor); }},
	{"dive_computer", "product", "DiveComputer/dive_computer_product", [] { return text(prefs.dive_computer.product); }},
	{"dive_computer", "device", "DiveComputer/dive_computer_device", [] { return text(prefs.dive_computer.device); }},
	{"dive_computer", "device_name", "DiveComputer/dive_computer_device_name", [] { return text(prefs.dive_computer.device_name); }},
	{"dive_computer", "download_mode", "DiveComputer/dive_computer_download_mode", [] { return QVariant(prefs.dive_computer.download_mode); }},
};
// clang-format on

// Properties with rules of their own, tested one by one below.
const std::set<std::string> own_tests = {"units.unit_system", "cloud_storage.git_url"};

// Goes through the property system and not the typed members, so the name the interface uses is
// tested too. An unknown name yields an invalid variant and therefore nullptr, which the callers
// assert against.
QObject *group_object(const char *name)
{
	return SettingsObjectWrapper::instance()->property(name).value<QObject *>();
}

// A value other than the current one, in the property's own type; *plain gets it as a plain
// value to compare store and prefs with.
QVariant other_value(const QVariant &current, QVariant *plain)
{
	// userType() gives the registered id of the two enums as well. Their ids are not compile-time
	// constants, so they are compared with if before the switch over the built-in types.
	int type = current.userType();
	if (type == qMetaTypeId<deco_mode>()) {
		// Steps through 0, 1, 2 and wraps, so 2 becomes 0. The result differs from the current
		// mode and stays in that range.
		int next = ((int)current.value<deco_mode>() + 1) % 3;
		*plain = next;
		// The write gets the enum type itself, while *plain keeps the bare number that the store
		// is compared with.
		return QVariant::fromValue((deco_mode)next);
	}
	if (type == qMetaTypeId<taxonomy_category>()) {
		// The modulus keeps the result below TC_NR_CATEGORIES: the last category wraps to 0 and
		// does not run off the end.
		int next = ((int)current.value<taxonomy_category>() + 1) % TC_NR_CATEGORIES;
		*plain = next;
		return QVariant::fromValue((taxonomy_category)next);
	}
	switch (type) {
	case QMetaType::Bool:
		*plain = !current.toBool();
		return *plain;
	// Adding one would not do here: a pressure of 2 would become 3, which its setter refuses. This
	// way 2 turns into 0 and 0 into 1.
	case QMetaType::Int: // 0 and 1 are valid for every unit property too
		*plain = current.toInt() == 0 ? 1 : 0;
		return *plain;
	// *plain stays an int for the comparison, and the variant that is written carries a real short
	// to match the property's type.
	case QMetaType::Short:
		*plain = current.toInt() == 0 ? 1 : 0;
		return QVariant::fromValue((short)plain->toInt());
	case QMetaType::Double:
		*plain = current.toDouble() + 1.25;
		return *plain;
	// The check mark lies outside ASCII, so the text has to survive the trip through the UTF-8
	// char pointers in prefs and through the store. Appending also makes an empty text differ.
	case QMetaType::QString:
		*plain = current.toString() + QStringLiteral("-changed ✓");
		return *plain;
	// Adding a day to an invalid date leaves it invalid, so an unset date gets a fixed one
	// instead.
	case QMetaType::QDate:
		*plain = current.toDate().isValid() ? current.toDate().addDays(1) : QDate(2024, 3, 2);
		return *plain;
	}
	// A property of a new type ends up here until it gets a case above. The failure is not fatal,
	// and *plain stays unset, so the comparisons that follow in the caller mean nothing.
	ADD_FAILURE() << "no other value for type " << current.typeName();
	return current;
}

// Values in the store and prefs are compared as text, dates as dates.
QString as_text(const QVariant &v)
{
	// Gives a form such as 2024-03-02 whatever the locale; an invalid date gives an empty text.
	if (v.userType() == QMetaType::QDate)
		return v.toDate().toString(Qt::ISODate);
	// The getter hands back the enum while prefs and *plain hold an int, so both are brought down
	// to the same digits.
	if (v.userType() == qMetaTypeId<deco_mode>())
		return QString::number((int)v.value<deco_mode>());
	if (v.userType() == qMetaTypeId<taxonomy_category>())
		return QString::number((int)v.value<taxonomy_category>());
	// Text hides whether the store returned the number 3 or the string "3", and a flag reads
	// "true" or "false" either way.
	return v.toString();
}

// Adds nothing to SettingsTest but a suite name. The name has to differ from SettingsObject below,
// because googletest does not allow TEST and TEST_F in one suite.
class SettingsGroups : public SettingsTest
{
};

} // namespace

// Runs first, so that the threads race for the first creation.
TEST(SettingsObject, OneInstanceOnTheApplicationThreadWhoeverAsksFirst)
{
	// Each thread writes a slot of its own, so the array needs no lock.
	SettingsObjectWrapper *seen[4] = {};
	std::vector<std::thread> threads;
	// s refers to the array element itself, so the captured reference stays good after the loop
	// has moved on.
	for (auto &s : seen)
		threads.emplace_back([&s] { s = SettingsObjectWrapper::instance(); });
	// The joins make the slots' contents visible to this thread. They also have to come before the
	// vector dies, since destroying a thread that is still joinable ends the program.
	for (auto &t : threads)
		t.join();
	for (auto s : seen)
		EXPECT_EQ(s, SettingsObjectWrapper::instance());
	// A QObject belongs to the thread that constructs it unless it is moved. If one of the four
	// workers created the wrapper and kept it, queued calls to it would wait on a thread that has
	// already ended.
	EXPECT_EQ(SettingsObjectWrapper::instance()->thread(), QCoreApplication::instance()->thread());
	// A group object must be on the application thread as well. Moving a parent takes its children
	// along, but an object without a parent would be left behind.
	EXPECT_EQ(SettingsObjectWrapper::instance()->techDetails->thread(),
		  QCoreApplication::instance()->thread());
}

// Compares names in both directions: a property added without a row in the table fails, and so
// does a row whose property was renamed or removed.
TEST_F(SettingsGroups, TableCoversEveryPropertyOfEveryGroup)
{
	// Starts with the two properties that have tests of their own, as they would otherwise look
	// forgotten.
	std::set<std::string> listed = own_tests;
	for (const PropertyCase &c : cases)
		listed.insert(std::string(c.object) + "." + c.property);
	std::set<std::string> existing;
	const QMetaObject *wrapper = SettingsObjectWrapper::instance()->metaObject();
	// propertyCount() includes what QObject declares, such as objectName; subtracting the offset
	// leaves the wrapper's own groups. A new group means changing this number and adding its rows.
	ASSERT_EQ(wrapper->propertyCount() - wrapper->propertyOffset(), 15);
	for (int i = wrapper->propertyOffset(); i < wrapper->propertyCount(); ++i) {
		QMetaProperty p = wrapper->property(i);
		// The group pointers do not change during the life of the wrapper, so they are constant
		// and offer no setter. What changes is announced by the groups themselves.
		EXPECT_TRUE(p.isConstant()) << p.name();
		EXPECT_FALSE(p.isWritable()) << p.name();
		QObject *group = group_object(p.name());
		ASSERT_NE(group, nullptr) << p.name();
		// The parent owns its children, so the groups are deleted together with the wrapper.
		EXPECT_EQ(group->parent(), SettingsObjectWrapper::instance());
		const QMetaObject *mo = group->metaObject();
		// Starting at the offset leaves out inherited properties. A property moved into a common
		// base class of the groups would therefore vanish from this set.
		for (int j = mo->propertyOffset(); j < mo->propertyCount(); ++j)
			existing.insert(std::string(p.name()) + "." + mo->property(j).name());
	}
	EXPECT_EQ(listed, existing);
}

// Every property: a new value reaches the store (or stays out of it), prefs and the getter, and the
// change signal carries it once; the same value again writes and signals nothing.
TEST_F(SettingsGroups, EveryPropertyWritesStoreThenPrefsThenSignals)
{
	// Prefs are not reset between rows, so earlier rows influence later ones: buehlmann changes
	// the planner_deco_mode that decoMode reads afterwards. This works because the new value is
	// always derived from what the getter returns at that moment.
	for (const PropertyCase &c : cases) {
		// Puts the row's name into each failure message of this pass, since the line number alone
		// would not tell which property failed.
		SCOPED_TRACE(std::string(c.object) + "." + c.property);
		// An empty store at the start means that whatever is found below was put there by this
		// row's write.
		QSettings().clear();
		QObject *group = group_object(c.object);
		ASSERT_NE(group, nullptr);
		const QMetaObject *mo = group->metaObject();
		// A name that is not found gives index -1 and with it an invalid property, which the next
		// assertion stops at.
		QMetaProperty mp = mo->property(mo->indexOfProperty(c.property));
		ASSERT_TRUE(mp.isValid());
		// A property declared without a notify signal falls back to nextCheckChanged(QDate), the
		// signal that goes with next_check. Looking it up by text needs the exact normalized
		// signature; in a group that lacks it, the result is invalid and the assertion below ends
		// the test.
		QMetaMethod signal = mp.hasNotifySignal()
					 ? mp.notifySignal()
					 : mo->method(mo->indexOfSignal("nextCheckChanged(QDate)"));
		ASSERT_TRUE(signal.isValid());

		QVariant plain;
		// value has the property's own type and goes to the setter; plain is the same value in the
		// form used for comparing.
		QVariant value = other_value(mp.read(group), &plain);
		QSignalSpy spy(group, signal);
		// True means just that the variant could be converted and the setter was called. Whether
		// the setter accepted the value is shown by the checks below.
		ASSERT_TRUE(mp.write(group, value));

		// Has to be fatal, as spy[0] on the next line would reach outside an empty list.
		ASSERT_EQ(spy.count(), 1);
		EXPECT_EQ(as_text(spy[0][0]), as_text(plain)) << "signal argument";
		EXPECT_EQ(as_text(mp.read(group)), as_text(plain)) << "getter";
		EXPECT_EQ(as_text(c.field()), as_text(plain)) << "prefs";
		if (c.key) {
			EXPECT_EQ(as_text(stored(c.key)), as_text(plain)) << "store";
		} else {
			// Asks for any key at all and not for a particular one, so a value that slipped in
			// under an unexpected name is caught too. This covers the passwords held in the
			// credential store.
			EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "memory-only value reached the store";
		}
		if (c.secret) {
			QString kept;
			// Network/proxy_pass splits into the group Network and the key proxy_pass.
			QString group_name = QString(c.secret).section('/', 0, 0);
			QString key = QString(c.secret).section('/', 1);
			EXPECT_TRUE(secrets.read(group_name, key, &kept));
			EXPECT_EQ(kept, plain.toString());
		}

		// Unchanged value: nothing written, nothing emitted.
		QSettings().clear();
		// The first write's signal is dropped here, so the counts below belong to the second write
		// alone.
		spy.clear();
		ASSERT_TRUE(mp.write(group, value));
		if (c.alwaysEmits) {
			EXPECT_EQ(spy.count(), 1);
		} else {
			EXPECT_EQ(spy.count(), 0);
			EXPECT_TRUE(QSettings().allKeys().isEmpty());
		}
	}
}

// A slot that reads prefs or the store on a change signal must find the new value there. Sender
// and receiver share a thread, so the lambda runs inside setMod and records the state at the very
// moment of the signal.
TEST_F(SettingsGroups, SlotsSeeTheStoreAndPrefsAlreadyChanged)
{
	auto tec = SettingsObjectWrapper::instance()->techDetails;
	// False here and an empty variant below, so the two expectations also fail if the slot never
	// runs. They rely on mod being false at the start, which makes the value written true.
	bool seenInPrefs = false;
	QVariant seenInStore;
	QObject::connect(tec, &TechnicalDetailsSettings::modChanged, tec, [&](bool) {
		seenInPrefs = prefs.mod;
		seenInStore = stored("TecDetails/mod");
	});
	tec->setMod(!prefs.mod);
	EXPECT_TRUE(seenInPrefs);
	EXPECT_TRUE(seenInStore.toBool());
	// tec outlives this test and the lambda refers to its local variables, so the connection has
	// to go before the function returns. Without arguments the call cuts every connection made to
	// tec's signals.
	tec->disconnect();
}

TEST_F(SettingsGroups, TextSetToEmptyStoresEmptyTextAndLeavesFieldMissing)
{
	auto general = SettingsObjectWrapper::instance()->general_settings;
	// An empty text is a change only when something was there before.
	general->setDefaultFilename("/logs/dives.xml");
	ASSERT_STREQ(prefs.default_filename, "/logs/dives.xml");
	QSignalSpy spy(general, &GeneralSettingsObjectWrapper::defaultFilenameChanged);
	general->setDefaultFilename("");
	EXPECT_EQ(spy.count(), 1);
	// Empty text is held in prefs as a null pointer, not as "". Code that reads the field has to
	// expect null.
	EXPECT_EQ(prefs.default_filename, nullptr);
	// Needed besides the next check, because reading an absent key would give an empty text as
	// well.
	EXPECT_TRUE(has("GeneralSettings/default_filename"));
	EXPECT_EQ(stored("GeneralSettings/default_filename").toString(), "");
	EXPECT_EQ(general->defaultFilename(), "");
	// The null field counts as equal to an empty text, so the second call is no change and the
	// signal count stays at one.
	general->setDefaultFilename("");
	EXPECT_EQ(spy.count(), 1);
}

TEST_F(SettingsGroups, UnitSystemPresetsReplaceAllUnitsButNoPerUnitKey)
{
	auto units = SettingsObjectWrapper::instance()->unit_settings;
	// Put straight into prefs so that choosing imperial below is certainly a change. setLength
	// then leaves a Units/length key whose fate can be followed.
	prefs.unit_system = PERSONALIZE;
	units->setLength(units::FEET);
	QSignalSpy system(units, &UnitsSettings::unitSystemChanged);
	QSignalSpy length(units, &UnitsSettings::lengthChanged);

	units->setUnitSystem("imperial");
	EXPECT_EQ(prefs.unit_system, IMPERIAL);
	// Comparing the whole structure also covers units added to it later, without listing them
	// here.
	EXPECT_EQ(memcmp(&prefs.units, &IMPERIAL_units, sizeof(prefs.units)), 0);
	EXPECT_EQ(units->unitSystem(), "imperial");
	EXPECT_EQ(system.count(), 1);
	// The preset announces itself through unitSystemChanged, while lengthChanged stays silent. A
	// display of lengths that follows lengthChanged alone would miss it.
	EXPECT_EQ(length.count(), 0);
	EXPECT_EQ(stored("Units/unit_system").toString(), "imperial");
	// This is still the entry written by setLength before the preset was chosen.
	EXPECT_EQ(stored("Units/length").toInt(), (int)units::FEET);

	units->setUnitSystem("metric");
	EXPECT_EQ(prefs.unit_system, METRIC);
	EXPECT_EQ(memcmp(&prefs.units, &SI_units, sizeof(prefs.units)), 0);

	// Anything else is personalized and keeps the units.
	units->setUnitSystem("personalized");
	EXPECT_EQ(prefs.unit_system, PERSONALIZE);
	EXPECT_EQ(memcmp(&prefs.units, &SI_units, sizeof(prefs.units)), 0);
	EXPECT_EQ(units->unitSystem(), "personalized");
	system.clear();
	QSettings().clear();
	// An unknown word means personalized, which is already in force, so it counts as unchanged.
	// The store was emptied just before, so even a rewrite of the same word would be noticed.
	units->setUnitSystem("foo");
	EXPECT_EQ(system.count(), 0);
	EXPECT_FALSE(has("Units/unit_system"));
}

TEST_F(SettingsGroups, UnitOutsideItsEnumerationIsRefused)
{
	auto units = SettingsObjectWrapper::instance()->unit_settings;
	QSignalSpy spy(units, &UnitsSettings::pressureChanged);
	// A valid value comes first, so that the refused ones below have something they could wrongly
	// overwrite.
	units->setPressure(units::PASCAL);
	EXPECT_EQ(prefs.units.pressure, units::PASCAL);
	EXPECT_EQ(stored("Units/pressure").toInt(), 2);
	// Just past the top of the range, as PASCAL is 2; the next two calls try a value below zero
	// and one past the end of a two-valued unit.
	units->setPressure(3);
	units->setLength(-1);
	units->setVerticalSpeedTime(2);
	// The one signal comes from PASCAL; the refused 3 added none.
	EXPECT_EQ(spy.count(), 1);
	EXPECT_EQ(prefs.units.pressure, units::PASCAL);
	EXPECT_EQ(stored("Units/pressure").toInt(), 2);
	EXPECT_FALSE(has("Units/length"));
	EXPECT_FALSE(has("Units/vertical_speed_time"));
}

TEST_F(SettingsGroups, UndefinedDefaultFileBehaviorIsResolvedButStoredAsGiven)
{
	auto general = SettingsObjectWrapper::instance()->general_settings;
	QSignalSpy spy(general, &GeneralSettingsObjectWrapper::defaultFileBehaviorChanged);
	// The next step depends on this starting point. Passing the value already held is normally
	// ignored, and while the behavior is undefined it is not.
	ASSERT_EQ(prefs.default_file_behavior, UNDEFINED_DEFAULT_FILE);
	general->setDefaultFileBehavior(UNDEFINED_DEFAULT_FILE); // goes on while undefined
	// No default filename is set at this point, so undefined resolves to no file. Further down the
	// same call, with a filename present, resolves to the local file.
	EXPECT_EQ(prefs.default_file_behavior, NO_DEFAULT_FILE);
	// The store keeps the 0 that was passed in, and the signal carries it as well; the resolved
	// value is found in prefs.
	EXPECT_EQ(stored("GeneralSettings/default_file_behavior").toInt(), 0);
	ASSERT_EQ(spy.count(), 1);
	EXPECT_EQ(spy[0][0].toInt(), 0);

	general->setDefaultFilename("/logs/dives.xml");
	// By now prefs holds NO_DEFAULT_FILE, so undefined is a different value and the setter goes
	// through its work again.
	general->setDefaultFileBehavior(UNDEFINED_DEFAULT_FILE);
	EXPECT_EQ(prefs.default_file_behavior, LOCAL_DEFAULT_FILE);
}

TEST_F(SettingsGroups, DivelistFontKeepsFamilyInPrefsAndWholeTextInStore)
{
	auto display = SettingsObjectWrapper::instance()->display_settings;
	QSignalSpy spy(display, &DisplaySettingsObjectWrapper::divelistFontChanged);
	// This is the text form of a QFont: the family comes before the first comma and the point
	// size, 11, after it.
	display->setDivelistFont("Serif,11,-1,5,50,0,0,0,0,0");
	EXPECT_STREQ(prefs.divelist_font, "Serif");
	EXPECT_EQ(stored("Display/divelist_font").toString(), "Serif,11,-1,5,50,0,0,0,0,0");
	// The setter changes the font of the running application too, which is state shared by the
	// whole test program.
	EXPECT_EQ(QGuiApplication::font().family(), "Serif");
	ASSERT_EQ(spy.count(), 1);
	// Listeners get the family that prefs holds, not the whole description that went to the store.
	EXPECT_EQ(spy[0][0].toString(), "Serif");

	// Same family: nothing happens.
	QSettings().clear();
	// The size is 10 now instead of 11, but the comparison looks at the family alone, so the new
	// size is dropped and nothing is stored.
	display->setDivelistFont("Serif,10,-1,5,50,0,0,0,0,0");
	EXPECT_EQ(spy.count(), 1);
	EXPECT_FALSE(has("Display/divelist_font"));

	// Size has a setter of its own, which changes the application font's size and leaves the
	// family chosen above in place.
	display->setFontSize(12.5);
	EXPECT_EQ(stored("Display/font_size").toDouble(), 12.5);
	EXPECT_EQ(QGuiApplication::font().pointSizeF(), 12.5);
	EXPECT_EQ(QGuiApplication::font().family(), "Serif");
}

TEST_F(SettingsGroups, GradientFactorsAndConservatismReachTheModels)
{
	auto tec = SettingsObjectWrapper::instance()->techDetails;
	tec->setGfhigh(75);
	tec->setGflow(40);
	// The setters take percent and the model works with fractions, so 40 arrives as 0.40. The
	// comparison allows for the tiny rounding error of such a value.
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_low, 0.40);
	EXPECT_DOUBLE_EQ(buehlmann_config.gf_high, 0.75);
	EXPECT_EQ(stored("TecDetails/gflow").toInt(), 40);

	// Prefs, store and getter keep the 7 as given, while the model's configuration receives at
	// most 4.
	tec->setVpmbConservatism(7);
	EXPECT_EQ(prefs.vpmb_conservatism, 7);
	EXPECT_EQ(stored("TecDetails/vpmb_conservatism").toInt(), 7);
	EXPECT_EQ(vpmb_config.conservatism, 4);
	EXPECT_EQ(tec->vpmbConservatism(), 7);

	// A value beyond 16 bits never counts as unchanged, and is cut for prefs.
	QSignalSpy spy(tec, &TechnicalDetailsSettings::gflowChanged);
	// 40 + 65536 is 65576, whose low 16 bits are 40 again. The setter compares before cutting, so
	// this counts as a change and signals although prefs ends up with the same 40.
	tec->setGflow(40 + 65536);
	EXPECT_EQ(spy.count(), 1);
	EXPECT_EQ(prefs.gflow, 40);
}

TEST_F(SettingsGroups, BuehlmannFlagAndDisplayedModelAreSeparate)
{
	auto tec = SettingsObjectWrapper::instance()->techDetails;
	prefs.planner_deco_mode = RECREATIONAL;
	QSignalSpy spy(tec, &TechnicalDetailsSettings::buehlmannChanged);
	// The flag only says whether the mode is BUEHLMANN. In recreational mode it is false already,
	// so setting it to false changes nothing and the mode survives.
	tec->setBuehlmann(false);
	EXPECT_EQ(spy.count(), 0);
	EXPECT_EQ(prefs.planner_deco_mode, RECREATIONAL);
	tec->setBuehlmann(true);
	EXPECT_EQ(prefs.planner_deco_mode, BUEHLMANN);
	// Switching the flag off leads to VPMB, not back to the recreational mode that was in force
	// before it was switched on.
	tec->setBuehlmann(false);
	EXPECT_EQ(prefs.planner_deco_mode, VPMB);

	// Goes to display_deco_mode. The planner's mode still holds the VPMB left by the step before,
	// so the flag stays false.
	tec->setDecoMode(VPMB);
	EXPECT_EQ(prefs.display_deco_mode, VPMB);
	EXPECT_EQ(prefs.planner_deco_mode, VPMB);
	EXPECT_FALSE(tec->buehlmann());
}

TEST_F(SettingsGroups, NaNThresholdAlwaysWrites)
{
	auto pp = SettingsObjectWrapper::instance()->pp_gas;
	QSignalSpy spy(pp, &PartialPressureGasSettings::pn2ThresholdChanged);
	// NaN is unequal even to itself, so the test for an unchanged value cannot succeed and both
	// calls signal.
	pp->setPn2Threshold(std::nan(""));
	pp->setPn2Threshold(std::nan(""));
	EXPECT_EQ(spy.count(), 2);
}

TEST_F(SettingsGroups, UpdateManagerDatesAndTheChoiceFlag)
{
	auto update = SettingsObjectWrapper::instance()->update_manager_settings;
	// dont_check_exists does not follow from the call alone: writing false at the start leaves it
	// unset, and writing true sets it.
	update->setDontCheckForUpdates(false);
	EXPECT_FALSE(prefs.update_manager.dont_check_exists);
	update->setDontCheckForUpdates(true);
	EXPECT_TRUE(prefs.update_manager.dont_check_exists);

	update->setNextCheck(QDate(2024, 3, 2));
	// Prefs keeps the date as text with the day first, the store keeps a date, and the getter
	// parses the text back. Day 2 and month 3 differ, so swapping them would be noticed.
	EXPECT_STREQ(prefs.update_manager.next_check, "02/03/2024");
	EXPECT_EQ(stored("UpdateManager/NextCheck").toDate(), QDate(2024, 3, 2));
	EXPECT_EQ(update->nextCheck(), QDate(2024, 3, 2));
	// An invalid date clears the field to null, and the getter turns that back into an invalid
	// date.
	update->setNextCheck(QDate());
	EXPECT_EQ(prefs.update_manager.next_check, nullptr);
	EXPECT_FALSE(update->nextCheck().isValid());
}

TEST_F(SettingsGroups, BaseUrlDrivesGitUrl)
{
	auto cloud = SettingsObjectWrapper::instance()->cloud_storage;
	cloud->setBaseUrl("https://example.test/");
	// The git address is the base address with "/git" appended as it stands. The slash at the end
	// of the base is kept, which gives two in a row.
	EXPECT_EQ(cloud->gitUrl(), "https://example.test//git");
	// The git address is derived from the base, so its setter has no effect.
	cloud->setGitUrl("ignored");
	EXPECT_EQ(cloud->gitUrl(), "https://example.test//git");
	// An empty base is accepted as well and leaves the bare suffix.
	cloud->setBaseUrl("");
	EXPECT_EQ(cloud->baseUrl(), "");
	EXPECT_EQ(cloud->gitUrl(), "/git");
}

TEST_F(SettingsGroups, UserIdLivesOutsideTheCloudGroup)
{
	SettingsObjectWrapper::instance()->cloud_storage->setUserId("ABCDEF");
	QSettings s;
	// Inside the group each lookup is prefixed with CloudStorage/. The group has to be closed
	// again before the key can be read from the top level.
	s.beginGroup("CloudStorage");
	EXPECT_FALSE(s.contains("tolvenmark_webservice_uid"));
	s.endGroup();
	EXPECT_EQ(s.value("tolvenmark_webservice_uid").toString(), "ABCDEF");
}

TEST_F(SettingsGroups, SeparateInstancesShareTheValues)
{
	// A second object without the wrapper as parent. The values live in prefs and the store, not
	// in the object, so what is set here is seen through the shared instance at once.
	CloudStorageSettings own;
	own.setVerificationStatus(CS_VERIFIED);
	EXPECT_EQ(SettingsObjectWrapper::instance()->cloud_storage->verificationStatus(), CS_VERIFIED);
	EXPECT_EQ(stored("CloudStorage/cloud_verification_status").toInt(), CS_VERIFIED);
}

TEST_F(SettingsGroups, PlannerSyncWritesEveryPlannerKey)
{
	// Written straight into prefs, past the setters, so nothing but sync() can bring these values
	// into the store.
	prefs.bestmixend.mm = 27000;
	prefs.planner_deco_mode = VPMB;
	prefs.drop_stone_mode = true;
	SettingsObjectWrapper::instance()->sync();
	QSettings s;
	s.beginGroup("Planner");
	// Equals the number of planner rows in the table above. A new planner property has to be added
	// to sync() and counted here.
	EXPECT_EQ(s.allKeys().size(), 25);
	EXPECT_EQ(s.value("bestmixend").toInt(), 27000);
	EXPECT_EQ(s.value("deco_mode").toInt(), (int)VPMB);
	EXPECT_TRUE(s.value("drop_stone_mode").toBool());
	EXPECT_EQ(s.value("decosac").toInt(), prefs.decosac);
}

// The download thread stores the last dive computer while the interface thread reads it.
TEST_F(SettingsGroups, DiveComputerTextsSurviveConcurrentWritesAndReads)
{
	auto dc = SettingsObjectWrapper::instance()->dive_computer_settings;
	std::atomic<bool> done{false};
	std::thread writer([&] {
		for (int i = 0; i < 40; ++i) {
			dc->setVendor(QString("Vendor %1").arg(i));
			// The number runs from 0 to 6 and starts over, so consecutive names differ and each
			// call is a real change that replaces the text.
			dc->setDevice(QString("/dev/ttyUSB%1").arg(i % 7));
		}
		// Set after the last write, so that the reader below keeps going for as long as the writer
		// works.
		done = true;
	});
	int reads = 0;
	while (!done) {
		QString vendor = dc->dc_vendor();
		// Before the first write the vendor may be empty; after it a read has to give a whole
		// text. A text caught while being replaced or freed would most likely lack the prefix.
		EXPECT_TRUE(vendor.isEmpty() || vendor.startsWith("Vendor ")) << vendor.toStdString();
		++reads;
	}
	// Prefs is read directly below, past the getter, so the writer has to be finished by then.
	writer.join();
	EXPECT_GT(reads, 0);
	EXPECT_EQ(dc->dc_vendor(), "Vendor 39");
	EXPECT_STREQ(prefs.dive_computer.vendor, "Vendor 39");
}

// The variable exists for its initializer, which runs before main. The environment's set-up then
// happens before the first test of the program, although this line stands near the end. Googletest
// owns the object, so it must not be deleted here.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());

// Storing what the store holds already leaves the settings file alone (each write replaces the
// whole file and waits for the disk); a changed value is written and reads back as given.
TEST_F(SettingsGroups, AValueHeldAlreadyIsNotWrittenAgain)
{
	const QString group = QStringLiteral("WriteCheck");
	// Chosen for what the settings file format treats specially: a leading @ marks an encoded
	// variant and a comma separates list entries, so both need escaping or quoting. -40000 does
	// not fit into 16 bits, and 1.45 has no exact binary form.
	const std::vector<std::pair<const char *, QVariant>> values = {
	    {"text", QStringLiteral("diver@example.test")},
	    {"empty", QString()},
	    {"at", QStringLiteral("@not a variant")},
	    {"comma", QStringLiteral("one, two")},
	    {"number", 3},
	    {"negative", -40000},
	    {"flag", true},
	    {"fraction", 1.45},
	    {"date", QDate(2024, 3, 2)},
	};
	for (const auto &v : values)
		store_setting(group, v.first, v.second);
	remove_setting(group, "never-there");
	// QSettings delays its writing, so without this the file might not exist yet or might still
	// change after its state has been taken.
	QSettings().sync();
	const std::string file = QSettings().fileName().toStdString();
	// Describes the file by inode, time of change and size. A write that replaces the whole file
	// shows up in the inode or the time even when the new content is identical.
	auto state = [&] {
		struct stat st = {};
		EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
		return std::make_tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
	};
	const auto written = state();

	for (const auto &v : values)
		store_setting(group, v.first, v.second);
	// Removing a key that is not there must not count as a change either.
	remove_setting(group, "never-there");
	QSettings().sync();
	EXPECT_EQ(state(), written);
	for (const auto &v : values)
		EXPECT_EQ(stored(group + "/" + v.first).toString(), v.second.toString()) << v.first;

	// The counterpart to the check above: it proves that state() does notice a write, so the
	// equality before was not empty. Removing a key that exists counts as a change too.
	store_setting(group, "number", 4);
	store_setting(group, "flag", false);
	remove_setting(group, "text");
	QSettings().sync();
	EXPECT_NE(state(), written);
	QSettings s;
	s.sync();
	EXPECT_EQ(s.value(group + "/number").toInt(), 4);
	EXPECT_FALSE(s.value(group + "/flag").toBool());
	EXPECT_FALSE(s.contains(group + "/text"));

	// As another run finds them: read from the file, numbers and flags are texts.
	{
		// Replaces the file behind QSettings' back. The block around it closes the stream, so the
		// text has reached the file before the next sync.
		std::ofstream out(file, std::ios::trunc);
		out << "[WriteCheck]\nnumber=3\nflag=true\nfraction=1.45\nuser=-40000\n";
	}
	// Makes QSettings take in the changed file in place of the values it remembers, which still
	// had their original types.
	QSettings().sync();
	const auto edited = state();
	// The store now holds the text "3" and the caller passes the number 3. Comparing types as well
	// as values would rewrite the file once for each such setting in every new run.
	store_setting(group, "number", 3);
	store_setting(group, "flag", true);
	store_setting(group, "fraction", 1.45);
	store_setting(group, "user", -40000);
	QSettings().sync();
	EXPECT_EQ(state(), edited);
}
