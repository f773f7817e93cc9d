// What the network operations of git-sync.cpp hand to the library: credentials, the certificate
// decision and progress reports.
#ifndef CORE_GIT_GIT_CALLBACKS_H
#define CORE_GIT_GIT_CALLBACKS_H

#include <git2.h>

#include <string>

#include "core/git/git-access.h"

// Credential requests in the current network operation.
extern int auth_attempt;

// Credentials, certificate check and the progress that can cancel a fetch or push, for the
// remote's transport.
void setup_remote_callbacks(git_remote_callbacks *cb, enum remote_transport rt);
// The proxy's credentials; its address is the repository's "http.proxy".
void setup_proxy_options(git_proxy_options *opts);

int git_certificate_check_cb(git_cert *cert, int valid, const char *host, void *payload);
int git_credential_https_cb(git_credential **out, const char *url, const char *username_from_url,
			    unsigned int allowed_types, void *payload);

int transfer_progress_cb(const git_indexer_progress *stats, void *payload);
// The largest transfer count reported so far goes back to none (each transfer starts over).
void reset_transfer_progress(void);
int push_transfer_progress_cb(unsigned int current, unsigned int total, size_t bytes, void *payload);
void checkout_progress_cb(const char *path, size_t completed, size_t total, void *payload);

// A push the server refused still returns success from the library; this records the refusal.
struct push_result {
	std::string refused;
};
// payload is a push_result.
int push_update_reference_cb(const char *refname, const char *status, void *payload);

#endif
