// The local cache of remote git repositories and its synchronisation with the remote: clone,
// fetch, fast-forward, merge and push, with the proxy. The callbacks it hands to the library
// (credentials, certificate decisions, progress) are in git-callbacks.h.
#ifndef CORE_GIT_GIT_SYNC_H
#define CORE_GIT_GIT_SYNC_H

#include <git2.h>

#include <string>
#include <vector>

#include "core/git/git-access.h"
#include "core/git/git-callbacks.h"

// The remote being opened is the cloud repository; set on each open of a remote, read by every
// later sync and save.
extern bool is_tolvenmark_cloud;

// Opens the repository behind a git storage name: a remote through its local cache (kept in step
// by the sync below), else the local folder. None: not a git storage name.
// unusable_git_repository: a dry run, or a repository that could not be opened. The caller owns
// the handle and the texts; a dry run needs remote.
git_repository *is_git_repository(const char *filename, const char **branchp, const char **remote,
				  bool dry_run);

// The cache repository of a remote URL, cloned when missing (cloud only) and brought in step
// with the remote. None when there is no usable cache.
git_repository *get_remote_repo(const char *remote, const char *branch, enum remote_transport rt);

// Brings the cache in step with the remote: 0 when done, skipped or impossible (the cache is used
// as it is), else the failed step's result.
int sync_with_remote(git_repository *repo, const char *remote, const char *branch, enum remote_transport rt);

// The branch's upstream (a local branch), as git_branch_upstream finds it, without the remote
// lookup whose configuration scan this libgit2 leaks: 0, GIT_ENOTFOUND or the library's error.
int branch_upstream(git_reference **out, git_reference *branch);

// An empty repository with a work tree at the name's text before its first "[": 0 or the
// library's error code.
int git_create_local_repo(const char *filename);

// The merge of a sync took a commit whose dives are not those in memory. The id of the merge
// commit (40 hex digits) or none; saved_git_id keeps naming the commit the dives came from.
extern const char *merged_git_id;

// What the merges of syncs decided for the diver (dives kept twice or restored), one line each,
// since the last call; the caller shows them once its own progress messages are done.
std::string take_sync_notices(void);

// A cloud copy on this device whose log cannot be read because it is damaged (not for its
// permissions), unless `loaded` (the commit the log in view was read from) is its branch's tip, is
// moved aside while the cloud can be reached, for the sync that follows to take a fresh copy and
// the rescue what only the old one held (take_moved_copy). Whether it was moved.
bool put_aside_unreadable_copy(const char *name, const char *loaded);

// After a read of a cloud copy failed: when the copy is damaged, says so in words (report_damaged_log)
// and that a sync that reaches the server replaces it. Whether it did.
bool say_damaged_cloud_copy(const char *name);

// The copies put aside that the rescue is to take in, newest first: the one this sync moved and
// those whose rescue never ended (take_moved_copy, pending_moved_copies); empty when none.
std::vector<std::string> moved_copies_to_rescue(const char *name);

// Whether the local copy in `dir` holds no log of the branch: there is none, or a clone was cut
// short there (no branch, no save on it), which the next open that reaches the cloud makes again.
bool copy_holds_no_log(const char *dir, const char *branch);

// A local copy that the program may not read (its permissions) is left as it is, never moved
// aside and replaced. What was said of it, in words, since the last call ("" when nothing).
std::string take_copy_access_problem(void);
// The check of whether the program may use a path, access(2) when none is given; tests running
// as root, whom the mode bits do not stop, put their own.
void set_copy_access_check(int (*check)(const char *path, int mode));

#endif
