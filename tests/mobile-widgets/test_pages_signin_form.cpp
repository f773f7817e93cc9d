// The sign-in form on the pages: refused passwords, PINs, which address a password goes with,
// a failed sign-in from no-cloud mode and a damaged copy of the account, against the test cloud server.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "signin_pages.h"

namespace
{

// The sign-in form against a server that checks the password as the real one does: a wrong one for
// the account is answered "Incorrect password", an unknown address waits for the PIN of a new
// account.
class SignInForm : public SignIn
{
      protected:
	void SetUp() override
	{
		SignIn::SetUp();
		server->set_reply("check");
	}
	// The window of a (new) start, its notifications recorded from then on.
	QQuickWindow *watched(QQuickWindow *w)
	{
		notices.clear();
		if (w)
			QObject::connect(manager, &QMLManager::notificationTextChanged,
					 [this] { notices << manager->notificationText(); });
		return w;
	}
	// The sign-in road has ended with the account loaded from the server, not only its copy shown.
	bool signed_in(int dives)
	{
		return wait_for(
		    [&] {
			    return overlay_gone() && rows() == dives && manager->loadFromCloud() &&
				   stored_status() == QMLManager::CS_VERIFIED;
		    },
		    30000);
	}
	void type_sign_in(const QString &email, const QString &password)
	{
		h->find_item("emailField")->setProperty("text", email);
		h->find_item("passwordField")->setProperty("text", password);
		h->click(h->find_item("signinButton"));
	}
	// Settings → Change: the form again, for the account signed in.
	void change_credentials()
	{
		trigger("settingsAction");
		QQuickItem *settings = h->find_item("Settings");
		ASSERT_TRUE(wait_for([&] { return depth() == 2 && settings->isVisible(); }, 15000));
		h->click(h->find_item("changeCredentialsButton"));
		ASSERT_TRUE(wait_for([&] { return depth() == 1 && startPage->isVisible(); }, 15000));
	}
	QString settings_status()
	{
		trigger("settingsAction");
		QQuickItem *settings = h->find_item("Settings");
		if (!wait_for([&] { return depth() == 2 && settings->isVisible(); }, 15000))
			return "<no settings page>";
		const QString text = h->find_item("settingsStatus")->property("text").toString();
		QMetaObject::invokeMethod(h->window(), "returnTopPage");
		return text;
	}
	// The account requests (/storage and /verify) served since the first of them.
	std::vector<QJsonObject> account_requests(size_t since) const
	{
		std::vector<QJsonObject> out;
		std::vector<QJsonObject> all = server->requests();
		for (size_t i = since; i < all.size(); i++)
			if (all[i]["path"].toString() == "/storage" || all[i]["path"].toString() == "/verify")
				out.push_back(all[i]);
		return out;
	}
	int server_dives() const
	{
		return std::stoi(run_command("git --git-dir=" + shell_quote(server->bare(ACCOUNT)) +
					     " ls-tree -r --name-only " + shell_quote(ACCOUNT) +
					     " | grep -c /Dive-"));
	}
	// The state of a refused password: the form over the log with the server's words, Settings
	// saying so, and nothing that reads as synced or as a server out of reach; told: a notice said
	// it too (the server was asked).
	void expect_refused(const QString &text, const QString &screenshot, bool told = true)
	{
		EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_INCORRECT_USER_PASSWD);
		EXPECT_EQ(manager->startPageText(), "<font color=\"red\">" + text + "</font>");
		EXPECT_TRUE(wait_for([&] { return startPage->opacity() == 1.0; }));
		EXPECT_EQ(h->find_item("startPageText")->property("text").toString(),
			  manager->startPageText());
		EXPECT_FALSE(manager->cloudOffline());
		EXPECT_FALSE(manager->showPin());
		const QString said = notices.join("\n");
		EXPECT_FALSE(said.contains("Done syncing")) << said.toStdString();
		EXPECT_FALSE(said.contains("Cannot reach the cloud server")) << said.toStdString();
		EXPECT_EQ(said.contains("The cloud server refused the password"), told) << said.toStdString();
		QTest::qWait(300);
		EXPECT_FALSE(save_screenshot(h->window()->contentItem(), screenshot).isEmpty());
		const QStringList status = settings_status().split('\n');
		EXPECT_EQ(status.first(), "Incorrect username/password combination");
		EXPECT_FALSE(status.join(' ').contains("Offline")) << status.join(' ').toStdString();
	}
	QStringList notices;
};

TEST_F(SignInForm, ARefusedPasswordWithTheCopyOnTheDeviceIsSaidAsRefusedUntilTheRightOneIsGiven)
{
	QQuickWindow *w = watched(start());
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	ASSERT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
	// a dive deleted while automatic sync is off: saved on this device only
	manager->setSyncToCloud(false);
	manager->deleteDive(h->models()
				.diveProxy->index(0, 0)
				.data(DiveListModel::DiveRole)
				.value<DiveObjectHelper *>()
				->id());
	ASSERT_TRUE(manager->syncPending());

	// Change, the same address with a password the server refuses
	change_credentials();
	notices.clear();
	sign_in("not-the-password");
	ASSERT_TRUE(wait_for(
	    [&] {
		    return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD &&
			   startPage->isVisible();
	    },
	    30000))
	    << lines().join("\n").toStdString();
	expect_refused("Incorrect cloud credentials", "SignIn-refused-with-copy");
	EXPECT_EQ(rows(), 2);

	// a sync asks the server again and says the same
	size_t mark = server->requests().size();
	notices.clear();
	manager->saveChangesCloud(true);
	EXPECT_TRUE(wait_for([&] { return !account_requests(mark).empty(); }, 20000));
	expect_refused("Incorrect cloud credentials", "SignIn-refused-sync");
	EXPECT_EQ(server->count("/git/me@example.com/git-receive-pack"), 0);

	// the next start: still refused, before and after a sync
	w = watched(restart());
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading() && rows() == 2; }, 30000))
	    << lines().join("\n").toStdString();
	expect_refused("Cloud credentials are invalid", "SignIn-refused-at-start", false);
	notices.clear();
	manager->saveChangesCloud(true);
	expect_refused("Incorrect cloud credentials", "SignIn-refused-at-start-sync");

	// the right password in the form: the dive deleted on this device reaches the account
	sign_in(PASSWORD);
	EXPECT_TRUE(wait_for(
	    [&] {
		    return overlay_gone() && manager->credentialStatus() == QMLManager::CS_VERIFIED &&
			   !manager->syncPending();
	    },
	    30000))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(rows(), 2);
	EXPECT_EQ(server_dives(), 2);
	EXPECT_EQ(stored_status(), QMLManager::CS_VERIFIED);

	// the password changed on another device: the storage itself refuses the sync
	replace_pref_text(&prefs.cloud_storage_password, QStringLiteral("changed-elsewhere"));
	notices.clear();
	manager->saveChangesCloud(true);
	EXPECT_TRUE(wait_for(
	    [&] { return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD; }, 20000))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(lines().join("\n").contains("Authentication to cloud storage failed."))
	    << lines().join("\n").toStdString();
	expect_refused("Cloud credentials are invalid", "SignIn-refused-by-the-sync");
	EXPECT_EQ(stored_status(), QMLManager::CS_INCORRECT_USER_PASSWD);
}

TEST_F(SignInForm, APinGoesOnlyWithRegisterForTheAddressItWasAskedFor)
{
	QQuickWindow *w = watched(start());
	ASSERT_NE(w, nullptr);
	// a mistyped address: the server takes it for a new account and asks for its PIN
	type_sign_in("me@exampel.com", PASSWORD);
	ASSERT_TRUE(wait_for([&] { return manager->showPin(); }, 20000)) << lines().join("\n").toStdString();
	EXPECT_TRUE(wait_for([&] { return h->find_item("registrationText")->isVisible(); }));
	EXPECT_TRUE(h->find_item("pinField")->isVisible());
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-pin").isEmpty());
	h->find_item("pinField")->setProperty("text", "1111");
	h->click(h->find_item("registerButton"));
	ASSERT_TRUE(wait_for([&] { return server->count("/verify") == 1; }, 20000));
	std::vector<QJsonObject> sent = account_requests(0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1]["body"].toString(), QString("me@exampel.com ") + PASSWORD + " 1111");
	EXPECT_TRUE(wait_for([&] { return manager->showPin(); }));
	EXPECT_EQ(h->find_item("pinField")->property("text").toString(), "");

	// Cancel, then the account's own address with a wrong password: a sign-in without a PIN,
	// refused, and no PIN page
	h->click(h->find_item("cancelPinButton"));
	ASSERT_TRUE(wait_for([&] { return !manager->showPin() && h->find_item("emailField")->isVisible(); }));
	const size_t mark = server->requests().size();
	notices.clear();
	sign_in("not-the-password");
	ASSERT_TRUE(wait_for(
	    [&] { return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD; }, 20000))
	    << lines().join("\n").toStdString();
	sent = account_requests(mark);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]["path"].toString(), "/storage");
	EXPECT_EQ(sent[0]["body"].toString(), "me@example.com not-the-password");
	EXPECT_FALSE(manager->showPin());
	EXPECT_FALSE(h->find_item("registrationText")->isVisible());
	EXPECT_TRUE(h->find_item("emailField")->isVisible());
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-refused-after-pin").isEmpty());

	// the right password signs in, still without a PIN
	sign_in(PASSWORD);
	EXPECT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
	for (const QJsonObject &r : account_requests(mark))
		EXPECT_EQ(r["path"].toString(), "/storage") << r["body"].toString().toStdString();
}

TEST_F(SignInForm, TheStoredPasswordGoesOnlyWithItsOwnAddress)
{
	QQuickWindow *w = watched(start());
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	ASSERT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
	change_credentials();
	QQuickItem *password = h->find_item("passwordField");
	EXPECT_EQ(password->property("placeholderText").toString(), "Password stored, type to replace it");

	// another address, the password field left empty: refused in words, nothing sent
	const size_t mark = server->requests().size();
	h->find_item("emailField")->setProperty("text", "other@example.com");
	EXPECT_EQ(password->property("placeholderText").toString(), "");
	password->setProperty("text", "");
	h->click(h->find_item("signinButton"));
	const QString refused = "<font color=\"red\">Please type the password of other@example.com: the "
				"stored password belongs to another account</font>";
	EXPECT_TRUE(wait_for([&] { return manager->startPageText() == refused; }));
	EXPECT_TRUE(text_shown(startPage, refused));
	// a second tap is refused the same way
	h->click(h->find_item("signinButton"));
	QTest::qWait(500);
	EXPECT_EQ(manager->startPageText(), refused);
	EXPECT_EQ(server->requests().size(), mark);
	// no request ever named the other address, with or without the stored password
	for (const QJsonObject &r : server->requests()) {
		EXPECT_NE(r["body"].toString().section(' ', 0, 0), "other@example.com");
		EXPECT_NE(r["user"].toString(), "other@example.com");
	}
	EXPECT_EQ(pref_text(prefs.cloud_storage_email), ACCOUNT);
	EXPECT_EQ(pref_text(prefs.cloud_storage_password), PASSWORD);
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-other-address").isEmpty());

	// its own address with the empty field: the stored password, the list again
	h->find_item("emailField")->setProperty("text", ACCOUNT);
	h->click(h->find_item("signinButton"));
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }, 30000))
	    << manager->startPageText().toStdString();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
}

TEST_F(SignInForm, SignInAfterAStartWithRefusedCredentialsAsksTheServer)
{
	QQuickWindow *w = watched(start());
	ASSERT_NE(w, nullptr);
	manager->setSyncToCloud(false);
	sign_in("not-the-password");
	ASSERT_TRUE(wait_for(
	    [&] { return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD; }, 20000))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(stored_status(), QMLManager::CS_INCORRECT_USER_PASSWD);

	w = watched(restart());
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading() && startPage->isVisible(); }, 30000));
	EXPECT_TRUE(prefs.git_local_only);
	// The stored refusal, or the server's own when the start asked it again (an account never
	// loaded from the cloud finishes its sign-in at the start).
	const QString said = manager->startPageText();
	EXPECT_TRUE(said == "<font color=\"red\">Cloud credentials are invalid</font>" ||
		    said == "<font color=\"red\">Incorrect cloud credentials</font>")
	    << said.toStdString();
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-refused-stored-at-start").isEmpty());

	// Sign-in with the field empty, then with the same password typed: each asks the server
	struct Tap {
		const char *typed;
	} taps[] = {{""}, {"not-the-password"}};
	for (const Tap &t : taps) {
		SCOPED_TRACE(t.typed);
		const size_t mark = server->requests().size();
		manager->setStartPageText(QString());
		type_sign_in(ACCOUNT, t.typed);
		EXPECT_TRUE(wait_for([&] { return account_requests(mark).size() == 1; }, 20000))
		    << lines().join("\n").toStdString();
		EXPECT_TRUE(wait_for(
		    [&] {
			    return manager->startPageText() ==
				   "<font color=\"red\">Incorrect cloud credentials</font>";
		    },
		    20000))
		    << manager->startPageText().toStdString();
		EXPECT_EQ(account_requests(mark)[0]["body"].toString(), "me@example.com not-the-password");
		EXPECT_TRUE(startPage->isVisible());
	}
	sign_in(PASSWORD);
	EXPECT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
}

// A password goes only with the address it was typed for: typed before the address, it goes with the
// address typed after it; typed for one account, it never goes with another address typed later in
// the same run (Settings, Change), and the server never sees such a pair.
TEST_F(SignInForm, ATypedPasswordGoesOnlyWithTheAddressItWasTypedFor)
{
	QQuickWindow *w = watched(start(405, 720));
	ASSERT_NE(w, nullptr);
	QQuickItem *email = h->find_item("emailField");
	QQuickItem *password = h->find_item("passwordField");
	password->setProperty("text", PASSWORD);
	email->setProperty("text", ACCOUNT);
	EXPECT_EQ(password->property("text").toString(), PASSWORD);
	h->click(h->find_item("signinButton"));
	ASSERT_TRUE(signed_in(3)) << lines().join("\n").toStdString();

	// only another address typed: the field is emptied, and the sign-in asks for its password
	change_credentials();
	const size_t mark = server->requests().size();
	email->setProperty("text", "a@example.com");
	EXPECT_EQ(password->property("text").toString(), "");
	h->click(h->find_item("signinButton"));
	const QString askA = "<font color=\"red\">Please type the password of a@example.com: the stored "
			     "password belongs to another account</font>";
	EXPECT_TRUE(wait_for([&] { return manager->startPageText() == askA; }))
	    << manager->startPageText().toStdString();
	EXPECT_TRUE(text_shown(startPage, askA));
	QTest::qWait(300);
	EXPECT_EQ(server->requests().size(), mark);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-typed-password-other-address").isEmpty());

	// its own password typed: sent with it (the server takes it for a new account)
	password->setProperty("text", "secretA");
	h->click(h->find_item("signinButton"));
	ASSERT_TRUE(wait_for([&] { return manager->showPin(); }, 20000)) << lines().join("\n").toStdString();
	std::vector<QJsonObject> sent = account_requests(mark);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0]["body"].toString(), "a@example.com secretA");

	// back to the first address: the password typed for the other one is emptied and not sent
	h->click(h->find_item("cancelPinButton"));
	ASSERT_TRUE(wait_for([&] { return !manager->showPin() && email->isVisible(); }));
	const size_t back = server->requests().size();
	email->setProperty("text", ACCOUNT);
	EXPECT_EQ(password->property("text").toString(), "");
	h->click(h->find_item("signinButton"));
	EXPECT_TRUE(wait_for([&] {
		return manager->startPageText().contains("Please type the password of "
							 "me@example.com");
	})) << manager->startPageText().toStdString();
	QTest::qWait(300);
	EXPECT_EQ(server->requests().size(), back);
	sign_in(PASSWORD);
	EXPECT_TRUE(signed_in(3)) << lines().join("\n").toStdString();

	// no request ever paired an address with the password typed for the other
	for (const QJsonObject &r : server->requests()) {
		const QString body = r["body"].toString();
		EXPECT_FALSE(body.startsWith(QString("a@example.com ") + PASSWORD)) << body.toStdString();
		EXPECT_FALSE(body.startsWith("me@example.com secretA")) << body.toStdString();
	}
}

// A password typed with an address the form refused for its format goes with that address only: the
// address mended to the account's own signs in with the stored password, neither refused nor
// replaced (also at the next start); mended to another address, the form asks for its password.
TEST_F(SignInForm, APasswordTypedWithARefusedAddressGoesWithNoOther)
{
	QQuickWindow *w = watched(start(411, 720));
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	ASSERT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
	const QString refused = "<font color=\"red\">Invalid format for email address</font>";
	const QString typo = "typed-with-the-typo";
	struct Mend {
		const char *refusedAddress, *mended;
		QString said; // empty: signed in again
	} mends[] = {
	    {"me@examplecom", ACCOUNT, QString()},
	    {"you@examplecom", "you@example.com",
	     "<font color=\"red\">Please type the password of you@example.com: the password typed "
	     "before was for you@examplecom</font>"},
	};
	for (const Mend &m : mends) {
		SCOPED_TRACE(m.mended);
		ASSERT_NO_FATAL_FAILURE(change_credentials());
		// a sync still running after the sign-in would refuse the form's try for its own reason
		ASSERT_TRUE(wait_for([&] { return !manager->logLoading(); }, 30000));
		h->click(field("emailField"));
		type_into("emailField", m.refusedAddress);
		h->click(field("passwordField"));
		type_into("passwordField", typo);
		h->click(field("signinButton"));
		ASSERT_TRUE(wait_for([&] { return manager->startPageText() == refused; }))
		    << manager->startPageText().toStdString();
		EXPECT_TRUE(text_shown(startPage, refused));
		QTest::qWait(300);
		EXPECT_FALSE(save_screenshot(w->contentItem(), "SignIn-refused-format").isEmpty());

		h->click(field("emailField"));
		type_into("emailField", m.mended);
		EXPECT_EQ(field_text("emailField"), m.mended);
		EXPECT_EQ(field_text("passwordField"), "");
		h->click(field("signinButton"));
		if (m.said.isEmpty()) {
			EXPECT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }, 30000))
			    << manager->startPageText().toStdString();
			EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
		} else {
			EXPECT_TRUE(wait_for([&] { return manager->startPageText() == m.said; }))
			    << manager->startPageText().toStdString();
			EXPECT_TRUE(text_shown(startPage, m.said));
			// nothing reads as stored for this address
			EXPECT_EQ(field("passwordField")->property("placeholderText").toString(), "");
			QTest::qWait(300);
			EXPECT_FALSE(
			    save_screenshot(w->contentItem(), "SignIn-refused-format-mended").isEmpty());
		}
		EXPECT_EQ(pref_text(prefs.cloud_storage_email), ACCOUNT);
		EXPECT_EQ(pref_text(prefs.cloud_storage_password), PASSWORD);
	}
	for (const QJsonObject &r : server->requests())
		EXPECT_FALSE(r["body"].toString().contains(typo)) << r["body"].toString().toStdString();

	// the next start finds the account as it was
	w = watched(restart(411, 720));
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return !manager->logLoading() && overlay_gone() && rows() == 3; }, 30000))
	    << manager->startPageText().toStdString();
	EXPECT_EQ(stored_status(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(pref_text(prefs.cloud_storage_password), PASSWORD);
}

// A sign-in from no-cloud mode (Settings, Change) that does not work: the no-cloud list comes back
// with why in words that stay until the diver has read them (longer than any other notice), and
// Settings says it under No cloud mode.
struct NoCloudSignIn {
	const char *name;
	const char *password;
	const char *delays;
	const char *why;
	int width, height;
};

class SignInFromNoCloud : public SignInForm, public testing::WithParamInterface<NoCloudSignIn>
{
};

TEST_P(SignInFromNoCloud, AFailedSignInIsSaidUntilReadWithTheNoCloudListInView)
{
	const NoCloudSignIn &c = GetParam();
	const QString base = QString::fromUtf8(prefs.cloud_base_url);
	const QString git = QString::fromUtf8(prefs.cloud_git_url);
	ASSERT_NO_FATAL_FAILURE(seeded_log());
	// the test server in place of the deployment's
	replace_pref_text(&prefs.cloud_base_url, base);
	replace_pref_text(&prefs.cloud_git_url, git);
	server->set_state("delays", c.delays);
	// the program's own bound on the account check
	set_web_wait_ms(WebWait::Account, 0);
	QQuickWindow *w = watched(start(c.width, c.height));
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }, 30000));
	ASSERT_NO_FATAL_FAILURE(change_credentials());
	type_sign_in(ACCOUNT, c.password);
	const QString words = QStringLiteral("Signing in as me@example.com did not work: ") + c.why +
			      ". Your dives stay on this device, in no cloud mode.";
	QQuickItem *notice = h->find_item("signInNotice");
	ASSERT_NE(notice, nullptr);
	EXPECT_TRUE(wait_for(
	    [&] { return overlay_gone() && rows() == 3 && !manager->logLoading() && notice->isVisible(); },
	    60000))
	    << manager->signInFailure().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_EQ(page->property("title").toString(), "Dive list");
	EXPECT_TRUE(text_shown(notice, words));
	QQuickItem *ok = item_named(notice, "noticeButton");
	ASSERT_NE(ok, nullptr);
	EXPECT_TRUE(ok->isVisible());
	EXPECT_EQ(ok->property("text").toString(), "OK");
	// past the time of the other notices, still there
	QTest::qWait(6000);
	EXPECT_TRUE(text_shown(notice, words));
	EXPECT_FALSE(notices.join("\n").contains("reverting")) << notices.join("\n").toStdString();
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), QStringLiteral("SignIn-from-no-cloud-") + c.name).isEmpty());
	EXPECT_EQ(settings_status(), "No cloud mode\n" + words);
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }, 15000));

	// read: the tap takes the notice away; Settings keeps the words until the next sign-in
	h->click(ok);
	EXPECT_TRUE(wait_for([&] { return !notice->isVisible(); }));
	EXPECT_EQ(settings_status(), "No cloud mode\n" + words);
	EXPECT_EQ(rows(), 3);
}

INSTANTIATE_TEST_SUITE_P(Failures, SignInFromNoCloud,
			 testing::Values(NoCloudSignIn{"refused", "not-the-password", "{}",
						       "the cloud server refused the password", 405, 720},
					 NoCloudSignIn{"no_answer", PASSWORD, "{\"/storage\": 7000}",
						       "the cloud server did not answer", 1280, 720}),
			 [](const testing::TestParamInfo<NoCloudSignIn> &info) {
				 return std::string(info.param.name);
			 });

// The account's copy on this device damaged while the program was closed, automatic sync off: the
// start says so and names Sign-in as the way on, and the form over the list says the same once the
// notice has gone; Sign-in puts the copy aside, brings the server's and keeps automatic sync off.
TEST_F(SignInForm, ADamagedCopyNamesSignInAndSignInBringsTheServersCopy)
{
	QQuickWindow *w = watched(start());
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	ASSERT_TRUE(signed_in(3)) << lines().join("\n").toStdString();
	manager->setSyncToCloud(false);
	char *dir = get_local_dir((server->git_base() + "/" + ACCOUNT).c_str(), ACCOUNT);
	const std::string copy = dir;
	free(dir);
	const std::string ref = copy + "/.git/refs/heads/" + ACCOUNT;
	h.reset();
	ASSERT_TRUE(QFile::exists(QString::fromStdString(ref)));
	sh(": > " + shell_quote(ref));

	w = watched(restart(405, 720));
	ASSERT_NE(w, nullptr);
	const QString way = "Sign in to bring the copy stored on the server.";
	// the notice may come before the window is shown
	ASSERT_TRUE(wait_for(
	    [&] {
		    return startPage->opacity() == 1.0 && !manager->logLoading() &&
			   manager->notificationText().endsWith(way);
	    },
	    30000))
	    << manager->notificationText().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	const QString said = manager->startPageText();
	EXPECT_TRUE(said.startsWith("<font color=\"red\">The dive log on this device is damaged"))
	    << said.toStdString();
	EXPECT_TRUE(said.endsWith(way + "</font>")) << said.toStdString();
	EXPECT_TRUE(h->find_item("signinButton")->isVisible());
	// still said once the notice has gone
	QQuickItem *message = h->find_item("messageNotice");
	EXPECT_TRUE(wait_for([&] { return !message->isVisible(); }, 15000));
	EXPECT_EQ(manager->startPageText(), said);
	EXPECT_TRUE(text_shown(startPage, said));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-damaged-copy").isEmpty());
	w->resize(1280, 720);
	QTest::qWait(500);
	EXPECT_TRUE(text_shown(startPage, said));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-damaged-copy-landscape").isEmpty());

	// the way named: Sign-in with the stored password
	h->click(h->find_item("signinButton"));
	EXPECT_TRUE(wait_for(
	    [&] {
		    return overlay_gone() && rows() == 3 && !manager->logLoading() &&
			   manager->credentialStatus() == QMLManager::CS_VERIFIED;
	    },
	    120000))
	    << manager->startPageText().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(QDir(QString::fromStdString(copy + ".1")).exists());
	EXPECT_FALSE(manager->syncToCloud());
	EXPECT_TRUE(prefs.git_local_only);
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "SignIn-damaged-copy-replaced").isEmpty());
}

} // namespace
