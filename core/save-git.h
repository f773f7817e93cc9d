// Writing the dive log as a tree of text files and committing it (git_save_dives and
// do_git_save in git-access.h). The format pieces are exposed for the tests.
#ifndef CORE_SAVE_GIT_H
#define CORE_SAVE_GIT_H

#include <stddef.h>

#include "core/units.h"

struct membuffer;
struct dive;
struct divecomputer;
struct dive_site;
struct dive_trip;

// A quoted string with the escapes of the format.
void put_git_quoted(struct membuffer *b, const char *text);

// Names of the tree's entries; buffers of 64 bytes are enough for all of them.
void git_trip_label(const char *location, char *buf, size_t size);
void git_trip_dir_name(const struct dive_trip *trip, char *buf, size_t size);
// ref_year/ref_month 0: always written.
void git_dive_dir_name(timestamp_t when, int ref_year, int ref_month, char *buf, size_t size);
void git_picture_name(int offset, char *buf, size_t size);

// File contents.
void git_save_settings(struct membuffer *b);
void git_save_site(struct membuffer *b, const struct dive_site *ds);
void git_save_trip_file(struct membuffer *b, const struct dive_trip *trip);
void git_save_dive_file(struct membuffer *b, struct dive *dive);
void git_save_dc_file(struct membuffer *b, struct dive *dive, struct divecomputer *dc);

// The commit message for the current dive table.
void git_commit_message(struct membuffer *b, bool create_empty);

#endif
