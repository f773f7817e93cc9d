/*
 * Keeps the tags of dives as linked lists sorted by name, and counts dives by tag, person, place
 * or suit. A tag_entry belongs to its list, but the divetag it points to is normally shared and
 * owned by g_tag_list. taglist_add_tag registers a name there first and then links the shared
 * record into the wanted list. Freeing a list therefore frees its entries, and records only where
 * they are private copies.
 */
#include "core/tag.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/divelist-ids.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/gettext.h"

struct tag_entry *g_tag_list = NULL;

// Untranslated keys: taglist_add_tag compares against them to decide whether a tag gets a
// translated name and keeps its key in source.
const char *default_tags[19] = {
    QT_TRANSLATE_NOOP("gettextFromC", "boat"),	   QT_TRANSLATE_NOOP("gettextFromC", "shore"),
    QT_TRANSLATE_NOOP("gettextFromC", "drift"),	   QT_TRANSLATE_NOOP("gettextFromC", "deep"),
    QT_TRANSLATE_NOOP("gettextFromC", "cavern"),   QT_TRANSLATE_NOOP("gettextFromC", "ice"),
    QT_TRANSLATE_NOOP("gettextFromC", "wreck"),	   QT_TRANSLATE_NOOP("gettextFromC", "cave"),
    QT_TRANSLATE_NOOP("gettextFromC", "altitude"), QT_TRANSLATE_NOOP("gettextFromC", "pool"),
    QT_TRANSLATE_NOOP("gettextFromC", "lake"),	   QT_TRANSLATE_NOOP("gettextFromC", "river"),
    QT_TRANSLATE_NOOP("gettextFromC", "night"),	   QT_TRANSLATE_NOOP("gettextFromC", "fresh"),
    QT_TRANSLATE_NOOP("gettextFromC", "student"),  QT_TRANSLATE_NOOP("gettextFromC", "instructor"),
    QT_TRANSLATE_NOOP("gettextFromC", "photo"),	   QT_TRANSLATE_NOOP("gettextFromC", "video"),
    QT_TRANSLATE_NOOP("gettextFromC", "deco")};

static const char *tag_name(const struct tag_entry *entry)
{
	return entry->tag && entry->tag->name ? entry->tag->name : "";
}

void taglist_init_global(void)
{
	for (const char *tag : default_tags)
		taglist_add_tag(&g_tag_list, tag);
}

// Returns the record the list already has under this name, else tag itself. The caller must
// compare the two pointers to learn whether its record was linked. When no entry can be allocated
// it also returns tag, though it is not in the list.
struct divetag *taglist_add_divetag(struct tag_entry **tag_list, struct divetag *tag)
{
	const char *name = tag->name ? tag->name : "";
	for (struct tag_entry *e = *tag_list; e; e = e->next) {
		if (!strcmp(tag_name(e), name))
			return e->tag;
	}
	struct tag_entry **p = tag_list;
	// Walking the links rather than the entries lets an insertion at the head work like any other.
	while (*p && strcmp(tag_name(*p), name) <= 0)
		p = &(*p)->next;
	struct tag_entry *entry = (struct tag_entry *)malloc(sizeof(*entry));
	if (!entry)
		return tag;
	entry->tag = tag;
	entry->next = *p;
	*p = entry;
	return tag;
}

// The result is owned by g_tag_list, so the caller must not free it. Duplicates are found by the
// translated name, not by the key passed in.
struct divetag *taglist_add_tag(struct tag_entry **tag_list, const char *tag)
{
	if (!tag)
		tag = "";
	bool is_default = false;
	for (const char *d : default_tags) {
		if (!strcmp(d, tag)) {
			is_default = true;
			break;
		}
	}
	struct divetag *ret = (struct divetag *)calloc(1, sizeof(*ret));
	if (!ret)
		return NULL;
	if (is_default) {
		const char *translated = trGettext(tag);
		ret->name = strdup(translated ? translated : tag);
		ret->source = strdup(tag);
	} else {
		ret->name = strdup(tag);
	}
	struct divetag *shared = taglist_add_divetag(&g_tag_list, ret);
	// Another record means the name was known, and the new one is not needed.
	if (shared != ret) {
		taglist_free_divetag(ret);
	} else if (!taglist_contains(g_tag_list, ret->name)) {
		// the entry could not be allocated
		taglist_free_divetag(ret);
		return NULL;
	}
	// For the global list itself the record is already linked.
	if (tag_list != &g_tag_list)
		taglist_add_divetag(tag_list, shared);
	return shared;
}

void taglist_free_divetag(struct divetag *tag)
{
	if (!tag)
		return;
	free(tag->name);
	free(tag->source);
	free(tag);
}

void taglist_free(struct tag_entry *entry)
{
	while (entry) {
		struct tag_entry *next = entry->next;
		free(entry);
		entry = next;
	}
}

// Records of g_tag_list live until exit; any other record is a private copy made by copy_tl
// and belongs to the one list that holds it.
static bool is_shared_tag(const struct divetag *tag)
{
	for (const struct tag_entry *e = g_tag_list; e; e = e->next) {
		if (e->tag == tag)
			return true;
	}
	return false;
}

void taglist_free_with_copies(struct tag_entry *entry)
{
	// Records go first, since they are reached through the entries.
	for (struct tag_entry *e = entry; e; e = e->next) {
		if (e->tag && !is_shared_tag(e->tag))
			taglist_free_divetag(e->tag);
	}
	taglist_free(entry);
}

// The shared record for a tag: a private copy is never linked into a second list, where it
// would outlive the dive that owns it.
static struct divetag *shared_tag(struct divetag *tag)
{
	if (!tag || is_shared_tag(tag))
		return tag;
	// The key is preferred over the name, so a default tag is translated again and gets its
	// source.
	struct divetag *shared = taglist_add_tag(&g_tag_list, tag->source ? tag->source : tag->name);
	return shared ? shared : tag;
}

// Lists that link to shared records must be freed before this. Afterwards their pointers dangle,
// and with g_tag_list empty is_shared_tag would take the records for private copies and free them
// twice.
void taglist_free_global(void)
{
	struct tag_entry *entry = g_tag_list;
	g_tag_list = NULL;
	for (struct tag_entry *e = entry; e; e = e->next)
		taglist_free_divetag(e->tag);
	taglist_free(entry);
}

// Adds to whatever dst holds and leaves both sources unchanged; a name in both is linked once.
void taglist_merge(struct tag_entry **dst, struct tag_entry *src1, struct tag_entry *src2)
{
	for (struct tag_entry *e = src1; e; e = e->next)
		taglist_add_divetag(dst, shared_tag(e->tag));
	for (struct tag_entry *e = src2; e; e = e->next)
		taglist_add_divetag(dst, shared_tag(e->tag));
}

static bool tag_seen_before(const struct tag_entry *start, const struct tag_entry *before)
{
	for (; start && start != before; start = start->next) {
		if (same_string(tag_name(start), tag_name(before)))
			return true;
	}
	return false;
}

// Drops entries with an empty name and later repeats of a name. After a removal p stays put, as it
// already leads to the next entry. Only entries are freed, not their records.
void taglist_cleanup(struct tag_entry **tag_list)
{
	struct tag_entry **p = tag_list;
	while (*p) {
		struct tag_entry *e = *p;
		if (same_string(tag_name(e), "") || tag_seen_before(*tag_list, e)) {
			*p = e->next;
			free(e);
			continue;
		}
		p = &e->next;
	}
}

// Writes whole names only and returns the length without the terminator. For "boat" and "cave" a
// len of 10 gives "boat" and 4, because both need 4 + 2 + 4 characters plus the terminator.
int taglist_get_tagstring(struct tag_entry *tag_list, char *buffer, int len)
{
	if (!buffer || len <= 0)
		return 0;
	memset(buffer, 0, len);
	int i = 0;
	for (struct tag_entry *e = tag_list; e; e = e->next) {
		const char *name = tag_name(e);
		if (!*name)
			continue;
		size_t needed = i + (i ? 2 : 0) + strlen(name);
		if (needed >= (size_t)len)
			break;
		i += snprintf(buffer + i, len - i, "%s%s", i ? ", " : "", name);
	}
	return i;
}

bool taglist_contains(struct tag_entry *tag_list, const char *tag)
{
	for (struct tag_entry *e = tag_list; e; e = e->next) {
		if (same_string(tag_name(e), tag))
			return true;
	}
	return false;
}

bool taglist_contains_all(struct tag_entry *subtl, struct tag_entry *supertl)
{
	for (struct tag_entry *e = subtl; e; e = e->next) {
		if (!taglist_contains(supertl, tag_name(e)))
			return false;
	}
	return true;
}

// Inclusion both ways, so order and repeated names make no difference.
bool taglist_equal(struct tag_entry *tl1, struct tag_entry *tl2)
{
	return taglist_contains_all(tl1, tl2) && taglist_contains_all(tl2, tl1);
}

// Compares by name. The caller owns the entries of the new list, to be released with taglist_free,
// but not the shared records.
struct tag_entry *taglist_added(struct tag_entry *original_list, struct tag_entry *new_list)
{
	struct tag_entry *added = NULL;
	for (struct tag_entry *e = new_list; e; e = e->next) {
		if (!taglist_contains(original_list, tag_name(e)))
			taglist_add_tag(&added, tag_name(e));
	}
	return added;
}

void dump_taglist(const char *intro, struct tag_entry *tl)
{
	fputs(intro ? intro : "", stderr);
	const char *sep = "";
	for (struct tag_entry *e = tl; e; e = e->next) {
		fprintf(stderr, "%s %s", sep, tag_name(e));
		sep = ",";
	}
	fputc('\n', stderr);
}

int count_dives_with_tag(const char *tag)
{
	int count = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		// An empty tag asks for the dives that have no tag list at all.
		if (same_string(tag, "") ? !d->tag_list : taglist_contains(d->tag_list, tag))
			count++;
	}
	return count;
}

int count_dives_with_person(const char *person)
{
	int count = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		// An empty person counts the dives with neither buddy nor divemaster; otherwise a match in
		// either field counts the dive once.
		if (same_string(person, "")) {
			if (same_string(d->buddy, "") && same_string(d->divemaster, ""))
				count++;
		} else if (string_sequence_contains(d->buddy, person) ||
			   string_sequence_contains(d->divemaster, person)) {
			count++;
		}
	}
	return count;
}

int count_dives_with_location(const char *location)
{
	int count = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		if (same_string(get_dive_location(dive_table.dives[i]), location))
			count++;
	}
	return count;
}

int count_dives_with_suit(const char *suit)
{
	int count = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		if (same_string(dive_table.dives[i]->suit, suit))
			count++;
	}
	return count;
}
