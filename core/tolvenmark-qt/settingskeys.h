/*
 * Ties stored settings to the preferences fields they fill, as constexpr rows grouped by
 * namespace. A row pairs the key text with a small accessor function, so that code holding a row
 * can read or write the field in any preferences object. Rows of one type are gathered in pointer
 * arrays, which let a loop handle many settings without naming them; rows kept out of the arrays
 * have to be handled by name. A new setting therefore needs a field, a row and, if loops are to
 * reach it, an entry in the array of its type.
 */
#ifndef CORE_TOLVENMARK_QT_SETTINGSKEYS_H
#define CORE_TOLVENMARK_QT_SETTINGSKEYS_H

// The stored keys of the settings groups, each spelled here once: the loader, the setters and
// sync() take the key and the prefs field from the same row. The default of a row is the same
// field of default_prefs.

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"

// T must be the exact type of the field, because field returns a reference to it: a short field
// needs SettingKey<short>, as an int & cannot bind to a short. The struct has no constructor, so a
// row is plain aggregate data that is built at compile time and does not depend on the order in
// which static objects are initialised.
template <typename T> struct SettingKey {
	const char *key;
	// A function pointer instead of a pointer to member, since a member pointer cannot name a
	// nested field such as p.pp_graphs.po2 in one step. The rows fill it with lambdas without
	// captures, which convert to it.
	T &(*field)(preferences &);

	// Returns the field itself, not a copy: of(prefs) = x changes the live preferences, and
	// of(default_prefs) reaches the default. The reference is valid as long as p is.
	T &of(preferences &p) const { return field(p); }
};

// A setter's steps for the row's field (see update_pref in settingsstore.h).
template <typename T> bool update_pref(const SettingKey<T> &k, T value, const QString &group)
{
	// Looks the field up in the global prefs and passes on to the four-argument overload, whose
	// result is returned unchanged. T is deduced from the row and from the value, and the two must
	// agree: with a SettingKey<short>, an int variable does not match this template and needs a
	// cast. For time_threshold and 600 the call becomes update_pref(prefs.time_threshold, 600,
	// group, "time_threshold").
	return update_pref(k.of(prefs), value, group, k.key);
}

namespace planner_keys
{
// Settings are saved under this text and the keys below, so a changed spelling would no longer
// find the values saved before.
constexpr const char *group = "Planner";

// A new bool row here must also be added to flags below, or a loop over that array misses it.
constexpr SettingKey<bool> last_stop{"last_stop", [](preferences &p) -> bool & { return p.last_stop; }};
constexpr SettingKey<bool> verbatim_plan{"verbatim_plan",
					 [](preferences &p) -> bool & { return p.verbatim_plan; }};
constexpr SettingKey<bool> display_duration{"display_duration",
					    [](preferences &p) -> bool & { return p.display_duration; }};
constexpr SettingKey<bool> display_runtime{"display_runtime",
					   [](preferences &p) -> bool & { return p.display_runtime; }};
constexpr SettingKey<bool> display_transitions{
    "display_transitions", [](preferences &p) -> bool & { return p.display_transitions; }};
constexpr SettingKey<bool> display_variations{"display_variations",
					      [](preferences &p) -> bool & { return p.display_variations; }};
constexpr SettingKey<bool> safetystop{"safetystop", [](preferences &p) -> bool & { return p.safetystop; }};
constexpr SettingKey<bool> doo2breaks{"doo2breaks", [](preferences &p) -> bool & { return p.doo2breaks; }};
constexpr SettingKey<bool> switch_at_req_stop{"switch_at_req_stop",
					      [](preferences &p) -> bool & { return p.switch_at_req_stop; }};
constexpr SettingKey<bool> drop_stone_mode{"drop_stone_mode",
					   [](preferences &p) -> bool & { return p.drop_stone_mode; }};

constexpr SettingKey<int> reserve_gas{"reserve_gas", [](preferences &p) -> int & { return p.reserve_gas; }};
constexpr SettingKey<int> ascrate75{"ascrate75", [](preferences &p) -> int & { return p.ascrate75; }};
constexpr SettingKey<int> ascrate50{"ascrate50", [](preferences &p) -> int & { return p.ascrate50; }};
constexpr SettingKey<int> ascratestops{"ascratestops",
				       [](preferences &p) -> int & { return p.ascratestops; }};
constexpr SettingKey<int> ascratelast6m{"ascratelast6m",
					[](preferences &p) -> int & { return p.ascratelast6m; }};
constexpr SettingKey<int> descrate{"descrate", [](preferences &p) -> int & { return p.descrate; }};
constexpr SettingKey<int> sacfactor{"sacfactor", [](preferences &p) -> int & { return p.sacfactor; }};
constexpr SettingKey<int> problemsolvingtime{"problemsolvingtime",
					     [](preferences &p) -> int & { return p.problemsolvingtime; }};
constexpr SettingKey<int> bottompo2{"bottompo2", [](preferences &p) -> int & { return p.bottompo2; }};
constexpr SettingKey<int> decopo2{"decopo2", [](preferences &p) -> int & { return p.decopo2; }};
// The field is a struct, so the accessor reaches into its mm member, and the stored number is that
// int, unconverted.
constexpr SettingKey<int> bestmixend{"bestmixend", [](preferences &p) -> int & { return p.bestmixend.mm; }};
constexpr SettingKey<int> min_switch_duration{"min_switch_duration",
					      [](preferences &p) -> int & { return p.min_switch_duration; }};
constexpr SettingKey<int> bottomsac{"bottomsac", [](preferences &p) -> int & { return p.bottomsac; }};
constexpr SettingKey<int> decosac{"decosac", [](preferences &p) -> int & { return p.decosac; }};
// Stored as its number.
constexpr SettingKey<deco_mode> deco{"deco_mode",
				     [](preferences &p) -> deco_mode & { return p.planner_deco_mode; }};

// Pointers to the rows above, one type per array, because SettingKey<bool> and SettingKey<int> are
// unrelated types. A loop over it can use k->key together with k->of(prefs).
constexpr const SettingKey<bool> *flags[] = {
    &last_stop,		 &verbatim_plan, &display_duration, &display_runtime,	 &display_transitions,
    &display_variations, &safetystop,	 &doo2breaks,	    &switch_at_req_stop, &drop_stone_mode,
};
// Leaves out deco, whose type is deco_mode and not int; it has to be loaded and saved by name.
constexpr const SettingKey<int> *numbers[] = {
    &reserve_gas,	 &ascrate75, &ascrate50, &ascratestops, &ascratelast6m,	      &descrate,  &sacfactor,
    &problemsolvingtime, &bottompo2, &decopo2,	 &bestmixend,	&min_switch_duration, &bottomsac, &decosac,
};
} // namespace planner_keys

namespace animation_keys
{
constexpr const char *group = "Animations";

constexpr SettingKey<int> animation_speed{"animation_speed",
					  [](preferences &p) -> int & { return p.animation_speed; }};
} // namespace animation_keys

namespace location_keys
{
constexpr const char *group = "LocationService";

constexpr SettingKey<int> time_threshold{"time_threshold",
					 [](preferences &p) -> int & { return p.time_threshold; }};
constexpr SettingKey<int> distance_threshold{"distance_threshold",
					     [](preferences &p) -> int & { return p.distance_threshold; }};
// Covers both rows of the group; webservice_url below is a bare key without a row, so a loop does
// not reach it.
constexpr const SettingKey<int> *numbers[] = {&time_threshold, &distance_threshold};
// Address (scheme and host) of the GPS web service; read where it is used.
constexpr const char *webservice_url = "webservice_url";
} // namespace location_keys

namespace units_keys
{
constexpr const char *group = "Units";

constexpr SettingKey<short> unit_system{"unit_system",
					[](preferences &p) -> short & { return p.unit_system; }};
// The unit choices that follow are enums, each with its own T. No array can hold them together, so
// adding one means handling it by name as well.
constexpr SettingKey<units::LENGTH> length{"length",
					   [](preferences &p) -> units::LENGTH & { return p.units.length; }};
constexpr SettingKey<units::PRESSURE> pressure{
    "pressure", [](preferences &p) -> units::PRESSURE & { return p.units.pressure; }};
constexpr SettingKey<units::VOLUME> volume{"volume",
					   [](preferences &p) -> units::VOLUME & { return p.units.volume; }};
constexpr SettingKey<units::TEMPERATURE> temperature{
    "temperature", [](preferences &p) -> units::TEMPERATURE & { return p.units.temperature; }};
constexpr SettingKey<units::WEIGHT> weight{"weight",
					   [](preferences &p) -> units::WEIGHT & { return p.units.weight; }};
constexpr SettingKey<units::TIME> vertical_speed_time{
    "vertical_speed_time", [](preferences &p) -> units::TIME & { return p.units.vertical_speed_time; }};
constexpr SettingKey<units::DURATION> duration_units{
    "duration_units", [](preferences &p) -> units::DURATION & { return p.units.duration_units; }};
// Nested in p.units like the unit choices, while the field of coordinates below sits directly in
// preferences; the accessor hides the difference from callers.
constexpr SettingKey<bool> show_units_table{
    "show_units_table", [](preferences &p) -> bool & { return p.units.show_units_table; }};
constexpr SettingKey<bool> coordinates{"coordinates",
				       [](preferences &p) -> bool & { return p.coordinates_traditional; }};
constexpr const SettingKey<bool> *flags[] = {&show_units_table, &coordinates};
} // namespace units_keys

namespace tec_keys
{
// The first seven rows, po2graph to phethreshold, are the ones PartialPressureGasSettings writes;
// the group also holds rows that class does not touch.
constexpr const char *group = "TecDetails";

constexpr SettingKey<bool> po2graph{"po2graph", [](preferences &p) -> bool & { return p.pp_graphs.po2; }};
constexpr SettingKey<bool> pn2graph{"pn2graph", [](preferences &p) -> bool & { return p.pp_graphs.pn2; }};
constexpr SettingKey<bool> phegraph{"phegraph", [](preferences &p) -> bool & { return p.pp_graphs.phe; }};
constexpr SettingKey<double> po2thresholdmin{
    "po2thresholdmin", [](preferences &p) -> double & { return p.pp_graphs.po2_threshold_min; }};
constexpr SettingKey<double> po2thresholdmax{
    "po2thresholdmax", [](preferences &p) -> double & { return p.pp_graphs.po2_threshold_max; }};
constexpr SettingKey<double> pn2threshold{
    "pn2threshold", [](preferences &p) -> double & { return p.pp_graphs.pn2_threshold; }};
constexpr SettingKey<double> phethreshold{
    "phethreshold", [](preferences &p) -> double & { return p.pp_graphs.phe_threshold; }};
constexpr SettingKey<bool> mod{"mod", [](preferences &p) -> bool & { return p.mod; }};
constexpr SettingKey<double> modpO2{"modpO2", [](preferences &p) -> double & { return p.modpO2; }};
constexpr SettingKey<bool> ead{"ead", [](preferences &p) -> bool & { return p.ead; }};
constexpr SettingKey<bool> redceiling{"redceiling", [](preferences &p) -> bool & { return p.redceiling; }};
constexpr SettingKey<bool> dcceiling{"dcceiling", [](preferences &p) -> bool & { return p.dcceiling; }};
constexpr SettingKey<bool> calcceiling{"calcceiling", [](preferences &p) -> bool & { return p.calcceiling; }};
constexpr SettingKey<bool> calcceiling3m{"calcceiling3m",
					 [](preferences &p) -> bool & { return p.calcceiling3m; }};
constexpr SettingKey<bool> calcndltts{"calcndltts", [](preferences &p) -> bool & { return p.calcndltts; }};
constexpr SettingKey<bool> calcalltissues{"calcalltissues",
					  [](preferences &p) -> bool & { return p.calcalltissues; }};
constexpr SettingKey<bool> hrgraph{"hrgraph", [](preferences &p) -> bool & { return p.hrgraph; }};
constexpr SettingKey<bool> tankbar{"tankbar", [](preferences &p) -> bool & { return p.tankbar; }};
// The key is "RulerBar" while row and field say rulergraph; searching the store for the row's name
// finds nothing.
constexpr SettingKey<bool> rulergraph{"RulerBar", [](preferences &p) -> bool & { return p.rulergraph; }};
constexpr SettingKey<bool> percentagegraph{"percentagegraph",
					   [](preferences &p) -> bool & { return p.percentagegraph; }};
constexpr SettingKey<short> gflow{"gflow", [](preferences &p) -> short & { return p.gflow; }};
constexpr SettingKey<short> gfhigh{"gfhigh", [](preferences &p) -> short & { return p.gfhigh; }};
constexpr SettingKey<short> vpmb_conservatism{"vpmb_conservatism",
					      [](preferences &p) -> short & { return p.vpmb_conservatism; }};
constexpr SettingKey<bool> gf_low_at_maxdepth{"gf_low_at_maxdepth",
					      [](preferences &p) -> bool & { return p.gf_low_at_maxdepth; }};
constexpr SettingKey<bool> show_ccr_setpoint{"show_ccr_setpoint",
					     [](preferences &p) -> bool & { return p.show_ccr_setpoint; }};
constexpr SettingKey<bool> show_ccr_sensors{"show_ccr_sensors",
					    [](preferences &p) -> bool & { return p.show_ccr_sensors; }};
constexpr SettingKey<bool> zoomed_plot{"zoomed_plot", [](preferences &p) -> bool & { return p.zoomed_plot; }};
constexpr SettingKey<bool> show_sac{"show_sac", [](preferences &p) -> bool & { return p.show_sac; }};
constexpr SettingKey<bool> display_unused_tanks{
    "display_unused_tanks", [](preferences &p) -> bool & { return p.display_unused_tanks; }};
constexpr SettingKey<bool> show_average_depth{"show_average_depth",
					      [](preferences &p) -> bool & { return p.show_average_depth; }};
constexpr SettingKey<bool> show_pictures_in_profile{
    "show_pictures_in_profile", [](preferences &p) -> bool & { return p.show_pictures_in_profile; }};
// A separate field from planner_deco_mode, whose key is "deco_mode" in the planner group, so one
// can change without the other. Its type fits none of the arrays below.
constexpr SettingKey<deco_mode> display_deco_mode{
    "display_deco_mode", [](preferences &p) -> deco_mode & { return p.display_deco_mode; }};
// Every bool row of the group is listed; one that is left out would compile but be skipped by a
// loop over the array.
constexpr const SettingKey<bool> *flags[] = {&po2graph,
					     &pn2graph,
					     &phegraph,
					     &mod,
					     &ead,
					     &redceiling,
					     &dcceiling,
					     &calcceiling,
					     &calcceiling3m,
					     &calcndltts,
					     &calcalltissues,
					     &hrgraph,
					     &tankbar,
					     &rulergraph,
					     &percentagegraph,
					     &gf_low_at_maxdepth,
					     &show_ccr_setpoint,
					     &show_ccr_sensors,
					     &zoomed_plot,
					     &show_sac,
					     &display_unused_tanks,
					     &show_average_depth,
					     &show_pictures_in_profile};
constexpr const SettingKey<double> *decimals[] = {&po2thresholdmin, &po2thresholdmax, &pn2threshold,
						  &phethreshold, &modpO2};
constexpr const SettingKey<short> *shorts[] = {&gflow, &gfhigh, &vpmb_conservatism};
} // namespace tec_keys

namespace general_keys
{
constexpr const char *group = "GeneralSettings";

// The accessor returns a reference to the pointer, const char *&, so of() can make the field point
// to another string. Plain assignment through it does nothing about the old string; the setters
// use replace_pref_text(&field, value) instead.
constexpr SettingKey<const char *> default_filename{
    "default_filename", [](preferences &p) -> const char *& { return p.default_filename; }};
// Neither this row nor default_filename is in the arrays below. An undefined behaviour is settled
// from the filename in prefs, so the filename has to be in place first.
constexpr SettingKey<short> default_file_behavior{
    "default_file_behavior", [](preferences &p) -> short & { return p.default_file_behavior; }};
constexpr SettingKey<const char *> default_cylinder{
    "default_cylinder", [](preferences &p) -> const char *& { return p.default_cylinder; }};
constexpr SettingKey<bool> use_default_file{"use_default_file",
					    [](preferences &p) -> bool & { return p.use_default_file; }};
constexpr SettingKey<int> defaultsetpoint{"defaultsetpoint",
					  [](preferences &p) -> int & { return p.defaultsetpoint; }};
constexpr SettingKey<int> o2consumption{"o2consumption",
					[](preferences &p) -> int & { return p.o2consumption; }};
constexpr SettingKey<int> pscr_ratio{"pscr_ratio", [](preferences &p) -> int & { return p.pscr_ratio; }};
constexpr const SettingKey<const char *> *texts[] = {&default_cylinder};
constexpr const SettingKey<bool> *flags[] = {&use_default_file};
constexpr const SettingKey<int> *numbers[] = {&defaultsetpoint, &o2consumption, &pscr_ratio};
} // namespace general_keys

namespace display_keys
{
constexpr const char *group = "Display";

// The three rows of this group have three types and no arrays, so each is used by name.
constexpr SettingKey<const char *> divelist_font{
    "divelist_font", [](preferences &p) -> const char *& { return p.divelist_font; }};
constexpr SettingKey<double> font_size{"font_size", [](preferences &p) -> double & { return p.font_size; }};
// Stored as "displayinvalid", without underscores and shorter than the field's name; the stored
// spelling has to stay for saved values to be found.
constexpr SettingKey<bool> display_invalid_dives{
    "displayinvalid", [](preferences &p) -> bool & { return p.display_invalid_dives; }};
} // namespace display_keys

namespace proxy_keys
{
constexpr const char *group = "Network";

// Not in numbers below, so a loop over the arrays passes it by and it is handled by name.
constexpr SettingKey<int> proxy_type{"proxy_type", [](preferences &p) -> int & { return p.proxy_type; }};
constexpr SettingKey<const char *> proxy_host{"proxy_host",
					      [](preferences &p) -> const char *& { return p.proxy_host; }};
constexpr SettingKey<int> proxy_port{"proxy_port", [](preferences &p) -> int & { return p.proxy_port; }};
constexpr SettingKey<bool> proxy_auth{"proxy_auth", [](preferences &p) -> bool & { return p.proxy_auth; }};
constexpr SettingKey<const char *> proxy_user{"proxy_user",
					      [](preferences &p) -> const char *& { return p.proxy_user; }};
// The key goes to store_password, not store_setting, in ProxySettings::setPass. It has the same
// shape as the other text rows but must stay out of texts, or a loop that stores that array would
// write the password with the ordinary settings.
constexpr SettingKey<const char *> proxy_pass{"proxy_pass",
					      [](preferences &p) -> const char *& { return p.proxy_pass; }};
constexpr const SettingKey<const char *> *texts[] = {&proxy_host, &proxy_user};
constexpr const SettingKey<int> *numbers[] = {&proxy_port};
constexpr const SettingKey<bool> *flags[] = {&proxy_auth};
} // namespace proxy_keys

namespace cloud_keys
{
constexpr const char *group = "CloudStorage";

constexpr SettingKey<const char *> email{
    "email", [](preferences &p) -> const char *& { return p.cloud_storage_email; }};
// Like proxy_pass, left out of texts, so a loop over the text rows does not handle it.
constexpr SettingKey<const char *> password{
    "password", [](preferences &p) -> const char *& { return p.cloud_storage_password; }};
constexpr SettingKey<short> cloud_verification_status{
    "cloud_verification_status", [](preferences &p) -> short & { return p.cloud_verification_status; }};
constexpr SettingKey<bool> cloud_background_sync{
    "cloud_background_sync", [](preferences &p) -> bool & { return p.cloud_background_sync; }};
constexpr SettingKey<bool> git_local_only{"git_local_only",
					  [](preferences &p) -> bool & { return p.git_local_only; }};
constexpr SettingKey<const char *> cloud_base_url{
    "cloud_base_url", [](preferences &p) -> const char *& { return p.cloud_base_url; }};
// A bool that is not in flags below; a loop over that array will not load or save it.
constexpr SettingKey<bool> save_password_local{
    "save_password_local", [](preferences &p) -> bool & { return p.save_password_local; }};
constexpr const SettingKey<const char *> *texts[] = {&email, &cloud_base_url};
constexpr const SettingKey<short> *shorts[] = {&cloud_verification_status};
constexpr const SettingKey<bool> *flags[] = {&cloud_background_sync, &git_local_only};
} // namespace cloud_keys

namespace dc_keys
{
constexpr const char *group = "DiveComputer";

// All five keys of the group carry the prefix dive_computer_, while the fields sit in the nested
// p.dive_computer struct without it.
constexpr SettingKey<const char *> vendor{
    "dive_computer_vendor", [](preferences &p) -> const char *& { return p.dive_computer.vendor; }};
constexpr SettingKey<const char *> product{
    "dive_computer_product", [](preferences &p) -> const char *& { return p.dive_computer.product; }};
constexpr SettingKey<const char *> device{
    "dive_computer_device", [](preferences &p) -> const char *& { return p.dive_computer.device; }};
constexpr SettingKey<const char *> device_name{
    "dive_computer_device_name", [](preferences &p) -> const char *& { return p.dive_computer.device_name; }};
constexpr SettingKey<int> download_mode{
    "dive_computer_download_mode", [](preferences &p) -> int & { return p.dive_computer.download_mode; }};
constexpr const SettingKey<const char *> *texts[] = {&vendor, &product, &device, &device_name};
constexpr const SettingKey<int> *numbers[] = {&download_mode};
} // namespace dc_keys

namespace update_keys
{
constexpr const char *group = "UpdateManager";

constexpr SettingKey<bool> dont_check_for_updates{
    "DontCheckForUpdates", [](preferences &p) -> bool & { return p.update_manager.dont_check_for_updates; }};
constexpr SettingKey<const char *> last_version_used{
    "LastVersionUsed", [](preferences &p) -> const char *& { return p.update_manager.last_version_used; }};
constexpr SettingKey<const char *> next_check{
    "NextCheck", [](preferences &p) -> const char *& { return p.update_manager.next_check; }};
// Holds only last_version_used; dont_check_for_updates and next_check are reached by name.
// next_check has the same type, so the compiler would accept it here, but loops over the array
// would then handle it too.
constexpr const SettingKey<const char *> *texts[] = {&last_version_used};
} // namespace update_keys

namespace language_keys
{
constexpr const char *group = "Language";

// The first three keys, "UseSystemLanguage", "UiLanguage" and "UiLangLocale", are spelled unlike
// their fields, which live in p.locale; the format rows use the field's own name.
constexpr SettingKey<bool> use_system_language{
    "UseSystemLanguage", [](preferences &p) -> bool & { return p.locale.use_system_language; }};
constexpr SettingKey<const char *> language{
    "UiLanguage", [](preferences &p) -> const char *& { return p.locale.language; }};
constexpr SettingKey<const char *> lang_locale{
    "UiLangLocale", [](preferences &p) -> const char *& { return p.locale.lang_locale; }};
constexpr SettingKey<const char *> time_format{"time_format",
					       [](preferences &p) -> const char *& { return p.time_format; }};
constexpr SettingKey<const char *> date_format{"date_format",
					       [](preferences &p) -> const char *& { return p.date_format; }};
constexpr SettingKey<const char *> date_format_short{
    "date_format_short", [](preferences &p) -> const char *& { return p.date_format_short; }};
constexpr SettingKey<bool> time_format_override{
    "time_format_override", [](preferences &p) -> bool & { return p.time_format_override; }};
constexpr SettingKey<bool> date_format_override{
    "date_format_override", [](preferences &p) -> bool & { return p.date_format_override; }};
// flags and texts together cover all eight rows of the group, so a loop over both handles the
// whole group.
constexpr const SettingKey<bool> *flags[] = {&use_system_language, &time_format_override,
					     &date_format_override};
constexpr const SettingKey<const char *> *texts[] = {&language, &lang_locale, &time_format, &date_format,
						     &date_format_short};
} // namespace language_keys

// The three taxonomy categories a new site name is built from, in order.
namespace geocoding_keys
{
constexpr const char *group = "geocoding";
// The position is the link to prefs: categories[i] stores prefs.geocoding.category[i] as an int,
// so "cat0" is the first category. Reordering the list would swap saved categories. These are bare
// keys, not rows, and GeocodingPreferences::setCategory does by hand the steps a row would leave
// to update_pref.
constexpr const char *categories[] = {"cat0", "cat1", "cat2"};
// Addresses (scheme and host) of the country lookup and of the place-name and ocean lookups, and
// the account name the latter sends; read where they are used, not kept in the preferences.
constexpr const char *service_url = "service_url";
constexpr const char *lookup_url = "lookup_url";
constexpr const char *lookup_account = "lookup_account";
} // namespace geocoding_keys

// Written only: the planner's model comes back from the planner group's deco_mode.
namespace tec_keys
{
// A bare key without a row, in the namespace opened a second time, so the arrays above do not
// include it.
constexpr const char *buehlmann = "buehlmann";
} // namespace tec_keys

// The web service user id is kept at the top level of the store.
constexpr SettingKey<const char *> userid_key{"tolvenmark_webservice_uid",
					      [](preferences &p) -> const char *& { return p.userid; }};

#endif
