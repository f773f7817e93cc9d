/*
 * Keeps the dive sites in a growing array of pointers and ties dives to them by a 32-bit uuid,
 * which the lookups resolve by a linear scan; 0 stands for no site. New sites come from
 * alloc_or_get_dive_site, so the creators get the existing site back when its uuid is already in
 * the table. Deleting and sorting move the array's entries, so a table index holds only until the
 * next such change. Changes to the table must come from the thread that owns the log's tables.
 */
#include "core/divesite.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/le-bytes.h"
#include "core/membuffer.h"
#include "core/sha1.h"
#include "core/timeconv.h"

#include <algorithm>
#include <cassert>
#include <math.h>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct dive_site_table dive_site_table;
struct dive_site displayed_dive_site;

struct dive_site *get_dive_site(int nr)
{
	assert_log_tables_read();
	if (nr < 0 || nr >= dive_site_table.nr)
		return NULL;
	return dive_site_table.dive_sites[nr];
}

struct dive_site *get_dive_site_by_uuid(uint32_t uuid)
{
	assert_log_tables_read();
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (ds->uuid == uuid)
			return ds;
	}
	return NULL;
}

// The link is resolved anew at each call, so a dive whose site was deleted gets null, not a
// dangling pointer.
struct dive_site *get_dive_site_for_dive(const struct dive *dive)
{
	return dive ? get_dive_site_by_uuid(dive->dive_site_uuid) : NULL;
}

const char *get_dive_location(const struct dive *dive)
{
	struct dive_site *ds = get_dive_site_for_dive(dive);
	return ds ? ds->name : NULL;
}

const char *get_dive_country(const struct dive *dive)
{
	struct dive_site *ds = get_dive_site_for_dive(dive);
	return ds ? taxonomy_get_country(&ds->taxonomy) : NULL;
}

// One nonzero coordinate is enough: latitude 0 with longitude 10 is a place on the equator, and
// only 0/0 counts as no position.
bool dive_site_has_gps_location(const struct dive_site *ds)
{
	return ds && (ds->latitude.udeg || ds->longitude.udeg);
}

bool dive_has_gps_location(const struct dive *dive)
{
	return dive && dive_site_has_gps_location(get_dive_site_for_dive(dive));
}

// The first match in table order wins, so the present sorting decides between sites of one name.
// *dsp is written only on a match; a caller that reads it regardless has to preset it.
uint32_t get_dive_site_uuid_by_name(const char *name, struct dive_site **dsp)
{
	assert_log_tables_read();
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (same_string(ds->name, name)) {
			if (dsp)
				*dsp = ds;
			return ds->uuid;
		}
	}
	return 0;
}

// Compares whole microdegrees exactly; a position off by one unit needs the proximity search.
uint32_t get_dive_site_uuid_by_gps(degrees_t latitude, degrees_t longitude, struct dive_site **dsp)
{
	assert_log_tables_read();
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (ds->latitude.udeg == latitude.udeg && ds->longitude.udeg == longitude.udeg) {
			if (dsp)
				*dsp = ds;
			return ds->uuid;
		}
	}
	return 0;
}

uint32_t get_dive_site_uuid_by_gps_and_name(char *name, degrees_t latitude, degrees_t longitude)
{
	assert_log_tables_read();
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (ds->latitude.udeg == latitude.udeg && ds->longitude.udeg == longitude.udeg &&
		    same_string(ds->name, name))
			return ds->uuid;
	}
	return 0;
}

// Haversine distance in metres on a sphere of the earth's mean radius.
unsigned int get_distance(degrees_t lat1, degrees_t lon1, degrees_t lat2, degrees_t lon2)
{
	double lat1_r = udeg_to_radians(lat1.udeg);
	double lat2_r = udeg_to_radians(lat2.udeg);
	// Differences in 64 bits: positions read from files are not range-checked.
	double lat_d_r = ((int64_t)lat2.udeg - lat1.udeg) * M_PI / 180000000.0;
	double lon_d_r = ((int64_t)lon2.udeg - lon1.udeg) * M_PI / 180000000.0;

	// One degree of latitude is 1000000 udeg or 0.0174533 radians, and comes out as 111195 m.
	double a = sin(lat_d_r / 2) * sin(lat_d_r / 2) +
		   cos(lat1_r) * cos(lat2_r) * sin(lon_d_r / 2) * sin(lon_d_r / 2);
	// Rounding can lift a just above 1 for points on opposite sides of the earth, and sqrt(1.0 -
	// a) would then be NaN.
	if (a > 1.0)
		a = 1.0;
	double c = 2 * atan2(sqrt(a), sqrt(1.0 - a));
	return (unsigned int)lrint(6371000 * c);
}

// Finds the nearest site closer than distance metres: best starts at the limit and shrinks with
// each hit. The strict comparison leaves out a site exactly at the limit and keeps the earlier of
// two equally near ones. With a limit of 100 and sites at 100, 80 and 80 m, the second is
// returned.
uint32_t get_dive_site_uuid_by_gps_proximity(degrees_t latitude, degrees_t longitude, int distance,
					     struct dive_site **dsp)
{
	assert_log_tables_read();
	uint32_t uuid = 0;
	// Tested before the cast, since a negative distance would become a huge unsigned limit.
	if (distance <= 0)
		return 0;
	unsigned int best = (unsigned int)distance;
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (!dive_site_has_gps_location(ds))
			continue;
		unsigned int d = get_distance(ds->latitude, ds->longitude, latitude, longitude);
		if (d < best) {
			best = d;
			uuid = ds->uuid;
			if (dsp)
				*dsp = ds;
		}
	}
	return uuid;
}

// Walks the whole dive table, as a site keeps no count of its dives.
int nr_of_dives_at_dive_site(uint32_t uuid, bool select_only)
{
	assert_log_tables_read();
	int nr = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (d->dive_site_uuid == uuid && (!select_only || d->selected))
			nr++;
	}
	return nr;
}

bool is_dive_site_used(uint32_t uuid, bool select_only)
{
	return nr_of_dives_at_dive_site(uuid, select_only) > 0;
}

bool dive_site_is_empty(const struct dive_site *ds)
{
	return !ds || (same_string(ds->name, "") && same_string(ds->description, "") &&
		       same_string(ds->notes, "") && ds->latitude.udeg == 0 && ds->longitude.udeg == 0);
}

// Function-local, so the generator is seeded once, when the first id is drawn.
static std::mt19937 &site_random()
{
	static std::mt19937 gen{std::random_device{}()};
	return gen;
}

// Builds the id from four random bytes and draws again for 0 or for an id already in the table.
// The id is not reserved until a site carrying it has been added.
uint32_t dive_site_getUniqId(void)
{
	uint32_t id;
	do {
		id = 0;
		for (int shift = 0; shift < 32; shift += 8)
			id |= (uint32_t)(site_random()() & 0xff) << shift;
	} while (id == 0 || get_dive_site_by_uuid(id));
	return id;
}

// The same name and time give the same uuid, so creating a site twice leads to one table entry.
uint32_t create_divesite_uuid(const char *name, timestamp_t divetime)
{
	unsigned char hash[20];
	unsigned char when[8];
	uint64_t t = (uint64_t)divetime;
	struct sha1_ctx ctx;

	if (!name)
		name = "";
	// A fixed byte order, lowest first, keeps the hash independent of the machine: time 258
	// becomes 02 01 and six zero bytes.
	for (int i = 0; i < 8; i++)
		when[i] = (t >> (8 * i)) & 0xff;
	sha1_init(&ctx);
	sha1_update(&ctx, when, sizeof(when));
	sha1_update(&ctx, name, strlen(name));
	sha1_final(hash, &ctx);
	return le32(hash);
}

// Appends a zero-filled site when the uuid is not in the table; uuid 0 asks for a random one. The
// table owns the result until delete_dive_site frees it.
struct dive_site *alloc_or_get_dive_site(uint32_t uuid)
{
	assert_log_tables_mine();
	struct dive_site *ds;

	if (uuid && (ds = get_dive_site_by_uuid(uuid)) != NULL)
		return ds;

	if (dive_site_table.nr >= dive_site_table.allocated) {
		// Half as much again plus 48: the sizes run 48, 120, 228. Only the pointer array moves, so
		// pointers to sites stay valid.
		int size = (dive_site_table.nr * 3 + 96) / 2;
		struct dive_site **sites = (struct dive_site **)realloc(dive_site_table.dive_sites,
									size * sizeof(struct dive_site *));
		if (!sites)
			exit(1);
		dive_site_table.dive_sites = sites;
		dive_site_table.allocated = size;
	}
	ds = (struct dive_site *)calloc(1, sizeof(*ds));
	if (!ds)
		exit(1);
	ds->uuid = uuid ? uuid : dive_site_getUniqId();
	dive_site_table.dive_sites[dive_site_table.nr++] = ds;
	return ds;
}

// The hash of name and time may be 0, which the allocator replaces: hand back the uuid the
// site really got.
uint32_t create_dive_site(const char *name, timestamp_t divetime)
{
	struct dive_site *ds = alloc_or_get_dive_site(create_divesite_uuid(name, divetime));
	free(ds->name);
	ds->name = copy_string(name);
	return ds->uuid;
}

// When the uuid already exists, that site's name and position are replaced and its other fields
// stay.
uint32_t create_dive_site_with_gps(const char *name, degrees_t latitude, degrees_t longitude,
				   timestamp_t divetime)
{
	struct dive_site *ds = alloc_or_get_dive_site(create_divesite_uuid(name, divetime));
	free(ds->name);
	ds->name = copy_string(name);
	ds->latitude = latitude;
	ds->longitude = longitude;
	return ds->uuid;
}

// Taking the dive's own time makes a repeated call with the same name find the same site.
uint32_t create_dive_site_from_current_dive(const char *name)
{
	struct dive *dive = get_dive(selected_dive);
	if (dive)
		return create_dive_site(name, dive->when);

	// The local wall-clock time, kept as if it were UTC like every dive time.
	time_t now = time(NULL);
	struct tm tm;
	localtime_r(&now, &tm);
	// localtime_r counts years from 1900 and utc_mktime is given the full year: 124 becomes 2024.
	tm.tm_year += 1900;
	return create_dive_site(name, utc_mktime(&tm));
}

// The name alone decides on reuse; divetime only enters the uuid of a new site.
uint32_t find_or_create_dive_site_with_name(const char *name, timestamp_t divetime)
{
	uint32_t uuid = get_dive_site_uuid_by_name(name, NULL);
	if (uuid)
		return uuid;
	return create_dive_site(name, divetime);
}

void copy_dive_site_taxonomy(struct dive_site *orig, struct dive_site *copy)
{
	if (!orig->taxonomy.category) {
		free_taxonomy(&copy->taxonomy);
		return;
	}
	if (!copy->taxonomy.category) {
		copy->taxonomy.category = alloc_taxonomy();
		copy->taxonomy.nr = 0;
		if (!copy->taxonomy.category)
			return;
	}
	for (int i = 0; i < TC_NR_CATEGORIES; i++) {
		struct taxonomy *dst = &copy->taxonomy.category[i];
		if (i < copy->taxonomy.nr) {
			// Frees the old string before the slot is reused. With 2 entries in orig and 3 in
			// copy, slots 0 and 1 are replaced, slot 2 is left blank and nr drops to 2.
			free(dst->value);
			*dst = taxonomy();
		}
		if (i < orig->taxonomy.nr) {
			*dst = orig->taxonomy.category[i];
			// The struct assignment copied only the pointer; each site needs its own string to
			// free.
			dst->value = copy_string(orig->taxonomy.category[i].value);
		}
	}
	copy->taxonomy.nr = orig->taxonomy.nr;
}

// copy must be zeroed or hold a valid site, because its old strings are freed. It takes the uuid
// too, and so stands for the same site.
void copy_dive_site(struct dive_site *orig, struct dive_site *copy)
{
	// Copying a site onto itself would free the strings before they are read.
	if (orig == copy)
		return;
	free(copy->name);
	free(copy->notes);
	free(copy->description);

	copy->latitude = orig->latitude;
	copy->longitude = orig->longitude;
	copy->name = copy_string(orig->name);
	copy->notes = copy_string(orig->notes);
	copy->description = copy_string(orig->description);
	copy->uuid = orig->uuid;
	copy_dive_site_taxonomy(orig, copy);
}

// Leaves *b untouched. Two differing texts are both kept: "Reef" and "Wall" become "(Reef) or
// (Wall)".
static void merge_string(char **a, char **b)
{
	char *s1 = *a, *s2 = *b;

	if (!s2)
		return;
	if (same_string(s1, s2))
		return;
	if (!s1) {
		*a = strdup(s2);
		return;
	}
	*a = format_string("(%s) or (%s)", s1, s2);
	// Freed only now, because the joined text was built from it.
	free(s1);
}

void merge_dive_site(struct dive_site *a, struct dive_site *b)
{
	if (!a->latitude.udeg)
		a->latitude = b->latitude;
	if (!a->longitude.udeg)
		a->longitude = b->longitude;
	merge_string(&a->name, &b->name);
	merge_string(&a->notes, &b->notes);
	merge_string(&a->description, &b->description);

	if (!a->taxonomy.category) {
		// The category array moves to a; b must let go of it, or clearing b would free it under a.
		a->taxonomy = b->taxonomy;
		b->taxonomy.category = NULL;
		b->taxonomy.nr = 0;
	}
}

// Frees what the site owns but not the struct itself, which stays usable as a blank site.
void clear_dive_site(struct dive_site *ds)
{
	free(ds->name);
	free(ds->notes);
	free(ds->description);
	ds->name = NULL;
	ds->notes = NULL;
	ds->description = NULL;
	ds->latitude.udeg = 0;
	ds->longitude.udeg = 0;
	ds->uuid = 0;
	free_taxonomy(&ds->taxonomy);
}

// Dives keep the uuid of a deleted site, so relink them first, as merge_dive_sites does. An
// unknown id changes nothing.
void delete_dive_site(uint32_t id)
{
	assert_log_tables_mine();
	int nr = dive_site_table.nr;
	for (int i = 0; i < nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (ds->uuid != id)
			continue;
		clear_dive_site(ds);
		free(ds);
		// Closes the gap and keeps the order: removing index 1 of 4 moves two pointers down.
		memmove(&dive_site_table.dive_sites[i], &dive_site_table.dive_sites[i + 1],
			(nr - i - 1) * sizeof(struct dive_site *));
		dive_site_table.dive_sites[nr - 1] = NULL;
		dive_site_table.nr = nr - 1;
		return;
	}
}

// Moves the dives of the listed sites to ref, then deletes those sites without carrying over their
// texts or positions. ref itself may be in the list and is skipped.
void merge_dive_sites(uint32_t ref, uint32_t *uuids, int count)
{
	for (int i = 0; i < count; i++) {
		if (uuids[i] == ref)
			continue;
		for (int j = 0; j < dive_table.nr; j++) {
			struct dive *d = dive_table.dives[j];
			if (d->dive_site_uuid != uuids[i])
				continue;
			d->dive_site_uuid = ref;
			// The stored copy of the dive names the old site: write it again.
			invalidate_dive_cache(d);
		}
	}
	// Runs after the relinking, so that no dive is left naming a site deleted here. A uuid listed
	// twice is simply not found the second time.
	for (int i = 0; i < count; i++) {
		if (uuids[i] != ref)
			delete_dive_site(uuids[i]);
	}
	mark_divelist_changed(true);
}

static bool compare_sites(const struct dive_site *a, const struct dive_site *b)
{
	return a->uuid < b->uuid;
}

// Only pointers change places: a held site pointer stays valid, a held index may now mean another
// site.
void dive_site_table_sort(void)
{
	assert_log_tables_mine();
	if (dive_site_table.nr > 1)
		std::sort(dive_site_table.dive_sites, dive_site_table.dive_sites + dive_site_table.nr,
			  compare_sites);
}

bool dive_site_less_than(const struct dive_site *a, const struct dive_site *b)
{
	// strcmp compares as unsigned chars: UTF-8 names order by code point
	return strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
}

void dive_site_table_sort_by_name(void)
{
	assert_log_tables_mine();
	// stable: sites of one name keep their order, so the rows do not swap at every update
	if (dive_site_table.nr > 1)
		std::stable_sort(dive_site_table.dive_sites, dive_site_table.dive_sites + dive_site_table.nr,
				 dive_site_less_than);
}

struct dive_site *get_dive_site_name_start_which_str(const char *text)
{
	assert_log_tables_read();
	// A null or empty text has length 0 and so matches the first site of the table.
	if (!text)
		text = "";
	size_t len = strlen(text);
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		if (!strncmp(ds->name ? ds->name : "", text, len))
			return ds;
	}
	return NULL;
}
