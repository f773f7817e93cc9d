// The start-up reads the log behind the window: the window is up and usable while a slow read
// runs, nothing can write the log until the read is done, and the list then fills as before.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pages_fixture.h"
#include "core/device.h"
#include "core/divelist.h"

namespace
{

// Holds the worker at the start of the read until the test lets it go.
struct ReadGate {
	std::mutex lock;
	std::condition_variable opened;
	bool open = false;
	bool reached = false;

	void pass()
	{
		std::unique_lock<std::mutex> guard(lock);
		reached = true;
		opened.wait(guard, [this] { return open; });
	}
	void release()
	{
		{
			std::lock_guard<std::mutex> guard(lock);
			open = true;
		}
		opened.notify_all();
	}
	bool was_reached()
	{
		std::lock_guard<std::mutex> guard(lock);
		return reached;
	}
};

ReadGate *gate = nullptr;

void wait_at_gate()
{
	if (gate)
		gate->pass();
}

class SlowRead : public Pages
{
      protected:
	void SetUp() override
	{
		Pages::SetUp();
		gate = &theGate;
		set_background_load_hook(wait_at_gate);
	}
	void TearDown() override
	{
		theGate.release();
		Pages::TearDown();
		set_background_load_hook(nullptr);
		gate = nullptr;
	}
	std::string head() const
	{
		return run_command("git -C '" + std::string(system_default_directory()) +
				   "/cloudstorage/localrepo' rev-parse master 2>&1");
	}
	bool said(const QString &line) const { return lines().contains(line); }

	ReadGate theGate;
};

TEST_F(SlowRead, TheWindowIsUpBeforeTheReadEndsAndNothingIsSavedUntilTheListFills)
{
	seeded_log();
	const std::string before = head();
	ASSERT_EQ(before.size(), 41u) << before;
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return w->isExposed(); }));
	ASSERT_TRUE(wait_for([&] { return theGate.was_reached(); }));

	// the list page is shown, empty, saying that the dives are loading
	EXPECT_TRUE(manager->logLoading());
	EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
	EXPECT_TRUE(overlay_gone());
	EXPECT_EQ(rows(), 0);
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "Loading dives..."); }));
	EXPECT_FALSE(text_shown(w->contentItem(), "No dives in dive list"));
	EXPECT_TRUE(h->find_item("loadingIndicator")->isVisible());
	EXPECT_FALSE(action("downloadDiveAction")->property("enabled").toBool());
	EXPECT_FALSE(action("addDivePageAction")->property("enabled").toBool());
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-loading").isEmpty());

	// whatever would change, save or sync the log is refused and says so
	struct Attempt {
		const char *what;
		std::function<void()> run;
		const char *line;
	};
	const Attempt attempts[] = {
	    {"save", [&] { manager->changesNeedSaving(); }, "the dive log is still loading: not saving"},
	    {"local save", [&] { manager->saveChangesLocal(); }, "the dive log is still loading: not saving"},
	    {"sync", [&] { manager->saveChangesCloud(true); },
	     "the dive log is still loading: not saving or syncing"},
	    {"add", [&] { EXPECT_EQ(manager->addDive(), ""); },
	     "the dive log is still loading: not adding a dive"},
	    {"edit",
	     [&] {
		     manager->commitChanges("1", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
					    "", 1, 1);
	     },
	     "the dive log is still loading: not saving the edit"},
	    {"delete", [&] { manager->deleteDive(1); }, "the dive log is still loading: not deleting a dive"},
	    {"account", [&] { manager->setCredentialStatus(QMLManager::CS_UNKNOWN); },
	     "the dive log is still loading: not changing the account"},
	    {"other log", [&] { manager->openNoCloudRepo(); },
	     "the dive log is still loading: not opening the no-cloud dive log"},
	};
	for (const Attempt &a : attempts) {
		SCOPED_TRACE(a.what);
		firstRow = MessageHandlerModel::self()->rowCount();
		manager->setNotificationText(QString());
		a.run();
		EXPECT_TRUE(said(a.line)) << lines().join("\n").toStdString();
		EXPECT_EQ(manager->notificationText(),
			  "The dive list is still loading, please try again when it has loaded");
		EXPECT_TRUE(manager->logLoading());
		EXPECT_EQ(manager->credentialStatus(), QMLManager::CS_NOCLOUD);
		EXPECT_FALSE(unsaved_changes());
	}
	EXPECT_EQ(head(), before);

	// the read ends: the list fills with the stored dives, the page is as after a plain start
	theGate.release();
	EXPECT_TRUE(wait_for([&] { return rows() == 3 && !manager->logLoading(); }));
	EXPECT_TRUE(wait_for([&] { return entry(2) != nullptr; }));
	EXPECT_EQ(entry_text(0, "numberText"), "#3");
	EXPECT_FALSE(text_shown(w->contentItem(), "Loading dives..."));
	EXPECT_FALSE(h->find_item("loadingIndicator")->isVisible());
	EXPECT_TRUE(action("downloadDiveAction")->property("enabled").toBool());
	EXPECT_TRUE(action("addDivePageAction")->property("enabled").toBool());
	// no hint to add a first dive: the list has its dives
	QTest::qWait(300);
	EXPECT_FALSE(text_shown(w->contentItem(), "Please tap the '+' button to add a dive (or download "
						  "dives from a supported dive computer)"));
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(QString::fromUtf8(existing_filename), nocloud_storage_name());
	EXPECT_FALSE(unsaved_changes());
	EXPECT_EQ(head(), before);
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DiveList-loaded").isEmpty());

	// and the log is writable again
	const int oldest = dive_table.dives[0]->id;
	EXPECT_EQ(manager->getNumber(QString::number(oldest)), "1");
	manager->deleteDive(oldest);
	EXPECT_EQ(rows(), 2);
	EXPECT_NE(head(), before);
}

// Two dives of one model from two computers.
void write_two_computers(const QString &name)
{
	clear_dive_file_data();
	for (uint32_t id : {0x22u, 0x11u}) {
		struct dive *d = new_dive(T + (id == 0x11 ? 0 : 86400), 1800, 12000);
		d->dc.model = strdup("Alpha");
		d->dc.deviceid = id;
		d->number = id == 0x11 ? 1 : 2;
		add_single_dive(-1, d);
	}
	ASSERT_EQ(save_dives(name.toUtf8().constData()), 0) << name.toStdString();
	clear_dive_file_data();
	clear_git_id();
}

// What is read behind the window is listed as a read on this thread would leave it: in time
// order, and the second computer of a model told apart by its nickname.
TEST_F(SlowRead, TheLogReadBehindTheWindowIsProcessed)
{
	seeded_log(write_two_computers);
	dcList.dcMap.clear();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return theGate.was_reached(); }));
	theGate.release();
	ASSERT_TRUE(wait_for([&] { return rows() == 2 && !manager->logLoading(); }));
	ASSERT_EQ(dive_table.nr, 2);
	EXPECT_EQ(dive_table.dives[0]->dc.deviceid, 0x11u);
	EXPECT_EQ(dive_table.dives[1]->dc.deviceid, 0x22u);
	EXPECT_EQ(get_dc_nickname("Alpha", 0x22), "Alpha (22)");
	EXPECT_EQ(get_dc_nickname("Alpha", 0x11), "Alpha");
	EXPECT_EQ(h->models().diveProxy->index(0, 0).data(DiveListModel::DiveDateRole).toLongLong(),
		  T + 86400);
	EXPECT_FALSE(unsaved_changes());
	dcList.dcMap.clear();
}

// Closing the window while the read runs waits for it and saves nothing.
TEST_F(SlowRead, QuittingDuringTheReadSavesNothing)
{
	seeded_log();
	const std::string before = head();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return theGate.was_reached(); }));
	ASSERT_TRUE(manager->logLoading());
	std::thread opener([this] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		theGate.release();
	});
	// what closing the window does
	ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
	h.reset();
	opener.join();
	EXPECT_EQ(QMLManager::instance(), nullptr);
	EXPECT_TRUE(said("quitting while the dive log loads: nothing to save"))
	    << lines().join("\n").toStdString();
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(head(), before);
}

// A read that fails behind the window says so as a plain start does, and leaves nothing behind.
TEST_F(SlowRead, AFailedReadIsShownAndLeavesNoDives)
{
	TempDir dir;
	const QString missing = QString::fromStdString(dir.file("missing")) + "[master]";
	QSettings s;
	s.setValue("GeneralSettings/default_filename", missing);
	s.setValue("GeneralSettings/default_file_behavior", 1);
	s.setValue("CloudStorage/cloud_verification_status", 4);
	load_stored_settings();
	QQuickWindow *w = start();
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return theGate.was_reached(); }));
	EXPECT_TRUE(manager->logLoading());
	theGate.release();
	EXPECT_TRUE(wait_for([&] { return !manager->logLoading(); }));
	EXPECT_EQ(manager->notificationText(), "Error parsing local storage, giving up");
	EXPECT_EQ(existing_filename, nullptr);
	EXPECT_EQ(dive_table.nr, 0);
	EXPECT_EQ(rows(), 0);
	EXPECT_TRUE(wait_for([&] { return text_shown(w->contentItem(), "No dives in dive list"); }));
}

} // namespace
