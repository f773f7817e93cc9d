// The few places where the libgit2 we build against (1.5) differs from the interface the git
// storage was designed on, kept in one spot so the storage code reads the same either way.
#ifndef CORE_GIT_GIT_COMPAT_H
#define CORE_GIT_GIT_COMPAT_H

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <git2.h>

// Blob creation was renamed; the old name is only a deprecated alias.
static inline int compat_blob_create_frombuffer(git_oid *id, git_repository *repo, const void *buf,
						size_t len)
{
	return git_blob_create_from_buffer(id, repo, buf, len);
}

// Certificate callbacks: the old interface read 1 as "accept" and 0 as "refuse". Now 0 accepts,
// a negative value refuses, and GIT_PASSTHROUGH leaves the TLS layer's verdict in force.
// Returning the old style "valid" flag would accept a certificate the TLS layer refused (0),
// so a callback must return one of these.
#define COMPAT_CERT_ACCEPT 0
#define COMPAT_CERT_LIBRARY_VERDICT GIT_PASSTHROUGH
#define COMPAT_CERT_REFUSE (-1)

// Credential callbacks stop an operation with the user error code.
#define COMPAT_AUTH_GIVE_UP GIT_EUSER

// Opening a repository owned by another user is refused (the check is on by default and stays
// on). This libgit2 does not always say so: it may answer GIT_ENOTFOUND with a message about the
// safe.directory setting. So a failed open of a folder, or its ".git", that another user owns
// counts as the ownership refusal.
static inline bool compat_is_owner_error(int error, const char *path)
{
	if (error == GIT_EOWNER)
		return true;
	if (error != GIT_ENOTFOUND || !path)
		return false;
	struct stat st;
	std::string dotgit = std::string(path) + "/.git";
	if (stat(dotgit.c_str(), &st) != 0 && stat(path, &st) != 0)
		return false;
	return st.st_uid != geteuid();
}

// A new repository's HEAD names the configured default branch (init.defaultBranch), else
// "master". The git storage never relies on it: it names its branch explicitly and only checks
// the tree out when HEAD names that branch.
static inline bool compat_head_names_branch(git_repository *repo, const char *refname)
{
	git_reference *head = NULL;
	bool same = false;
	if (git_reference_lookup(&head, repo, "HEAD") == 0) {
		if (git_reference_type(head) == GIT_REFERENCE_SYMBOLIC) {
			const char *target = git_reference_symbolic_target(head);
			same = target && refname && !strcmp(target, refname);
		}
		git_reference_free(head);
	} else {
		git_error_clear();
	}
	return same;
}

// Strict object creation (on by default) refuses tree entries whose objects are missing, so a
// reused dive tree must exist in this repository's object database.
static inline bool compat_object_exists(git_repository *repo, const git_oid *id, git_object_t type)
{
	git_object *obj = NULL;
	if (git_object_lookup(&obj, repo, id, type) != 0) {
		git_error_clear();
		return false;
	}
	git_object_free(obj);
	return true;
}

// The last error message of the library, "" when there is none.
static inline const char *compat_last_error_message(void)
{
	const git_error *e = git_error_last();
	return e && e->message ? e->message : "";
}

#endif
