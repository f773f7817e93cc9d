// The details page keeps its dive when the list is rebuilt under it: a sync that brings another
// device's commit (the log read again, every run-time id new, rows shifted by a newer dive), an edit
// saved before such a sync, and Apply GPS fixes. The page then shows that dive and deletes it, which
// the commit says with the git command line. Against the test cloud server, signed in on the pages.
#include "pages_fixture.h"

#include "core/geo/gpslocation.h"
#include "support/testpositionsource.h"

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
      protected:
	// A clone of the account on a device whose program writes no identities.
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

} // namespace
