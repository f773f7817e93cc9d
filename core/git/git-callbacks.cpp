/*
 * Answers libgit2's questions while a clone, fetch or push runs: which credentials to send,
 * whether to accept a certificate, and whether to go on. The two setup functions install the
 * callbacks that libgit2 then calls during the operation. The credential callbacks share one
 * attempt counter, and the transfer report keeps the last count shown, so both have to be reset
 * before a new operation, as create_local_repo does before it clones. Progress callbacks that
 * return a value also carry cancellation: non-zero stops the work.
 */
#include "core/git/git-callbacks.h"

#include <stdio.h>

#include <string>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "core/git/checkcloudconnection.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/git/git-compat.h"
#include "core/git/git-netguard.h"
#include "core/platform.h"
#include "core/pref.h"

int auth_attempt = 0;
// -1 means nothing reported yet, so even a first count of 0 is shown.
static int last_done = -1;

void reset_transfer_progress(void)
{
	last_done = -1;
}

// The host of a URL in lower case with its port (the scheme's default when none is given).
static QString url_authority(const QUrl &url)
{
	int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
	return url.host().toLower() + QStringLiteral(":%1").arg(port);
}

// The account's e-mail and password go to the cloud server's own host over https, nowhere else.
static bool may_offer_cloud_credentials(const char *url)
{
	if (!url || !prefs.cloud_git_url || !*prefs.cloud_git_url)
		return false;
	QUrl target(QString::fromUtf8(url));
	QUrl cloud(QString::fromUtf8(prefs.cloud_git_url));
	return target.scheme() == QLatin1String("https") && cloud.scheme() == QLatin1String("https") &&
	       !cloud.host().isEmpty() && url_authority(target) == url_authority(cloud);
}

static bool exceeded_auth_attempts(void)
{
	// Server and proxy requests count together, including those answered with GIT_PASSTHROUGH.
	// Requests 1 to 3 go on, the fourth reports the failure and ends the operation; without a
	// limit, rejected credentials could be asked for again and again.
	if (++auth_attempt > 3) {
		report_error("Authentication to cloud storage failed.");
		return true;
	}
	return false;
}

int git_credential_https_cb(git_credential **out, const char *url, const char *, unsigned int allowed_types,
			    void *)
{
	if (exceeded_auth_attempts())
		return COMPAT_AUTH_GIVE_UP;
	if (!(allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT) || !may_offer_cloud_credentials(url)) {
		if (verbose)
			fprintf(stderr, "git storage: no credentials offered to %s\n", url ? url : "(none)");
		// The library carries on as if no credential callback were set.
		return GIT_PASSTHROUGH;
	}
	const char *user = prefs.cloud_storage_email_encoded ? prefs.cloud_storage_email_encoded : "";
	const char *pass = prefs.cloud_storage_password ? prefs.cloud_storage_password : "";
	return git_credential_userpass_plaintext_new(out, user, pass);
}

static int credential_ssh_cb(git_credential **out, const char *, const char *username_from_url,
			     unsigned int allowed_types, void *)
{
	if (exceeded_auth_attempts())
		return COMPAT_AUTH_GIVE_UP;
	if (!(allowed_types & GIT_CREDENTIAL_SSH_KEY))
		return GIT_PASSTHROUGH;
	std::string key = std::string(system_default_directory()) + "/tvmk_remote.key";
	const char *pass = prefs.cloud_storage_password ? prefs.cloud_storage_password : "";
	// The cloud password serves as the passphrase of the private key; no public key file is named.
	return git_credential_ssh_key_new(out, username_from_url ? username_from_url : "", nullptr,
					  key.c_str(), pass);
}

// The proxy's own user and password go to the library only when the proxy asks.
static int credential_proxy_cb(git_credential **out, const char *, const char *, unsigned int allowed_types,
			       void *)
{
	if (exceeded_auth_attempts())
		return COMPAT_AUTH_GIVE_UP;
	if (!prefs.proxy_auth || !(allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
		return GIT_PASSTHROUGH;
	return git_credential_userpass_plaintext_new(out, prefs.proxy_user ? prefs.proxy_user : "",
						     prefs.proxy_pass ? prefs.proxy_pass : "");
}

// A certificate the TLS layer refused passes only when it is the pinned one of the cloud host;
// ssh host keys come here already checked against the known hosts.
int git_certificate_check_cb(git_cert *cert, int valid, const char *host, void *)
{
	if (cert && cert->cert_type == GIT_CERT_X509 && host && prefs.cloud_git_url) {
		QUrl cloud(QString::fromUtf8(prefs.cloud_git_url));
		const git_cert_x509 *x509 = (const git_cert_x509 *)cert;
		// Only the host name is compared here, not the port. fromRawData borrows the certificate's
		// bytes without copying, so they must not be kept beyond this call.
		if (cloud.scheme() == QLatin1String("https") &&
		    cloud.host().toLower() == QString::fromUtf8(host).toLower() &&
		    isPinnedCloudCertificate(
			QByteArray::fromRawData((const char *)x509->data, (int)x509->len))) {
			if (verbose > 1)
				fprintf(stderr, "cloud certificate considered %s, forcing it valid\n",
					valid ? "valid" : "not valid");
			return COMPAT_CERT_ACCEPT;
		}
	}
	return valid ? COMPAT_CERT_ACCEPT : COMPAT_CERT_REFUSE;
}

int transfer_progress_cb(const git_indexer_progress *stats, void *)
{
	// Asked before the count is looked at, so a transfer can be cancelled even while the count
	// stands still.
	if (network_progress())
		return -1;
	int done = 0, total = 0;
	if (stats->total_objects) {
		// Objects make up 60 steps and deltas 20 more once their total is known. With 500 of 1000
		// objects and 10 of 40 deltas, done is 30 + 5 and the text shows 35/80.
		done = (int)(stats->received_objects * 60 / stats->total_objects);
		total = 60;
	}
	if (stats->total_deltas) {
		done += (int)(stats->indexed_deltas * 20 / stats->total_deltas);
		total += 20;
	}
	// Only a higher count is shown, which limits the updates to one per step.
	if (done <= last_done)
		return 0;
	last_done = done;
	char buf[80];
	snprintf(buf, sizeof(buf), trGettext("Transfer from storage (%d/%d)"), done, total);
	return git_storage_update_progress(buf);
}

int push_transfer_progress_cb(unsigned int current, unsigned int total, size_t, void *)
{
	if (network_progress())
		return -1;
	char buf[80];
	snprintf(buf, sizeof(buf), trGettext("Transfer to storage (%d/%d)"), (int)current, (int)total);
	return git_storage_update_progress(buf);
}

void checkout_progress_cb(const char *, size_t completed, size_t total, void *)
{
	char buf[80];
	snprintf(buf, sizeof(buf), trGettext("Checkout from storage (%lu/%lu)"), (unsigned long)completed,
		 (unsigned long)total);
	(void)git_storage_update_progress(buf);
}

int push_update_reference_cb(const char *refname, const char *status, void *payload)
{
	if (status) {
		push_result *result = (push_result *)payload;
		// The text reads "refname: status", and a later refusal replaces an earlier one. As 0 is
		// returned even then, the caller must check the payload after the push.
		result->refused = std::string(refname) + ": " + status;
	}
	return 0;
}

static int sideband_progress_cb(const char *, int, void *)
{
	// Shows no text; it is there so that this stage can be cancelled too.
	return network_progress() ? -1 : 0;
}

static int pack_progress_cb(int, uint32_t, uint32_t, void *)
{
	return network_progress() ? -1 : 0;
}

void setup_remote_callbacks(git_remote_callbacks *cb, enum remote_transport rt)
{
	cb->sideband_progress = sideband_progress_cb;
	cb->pack_progress = pack_progress_cb;
	cb->certificate_check = git_certificate_check_cb;
	// RT_OTHER also gets the https callback, which offers the account only to the cloud's https
	// address. Transfer and push progress are left for the caller to set.
	cb->credentials = rt == RT_SSH ? credential_ssh_cb : git_credential_https_cb;
}

void setup_proxy_options(git_proxy_options *opts)
{
	// The address comes from "http.proxy" of the repository, the credentials from here.
	opts->type = GIT_PROXY_AUTO;
	opts->credentials = credential_proxy_cb;
}
