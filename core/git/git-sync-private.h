#ifndef CORE_GIT_GIT_SYNC_PRIVATE_H
#define CORE_GIT_GIT_SYNC_PRIVATE_H

// What the sync with the remote (git-sync) and the making and checking of the local copy
// (git-cache) share.

#include <git2.h>

#include <string>

// The library's last error message, cleared.
std::string last_git_message(void);

// "http.proxy" of the repository: the configured HTTP proxy without its user and password.
void set_git_proxy(git_repository *repo, bool https);

// Moves the cache at `path` aside (recorded for the rescue) and says so; `unpushed` names a commit
// that only the moved copy holds. Always -1.
int cleanup_local_cache(const std::string &path, const std::string &unpushed = std::string());

// The branch's upstream is the branch of that name on "origin" (its configuration).
void follow_origin(git_repository *repo, const char *branch);

#endif
