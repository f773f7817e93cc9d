// Writing the dive log as a tree of text files and committing it. The file contents are exposed
// for the tests; the format they are written in is in git-format.h.
#ifndef CORE_GIT_SAVE_GIT_H
#define CORE_GIT_SAVE_GIT_H

#include <stddef.h>

#include <set>
#include <string>
#include <vector>

#include <git2.h>

#include "core/git/git-format.h"

struct membuffer;
struct dive;
struct divecomputer;
struct dive_site;
struct dive_trip;
struct picture;

// Saving the log (all dives, or the selected ones) as a commit on the branch. Both take over the
// repository and the branch text, also when the repository is unusable_git_repository.
int git_save_dives(git_repository *repo, const char *branch, const char *remote, bool select_only);
int do_git_save(git_repository *repo, const char *branch, const char *remote, bool select_only,
		bool create_empty);
// Brings a checked-out work tree from the parent commit's tree to the saved tree; local changes
// to those files make it fail.
int update_git_checkout(git_repository *repo, git_object *parent, git_tree *tree);
// The same for the files (paths from the top) that differ between the two trees, when they are
// files changed or added, clean on disk, and plainly indexed: 1 when done, 0 when nothing was
// touched and the library's checkout is to do it, -1 on a failure once files were written.
int update_worktree_directly(git_repository *repo, git_tree *from, git_tree *to,
			     const std::vector<std::string> &changed);
// An index file's bytes read as update_worktree_directly reads them: the paths of its entries, and
// the file as it writes it again when no entry changes, with the cached trees of the changed
// folders ("" the top) out of date. False when the update would leave that index to the library.
bool patchable_index(const std::string &bytes, const std::set<std::string> &changed_dirs,
		     std::vector<std::string> *paths, std::string *written);

// File contents.
void git_save_settings(struct membuffer *b);
void git_save_site(struct membuffer *b, const struct dive_site *ds);
void git_save_trip_file(struct membuffer *b, const struct dive_trip *trip);
void git_save_dive_file(struct membuffer *b, struct dive *dive);
void git_save_dc_file(struct membuffer *b, struct dive *dive, struct divecomputer *dc);
void git_save_picture_file(struct membuffer *b, const struct picture *pic);

// The commit message for the current dive table.
void git_commit_message(struct membuffer *b, bool create_empty);
// The dive the next commit message names instead of the latest one: the dive an action changed,
// also one just deleted (named as it is now). A commit message takes it and forgets it; none
// forgets it too.
void set_git_commit_dive(const struct dive *dive);

#endif
