#ifndef CORE_DIVESITE_H
#define CORE_DIVESITE_H

#include "core/units.h"
#include "core/taxonomy.h"

#include <stdint.h>
#include <stdbool.h>

struct dive;

struct dive_site {
	uint32_t uuid; /* never 0 for a site made here */
	char *name;
	degrees_t latitude, longitude; /* both 0: no position */
	char *description;
	char *notes;
	struct taxonomy_data taxonomy;
};

struct dive_site_table {
	int nr, allocated;
	struct dive_site **dive_sites;
};

extern struct dive_site_table dive_site_table;
// The site a site editor or the place lookup is working on; owned by the
// user-interface thread except while a lookup thread runs on it.
extern struct dive_site displayed_dive_site;

// Lookups
struct dive_site *get_dive_site(int nr);
struct dive_site *get_dive_site_by_uuid(uint32_t uuid);
struct dive_site *get_dive_site_for_dive(const struct dive *dive);
const char *get_dive_location(const struct dive *dive);
const char *get_dive_country(const struct dive *dive);
bool dive_site_has_gps_location(const struct dive_site *ds);
bool dive_has_gps_location(const struct dive *dive);
uint32_t get_dive_site_uuid_by_name(const char *name, struct dive_site **dsp);
uint32_t get_dive_site_uuid_by_gps(degrees_t latitude, degrees_t longitude, struct dive_site **dsp);
uint32_t get_dive_site_uuid_by_gps_and_name(char *name, degrees_t latitude, degrees_t longitude);
uint32_t get_dive_site_uuid_by_gps_proximity(degrees_t latitude, degrees_t longitude, int distance,
					     struct dive_site **dsp);
unsigned int get_distance(degrees_t lat1, degrees_t lon1, degrees_t lat2, degrees_t lon2);
int nr_of_dives_at_dive_site(uint32_t uuid, bool select_only);
bool is_dive_site_used(uint32_t uuid, bool select_only);
bool dive_site_is_empty(const struct dive_site *ds);
// The first site of the table whose name starts with the text (case-sensitive), or none.
struct dive_site *get_dive_site_name_start_which_str(const char *text);

// Identifiers
uint32_t dive_site_getUniqId(void);
uint32_t create_divesite_uuid(const char *name, timestamp_t divetime);

// Creation
struct dive_site *alloc_or_get_dive_site(uint32_t uuid);
uint32_t create_dive_site(const char *name, timestamp_t divetime);
uint32_t create_dive_site_with_gps(const char *name, degrees_t latitude, degrees_t longitude,
				   timestamp_t divetime);
uint32_t create_dive_site_from_current_dive(const char *name);
uint32_t find_or_create_dive_site_with_name(const char *name, timestamp_t divetime);

// Copying, merging, deleting
void copy_dive_site(struct dive_site *orig, struct dive_site *copy);
void copy_dive_site_taxonomy(struct dive_site *orig, struct dive_site *copy);
void merge_dive_site(struct dive_site *a, struct dive_site *b);
void clear_dive_site(struct dive_site *ds);
void delete_dive_site(uint32_t id);
void merge_dive_sites(uint32_t ref, uint32_t *uuids, int count);
void dive_site_table_sort(void);
// Name order by character codes, a missing name as empty.
bool dive_site_less_than(const struct dive_site *a, const struct dive_site *b);
void dive_site_table_sort_by_name(void);

#endif
