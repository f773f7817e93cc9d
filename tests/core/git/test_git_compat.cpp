// The libgit2 we build against differs from the interface the git storage was designed on in
// the certificate callback's return values; check our constants against a real TLS handshake
// with a server on 127.0.0.1 that presents a self-signed certificate.
#include "core/git/git-compat.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace
{

struct CertCall {
	int answer = 0;
	int calls = 0;
	int valid = -1;
};

CertCall cert_call;

int cert_cb(git_cert *, int valid, const char *, void *)
{
	cert_call.calls++;
	cert_call.valid = valid;
	return cert_call.answer;
}

class GitCompat : public ::testing::Test
{
      protected:
	static void SetUpTestSuite() { git_libgit2_init(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }

	void SetUp() override
	{
		int status = -1;
		run_command(
		    "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout '" +
			dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' 2>/dev/null",
		    &status);
		ASSERT_EQ(status, 0);
		for (int attempt = 0; attempt < 20 && !pid; attempt++) {
			port = 20000 + (getpid() * 7 + attempt * 131) % 30000;
			std::string out = run_command(
			    "openssl s_server -quiet -www -accept 127.0.0.1:" + std::to_string(port) +
				" -cert '" + dir.file("cert.pem") + "' -key '" + dir.file("key.pem") +
				"' >/dev/null 2>&1 & echo $!",
			    &status);
			int started = atoi(out.c_str());
			// Wait until it listens, or until it gave up (port taken).
			for (int i = 0; i < 50; i++) {
				usleep(100000);
				int up = -1;
				run_command("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
						"' 2>/dev/null",
					    &up);
				if (up == 0) {
					pid = started;
					break;
				}
				if (kill(started, 0) != 0)
					break;
			}
			if (!pid && started > 0)
				kill(started, SIGTERM);
		}
		ASSERT_NE(pid, 0) << "no TLS test server";
		ASSERT_EQ(git_repository_init(&repo, dir.file("repo").c_str(), 0), 0);
	}

	void TearDown() override
	{
		git_repository_free(repo);
		if (pid > 0)
			kill(pid, SIGTERM);
	}

	// The result of a fetch connection to the server with the callback answering `answer`.
	int connect_with(int answer)
	{
		cert_call = CertCall();
		cert_call.answer = answer;
		git_remote *remote = nullptr;
		std::string url = "https://127.0.0.1:" + std::to_string(port) + "/log.git";
		EXPECT_EQ(git_remote_create_anonymous(&remote, repo, url.c_str()), 0);
		git_remote_callbacks cb = GIT_REMOTE_CALLBACKS_INIT;
		cb.certificate_check = cert_cb;
		int ret = git_remote_connect(remote, GIT_DIRECTION_FETCH, &cb, nullptr, nullptr);
		message = compat_last_error_message();
		git_remote_free(remote);
		git_error_clear();
		return ret;
	}

	TempDir dir;
	git_repository *repo = nullptr;
	int port = 0;
	int pid = 0;
	std::string message;
};

TEST_F(GitCompat, CertificateCallbackAnswers)
{
	// The library's own verdict: a self-signed certificate is refused.
	EXPECT_EQ(connect_with(COMPAT_CERT_LIBRARY_VERDICT), GIT_ECERTIFICATE);
	EXPECT_EQ(cert_call.calls, 1);
	EXPECT_EQ(cert_call.valid, 0);

	// Refusing fails the connection whatever the TLS layer thought.
	EXPECT_LT(connect_with(COMPAT_CERT_REFUSE), 0);
	EXPECT_EQ(cert_call.calls, 1);
	std::string refused = message;

	// Accepting lets the handshake through: what fails then is the server, which speaks no git
	// (an HTML status page), so the error is no longer the certificate's.
	int accepted = connect_with(COMPAT_CERT_ACCEPT);
	EXPECT_EQ(cert_call.calls, 1);
	EXPECT_NE(accepted, GIT_ECERTIFICATE);
	EXPECT_NE(message, refused);
	EXPECT_EQ(message.find("certificate"), std::string::npos) << message;

	// The old interface's "refuse" (0) means "accept" now: never return the old "valid" flag.
	EXPECT_EQ(COMPAT_CERT_ACCEPT, 0);
}

} // namespace
