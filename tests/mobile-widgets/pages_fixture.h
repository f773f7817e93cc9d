// The page fixtures: the real controller and window on a no-cloud log written by the core's own
// writer, and the lookups into the visual tree the page tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTest>
#include <git2.h>

#include "tests/core/cloud_helpers.h"
#include "core/credentialstore.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/git/git-access.h"
#include "core/git/git-sync.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/save-xml.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/translation.h"
#include "mobile-widgets/pagehelper.h"
#include "mobile-widgets/qmlmanager.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/messagehandlermodel.h"
#include "support/controller_log.h"
#include "support/controller_state.h"
#include "support/qmlharness.h"
#include "support/tempdir.h"
#include "support/testdive.h"

inline void PrintTo(const QString &s, std::ostream *os)
{
	*os << '"' << s.toStdString() << '"';
}

namespace
{

const char *const ACCOUNT = "me@example.com";
const char *const PASSWORD = "Tm-pw.7+secret";
constexpr timestamp_t T = 1489486800; // 2017-03-14 10:20 UTC

// Three dives written by the core's own writer into a git repository: the oldest outside any
// trip, the two newer ones in the trip "Reef".
void write_three_dives(const QString &name)
{
	clear_dive_file_data();
	uint32_t site = create_dive_site("Blue Hole", T);
	struct dive *alone = new_dive(T, 1800, 12000);
	struct dive *first = new_dive(T + 86400, 2400, 18500);
	struct dive *second = new_dive(T + 2 * 86400, 3000, 22000);
	int n = 0;
	for (struct dive *d : {alone, first, second}) {
		d->number = ++n;
		d->dive_site_uuid = site;
		add_single_dive(-1, d);
	}
	struct dive_trip *trip = create_and_hookup_trip_from_dive(first);
	free(trip->location);
	trip->location = strdup("Reef");
	add_dive_to_trip(second, trip);
	ASSERT_EQ(save_dives(name.toUtf8().constData()), 0) << name.toStdString();
	clear_dive_file_data();
	clear_git_id();
}

// The shown item with that text below root, or none.
inline QQuickItem *shown_with_text(QQuickItem *root, const QString &text)
{
	if (!root || !root->isVisible() || root->opacity() <= 0)
		return nullptr;
	if (root->property("text").toString() == text)
		return root;
	for (QQuickItem *child : root->childItems())
		if (QQuickItem *found = shown_with_text(child, text))
			return found;
	return nullptr;
}

inline bool text_shown(QQuickItem *root, const QString &text)
{
	return shown_with_text(root, text) != nullptr;
}

// The items of that name in the visual tree below root (list delegates have no object parent).
void collect(QQuickItem *root, const QString &name, bool shownOnly, QList<QQuickItem *> &found)
{
	if (shownOnly && (!root->isVisible() || root->height() <= 0))
		return;
	if (root->objectName() == name)
		found << root;
	for (QQuickItem *child : root->childItems())
		collect(child, name, shownOnly, found);
}

QList<QQuickItem *> items_named(QQuickItem *root, const QString &name, bool shownOnly = true)
{
	QList<QQuickItem *> found;
	if (root)
		collect(root, name, shownOnly, found);
	return found;
}

QQuickItem *item_named(QQuickItem *root, const QString &name)
{
	QList<QQuickItem *> found = items_named(root, name, false);
	return found.isEmpty() ? nullptr : found.first();
}

// The shown item below root that is (or inherits) the class and answers the test.
inline QQuickItem *shown_of(QQuickItem *root, const char *className,
			    const std::function<bool(QQuickItem *)> &is)
{
	if (!root || !root->isVisible() || root->opacity() <= 0 || root->width() <= 0)
		return nullptr;
	if (root->inherits(className) && is(root))
		return root;
	for (QQuickItem *child : root->childItems())
		if (QQuickItem *found = shown_of(child, className, is))
			return found;
	return nullptr;
}

inline bool acts_for(QQuickItem *control, QObject *action)
{
	return control->property("action").value<QObject *>() == action;
}

// The item the lookup finds once it has stayed where it is for a while: a header lays its buttons
// out once the page's actions are known, and a menu slides open.
inline QQuickItem *at_rest(const std::function<QQuickItem *()> &find)
{
	QQuickItem *found = nullptr;
	QRectF at;
	int still = 0;
	const bool rests = wait_for(
	    [&] {
		    QQuickItem *now = find();
		    const QRectF r = now ? now->mapRectToScene(now->boundingRect()) : QRectF();
		    still = now && now == found && r == at ? still + 1 : 0;
		    found = now;
		    at = r;
		    QTest::qWait(50);
		    return still >= 6;
	    },
	    10000);
	return rests ? found : nullptr;
}

// The button a page's header draws for the action, none where the action is folded into its menu.
inline QQuickItem *header_button(QQuickItem *page, QObject *action)
{
	return shown_of(page->property("globalToolBarItem").value<QQuickItem *>(), "QQuickAbstractButton",
			[&](QQuickItem *b) { return acts_for(b, action); });
}

class Pages : public testing::Test
{
      protected:
	static void SetUpTestSuite() { prepare_controller_process(); }
	static void TearDownTestSuite() { git_libgit2_shutdown(); }
	void SetUp() override
	{
		ASSERT_NE(getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-keyring.sh";
		set_credential_store(loaded_machine_keychain());
		forget_stored_state();
		credential_store()->remove(QStringLiteral("CloudStorage"), QStringLiteral("password"));
		set_filename(nullptr, true);
		prefs.git_local_only = true;
		prefs.cloud_verification_status = 0;
		replace_pref_text(&prefs.cloud_storage_email, QString());
		replace_pref_text(&prefs.cloud_storage_email_encoded, QString());
		replace_pref_text(&prefs.cloud_storage_password, QString());
		firstRow = MessageHandlerModel::self()->rowCount();
	}
	void TearDown() override
	{
		h.reset();
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
		set_filename(nullptr, true);
		get_error_string();
		setCloudCertificatePin(QByteArray());
		prefs.git_local_only = true;
		QSettings().clear();
	}
	// What start-up does with the stored settings before the window loads.
	void load_stored_settings()
	{
		QSettings().sync();
		SettingsObjectWrapper::instance()->load();
		if (prefs.default_file_behavior == LOCAL_DEFAULT_FILE)
			set_filename(prefs.default_filename, true);
	}
	// A stored no-cloud log of three dives, opened at start as the program would.
	void seeded_log(void (*write)(const QString &) = write_three_dives)
	{
		ASSERT_EQ(git_create_local_repo(nocloud_storage_name().toUtf8().constData()), 0);
		write(nocloud_storage_name());
		QSettings s;
		s.setValue("GeneralSettings/default_filename", nocloud_storage_name());
		s.setValue("GeneralSettings/default_file_behavior", 1);
		s.setValue("CloudStorage/cloud_verification_status", 4);
		load_stored_settings();
	}
	QQuickWindow *start(int width = 480, int height = 800)
	{
		h = std::make_unique<QmlHarness>();
		QQuickWindow *w = h->load(QUrl(QStringLiteral("qrc:///qml/main.qml")), width, height);
		if (!w)
			return nullptr;
		manager = QMLManager::instance();
		manager->dlSortModel = h->models().diveProxy;
		page = h->find_item("DiveList");
		startPage = h->find_item("startPage");
		details = h->find_object("DiveDetails");
		// the list fades in
		if (!wait_for([this] { return page->opacity() == 1.0; }))
			return nullptr;
		return w;
	}
	QStringList lines() const { return controller_lines(log_since(firstRow)); }
	int rows() const { return h->models().diveProxy->rowCount(); }
	QColor theme_colour(const char *name) const
	{
		return h->find_object("tolvenmarkTheme")->property(name).value<QColor>();
	}
	QObject *action(const char *name) const { return h->find_object(name); }
	void trigger(const char *name) const
	{
		QObject *a = action(name);
		ASSERT_NE(a, nullptr) << name;
		QMetaObject::invokeMethod(a, "trigger");
	}
	int depth() const
	{
		return h->window()->property("stackView").value<QObject *>()->property("depth").toInt();
	}
	QQuickItem *entry(int row) const
	{
		return item_named(h->window()->contentItem(), QStringLiteral("diveEntry%1").arg(row));
	}
	QQuickItem *in_entry(int row, const char *name) const { return item_named(entry(row), name); }
	QString entry_text(int row, const char *name) const
	{
		QQuickItem *t = in_entry(row, name);
		return t ? t->property("text").toString() : QStringLiteral("<none>");
	}
	// A pushed page slides in: it is shown once it stands at the window's left edge, the row at rest.
	bool settled(QQuickItem *pushed) const
	{
		return wait_for([&] {
			return pushed->isVisible() && qAbs(pushed->mapToScene(QPointF(0, 0)).x()) < 0.5 &&
			       pushed->width() > 0;
		});
	}
	bool overlay_gone() const { return startPage->opacity() == 0 && !startPage->isVisible(); }
	// The edit form's fields: typed into as a diver does, over what they held.
	QQuickItem *field(const char *name) const { return h->find_item(name); }
	QString field_text(const char *name) const
	{
		QQuickItem *f = field(name);
		return f ? f->property("text").toString() : QStringLiteral("<none>");
	}
	void type_into(const char *name, const QString &text)
	{
		QQuickItem *f = field(name);
		ASSERT_NE(f, nullptr) << name;
		f->forceActiveFocus();
		QMetaObject::invokeMethod(f, "selectAll");
		h->type_text(text);
	}

	std::unique_ptr<QmlHarness> h;
	QMLManager *manager = nullptr;
	QQuickItem *page = nullptr;
	QQuickItem *startPage = nullptr;
	QObject *details = nullptr;
	int firstRow = 0;
};

// The pages signed in to an account of the test cloud server, one server for the test program; each
// test starts with the account's repository empty.
class AccountPages : public Pages
{
      protected:
	static inline CloudServer *server = nullptr;
	static void SetUpTestSuite()
	{
		Pages::SetUpTestSuite();
		server = start_account_server(ACCOUNT, PASSWORD);
	}
	static void TearDownTestSuite()
	{
		delete server;
		server = nullptr;
		Pages::TearDownTestSuite();
	}
	void SetUp() override
	{
		Pages::SetUp();
		reset_account_server(server, ACCOUNT);
	}
	void sign_in(const char *password)
	{
		h->find_item("emailField")->setProperty("text", ACCOUNT);
		h->find_item("passwordField")->setProperty("text", password);
		h->click(h->find_item("signinButton"));
	}
	// Pushes a local repository's branch of the account to the server, as another device does.
	void push_to_account(const std::string &repo)
	{
		sh("git -C " + shell_quote(repo) + " push -q " + shell_quote(server->bare(ACCOUNT)) + " " +
		   shell_quote(ACCOUNT) + " 2>&1");
	}
	TempDir tmp;
};

// Three dives for the details page, newest first in the list: one without duration; one at a site
// with a position, rated 3 with visibility 5, with notes holding markup, a cylinder and two
// weights; the oldest at a site without a position, rated 5.
void write_detail_dives(const QString &name)
{
	clear_dive_file_data();
	uint32_t reef =
	    create_dive_site_with_gps("Coral <b>Garden</b>", degrees_t{27123456}, degrees_t{34456789}, T);
	uint32_t quarry = create_dive_site("Quarry", T);
	struct dive *old = new_dive(T, 1800, 12000);
	struct dive *rich = new_dive(T + 86400, 2400, 18500);
	struct dive *none = new_dive(T + 2 * 86400, 0, 0);
	add_profile(&old->dc, {{0, 0}, {300, 12000}, {1500, 12000}, {1800, 0}});
	add_profile(&rich->dc, {{0, 0}, {240, 18500}, {1200, 15000}, {2100, 5000}, {2400, 0}});
	old->rating = 5;
	rich->rating = 3;
	rich->visibility = 5;
	rich->suit = strdup("7mm wet");
	rich->buddy = strdup("Ann <i>Lee</i>");
	rich->divemaster = strdup("Bo");
	rich->notes = strdup("Turtle <b>big</b>\nsecond line");
	rich->airtemp.mkelvin = 301150;
	rich->watertemp.mkelvin = 299150;
	rich->cylinder[0].type.description = strdup("AL80");
	rich->cylinder[0].type.size.mliter = 11100;
	rich->cylinder[0].type.workingpressure.mbar = 207000;
	rich->cylinder[0].start.mbar = 200000;
	rich->cylinder[0].end.mbar = 50000;
	rich->weightsystem[0].weight.grams = 4000;
	rich->weightsystem[0].description = strdup("belt");
	rich->weightsystem[1].weight.grams = 2000;
	rich->weightsystem[1].description = strdup("pockets");
	old->dive_site_uuid = quarry;
	rich->dive_site_uuid = reef;
	none->dive_site_uuid = quarry;
	int n = 0;
	for (struct dive *d : {old, rich, none}) {
		d->number = ++n;
		add_single_dive(-1, d);
	}
	ASSERT_EQ(save_dives(name.toUtf8().constData()), 0) << name.toStdString();
	clear_dive_file_data();
	clear_git_id();
}

class Details : public Pages
{
      protected:
	void SetUp() override
	{
		Pages::SetUp();
		QSettings().setValue("Deployment/map_host", "https://maps.example.org");
		seeded_log(write_detail_dives);
	}
	QQuickWindow *open_details(int row, int width = 800, int height = 1200)
	{
		QQuickWindow *w = start(width, height);
		if (!w || !wait_for([&] { return overlay_gone() && entry(row) != nullptr; }))
			return nullptr;
		h->click(entry(row));
		if (!wait_for([&] { return depth() == 2 && h->find_item("DiveDetails")->isVisible(); }))
			return nullptr;
		return settled(h->find_item("DiveDetails")) ? w : nullptr;
	}
	QQuickItem *pager() const { return h->find_item("diveDetailsPager"); }
	QQuickItem *view(int row) const
	{
		return item_named(item_named(pager(), QStringLiteral("diveDetailsPage%1").arg(row)),
				  "diveDetailsView");
	}
	QString view_text(int row, const char *name) const
	{
		QQuickItem *t = item_named(view(row), name);
		return t ? t->property("text").toString() : QStringLiteral("<none>");
	}
	DiveObjectHelper *wrapper(int row) const
	{
		const QModelIndex index = h->models().diveProxy->index(row, 0);
		return index.data(DiveListModel::DiveRole).value<DiveObjectHelper *>();
	}
	QStringList stars(int row, const char *name) const
	{
		QStringList sources;
		for (QQuickItem *star : items_named(item_named(view(row), name), "star", false))
			sources << star->property("source").toUrl().fileName();
		return sources;
	}
	QObject *left_action() const
	{
		return details->property("actions").value<QObject *>()->property("left").value<QObject *>();
	}
};

} // namespace
