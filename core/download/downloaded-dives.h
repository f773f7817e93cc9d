// What a download brought beside its dives, and the step that takes the dives the diver keeps
// into the log. The download runs on a thread of its own and never touches the log's tables: a
// dive's site is kept here with its id, and made a site of the log by the thread that owns it.
#ifndef CORE_DOWNLOAD_DOWNLOADED_DIVES_H
#define CORE_DOWNLOAD_DOWNLOADED_DIVES_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "core/units.h"

struct dive_table;

// The site of a downloaded dive, under the id the dive refers to.
struct downloaded_site {
	uint32_t uuid;
	std::string name;
	degrees_t latitude, longitude;
};

// The computer a download read, under the id its walk ended with.
struct downloaded_computer {
	std::string model, serial, firmware;
	uint32_t deviceid = 0;
};

struct downloaded_sites {
	std::vector<downloaded_site> sites;
	bool new_trip = false; // the dives kept go into a trip of their own
	// Joins the known computers when the download is taken in, never when it is discarded.
	std::optional<downloaded_computer> computer;
};

// The sites of the dives in downloadTable.
extern struct downloaded_sites downloadSites;

// On the thread that owns the log: the dives of the table that keep() answers true for (given
// their index) go into the log, each with its site, the others are freed; the table and its sites
// are emptied, and the log takes in the new dives (merged, numbered, grouped into trips).
// The log is taken as it is now: the dives it holds, whatever the diver changed during the
// download, and what the new dives' CNS owes to the dives before them.
// A site goes in under the dive's id; when the log has a site of that id already (the dive was
// downloaded before) or one of the same name, the dive joins that one, which stays as it is.
// The download's computer is registered, also when no dive is kept.
// False, with nothing done, while a read on a worker holds the log's tables: the dives are taken
// in once it has been taken (core/file-read.h).
bool record_downloaded_dives(struct dive_table *table, struct downloaded_sites *sites,
			     const std::vector<bool> &keep);

#endif
