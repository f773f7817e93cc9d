// What a damaged local copy of an account held that the cloud never had. The copy is moved aside
// and a fresh one is taken from the cloud; the dives that were only on this device are read from
// the saves of the old copy that can still be read and put into the log in memory, so that the
// next save and sync make them part of the fresh copy.
#ifndef CORE_GIT_GIT_RESCUE_H
#define CORE_GIT_GIT_RESCUE_H

#include <string>
#include <vector>

#include <git2.h>

#include "core/units.h"

// A save of a local copy: its commit and when the copy's reflog says it was made.
struct local_save {
	std::string commit;
	timestamp_t when = 0;
};

// The saves of the copy at `path` that may hold what never reached the cloud, newest first: the
// branch tip and the commits its reflogs name, down to the last one the copy had from the cloud
// (its remote branch), which goes into *synced (empty when not known or not readable).
std::vector<local_save> unsynced_saves(const std::string &path, const char *branch, std::string *synced);

struct copy_rescue {
	// Starts of the dives put into the log.
	std::vector<timestamp_t> taken;
	// Saves of the copy that could not be read: what they held beyond the others is lost.
	std::vector<local_save> lost;
	// Starts of dives whose files could not be read in any save, one per dive, and which the log
	// does not hold (that very dive, not one of the same start): the rest of their save was taken in.
	std::vector<timestamp_t> unreadable;
};

// A log to take from: a git repository and the revision to read.
struct rescue_source {
	std::string path;
	std::string revision;
};

// Reads `first` (the log that was in view, when given) and then the unsynced saves of the copies
// moved aside to `moved` (newest first) on top of the log in memory, and keeps of what they brought
// only the dives whose identity neither the log held before nor the cloud's last state known to a
// copy holds: a dive deleted in the cloud since does not come back. Newer reads win over older
// ones, and a dive held by several copies is taken and named once.
copy_rescue rescue_moved_copies(const std::vector<std::string> &moved, const char *branch,
				const rescue_source *first);

// A commit whose tree can be looked up; the files below it are checked by a read.
bool commit_is_readable(git_repository *repo, const git_oid *id);

// The copy the cloud sync moved aside since the last call (empty when none), for the rescue.
std::string take_moved_copy(void);
// Records a copy moved aside; it is marked as waiting for its rescue until moved_copy_rescued.
void record_moved_copy(const std::string &path);
// The copies put aside from the folder `dir` (as `dir`.N) whose rescue never ended (a quit during
// it, a save that failed, another copy put aside meanwhile), newest first.
std::vector<std::string> pending_moved_copies(const std::string &dir);
// What only the copy held is in the log and saved, or named as lost: no sync takes it in again.
void moved_copy_rescued(const std::string &path);

#endif
