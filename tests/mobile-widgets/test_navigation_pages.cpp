// Opening pages in any order: each opener (the drawer's entries, a tap on a dive, the list's download
// and add buttons) shows the page it names, whole, after whatever was opened or left by "back"
// before, on a phone in portrait and on a landscape screen that shows several columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <QEventLoop>
#include <QPointer>
#include <QQmlListReference>
#include <QSignalSpy>
#include <QTimer>

#include "pages_fixture.h"

namespace
{

struct Sequence {
	const char *name;
	int width, height;
	// "settings", "about", "download", "gps" (the drawer), "list" (the drawer's dive list), "tap N"
	// (the list's row N), "add" and "get" (the list's add and download buttons), "tap get" (a
	// mouse click where the list's header draws its download button), "edit" (the details
	// page's edit button), "key back" (the
	// back key), "bar back" (the title bar's back arrow and the back shortcut), "turn" (the
	// device turned: the window's sides swapped), "log" and "theme" (the drawer's developer
	// pages), "type T" (T typed into the form's buddy field), "form T" (the form in view, whole,
	// holding T) and "said T" (the notice T shown)
	std::vector<const char *> steps;
	const char *page;  // the page in view at the end
	const char *title; // its title; for the details page the dive of row `row`
	int row;
	const char *state; // the details page's state
};

void PrintTo(const Sequence &s, std::ostream *os)
{
	*os << s.name;
}

class Navigation : public Details, public testing::WithParamInterface<Sequence>
{
      protected:
	QObject *row_view() const { return h->window()->property("stackView").value<QObject *>(); }
	QQuickItem *current() const { return row_view()->property("currentItem").value<QQuickItem *>(); }
	QList<QQuickItem *> row_pages() const
	{
		QList<QQuickItem *> pages;
		for (int i = 0; i < depth(); i++) {
			QVariant page;
			QMetaObject::invokeMethod(row_view(), "get", Q_RETURN_ARG(QVariant, page),
						  Q_ARG(QVariant, i));
			pages << page.value<QQuickItem *>();
		}
		return pages;
	}
	QString name_of(QQuickItem *page) const
	{
		return page ? page->objectName() : QStringLiteral("<none>");
	}
	QString row_names() const
	{
		QStringList names;
		for (QQuickItem *page : row_pages())
			names << name_of(page) + (page == current() ? "*" : "");
		return names.join(", ");
	}
	QRectF in_window(QQuickItem *page) const { return page->mapRectToScene(page->boundingRect()); }
	bool wholly_shown(QQuickItem *page) const
	{
		if (!page || !page->isVisible() || page->width() <= 0)
			return false;
		const QRectF r = in_window(page);
		return r.left() >= -0.5 && r.right() <= h->window()->width() + 0.5 && r.top() >= -0.5 &&
		       r.bottom() <= h->window()->height() + 0.5;
	}
	// The row slides to the page it shows, and the edit form grows or shrinks into place: at rest
	// once the page in view stops moving and the form is whole or gone.
	void at_rest() const
	{
		qreal last = -1e9;
		int still = 0;
		QQuickItem *form = h->find_item("diveDetailsEditScroll");
		wait_for([&] {
			QQuickItem *page = current();
			const qreal x = page ? in_window(page).left() : 0;
			still = qAbs(x - last) < 0.01 ? still + 1 : 0;
			last = x;
			QTest::qWait(40);
			return still >= 3 && (!form || !form->isVisible() || form->scale() == 1.0);
		});
	}
	void drawer_entry(const char *menu, const char *text) const
	{
		QQmlListReference children(action(menu), "children");
		for (int i = 0; i < children.count(); i++)
			if (children.at(i)->property("text").toString() == text)
				QMetaObject::invokeMethod(children.at(i), "trigger");
	}
	QQuickItem *buddy_field() const { return h->find_item("buddyInput"); }
	// The shown button below root drawn for the action.
	static QQuickItem *button_of(QQuickItem *root, QObject *action)
	{
		if (!root || !root->isVisible() || root->width() <= 0)
			return nullptr;
		if (root->inherits("QQuickAbstractButton") &&
		    root->property("action").value<QObject *>() == action)
			return root;
		for (QQuickItem *child : root->childItems())
			if (QQuickItem *found = button_of(child, action))
				return found;
		return nullptr;
	}
	// The back key as the running program gets it, from its event loop: a quit ends that loop.
	void back_key()
	{
		QEventLoop loop;
		QTimer::singleShot(0, &loop, [&] {
			QTest::keyClick(h->window(), Qt::Key_Back);
			QTimer::singleShot(300, &loop, [&] { loop.exit(1); });
		});
		EXPECT_NE(loop.exec(), 0) << "the program quits; row: " << row_names().toStdString();
	}
	void check_form(const QString &text) const
	{
		QQuickItem *form = h->find_item("diveDetailsEditScroll");
		ASSERT_TRUE(wait_for([&] {
			return current() == h->find_item("DiveDetails") && wholly_shown(current()) &&
			       form->isVisible() && form->scale() == 1.0;
		})) << "in view: "
		    << name_of(current()).toStdString() << "; row: " << row_names().toStdString();
		EXPECT_EQ(buddy_field()->property("text").toString(), text);
	}
	void take(const std::string &step)
	{
		SCOPED_TRACE(step);
		static const std::map<std::string, const char *> actions = {
		    {"settings", "settingsAction"}, {"about", "aboutAction"},
		    {"download", "downloadAction"}, {"list", "diveListAction"},
		    {"add", "addDivePageAction"},   {"get", "downloadDiveAction"},
		    {"edit", "saveEditAction"}};
		const auto named = actions.find(step);
		if (named != actions.end()) {
			trigger(named->second);
		} else if (step == "gps") {
			drawer_entry("gpsAction", "Show GPS fixes");
		} else if (step == "log") {
			drawer_entry("developerAction", "App log");
		} else if (step == "theme") {
			drawer_entry("developerAction", "Theme information");
		} else if (step.rfind("type ", 0) == 0) {
			ASSERT_NE(buddy_field(), nullptr);
			buddy_field()->forceActiveFocus();
			QMetaObject::invokeMethod(buddy_field(), "selectAll");
			h->type_text(QString::fromStdString(step.substr(5)));
		} else if (step.rfind("form ", 0) == 0) {
			check_form(QString::fromStdString(step.substr(5)));
		} else if (step.rfind("said ", 0) == 0) {
			const QString text = QString::fromStdString(step.substr(5));
			EXPECT_TRUE(wait_for([&] { return text_shown(h->window()->contentItem(), text); }));
		} else if (step.rfind("tap ", 0) == 0 && step != "tap get") {
			h->click(entry(std::stoi(step.substr(4))));
		} else if (step == "tap get") {
			QQuickItem *list = h->find_item("DiveList");
			const auto drawn = [&] {
				return button_of(list->property("globalToolBarItem").value<QQuickItem *>(),
						 action("downloadDiveAction"));
			};
			// the header lays its buttons out anew after the row moved
			QQuickItem *button = nullptr;
			ASSERT_TRUE(wait_for([&] { return (button = drawn()) != nullptr; }));
			at_rest();
			button = drawn();
			ASSERT_NE(button, nullptr);
			h->click(button);
			QQuickItem *download = nullptr;
			ASSERT_TRUE(wait_for([&] {
				download = h->find_item("DownloadFromDiveComputer");
				return download && current() == download;
			})) << "in view: "
			    << name_of(current()).toStdString() << "; row: " << row_names().toStdString();
			at_rest();
			EXPECT_TRUE(wholly_shown(download));
		} else if (step == "key back") {
			ASSERT_NE(current(), nullptr);
			current()->forceActiveFocus();
			back_key();
		} else if (step == "bar back") {
			QMetaObject::invokeMethod(row_view(), "goBack", Q_ARG(QVariant, QVariant()));
		} else if (step == "turn") {
			h->window()->resize(h->window()->height(), h->window()->width());
		} else {
			FAIL() << "no such step";
		}
		at_rest();
	}
};

TEST_P(Navigation, TheOpenedPageIsShownWhole)
{
	const Sequence &s = GetParam();
	QQuickWindow *w = start(s.width, s.height);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3 && entry(2); }, 20000));
	for (const char *step : s.steps) {
		take(step);
		if (HasFatalFailure())
			return;
	}
	QQuickItem *want = h->find_item(s.page);
	ASSERT_NE(want, nullptr) << s.page;
	ASSERT_TRUE(wait_for([&] { return current() == want && wholly_shown(want); }))
	    << "in view: " << name_of(current()).toStdString() << "; row: " << row_names().toStdString()
	    << "; " << s.page << " at " << in_window(want).left() << ".." << in_window(want).right();
	const QString title = s.row >= 0 ? wrapper(s.row)->location() : QString(s.title);
	EXPECT_EQ(want->property("title").toString(), title);
	if (s.row >= 0) {
		EXPECT_EQ(details->property("currentIndex").toInt(), s.row);
	}
	if (s.state) {
		EXPECT_EQ(details->property("state").toString(), s.state);
	}
	// nothing was saved: the log holds its three dives, none added on the way
	EXPECT_EQ(rows(), 3);
	EXPECT_EQ(dive_table.nr, 3);
	// every other page of the row lies outside the window or, on a wide screen, left of this one:
	// a page left by "back" is not shown beside it
	const QRectF window(0, 0, w->width(), w->height());
	for (QQuickItem *page : row_pages()) {
		if (page == want || !page->isVisible())
			continue;
		const bool inView = in_window(page).intersected(window).width() > 0.5;
		const bool beside =
		    w->width() > w->height() && in_window(page).right() <= in_window(want).left() + 0.5;
		EXPECT_TRUE(!inView || beside)
		    << name_of(page).toStdString() << " is in view with " << s.page;
	}
	ASSERT_FALSE(save_screenshot(w->contentItem(), QString("Navigation-%1").arg(s.name)).isEmpty());
}

constexpr int PW = 480, PH = 800;  // a phone in portrait
constexpr int LW = 1280, LH = 720; // landscape: room for the list and more than one other column

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Ways, Navigation,
    testing::Values(
	Sequence{"drawer_settings_about_settings", PW, PH, {"settings", "about", "settings"}, "Settings", "Settings", -1, nullptr},
	Sequence{"drawer_about_settings_about", PW, PH, {"about", "settings", "about"}, "About", "About Tolvenmark-mobile", -1, nullptr},
	Sequence{"reopen_download_settings_back_gps", PW, PH, {"download", "settings", "key back", "gps"}, "gpsList", "GPS Fixes", -1, nullptr},
	Sequence{"dive_settings_back_back_dive", PW, PH, {"tap 1", "settings", "bar back", "bar back", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"dive_download_back_back_dive", PW, PH, {"tap 1", "download", "key back", "bar back", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"edit_dive_back_back_dive", PW, PH, {"tap 1", "edit", "bar back", "bar back", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"add_dive_settings_back_back", PW, PH, {"tap 1", "settings", "bar back", "bar back", "add"}, "DiveDetails", "Dive details", -1, "add"},
	Sequence{"list_dive_about_list_dive", PW, PH, {"tap 1", "about", "list", "tap 0"}, "DiveDetails", nullptr, 0, "view"},
	Sequence{"reopen_dive_settings_back_download", PW, PH, {"tap 1", "settings", "bar back", "get"}, "DownloadFromDiveComputer", "Dive Computer", -1, nullptr},
	Sequence{"landscape_dive_settings", LW, LH, {"tap 1", "settings"}, "Settings", "Settings", -1, nullptr},
	Sequence{"landscape_dive_settings_about", LW, LH, {"tap 1", "settings", "about"}, "About", "About Tolvenmark-mobile", -1, nullptr},
	Sequence{"back_wide_dive_settings", LW, LH, {"tap 1", "settings", "bar back"}, "DiveDetails", nullptr, 1, "view"},
	Sequence{"back_wide_dive_about_key", LW, LH, {"tap 2", "about", "key back"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"back_wide_dive_download_back", LW, LH, {"tap 0", "get", "bar back"}, "DiveDetails", nullptr, 0, "view"},
	// a form beside the list: the pages that open over it bring it back with its text, or end it
	// visibly; a tap on the list then opens the dive
	Sequence{"form_edit_get_back_dive", LW, LH, {"tap 1", "edit", "type Yul", "get", "bar back", "form Yul", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"form_edit_download_back_dive", LW, LH, {"tap 1", "edit", "type Yul", "download", "key back", "form Yul", "tap 0"}, "DiveDetails", nullptr, 0, "view"},
	Sequence{"form_add_get_back_dive", LW, LH, {"add", "type Yul", "get", "key back", "form Yul", "tap 2", "said The dive being added was not saved"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"form_add_download_back", LW, LH, {"add", "type Yul", "download", "bar back", "form Yul"}, "DiveDetails", "Dive details", -1, "add"},
	Sequence{"form_edit_log_theme_back", LW, LH, {"tap 1", "edit", "type Yul", "log", "theme", "bar back", "form Yul"}, "DiveDetails", nullptr, 1, "edit"},
	Sequence{"ends_edit_settings_back", LW, LH, {"tap 1", "edit", "type Yul", "settings", "said The edit was not saved", "bar back"}, "DiveDetails", nullptr, 1, "view"},
	Sequence{"ends_edit_list", LW, LH, {"tap 1", "edit", "type Yul", "list", "said The edit was not saved", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"ends_edit_add", LW, LH, {"tap 1", "edit", "type Yul", "add", "said The edit was not saved", "form "}, "DiveDetails", "Dive details", -1, "add"},
	// a real tap on the list's header makes the list the current page before its button acts
	Sequence{"tapget_edit_back_twice", LW, LH, {"tap 1", "edit", "type Yul", "tap get", "key back", "form Yul", "tap get", "key back", "form Yul"}, "DiveDetails", nullptr, 1, "edit"},
	Sequence{"tapget_edit_back_twice_800", LW, 800, {"tap 1", "edit", "type Yul", "tap get", "key back", "form Yul", "tap get", "key back", "form Yul"}, "DiveDetails", nullptr, 1, "edit"},
	Sequence{"tapget_add_back_twice", LW, LH, {"add", "type Yul", "tap get", "key back", "form Yul", "tap get", "key back", "form Yul"}, "DiveDetails", "Dive details", -1, "add"},
	Sequence{"tapget_dive_back_twice", LW, LH, {"tap 1", "tap get", "key back", "tap get", "key back"}, "DiveDetails", nullptr, 1, "view"},
	Sequence{"phone_edit_get_back", PW, PH, {"tap 1", "edit", "type Yul", "get", "key back", "form Yul"}, "DiveDetails", nullptr, 1, "edit"},
	Sequence{"phone_add_download_back", PW, PH, {"add", "type Yul", "download", "bar back", "form Yul"}, "DiveDetails", "Dive details", -1, "add"},
	Sequence{"phone_edit_log_back", PW, PH, {"tap 2", "edit", "type Yul", "log", "bar back", "form Yul"}, "DiveDetails", nullptr, 2, "edit"},
	Sequence{"back_dive_settings_turn", LH, LW, {"tap 1", "settings", "turn"}, "Settings", "Settings", -1, nullptr},
	Sequence{"wide_download_about_back_dive", LW, LH, {"get", "about", "bar back", "tap 2"}, "DiveDetails", nullptr, 2, "view"},
	Sequence{"wide_dive_back_settings_back_download", LW, LH, {"tap 1", "key back", "settings", "bar back", "get"}, "DownloadFromDiveComputer", "Dive Computer", -1, nullptr}),
    [](const testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });
// clang-format on

// Page visits, over and over: the steps but the last open the page, the last leaves it.
class Visits : public Navigation
{
      protected:
	// The items of a header that nobody owns, as the framework's tool bar makes its overflow button.
	static QList<QPointer<QQuickItem>> ownerless(QQuickItem *header)
	{
		QList<QPointer<QQuickItem>> found;
		QList<QQuickItem *> pending = header ? header->childItems() : QList<QQuickItem *>();
		while (!pending.isEmpty()) {
			QQuickItem *item = pending.takeLast();
			if (!item->parent())
				found << item;
			pending += item->childItems();
		}
		return found;
	}
};

// The framework makes a page's header anew at each push: a visit makes one, however many came
// before, and what a replaced header held without owner goes with it.
TEST_P(Visits, EachVisitLeavesNothingBehind)
{
	const Sequence &s = GetParam();
	QQuickWindow *w = start(s.width, s.height);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3 && entry(2); }, 20000));
	std::unique_ptr<QSignalSpy> made;
	std::vector<std::pair<QPointer<QQuickItem>, QList<QPointer<QQuickItem>>>> headers;
	for (int visit = 1; visit <= 6; visit++) {
		SCOPED_TRACE("visit " + std::to_string(visit));
		const int before = made ? made->count() : 0;
		for (size_t i = 0; i + 1 < s.steps.size(); i++)
			take(s.steps[i]);
		QQuickItem *page = h->find_item(s.page);
		ASSERT_NE(page, nullptr);
		ASSERT_TRUE(wait_for([&] { return current() == page && wholly_shown(page); }));
		if (!made) {
			made = std::make_unique<QSignalSpy>(page, SIGNAL(globalToolBarItemChanged()));
		} else {
			EXPECT_LE(made->count() - before, 1);
		}
		QQuickItem *header = page->property("globalToolBarItem").value<QQuickItem *>();
		ASSERT_NE(header, nullptr);
		if (visit == 6) {
			ASSERT_FALSE(
			    save_screenshot(w->contentItem(), QString("Visits-%1").arg(s.name)).isEmpty());
		}
		headers.emplace_back(header, ownerless(header));
		take(s.steps.back());
		ASSERT_TRUE(wait_for([&] { return current() == h->find_item("DiveList"); }));
	}
	// the headers of the visits before the last were replaced
	const auto replaced = [&] {
		return std::count_if(headers.begin(), headers.end(), [](const auto &h) { return !h.first; });
	};
	EXPECT_TRUE(wait_for([&] { return replaced() >= 5; })) << replaced();
	for (const auto &[header, items] : headers) {
		if (header)
			continue;
		for (const QPointer<QQuickItem> &item : items)
			EXPECT_TRUE(wait_for([&] { return !item; }))
			    << (item ? item->metaObject()->className() : "");
	}
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pages, Visits,
    testing::Values(
	Sequence{"details_phone", PW, PH, {"tap 1", "key back"}, "DiveDetails", nullptr, 1, nullptr},
	Sequence{"details_landscape", LW, LH, {"tap 1", "key back"}, "DiveDetails", nullptr, 1, nullptr},
	Sequence{"settings_phone", PW, PH, {"settings", "key back"}, "Settings", nullptr, -1, nullptr},
	Sequence{"settings_landscape", LW, LH, {"settings", "bar back"}, "Settings", nullptr, -1, nullptr}),
    [](const testing::TestParamInfo<Sequence> &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
