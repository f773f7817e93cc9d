#ifndef CORE_GIT_LOAD_GIT_PRIVATE_H
#define CORE_GIT_LOAD_GIT_PRIVATE_H

// What the git reader's file walk and its line handlers share: the reader state and the keyword
// tables of each kind of file.

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/git/git-access.h"
#include "core/git/git-format.h"
#include "core/git/load-git.h"

struct dive;
struct divecomputer;
struct dive_site;
struct picture;
struct dive_trip;

namespace git_load
{

struct picture_entry {
	std::string data;
	std::string hash;
};

class blob_prefetcher;

struct reader {
	git_repository *repo = nullptr;
	blob_prefetcher *prefetch = nullptr; // during a walk, when files are read ahead
	struct dive *active_dive = nullptr;
	struct dive_trip *active_trip = nullptr;
	struct divecomputer *active_dc = nullptr;
	struct dive_site *active_site = nullptr;
	struct picture *active_picture = nullptr;
	int cylinder_index = 0, weightsystem_index = 0;
	int o2pressure_sensor = 1;
	std::vector<picture_entry> pel;
	// A read for checking only: the settings and picture files stay as they are.
	bool check_only = false;
	// Files of the log that could not be read: the log in memory is not the stored one.
	int unreadable = 0;
};

extern reader state;

typedef void (*line_fn)(char *rest, const struct git_line &l);

struct keyword_action {
	const char *keyword;
	line_fn fn;
};

// Sorted by keyword.
struct keyword_table {
	const keyword_action *actions;
	size_t count;
};

extern const keyword_table settings_keywords, site_keywords, trip_keywords, dive_keywords, dc_keywords;

// A sample line of a dive computer file (a line that starts with its time, not a keyword).
void parse_sample_line(const char *text);
// The same into dc, whose first sample takes its sensors from o2pressure_sensor. Without report
// it stops at the first fault it would report and returns false (the caller reads the file again
// the reporting way); false also when no sample could be added.
bool parse_sample_into(struct divecomputer *dc, int o2pressure_sensor, const char *text, bool report);

// The lines of a dive computer file: keyword(line) for a keyword line as the line grammar reads
// it, sample(text) for any other line but an empty one. Stops when either returns false.
template <typename Keyword, typename Sample>
bool for_each_dc_line(const char *p, const char *end, Keyword keyword, Sample sample)
{
	struct git_line l;
	char text[GIT_MAX_LINE + 1];
	while (p < end) {
		// A sample line without strings is its text as it stands: the grammar need not copy it.
		const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
		size_t len = (size_t)((nl ? nl : end) - p);
		if (len && len <= GIT_MAX_LINE && !(*p >= 'a' && *p <= 'z') && !memchr(p, '"', len)) {
			memcpy(text, p, len);
			text[len] = '\0';
			p = nl ? nl + 1 : end;
			if (!sample((const char *)text))
				return false;
			continue;
		}
		p = git_read_line(p, end, &l);
		if (l.line[0] >= 'a' && l.line[0] <= 'z') {
			if (!keyword(l))
				return false;
		} else if (!l.line.empty() && !sample(l.line.c_str())) {
			return false;
		}
	}
	return true;
}

const char *first_string(const struct git_line &l);
char *copy_first(const struct git_line &l);
// Frees the old text and keeps the new one.
void replace(char **field, char *value);
void replace_const(const char **field, char *value);

} // namespace git_load

#endif
