#ifndef TESTS_MOBILE_WIDGETS_SIGNIN_PAGES_H
#define TESTS_MOBILE_WIDGETS_SIGNIN_PAGES_H

// The pages signing in against the test cloud server, whose account holds three dives.
#include "pages_fixture.h"
#include "core/divelist.h"

namespace
{

class SignIn : public AccountPages
{
      protected:
	void SetUp() override
	{
		AccountPages::SetUp();
		// the account's log on the server: three dives pushed to its bare repository
		sh("rm -rf " + shell_quote(tmp.file("seed")));
		QString seed = QString::fromStdString(tmp.file("seed")) + "[" + ACCOUNT + "]";
		ASSERT_EQ(git_create_local_repo(seed.toUtf8().constData()), 0);
		write_three_dives(seed);
		push_to_account(tmp.file("seed"));
	}
	int stored_status() const
	{
		return QSettings().value("CloudStorage/cloud_verification_status", -1).toInt();
	}
	// What the program finds at its next start: the stored settings and password, nothing in memory.
	QQuickWindow *restart(int width = 480, int height = 800)
	{
		h.reset();
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
		set_filename(nullptr, true);
		const QString base = QString::fromUtf8(prefs.cloud_base_url);
		const QString git = QString::fromUtf8(prefs.cloud_git_url);
		const int timeout = prefs.cloud_timeout;
		prefs.cloud_verification_status = 0;
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		load_stored_settings();
		// the test server in place of the deployment's
		replace_pref_text(&prefs.cloud_base_url, base);
		replace_pref_text(&prefs.cloud_git_url, git);
		prefs.cloud_timeout = timeout;
		firstRow = MessageHandlerModel::self()->rowCount();
		return start(width, height);
	}
};

} // namespace

#endif
