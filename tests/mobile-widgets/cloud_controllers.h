#ifndef TESTS_MOBILE_WIDGETS_CLOUD_CONTROLLERS_H
#define TESTS_MOBILE_WIDGETS_CLOUD_CONTROLLERS_H

// The controller against the test cloud server: the account's fixture, the no-cloud returns and the
// sign-in from no-cloud mode, shared by the cloud tests' files.
#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <errno.h>
#include <fcntl.h>
#include <git2.h>
#include <memory>
#include <sstream>
#include <string.h>
#include <thread>
#include <unistd.h>
#include "core/git/checkcloudconnection.h"
#include "tests/core/cloud_helpers.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "tests/core/divelog_helpers.h"
#include "core/errorhelper.h"
#include "core/file.h"
#include "core/git/git-access.h"
#include "core/git/git-format.h"
#include "core/git/git-sync.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/save-xml.h"
#include "core/textutils.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "mobile-widgets/qmlinterface.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_fixture.h"
#include "support/qmlharness.h"
#include "support/storagemount.h"

namespace
{

constexpr timestamp_t T = 1489486800;
const std::string GIT = "git -c user.name=Other -c user.email=other@example.com ";
const char *const ACCOUNT = "diver@example.com";

class ControllerCloud : public ControllerFixture
{
      protected:
	static CloudServer *server;

	static void SetUpTestSuite()
	{
		ControllerFixture::SetUpTestSuite();
		server = new CloudServer();
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
		ControllerFixture::TearDownTestSuite();
	}
	void SetUp() override
	{
		ControllerFixture::SetUp();
		sh("rm -rf " + shell_quote(server->bare(ACCOUNT)));
		server->hold_git(0);
		prefs.git_local_only = false;
		use_loaded_machine_bounds();
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
		replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(server->git_base()));
		replace_pref_text(&prefs.cloud_storage_email, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_email_encoded, ACCOUNT);
		replace_pref_text(&prefs.cloud_storage_password, "secret");
		setCloudCertificatePin(test_certificate().sha256);
		start_controller();
	}
	std::string cloud_name() const { return server->git_base() + "/" + ACCOUNT + "[" + ACCOUNT + "]"; }
	std::string cache() const
	{
		std::string url = server->git_base() + "/" + ACCOUNT;
		char *dir = get_local_dir(url.c_str(), ACCOUNT);
		std::string s(dir);
		free(dir);
		return s;
	}
	int cache_commits() const
	{
		return std::stoi(trim(sh(GIT + "-C " + shell_quote(cache()) + " rev-list --count HEAD")));
	}
	// The account's repository on the server, filled from a second repository that holds one dive
	// per time; that repository commits each list in turn and pushes the first at once.
	void make_remote(const std::vector<std::vector<timestamp_t>> &commits)
	{
		sh(GIT + "init -q --bare -b " + shell_quote(ACCOUNT) + " " +
		   shell_quote(server->bare(ACCOUNT)));
		std::string name = other.file("other") + "[" + ACCOUNT + "]";
		ASSERT_EQ(git_create_local_repo(name.c_str()), 0);
		int number = 100;
		for (const std::vector<timestamp_t> &times : commits) {
			for (timestamp_t when : times) {
				struct dive *d = new_dive(when, 2400, 18000);
				d->number = ++number;
				add_single_dive(-1, d);
			}
			ASSERT_EQ(save_dives(name.c_str()), 0) << get_error_string();
			if (&times == &commits.front())
				push_other();
		}
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
	}
	void push_other()
	{
		sh(GIT + "-C " + shell_quote(other.file("other")) + " push -q " +
		   shell_quote(server->bare(ACCOUNT)) + " refs/heads/" + ACCOUNT + ":refs/heads/" + ACCOUNT);
	}
	void log_unsaved_dive()
	{
		add_single_dive(-1, new_dive(T + 30 * 86400, 1200, 6000));
		mark_divelist_changed(true);
	}

	TempDir other;
};

CloudServer *ControllerCloud::server = nullptr;

// Back and forth between no-cloud mode and the account, the controller started afresh between
// the two returns: each dive kept without an account is imported once, whatever the account or
// the no-cloud log did with it in between.
enum class InAccount { nothing, delete_it, change_it };
enum class WithoutAccount { nothing, change_it, add_another };

struct ReturnCase {
	const char *name;
	InAccount inAccount;
	WithoutAccount withoutAccount;
	int manualOnServer;	   // dives added by hand in the server's repository at the end
	int afterSecondReturn;	   // the dives the log holds after the second import
	const char *notesOnServer; // a text the server's repository holds, none: no check
	const char *notesNotOnServer;
};

class ControllerNoCloud : public ControllerCloud
{
      protected:
	static struct dive *manual_dive()
	{
		for (int i = 0; struct dive *d = get_dive(i); i++)
			if (same_string(d->dc.model, "manually added dive"))
				return d;
		return nullptr;
	}
	void no_cloud_mode()
	{
		manager->setCredentialStatus(QMLManager::CS_NOCLOUD);
		prefs.git_local_only = true;
		open_nocloud_log();
	}
	// As the add form leaves it once saved.
	void add_dive_by_hand(timestamp_t when, const char *notes)
	{
		struct dive *d = get_dive_by_uniq_id(DiveListModel::instance()->startAddDive().toInt());
		ASSERT_TRUE(d);
		d->when = d->dc.when = when;
		d->duration.seconds = d->dc.duration.seconds = 2400;
		d->maxdepth.mm = d->dc.maxdepth.mm = 12000;
		d->notes = strdup(notes);
		manager->changesNeedSaving();
		ASSERT_FALSE(unsaved_changes());
	}
	void change_notes(struct dive *d, const char *notes)
	{
		free(d->notes);
		d->notes = strdup(notes);
		invalidate_dive_cache(d);
		manager->changesNeedSaving();
	}
	// Signs in with automatic sync off; the log line that ends the import of the no-cloud log
	// (empty when none came in time).
	QString sign_in()
	{
		manager->setSyncToCloud(false);
		manager->setCredentialStatus(QMLManager::CS_VERIFIED);
		EXPECT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD);
		const int row = lines().size();
		manager->openLocalThenRemote(QString::fromStdString(cloud_name()));
		auto ended = [&] {
			for (const QString &line : lines().mid(row))
				if (line.endsWith(imported) || line.startsWith(failed))
					return line;
			return QString();
		};
		QElapsedTimer waited;
		waited.start();
		while (ended().isEmpty() && waited.elapsed() < loaded_machine_sync_wait_ms)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
		return ended();
	}
	// Signs in and expects the import to leave that many dives, committed.
	void sign_in_to(int expected)
	{
		const QString line = sign_in();
		ASSERT_FALSE(line.isEmpty()) << "the no-cloud log was not imported";
		EXPECT_EQ(line.toStdString(), (QString::number(expected) + imported).toStdString());
		EXPECT_FALSE(unsaved_changes());
	}
	// What the account's log holds to the server, as a manual sync does.
	void sync()
	{
		manager->saveChangesCloud(true);
		ASSERT_TRUE(log_settled());
		EXPECT_FALSE(unsaved_changes());
		EXPECT_FALSE(manager->cloudOffline());
	}
	std::string server_files_with(const std::string &text)
	{
		return sh(GIT + "-C " + shell_quote(server->bare(ACCOUNT)) + " grep -F -l " +
			  shell_quote(text) + " " + shell_quote(ACCOUNT) + " || true");
	}
	int server_count(const std::string &text)
	{
		std::string files = server_files_with(text);
		return (int)std::count(files.begin(), files.end(), '\n');
	}

	const QString imported = QStringLiteral(" dives loaded after importing nocloud local storage");
	const QString failed = QStringLiteral("merging the no-cloud dive log failed");
};

// Signing in from no-cloud mode as the form does it (Settings, Change, the address and a password).
class ControllerSignIn : public ControllerNoCloud
{
      protected:
	void type_and_sign_in(const char *password)
	{
		manager->setCloudUserName(ACCOUNT);
		manager->setCloudPassword(password);
		manager->saveCloudCredentials();
	}
	void change_to_account(const char *password)
	{
		// no account is stored in no-cloud mode
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		manager->setSyncToCloud(false);
		manager->cancelCredentialsPinSetup();
		ASSERT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD) << lines().join("\n").toStdString();
		type_and_sign_in(password);
	}
	bool wait_until(const std::function<bool()> &done)
	{
		return wait_for(done, loaded_machine_sync_wait_ms);
	}
	bool imported_since(int row, int dives)
	{
		return lines().mid(row).contains(QString::number(dives) + imported);
	}
	bool shows_nocloud_log() const
	{
		return QString::fromUtf8(existing_filename) == nocloud_storage_name();
	}
	static struct dive_site *site_named(const char *name)
	{
		for (int i = 0; i < dive_site_table.nr; i++)
			if (same_string(dive_site_table.dive_sites[i]->name, name))
				return dive_site_table.dive_sites[i];
		return nullptr;
	}
};

} // namespace

#endif
