// Reading a dive log from the tree of a branch's tip commit (git_load_dives in git-access.h).
// The line grammar and the name rules are exposed here for the tests and the writer's checks.
#ifndef CORE_LOAD_GIT_H
#define CORE_LOAD_GIT_H

#include <git2.h>

#include <string>
#include <vector>

#include "core/units.h"

// One line of a file: the line as the keyword handlers see it (each quoted string reduced to
// its opening quote, at most 500 characters kept) and the strings' contents in order.
struct git_line {
	std::string line;
	std::vector<std::string> strings;
};

// Reads the line that starts at p (buffer ends at end); returns where the next line starts.
const char *git_read_line(const char *p, const char *end, struct git_line *out);

// key=value pairs separated by white space; a value that is a lone opening quote takes the next
// string of the list. Calls fn for each pair; stops and returns false when fn does.
typedef bool (*git_keyvalue_fn)(void *data, const std::string &key, const std::string &value);
// first_string is the index of the string that the first quoted value takes.
void git_for_each_keyvalue(const char *line, const std::vector<std::string> &strings, size_t first_string,
			   git_keyvalue_fn fn, void *data);

// The number notations of the format; the unit text behind the number is ignored.
int git_get_milli(const char *text);
temperature_t git_get_temperature(const char *text);
fraction_t git_get_fraction(const char *text);
int git_get_salinity(const char *text);
duration_t git_get_duration(const char *text);
uint32_t git_get_hex(const char *text);

// Directory rules of the reader.
enum git_dir_kind { GIT_DIR_SKIP, GIT_DIR_ENTER, GIT_DIR_TRIP, GIT_DIR_DIVE };
// parent is the path of the parent directory ("" or ending in "/"); for a trip or a dive
// *when receives its start.
enum git_dir_kind git_classify_dir(const char *parent, const char *name, timestamp_t *when);
// A picture file name: sign, hours, minutes, seconds with "=" or ":"; false when it is none.
bool git_picture_offset(const char *name, int *offset);
// A picture hash and file extension that may become a file name in the picture folder.
bool git_safe_picture_hash(const char *hash);
bool git_safe_picture_extension(const char *ext);

// Broken-down time of a stored timestamp (no time zone), with the weekday 0 = Sunday.
void git_split_time(timestamp_t when, int *year, int *month, int *day, int *h, int *m, int *s, int *wday);

// Valid dates of stored dives: every year the writer can write.
bool git_valid_date(int year, int month, int day);

// What a load of a commit gives, dive by dive, read without touching the log in memory; for the
// check of a merge before it is committed.
struct git_dive_summary {
	timestamp_t when = 0;
	bool repeated_sample_time = false; // a dive computer holds two samples at one time
};
int git_read_dive_summary(git_repository *repo, const git_oid *commit, std::vector<git_dive_summary> *out);

#endif
