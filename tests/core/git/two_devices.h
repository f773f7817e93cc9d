#ifndef TESTS_CORE_GIT_TWO_DEVICES_H
#define TESTS_CORE_GIT_TWO_DEVICES_H

// Two devices on one cloud account: each has its own cache, swapped in and out of the cache's
// place, and opens and saves through the calls the program makes; the server is the test cloud
// server on 127.0.0.1. Dive n of a log starts n days after T0.
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/save-xml.h"
#include "support/testdive.h"

#include "tests/core/cloud_helpers.h"
#include "tests/core/settings_helpers.h"

#include <sys/stat.h>

#include <functional>

const std::string GIT = "git -c user.name=Other -c user.email=other@example.com ";
const timestamp_t T0 = 1484389230; // 2017-01-14 10:20:30
const int SAMPLES = 31;

inline bool contains(const std::string &haystack, const std::string &needle)
{
	return haystack.find(needle) != std::string::npos;
}

inline bool exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

inline void clear_log()
{
	clear_dive_file_data();
	while (dive_trip_list)
		delete_trip(dive_trip_list);
	clear_git_id();
}

// Dive n starts n days after T0: 31 samples a minute apart, one 12 l cylinder.
inline struct dive *add_dive(int n)
{
	struct dive *d = new_dive(T0 + n * 86400, 30 * 60);
	d->number = n;
	for (int i = 0; i < SAMPLES; i++)
		add_depth_sample(&d->dc, i * 60, i == 0 || i == SAMPLES - 1 ? 0 : 10000 + i * 100);
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	record_dive(d);
	sort_table(&dive_table);
	return d;
}

inline struct dive *dive_number(int n, int which = 0)
{
	for (int i = 0; i < dive_table.nr; i++)
		if (dive_table.dives[i]->when == T0 + n * 86400 && which-- == 0)
			return dive_table.dives[i];
	return nullptr;
}

inline int dives_at(int n)
{
	int count = 0;
	for (int i = 0; i < dive_table.nr; i++)
		count += dive_table.dives[i]->when == T0 + n * 86400;
	return count;
}

inline int cylinders(const struct dive *d)
{
	int n = 0;
	for (const cylinder_t &c : d->cylinder)
		n += c.type.size.mliter != 0;
	return n;
}

inline bool repeated_sample_time(const struct dive *d)
{
	for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next)
		for (int i = 1; i < dc->samples; i++)
			if (dc->sample[i].time.seconds == dc->sample[i - 1].time.seconds)
				return true;
	return false;
}

inline std::string notes_of(const struct dive *d)
{
	return d && d->notes ? d->notes : "";
}

inline void set_notes(struct dive *d, const char *text)
{
	free(d->notes);
	d->notes = strdup(text);
	invalidate_dive_cache(d);
}

class TwoDevices : public testing::Test
{
      protected:
	inline static CloudServer *server = nullptr;
	inline static int accounts = 0;

	static void SetUpTestSuite()
	{
		git_libgit2_init();
		server = new CloudServer();
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
		git_libgit2_shutdown();
	}
	void SetUp() override
	{
		reset_prefs();
		prefs.git_local_only = false;
		prefs.cloud_background_sync = true;
		prefs.cloud_timeout = loaded_machine_cloud_timeout;
		// The default bound: a loaded test machine must not look like a hanging server.
		prefs.cloud_sync_timeout = 30;
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
		replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(server->git_base()));
		replace_pref_text(&prefs.cloud_storage_email_encoded, "diver@example.com");
		replace_pref_text(&prefs.cloud_storage_password, "secret");
		setCloudCertificatePin(test_certificate().sha256);
		clear_log();
		get_error_string();
	}
	void TearDown() override
	{
		server->hold_git(0);
		clear_log();
		setCloudCertificatePin(QByteArray());
		reset_prefs();
	}

	// A fresh account with an empty repository on the server.
	void new_account()
	{
		account = "safe" + std::to_string(++accounts) + "@example.com";
		sh(GIT + "init -q --bare -b " + shell_quote(account) + " " +
		   shell_quote(server->bare(account)));
		active = 'A';
	}
	// The account's log on the server: dives 1 to n, saved in a repository of its own and pushed
	// with the git command line.
	void seed_remote(int n)
	{
		seed_remote_with([n] {
			for (int i = 1; i <= n; i++)
				add_dive(i);
		});
	}
	// The log that build makes; without_identities: as a program that stored no dive identity
	// wrote it.
	void seed_remote_with(const std::function<void()> &build, bool without_identities = false)
	{
		TempDir work;
		std::string repo = work.file("seed");
		std::string name = repo + "[" + account + "]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		clear_log();
		build();
		ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
		if (without_identities) {
			sh("cd " + shell_quote(repo) + " && " + GIT + "checkout -q -f " +
			   shell_quote(account) +
			   " && find . -path ./.git -prune -o -type f -name 'Dive*' ! -name 'Divecomputer*' "
			   "-exec sed -i '/^Identity /d' {} + && " +
			   GIT + "commit -q -a -m old");
		}
		sh(GIT + "-C " + shell_quote(repo) + " push -q " + shell_quote(server->bare(account)) + " " +
		   shell_quote(account));
		clear_log();
	}
	std::string url() const { return server->git_base() + "/" + account + "[" + account + "]"; }
	std::string cache() const
	{
		std::string remote = server->git_base() + "/" + account;
		char *dir = get_local_dir(remote.c_str(), account.c_str());
		std::string s(dir);
		free(dir);
		return s;
	}
	// The other client's cache waits beside the cache's place.
	void become(char client)
	{
		if (client == active)
			return;
		std::string parked = cache() + ".client-" + std::string(1, active);
		std::string wanted = cache() + ".client-" + std::string(1, client);
		if (exists(cache())) {
			ASSERT_EQ(rename(cache().c_str(), parked.c_str()), 0);
		}
		if (exists(wanted)) {
			ASSERT_EQ(rename(wanted.c_str(), cache().c_str()), 0);
		}
		active = client;
	}
	// The client starts the program: a fresh log from its cache, synced unless offline.
	int open_as(char client, bool online = true)
	{
		become(client);
		clear_log();
		prefs.git_local_only = !online;
		int ret = parse_file(url().c_str());
		// As the program does after each load.
		process_dives(false, false);
		sort_table(&dive_table);
		return ret;
	}
	int save_as(char client, bool online = true)
	{
		become(client);
		prefs.git_local_only = !online;
		return save_dives(url().c_str());
	}
	std::string git_cache(const std::string &args) const
	{
		return trim(sh(GIT + "-C " + shell_quote(cache()) + " " + args));
	}

	std::string account;
	char active = 'A';
};

#endif
