// The details page keeps its dive when the list is rebuilt under it: a sync that brings another
// device's commit (the log read again, every run-time id new, rows shifted by a newer dive), an edit
// saved before such a sync, and Apply GPS fixes. The page then shows that dive and deletes it, which
// the commit says with the git command line. Against the test cloud server, signed in on the pages.
#include "pages_fixture.h"

#include <QFile>
#include <QImage>
#include <QJSValue>
#include <QSet>
#include <QTimer>

#include "core/geo/gpslocation.h"
#include "core/qthelper-gps.h"
#include "mobile-widgets/qmlprofile.h"
#include "profile-widget/profilewidget2.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/testpositionsource.h"
#include "tests/core/read_gate.h"

namespace
{

const timestamp_t DAY = 86400;

// Dives #1 to #4 a day apart, each at its own site "Site N"; #1's site has no position.
void add_dives(int first, int last)
{
	for (int n = first; n <= last; n++) {
		const QByteArray site = QStringLiteral("Site %1").arg(n).toUtf8();
		struct dive *d = new_dive(T + (n - 1) * DAY, 2400, 18000);
		d->number = n;
		d->dive_site_uuid = n == 1
					? create_dive_site(site.constData(), T)
					: create_dive_site_with_gps(site.constData(), degrees_t{n * 1000000},
								    degrees_t{n * 2000000}, T);
		add_single_dive(-1, d);
	}
}

enum class Rebuild { Sync, EditThenSync, ApplyGpsFixes };

class ReloadPages : public AccountPages
{
      protected:
	void SetUp() override
	{
		AccountPages::SetUp();
		GpsLocation::setSourceFactory(TestPositionSource::factory());
		// The other device: its first commit (#1 to #4) is on the server, its second (a newer
		// dive #5) waits to be pushed.
		QString other = QString::fromStdString(tmp.file("other")) + "[" + ACCOUNT + "]";
		ASSERT_EQ(git_create_local_repo(other.toUtf8().constData()), 0);
		clear_dive_file_data();
		add_dives(1, 4);
		ASSERT_EQ(save_dives(other.toUtf8().constData()), 0);
		push_other();
		add_dives(5, 5);
		ASSERT_EQ(save_dives(other.toUtf8().constData()), 0);
		clear_dive_file_data();
		mark_divelist_changed(false);
		clear_git_id();
	}
	void TearDown() override
	{
		if (manager)
			manager->locationService()->clearGpsData();
		Pages::TearDown();
		GpsLocation::setSourceFactory({});
	}
	// Waits for what follows a save, a sync or a read of the log: on a loaded machine (two tests
	// per core beside a compile) these took more than the harness's few seconds.
	static bool settles(const std::function<bool()> &condition)
	{
		return wait_for(condition, loaded_machine_sync_wait_ms);
	}
	void push_other()
	{
		sh("git -C " + shell_quote(tmp.file("other")) + " push -q " +
		   shell_quote(server->bare(ACCOUNT)) + " " + shell_quote(ACCOUNT) + " 2>&1");
	}
	std::string cache() const
	{
		char *dir = get_local_dir((server->git_base() + "/" + ACCOUNT).c_str(), ACCOUNT);
		std::string s(dir);
		free(dir);
		return s;
	}
	// The files the last commit of the local copy deletes.
	std::string deleted_by_last_commit() const
	{
		return sh("git -C " + shell_quote(cache()) +
			  " diff-tree --no-commit-id --name-status -r --diff-filter=D HEAD");
	}
	// A clone of the account on another device, edited with git.
	std::string elsewhere() const { return tmp.file("elsewhere"); }
	void clone_elsewhere()
	{
		sh("git clone -q -b " + shell_quote(ACCOUNT) + " " + shell_quote(server->bare(ACCOUNT)) +
		   " " + shell_quote(elsewhere()));
	}
	std::string git(const std::string &args) const
	{
		return sh("git -C " + shell_quote(elsewhere()) +
			  " -c user.name=x -c user.email=x@example.com " + args);
	}
	std::string dive_file(const char *name) const
	{
		const std::string path = git("ls-files '*/" + std::string(name) + "'");
		return elsewhere() + "/" + path.substr(0, path.find('\n'));
	}
	// The details page of a list row, after signing in; in a landscape window it stands beside the
	// list, wholly in the window.
	QQuickWindow *open_details(int row, int width = 480, int height = 800)
	{
		QQuickWindow *w = start(width, height);
		if (!w)
			return nullptr;
		sign_in(PASSWORD);
		// The sign-in's sync may read the log again after the list first shows: a tap before it
		// ends would land on a row it rebuilds.
		if (!settles([&] {
			    return overlay_gone() && signed_in() && rows() == 4 && entry(row) != nullptr;
		    }))
			return nullptr;
		h->click(entry(row));
		QQuickItem *page = h->find_item("DiveDetails");
		if (!settles([&] { return depth() == 2 && page->isVisible(); }))
			return nullptr;
		if (width < height)
			return settled(page) ? w : nullptr;
		return settles([&] { return wholly_shown(page); }) ? w : nullptr;
	}
	bool signed_in() const
	{
		const QStringList said = lines();
		if (said.contains("Cloud sync shows local cache was current"))
			return true;
		const int newer = said.lastIndexOf("Cloud sync brought newer data, reloading the dive list");
		for (int i = newer >= 0 ? newer + 1 : said.size(); i < said.size(); i++) {
			if (said[i].endsWith(" dives loaded"))
				return true;
		}
		return false;
	}
	bool wholly_shown(QQuickItem *page) const
	{
		const QRectF r = page->mapRectToScene(page->boundingRect());
		return page->isVisible() && page->width() > 0 && r.left() >= -0.5 &&
		       r.right() <= h->window()->width() + 0.5;
	}
	QObject *shown() const { return details->property("currentDive").value<QObject *>(); }
	int shown_number() const { return shown() ? shown()->property("number").toInt() : -1; }
	// The dive the pager's current page shows.
	int paged_number() const
	{
		QQuickItem *item = details->property("currentItem").value<QQuickItem *>();
		QObject *data = item ? item->property("modelData").value<QObject *>() : nullptr;
		QObject *dive = data ? data->property("dive").value<QObject *>() : nullptr;
		return dive ? dive->property("number").toInt() : -1;
	}
};

class DetailsReload : public ReloadPages, public testing::WithParamInterface<Rebuild>
{
};

TEST_P(DetailsReload, ThePageShowsAndDeletesTheDiveItShowed)
{
	// #2 of #4 .. #1, newest first
	QQuickWindow *w = open_details(2);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	// automatic sync off: only the manual sync reaches the cloud
	prefs.git_local_only = true;
	const int rowsAfter = GetParam() == Rebuild::ApplyGpsFixes ? 4 : 5;
	switch (GetParam()) {
	case Rebuild::Sync:
		push_other();
		trigger("manualSyncAction");
		break;
	case Rebuild::EditThenSync: {
		QMetaObject::invokeMethod(details, "startEditMode");
		ASSERT_EQ(details->property("state").toString(), "edit");
		details->setProperty("notes", "Seen from the boat");
		QMetaObject::invokeMethod(details, "saveData");
		ASSERT_TRUE(settles([&] { return shown_number() == 2; }));
		push_other();
		trigger("manualSyncAction");
		break;
	}
	case Rebuild::ApplyGpsFixes: {
		// a fix during #1, whose site has no position
		gpsTracker fix = stored_fix(T + 600, 27500000, 34250000);
		manager->locationService()->addFixToStorage(fix);
		trigger("applyGpsAction");
		break;
	}
	}
	ASSERT_TRUE(settles([&] { return rows() == rowsAfter && shown_number() == 2; }))
	    << shown_number() << "\n"
	    << lines().join("\n").toStdString();
	if (GetParam() != Rebuild::ApplyGpsFixes) {
		ASSERT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	} else {
		ASSERT_NE(get_dive_site_for_dive(get_dive(0))->latitude.udeg, 0);
	}
	// the pager, the title and the map all show #2
	EXPECT_TRUE(settles([&] { return paged_number() == 2; })) << paged_number();
	EXPECT_EQ(details->property("title").toString(), "Site 2");
	EXPECT_EQ(manager->selectedDiveTimestamp(), T + DAY);
	if (GetParam() == Rebuild::EditThenSync) {
		EXPECT_EQ(shown()->property("notes").toString(), "Seen from the boat");
	}
	QTest::qWait(300);
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), QStringLiteral("DiveDetails-after-%1").arg(int(GetParam())))
		.isEmpty());

	trigger("deleteDiveAction");
	ASSERT_TRUE(settles([&] { return depth() == 1 && rows() == rowsAfter - 1; }));
	// the dive's own files, and only one dive's
	const std::string deleted = deleted_by_last_commit();
	EXPECT_NE(deleted.find("/Dive-2\n"), std::string::npos) << deleted;
	EXPECT_EQ(deleted.find("/Dive-"), deleted.rfind("/Dive-")) << deleted;
	for (int row = 0; row < rows(); row++) {
		EXPECT_NE(entry_text(row, "numberText"), "#2") << row;
	}
}

std::string rebuild_name(const testing::TestParamInfo<Rebuild> &info)
{
	const char *const names[] = {"sync", "edit_then_sync", "apply_gps_fixes"};
	return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Rebuilds, DetailsReload,
			 testing::Values(Rebuild::Sync, Rebuild::EditThenSync, Rebuild::ApplyGpsFixes),
			 rebuild_name);

// With automatic sync on, the save itself syncs: the other device's commit comes in, the log is
// read anew inside the save and every run-time id changes. The page then shows the saved dive with
// its title, and its actions act on it, in portrait and beside the list in landscape.
struct Window {
	const char *name;
	int width, height;
};

class DetailsAfterSyncedSave : public ReloadPages, public testing::WithParamInterface<Window>
{
      protected:
	QQuickWindow *open_synced(int row)
	{
		QQuickWindow *w = open_details(row, GetParam().width, GetParam().height);
		if (w)
			prefs.git_local_only = false;
		push_other();
		return w;
	}
	QString state() const { return details->property("state").toString(); }
	// The page's pencil opens the form of the dive shown, and cancel leaves it as it was.
	void pencil_edits(const char *title)
	{
		trigger("saveEditAction");
		ASSERT_TRUE(settles([&] { return state() == "edit"; })) << lines().join("\n").toStdString();
		EXPECT_EQ(details->property("location").toString(), title);
		trigger("cancelEditAction");
		ASSERT_TRUE(settles([&] { return state() == "view"; }));
	}
	void shoot(QQuickWindow *w, const char *what)
	{
		QTest::qWait(300);
		EXPECT_FALSE(save_screenshot(w->contentItem(),
					     QStringLiteral("DiveDetails-%1-%2").arg(what, GetParam().name))
				 .isEmpty());
	}
};

TEST_P(DetailsAfterSyncedSave, AnEditShowsTheSavedDive)
{
	QQuickWindow *w = open_synced(2);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	QMetaObject::invokeMethod(details, "startEditMode");
	ASSERT_EQ(state(), "edit");
	details->setProperty("buddyText", "Yul");
	QMetaObject::invokeMethod(details, "saveData");
	ASSERT_TRUE(settles([&] { return rows() == 5 && shown_number() == 2 && paged_number() == 2; }))
	    << shown_number() << " " << paged_number() << "\n"
	    << lines().join("\n").toStdString();
	ASSERT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	EXPECT_EQ(shown()->property("buddy").toString(), "Yul");
	EXPECT_EQ(details->property("title").toString(), "Site 2");
	EXPECT_TRUE(action("deleteDiveAction")->property("enabled").toBool());
	// the server has the edit beside the other device's dive
	EXPECT_NE(
	    sh("git -C " + shell_quote(server->bare(ACCOUNT)) + " grep -l Yul " + ACCOUNT).find("Dive-2"),
	    std::string::npos);
	shoot(w, "saved-synced");
	pencil_edits("Site 2");

	trigger("deleteDiveAction");
	ASSERT_TRUE(settles([&] { return rows() == 4; }));
	for (int row = 0; row < rows(); row++)
		EXPECT_NE(entry_text(row, "numberText"), "#2") << row;
}

TEST_P(DetailsAfterSyncedSave, AnAddedDiveIsShownOnceSaved)
{
	QQuickWindow *w = open_synced(2);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	trigger("addDiveAction");
	ASSERT_TRUE(settles([&] { return state() == "add"; }));
	details->setProperty("location", "Harbour");
	details->setProperty("depth", "12 m");
	details->setProperty("duration", "30");
	QMetaObject::invokeMethod(details, "saveData");
	ASSERT_TRUE(settles([&] { return rows() == 6 && shown() != nullptr; }))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(details->property("title").toString(), "Harbour");
	EXPECT_TRUE(settles([&] { return paged_number() == shown_number(); }));
	shoot(w, "added-synced");
	pencil_edits("Harbour");
}

INSTANTIATE_TEST_SUITE_P(Windows, DetailsAfterSyncedSave,
			 testing::Values(Window{"portrait", 720, 1280}, Window{"landscape", 1280, 800}),
			 [](const testing::TestParamInfo<Window> &info) {
				 return std::string(info.param.name);
			 });

// A dive whose file has no identity (another program's log, an older writer) gets one made from
// its file, so another device's edit of it makes a new one: found again by its start and computer,
// it is the same dive, and the page says nothing of a dive gone.
class NoIdentityReload : public ReloadPages
{
};

TEST_F(NoIdentityReload, AnEditElsewhereKeepsTheDiveWithoutANotice)
{
	clone_elsewhere();
	git("grep -l '^Identity ' | sed 's|^|" + elsewhere() + "/|' | xargs sed -i '/^Identity /d'");
	git("commit -q -a -m 'without identities'");
	git("push -q origin " + shell_quote(ACCOUNT));
	ASSERT_EQ(git("grep -c '^Identity ' HEAD | wc -l"), "0\n");
	QQuickWindow *w = open_details(2);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	// the other device gives #2 a buddy, and still no identity
	sh("printf 'buddy \"Zed\"\\n' >> " + shell_quote(dive_file("Dive-2")));
	git("commit -q -a -m 'a buddy'");
	git("push -q origin " + shell_quote(ACCOUNT));
	prefs.git_local_only = true;
	trigger("manualSyncAction");
	ASSERT_TRUE(settles([&] { return shown() && shown()->property("buddy").toString() == "Zed"; }))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(shown_number(), 2);
	EXPECT_TRUE(settles([&] { return paged_number() == 2; }));
	// the page's follow-up runs after the list was rebuilt
	QTest::qWait(500);
	const QString notice = h->find_object("messageNotice")->property("text").toString();
	EXPECT_FALSE(notice.contains("no longer in the dive log")) << notice.toStdString();
	EXPECT_EQ(details->property("title").toString(), "Site 2");
	QTest::qWait(300);
	EXPECT_FALSE(save_screenshot(w->contentItem(), "DiveDetails-no-identity-synced").isEmpty());
}

// A save pressed while a sync runs: the form stays with everything typed, also what is typed while
// the save waits, and saves by itself once the sync is done, for the dive it follows through the
// sync's reload. The sync's steps are held on the worker.
class SaveDuringSync : public ReloadPages
{
      protected:
	void SetUp() override
	{
		ReloadPages::SetUp();
		set_background_load_hook(read_gate_hook);
	}
	void TearDown() override
	{
		read_gate.release();
		ReloadPages::TearDown();
		set_background_load_hook(nullptr);
	}
	QString state() const { return details->property("state").toString(); }
	// Dive #2's page, the other device's dive #5 waiting on the server for the next sync.
	QQuickWindow *open_with_other_pushed(bool automaticSync)
	{
		QQuickWindow *w = open_details(2);
		prefs.git_local_only = !automaticSync;
		push_other();
		return w;
	}
	bool form_open() const
	{
		QQuickItem *scroll = h->find_item("diveDetailsEditScroll");
		return wait_for([&] { return scroll->isVisible() && scroll->scale() == 1.0; });
	}
	// A hint list of the form, as the page holds it.
	QStringList hints(const char *model) const
	{
		QVariant v = details->property(model);
		if (v.canConvert<QJSValue>())
			v = v.value<QJSValue>().toVariant();
		return v.toStringList();
	}
	QString notice() const
	{
		QQuickItem *n = h->find_item("saveWaitNotice");
		return n && n->isVisible() ? n->property("text").toString() : QString();
	}
	// The next step of a sync stops on the worker; the test goes on once it is there.
	void hold_sync(const char *action)
	{
		read_gate.close();
		trigger(action);
		ASSERT_TRUE(read_gate.wait_reached()) << lines().join("\n").toStdString();
		ASSERT_TRUE(wait_for([&] { return manager->savesWait(); }));
	}
	// The pencil opens the form of the dive shown during the sync and says that its save waits.
	void pencil(const char *site)
	{
		trigger("saveEditAction");
		ASSERT_TRUE(form_open());
		EXPECT_EQ(state(), "edit");
		EXPECT_EQ(field_text("locationInput"), site);
		// the log's sites as hints, kept from when the sync's job took the tables
		EXPECT_EQ(hints("locationModel"), QStringList({"Site 1", "Site 2", "Site 3", "Site 4"}));
		EXPECT_EQ(notice(), "The dive log is being synced with the cloud: a save waits until the "
				    "sync is done.");
	}
	// Save pressed while the sync is held: nothing closes, nothing typed goes.
	void save_waits(const char *formState)
	{
		trigger("saveEditAction");
		QTest::qWait(600);
		EXPECT_EQ(state(), formState);
		EXPECT_TRUE(h->find_item("diveDetailsEditScroll")->isVisible());
		EXPECT_EQ(notice(), "Saving as soon as the sync with the cloud is done. The form stays open "
				    "until then.");
		EXPECT_TRUE(lines().contains("a sync with the cloud is running: the save waits for its end"));
	}
	// The sync let go: the form saves by itself once it is done, and the page shows the saved dive.
	void saved_when_done(const std::function<bool()> &shows)
	{
		read_gate.release();
		ASSERT_TRUE(wait_for(
		    [&] { return state() == "view" && !manager->logLoading() && shown() && shows(); },
		    loaded_machine_sync_wait_ms))
		    << state().toStdString() << "\n"
		    << lines().join("\n").toStdString();
	}
	// With automatic sync: dive #2 gets the buddy "First", its save's sync is held, and the form of
	// the next dive, #3, is opened meanwhile.
	void edit_then_next_during_its_sync()
	{
		trigger("saveEditAction");
		ASSERT_TRUE(form_open());
		type_into("buddyInput", "First");
		field("buddyInput")->setFocus(false);
		read_gate.close();
		trigger("saveEditAction");
		ASSERT_TRUE(wait_for([&] { return state() == "view"; }));
		ASSERT_TRUE(read_gate.wait_reached()) << lines().join("\n").toStdString();
		ASSERT_TRUE(manager->savesWait());
		QMetaObject::invokeMethod(details, "showDiveIndex", Q_ARG(QVariant, 1));
		ASSERT_TRUE(wait_for([&] { return shown_number() == 3 && paged_number() == 3; }));
		pencil("Site 3");
	}
	// Typed into the waiting form: saved once the sync is over, and on the server after the sync
	// that save starts (automatic sync).
	void saved_to_server(const char *input, const char *property, const char *text, const char *file)
	{
		type_into(input, text);
		save_waits("edit");
		saved_when_done([&] {
			return shown()->property(property).toString() == text &&
			       committed(server->bare(ACCOUNT), ACCOUNT, text, file);
		});
	}
	bool committed(const std::string &repo, const std::string &ref, const char *text,
		       const char *file) const
	{
		return sh("git -C " + shell_quote(repo) + " grep -l -F " + shell_quote(text) + " " + ref +
			  " 2>/dev/null")
			   .find(file) != std::string::npos;
	}
	bool holds_file(const std::string &repo, const std::string &ref, const char *file) const
	{
		return sh("git -C " + shell_quote(repo) + " ls-tree -r --name-only " + ref + " 2>/dev/null")
			   .find(std::string(file) + "\n") != std::string::npos;
	}
	void shoot(QQuickWindow *w, const char *name)
	{
		QTest::qWait(500);
		EXPECT_FALSE(save_screenshot(w->contentItem(), name).isEmpty());
	}
};

TEST_F(SaveDuringSync, AnEditSavedDuringAManualSyncIsSavedWhenItIsDone)
{
	// automatic sync off; the sync brings the other device's dive #5 and reads the log anew
	QQuickWindow *w = open_with_other_pushed(false);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	hold_sync("manualSyncAction");
	pencil("Site 2");
	type_into("buddyInput", "DuringSync");
	save_waits("edit");
	EXPECT_EQ(field_text("buddyInput"), "DuringSync");
	// typed while the save waits: saved with it
	type_into("divemasterInput", "Waited");
	EXPECT_EQ(field_text("divemasterInput"), "Waited");
	field("divemasterInput")->setFocus(false);
	shoot(w, "DiveDetails-save-waits-for-sync");

	saved_when_done([&] { return rows() == 5 && shown()->property("buddy").toString() == "DuringSync"; });
	if (HasFatalFailure())
		return;
	ASSERT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	EXPECT_EQ(shown_number(), 2);
	EXPECT_EQ(shown()->property("divemaster").toString(), "Waited");
	EXPECT_TRUE(wait_for([&] { return paged_number() == 2; }));
	EXPECT_EQ(details->property("title").toString(), "Site 2");
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(committed(cache(), "HEAD", "DuringSync", "/Dive-2"));
	EXPECT_TRUE(committed(cache(), "HEAD", "Waited", "/Dive-2"));
	// the form filled during the sync wrote what was typed, nothing else (no gas, no weight)
	const std::string added =
	    sh("git -C " + shell_quote(cache()) + " show --format= -U0 HEAD | grep '^+[^+]'");
	EXPECT_EQ(added, "+divemaster \"Waited\"\n+buddy \"DuringSync\"\n") << added;
	EXPECT_TRUE(holds_file(cache(), "HEAD", "/Dive-5"));
	shoot(w, "DiveDetails-saved-after-sync");
}

TEST_F(SaveDuringSync, ADiveAddedDuringAManualSyncIsSavedWhenItIsDone)
{
	QQuickWindow *w = open_with_other_pushed(false);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	hold_sync("manualSyncAction");
	// the list's ADD DIVE works during the sync, and the form says that its save waits
	ASSERT_TRUE(action("addDivePageAction")->property("enabled").toBool());
	trigger("addDivePageAction");
	ASSERT_TRUE(form_open());
	EXPECT_EQ(state(), "add");
	EXPECT_EQ(field_text("editHeading"), "New dive");
	EXPECT_EQ(hints("locationModel"), QStringList({"Site 1", "Site 2", "Site 3", "Site 4"}));
	EXPECT_EQ(notice(), "The dive log is being synced with the cloud: a save waits until the sync is "
			    "done.");
	type_into("locationInput", "Harbour");
	type_into("depthInput", "12 m");
	type_into("durationInput", "31");
	type_into("buddyInput", "DuringSync");
	save_waits("add");
	EXPECT_EQ(field_text("locationInput"), "Harbour");
	EXPECT_EQ(field_text("buddyInput"), "DuringSync");
	EXPECT_EQ(rows(), 4);
	shoot(w, "DiveDetails-add-waits-for-sync");

	saved_when_done([&] { return rows() == 6 && shown()->property("location").toString() == "Harbour"; });
	if (HasFatalFailure())
		return;
	// numbered after the dives the sync brought
	EXPECT_EQ(shown_number(), 6);
	EXPECT_EQ(shown()->property("buddy").toString(), "DuringSync");
	EXPECT_EQ(details->property("title").toString(), "Harbour");
	EXPECT_EQ(manager->diveBeingAdded(), nullptr);
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(committed(cache(), "HEAD", "DuringSync", "/Dive-6"));
	shoot(w, "DiveDetails-added-after-sync");
}

// With automatic sync on, a diver edits two dives in a row: the first save's sync still runs when
// the second is saved.
TEST_F(SaveDuringSync, AnEditSavedDuringTheSyncOfTheLastSaveReachesTheCloud)
{
	QQuickWindow *w = open_with_other_pushed(true);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	edit_then_next_during_its_sync();
	if (HasFatalFailure())
		return;
	saved_to_server("buddyInput", "buddy", "DuringSync", "/Dive-3");
	if (HasFatalFailure())
		return;
	EXPECT_EQ(rows(), 5);
	EXPECT_EQ(shown_number(), 3);
	EXPECT_TRUE(wait_for([&] { return paged_number() == 3; }));
	EXPECT_EQ(details->property("title").toString(), "Site 3");
	// both edits and the other device's dive are on the server
	EXPECT_TRUE(committed(server->bare(ACCOUNT), ACCOUNT, "First", "/Dive-2"));
	EXPECT_TRUE(holds_file(server->bare(ACCOUNT), ACCOUNT, "/Dive-5"));
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(manager->syncPending());
	shoot(w, "DiveDetails-saved-after-synced-save");
}

// The position a site of the fixture is shown with.
QString position_of(int site)
{
	char *text = const_cast<char *>(printGPSCoords(site * 1000000, site * 2000000));
	QString result = QString::fromUtf8(text);
	free(text);
	return result;
}

// A known site typed into the edit or the add form while a sync holds the log: the form takes
// that site's position, which the saved dive keeps after the sync's reload.
class SiteDuringSync : public SaveDuringSync, public testing::WithParamInterface<const char *>
{
};

TEST_P(SiteDuringSync, AKnownSiteTypedDuringASyncTakesItsPosition)
{
	const bool adding = !strcmp(GetParam(), "add");
	QQuickWindow *w = open_with_other_pushed(false);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	hold_sync("manualSyncAction");
	if (adding) {
		trigger("addDivePageAction");
		ASSERT_TRUE(form_open());
		EXPECT_EQ(field_text("gpsInput"), "");
		type_into("depthInput", "12 m");
		type_into("durationInput", "31");
	} else {
		pencil("Site 2");
		EXPECT_EQ(field_text("gpsInput"), position_of(2));
	}
	type_into("locationInput", "Site 3");
	// leaving the field ends the edit of the site's name
	field("locationInput")->setFocus(false);
	EXPECT_TRUE(wait_for([&] { return field_text("gpsInput") == position_of(3); }))
	    << field_text("gpsInput").toStdString();
	save_waits(adding ? "add" : "edit");
	EXPECT_EQ(field_text("gpsInput"), position_of(3));
	shoot(w, adding ? "DiveDetails-add-site-during-sync" : "DiveDetails-edit-site-during-sync");

	saved_when_done([&] {
		return rows() == (adding ? 6 : 5) && shown()->property("location").toString() == "Site 3";
	});
	if (HasFatalFailure())
		return;
	EXPECT_EQ(shown_number(), adding ? 6 : 2);
	EXPECT_EQ(shown()->property("gps").toString(), position_of(3));
	EXPECT_FALSE(unsaved_changes());
	// the saved dive's site: named Site 3, at Site 3's place
	const struct dive *saved = get_dive_by_uniq_id(shown()->property("id").toInt());
	ASSERT_NE(saved, nullptr);
	const struct dive_site *site = get_dive_site_for_dive(saved);
	ASSERT_NE(site, nullptr);
	EXPECT_STREQ(site->name, "Site 3");
	EXPECT_EQ(site->latitude.udeg, 3000000);
	EXPECT_EQ(site->longitude.udeg, 6000000);
}

INSTANTIATE_TEST_SUITE_P(Forms, SiteDuringSync, testing::Values("edit", "add"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 return std::string(info.param);
			 });

// How many colours the profile item renders.
int profile_colours(QQuickItem *profile, const QString &name)
{
	const QImage shot = take_screenshot(profile, name);
	QSet<QRgb> colours;
	for (int y = 0; y < shot.height(); y += 2)
		for (int x = 0; x < shot.width(); x += 2)
			colours.insert(shot.pixel(x, y));
	return colours.size();
}

// A dive first opened while a sync holds the log: its page has no profile to plot from until the
// sync is done, and then draws it.
TEST_F(SaveDuringSync, ADiveOpenedDuringASyncHasItsProfileDrawnOnceItIsDone)
{
	QQuickWindow *w = start(480, 800);
	ASSERT_NE(w, nullptr);
	sign_in(PASSWORD);
	ASSERT_TRUE(settles([&] { return overlay_gone() && signed_in() && rows() == 4 && entry(1); }))
	    << lines().join("\n").toStdString();
	hold_sync("manualSyncAction");
	h->click(entry(1));
	QQuickItem *page = h->find_item("DiveDetails");
	ASSERT_TRUE(settles([&] { return depth() == 2 && page->isVisible(); }));
	ASSERT_TRUE(settled(page));
	QQuickItem *profile = nullptr;
	ASSERT_TRUE(wait_for([&] {
		QQuickItem *item = details->property("currentItem").value<QQuickItem *>();
		QObject *view = item ? item->property("diveView").value<QObject *>() : nullptr;
		profile = view ? view->property("profile").value<QQuickItem *>() : nullptr;
		return shown_number() == 3 && profile && profile->isVisible();
	}));
	auto *plot = qobject_cast<QMLProfile *>(profile);
	ASSERT_NE(plot, nullptr);
	const DivePlotDataModel *data = plot->profileWidget()->plotModel();
	// nothing to plot from while the sync holds the log
	EXPECT_EQ(data->data().nr, 0);
	// an empty frame: its background and the faint lines of the axes
	const int empty = profile_colours(profile, "DiveDetails-profile-during-sync");
	shoot(w, "DiveDetails-opened-during-sync");

	read_gate.release();
	ASSERT_TRUE(settles([&] { return !manager->logLoading() && data->data().nr > 0; }))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(lines().contains("Cloud sync shows local cache was current"));
	EXPECT_EQ(shown_number(), 3);
	// drawn: the curves and their labels in the profile's frame
	EXPECT_TRUE(wait_for([&] {
		return profile_colours(profile, "DiveDetails-profile-after-sync") > empty + 20;
	})) << empty;
	shoot(w, "DiveDetails-page-after-sync");
}

// The list's own delete of a row, with automatic sync on and another device's commit on the server:
// the delete's save starts a sync, and the details page, which held the deleted dive, follows the
// list's change while the sync holds the log (the owner check of Debug builds stops any read of it).
TEST_F(SaveDuringSync, AListRowDeletedWithAutomaticSyncIsSyncedAndThePageFollows)
{
	QQuickWindow *w = open_with_other_pushed(true);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	QMetaObject::invokeMethod(h->window(), "returnTopPage");
	ASSERT_TRUE(settles([&] { return depth() == 1 && entry(2) != nullptr; }));
	ASSERT_TRUE(settled(page));
	ASSERT_EQ(entry_text(2, "locationText"), "Site 2");
	auto button = [&] { return in_entry(2, "deleteButton"); };
	h->press_and_hold(entry(2));
	ASSERT_TRUE(wait_for([&] { return button() && button()->isVisible(); }));
	read_gate.close();
	h->click(button());
	ASSERT_TRUE(read_gate.wait_reached()) << lines().join("\n").toStdString();
	// the row is gone while the sync holds the log, and the page has followed it to a dive shown
	ASSERT_TRUE(wait_for([&] { return rows() == 3; }));
	EXPECT_TRUE(manager->logLoading());
	EXPECT_TRUE(wait_for([&] {
		QVariant v = details->property("heldDive");
		if (v.canConvert<QJSValue>())
			v = v.value<QJSValue>().toVariant();
		const QVariantMap held = v.toMap();
		return !held.isEmpty() && held.value("timestamp").toLongLong() != T + DAY;
	}));
	shoot(w, "DiveList-deleted-during-sync");

	read_gate.release();
	ASSERT_TRUE(settles([&] {
		return !manager->logLoading() && !manager->syncPending() && rows() == 4 &&
		       holds_file(server->bare(ACCOUNT), ACCOUNT, "/Dive-5") &&
		       !holds_file(server->bare(ACCOUNT), ACCOUNT, "/Dive-2");
	})) << lines().join("\n").toStdString();
	for (int row = 0; row < 4; row++)
		EXPECT_NE(entry_text(row, "locationText"), "Site 2") << row;
	EXPECT_FALSE(unsaved_changes());
	shoot(w, "DiveList-deleted-and-synced");
}

// Another device changes the suit and notes of the dive being edited while this device's sync is
// held; the diver changes only the buddy. The save writes the buddy and keeps what the sync
// brought, in the log and on the server: during a manual sync, and during the automatic sync of
// the previous save.
struct KeptRow {
	const char *name;
	bool duringSyncOfLastSave;
};

class KeepWhatTheSyncBrought : public SaveDuringSync, public testing::WithParamInterface<KeptRow>
{
      protected:
	// The other device's edit of a dive, pushed.
	void other_device_edits(const char *file)
	{
		clone_elsewhere();
		sh("printf 'suit \"Drysuit\"\\nnotes \"Seen from the other device\"\\n' >> " +
		   shell_quote(dive_file(file)));
		git("commit -q -a -m 'suit and notes'");
		git("push -q origin " + shell_quote(ACCOUNT));
	}
};

TEST_P(KeepWhatTheSyncBrought, ASaveWritesOnlyTheBuddy)
{
	const bool afterSave = GetParam().duringSyncOfLastSave;
	// with automatic sync, the waiting save reaches the server once it is made
	QQuickWindow *w = open_with_other_pushed(true);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	const char *file = afterSave ? "/Dive-3" : "/Dive-2";
	other_device_edits(file + 1);
	if (afterSave) {
		edit_then_next_during_its_sync();
		if (HasFatalFailure())
			return;
	} else {
		hold_sync("manualSyncAction");
		pencil("Site 2");
	}
	saved_to_server("buddyInput", "buddy", "OnlyBuddy", file);
	if (HasFatalFailure())
		return;
	EXPECT_EQ(shown()->property("suit").toString(), "Drysuit");
	EXPECT_TRUE(shown()->property("notes").toString().contains("Seen from the other device"));
	for (const std::string &repo : {cache(), server->bare(ACCOUNT)}) {
		const std::string ref = repo == cache() ? "HEAD" : ACCOUNT;
		EXPECT_TRUE(committed(repo, ref, "Drysuit", file)) << repo;
		EXPECT_TRUE(committed(repo, ref, "Seen from the other device", file)) << repo;
		EXPECT_TRUE(committed(repo, ref, "OnlyBuddy", file)) << repo;
	}
	if (afterSave) {
		EXPECT_TRUE(committed(server->bare(ACCOUNT), ACCOUNT, "First", "/Dive-2"));
	}
	EXPECT_FALSE(unsaved_changes());
	shoot(w, afterSave ? "DiveDetails-kept-sync-of-last-save" : "DiveDetails-kept-manual-sync");
}

INSTANTIATE_TEST_SUITE_P(Syncs, KeepWhatTheSyncBrought,
			 testing::Values(KeptRow{"manual_sync", false},
					 KeptRow{"sync_of_the_last_save", true}),
			 [](const testing::TestParamInfo<KeptRow> &info) {
				 return std::string(info.param.name);
			 });

// The diver leaves the form while its save waits for the held sync, after typing more: the save
// is still made with all of it, and nothing says that it was not.
enum class Leave { BackKey, TapOnAnotherDive, WindowClosed };
struct LeaveRow {
	const char *name;
	Leave how;
	int width, height;
};

class LeavingAWaitingSave : public SaveDuringSync, public testing::WithParamInterface<LeaveRow>
{
};

TEST_P(LeavingAWaitingSave, TheSaveIsMadeOrNamed)
{
	const LeaveRow &p = GetParam();
	QQuickWindow *w = open_details(2, p.width, p.height);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	prefs.git_local_only = true;
	push_other();
	hold_sync("manualSyncAction");
	pencil("Site 2");
	type_into("buddyInput", "Leaving");
	save_waits("edit");
	type_into("divemasterInput", "TypedWhileWaiting");
	field("divemasterInput")->setFocus(false);

	if (p.how == Leave::WindowClosed) {
		read_gate.release();
		bool stuck = false;
		QTimer::singleShot(0, [&] { w->close(); });
		QTimer::singleShot(loaded_machine_sync_wait_ms, [&] {
			stuck = true;
			QCoreApplication::quit();
		});
		QCoreApplication::exec();
		ASSERT_FALSE(stuck) << "the event loop did not end";
		const QStringList said = lines();
		ASSERT_TRUE(said.contains("quitting during a sync with a save waiting: the sync ends and "
					  "the save is made on this device"))
		    << said.join("\n").toStdString();
		// The sync had moved the copy on to the other device's commit: the log in view may not be
		// saved over it, and the next start names the edit that was not saved.
		QFile record(QString::fromUtf8(system_default_directory()) + "/unsaved-at-close");
		ASSERT_TRUE(record.open(QIODevice::ReadOnly)) << said.join("\n").toStdString();
		EXPECT_TRUE(record.readAll().contains("the dives changed or added since the log was read"));
		record.close();
		record.remove();
		return;
	}
	if (p.how == Leave::BackKey) {
		QTimer::singleShot(0, [&] { QTest::keyClick(w, Qt::Key_Back); });
	} else {
		// the list stands beside the page: the diver taps dive #3's row
		ASSERT_NE(entry(1), nullptr);
		h->click(entry(1));
	}
	ASSERT_TRUE(wait_for([&] { return state() == "view"; })) << lines().join("\n").toStdString();
	EXPECT_FALSE(text_shown(w->contentItem(), "The edit was not saved"));
	shoot(w, (std::string("DiveDetails-left-waiting-save-") + p.name).c_str());
	read_gate.release();
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading() && !manager->holdsEdits(); },
			     loaded_machine_sync_wait_ms))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(wait_for([&] { return committed(cache(), "HEAD", "Leaving", "/Dive-2"); }));
	EXPECT_TRUE(committed(cache(), "HEAD", "TypedWhileWaiting", "/Dive-2"));
	EXPECT_FALSE(unsaved_changes());
	EXPECT_FALSE(text_shown(w->contentItem(), "The edit was not saved"));
	EXPECT_FALSE(text_shown(w->contentItem(), "no longer in the dive log"));
}

INSTANTIATE_TEST_SUITE_P(Ways, LeavingAWaitingSave,
			 testing::Values(LeaveRow{"back_key", Leave::BackKey, 480, 800},
					 LeaveRow{"back_key_landscape", Leave::BackKey, 1280, 800},
					 LeaveRow{"tap_on_another_dive", Leave::TapOnAnotherDive, 1280, 800},
					 LeaveRow{"window_closed", Leave::WindowClosed, 480, 800}),
			 [](const testing::TestParamInfo<LeaveRow> &info) {
				 return std::string(info.param.name);
			 });

// An undo of a deletion tapped while the deletion's own automatic sync is held: the dive is back
// once the sync is over, in the log and on the server.
TEST_F(SaveDuringSync, AnUndoTappedDuringTheDeletionsSyncBringsTheDiveBack)
{
	QQuickWindow *w = open_with_other_pushed(true);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	// a delete during another sync is refused, and the page says so, not "Dive deleted"
	hold_sync("manualSyncAction");
	trigger("deleteDiveAction");
	ASSERT_TRUE(wait_for([&] {
		return manager->notificationText() ==
		       "The dive log is being synced with the cloud, please try again when the sync is done";
	}));
	QTest::qWait(300);
	EXPECT_FALSE(text_shown(w->contentItem(), "Dive deleted"));
	EXPECT_EQ(shown_number(), 2);
	read_gate.release();
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading() && rows() == 5 && shown_number() == 2; },
			     loaded_machine_sync_wait_ms))
	    << lines().join("\n").toStdString();

	read_gate.close();
	trigger("deleteDiveAction");
	ASSERT_TRUE(wait_for([&] { return manager->savesWait(); })) << lines().join("\n").toStdString();
	ASSERT_TRUE(read_gate.wait_reached()) << lines().join("\n").toStdString();
	QQuickItem *undo = nullptr;
	ASSERT_TRUE(wait_for([&] { return (undo = shown_with_text(w->contentItem(), "Undo")) != nullptr; }));
	h->click(undo);
	ASSERT_TRUE(manager->holdsEdits()) << lines().join("\n").toStdString();
	shoot(w, "DiveDetails-undo-waits-for-sync");
	read_gate.release();
	ASSERT_TRUE(wait_for(
	    [&] {
		    return !manager->logLoading() && !manager->holdsEdits() && rows() == 5 &&
			   holds_file(server->bare(ACCOUNT), ACCOUNT, "/Dive-2");
	    },
	    loaded_machine_sync_wait_ms))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(holds_file(cache(), "HEAD", "/Dive-2"));
	EXPECT_TRUE(holds_file(server->bare(ACCOUNT), ACCOUNT, "/Dive-5"));
	EXPECT_FALSE(unsaved_changes());
}

// A merge of this device's unsynced edit of dive #2 with another device's dive #2 that has two
// samples at one time is refused; the other device takes its change back. The next sync merges
// and reads the log anew: a save made while it runs finds its dive and is saved, in the log, the
// local copy and on the server.
TEST_F(SaveDuringSync, AWaitingSaveAfterARefusedMergeIsSaved)
{
	QQuickWindow *w = open_details(2);
	ASSERT_NE(w, nullptr) << lines().join("\n").toStdString();
	prefs.git_local_only = true;
	trigger("saveEditAction");
	ASSERT_TRUE(form_open());
	type_into("buddyInput", "Unsynced");
	field("buddyInput")->setFocus(false);
	trigger("saveEditAction");
	ASSERT_TRUE(settles([&] {
		return state() == "view" && committed(cache(), "HEAD", "Unsynced", "/Dive-2");
	})) << lines().join("\n").toStdString();

	clone_elsewhere();
	const std::string dive = dive_file("Dive-2");
	const std::string folder = dive.substr(0, dive.rfind('/'));
	sh("printf '  1:00 10.0m\\n  1:00 12.0m\\n' >> " + shell_quote(folder + "/Divecomputer"));
	git("commit -q -a -m 'two samples at one time'");
	git("push -q origin " + shell_quote(ACCOUNT));
	trigger("manualSyncAction");
	ASSERT_TRUE(settles([&] {
		return !manager->logLoading() && lines().join("\n").contains("did not give a sound dive log");
	})) << lines().join("\n").toStdString();
	ASSERT_EQ(shown_number(), 2);
	git("revert --no-edit HEAD");
	git("push -q origin " + shell_quote(ACCOUNT));

	// with automatic sync, the waiting save reaches the server once it is made
	prefs.git_local_only = false;
	hold_sync("manualSyncAction");
	pencil("Site 2");
	saved_to_server("divemasterInput", "divemaster", "AfterRefused", "/Dive-2");
	if (HasFatalFailure())
		return;
	EXPECT_EQ(shown_number(), 2);
	EXPECT_EQ(shown()->property("buddy").toString(), "Unsynced");
	EXPECT_FALSE(text_shown(w->contentItem(), "no longer in the dive log"));
	EXPECT_FALSE(unsaved_changes());
	EXPECT_TRUE(lines().contains("Cloud sync brought newer data, reloading the dive list"));
	for (const std::string &repo : {cache(), server->bare(ACCOUNT)}) {
		const std::string ref = repo == cache() ? "HEAD" : ACCOUNT;
		EXPECT_TRUE(committed(repo, ref, "AfterRefused", "/Dive-2")) << repo;
		EXPECT_TRUE(committed(repo, ref, "Unsynced", "/Dive-2")) << repo;
	}
	shoot(w, "DiveDetails-saved-after-refused-merge");
}

} // namespace
