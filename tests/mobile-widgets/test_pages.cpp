// The window, the dive list and the start page on the real controller: a fresh start, no-cloud mode,
// a log of three dives, the themes, the drawer's sync, pull to refresh, deleting by press and hold,
// notifications and signing in against the test cloud server. Each road saves a screenshot.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>

#include "signin_pages.h"
#include "core/divelist.h"

namespace
{

TEST_F(Pages, FreshStartShowsTheStartPageAndNoCloudModeOpensAnEmptyList)
{
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_NE(page, nullptr);
	ASSERT_NE(startPage, nullptr);
	EXPECT_EQ(w->title(), "Tolvenmark-mobile");
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	EXPECT_EQ(startPage->opacity(), 1.0);
	EXPECT_TRUE(startPage->isVisible());
	EXPECT_EQ(page->property("title").toString(), "Cloud credentials");
	QQuickItem *signin = h->find_item("signinButton");
	QQuickItem *noCloud = h->find_item("noCloudButton");
	ASSERT_NE(signin, nullptr);
	ASSERT_NE(noCloud, nullptr);
	EXPECT_TRUE(text_shown(w->contentItem(), "Sign-in or Register"));
	EXPECT_TRUE(text_shown(w->contentItem(), "No cloud mode"));
	QString explanation = h->find_item("explanationText")->property("text").toString();
	EXPECT_TRUE(explanation.endsWith("select the no cloud buttton above.")) << explanation.toStdString();
	EXPECT_TRUE(h->find_item("explanationText")->isVisible());
	EXPECT_FALSE(h->find_item("registrationText")->isVisible());
	// no page action while the start page covers the list
	EXPECT_EQ(page->property("actions").value<QObject *>()->property("main").value<QObject *>(), nullptr);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "StartPage").isEmpty());

	// after a registration the page asks for the PIN sent to the (escaped) address
	manager->setCloudUserName("<i>me</i>@example.com");
	manager->setShowPin(true);
	EXPECT_FALSE(h->find_item("explanationText")->isVisible());
	EXPECT_TRUE(h->find_item("pinField")->isVisible());
	EXPECT_FALSE(h->find_item("emailField")->isVisible());
	QString registration = h->find_item("registrationText")->property("text").toString();
	EXPECT_TRUE(registration.contains("We sent <b>&lt;i&gt;me&lt;/i&gt;@example.com</b> a PIN code"))
	    << registration.toStdString();
	manager->setShowPin(false);
	manager->setCloudUserName("");

	// no keyring at all: no-cloud mode has no password to lose and says nothing about one
	struct Refusing : CredentialStore {
		bool read(const QString &, const QString &, QString *) override { return false; }
		bool write(const QString &, const QString &, const QString &) override { return false; }
		bool remove(const QString &, const QString &) override { return false; }
	} refusing;
	set_credential_store(&refusing);
	QStringList notices;
	QObject::connect(manager, &QMLManager::notificationTextChanged,
			 [&] { notices << manager->notificationText(); });
	h->click(noCloud);
	EXPECT_TRUE(wait_for([&] { return overlay_gone(); }));
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_FALSE(notices.join("\n").contains("The password could not be stored safely"))
	    << notices.join("\n").toStdString();
	EXPECT_EQ(page->property("title").toString(), "Dive list");
	EXPECT_TRUE(wait_for([&] {
		return text_shown(w->contentItem(), "Please tap the '+' button to add a dive (or download "
						    "dives from a supported dive computer)");
	}));
	EXPECT_TRUE(text_shown(w->contentItem(), "No dives in dive list"));
	QObject *actions = page->property("actions").value<QObject *>();
	EXPECT_EQ(actions->property("main").value<QObject *>(), action("downloadDiveAction"));
	EXPECT_EQ(actions->property("right").value<QObject *>(), action("addDivePageAction"));
	std::string repo = std::string(system_default_directory()) + "/cloudstorage/localrepo";
	EXPECT_EQ(run_command("git -C '" + repo + "' rev-parse --is-inside-work-tree 2>&1"), "true\n");
	EXPECT_EQ(page->opacity(), 1.0);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-empty").isEmpty());

	// the next start opens the same empty log: no dive saved yet is no error
	h.reset();
	clear_dive_file_data();
	set_filename(nullptr, true);
	load_stored_settings();
	firstRow = MessageHandlerModel::self()->rowCount();
	w = start();
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return overlay_gone(); }));
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	// the log is read in the background: on a busy machine that can end after the overlay is gone
	const QString loaded =
	    "working in no-cloud mode, finished loading 0 dives from " + nocloud_storage_name();
	EXPECT_TRUE(wait_for([&] { return lines().contains(loaded); }, 20000))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "No dives in dive list"); }));
	EXPECT_FALSE(text_shown(w->contentItem(), "Error parsing local storage, giving up"));
	EXPECT_NE(manager->notificationText(), "Error parsing local storage, giving up");
	EXPECT_EQ(QString::fromUtf8(existing_filename), nocloud_storage_name());
	EXPECT_TRUE(wait_for([&] {
		return page->property("actions").value<QObject *>()->property("main").value<QObject *>() ==
		       action("downloadDiveAction");
	}));
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-empty-second-start").isEmpty());

	// without dives the back key cannot leave the start page the drawer opened
	trigger("manualSyncAction");
	EXPECT_TRUE(wait_for([&] { return startPage->isVisible(); }));
	page->forceActiveFocus();
	QTest::keyClick(w, Qt::Key_Back);
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	h.reset();
	set_credential_store(nullptr);
}

TEST_F(Pages, SeededLogIsListedNewestFirstGroupedByTrip)
{
	seeded_log();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_TRUE(wait_for([&] { return overlay_gone(); }));
	// The list shows before the log's read has ended on a busy machine.
	ASSERT_TRUE(wait_for([&] { return rows() == 3; })) << rows();
	EXPECT_TRUE(wait_for([&] { return entry(2) != nullptr; }));
	EXPECT_FALSE(text_shown(w->contentItem(), "No dives in dive list"));
	QTest::qWait(300); // the page actions and notifications settle

	for (int row = 0; row < 3; row++) {
		SCOPED_TRACE(row);
		auto *dive =
		    h->models()
			.diveProxy->data(h->models().diveProxy->index(row, 0), DiveListModel::DiveRole)
			.value<DiveObjectHelper *>();
		ASSERT_NE(dive, nullptr);
		EXPECT_EQ(dive->number(), 3 - row);
		EXPECT_EQ(entry_text(row, "numberText"), QStringLiteral("#%1").arg(3 - row));
		EXPECT_EQ(entry_text(row, "locationText"), "Blue Hole");
		EXPECT_EQ(entry_text(row, "dateText"), dive->date() + " " + dive->time());
		EXPECT_EQ(entry_text(row, "depthText"), dive->depth() + " / " + dive->duration());
		QQuickItem *bar = in_entry(row, "tripBar");
		ASSERT_NE(bar, nullptr);
		if (row < 2)
			EXPECT_GT(bar->width(), 0);
		else
			EXPECT_EQ(bar->width(), 0); // outside any trip
	}
	QList<QQuickItem *> bands = items_named(w->contentItem(), "tripBand");
	ASSERT_EQ(bands.size(), 1);
	EXPECT_EQ(item_named(bands[0], "tripTitle")->property("text").toString(), "Reef (2 dive(s))");
	EXPECT_EQ(item_named(bands[0], "tripDate")->property("text").toString(), "Mar\n'17");
	EXPECT_TRUE(item_named(bands[0], "tripDateBox")->isVisible());
	// the band lies above the trip's newest dive
	EXPECT_LT(bands[0]->mapToScene(QPointF(0, 0)).y(), entry(0)->mapToScene(QPointF(0, 0)).y());
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList").isEmpty());

	// a tap shows that dive, also while the details page is edited beside the list: the edit
	// ends, said
	details->setProperty("state", "edit");
	h->click(entry(1));
	EXPECT_TRUE(wait_for([&] { return depth() == 2; }));
	EXPECT_EQ(details->property("state").toString(), "view");
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "The edit was not saved"); }));
	EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	EXPECT_EQ(h->find_item("diveListView")->property("currentIndex").toInt(), 1);
	EXPECT_TRUE(entry(1)->property("isCurrent").toBool());
	EXPECT_FALSE(entry(0)->property("isCurrent").toBool());
	QMetaObject::invokeMethod(w, "returnTopPage");
	EXPECT_EQ(depth(), 1);

	// the drawer's sync in no-cloud mode asks for credentials; back returns to no-cloud mode
	trigger("manualSyncAction");
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	EXPECT_EQ(manager->oldStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_TRUE(wait_for([&] { return startPage->opacity() == 1.0; }));
	EXPECT_TRUE(text_shown(startPage, "Enter valid cloud storage credentials"));
	EXPECT_EQ(page->property("title").toString(), "Cloud credentials");
	page->forceActiveFocus();
	QTest::keyClick(w, Qt::Key_Back);
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_TRUE(wait_for([&] { return overlay_gone(); }));
}

TEST_F(Pages, PressAndHoldOffersDeleteThatHidesItself)
{
	seeded_log();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && entry(2) != nullptr; }));
	// A row makes its button only while it offers it.
	auto button = [&](int row) { return in_entry(row, "deleteButton"); };
	auto shown = [&](int row) {
		QQuickItem *b = button(row);
		return b && b->isVisible();
	};
	EXPECT_FALSE(shown(1));
	double textWidth = in_entry(1, "locationText")->width();

	h->press_and_hold(entry(1));
	EXPECT_TRUE(wait_for([&] { return shown(1); }));
	EXPECT_FALSE(shown(0));
	EXPECT_LT(in_entry(1, "locationText")->width(), textWidth);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-delete").isEmpty());
	// the list is newest first: its second entry is the second newest dive
	std::vector<std::pair<timestamp_t, int>> byTime;
	for (int i = 0; i < dive_table.nr; i++)
		byTime.emplace_back(dive_table.dives[i]->when, dive_table.dives[i]->id);
	ASSERT_EQ(byTime.size(), 3u);
	std::sort(byTime.rbegin(), byTime.rend());
	const int shownId = byTime[1].second;
	h->click(button(1));
	EXPECT_TRUE(wait_for([&] { return dive_table.nr == 2; }));
	EXPECT_EQ(get_dive_by_uniq_id(shownId), nullptr);
	EXPECT_NE(get_dive_by_uniq_id(byTime[0].second), nullptr);
	EXPECT_NE(get_dive_by_uniq_id(byTime[2].second), nullptr);
	// the row is gone with its click handler, yet the undo is offered and brings the dive back
	QQuickItem *undo = nullptr;
	ASSERT_TRUE(wait_for([&] { return (undo = shown_with_text(w->contentItem(), "Undo")) != nullptr; }));
	EXPECT_TRUE(text_shown(w->contentItem(), "Dive deleted"));
	h->click(undo);
	EXPECT_TRUE(wait_for([&] { return dive_table.nr == 3; }));
	EXPECT_NE(get_dive_by_uniq_id(shownId), nullptr);
	EXPECT_TRUE(wait_for([&] { return entry(2) != nullptr; }));

	// left alone, the button hides itself 4 s after the last press and hold
	h->press_and_hold(entry(0));
	QElapsedTimer clock;
	clock.start();
	EXPECT_TRUE(shown(0));
	EXPECT_TRUE(wait_for([&] { return !shown(0); }, 8000));
	EXPECT_GE(clock.elapsed(), 2500);
}

// A pressed row takes the primary colour and runs the style's ripple; rows never touched carry no
// ripple, which would cost the software renderer an image for each.
TEST_F(Pages, APressedRowShowsItsFeedbackAndOnlyThatRowHasARipple)
{
	seeded_log();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && entry(2) != nullptr; }));
	auto ripple = [&](int row) -> QQuickItem * {
		for (QQuickItem *i : entry(row)->findChildren<QQuickItem *>())
			if (QByteArray(i->metaObject()->className()).contains("Ripple"))
				return i;
		return nullptr;
	};
	auto background = [&](int row) { return entry(row)->property("background").value<QQuickItem *>(); };
	for (int row = 0; row < 3; row++)
		EXPECT_EQ(ripple(row), nullptr) << row;
	const QColor idle = background(1)->property("color").value<QColor>();

	// the press is held through a screenshot, which a loaded machine may take longer to render than
	// a press-and-hold: that would make the release below no tap
	QStyleHints *hints = QGuiApplication::styleHints();
	const int hold = hints->mousePressAndHoldInterval();
	hints->setMousePressAndHoldInterval(120000);
	const QPointF at = entry(1)->mapToScene(QPointF(entry(1)->width() / 2, entry(1)->height() / 2));
	QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
	EXPECT_TRUE(wait_for([&] { return entry(1)->property("pressed").toBool(); }));
	ASSERT_NE(ripple(1), nullptr);
	EXPECT_TRUE(ripple(1)->isVisible());
	EXPECT_TRUE(ripple(1)->property("pressed").toBool());
	EXPECT_EQ(ripple(1)->size(), entry(1)->size());
	EXPECT_EQ(background(1)->property("color").value<QColor>(),
		  entry(1)->property("activeBackgroundColor").value<QColor>());
	EXPECT_NE(background(1)->property("color").value<QColor>(), idle);
	// the texts on the primary colour take its own text colour, as on the current row
	const QColor onPrimary =
	    h->find_object("tolvenmarkTheme")->property("primaryTextColor").value<QColor>();
	for (const char *text : {"locationText", "numberText"})
		EXPECT_EQ(in_entry(1, text)->property("color").value<QColor>(), onPrimary) << text;
	EXPECT_NE(in_entry(0, "locationText")->property("color").value<QColor>(), onPrimary);
	EXPECT_EQ(ripple(0), nullptr);
	EXPECT_EQ(ripple(2), nullptr);
	QTest::qWait(150);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-pressed").isEmpty());

	// the tap opens the dive; back on the list the row keeps its ripple for the next press
	QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
	hints->setMousePressAndHoldInterval(hold);
	EXPECT_TRUE(wait_for([&] { return depth() == 2; }));
	QMetaObject::invokeMethod(w, "returnTopPage");
	EXPECT_EQ(depth(), 1);
	EXPECT_NE(ripple(1), nullptr);
	EXPECT_FALSE(entry(1)->property("pressed").toBool());
}

TEST_F(Pages, PullToRefreshSyncsOnlyWithVerifiedCredentials)
{
	seeded_log();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	// The start's read, when it ends, sets the account's state: a loaded machine ends it late.
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && !manager->logLoading(); }));

	int row = lines().size();
	page->setProperty("refreshing", true);
	EXPECT_FALSE(page->property("refreshing").toBool());
	QStringList got = lines().mid(row);
	EXPECT_TRUE(got.contains("sync with cloud storage requested, but credentialStatus is 4"))
	    << got.join("\n").toStdString();
	EXPECT_TRUE(got.contains("no syncing, turn off spinner"));
	EXPECT_FALSE(got.contains("done syncing, turn off spinner"));

	// with verified credentials the page asks the controller for a forced sync
	manager->setCredentialStatus(QMLManager::CS_VERIFIED);
	row = lines().size();
	page->setProperty("refreshing", true);
	EXPECT_FALSE(page->property("refreshing").toBool());
	got = lines().mid(row);
	int asked = got.indexOf("User pulled down dive list - syncing with cloud storage");
	int done = got.indexOf("done syncing, turn off spinner");
	EXPECT_GE(asked, 0) << got.join("\n").toStdString();
	EXPECT_GT(done, asked);
	EXPECT_EQ(details->property("state").toString(), "view");
}

TEST_F(Pages, ThemesFromTheStoredNameAndAtOnceOnChange)
{
	struct Case {
		const char *name;
		const char *stored; // none when null
		const char *primary;
		const char *background;
		const char *current;
	} cases[] = {
	    {"none stored", nullptr, "#3F51B5", "#eff0f1", "Blue"},
	    {"pink", "Pink", "#FF69B4", "#eff0f1", "Pink"},
	    {"empty name", "", "#3F51B5", "#303030", "Dark"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		QSettings().remove("Theme/currentTheme");
		if (c.stored)
			QSettings().setValue("Theme/currentTheme", QString::fromUtf8(c.stored));
		ASSERT_NE(start(), nullptr);
		EXPECT_EQ(theme_colour("primaryColor"), QColor(c.primary));
		EXPECT_EQ(theme_colour("backgroundColor"), QColor(c.background));
		EXPECT_EQ(h->find_object("tolvenmarkTheme")->property("currentTheme").toString(), c.current);
		h.reset();
	}
	ASSERT_NE(start(), nullptr);
	manager->setTheme("Pink");
	EXPECT_EQ(theme_colour("primaryColor"), QColor("#FF69B4"));
	EXPECT_EQ(theme_colour("darkerPrimaryColor"), QColor("#C2185B"));
	manager->setTheme("Dark");
	EXPECT_EQ(theme_colour("backgroundColor"), QColor("#303030"));
	EXPECT_EQ(theme_colour("textColor"), QColor("#ECECEC"));
	EXPECT_EQ(theme_colour("drawerColor"), QColor("#424242"));
}

TEST_F(Pages, NotificationsFollowTheControllerText)
{
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	manager->setNotificationText("Dive saved");
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "Dive saved"); }));
	manager->setNotificationText("");
	EXPECT_TRUE(wait_for([&] { return !text_shown(w->contentItem(), "Dive saved"); }, 2000));
}

TEST_F(Pages, ShowMapOpensOnlyCoordinates)
{
	PageHelper m;
	struct Case {
		const char *location;
		const char *url; // "" when nothing opens
	} cases[] = {
	    {"27.123456 34.456789", "https://www.google.com/maps/place/27.123456 34.456789/@27.123456 "
				    "34.456789,5000m/data=!3m1!1e3!4m2!3m1!1s0x0:0x0"},
	    {"-8.5 115",
	     "https://www.google.com/maps/place/-8.5 115/@-8.5 115,5000m/data=!3m1!1e3!4m2!3m1!1s0x0:0x0"},
	    {"", ""},
	    {"Blue Hole", ""},
	    {"27.1 34.4/../../evil", ""},
	    {"27.1 34.4 ", ""},
	    {"95.0 34.4", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.location);
		EXPECT_EQ(m.mapUrl(c.location).toString(), QString::fromUtf8(c.url));
	}
	QSettings().setValue("Deployment/map_host", "https://maps.example.org");
	EXPECT_EQ(m.mapUrl("1 2").host(), "maps.example.org");
	QSettings().setValue("Deployment/map_host", "javascript:alert(1)");
	EXPECT_TRUE(m.mapUrl("1 2").isEmpty());
	QSettings().setValue("Deployment/web_site", "https://site.example.org");
	EXPECT_EQ(m.webSiteUrl("/documentation/tolvenmark-mobile-v2-user-manual/").toString(),
		  "https://site.example.org/documentation/tolvenmark-mobile-v2-user-manual/");
	QString text = m.registrationText("<b>me</b>@example.com");
	EXPECT_TRUE(text.contains("We sent <b>&lt;b&gt;me&lt;/b&gt;@example.com</b> a PIN code"))
	    << text.toStdString();
	EXPECT_TRUE(text.contains("(https://site.example.org/user-forum/)"));
}

TEST_F(SignIn, TheFormSignsInAndListsTheAccountsDives)
{
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }, 30000))
	    << manager->startPageText().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(manager->cloudUserName(), ACCOUNT);
	EXPECT_EQ(page->property("title").toString(), "Dive list");
	EXPECT_TRUE(wait_for([&] { return entry(2) != nullptr; }));
	EXPECT_EQ(entry_text(0, "numberText"), "#3");
}

TEST_F(SignIn, AWrongPasswordShowsTheControllersTextAndChangesNothing)
{
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	sign_in("not-the-password");
	EXPECT_TRUE(wait_for(
	    [&] { return manager->credentialStatus() == QMLManager::CS_INCORRECT_USER_PASSWD; }, 20000))
	    << manager->startPageText().toStdString();
	const QString red = "<font color=\"red\">Cloud credentials are invalid</font>";
	EXPECT_TRUE(wait_for([&] { return manager->startPageText() == red; }));
	EXPECT_EQ(h->find_item("startPageText")->property("text").toString(), red);
	EXPECT_TRUE(startPage->isVisible());
	EXPECT_EQ(rows(), 0);
	// the program stays usable without the cloud
	h->click(h->find_item("noCloudButton"));
	EXPECT_TRUE(wait_for([&] { return overlay_gone(); }));
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
}

TEST_F(SignIn, AnUnreachableServerIsSaidAndOffersRetryOrNoCloudThenOfflineIsShown)
{
	// a server that has stopped: its port refuses every connection
	std::string dead;
	{
		CloudServer stopped;
		dead = stopped.base();
	}
	const QString live = QString::fromStdString(server->base());
	const QString liveGit = QString::fromStdString(server->git_base());
	auto point_at = [&](const std::string &base) {
		replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(base));
		replace_pref_text(&prefs.cloud_git_url, QString::fromStdString(base) + "/git");
	};
	point_at(dead);
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	const QString unreachable = "<font color=\"red\">Cannot reach the cloud server</font>";
	EXPECT_TRUE(wait_for([&] { return manager->startPageText() == unreachable; }, 120000))
	    << manager->startPageText().toStdString();
	// no PIN page: the server never asked for one
	EXPECT_FALSE(manager->showPin());
	EXPECT_FALSE(h->find_item("registrationText")->isVisible());
	EXPECT_TRUE(h->find_item("emailField")->isVisible());
	EXPECT_TRUE(manager->cloudOffline());
	EXPECT_TRUE(startPage->isVisible());
	EXPECT_TRUE(h->find_item("retryButton")->isVisible());
	EXPECT_TRUE(h->find_item("withoutCloudButton")->isVisible());
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "StartPage-unreachable").isEmpty());

	// the server is back: retrying signs in and lists the account's dives
	replace_pref_text(&prefs.cloud_base_url, live);
	replace_pref_text(&prefs.cloud_git_url, liveGit);
	const int retried = lines().size();
	h->click(h->find_item("retryButton"));
	// the copy is listed first; the sign-in's sync then runs behind the window, and must be over
	// before the server goes away again
	EXPECT_TRUE(wait_for(
	    [&] {
		    return overlay_gone() && rows() == 3 && !manager->logLoading() &&
			   lines().mid(retried).contains("Done syncing with cloud storage");
	    },
	    120000))
	    << manager->startPageText().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_FALSE(manager->cloudOffline());
	EXPECT_FALSE(manager->syncPending());

	// gone again (the same server, so the same local copy): the log stays, the diver is told, and
	// a change waits for the next sync
	replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(dead));
	QStringList notices;
	QObject::connect(manager, &QMLManager::notificationTextChanged,
			 [&] { notices << manager->notificationText(); });
	manager->saveChangesCloud(true);
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading(); }, 120000));
	EXPECT_TRUE(manager->cloudOffline()) << lines().join("\n").toStdString();
	EXPECT_TRUE(notices.contains("Cannot reach the cloud server, working offline"))
	    << notices.join("\n").toStdString();
	EXPECT_EQ(rows(), 3);
	manager->deleteDive(h->models()
				.diveProxy->index(0, 0)
				.data(DiveListModel::DiveRole)
				.value<DiveObjectHelper *>()
				->id());
	EXPECT_EQ(rows(), 2);
	// the deletion's save syncs behind the window, and ends offline
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading(); }, 120000));
	EXPECT_TRUE(manager->syncPending());

	// the next start, the server still away: the local copy, and the diver is told
	h.reset();
	clear_dive_file_data();
	mark_divelist_changed(false);
	clear_git_id();
	firstRow = MessageHandlerModel::self()->rowCount();
	w = start();
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && rows() == 2; }, 30000))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(wait_for([&] { return manager->cloudOffline(); }, 30000));
	EXPECT_TRUE(lines().contains("the cloud server cannot be reached"));
	EXPECT_TRUE(manager->syncPending());
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	trigger("settingsAction");
	QQuickItem *settings = h->find_item("Settings");
	ASSERT_NE(settings, nullptr);
	EXPECT_TRUE(wait_for([&] { return depth() == 2 && settings->isVisible(); }, 15000)) << depth();
	// sliding in takes long on a busy machine
	wait_for([&] { return qAbs(settings->mapToScene(QPointF(0, 0)).x()) < 0.5; }, 15000);
	EXPECT_EQ(h->find_item("settingsStatus")->property("text").toString(),
		  "Credentials verified\nOffline: the cloud server cannot be reached\nChanges are waiting to "
		  "be synced");
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "Settings-offline").isEmpty());

	// back online: the sync takes the change and the status says so
	replace_pref_text(&prefs.cloud_base_url, live);
	manager->saveChangesCloud(true);
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading(); }, 120000));
	EXPECT_FALSE(manager->cloudOffline()) << lines().join("\n").toStdString();
	EXPECT_FALSE(manager->syncPending());
	EXPECT_EQ(h->find_item("settingsStatus")->property("text").toString(), "Credentials verified");
	int status = 0;
	EXPECT_EQ(run_command("git --git-dir=" + shell_quote(server->bare(ACCOUNT)) +
				  " ls-tree -r --name-only " + shell_quote(ACCOUNT) + " | grep -c /Dive-",
			      &status),
		  "2\n");
}

// Sign-in roads that end with the right password, each followed by a start of the program: the
// start shows the account's log, and the account is stored as verified.
enum class Try { Wrong, Right, Unreachable };

struct SignInRoad {
	const char *name;
	std::vector<Try> tries;
};

class SignInThenRestart : public SignIn, public testing::WithParamInterface<SignInRoad>
{
};

TEST_P(SignInThenRestart, TheNextStartShowsTheLogAndTheAccountIsVerified)
{
	std::string dead;
	{
		CloudServer stopped;
		dead = stopped.base();
	}
	const QString live = QString::fromUtf8(prefs.cloud_base_url);
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	for (Try t : GetParam().tries) {
		switch (t) {
		case Try::Wrong:
			sign_in("not-the-password");
			ASSERT_TRUE(wait_for(
			    [&] {
				    return manager->credentialStatus() ==
					       QMLManager::CS_INCORRECT_USER_PASSWD &&
					   startPage->isVisible();
			    },
			    20000))
			    << manager->startPageText().toStdString();
			break;
		case Try::Unreachable:
			replace_pref_text(&prefs.cloud_base_url, QString::fromStdString(dead));
			sign_in(PASSWORD);
			ASSERT_TRUE(wait_for([&] { return manager->cloudOffline(); }, 120000))
			    << manager->startPageText().toStdString();
			replace_pref_text(&prefs.cloud_base_url, live);
			break;
		case Try::Right:
			sign_in(PASSWORD);
			// the list, and the account proven by the server
			ASSERT_TRUE(wait_for(
			    [&] {
				    return overlay_gone() && rows() == 3 &&
					   stored_status() == QMLManager::CS_VERIFIED;
			    },
			    30000))
			    << manager->startPageText().toStdString() << "\n"
			    << lines().join("\n").toStdString();
			break;
		}
	}
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(stored_status(), QMLManager::CS_VERIFIED);

	w = restart();
	ASSERT_NE(w, nullptr);
	EXPECT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3 && entry(2) != nullptr; }, 30000))
	    << manager->startPageText().toStdString() << "\n"
	    << lines().join("\n").toStdString();
	EXPECT_EQ(page->property("title").toString(), "Dive list");
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_VERIFIED);
	EXPECT_EQ(stored_status(), QMLManager::CS_VERIFIED);
	QTest::qWait(300);
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), QStringLiteral("Restart-after-") + GetParam().name).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Roads, SignInThenRestart,
			 testing::Values(SignInRoad{"wrong-right", {Try::Wrong, Try::Right}},
					 SignInRoad{"right", {Try::Right}},
					 SignInRoad{"unreachable-right", {Try::Unreachable, Try::Right}}),
			 [](const testing::TestParamInfo<SignInRoad> &info) {
				 std::string name = info.param.name;
				 std::replace(name.begin(), name.end(), '-', '_');
				 return name;
			 });

} // namespace
