// The dive details page with its pager and profile, the settings page, the application log, the
// About page and the theme information, on the real controller over a seeded no-cloud log. Each page
// saves a screenshot.
#include <gtest/gtest.h>

#include <functional>

#include <QDesktopServices>
#include <QImage>
#include <QThread>

#include "pages_fixture.h"

namespace
{

// Catches the URLs the pages open; no browser starts.
class UrlCatcher : public QObject
{
	Q_OBJECT
      public:
	UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
	~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
	QList<QUrl> opened;
      public slots:
	void open(const QUrl &url) { opened << url; }
};

TEST_F(Details, TheTappedDiveIsShownAndThePagerFollowsTheSwipe)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	ASSERT_EQ(rows(), 3);
	DiveObjectHelper *dive = wrapper(1);
	ASSERT_NE(dive, nullptr);
	EXPECT_EQ(details->property("state").toString(), "view");
	EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	EXPECT_EQ(details->property("title").toString(), dive->location());
	EXPECT_EQ(dive->location(), "Coral <b>Garden</b>");
	EXPECT_EQ(manager->selectedDiveTimestamp(), dive->timestamp());

	// header
	EXPECT_EQ(view_text(1, "detailsLocation"), dive->location());
	EXPECT_EQ(item_named(view(1), "detailsLocation")->property("textFormat").toInt(), Qt::PlainText);
	EXPECT_EQ(view_text(1, "detailsDate"), dive->date() + " " + dive->time());
	EXPECT_EQ(view_text(1, "detailsDepth"), dive->depth() + " / " + dive->duration());
	EXPECT_EQ(view_text(1, "detailsNumber"), "#2");
	const QString full = "ic_star.svg", empty = "ic_star_border.svg";
	EXPECT_EQ(stars(1, "ratingStars"), QStringList({full, full, full, empty, empty}));
	EXPECT_EQ(stars(1, "visibilityStars"), QStringList({full, full, full, full, full}));
	EXPECT_EQ(stars(2, "ratingStars"), QStringList({full, full, full, full, full}));
	EXPECT_EQ(stars(2, "visibilityStars"), QStringList({empty, empty, empty, empty, empty}));

	// grid: every caption and the wrapper's values, log texts as plain text
	for (const char *caption : {"Suit:", "Air Temp:", "Water Temp:", "Cylinder:", "Weight:", "SAC:",
				    "Divemaster:", "Buddy:", "Notes"})
		EXPECT_TRUE(text_shown(view(1), caption)) << caption;
	struct {
		const char *item;
		QString value;
	} values[] = {
	    {"suitValue", dive->suit()},
	    {"airTempValue", dive->airTemp()},
	    {"waterTempValue", dive->waterTemp()},
	    {"cylinderValue", dive->getCylinder()},
	    {"weightValue", dive->sumWeight()},
	    {"sacValue", dive->sac()},
	    {"divemasterValue", dive->divemaster()},
	    {"buddyValue", dive->buddy()},
	};
	for (const auto &v : values) {
		SCOPED_TRACE(v.item);
		EXPECT_EQ(view_text(1, v.item), v.value);
		EXPECT_EQ(item_named(view(1), v.item)->property("textFormat").toInt(), Qt::PlainText);
	}
	EXPECT_EQ(dive->suit(), "7mm wet");
	EXPECT_EQ(dive->buddy(), "Ann <i>Lee</i>");
	// the notes reach the rich-text label escaped, with the wrapper's own line breaks
	EXPECT_EQ(dive->notes(), "Turtle &lt;b&gt;big&lt;/b&gt;<br>second line");
	EXPECT_EQ(view_text(1, "notesValue"), dive->notes());

	// the profile of a dive with one, its id set; none for the dive without duration
	QQuickItem *profile = item_named(view(1), "detailsProfile");
	ASSERT_NE(profile, nullptr);
	EXPECT_TRUE(profile->isVisible());
	EXPECT_EQ(profile->property("diveId").toString(), QString::number(dive->id()));
	EXPECT_FALSE(text_shown(view(1), "No profile to show"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveDetails").isEmpty());
	const QString shot = save_screenshot(item_named(view(1), "profileFrame"), "DiveDetails-profile");
	ASSERT_FALSE(shot.isEmpty());
	// the curves are painted: inside the frame, away from its border, not all one colour
	const QImage image(shot);
	const QRgb background = image.pixel(image.width() / 2, 3);
	int painted = 0;
	for (int y = image.height() / 5; y < image.height() * 4 / 5; y++)
		for (int x = image.width() / 5; x < image.width() * 4 / 5; x++)
			painted += image.pixel(x, y) != background;
	EXPECT_GT(painted, 500);

	// swiping on: the next page's dive in the title and the controller
	QQuickItem *list = pager();
	QTest::mousePress(w, Qt::LeftButton, {}, QPoint(600, 900));
	for (int x = 560; x >= 100; x -= 40)
		QTest::mouseMove(w, QPoint(x, 900), 10);
	QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(100, 900), 10);
	EXPECT_TRUE(wait_for([&] {
		return details->property("currentIndex").toInt() == 2 && !list->property("moving").toBool();
	}));
	EXPECT_EQ(details->property("title").toString(), "Quarry");
	EXPECT_EQ(manager->selectedDiveTimestamp(), wrapper(2)->timestamp());
	EXPECT_EQ(manager->selectedDiveTimestamp(), T);

	// the first dive has no duration: no profile, the text instead
	QMetaObject::invokeMethod(details, "showDiveIndex", Q_ARG(QVariant, 0));
	EXPECT_TRUE(wait_for([&] { return view(0) != nullptr; }));
	EXPECT_TRUE(wrapper(0)->noDive());
	EXPECT_FALSE(item_named(view(0), "detailsProfile")->isVisible());
	EXPECT_TRUE(text_shown(view(0), "No profile to show"));
}

TEST_F(Details, APhoneSizedWindowShowsTheWholeDive)
{
	QQuickWindow *w = open_details(1, 480, 800);
	ASSERT_NE(w, nullptr);
	QQuickItem *frame = item_named(view(1), "profileFrame");
	ASSERT_NE(frame, nullptr);
	// the grid and the profile fit the narrow page: nothing reaches past its right edge
	const QRectF page = view(1)->mapRectToScene(view(1)->boundingRect());
	EXPECT_LE(frame->mapRectToScene(frame->boundingRect()).right(), page.right() + 0.5);
	for (const char *name : {"waterTempValue", "sacValue", "detailsNumber"}) {
		QQuickItem *item = item_named(view(1), name);
		ASSERT_NE(item, nullptr) << name;
		EXPECT_LE(item->mapRectToScene(item->boundingRect()).right(), page.right() + 0.5) << name;
	}
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveDetails-phone").isEmpty());
}

TEST_F(Details, MapOnlyForADiveWithAPositionAndBackKeepsTheIndex)
{
	UrlCatcher urls;
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	const QUrl expected = PageHelper().mapUrl(wrapper(1)->gps_decimal());
	ASSERT_EQ(expected.host(), "maps.example.org");
	QObject *map = left_action();
	ASSERT_NE(map, nullptr);
	EXPECT_EQ(map->property("text").toString(), "Show on map");
	QMetaObject::invokeMethod(map, "trigger");
	QQuickItem *button = item_named(view(1), "mapItButton");
	ASSERT_NE(button, nullptr);
	EXPECT_TRUE(button->isEnabled());
	h->click(button);
	EXPECT_EQ(urls.opened, QList<QUrl>({expected, expected}));

	// a dive without a position: no action, the button disabled, nothing opens
	QMetaObject::invokeMethod(details, "showDiveIndex", Q_ARG(QVariant, 2));
	EXPECT_TRUE(wait_for([&] { return left_action() == nullptr; }));
	EXPECT_TRUE(wait_for([&] { return view(2) != nullptr; }));
	EXPECT_FALSE(item_named(view(2), "mapItButton")->isEnabled());
	h->click(item_named(view(2), "detailsLocation"));
	EXPECT_EQ(urls.opened.size(), 2);

	// back pops the page in view; tapping the entry again shows that index
	qobject_cast<QQuickItem *>(details)->forceActiveFocus();
	QTest::keyClick(w, Qt::Key_Back);
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_EQ(details->property("currentIndex").toInt(), 2);
	h->click(entry(2));
	EXPECT_TRUE(wait_for([&] { return depth() == 2; }));
	EXPECT_EQ(details->property("currentIndex").toInt(), 2);
	EXPECT_EQ(details->property("title").toString(), "Quarry");
}

TEST_F(Details, AReloadedModelNeverLeavesThePagerOnAReleasedDive)
{
	QQuickWindow *w = open_details(1);
	ASSERT_NE(w, nullptr);
	DiveListModel::instance()->clear();
	EXPECT_TRUE(wait_for([&] { return details->property("title").toString() == "Dive details"; }));
	DiveListModel::instance()->addAllDives();
	EXPECT_TRUE(wait_for([&] { return rows() == 3; }));
	QMetaObject::invokeMethod(details, "showDiveIndex", Q_ARG(QVariant, 1));
	EXPECT_TRUE(
	    wait_for([&] { return details->property("title").toString() == wrapper(1)->location(); }));
}

// The header's actions at a phone's width, pressed with the mouse where they are drawn: those that do
// not fit are entries of the "More actions" menu behind the header's ⋮ button. An entry's handler
// may change the page's actions, which makes that menu anew and frees its old entries: nothing the
// entry starts may run events before its own release has returned.
struct HeaderPress {
	const char *name;
	int width, height;
	const char *page;   // "details" (row 1, with a position), "edit" (its form) or "list"
	const char *action; // the action's object name
	bool folded;	    // known to be in the menu at this width: the way the fault came
};

void PrintTo(const HeaderPress &p, std::ostream *os)
{
	*os << p.name;
}

class HeaderActions : public Details, public testing::WithParamInterface<HeaderPress>
{
      protected:
	QQuickItem *header_of(QQuickItem *page) const
	{
		return page->property("globalToolBarItem").value<QQuickItem *>();
	}
	QQuickItem *more_button(QQuickItem *header) const
	{
		return shown_of(header, "QQuickAbstractButton", [](QQuickItem *b) {
			QObject *a = b->property("action").value<QObject *>();
			return a && a->property("tooltip").toString() == "More Actions";
		});
	}
	QQuickItem *menu_entry(QObject *action) const
	{
		return shown_of(h->window()->contentItem(), "QQuickMenuItem",
				[&](QQuickItem *i) { return acts_for(i, action); });
	}
	bool a_menu_open() const
	{
		return shown_of(h->window()->contentItem(), "QQuickMenuItem",
				[](QQuickItem *) { return true; });
	}
	// Presses the action as a diver does: its button, or ⋮ and then its entry. True when it was an
	// entry of the menu.
	bool press(QQuickItem *page, QObject *action, const QString &shot)
	{
		QQuickItem *header = header_of(page);
		EXPECT_NE(header, nullptr);
		QQuickItem *drawn = at_rest([&] {
			QQuickItem *button = header_button(page, action);
			return button ? button : more_button(header);
		});
		EXPECT_NE(drawn, nullptr) << action->objectName().toStdString();
		if (!drawn)
			return false;
		h->click(drawn);
		if (acts_for(drawn, action))
			return false;
		QQuickItem *item = at_rest([&] { return menu_entry(action); });
		EXPECT_NE(item, nullptr) << action->objectName().toStdString();
		EXPECT_FALSE(save_screenshot(h->window()->contentItem(), shot + "-menu").isEmpty());
		EXPECT_TRUE(item && item->isEnabled());
		if (item)
			h->click(item);
		return true;
	}
	bool form_shown() const
	{
		QQuickItem *form = h->find_item("diveDetailsEditScroll");
		return form->isVisible() && form->scale() == 1.0;
	}
	QString state() const { return details->property("state").toString(); }
};

TEST_P(HeaderActions, EachActionWorksWhereverItIsDrawn)
{
	const HeaderPress &p = GetParam();
	const std::string pressed = p.action, on = p.page;
	const QString shot = QStringLiteral("HeaderActions-%1").arg(p.name);
	UrlCatcher urls;
	QQuickWindow *w = nullptr;
	QQuickItem *page = nullptr;
	int id = 0;
	if (on == "list") {
		w = start(p.width, p.height);
		ASSERT_NE(w, nullptr);
		ASSERT_TRUE(wait_for([&] { return overlay_gone() && entry(2) != nullptr; }));
		page = this->page;
	} else {
		w = open_details(1, p.width, p.height);
		ASSERT_NE(w, nullptr);
		page = h->find_item("DiveDetails");
		id = wrapper(1)->id();
		if (on == "edit") {
			QMetaObject::invokeMethod(action("saveEditAction"), "trigger");
			ASSERT_TRUE(wait_for([&] { return form_shown(); }));
		}
	}
	QTest::qWait(200); // the header lays its buttons out for the page's actions
	// the save that follows a deletion reports its progress step by step, as a cloud sync does
	QMetaObject::Connection burst =
	    QObject::connect(h->models().diveProxy, &QAbstractItemModel::rowsRemoved, [] {
		    for (const char *step : {"Fetching", "Merging", "Writing", "Pushing", "Done"}) {
			    QThread::msleep(60);
			    gitProgressCB(step);
		    }
	    });
	const bool folded = press(page, action(p.action), shot);
	QObject::disconnect(burst);
	if (p.folded) {
		EXPECT_TRUE(folded) << "drawn as a button at this width";
	}
	if (pressed == "deleteDiveAction") {
		// the program lives, the list shows without the dive, and no menu is left over it
		ASSERT_TRUE(wait_for([&] { return depth() == 1 && rows() == 2; }));
		EXPECT_EQ(get_dive_by_uniq_id(id), nullptr);
		for (int row = 0; row < rows(); row++)
			EXPECT_NE(wrapper(row)->id(), id) << row;
		ASSERT_TRUE(wait_for([&] { return shown_with_text(w->contentItem(), "Undo") != nullptr; }));
		EXPECT_TRUE(wait_for([&] { return !a_menu_open(); }));
		QTest::qWait(400); // the offer has slid in
		ASSERT_FALSE(save_screenshot(w->contentItem(), shot).isEmpty());
		h->click(shown_with_text(w->contentItem(), "Undo"));
		ASSERT_TRUE(wait_for([&] { return rows() == 3 && entry(1) != nullptr; }));
		ASSERT_NE(get_dive_by_uniq_id(id), nullptr);
		EXPECT_EQ(wrapper(1)->id(), id);
		EXPECT_EQ(entry_text(1, "locationText"), "Coral <b>Garden</b>");
	} else if (pressed == "showOnMapAction") {
		EXPECT_TRUE(wait_for([&] { return urls.opened.size() == 1; }));
		EXPECT_EQ(urls.opened.value(0), PageHelper().mapUrl(wrapper(1)->gps_decimal()));
	} else if (pressed == "saveEditAction" && on == "details") {
		EXPECT_TRUE(wait_for([&] { return state() == "edit" && form_shown(); }));
	} else if (pressed == "saveEditAction") {
		// the form's values saved unchanged: the page shows its dive again
		EXPECT_TRUE(wait_for([&] { return state() == "view" && !form_shown(); }));
		EXPECT_EQ(details->property("currentIndex").toInt(), 1);
	} else if (pressed == "cancelEditAction") {
		EXPECT_TRUE(wait_for([&] { return state() == "view" && !form_shown(); }));
	} else if (pressed == "addDivePageAction") {
		EXPECT_TRUE(
		    wait_for([&] { return state() == "add" && settled(h->find_item("DiveDetails")); }));
	} else if (pressed == "downloadDiveAction") {
		EXPECT_TRUE(wait_for([&] {
			QQuickItem *download = h->find_item("DownloadFromDiveComputer");
			return download && settled(download);
		}));
	}
	EXPECT_TRUE(wait_for([&] { return !a_menu_open(); }));
	if (pressed != "deleteDiveAction") {
		QTest::qWait(300);
		ASSERT_FALSE(save_screenshot(w->contentItem(), shot).isEmpty());
	}
	// nothing but the deletion and its undo was saved
	EXPECT_EQ(dive_table.nr, 3);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    PhoneWidths, HeaderActions,
    testing::Values(
	HeaderPress{"delete_360", 360, 640, "details", "deleteDiveAction", true},
	HeaderPress{"delete_405", 405, 720, "details", "deleteDiveAction", true},
	HeaderPress{"delete_411", 411, 731, "details", "deleteDiveAction", true},
	HeaderPress{"edit_360", 360, 640, "details", "saveEditAction", false},
	HeaderPress{"edit_405", 405, 720, "details", "saveEditAction", false},
	HeaderPress{"edit_411", 411, 731, "details", "saveEditAction", false},
	HeaderPress{"map_360", 360, 640, "details", "showOnMapAction", false},
	HeaderPress{"map_405", 405, 720, "details", "showOnMapAction", false},
	HeaderPress{"map_411", 411, 731, "details", "showOnMapAction", false},
	HeaderPress{"save_360", 360, 640, "edit", "saveEditAction", false},
	HeaderPress{"save_405", 405, 720, "edit", "saveEditAction", false},
	HeaderPress{"save_411", 411, 731, "edit", "saveEditAction", false},
	HeaderPress{"cancel_360", 360, 640, "edit", "cancelEditAction", false},
	HeaderPress{"cancel_405", 405, 720, "edit", "cancelEditAction", false},
	HeaderPress{"cancel_411", 411, 731, "edit", "cancelEditAction", false},
	HeaderPress{"add_360", 360, 640, "list", "addDivePageAction", false},
	HeaderPress{"add_405", 405, 720, "list", "addDivePageAction", false},
	HeaderPress{"add_411", 411, 731, "list", "addDivePageAction", false},
	HeaderPress{"download_360", 360, 640, "list", "downloadDiveAction", false},
	HeaderPress{"download_405", 405, 720, "list", "downloadDiveAction", false},
	HeaderPress{"download_411", 411, 731, "list", "downloadDiveAction", false}),
    [](const testing::TestParamInfo<HeaderPress> &info) { return std::string(info.param.name); });
// clang-format on

// The pages of the drawer, on the seeded log in no-cloud mode.
class InfoPages : public Details
{
      protected:
	QQuickWindow *open_page(const char *actionName, const char *pageName)
	{
		QQuickWindow *w = start(800, 1200);
		if (!w || !wait_for([&] { return overlay_gone(); }))
			return nullptr;
		trigger(actionName);
		if (!wait_for([&] { return depth() == 2 && h->find_item(pageName)->isVisible(); }))
			return nullptr;
		return settled(h->find_item(pageName)) ? w : nullptr;
	}
	QObject *developer_entry(const char *text) const
	{
		for (QObject *child : action("developerAction")->findChildren<QObject *>())
			if (child->property("text").toString() == text)
				return child;
		return nullptr;
	}
	void finish_edit(QQuickItem *field, const char *text)
	{
		field->setProperty("text", text);
		QMetaObject::invokeMethod(field, "editingFinished");
	}
	QString text_of(const char *name) const { return h->find_item(name)->property("text").toString(); }
	QQuickItem *shown_item(const char *name) const
	{
		return item_named(h->window()->contentItem(), name);
	}
};

TEST_F(InfoPages, SettingsShowTheAccountAndChangeThemeThresholdsAndSwitches)
{
	QQuickWindow *w = open_page("settingsAction", "Settings");
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(h->find_item("Settings")->property("title").toString(), "Settings");
	EXPECT_EQ(text_of("settingsEmail"), "Not applicable");
	EXPECT_EQ(text_of("settingsStatus"), "No cloud mode");
	ASSERT_FALSE(save_screenshot(w->contentItem(), "Settings").isEmpty());

	// the pink theme: applied, stored, its switch now on and disabled
	QQuickItem *pink = shown_item("themeSwitchPink");
	ASSERT_NE(pink, nullptr);
	EXPECT_FALSE(pink->property("checked").toBool());
	EXPECT_FALSE(shown_item("themeSwitchBlue")->isEnabled());
	h->click(pink);
	EXPECT_EQ(manager->theme(), "Pink");
	EXPECT_EQ(QSettings().value("Theme/currentTheme").toString(), "Pink");
	EXPECT_EQ(h->find_object("tolvenmarkTheme")->property("currentTheme").toString(), "Pink");
	EXPECT_EQ(theme_colour("primaryColor"), QColor("#FF69B4"));
	EXPECT_TRUE(pink->property("checked").toBool());
	EXPECT_FALSE(pink->isEnabled());
	EXPECT_TRUE(shown_item("themeSwitchBlue")->isEnabled());
	ASSERT_FALSE(save_screenshot(w->contentItem(), "Settings-pink").isEmpty());

	// thresholds: whole numbers in range are stored, anything else shows the stored value again
	QQuickItem *time = h->find_item("timeThresholdField");
	QQuickItem *distance = h->find_item("distanceThresholdField");
	finish_edit(time, "15");
	EXPECT_EQ(QSettings().value("LocationService/time_threshold").toInt(), 900);
	EXPECT_EQ(manager->timeThreshold(), 15);
	finish_edit(distance, "250");
	EXPECT_EQ(QSettings().value("LocationService/distance_threshold").toInt(), 250);
	for (const char *bad : {"abc", "-3", "1.5", "", "99999999999", "2000"}) {
		SCOPED_TRACE(bad);
		finish_edit(time, bad);
		EXPECT_EQ(time->property("text").toString(), "15");
		EXPECT_EQ(QSettings().value("LocationService/time_threshold").toInt(), 900);
	}
	finish_edit(distance, "-1");
	EXPECT_EQ(distance->property("text").toString(), "250");
	EXPECT_EQ(manager->distanceThreshold(), 250);

	// the dive computer log and the developer menu
	const bool dclib = manager->dclibLog();
	h->click(h->find_item("dclibLogSwitch"));
	EXPECT_EQ(manager->dclibLog(), !dclib);
	manager->setDeveloper(false);
	EXPECT_FALSE(action("developerAction")->property("visible").toBool());
	h->click(h->find_item("developerSwitch"));
	EXPECT_TRUE(manager->developer());
	EXPECT_TRUE(action("developerAction")->property("visible").toBool());
	EXPECT_NE(developer_entry("App log"), nullptr);
	EXPECT_NE(developer_entry("Theme information"), nullptr);

	// "Change" asks for credentials again on the start page
	h->click(h->find_item("changeCredentialsButton"));
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_UNKNOWN);
	EXPECT_TRUE(wait_for([&] { return depth() == 1 && startPage->opacity() == 1.0; }));
}

TEST_F(InfoPages, SettingsStatusTextFollowsTheCredentialStatus)
{
	ASSERT_NE(open_page("settingsAction", "Settings"), nullptr);
	// the start's read of the log behind the window refuses a change of account until it is done
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading(); }));
	manager->setCloudUserName(ACCOUNT);
	const char *texts[] = {"Undefined", "Incorrect username/password combination",
			       "Credentials need to be verified", "Credentials verified", "No cloud mode"};
	for (int status = 0; status <= 4; ++status) {
		SCOPED_TRACE(status);
		manager->setCredentialStatus(QMLManager::cloud_status_qml(status));
		EXPECT_EQ(text_of("settingsStatus"), texts[status]);
		EXPECT_EQ(text_of("settingsEmail"), status == 4 ? "Not applicable" : ACCOUNT);
	}
}

TEST_F(InfoPages, LogListsEveryLineAndGrows)
{
	QQuickWindow *w = start(800, 1200);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone(); }));
	manager->setDeveloper(true);
	QObject *appLog = developer_entry("App log");
	ASSERT_NE(appLog, nullptr);
	QMetaObject::invokeMethod(appLog, "trigger");
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && h->find_item("Log")->isVisible(); }));
	QQuickItem *log = h->find_item("Log");
	ASSERT_TRUE(settled(log));
	EXPECT_EQ(log->property("title").toString(), "Application Log");
	QQuickItem *list = h->find_item("logView");
	EXPECT_EQ(list->property("count").toInt(), MessageHandlerModel::self()->rowCount());
	const int before = list->property("count").toInt();
	manager->appendTextToLog("a line without blanks " + QString(300, 'x'));
	EXPECT_EQ(list->property("count").toInt(), before + 1);
	EXPECT_EQ(list->property("count").toInt(), MessageHandlerModel::self()->rowCount());
	QMetaObject::invokeMethod(list, "positionViewAtEnd");
	// the new line is shown last, wrapped inside the list's width
	QQuickItem *shown = nullptr;
	ASSERT_TRUE(wait_for([&] {
		for (QQuickItem *line : items_named(list, "logLine"))
			if (line->property("text").toString().contains("a line without blanks"))
				shown = line;
		return shown != nullptr;
	}));
	EXPECT_LE(shown->width(), list->width());
	EXPECT_GT(shown->property("lineCount").toInt(), 1);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "Log").isEmpty());
}

TEST_F(InfoPages, AboutAndThemeInformation)
{
	QQuickWindow *w = open_page("aboutAction", "About");
	ASSERT_NE(w, nullptr);
	QQuickItem *about = h->find_item("About");
	EXPECT_EQ(about->property("title").toString(), "About Tolvenmark-mobile");
	EXPECT_TRUE(text_shown(about, "About Tolvenmark-mobile"));
	EXPECT_EQ(text_of("aboutText"), "A mobile version of the free Tolvenmark divelog software.\n"
					"View your dive logs while on the go.");
	EXPECT_TRUE(text_of("aboutVersion").startsWith("Version: " + manager->getVersion() + "\n\n"));
	EXPECT_EQ(h->find_item("aboutIcon")->property("status").toInt(), 1); // Image.Ready
	ASSERT_FALSE(save_screenshot(w->contentItem(), "About").isEmpty());

	QMetaObject::invokeMethod(w, "returnTopPage");
	manager->setDeveloper(true);
	QMetaObject::invokeMethod(developer_entry("Theme information"), "trigger");
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && h->find_item("ThemeTest")->isVisible(); }));
	EXPECT_EQ(h->find_item("ThemeTest")->property("title").toString(), "Theme Information");
	EXPECT_EQ(text_of("geometryPixels"), "800x1200");
	EXPECT_TRUE(text_shown(h->find_item("ThemeTest"), "2cm x 2cm square:"));
	QQuickItem *square = h->find_item("twoCentimetreSquare");
	const qreal density = h->find_item("ThemeTest")->property("density").toReal();
	EXPECT_GT(density, 0);
	EXPECT_EQ(square->width(), qRound(20 * density));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "ThemeTest").isEmpty());
}

} // namespace

#include "test_detail_pages.moc"
