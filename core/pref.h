// The preferences record, its built-in defaults and the command line.
#ifndef CORE_PREF_H
#define CORE_PREF_H

#include "core/taxonomy.h"
#include "core/textutils.h"
#include "core/units.h"

typedef struct {
	bool po2;
	bool pn2;
	bool phe;
	double po2_threshold_min;
	double po2_threshold_max;
	double pn2_threshold;
	double phe_threshold;
} partial_pressure_graphs_t;

typedef struct {
	const char *access_token;
	const char *user_id;
	const char *album_id;
} facebook_prefs_t;

typedef struct {
	enum taxonomy_category category[3];
} geocoding_prefs_t;

typedef struct {
	const char *language;
	const char *lang_locale;
	bool use_system_language;
} locale_prefs_t;

enum deco_mode { BUEHLMANN, RECREATIONAL, VPMB };

typedef struct {
	bool dont_check_for_updates;
	bool dont_check_exists;
	const char *last_version_used;
	const char *next_check;
} update_manager_prefs_t;

typedef struct {
	const char *vendor;
	const char *product;
	const char *device;
	const char *device_name;
	int download_mode;
} dive_computer_prefs_t;

enum def_file_behavior { UNDEFINED_DEFAULT_FILE, LOCAL_DEFAULT_FILE, NO_DEFAULT_FILE, CLOUD_DEFAULT_FILE };

enum cloud_status { CS_UNKNOWN, CS_INCORRECT_USER_PASSWD, CS_NEED_TO_VERIFY, CS_VERIFIED, CS_NOCLOUD };

struct preferences {
	const char *divelist_font;
	const char *default_filename;
	const char *default_cylinder;
	const char *cloud_base_url;
	const char *cloud_git_url;
	const char *time_format;
	const char *date_format;
	const char *date_format_short;
	bool time_format_override;
	bool date_format_override;
	double font_size;
	partial_pressure_graphs_t pp_graphs;
	bool mod;
	double modpO2;
	bool ead;
	bool dcceiling;
	bool redceiling;
	bool calcceiling;
	bool calcceiling3m;
	bool calcalltissues;
	bool calcndltts;
	short gflow;
	short gfhigh;
	int animation_speed;
	bool gf_low_at_maxdepth;
	bool show_ccr_setpoint;
	bool show_ccr_sensors;
	bool display_invalid_dives;
	short unit_system;
	struct units units;
	bool coordinates_traditional;
	bool show_sac;
	bool display_unused_tanks;
	bool show_average_depth;
	bool zoomed_plot;
	bool hrgraph;
	bool percentagegraph;
	bool rulergraph;
	bool tankbar;
	bool save_userid_local;
	const char *userid;
	int ascrate75; // mm/s
	int ascrate50;
	int ascratestops;
	int ascratelast6m;
	int descrate;
	int sacfactor;
	int problemsolvingtime;
	int bottompo2;
	int decopo2;
	enum deco_mode display_deco_mode;
	depth_t bestmixend;
	int proxy_type;
	const char *proxy_host;
	int proxy_port;
	bool proxy_auth;
	const char *proxy_user;
	const char *proxy_pass; // secret: never printed
	bool doo2breaks;
	bool drop_stone_mode;
	bool last_stop;
	bool verbatim_plan;
	bool display_runtime;
	bool display_duration;
	bool display_transitions;
	bool display_variations;
	bool safetystop;
	bool switch_at_req_stop;
	int reserve_gas;
	int min_switch_duration;
	int bottomsac;
	int decosac;
	int o2consumption;   // ml/min
	int pscr_ratio;	     // permille
	int defaultsetpoint; // mbar
	bool show_pictures_in_profile;
	bool use_default_file;
	short default_file_behavior;
	facebook_prefs_t facebook;	       // access_token is a secret
	const char *cloud_storage_password;    // secret: never printed
	const char *cloud_storage_newpassword; // secret: never printed
	const char *cloud_storage_email;
	const char *cloud_storage_email_encoded;
	bool save_password_local;
	short cloud_verification_status;
	bool cloud_background_sync;
	geocoding_prefs_t geocoding;
	enum deco_mode planner_deco_mode;
	short vpmb_conservatism;
	int time_threshold;
	int distance_threshold;
	bool git_local_only;
	short cloud_timeout;
	// Seconds a git fetch, push or clone may go without progress before it gives up.
	short cloud_sync_timeout;
	locale_prefs_t locale;
	update_manager_prefs_t update_manager;
	dive_computer_prefs_t dive_computer;
};

extern struct preferences prefs, default_prefs, git_prefs;

extern const struct units SI_units, IMPERIAL_units;

// Command-line state. verbose, quit and force_root belong with the XML reader and
// settings_suffix with the Qt start-up; they are defined here so the core links alone.
extern int verbose, quit, force_root, run_survey;
extern bool imported, version_printed;
extern char *settings_suffix;

void setup_system_prefs(void);
void copy_prefs(const struct preferences *src, struct preferences *dest);
void free_prefs(void);
const struct units *get_units(void);

// Values in the user's units (prefs.units); frac and units may be null.
int get_pressure_units(int mb, const char **units);
double get_temp_units(unsigned int mk, const char **units);
double get_volume_units(unsigned int ml, int *frac, const char **units);
double get_depth_units(int mm, int *frac, const char **units);
double get_vertical_speed_units(unsigned int mms, int *frac, const char **units);
double get_weight_units(unsigned int grams, int *frac, const char **units);
depth_t units_to_depth(double depth);
int units_to_sac(double volume);

// Settings lines of a stored dive log; they write git_prefs (or prefs.userid).
void set_informational_units(const char *units);
void set_git_prefs(const char *prefs);
void set_userid(const char *user_id);

#endif
