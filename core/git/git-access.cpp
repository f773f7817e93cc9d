/*
 * Holds the groundwork of the git storage: the id of the saved commit, the progress callback, the
 * splitting of storage names, the opening of repositories and the author of new commits. A storage
 * name is a location followed by a branch in brackets. A local location can be opened directly,
 * while get_local_dir derives a directory for a remote and its branch.
 */
#include "core/git/git-access.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "core/errorhelper.h"
#include "core/git/git-compat.h"
#include "core/git/git-guard.h"
#include "core/membuffer.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/sha1.h"

// Null or a pointer to the buffer below, which set_git_id overwrites; copy the text to keep an id.
const char *saved_git_id = nullptr;

static char saved_git_id_buf[GIT_OID_HEXSZ + 1];

void clear_git_id(void)
{
	saved_git_id = nullptr;
}

void set_git_id(const git_oid *id)
{
	git_oid_tostr(saved_git_id_buf, sizeof(saved_git_id_buf), id);
	saved_git_id = saved_git_id_buf;
}

static int (*update_progress_cb)(const char *) = nullptr;

void set_git_update_cb(int (*cb)(const char *))
{
	update_progress_cb = cb;
}

// Without a callback this returns 0, otherwise whatever the callback returned.
int git_storage_update_progress(const char *text)
{
	return update_progress_cb ? update_progress_cb(text) : 0;
}

enum remote_transport remote_transport_of(const char *url)
{
	if (!strncmp(url, "ssh://", 6))
		return RT_SSH;
	if (!strncmp(url, "https://", 8))
		return RT_HTTPS;
	return RT_OTHER;
}

bool is_cloud_git_url(const char *url)
{
	return url && prefs.cloud_git_url && *prefs.cloud_git_url && strstr(url, prefs.cloud_git_url);
}

// A run of a-z (possibly empty) followed by "://".
static bool is_url(const std::string &loc)
{
	size_t i = 0;
	while (i < loc.size() && loc[i] >= 'a' && loc[i] <= 'z')
		i++;
	return loc.compare(i, 3, "://") == 0;
}

// The last opening bracket counts, so the location may contain brackets itself. "/home/x[main]"
// has 13 characters and the bracket at 7, so the branch has 13 - 7 - 2 = 4. On false, loc and
// branch may already be changed.
bool split_location_and_branch(const std::string &name, std::string &loc, std::string &branch)
{
	if (name.empty() || name.back() != ']')
		return false;
	size_t open = name.rfind('[');
	if (open == std::string::npos)
		return false;
	branch = name.substr(open + 1, name.size() - open - 2);
	loc = name.substr(0, open);
	if (loc.compare(0, 7, "file://") == 0)
		loc.erase(0, 7);
	while (!loc.empty() && loc.back() == '/')
		loc.pop_back();
	return !loc.empty();
}

// The strings are allocated here and released by free_git_storage_name. On false, out is
// untouched.
bool split_git_storage_name(const char *filename, struct git_storage_name *out)
{
	if (!filename)
		return false;
	std::string loc, branch;
	if (!split_location_and_branch(filename, loc, branch))
		return false;

	out->is_remote = is_url(loc);
	out->transport = out->is_remote ? remote_transport_of(loc.c_str()) : RT_OTHER;
	out->https_user = nullptr;
	if (out->transport == RT_HTTPS) {
		// The user may be an e-mail address: the host starts after the last at sign.
		size_t slash = loc.find('/', 8);
		// The search stops at the first slash after the scheme, so an at sign in the path is
		// ignored. With a@b@host the user is a@b, and only the host stays in the location.
		size_t at = loc.rfind('@', slash == std::string::npos ? std::string::npos : slash);
		if (at != std::string::npos && at >= 8) {
			out->https_user = strdup(loc.substr(8, at - 8).c_str());
			loc.erase(8, at - 8 + 1);
		}
	}
	out->location = strdup(loc.c_str());
	out->branch = strdup(branch.c_str());
	return true;
}

// Frees the strings but not the struct; the cleared pointers make a second call harmless.
void free_git_storage_name(struct git_storage_name *name)
{
	free(name->location);
	free(name->branch);
	free(name->https_user);
	name->location = name->branch = name->https_user = nullptr;
}

// Failure is told by unusable_git_repository, not by null, so callers must compare with that.
git_repository *open_local_git_repository(const char *loc)
{
	struct stat st;
	if (stat(loc, &st) != 0 || !S_ISDIR(st.st_mode)) {
		if (verbose)
			fprintf(stderr, "loc %s wasn't found or is not a directory\n", loc);
		return unusable_git_repository;
	}
	git_repository *repo = nullptr;
	bool opened = false;
	int error = open_guarded_repository(&repo, loc, &opened);
	if (error != 0 && opened) {
		report_error("Unable to read the git repository at '%s' (%s)", loc,
			     compat_last_error_message());
	} else if (error != 0) {
		// A repository of another user is refused by the library; say why, since the user
		// can act on it (the other errors are simply "no repository here").
		if (compat_is_owner_error(error, loc))
			report_error("Repository at '%s' belongs to another user; not opening it", loc);
		else if (verbose)
			fprintf(stderr, "loc %s wasn't found or is not a directory\n", loc);
	}
	if (error != 0) {
		git_error_clear();
		return unusable_git_repository;
	}
	return repo;
}

// The result sits in a static buffer that the next successful call overwrites. It is null when
// there is no usable repository, branch or commit.
const char *get_sha(git_repository *repo, const char *branch)
{
	static char sha[GIT_OID_HEXSZ + 1];
	if (!repo || repo == unusable_git_repository || !branch)
		return nullptr;
	git_object *object = nullptr;
	if (git_revparse_single(&object, repo, branch) != 0) {
		git_error_clear();
		report_error("Unable to look up revision '%s'", branch);
		return nullptr;
	}
	git_object *commit = nullptr;
	// An annotated tag is followed to its commit here, while a tree or blob fails.
	int error = git_object_peel(&commit, object, GIT_OBJECT_COMMIT);
	git_object_free(object);
	if (error != 0) {
		git_error_clear();
		report_error("Revision '%s' is not a valid commit", branch);
		return nullptr;
	}
	git_oid_tostr(sha, sizeof(sha), git_object_id(commit));
	git_object_free(commit);
	return sha;
}

// The same remote and branch give the same directory name each time; with another hash input or
// length, existing local copies would no longer be found.
char *get_local_dir(const char *remote, const char *branch)
{
	unsigned char hash[20];
	struct sha1_ctx ctx;
	sha1_init(&ctx);
	sha1_update(&ctx, remote, strlen(remote));
	// The NUL byte between the texts keeps "ab" with "c" from hashing like "a" with "bc".
	sha1_update(&ctx, "", 1);
	sha1_update(&ctx, branch, strlen(branch));
	sha1_final(hash, &ctx);
	return format_string("%s/cloudstorage/%02x%02x%02x%02x%02x%02x%02x%02x", system_default_directory(),
			     hash[0], hash[1], hash[2], hash[3], hash[4], hash[5], hash[6], hash[7]);
}

// The e-mail of commits made where neither git nor the system knows the user's address.
static const char placeholder_email[] = "tolvenmark@localhost";

int get_authorship(git_repository *repo, git_signature **author)
{
	if (git_signature_default(author, repo) == 0)
		return 0;
	git_error_clear();
	struct user_info user = {"Tolvenmark", placeholder_email};
	tolvenmark_user_info(&user);
	int ret = git_signature_now(author, user.name, user.email);
	// This compares pointers, not text: the placeholder is a static array and must not be freed.
	if (user.email != placeholder_email)
		free((void *)user.email);
	return ret;
}
