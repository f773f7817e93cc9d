// Reading a dive log from the tree of a branch's tip commit.
// The format it reads is in git-format.h.
#ifndef CORE_GIT_LOAD_GIT_H
#define CORE_GIT_LOAD_GIT_H

#include <git2.h>

#include <vector>

#include "core/git/git-format.h"

// What a load of a commit gives, dive by dive, read without touching the log in memory; for the
// check of a merge before it is committed.
struct git_dive_summary {
	timestamp_t when = 0;
	bool repeated_sample_time = false; // a dive computer holds two samples at one time
};
int git_read_dive_summary(git_repository *repo, const git_oid *commit, std::vector<git_dive_summary> *out);

// Loads the branch's tip into the log. Takes over the repository and the branch text, also when
// the repository is unusable_git_repository (the callers of the file layer hand the text over
// in every case).
int git_load_dives(git_repository *repo, const char *branch);
// git_load_dives with up to workers threads reading the files ahead of the walk (0: every file
// is read by the walk itself); git_load_dives picks the number from the machine's cores.
int git_load_dives_reading_ahead(git_repository *repo, const char *branch, int workers);

#endif
