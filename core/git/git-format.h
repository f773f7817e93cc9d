// The git dive log format: the names of the tree's directories and files, the number
// notations and the line grammar, shared by the reader (load-git.cpp) and the writer
// (save-git.cpp).
#ifndef CORE_GIT_GIT_FORMAT_H
#define CORE_GIT_GIT_FORMAT_H

#include <stddef.h>

#include <string>
#include <vector>

#include "core/units.h"

struct git_oid;

#define GIT_FORMAT_VERSION 3

struct membuffer;
struct dive_trip;

// ---- line grammar ----

// One line of a file: the line as the keyword handlers see it (each quoted string reduced to
// its opening quote, at most 500 characters kept) and the strings' contents in order.
struct git_line {
	std::string line;
	std::vector<std::string> strings;
};

// A line keeps at most this many characters; the rest of it is dropped.
#define GIT_MAX_LINE 500

// Reads the line that starts at p (buffer ends at end); returns where the next line starts.
const char *git_read_line(const char *p, const char *end, struct git_line *out);

// key=value pairs separated by white space; a value that is a lone opening quote takes the next
// string of the list. Calls fn for each pair; stops and returns false when fn does.
typedef bool (*git_keyvalue_fn)(void *data, const std::string &key, const std::string &value);
// first_string is the index of the string that the first quoted value takes.
void git_for_each_keyvalue(const char *line, const std::vector<std::string> &strings, size_t first_string,
			   git_keyvalue_fn fn, void *data);

// A quoted string with the escapes of the format.
void put_git_quoted(struct membuffer *b, const char *text);

// ---- number notations ----

// The number notations of the format; the unit text behind the number is ignored.
int git_get_milli(const char *text);
temperature_t git_get_temperature(const char *text);
fraction_t git_get_fraction(const char *text);
int git_get_salinity(const char *text);
duration_t git_get_duration(const char *text);
uint32_t git_get_hex(const char *text);
int git_get_int(const char *text);
// Thousandths of value into *milli when they fit an int; otherwise reports text and returns false.
bool git_milli_fits(double value, const char *text, int *milli);
// The same without a report.
bool git_milli_in_range(double value, int *milli);

// ---- calendar ----

// Broken-down time of a stored timestamp (no time zone), with the weekday 0 = Sunday.
void git_split_time(timestamp_t when, int *year, int *month, int *day, int *h, int *m, int *s, int *wday);
struct git_date_parts {
	int year, month, day, hour, min, sec, wday;
};
git_date_parts git_split_date(timestamp_t when);

// Valid dates of stored dives: every year the writer can write.
bool git_valid_date(int year, int month, int day);

// The "date" and "time" lines of trips and dive computers: replace that part of *when; an
// invalid text leaves it unchanged.
void git_update_date(timestamp_t *when, const char *text);
void git_update_time(timestamp_t *when, const char *text);

// ---- names ----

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

// Names of the tree's entries; buffers of 64 bytes are enough for all of them.
void git_trip_label(const char *location, char *buf, size_t size);
void git_trip_dir_name(const struct dive_trip *trip, char *buf, size_t size);
// ref_year/ref_month 0: always written.
void git_dive_dir_name(timestamp_t when, int ref_year, int ref_month, char *buf, size_t size);
void git_picture_name(int offset, char *buf, size_t size);
// A name already taken in a tree, made unique by the start of the entry's id.
std::string git_unique_name(const std::string &name, const struct git_oid *id);

// ---- dive identity ----

// A dive file holds the dive's identity on a line of its own ("Identity" and 16 hexadecimal
// digits); readers that do not know the line pass over it, as over every line that does not
// start with a lower-case keyword. A dive stored without one is known by its directory's tree id.
void git_put_dive_identity(struct membuffer *b, uint64_t identity);
bool git_find_dive_identity(const char *text, size_t size, uint64_t *identity);
uint64_t git_derived_dive_identity(const unsigned char tree_id[20]);
// A fresh identity, never 0.
uint64_t git_new_dive_identity(void);
// Of dives listed in the order that decides which keeps a shared identity (0: none), the
// positions of those whose identity an earlier one already has, ascending: a copied or split
// dive that is to get an identity of its own.
std::vector<size_t> git_repeated_identities(const std::vector<uint64_t> &identities);

// ---- object ids ----

// The id of an object of this type ("blob", "tree") and content: the SHA-1 of its header and
// content, without the library's check for crafted collisions, which makes its hash several
// times slower. For finding and checking objects only; whatever is written goes through the
// library. 0, or -1 when the type does not fit the header.
int object_id_of(struct git_oid *id, const char *type, const void *data, size_t len);

#endif
