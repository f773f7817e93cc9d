// The three-way merge of two histories of a dive log in git storage: files of the log that both
// sides changed are merged as records (field by field against the merge base), never as lines.
#ifndef GIT_MERGE_H
#define GIT_MERGE_H

#include <git2.h>

#include <string>
#include <vector>

#include "core/units.h"

struct log_merge_result {
	git_oid tree;
	// What the merge decided for the diver, in plain words.
	std::vector<std::string> notices;
	// The start of every dive of the merged tree, and of the dives whose records were combined.
	std::vector<timestamp_t> dives;
	std::vector<timestamp_t> combined;
};

// 0 and *out filled, or -1 (with the reason in *why) when a file outside the log cannot be merged.
int merge_log_trees(git_repository *repo, git_tree *base, git_tree *ours, git_tree *theirs,
		    log_merge_result *out, std::string *why);

// The record merge of one file's texts (exposed for the tests). *merged gets the merge, with
// this side's value where both sides changed a field differently; false then. A missing side is
// an empty text.
bool merge_log_record(const std::string &base, const std::string &ours, const std::string &theirs,
		      std::string *merged);

#endif
