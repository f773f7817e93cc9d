/*
 * Holds the program-wide settings records and the code that prepares and duplicates them.
 * default_prefs begins as a fixed table, and setup_system_prefs overlays it with the platform's
 * font and, for a US locale, with imperial units. It changes only default_prefs, so the platform
 * values reach prefs only if a copy, such as one by copy_prefs, is made after it has run.
 * get_units reads the live prefs, not the defaults.
 */
#include "core/pref.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/platform.h"

#define DEFAULT_CLOUD_BASE_URL "https://cloud.tolvenmark.org/"

int verbose, quit, force_root, run_survey;
bool imported, version_printed;
char *settings_suffix;

// Static storage starts both records zeroed, not with the values of default_prefs, so they hold
// null texts and zero numbers until something fills them.
struct preferences prefs, git_prefs;

// Both unit sets are initialised by position, so their values must stay in the order in which
// struct units declares its fields.
const struct units SI_units = {units::METERS, units::LITER,   units::BAR,   units::CELSIUS,
			       units::KG,     units::MINUTES, units::MIXED, false};
const struct units IMPERIAL_units = {units::FEET, units::CUFT,	  units::PSI,	units::FAHRENHEIT,
				     units::LBS,  units::MINUTES, units::MIXED, false};

// Every field in declaration order, so that none is forgotten.
struct preferences default_prefs = {
    .divelist_font = nullptr,
    .default_filename = nullptr,
    .default_cylinder = nullptr,
    .cloud_base_url = DEFAULT_CLOUD_BASE_URL,
    .cloud_git_url = nullptr,
    .time_format = nullptr,
    .date_format = nullptr,
    .date_format_short = nullptr,
    .time_format_override = false,
    .date_format_override = false,
    .font_size = -1.0,
    .pp_graphs =
	{
	    .po2 = false,
	    .pn2 = false,
	    .phe = false,
	    .po2_threshold_min = 0.16,
	    .po2_threshold_max = 1.6,
	    .pn2_threshold = 4.0,
	    .phe_threshold = 13.0,
	},
    .mod = false,
    .modpO2 = 1.6,
    .ead = false,
    .dcceiling = true,
    .redceiling = false,
    .calcceiling = false,
    .calcceiling3m = false,
    .calcalltissues = false,
    .calcndltts = false,
    .gflow = 30,
    .gfhigh = 75,
    .animation_speed = 500,
    .gf_low_at_maxdepth = false,
    .show_ccr_setpoint = false,
    .show_ccr_sensors = false,
    .display_invalid_dives = false,
    .unit_system = METRIC,
    .units = {units::METERS, units::LITER, units::BAR, units::CELSIUS, units::KG, units::MINUTES,
	      units::MIXED, false},
    .coordinates_traditional = true,
    .show_sac = false,
    .display_unused_tanks = false,
    .show_average_depth = true,
    .zoomed_plot = false,
    .hrgraph = false,
    .percentagegraph = false,
    .rulergraph = false,
    .tankbar = false,
    .save_userid_local = false,
    .userid = nullptr,
    .ascrate75 = 150,
    .ascrate50 = 150,
    .ascratestops = 150,
    .ascratelast6m = 150,
    .descrate = 300,
    .sacfactor = 400,
    .problemsolvingtime = 4,
    .bottompo2 = 1400,
    .decopo2 = 1600,
    .display_deco_mode = BUEHLMANN,
    .bestmixend = {30000},
    .proxy_type = 0,
    .proxy_host = nullptr,
    .proxy_port = 0,
    .proxy_auth = false,
    .proxy_user = nullptr,
    .proxy_pass = nullptr,
    .doo2breaks = false,
    .drop_stone_mode = false,
    .last_stop = false,
    .verbatim_plan = false,
    .display_runtime = true,
    .display_duration = true,
    .display_transitions = true,
    .display_variations = false,
    .safetystop = true,
    .switch_at_req_stop = false,
    .reserve_gas = 40000,
    .min_switch_duration = 60,
    .bottomsac = 20000,
    .decosac = 17000,
    .o2consumption = 720,
    .pscr_ratio = 100,
    .defaultsetpoint = 1100,
    .show_pictures_in_profile = true,
    .use_default_file = false,
    .default_file_behavior = UNDEFINED_DEFAULT_FILE,
    .facebook = {nullptr, nullptr, nullptr},
    .cloud_storage_password = nullptr,
    .cloud_storage_newpassword = nullptr,
    .cloud_storage_email = nullptr,
    .cloud_storage_email_encoded = nullptr,
    .save_password_local = false,
    .cloud_verification_status = CS_UNKNOWN,
    .cloud_background_sync = true,
    .geocoding = {{TC_NONE, TC_NONE, TC_NONE}},
    .planner_deco_mode = BUEHLMANN,
    .vpmb_conservatism = 3,
    .time_threshold = 600,
    .distance_threshold = 1000,
    .git_local_only = true,
    .cloud_timeout = 10,
    .cloud_sync_timeout = 30,
    .locale = {nullptr, nullptr, true},
    .update_manager = {false, false, nullptr, nullptr},
    .dive_computer = {nullptr, nullptr, nullptr, nullptr, 0},
};

void setup_system_prefs(void)
{
	// Runs first so that whatever the platform code prepares is in place before the font globals
	// are read below.
	tolvenmark_OS_pref_setup();
	default_prefs.divelist_font = copy_string(system_divelist_default_font);
	default_prefs.font_size = system_divelist_default_font_size;

	// An empty variable counts as unset, as it does for the C library.
	static const char *const names[] = {"LC_MEASUREMENT", "LC_ALL", "LANG"};
	const char *env = nullptr;
	// The first non-empty variable in the order of names decides. If none qualifies, env is left
	// with the last lookup, that of LANG, which is then null or an empty string.
	for (const char *name : names) {
		env = getenv(name);
		if (env && *env)
			break;
	}
	// Only null has to leave here, since strchr needs a real string. An empty one goes on,
	// contains no underscore and so keeps the metric defaults.
	if (!env)
		return;
	const char *territory = strchr(env, '_');
	// Two letters after the first underscore are compared, so the encoding suffix does not matter:
	// "en_US.UTF-8" selects imperial units, while "de_DE.UTF-8" and "C" leave the table's metric
	// ones.
	if (territory && !strncmp(territory + 1, "US", 2))
		default_prefs.units = IMPERIAL_units;
}

// The struct assignment brings over the plain values and also src's pointers, after which the
// calls below replace the text pointers one by one. A text without such a line, as in locale,
// update_manager and dive_computer, stays shared with src, which relies on texts never being
// freed. The texts dest held before are dropped without being released.
void copy_prefs(const struct preferences *src, struct preferences *dest)
{
	*dest = *src;
	dest->divelist_font = copy_string(src->divelist_font);
	dest->default_filename = copy_string(src->default_filename);
	dest->default_cylinder = copy_string(src->default_cylinder);
	dest->cloud_base_url = copy_string(src->cloud_base_url);
	dest->cloud_git_url = copy_string(src->cloud_git_url);
	dest->userid = copy_string(src->userid);
	dest->proxy_host = copy_string(src->proxy_host);
	dest->proxy_user = copy_string(src->proxy_user);
	dest->proxy_pass = copy_string(src->proxy_pass);
	dest->time_format = copy_string(src->time_format);
	dest->date_format = copy_string(src->date_format);
	dest->date_format_short = copy_string(src->date_format_short);
	dest->cloud_storage_password = copy_string(src->cloud_storage_password);
	dest->cloud_storage_newpassword = copy_string(src->cloud_storage_newpassword);
	dest->cloud_storage_email = copy_string(src->cloud_storage_email);
	dest->cloud_storage_email_encoded = copy_string(src->cloud_storage_email_encoded);
	dest->facebook.access_token = copy_string(src->facebook.access_token);
	dest->facebook.user_id = copy_string(src->facebook.user_id);
	dest->facebook.album_id = copy_string(src->facebook.album_id);
}

// Preference texts live until the process ends.
void free_prefs(void) {}

// The pointer refers to the live record: later changes to prefs.units show through it, and the
// caller must not free it.
const struct units *get_units(void)
{
	return &prefs.units;
}
