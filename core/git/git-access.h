// Git storage names, opening a local repository, the progress callback of git work and the
// commit id last loaded or saved.
#ifndef CORE_GIT_GIT_ACCESS_H
#define CORE_GIT_GIT_ACCESS_H

#include <git2.h>

#include <string>

// Returned by is_git_repository (git-sync.h) in place of a handle for a git name that cannot be used.
#define unusable_git_repository ((git_repository *)3)

enum remote_transport { RT_OTHER, RT_HTTPS, RT_SSH };

// The parts of a git storage name "location[branch]".
struct git_storage_name {
	char *location; // "file://" and trailing slashes dropped; user name taken out of https URLs
	char *branch;
	char *https_user; // the user name an https URL carried, none otherwise
	bool is_remote;	  // the location is a URL ("scheme://", scheme of a-z only)
	enum remote_transport transport;
};

// Splits a name; false (and nothing allocated) when the name is no git storage name.
bool split_git_storage_name(const char *filename, struct git_storage_name *out);
void free_git_storage_name(struct git_storage_name *name);
enum remote_transport remote_transport_of(const char *url);
// The URL contains the cloud git base URL of the preferences.
bool is_cloud_git_url(const char *url);

// "location[branch]": the branch between the last "[" and the final "]", the location before it
// without a "file://" prefix and trailing slashes. False when the name is not in that form.
bool split_location_and_branch(const std::string &name, std::string &loc, std::string &branch);
// A repository in a local folder; unusable_git_repository when there is none to open.
git_repository *open_local_git_repository(const char *loc);
char *get_local_dir(const char *remote, const char *branch);

// Progress of git work: one callback, a text in, non-zero aborts a running transfer.
void set_git_update_cb(int (*cb)(const char *));
int git_storage_update_progress(const char *text);

// The 40 hexadecimal digits of the commit last loaded or saved, or none.
extern const char *saved_git_id;
void clear_git_id(void);
void set_git_id(const git_oid *id);

// Tip of a branch: 40 hexadecimal digits in a static buffer, none when it cannot be resolved.
const char *get_sha(git_repository *repo, const char *branch);

// The author of our commits: the repository's configured identity, else the user's account
// with "Tolvenmark" and a placeholder e-mail for what the system does not know.
int get_authorship(git_repository *repo, git_signature **author);

#endif
