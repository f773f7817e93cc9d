// The dive log in memory: dives, their dive computers, samples, events, extra data,
// pictures, cylinders, weights and tags, and the operations that build, copy and release them.
// The global tables (dives, trips, selection) live in divelist.h, dive sites in divesite.h.
#ifndef CORE_DIVE_H
#define CORE_DIVE_H

#include <stdbool.h>
#include <stdint.h>

#include "core/textutils.h"
#include "core/units.h"

struct dive;
struct dive_trip;
struct dive_site;
struct deco_state; // tissue state of the decompression code (deco.h)

enum dive_comp_type { OC, CCR, PSCR, FREEDIVE, NUM_DC_TYPE };
enum cylinderuse { OC_GAS, DILUENT, OXYGEN, NOT_USED, NUM_GAS_USE };
typedef enum { TF_NONE, NO_TRIP, IN_TRIP, ASSIGNED_TRIP, NUM_TRIPFLAGS } tripflag_t;

extern const char *cylinderuse_text[NUM_GAS_USE]; // "OC-gas", "diluent", "oxygen", "not used"
extern const char *divemode_text[NUM_DC_TYPE];	  // "OC", "CCR", "PSCR", "Freedive"

#define MAX_CYLINDERS 20
#define MAX_WEIGHTSYSTEMS 6

// Oxygen 0 means air (read as 209 permille); nitrogen is the rest.
struct gasmix {
	fraction_t o2;
	fraction_t he;
};

typedef struct cylinder_type_t {
	volume_t size; // water capacity
	pressure_t workingpressure;
	const char *description; // owned
} cylinder_type_t;

typedef struct cylinder_t {
	cylinder_type_t type;
	struct gasmix gasmix;
	pressure_t start, end;
	pressure_t sample_start, sample_end;
	depth_t depth; // maximum operating depth of the gas
	bool manually_added;
	volume_t gas_used, deco_gas_used;
	enum cylinderuse cylinder_use;
	bool bestmix_o2, bestmix_he;
} cylinder_t;

typedef struct weightsystem_t {
	weight_t weight;
	const char *description; // owned
} weightsystem_t;

struct sample {
	duration_t time;
	duration_t stoptime;
	duration_t ndl; // -1: not recorded
	duration_t tts;
	duration_t rbt;
	depth_t depth; // negative: missing
	depth_t stopdepth;
	temperature_t temperature;
	pressure_t pressure[2];
	o2pressure_t setpoint;
	o2pressure_t o2sensor[3];
	bearing_t bearing; // -1: none
	uint8_t sensor[2]; // cylinder index of pressure[i]
	uint16_t cns;
	uint8_t heartbeat;
	volume_t sac;
	bool in_deco;
	bool manually_entered;
};

struct event {
	struct event *next;
	duration_t time;
	int type;
	int flags; // type 25: cylinder number counted from 1
	int value; // gas changes: oxygen percent low 16 bits, type 25 helium high 16 bits
	struct {
		int index; // cylinder 0..19, -1 when none
		struct gasmix mix;
	} gas;
	bool deleted;
	char name[]; // stored in the same allocation, behind the record
};

struct extra_data {
	const char *key;
	const char *value;
	struct extra_data *next;
};

struct divecomputer {
	timestamp_t when;
	duration_t duration, surfacetime;
	depth_t maxdepth, meandepth;
	temperature_t airtemp, watertemp;
	pressure_t surface_pressure;
	enum dive_comp_type divemode;
	uint8_t no_o2sensors;
	int salinity;			 // grams per 10 litres, 0 when not recorded
	const char *model;		 // owned
	const char *serial, *fw_version; // owned
	uint32_t deviceid, diveid;
	int samples, alloc_samples;
	struct sample *sample;
	struct event *events;
	struct extra_data *extra_data; // owned
	struct divecomputer *next;
};

struct picture {
	char *filename;
	char *hash; // hexadecimal SHA-1 of the content
	offset_t offset;
	degrees_t latitude, longitude; // both 0: no position
	struct picture *next;
};

// A tag exists once in g_tag_list; dive lists point to it.
struct divetag {
	char *name;   // shown and compared; the translation for a default tag
	char *source; // untranslated name of a default tag, none otherwise
};

struct tag_entry {
	struct divetag *tag;
	struct tag_entry *next;
};

typedef struct dive_trip {
	timestamp_t when;
	char *location;
	char *notes;
	struct dive *dives;
	int nrdives;
	int index;
	unsigned expanded : 1, selected : 1, autogen : 1, fixup : 1;
	struct dive_trip *next;
} dive_trip_t;

struct dive_table {
	int nr, allocated, preexisting;
	struct dive **dives;
};

struct dive {
	int number;
	tripflag_t tripflag;
	dive_trip_t *divetrip;
	struct dive *next, **pprev;
	bool selected;
	bool hidden_by_filter;
	bool downloaded;
	timestamp_t when;
	uint32_t dive_site_uuid;
	char *notes;
	char *divemaster, *buddy;
	int rating;
	int visibility;
	cylinder_t cylinder[MAX_CYLINDERS];
	weightsystem_t weightsystem[MAX_WEIGHTSYSTEMS];
	char *suit;
	int sac, otu, cns, maxcns;
	temperature_t mintemp, maxtemp, watertemp, airtemp;
	depth_t maxdepth, meandepth;
	pressure_t surface_pressure;
	duration_t duration;
	int salinity;
	struct tag_entry *tag_list;
	struct divecomputer dc;
	int id; // run-time identifier, never stored
	struct picture *picture_list;
	unsigned char git_id[20];
	// Which dive this is on every device that syncs the log; 0 until the dive is first saved.
	uint64_t identity;
};

// What selective_copy_dive copies.
struct dive_components {
	unsigned int divesite : 1;
	unsigned int notes : 1;
	unsigned int divemaster : 1;
	unsigned int buddy : 1;
	unsigned int suit : 1;
	unsigned int rating : 1;
	unsigned int visibility : 1;
	unsigned int tags : 1;
	unsigned int cylinders : 1;
	unsigned int weights : 1;
};

struct divecomputer *get_dive_dc(struct dive *dive, int nr);
void invalidate_dive_cache(struct dive *dive);
int nr_cylinders(const struct dive *dive);
int nr_weightsystems(const struct dive *dive);
int cylinderuse_from_text(const char *text);

// The working copy of the dive being shown, edited or planned; the profile view fills it with
// copy_dive and its items read gases, events and the SAC from it.
extern struct dive displayed_dive;

// Allocation, release and copies.
struct dive *alloc_dive(void);
void clear_dive(struct dive *dive);
void free_dc_contents(struct divecomputer *dc);
void free_dc(struct divecomputer *dc);
void clear_dc(struct divecomputer *dc);
void free_events(struct event *ev);
void copy_dive(const struct dive *s, struct dive *d);
void copy_dc(const struct divecomputer *sdc, struct divecomputer *ddc);
void copy_samples(const struct divecomputer *s, struct divecomputer *d);
void copy_events(const struct divecomputer *s, struct divecomputer *d);
struct event *clone_event(const struct event *src_ev);
void copy_pl(const struct picture *sp, struct picture **dp);
void copy_tl(const struct tag_entry *st, struct tag_entry **dt);
struct dive *clone_dive(struct dive *s);
struct dive *create_new_copy(const struct dive *from);
void selective_copy_dive(const struct dive *s, struct dive *d, struct dive_components what, bool clear);
void copy_cylinders(const struct dive *s, struct dive *d, bool used_only);

// Samples.
struct sample *prepare_sample(struct divecomputer *dc);
// Room for count samples in all, so that a reader who knows how many follow grows the array
// once; false when out of memory (the samples already there stay).
bool reserve_samples(struct divecomputer *dc, int count);
void finish_sample(struct divecomputer *dc);
struct sample *add_sample(const struct sample *sample, int time, struct divecomputer *dc);
void add_sample_pressure(struct sample *sample, int sensor, int mbar);
int legacy_format_o2pressures(const struct dive *dive, const struct divecomputer *dc);
bool has_hr_data(const struct divecomputer *dc);

// Events.
bool event_is_gaschange(const struct event *ev);
struct event *add_event(struct divecomputer *dc, unsigned int time, int type, int flags, int value,
			const char *name);
bool same_event(const struct event *a, const struct event *b);
void remove_event(const struct event *event);
void update_event_name(struct dive *d, const struct event *event, const char *name);
struct event *get_next_event(struct event *event, const char *name);
const struct event *get_next_event(const struct event *event, const char *name);

// A deep copy of an extra data list.
struct extra_data *copy_extra_data(const struct extra_data *src);
void free_extra_data(struct extra_data *ed);
void add_extra_data(struct divecomputer *dc, const char *key, const char *value);
void set_dc_deviceid(struct divecomputer *dc, unsigned int deviceid);

// Pictures.
struct picture *alloc_picture(void);
void picture_free(struct picture *picture);
struct picture *clone_picture(const struct picture *src);
bool new_picture_for_dive(const struct dive *d, const char *filename);
bool dive_check_picture_time(const struct dive *d, int shift_time, timestamp_t timestamp);
bool picture_check_valid(const char *filename, int shift_time);
void dive_create_picture(struct dive *d, const char *filename, int shift_time, bool match_all);
void dive_add_picture(struct dive *d, struct picture *newpic);
unsigned int dive_get_picture_count(const struct dive *d);
void dive_set_geodata_from_picture(struct dive *d, struct picture *pic);
void dive_remove_picture(const char *filename);

// Dive computers of the shown dive.
int count_divecomputers(void);
void make_first_dc(void);
void delete_current_divecomputer(void);

// Times.
unsigned int dc_totaltime(const struct divecomputer *dc);
unsigned int dive_totaltime(const struct dive *dive);
timestamp_t dive_endtime(const struct dive *dive);
struct dive *find_dive_including(timestamp_t when);
bool time_during_dive_with_offset(const struct dive *dive, timestamp_t when, timestamp_t offset);
bool dive_within_time_range(const struct dive *dive, timestamp_t when, timestamp_t offset);
struct dive *find_dive_n_near(timestamp_t when, int n, timestamp_t offset);
void shift_times(timestamp_t amount);
timestamp_t get_times(void);
int get_depth_at_time(const struct divecomputer *dc, unsigned int time);

// Depth and absolute pressure in the water of a dive (mbar, mm); a null dive means sea water at
// standard pressure.
int depth_to_mbar(int depth, const struct dive *dive);
double depth_to_bar(int depth, const struct dive *dive);
double depth_to_atm(int depth, const struct dive *dive);
int rel_mbar_to_depth(int mbar, const struct dive *dive);
int mbar_to_depth(int mbar, const struct dive *dive);
int get_surface_pressure_in_mbar(const struct dive *dive, bool non_null);

#include "core/gas.h"
#include "core/equipment.h"
#include "core/tag.h"
#include "core/divelist-ids.h"

#endif
