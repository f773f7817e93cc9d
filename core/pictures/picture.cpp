// The pictures of a dive: creation from a file, sorted insertion, time checks, removal.
#include "core/dive.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/pictures/picturestore.h"

// The record comes zeroed, so its strings and list link start out as null. Running out of memory
// ends the program, which is why callers use the result unchecked.
struct picture *alloc_picture(void)
{
	struct picture *pic = (struct picture *)calloc(1, sizeof(*pic));
	if (!pic) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	return pic;
}

void picture_free(struct picture *picture)
{
	if (!picture)
		return;
	free(picture->filename);
	free(picture->hash);
	free(picture);
}

struct picture *clone_picture(const struct picture *src)
{
	struct picture *dst = alloc_picture();
	*dst = *src;
	// The plain copy above shares both strings with the source. Each record needs its own, because
	// picture_free() on one would otherwise leave the other with freed pointers.
	dst->filename = src->filename ? strdup(src->filename) : NULL;
	dst->hash = src->hash ? strdup(src->hash) : NULL;
	dst->next = NULL;
	return dst;
}

bool new_picture_for_dive(const struct dive *d, const char *filename)
{
	if (!d)
		return true;
	for (const struct picture *pic = d->picture_list; pic; pic = pic->next) {
		if (same_string(pic->filename, filename))
			return false;
	}
	return true;
}

// Pictures taken up to 30 minutes before or after the dive belong to it.
static const int D30MIN = 30 * 60;

bool dive_check_picture_time(const struct dive *d, int shift_time, timestamp_t timestamp)
{
	if (!timestamp)
		return false;
	timestamp_t offset = shift_time + (timestamp - d->when);
	// Both limits are exclusive: for a dive of 3600 seconds, offsets from -1799 to 5399 pass,
	// while -1800 and 5400 do not.
	return offset > -D30MIN && offset < (timestamp_t)dive_totaltime(d) + D30MIN;
}

bool picture_check_valid(const char *filename, int shift_time)
{
	timestamp_t timestamp = picture_get_timestamp(filename);
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (d->selected && dive_check_picture_time(d, shift_time, timestamp))
			return true;
	}
	return false;
}

void dive_create_picture(struct dive *d, const char *filename, int shift_time, bool match_all)
{
	if (!d || !filename)
		return;
	timestamp_t timestamp = picture_get_timestamp(filename);
	if (!new_picture_for_dive(d, filename))
		return;
	if (!match_all && !dive_check_picture_time(d, shift_time, timestamp))
		return;
	struct picture *picture = alloc_picture();
	picture->filename = strdup(filename);
	// The offset must be set before dive_add_picture(), which sorts by it, and the EXIF position
	// loaded before dive_set_geodata_from_picture(), which reads it.
	picture->offset.seconds = shift_time + timestamp - d->when;
	picture_load_exif_data(picture);
	dive_add_picture(d, picture);
	dive_set_geodata_from_picture(d, picture);
	invalidate_dive_cache(d);
}

void dive_add_picture(struct dive *d, struct picture *newpic)
{
	struct picture **p = &d->picture_list;
	// With <= a picture goes behind those of equal offset: adding 20 to 10, 20, 30 puts it just
	// before 30. Walking by the address of each link lets an empty list and an insertion at the
	// head need no special case.
	while (*p && (*p)->offset.seconds <= newpic->offset.seconds)
		p = &(*p)->next;
	newpic->next = *p;
	*p = newpic;
	cache_picture(newpic);
}

unsigned int dive_get_picture_count(const struct dive *d)
{
	unsigned int n = 0;
	for (const struct picture *pic = d ? d->picture_list : NULL; pic; pic = pic->next)
		n++;
	return n;
}

void dive_set_geodata_from_picture(struct dive *d, struct picture *pic)
{
	struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	// A position already on the site wins over the picture's. A picture with both coordinates zero
	// counts as having none.
	if (dive_site_has_gps_location(ds) || (!pic->latitude.udeg && !pic->longitude.udeg))
		return;
	if (ds) {
		ds->latitude = pic->latitude;
		ds->longitude = pic->longitude;
	} else {
		d->dive_site_uuid = create_dive_site_with_gps("", pic->latitude, pic->longitude, d->when);
		invalidate_dive_cache(d);
	}
}

void dive_remove_picture(const char *filename)
{
	struct dive *d = get_dive(selected_dive);
	if (!d)
		return;
	for (struct picture **p = &d->picture_list; *p; p = &(*p)->next) {
		if (same_string((*p)->filename, filename)) {
			struct picture *found = *p;
			*p = found->next;
			picture_free(found);
			invalidate_dive_cache(d);
			// The walk has to stop here: after removal of the last picture *p is null, and the
			// loop's step would go through it.
			return;
		}
	}
}
