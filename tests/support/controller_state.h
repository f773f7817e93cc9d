// A clean slate for the controller's tests and the test cloud server they sign in to.
#ifndef TESTS_SUPPORT_CONTROLLER_STATE_H
#define TESTS_SUPPORT_CONTROLLER_STATE_H

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <git2.h>

#include "tests/core/cloud_helpers.h"
#include "core/git/checkcloudconnection.h"
#include "core/git/cloudstorage.h"
#include "core/divelist.h"
#include "core/git/git-access.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/translation.h"
#include "qt-models/messagehandlermodel.h"
#include "support/qmlharness.h"
#include "support/tempdir.h"

// Once per process: libgit2, the application, the settings names and the log model the controller
// writes to.
inline void prepare_controller_process()
{
	git_libgit2_init();
	ui_application();
	init_settings_names();
	MessageHandlerModel::self();
}

// The no-cloud log's repository, and how many commits it holds (0 while there is none).
inline std::string nocloud_repo()
{
	return std::string(system_default_directory()) + "/cloudstorage/localrepo";
}
inline int nocloud_commits()
{
	int status = 0;
	std::string out =
	    run_command("git -C '" + nocloud_repo() + "' rev-list --count master 2>/dev/null", &status);
	return status == 0 ? std::stoi(out) : 0;
}

// No settings, no log in memory and no local repositories.
inline void forget_stored_state()
{
	QSettings().clear();
	clear_dive_file_data();
	mark_divelist_changed(false);
	clear_git_id();
	QDir(QString::fromUtf8(system_default_directory()) + "/cloudstorage").removeRecursively();
	QFile::remove(QString::fromUtf8(system_default_directory()) + "/unsaved-at-close");
}

// The test cloud server with one account.
inline CloudServer *start_account_server(const char *account, const char *password)
{
	CloudServerOptions o;
	o.user = account;
	o.password = password;
	return new CloudServer(o);
}

// The account's repository on the server emptied, the server answering that the account works, and
// the preferences pointing the controller at the server with its certificate pinned.
inline void reset_account_server(CloudServer *server, const char *account)
{
	sh("rm -rf " + shell_quote(server->bare(account)));
	sh("git init -q --bare -b " + shell_quote(account) + " " + shell_quote(server->bare(account)));
	for (const char *f : {"reply", "probe", "delays", "requests.log"})
		server->set_state(f, "");
	server->set_reply("[VERIFIED]");
	server->set_state("probe", "auth");
	server->set_state("delays", "{}");
	prefs.git_local_only = false;
	use_loaded_machine_bounds();
	replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(server->base()));
	replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(server->git_base()));
	replace_pref_text(&prefs.userid, QString());
	setCloudCertificatePin(test_certificate().sha256);
}

#endif
