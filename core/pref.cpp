#include "core/pref.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <git2.h>

#include "core/git-access.h"
#include "core/platform.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/standins.h" // picture store paths
#include "core/version.h"
#include "dclib/version.h"


#define DEFAULT_CLOUD_BASE_URL "https://cloud.tolvenmark.org/"

int verbose, quit, force_root, run_survey;
bool imported, version_printed;
char *settings_suffix;

struct preferences prefs, git_prefs;

const struct units SI_units = {units::METERS, units::LITER, units::BAR, units::CELSIUS,
			       units::KG, units::MINUTES, units::MIXED, false};
const struct units IMPERIAL_units = {units::FEET, units::CUFT, units::PSI, units::FAHRENHEIT,
				     units::LBS, units::MINUTES, units::MIXED, false};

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

void print_version(void)
{
	if (version_printed)
		return;
	printf("Tolvenmark v%s,\n", tolvenmark_git_version());
	printf("built with dclib v%s\n", dc_version(nullptr));
	print_qt_versions();
	int major, minor, revision;
	git_libgit2_version(&major, &minor, &revision);
	printf("built with libgit2 %d.%d.%d\n", major, minor, revision);
	version_printed = true;
}

void print_help(void)
{
	print_version();
	printf("\nUsage: tolvenmark [options] [logfile ...] [--import logfile ...]");
	printf("\n\noptions include:");
	printf("\n --help|-h             This help text");
	printf("\n --import logfile ...  Logs before this option is treated as base, everything after is imported");
	printf("\n --verbose|-v          Verbose debug (repeat to increase verbosity)");
	printf("\n --version             Prints current version");
	printf("\n --survey              Offer to submit a user survey");
	printf("\n --user=<test>         Choose configuration space for user <test>");
	printf("\n --cloud-timeout=<nr>  Set timeout for cloud connection (0 < timeout < 60)");
}

[[noreturn]] static void bad_argument(const char *arg)
{
	fprintf(stderr, "Bad argument '%s'\n", arg);
	exit(1);
}

// The user name becomes part of the settings store's file name: no path separators, no
// hidden or relative names.
static bool valid_user_name(const char *name)
{
	size_t len = strlen(name);
	if (len > 64 || name[0] == '.')
		return false;
	for (const char *p = name; *p; p++) {
		char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
			  c == '.' || c == '_' || c == '-';
		if (!ok)
			return false;
	}
	return true;
}

static bool starts_with(const char *s, const char *prefix)
{
	return !strncmp(s, prefix, strlen(prefix));
}

static void parse_long_option(const char *arg)
{
	if (starts_with(arg, "--user=")) {
		const char *name = arg + strlen("--user=");
		if (!valid_user_name(name))
			bad_argument(arg);
		free(settings_suffix);
		settings_suffix = strdup(name);
		return;
	}
	if (starts_with(arg, "--cloud-timeout=")) {
		long timeout = strtol(arg + strlen("--cloud-timeout="), nullptr, 10);
		if (timeout > 0 && timeout < 60)
			default_prefs.cloud_timeout = (short)timeout;
		return;
	}
	if (!strcmp(arg, "--help")) {
		print_help();
		exit(0);
	}
	if (!strcmp(arg, "--import")) {
		imported = true;
		return;
	}
	if (!strcmp(arg, "--verbose")) {
		print_version();
		verbose++;
		return;
	}
	if (!strcmp(arg, "--version")) {
		print_version();
		exit(0);
	}
	if (!strcmp(arg, "--survey")) {
		run_survey = 1;
		return;
	}
	if (!strcmp(arg, "--allow_run_as_root")) {
		force_root++;
		return;
	}
	bad_argument(arg);
}

void parse_argument(const char *arg)
{
	if (arg[0] != '-' || !arg[1])
		bad_argument(arg);
	if (arg[1] == '-') {
		parse_long_option(arg);
		return;
	}
	for (const char *p = arg + 1; *p; p++) {
		switch (*p) {
		case 'h':
			print_help();
			exit(0);
		case 'v':
			print_version();
			verbose++;
			break;
		case 'q':
			quit++;
			break;
		case 'p':
			// Qt's own platform-style arguments
			if (starts_with(arg, "-psQT"))
				return;
			bad_argument(arg);
		default:
			bad_argument(arg);
		}
	}
}

void setup_system_prefs(void)
{
	tolvenmark_OS_pref_setup();
	default_prefs.divelist_font = copy_string(system_divelist_default_font);
	default_prefs.font_size = system_divelist_default_font_size;

	// An empty variable counts as unset, as it does for the C library.
	static const char *const names[] = {"LC_MEASUREMENT", "LC_ALL", "LANG"};
	const char *env = nullptr;
	for (const char *name : names) {
		env = getenv(name);
		if (env && *env)
			break;
	}
	if (!env)
		return;
	const char *territory = strchr(env, '_');
	if (territory && !strncmp(territory + 1, "US", 2))
		default_prefs.units = IMPERIAL_units;
}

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
void free_prefs(void)
{
}

const struct units *get_units(void)
{
	return &prefs.units;
}

void print_files(void)
{
	const char *branch = nullptr, *remote = nullptr;
	char *cloud = nullptr;
	const char *cloud_text;

	printf("\nFile locations:\n\n");
	if (!prefs.cloud_storage_email || !*prefs.cloud_storage_email || !prefs.cloud_storage_password ||
	    !*prefs.cloud_storage_password) {
		cloud_text = "No valid cloud credentials set.\n";
	} else {
		cloud = cloud_url();
		cloud_text = cloud;
		is_git_repository(cloud, &branch, &remote, true);
	}
	if (remote && branch) {
		char *dir = get_local_dir(remote, branch);
		printf("Local git storage: %s\n", dir);
		free(dir);
	} else {
		printf("Unable to get local git directory\n");
	}
	printf("Cloud URL: %s\n", cloud_text);
	char *hashes = hashfile_name_string();
	char *pictures = picturedir_string();
	printf("Image hashes: %s\n", hashes);
	printf("Local picture directory: %s\n\n", pictures);
	free(hashes);
	free(pictures);
	free(cloud);
	free((void *)branch);
	free((void *)remote);
}
