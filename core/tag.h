// Tags: shared tag records in g_tag_list and the sorted tag lists of dives.
#ifndef CORE_TAG_H
#define CORE_TAG_H

#include "core/dive.h"

extern struct tag_entry *g_tag_list;
extern const char *default_tags[19];

void taglist_init_global(void);
struct divetag *taglist_add_tag(struct tag_entry **tag_list, const char *tag);
struct divetag *taglist_add_divetag(struct tag_entry **tag_list, struct divetag *tag);
void taglist_free_divetag(struct divetag *tag);
void taglist_free(struct tag_entry *entry);
// Releases the entries of a dive's list and the private tag records that copy_tl made for it;
// the shared records of g_tag_list stay.
void taglist_free_with_copies(struct tag_entry *entry);
void taglist_merge(struct tag_entry **dst, struct tag_entry *src1, struct tag_entry *src2);
void taglist_cleanup(struct tag_entry **tag_list);
int taglist_get_tagstring(struct tag_entry *tag_list, char *buffer, int len);
bool taglist_contains(struct tag_entry *tag_list, const char *tag);
bool taglist_contains_all(struct tag_entry *subtl, struct tag_entry *supertl);
bool taglist_equal(struct tag_entry *tl1, struct tag_entry *tl2);
struct tag_entry *taglist_added(struct tag_entry *original_list, struct tag_entry *new_list);
void dump_taglist(const char *intro, struct tag_entry *tl);
// Releases g_tag_list with its shared records (at exit).
void taglist_free_global(void);

int count_dives_with_tag(const char *tag);
int count_dives_with_person(const char *person);
int count_dives_with_location(const char *location);
int count_dives_with_suit(const char *suit);

#endif
