#ifndef CORE_PARSE_H
#define CORE_PARSE_H

// The import builder that every dive log reader shares: process-wide "current object"
// variables and a start/end operation for each kind of object. One reader at a time.

#include <stdint.h>
#include <time.h>

#include "core/dive.h"
#include "core/divesite.h"

// The pending event of a reader: room for a name of at least 128 bytes behind the record.
typedef union {
	struct event event;
	char allocation[sizeof(struct event) + 1024];
} event_allocation_t;

struct parser_settings {
	struct {
		char *model;
		uint32_t deviceid;
		char *nickname, *serial_nr, *firmware;
	} dc;
};

extern struct dive_table dive_table;
extern struct dive_table *target_table;

extern struct dive *cur_dive;
extern struct divecomputer *cur_dc;
extern struct sample *cur_sample;
extern dive_trip_t *cur_trip;
extern struct dive_site *cur_dive_site;
extern struct picture *cur_picture;
extern event_allocation_t event_allocation;
extern struct parser_settings cur_settings;
extern bool in_settings, in_userid;
extern int cur_cylinder_index, cur_ws_index;
extern int lastcylinderindex, next_o2_sensor;
extern int o2pressure_sensor;
extern struct tm cur_tm;
extern degrees_t cur_latitude, cur_longitude;
extern struct extra_data cur_extra_data;
extern int metric;
extern int diveid;

// Start and end operations of the builder.
void dive_start(void);
void dive_end(void);
void divecomputer_start(void);
void divecomputer_end(void);
void sample_start(void);
void sample_end(void);
void event_start(void);
void event_end(void);
void cylinder_start(void);
void cylinder_end(void);
void ws_start(void);
void ws_end(void);
void trip_start(void);
void trip_end(void);
void dive_site_start(void);
void dive_site_end(void);
void picture_start(void);
void picture_end(void);
void settings_start(void);
void settings_end(void);
void dc_settings_start(void);
void dc_settings_end(void);
void userid_start(void);
void userid_stop(void);

// While one lives, the known dive computers that dc_settings_end meets wait instead of joining
// the list: keep() adds them, otherwise they are dropped, so that a document refused for want
// of dives leaves the list as it was. One at a time, on the reader's thread.
class held_dc_settings
{
      public:
	held_dc_settings();
	~held_dc_settings();
	held_dc_settings(const held_dc_settings &) = delete;
	held_dc_settings &operator=(const held_dc_settings &) = delete;
	void keep();
};

void record_dive_to_table(struct dive *dive, struct dive_table *table);
void record_dive(struct dive *dive);
// Frees a dive that no table keeps, after taking it out of its trip.
void discard_dive(struct dive *dive);
void clear_table(struct dive_table *table);
struct divecomputer *get_dc(void);
bool is_dive(void);
void reset_dc_info(struct divecomputer *dc);
void reset_dc_settings(void);
int trimspace(char *buffer);
void utf8_string(char *buffer, void *_res);
void add_dive_site(char *ds_name, struct dive *dive);
int atoi_n(const char *ptr, unsigned int len);
int match(const char *pattern, int plen, const char *name, void (*fn)(char *, void *), char *buf, void *data);
void start_match(const char *type, const char *name, char *buffer);
void nonmatch(const char *type, const char *name, char *buffer);

// Shared value helpers, also used outside the XML reader.
void add_gas_switch_event(struct dive *dive, struct divecomputer *dc, int seconds, int idx);
degrees_t parse_degrees(char *buf, char **end);
void divedate(const char *buffer, timestamp_t *when);

#endif
