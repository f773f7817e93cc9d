/*
 * Builds, copies and releases dives together with the lists and texts they own. A copy starts as a
 * plain struct assignment, after which each owned pointer is replaced by a duplicate, so that
 * source and copy can be released independently. Releasing frees whatever pointers it finds, so a
 * dive passed as a target must be zeroed or hold valid contents, as alloc_dive and clear_dive
 * leave it. A few lookups for computers, cylinders, weights and gas use complete the set.
 */
#include "core/dive.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/gettext.h"

// Indexed by enum cylinderuse, so the order must match it. The macro only marks the texts for
// translation; the array holds the untranslated ones.
const char *cylinderuse_text[NUM_GAS_USE] = {
    QT_TRANSLATE_NOOP("gettextFromC", "OC-gas"), QT_TRANSLATE_NOOP("gettextFromC", "diluent"),
    QT_TRANSLATE_NOOP("gettextFromC", "oxygen"), QT_TRANSLATE_NOOP("gettextFromC", "not used")};
const char *divemode_text[NUM_DC_TYPE] = {"OC", "CCR", "PSCR", "Freedive"};

// Static storage starts zeroed, so the first copy_dive into it can clear it like any other dive.
struct dive displayed_dive;

// Copies of whole dives have no sensible partial result: out of memory ends the program.
static void *xcalloc(size_t n, size_t size)
{
	void *p = calloc(n, size);
	if (!p) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	return p;
}

// Number 0 is the computer embedded in the dive. A number past the end falls back to that one as
// well: with two computers, 1 gives the second and 2 the first again.
struct divecomputer *get_dive_dc(struct dive *dive, int nr)
{
	if (!dive)
		return NULL;
	struct divecomputer *dc = &dive->dc;
	while (nr-- > 0) {
		dc = dc->next;
		if (!dc)
			return &dive->dc;
	}
	return dc;
}

void invalidate_dive_cache(struct dive *dive)
{
	if (dive)
		memset(dive->git_id, 0, sizeof(dive->git_id));
}

// Searches from the back, so the result is the last filled slot plus one, not a count of filled
// slots: with only slots 0 and 2 in use it is 3, and a loop below it meets the empty slot 1.
int nr_cylinders(const struct dive *dive)
{
	for (int nr = MAX_CYLINDERS; nr > 0; nr--) {
		if (!cylinder_nodata(&dive->cylinder[nr - 1]))
			return nr;
	}
	return 0;
}

int nr_weightsystems(const struct dive *dive)
{
	for (int nr = MAX_WEIGHTSYSTEMS; nr > 0; nr--) {
		if (!weightsystem_none(&dive->weightsystem[nr - 1]))
			return nr;
	}
	return 0;
}

int cylinderuse_from_text(const char *text)
{
	for (int i = 0; i < NUM_GAS_USE; i++) {
		// Accepts the untranslated word as well as the one in the current language; a text
		// matching neither gives -1.
		if (same_string(text, cylinderuse_text[i]) ||
		    same_string(text, trGettext(cylinderuse_text[i])))
			return i;
	}
	return -1;
}

struct dive *alloc_dive(void)
{
	struct dive *dive = (struct dive *)malloc(sizeof(*dive));
	if (!dive) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	memset(dive, 0, sizeof(*dive));
	dive->id = dive_getUniqID(dive);
	return dive;
}

void free_events(struct event *ev)
{
	while (ev) {
		struct event *next = ev->next;
		free(ev);
		ev = next;
	}
}

// Leaves the struct itself and its next link alone, which lets clear_dive use it on the computer
// embedded in a dive. The pointers are reset so that none is left dangling.
void free_dc_contents(struct divecomputer *dc)
{
	free(dc->sample);
	dc->sample = NULL;
	dc->samples = dc->alloc_samples = 0;
	free((void *)dc->model);
	dc->model = NULL;
	free((void *)dc->serial);
	dc->serial = NULL;
	free((void *)dc->fw_version);
	dc->fw_version = NULL;
	free_extra_data(dc->extra_data);
	dc->extra_data = NULL;
	free_events(dc->events);
	dc->events = NULL;
}

// Only for a computer allocated on its own; the first one is part of struct dive and must not be
// passed to free. The caller has to save next beforehand.
void free_dc(struct divecomputer *dc)
{
	free_dc_contents(dc);
	free(dc);
}

// Zeroes without releasing: anything the computer still owns must be freed or handed over first.
void clear_dc(struct divecomputer *dc)
{
	memset(dc, 0, sizeof(*dc));
}

// Empties the dive but does not free the struct, which stays with the caller. The id becomes 0
// too.
void clear_dive(struct dive *d)
{
	if (!d)
		return;
	free(d->buddy);
	free(d->divemaster);
	free(d->notes);
	free(d->suit);
	taglist_free_with_copies(d->tag_list);
	free_dc_contents(&d->dc);
	struct divecomputer *dc = d->dc.next;
	while (dc) {
		struct divecomputer *next = dc->next;
		free_dc(dc);
		dc = next;
	}
	struct picture *pic = d->picture_list;
	while (pic) {
		struct picture *next = pic->next;
		picture_free(pic);
		pic = next;
	}
	for (int i = 0; i < MAX_CYLINDERS; i++)
		free((void *)d->cylinder[i].type.description);
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
		free((void *)d->weightsystem[i].description);
	memset(d, 0, sizeof(*d));
}

struct event *clone_event(const struct event *src_ev)
{
	if (!src_ev)
		return NULL;
	// The name lies in the same allocation as the record, so its length and terminator are added
	// and one memcpy takes both.
	size_t size = sizeof(*src_ev) + strlen(src_ev->name) + 1;
	struct event *ev = (struct event *)malloc(size);
	if (!ev) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	memcpy(ev, src_ev, size);
	// The copied link would still point into the source's list.
	ev->next = NULL;
	return ev;
}

void copy_events(const struct divecomputer *s, struct divecomputer *d)
{
	struct event **tail = &d->events;
	*tail = NULL;
	for (const struct event *ev = s->events; ev; ev = ev->next) {
		*tail = clone_event(ev);
		tail = &(*tail)->next;
	}
}

// Overwrites the target's array pointer without freeing it, since copy_dc has just filled it with
// the source's pointer.
void copy_samples(const struct divecomputer *s, struct divecomputer *d)
{
	int nr = s->samples;
	d->sample = NULL;
	d->samples = d->alloc_samples = 0;
	if (nr <= 0 || !s->sample)
		return;
	d->sample = (struct sample *)malloc(nr * sizeof(struct sample));
	if (!d->sample)
		return; // an absent array must not claim samples
	memcpy(d->sample, s->sample, nr * sizeof(struct sample));
	d->samples = d->alloc_samples = nr;
}

// Old contents of the target are not released here. The next link still points to the source's
// following computer afterwards; copy_dive replaces it.
void copy_dc(const struct divecomputer *sdc, struct divecomputer *ddc)
{
	*ddc = *sdc;
	ddc->model = copy_string(sdc->model);
	ddc->serial = copy_string(sdc->serial);
	ddc->fw_version = copy_string(sdc->fw_version);
	ddc->extra_data = copy_extra_data(sdc->extra_data);
	copy_samples(sdc, ddc);
	copy_events(sdc, ddc);
}

void copy_pl(const struct picture *sp, struct picture **dp)
{
	struct picture **tail = dp;
	*tail = NULL;
	for (; sp; sp = sp->next) {
		*tail = clone_picture(sp);
		tail = &(*tail)->next;
	}
}

void copy_tl(const struct tag_entry *st, struct tag_entry **dt)
{
	struct tag_entry **tail = dt;
	*tail = NULL;
	for (; st; st = st->next) {
		struct tag_entry *entry = (struct tag_entry *)xcalloc(1, sizeof(*entry));
		// The copy gets a tag of its own instead of sharing the source's, so both lists can be
		// freed with their tags.
		entry->tag = (struct divetag *)xcalloc(1, sizeof(struct divetag));
		if (st->tag) {
			entry->tag->name = st->tag->name ? strdup(st->tag->name) : NULL;
			entry->tag->source = st->tag->source ? strdup(st->tag->source) : NULL;
		}
		*tail = entry;
		tail = &entry->next;
	}
}

static char *dup_text(const char *s)
{
	return copy_string(s);
}

void copy_dive(const struct dive *s, struct dive *d)
{
	// Clearing the target would otherwise wipe the source before it is read.
	if (s == d)
		return;
	// Must come before the assignment, which overwrites the only pointers to the old contents.
	clear_dive(d);
	*d = *s;
	invalidate_dive_cache(d);
	d->buddy = dup_text(s->buddy);
	d->divemaster = dup_text(s->divemaster);
	d->notes = dup_text(s->notes);
	d->suit = dup_text(s->suit);
	for (int i = 0; i < MAX_CYLINDERS; i++)
		d->cylinder[i].type.description = dup_text(s->cylinder[i].type.description);
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
		d->weightsystem[i].description = dup_text(s->weightsystem[i].description);
	copy_pl(s->picture_list, &d->picture_list);
	copy_tl(s->tag_list, &d->tag_list);

	const struct divecomputer *sdc = &s->dc;
	struct divecomputer *ddc = &d->dc;
	for (;;) {
		copy_dc(sdc, ddc);
		sdc = sdc->next;
		if (!sdc) {
			ddc->next = NULL;
			break;
		}
		ddc->next = (struct divecomputer *)xcalloc(1, sizeof(struct divecomputer));
		ddc = ddc->next;
	}
}

// Moves rather than copies: the new dive takes over the contents and the id, and the source is
// zeroed without freeing, so that each text and list keeps a single owner.
struct dive *clone_dive(struct dive *s)
{
	struct dive *dive = alloc_dive();
	*dive = *s;
	memset(s, 0, sizeof(*s));
	return dive;
}

struct dive *create_new_copy(const struct dive *from)
{
	struct dive *to = alloc_dive();
	// copy_dive also overwrites the id, so the fresh one is saved and put back to keep the two
	// dives distinct.
	int id = to->id;
	copy_dive(from, to);
	to->id = id;
	return to;
}

// The old text is freed first, so src must not be the same string as the one being replaced.
static void replace_text(char **dst, const char *src)
{
	free(*dst);
	*dst = dup_text(src);
}

// Without clear, components not selected keep their values in d. The two dives must be different,
// as parts of d are released before s is read.
void selective_copy_dive(const struct dive *s, struct dive *d, struct dive_components what, bool clear)
{
	if (clear)
		clear_dive(d);
	// Texts already in d are released, not leaked.
	if (what.notes)
		replace_text(&d->notes, s->notes);
	if (what.divemaster)
		replace_text(&d->divemaster, s->divemaster);
	if (what.buddy)
		replace_text(&d->buddy, s->buddy);
	if (what.suit)
		replace_text(&d->suit, s->suit);
	if (what.rating)
		d->rating = s->rating;
	if (what.visibility)
		d->visibility = s->visibility;
	if (what.divesite)
		d->dive_site_uuid = s->dive_site_uuid;
	if (what.tags) {
		taglist_free_with_copies(d->tag_list);
		copy_tl(s->tag_list, &d->tag_list);
	}
	if (what.cylinders)
		copy_cylinders(s, d, false);
	if (what.weights) {
		for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
			// Freed before the assignment overwrites the pointer; the duplicate below then
			// replaces the one borrowed from s.
			free((void *)d->weightsystem[i].description);
			d->weightsystem[i] = s->weightsystem[i];
			d->weightsystem[i].description = dup_text(s->weightsystem[i].description);
		}
	}
}

// Takes type, gas, depth and use from s but no pressures. The slots of d are emptied before s is
// read, so both must not be the same dive.
void copy_cylinders(const struct dive *s, struct dive *d, bool used_only)
{
	if (!s || !d)
		return;
	struct {
		pressure_t start, end, sample_start, sample_end;
	} kept[MAX_CYLINDERS];
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		cylinder_t *cyl = &d->cylinder[i];
		// Set aside because the memset below clears the whole slot.
		kept[i] = {cyl->start, cyl->end, cyl->sample_start, cyl->sample_end};
		free((void *)cyl->type.description);
		memset(cyl, 0, sizeof(*cyl));
	}
	for (int i = 0, j = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *src = &s->cylinder[i];
		if (used_only && !is_cylinder_used(s, i) && src->cylinder_use != NOT_USED)
			continue;
		cylinder_t *dst = &d->cylinder[j];
		dst->type = src->type;
		dst->type.description = dup_text(src->type.description);
		dst->gasmix = src->gasmix;
		dst->depth = src->depth;
		dst->cylinder_use = src->cylinder_use;
		dst->manually_added = true;
		// The pressures stay with the slot they were read into.
		d->cylinder[i].start = kept[i].start;
		d->cylinder[i].end = kept[i].end;
		d->cylinder[i].sample_start = kept[i].sample_start;
		d->cylinder[i].sample_end = kept[i].sample_end;
		j++;
	}
}
