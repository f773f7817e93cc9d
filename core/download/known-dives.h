// What a download needs to know of the dives already in the log. The copy is made on the thread
// that owns the log when the download starts; the download's own thread reads only the copy, so
// the diver can delete, add or re-date dives meanwhile.
#ifndef CORE_DOWNLOAD_KNOWN_DIVES_H
#define CORE_DOWNLOAD_KNOWN_DIVES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "core/units.h"

struct divecomputer;

// One dive computer's record of a dive of the log, by what tells downloads apart.
struct known_computer {
	std::string model;
	std::string serial;
	uint32_t deviceid = 0, diveid = 0;
	timestamp_t when = 0;
};

struct known_dive {
	timestamp_t when = 0;
	std::vector<known_computer> computers;
};

// A computer of the known computers' list, by what the walk tells computers apart with.
struct known_device {
	std::string model, serial;
	uint32_t deviceid = 0;
};

// The log's dives in the table's order (oldest first once the log is sorted), and its known
// computers by id.
struct known_dives {
	std::vector<known_dive> dives;
	std::vector<known_device> devices;
};

// On the thread that owns the log: the copy of what the log holds now.
void copy_known_dives(struct known_dives *out);

// The dive of the copy that this downloaded computer record already is, newest first; none when
// there is none (or no copy).
const struct known_dive *find_known_dive(const struct known_dives *known, const struct divecomputer *dc);

#endif
