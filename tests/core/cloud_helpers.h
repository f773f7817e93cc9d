#ifndef TESTS_CORE_CLOUD_HELPERS_H
#define TESTS_CORE_CLOUD_HELPERS_H

// The test cloud server (tests/support/cloudserver.py) run as a child process, a throwaway
// self-signed certificate for it, and the git command line for the other side of a sync.

#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/credentialstore.h"
#include "core/git/checkcloudconnection.h"
#include "core/pref.h"
#include "core/webrequest.h"

// The bound of the server's connection check in tests against the test server: it answers at once,
// but on a loaded machine (two tests per core and a compile beside) that took more than 10 s, and a
// check that gives up makes the log seem offline. Only a check that fails waits this long; tests of
// the bound itself set their own.
constexpr short loaded_machine_cloud_timeout = 30;
// The bound of one request to the test server where the test needs its answer (a web service, the
// account check): it answers at once, but not on a loaded machine. Only a request that gets no
// answer ("stall") waits this long.
constexpr int loaded_machine_web_wait_ms = 20000;
// How long a test waits for a sign-in, sync or account request against the test server to end: a
// connection check, a clone and saves, on a loaded machine; only a test that fails waits it out.
constexpr int loaded_machine_sync_wait_ms = 90000;

// The keyring of with-keyring.sh answers at once, but took more than the program's 3 s on a loaded
// machine; after one such wait the program's store gives up on it for good.
inline CredentialStore *loaded_machine_keychain()
{
	static KeychainCredentialStore keychain(loaded_machine_web_wait_ms);
	return &keychain;
}

// The program's bounds on the test server's answers and the keyring's, as a loaded machine needs
// them.
inline void use_loaded_machine_bounds()
{
	prefs.cloud_timeout = loaded_machine_cloud_timeout;
	set_web_wait_ms(WebWait::Account, loaded_machine_web_wait_ms);
	set_credential_store(loaded_machine_keychain());
}

inline std::string shell_quote(const std::string &s)
{
	std::string out = "'";
	for (char c : s) {
		if (c == '\'')
			out += "'\\''";
		else
			out += c;
	}
	return out + "'";
}

// Runs a shell command and fails the test when it does not exit with 0.
inline std::string sh(const std::string &command)
{
	int status = -1;
	std::string out = run_command(command + " 2>&1", &status);
	EXPECT_EQ(status, 0) << command << "\n" << out;
	return out;
}

inline std::string trim(std::string s)
{
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
		s.pop_back();
	return s;
}

// A self-signed certificate for 127.0.0.1, made once per test program.
struct TestCertificate {
	std::string cert, key;
	QByteArray sha256;
};

inline const TestCertificate &test_certificate(const char *which = "a")
{
	static TempDir dir;
	static TestCertificate certs[2];
	TestCertificate &c = certs[which[0] == 'a' ? 0 : 1];
	if (c.cert.empty()) {
		c.cert = dir.file(std::string(which) + "-cert.pem");
		c.key = dir.file(std::string(which) + "-key.pem");
		sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
		   "subjectAltName=IP:127.0.0.1 -keyout " +
		   shell_quote(c.key) + " -out " + shell_quote(c.cert));
		QList<QSslCertificate> list = QSslCertificate::fromPath(QString::fromStdString(c.cert));
		EXPECT_EQ(list.size(), 1);
		if (!list.isEmpty())
			c.sha256 = QCryptographicHash::hash(list.first().toDer(), QCryptographicHash::Sha256);
	}
	return c;
}

struct CloudServerOptions {
	bool https = true;
	std::string user = "diver@example.com";
	std::string password = "secret";
	int latte_status = 418;
	std::string latte_body = cloud_test_reply_body;
	int latte_delay_ms = 0;
	const char *certificate = "a";
};

class CloudServer
{
      public:
	explicit CloudServer(const CloudServerOptions &o = CloudServerOptions()) : opts(o)
	{
		sh("mkdir -p " + shell_quote(root()));
		std::vector<std::string> args = {
		    "python3",		std::string(TEST_DATA_DIR) + "/../support/cloudserver.py",
		    "--state",		state.path(),
		    "--root",		root(),
		    "--latte-status",	std::to_string(o.latte_status),
		    "--latte-body",	o.latte_body,
		    "--latte-delay-ms", std::to_string(o.latte_delay_ms)};
		if (!o.user.empty()) {
			args.insert(args.end(), {"--user", o.user, "--password", o.password});
		}
		if (o.https) {
			const TestCertificate &c = test_certificate(o.certificate);
			args.insert(args.end(), {"--cert", c.cert, "--key", c.key});
		}
		pid = fork();
		if (pid == 0) {
			std::vector<char *> argv;
			for (auto &a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			execvp("python3", argv.data());
			_exit(127);
		}
		// Python starts slowly on a loaded machine.
		for (int i = 0; i < 1200 && port == 0; i++) {
			std::string p = read_file(state.file("port"));
			if (!p.empty())
				port = std::stoi(p);
			else
				std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		EXPECT_NE(port, 0) << "the test server did not start";
	}
	~CloudServer() { stop(); }

	void stop()
	{
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
			pid = -1;
		}
	}

	std::string base() const
	{
		return std::string(opts.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
	}
	std::string git_base() const { return base() + "/git"; }
	std::string root() const { return state.file("root"); }
	std::string bare(const std::string &name) const { return root() + "/" + name; }
	void set_reply(const std::string &text) const { write_file(state.file("reply"), text); }
	// Any other file of the server's state directory (see cloudserver.py).
	void set_state(const std::string &name, const std::string &text) const
	{
		write_file(state.file(name), text);
	}
	// Every git request waits this long before it is answered (0: answered at once).
	void hold_git(int ms) const { write_file(state.file("hold-git-ms"), std::to_string(ms)); }

	// The requests served so far, oldest first.
	std::vector<QJsonObject> requests() const
	{
		std::vector<QJsonObject> out;
		std::string log = read_file(state.file("requests.log"));
		size_t start = 0;
		while (start < log.size()) {
			size_t end = log.find('\n', start);
			if (end == std::string::npos)
				end = log.size();
			QJsonDocument doc = QJsonDocument::fromJson(
			    QByteArray::fromStdString(log.substr(start, end - start)));
			if (doc.isObject())
				out.push_back(doc.object());
			start = end + 1;
		}
		return out;
	}
	int count(const QString &path, const QString &query = QString()) const
	{
		int n = 0;
		for (const QJsonObject &r : requests())
			if (r["path"].toString().endsWith(path) &&
			    (query.isNull() || r["query"].toString() == query))
				n++;
		return n;
	}

	int port = 0;

      private:
	CloudServerOptions opts;
	TempDir state;
	pid_t pid = -1;
};

#endif
