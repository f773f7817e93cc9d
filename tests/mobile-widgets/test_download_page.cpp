// The download page on the real controller and window: a download from the simulated dive computer
// through the import driver's seams, the chosen dives kept and saved to the no-cloud log, Bluetooth
// entries, a failed and an empty download, quitting and cancelling. Screenshots with the rows.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include <QThread>
#include <QTimer>

#include "core/download/btdiscovery.h"
#include "core/download/connectionlistmodel.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/download/uemis-downloader.h"
#include "core/parse.h"
#include "qt-models/diveimportedmodel.h"
#include "sim/dayparser.h"
#include "sim/reefnet.h"
#include "tests/core/download/uemis_sim.h"
#include "tests/core/read_gate.h"
#include "pages_fixture.h"

namespace
{

// Holds the download until the test lets it go, so the page can be seen while the download runs:
// at the device's opening, or before the second dive is read (the first is named in the progress
// text by then).
struct Gate {
	std::mutex lock;
	std::condition_variable changed;
	bool open = true;
	int parsers = 0;
};
Gate gate;

void pass_gate()
{
	std::unique_lock<std::mutex> lock(gate.lock);
	gate.changed.wait(lock, [] { return gate.open; });
}

dc_status_t gated_open(dc_device_t **out, dc_context_t *context, const dc_descriptor_t *descriptor,
		       const char *name)
{
	pass_gate();
	return dcsim::day_device_open(out, context, descriptor, name);
}

dc_status_t gated_second_dive(dc_parser_t **out, dc_device_t *device)
{
	bool second;
	{
		std::lock_guard<std::mutex> lock(gate.lock);
		second = ++gate.parsers == 2;
	}
	if (second)
		pass_gate();
	return dcsim::day_parser_new(out, device);
}

void set_gate(bool open)
{
	std::lock_guard<std::mutex> lock(gate.lock);
	gate.open = open;
	if (!open)
		gate.parsers = 0;
	gate.changed.notify_all();
}

const char *const BT_ENTRY = "Petrel 00:11:22:33:44:55";
const char *const NO_ADAPTER = "No Bluetooth adapter was found: connect the dive computer by cable";

// A discovery that finds nothing, for an adapter that is there.
class IdleAgent : public BtDiscoveryAgent
{
      public:
	explicit IdleAgent(QObject *parent) { setParent(parent); }
	void start() override {}
	void stop() override {}
};

class DownloadPage : public Pages
{
      protected:
	void SetUp() override
	{
		Pages::SetUp();
		fill_computer_list();
		clear_table(&downloadTable);
		set_gate(true);
		seeded_log();
	}
	void TearDown() override
	{
		set_gate(true);
		// a download still running must end before the window goes
		if (downloader())
			downloader()->wait(20000);
		Pages::TearDown();
		connectionListModel.removeAllAddresses();
		clear_table(&downloadTable);
	}
	// The window on the seeded log, the download page pushed from the drawer (or the opener named)
	// with these connections offered, after what `first` does on the list.
	QQuickWindow *open_page(int width = 800, int height = 1200, const char *opener = "downloadAction",
				const std::function<void()> &first = {})
	{
		QQuickWindow *w = start(width, height);
		// the log is read on a worker, slowly on a busy machine
		if (!w || !wait_for([&] { return overlay_gone() && rows() == 3; }, 20000))
			return nullptr;
		connectionListModel.removeAllAddresses();
		for (const char *address : {"/dev/ttyS0", "sim", BT_ENTRY})
			connectionListModel.addAddress(address);
		if (first)
			first();
		trigger(opener);
		if (!wait_for(
			[&] { return download() && current() == download() && download()->isVisible(); }))
			return nullptr;
		hide_notifications();
		return w;
	}
	// Those of a start or a read would cover the bottom row for a few seconds.
	void hide_notifications()
	{
		for (int i = 0; i < 10; i++)
			QMetaObject::invokeMethod(h->window(), "hidePassiveNotification", Q_ARG(QVariant, 0));
		QTest::qWait(300);
	}
	QQuickItem *download() const { return h->find_item("DownloadFromDiveComputer"); }
	// none when the window or the page was never made (a test that failed early)
	DownloadThread *downloader() const
	{
		QQuickItem *page = h ? download() : nullptr;
		return page ? qobject_cast<DownloadThread *>(
				  page->property("downloadThread").value<QObject *>())
			    : nullptr;
	}
	DiveImportedModel *imported() const
	{
		return qobject_cast<DiveImportedModel *>(
		    download()->property("dcImportModel").value<QObject *>());
	}
	QQuickItem *box(const char *name) const { return download()->property(name).value<QQuickItem *>(); }
	void choose(const char *vendor, const char *product, int connection)
	{
		box("vendorBox")->setProperty("currentIndex", vendorList.indexOf(vendor));
		box("productBox")->setProperty("currentIndex", productList.value(vendor).indexOf(product));
		box("connectionBox")->setProperty("currentIndex", connection);
	}
	QString text_of(const char *name) const { return h->find_item(name)->property("text").toString(); }
	bool enabled(const char *name) const { return h->find_item(name)->isEnabled(); }
	bool downloading() const { return download()->property("downloading").toBool(); }
	QQuickItem *current() const
	{
		QObject *stack = h->window()->property("stackView").value<QObject *>();
		return stack->property("currentItem").value<QQuickItem *>();
	}
	QQuickItem *downloaded(int row) const
	{
		return item_named(download(), QStringLiteral("downloadedDive%1").arg(row));
	}
	QString downloaded_text(int row, const char *name) const
	{
		QQuickItem *t = item_named(downloaded(row), name);
		return t ? t->property("text").toString() : QStringLiteral("<none>");
	}
	bool bottom_buttons(bool on) const
	{
		return enabled("acceptButton") == on && enabled("selectAllButton") == on &&
		       enabled("unselectAllButton") == on;
	}
	static std::string repo() { return nocloud_repo(); }
	static int commits() { return nocloud_commits(); }
};

TEST_F(DownloadPage, SimulatedComputerDownloadsAndAcceptKeepsTheChosenDives)
{
	dcsim::SimulatedDownload sim(3);
	dclib_device_open = gated_open;
	QQuickWindow *w = open_page();
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(download()->property("title").toString(), "Dive Computer");
	const int before = commits();
	choose("Suunto", "Vyper", 1);
	EXPECT_EQ(box("connectionBox")->property("currentText").toString(), "sim");
	DCDeviceData *data = downloader()->data();
	EXPECT_FALSE(data->bluetoothMode());
	EXPECT_EQ(data->vendor(), "Suunto");
	EXPECT_EQ(data->product(), "Vyper");

	// while the download runs: "Retry", the progress bar, "Cancel"
	set_gate(false);
	h->click(h->find_item("downloadButton"));
	EXPECT_EQ(text_of("downloadButton"), "Retry");
	EXPECT_TRUE(h->find_item("downloadProgress")->isVisible());
	EXPECT_EQ(text_of("quitButton"), "Cancel");
	EXPECT_TRUE(bottom_buttons(false));
	set_gate(true);
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_TRUE(downloader()->wait(20000));
	EXPECT_FALSE(h->find_item("downloadProgress")->isVisible());
	EXPECT_EQ(text_of("quitButton"), "Quit");
	EXPECT_EQ(text_of("downloadButton"), "Retry");

	// the three dives listed, newest first, all kept
	ASSERT_EQ(imported()->rowCount(), 3);
	ASSERT_TRUE(wait_for([&] { return downloaded(2) && downloaded(2)->opacity() == 1.0; }));
	for (int row = 0; row < 3; row++) {
		SCOPED_TRACE(row);
		const QModelIndex index = imported()->index(row, 0);
		const QString when = index.data(DiveImportedModel::DateTime).toString();
		EXPECT_TRUE(when.contains(QString::number(20 - row))) << when.toStdString();
		EXPECT_TRUE(when.contains("10:00")) << when.toStdString();
		EXPECT_EQ(downloaded_text(row, "downloadedDateTime"), when);
		EXPECT_EQ(downloaded_text(row, "downloadedDepthDuration"),
			  index.data(DiveImportedModel::Depth).toString() + " / " +
			      index.data(DiveImportedModel::Duration).toString());
		EXPECT_TRUE(
		    downloaded_text(row, "downloadedDepthDuration").contains(QString::number(10 + row)));
		EXPECT_TRUE(item_named(downloaded(row), "keepBox")->property("checked").toBool());
	}
	EXPECT_EQ(text_of("downloadStatus"), " Downloaded dives");
	EXPECT_TRUE(bottom_buttons(true));
	EXPECT_TRUE(lines().contains("DCDownloadThread started for Vyper on sim"))
	    << lines().join("\n").toStdString();
	EXPECT_TRUE(lines().contains("3 dive downloaded"));
	EXPECT_TRUE(lines().contains("DCDownloadThread finished"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer").isEmpty());

	// the middle dive's box drops it; tapping the oldest entry twice leaves it kept
	h->click(item_named(downloaded(1), "keepBox"));
	EXPECT_FALSE(imported()->index(1, 0).data(DiveImportedModel::Selected).toBool());
	EXPECT_FALSE(item_named(downloaded(1), "keepBox")->property("checked").toBool());
	EXPECT_TRUE(lines().contains("Clicked on the checkbox of item 1"));
	h->click(item_named(downloaded(2), "downloadedDepthDuration"));
	EXPECT_FALSE(imported()->index(2, 0).data(DiveImportedModel::Selected).toBool());
	EXPECT_TRUE(lines().contains("Selecting index 2"));
	h->click(item_named(downloaded(2), "downloadedDepthDuration"));
	EXPECT_TRUE(imported()->index(2, 0).data(DiveImportedModel::Selected).toBool());
	// "Unselect All" and "Select All" over every row
	h->click(h->find_item("unselectAllButton"));
	for (int row = 0; row < 3; row++)
		EXPECT_FALSE(item_named(downloaded(row), "keepBox")->property("checked").toBool()) << row;
	h->click(h->find_item("selectAllButton"));
	h->click(item_named(downloaded(1), "keepBox"));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-one-dropped").isEmpty());

	// "Accept": the two kept dives join the log, one commit, the list refilled, the page gone
	h->click(h->find_item("acceptButton"));
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_TRUE(lines().contains("Save downloaded dives that were selected"));
	EXPECT_EQ(dive_table.nr, 5);
	EXPECT_EQ(downloadTable.nr, 0);
	EXPECT_TRUE(wait_for([&] { return rows() == 5; }));
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(run_command("git -C '" + repo() + "' status --porcelain 2>&1"), "");
	EXPECT_FALSE(unsaved_changes());
}

TEST_F(DownloadPage, PhoneSizedWindowShowsTheRows)
{
	dcsim::SimulatedDownload sim(4);
	QQuickWindow *w = open_page(480, 800);
	ASSERT_NE(w, nullptr);
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading() && imported()->rowCount() == 4; }, 20000));
	ASSERT_TRUE(wait_for([&] { return downloaded(3) && downloaded(3)->opacity() == 1.0; }));
	// every button and the status text inside the window
	for (const char *name :
	     {"downloadButton", "quitButton", "rescanButton", "downloadStatus", "acceptButton",
	      "selectAllButton", "unselectAllButton", "vendorBox", "productBox", "connectionBox"}) {
		SCOPED_TRACE(name);
		QQuickItem *item = h->find_item(name);
		const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
		EXPECT_GE(r.left(), 0);
		EXPECT_LE(r.right(), 480);
		EXPECT_LE(r.bottom(), 800);
	}
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-phone").isEmpty());

	// left without "Accept" and opened again from the drawer: nothing listed, nothing to accept,
	// the log as it was
	h->click(h->find_item("quitButton"));
	ASSERT_TRUE(wait_for([&] { return depth() == 1; }));
	trigger("downloadAction");
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && download()->isVisible(); }));
	EXPECT_EQ(imported()->rowCount(), 0);
	EXPECT_EQ(text_of("downloadButton"), "Retry");
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_EQ(dive_table.nr, 3);
}

TEST_F(DownloadPage, BluetoothEntryFailedAndEmptyDownloadsLeaveTheLogAlone)
{
	dcsim::SimulatedDownload sim(0);
	QQuickWindow *w = open_page();
	ASSERT_NE(w, nullptr);
	const int before = commits();
	// no adapter on this machine
	ASSERT_FALSE(manager->btEnabled());
	manager->setProgressMessage("");
	// the Bluetooth state is news only for a Bluetooth connection
	choose("Suunto", "Vyper", 0);
	EXPECT_EQ(text_of("downloadStatus"), "");
	box("connectionBox")->setProperty("currentIndex", 2);
	EXPECT_EQ(text_of("downloadStatus"), NO_ADAPTER);
	EXPECT_TRUE(bottom_buttons(false));
	box("connectionBox")->setProperty("currentIndex", 0);
	EXPECT_EQ(text_of("downloadStatus"), "");
	manager->setProgressMessage("Dive 1: in progress");
	EXPECT_EQ(text_of("downloadStatus"), "Info: Dive 1: in progress");
	manager->setProgressMessage("");

	// an empty download: nothing listed, nothing to accept
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_TRUE(lines().contains("no new dives downloaded")) << lines().join("\n").toStdString();
	EXPECT_EQ(imported()->rowCount(), 0);
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_FALSE(download()->property("divesDownloaded").toBool());
	EXPECT_EQ(downloader()->property("error").toString(), "");

	// the name in front of a Bluetooth address is dropped; a serial device is no Bluetooth
	choose("Shearwater", "Petrel", 2);
	EXPECT_TRUE(downloader()->data()->bluetoothMode());
	box("connectionBox")->setProperty("currentIndex", 0);
	EXPECT_FALSE(downloader()->data()->bluetoothMode());
	box("connectionBox")->setProperty("currentIndex", 2);
	EXPECT_TRUE(downloader()->data()->bluetoothMode());

	// without an adapter RFCOMM gives up on both channels at once: the device-open text shown,
	// "Retry" usable, the log as it was. The real Petrel driver opens its line through the
	// Bluetooth table.
	dclib_device_open = dc_device_open;
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(downloader()->data()->devName(), "00:11:22:33:44:55");
	EXPECT_TRUE(lines().contains("DCDownloadThread started for Petrel on 00:11:22:33:44:55"))
	    << lines().join("\n").toStdString();
	const QString error = downloader()->property("error").toString();
	EXPECT_EQ(error, "Error opening the device 00:11:22:33:44:55 Shearwater (Petrel).\nIn most cases, in "
			 "order to debug this issue, a dclib logfile will be useful.\nYou can create this "
			 "logfile by selecting the corresponding checkbox in the download dialog.");
	EXPECT_EQ(text_of("downloadStatus"), error);
	EXPECT_EQ(text_of("downloadButton"), "Retry");
	EXPECT_TRUE(enabled("downloadButton"));
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_EQ(dive_table.nr, 3);
	EXPECT_EQ(rows(), 3);
	EXPECT_EQ(commits(), before);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-failed").isEmpty());

	// "Quit" with no download running leaves the page
	h->click(h->find_item("quitButton"));
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_TRUE(lines().contains("exit DCDownload screen"));
}

// Download is offered only once vendor, dive computer and connection are chosen. Bluetooth without
// an adapter, or with the adapter switched off, is said on the page when the diver turns to it:
// a Bluetooth connection or "Rescan".
TEST_F(DownloadPage, ChoicesFirstAndBluetoothWithoutAnAdapter)
{
	QQuickWindow *w = open_page(400, 720);
	ASSERT_NE(w, nullptr);
	manager->setProgressMessage("");
	const char *const CHOOSE = "Choose the vendor, the dive computer and the connection";
	box("vendorBox")->setProperty("currentIndex", -1);
	box("connectionBox")->setProperty("currentIndex", -1);
	EXPECT_FALSE(enabled("downloadButton"));
	EXPECT_EQ(text_of("downloadStatus"), CHOOSE);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-choose").isEmpty());
	// a click on the button that is not offered starts nothing
	h->click(h->find_item("downloadButton"));
	EXPECT_FALSE(downloading());
	EXPECT_EQ(text_of("downloadButton"), "Download");

	struct Step {
		const char *vendor, *product;
		int connection;
		bool offered;
	};
	const Step steps[] = {
	    {"Suunto", nullptr, -1, false},
	    {"Suunto", "Vyper", -1, false},
	    {"Suunto", "Vyper", 0, true},
	};
	for (const Step &step : steps) {
		SCOPED_TRACE(std::string(step.vendor) + " " + (step.product ? step.product : "-") + " " +
			     std::to_string(step.connection));
		box("vendorBox")->setProperty("currentIndex", vendorList.indexOf(step.vendor));
		box("productBox")
		    ->setProperty("currentIndex",
				  step.product ? productList.value(step.vendor).indexOf(step.product) : -1);
		box("connectionBox")->setProperty("currentIndex", step.connection);
		EXPECT_EQ(enabled("downloadButton"), step.offered);
		EXPECT_EQ(text_of("downloadStatus"), step.offered ? "" : CHOOSE);
	}

	// "Rescan" with no adapter says so, on a serial connection too
	h->click(h->find_item("rescanButton"));
	EXPECT_EQ(text_of("downloadStatus"), NO_ADAPTER);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-no-adapter").isEmpty());

	// an adapter switched off, then on: "Rescan" says how it stands
	QBluetoothLocalDevice::HostMode mode = QBluetoothLocalDevice::HostPoweredOff;
	bt_discovery.adapterValid = [](const QBluetoothLocalDevice &) { return true; };
	bt_discovery.hostMode = [&mode](const QBluetoothLocalDevice &) { return mode; };
	bt_discovery.makeAgent = [](QObject *parent) -> BtDiscoveryAgent * { return new IdleAgent(parent); };
	h->click(h->find_item("rescanButton"));
	const char *const OFF = "Bluetooth is switched off: switch it on and press Rescan";
	EXPECT_EQ(text_of("downloadStatus"), OFF);
	// a serial connection chosen after it makes it old news; a Bluetooth one says it again
	box("connectionBox")->setProperty("currentIndex", 2);
	EXPECT_EQ(text_of("downloadStatus"), OFF);
	box("connectionBox")->setProperty("currentIndex", 0);
	EXPECT_EQ(text_of("downloadStatus"), "");
	box("connectionBox")->setProperty("currentIndex", 2);
	EXPECT_EQ(text_of("downloadStatus"), OFF);
	mode = QBluetoothLocalDevice::HostConnectable;
	h->click(h->find_item("rescanButton"));
	EXPECT_EQ(text_of("downloadStatus"), "");
	EXPECT_TRUE(enabled("downloadButton"));
	reset_bt_discovery_seam();
}

// A dive computer that discovery recognised chooses vendor, product and connection when the page
// opens; "Rescan" asks for a new discovery (none runs here: no adapter); "Download" opens the Low
// Energy address.
TEST_F(DownloadPage, RecognisedComputerIsPreselected)
{
	dcsim::SimulatedDownload sim(1);
	// found before the page is built, as discovery runs from the controller's start
	connectionListModel.removeAllAddresses();
	connectionListModel.addAddress("/dev/ttyS0");
	QBluetoothDeviceInfo petrel(QBluetoothAddress(QStringLiteral("00:11:22:33:44:55")), "Petrel", 0);
	petrel.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
	BTDiscovery::instance()->btDeviceDiscovered(petrel);
	QQuickWindow *w = start(800, 1200);
	ASSERT_NE(w, nullptr);
	ASSERT_TRUE(wait_for([&] { return overlay_gone() && rows() == 3; }, 20000));
	trigger("downloadAction");
	ASSERT_TRUE(wait_for([&] { return depth() == 2 && download()->isVisible(); }));
	for (int i = 0; i < 10; i++)
		QMetaObject::invokeMethod(w, "hidePassiveNotification", Q_ARG(QVariant, 0));
	QTest::qWait(300);

	EXPECT_EQ(box("vendorBox")->property("currentText").toString(), "Shearwater");
	EXPECT_EQ(box("productBox")->property("currentText").toString(), "Petrel");
	EXPECT_EQ(box("connectionBox")->property("currentText").toString(), "Petrel LE:00:11:22:33:44:55");
	EXPECT_TRUE(downloader()->data()->bluetoothMode());
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-bt").isEmpty());

	auto rescans = [] {
		return log_since(0).filter("localBtDevice isn't valid or not connectable").size();
	};
	const int before = rescans();
	h->click(h->find_item("rescanButton"));
	EXPECT_EQ(rescans(), before + 1);

	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(downloader()->data()->devName(), "LE:00:11:22:33:44:55");
	EXPECT_EQ(imported()->rowCount(), 1);

	// the recognised computer goes with this test
	manager->setBtDiscovery(nullptr);
	delete BTDiscovery::instance();
}

TEST_F(DownloadPage, CancelDuringADownloadStopsItAndStays)
{
	dcsim::SimulatedDownload sim(3);
	dclib_device_open = gated_open;
	ASSERT_NE(open_page(), nullptr);
	choose("Suunto", "Vyper", 1);
	set_gate(false);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(downloading());
	h->click(h->find_item("quitButton"));
	EXPECT_TRUE(lines().contains("exit DCDownload screen"));
	set_gate(true);
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(depth(), 2);
	EXPECT_TRUE(download()->isVisible());
	EXPECT_EQ(downloader()->property("error").toString(), "Download cancelled");
	EXPECT_EQ(text_of("downloadStatus"), "Download cancelled");
	EXPECT_EQ(imported()->rowCount(), 0);
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_EQ(dive_table.nr, 3);

	// a retry after the cancel downloads
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(imported()->rowCount(), 3);
	EXPECT_EQ(text_of("downloadStatus"), " Downloaded dives");
}

// "Retry" while the dives of the last download wait: they leave the list, and nothing can be kept
// while the thread fills the table again.
TEST_F(DownloadPage, RetryWhileDivesWaitEmptiesTheListUntilItEnds)
{
	dcsim::SimulatedDownload sim(3);
	dclib_device_open = gated_open;
	ASSERT_NE(open_page(), nullptr);
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	ASSERT_EQ(imported()->rowCount(), 3);
	ASSERT_TRUE(bottom_buttons(true));

	set_gate(false);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(downloading());
	EXPECT_EQ(imported()->rowCount(), 0);
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_NE(text_of("downloadStatus"), " Downloaded dives");
	set_gate(true);
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(imported()->rowCount(), 3);
	EXPECT_TRUE(bottom_buttons(true));
	h->click(h->find_item("acceptButton"));
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_EQ(dive_table.nr, 6);
}

// A way of leaving the page while its download runs, and of coming back to it.
struct Return {
	const char *name;
	const char *leave; // the drawer's action, or none for the back key
	bool ended;	   // the download ends while the diver is away
	const char *back;  // the action that opens the page again
};

class LeavingTheDownload : public DownloadPage, public testing::WithParamInterface<Return>
{
};

// The download goes on while the diver is elsewhere, and nothing else waits for it; coming back
// shows it running, or its dives waiting to be kept, and they can be kept.
TEST_P(LeavingTheDownload, ComingBackShowsIt)
{
	const Return &r = GetParam();
	dcsim::SimulatedDownload sim(3);
	dclib_parser_new = gated_second_dive;
	QQuickWindow *w = open_page(480, 800);
	ASSERT_NE(w, nullptr);
	choose("Suunto", "Vyper", 1);
	manager->setProgressMessage("");
	set_gate(false);
	h->click(h->find_item("downloadButton"));
	auto running = [&] {
		return downloading() && text_of("downloadStatus").startsWith("Info: Dive 1") &&
		       text_of("quitButton") == "Cancel" && !enabled("downloadButton") &&
		       imported()->rowCount() == 0 && bottom_buttons(false);
	};
	ASSERT_TRUE(wait_for(running)) << text_of("downloadStatus").toStdString();

	if (r.leave) {
		trigger(r.leave);
	} else {
		download()->forceActiveFocus();
		QTest::keyClick(w, Qt::Key_Back);
	}
	ASSERT_TRUE(wait_for([&] { return current() != download(); }));
	auto others_usable = [&] {
		for (const char *name : {"addDiveAction", "applyGpsAction", "manualSyncAction"})
			EXPECT_TRUE(action(name)->property("enabled").toBool()) << name;
	};
	others_usable();
	EXPECT_TRUE(downloading());
	if (r.ended) {
		set_gate(true);
		ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
		EXPECT_TRUE(downloader()->wait(20000));
		others_usable();
	}

	trigger(r.back);
	ASSERT_TRUE(wait_for([&] { return current() == download(); }));
	// slid in to the window's left edge; a busy machine slows the slide down
	ASSERT_TRUE(wait_for([&] { return qAbs(download()->mapToScene(QPointF(0, 0)).x()) < 0.5; }, 20000))
	    << "the page stands at x=" << download()->mapToScene(QPointF(0, 0)).x();
	if (!r.ended) {
		EXPECT_TRUE(running()) << text_of("downloadStatus").toStdString();
		EXPECT_TRUE(h->find_item("downloadProgress")->isVisible());
		ASSERT_FALSE(
		    save_screenshot(w->contentItem(), QString("DownloadFromDiveComputer-back-%1").arg(r.name))
			.isEmpty());
		set_gate(true);
		ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	}
	ASSERT_EQ(imported()->rowCount(), 3);
	ASSERT_TRUE(wait_for([&] { return downloaded(2) && downloaded(2)->opacity() == 1.0; }));
	EXPECT_EQ(text_of("downloadStatus"), " Downloaded dives");
	EXPECT_TRUE(bottom_buttons(true));
	EXPECT_EQ(text_of("quitButton"), "Quit");
	if (r.ended) {
		ASSERT_FALSE(
		    save_screenshot(w->contentItem(), QString("DownloadFromDiveComputer-back-%1").arg(r.name))
			.isEmpty());
	}

	h->click(h->find_item("acceptButton"));
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_EQ(dive_table.nr, 6);
	EXPECT_TRUE(wait_for([&] { return rows() == 6; }));
	EXPECT_FALSE(unsaved_changes());

	// kept: opened again, the page has nothing left to keep
	trigger("downloadAction");
	ASSERT_TRUE(wait_for([&] { return current() == download(); }));
	EXPECT_EQ(imported()->rowCount(), 0);
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_NE(text_of("downloadStatus"), " Downloaded dives");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LeavingTheDownload,
    testing::Values(Return{"dive_list_running", "diveListAction", false, "downloadAction"},
		    Return{"dive_list_ended", "diveListAction", true, "downloadAction"},
		    Return{"back_key_running", nullptr, false, "downloadAction"},
		    Return{"back_key_ended", nullptr, true, "downloadDiveAction"},
		    Return{"settings_over_it_running", "settingsAction", false, "downloadAction"}),
    [](const testing::TestParamInfo<Return> &info) { return std::string(info.param.name); });

// An add form open beside the list when dives are downloaded and accepted, from either opener: the
// log takes in the downloaded dives numbered after its own and nothing of the form, which comes back
// with its text and, once saved, adds its dive after them.
class BesideAnAddForm : public DownloadPage, public testing::WithParamInterface<const char *>
{
      protected:
	QQuickItem *form() const { return h->find_item("diveDetailsEditScroll"); }
	bool form_open() const { return form()->isVisible() && form()->scale() == 1.0; }
	std::vector<int> numbers() const
	{
		std::vector<int> n;
		for (int i = 0; struct dive *d = get_dive(i); i++)
			n.push_back(d->number);
		std::sort(n.begin(), n.end());
		return n;
	}
	int committed(const char *text) const
	{
		return QString::fromStdString(run_command("git -C '" + repo() + "' grep -c -F '" + text +
							  "' master -- 2>/dev/null | wc -l"))
		    .trimmed()
		    .toInt();
	}
};

TEST_P(BesideAnAddForm, AcceptedDivesAreNumberedAndTheFormComesBack)
{
	dcsim::SimulatedDownload sim(3);
	QQuickWindow *w = open_page(1280, 720, GetParam(), [&] {
		trigger("addDivePageAction");
		ASSERT_TRUE(wait_for([&] { return form_open(); }));
		h->find_item("locationInput")->forceActiveFocus();
		h->type_text("Ghost");
	});
	ASSERT_NE(w, nullptr);
	QQuickItem *detailsPage = h->find_item("DiveDetails");
	EXPECT_EQ(details->property("state").toString(), "add");
	EXPECT_EQ(rows(), 3);
	const int before = commits();
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_TRUE(downloader()->wait(20000));
	ASSERT_EQ(imported()->rowCount(), 3);
	ASSERT_TRUE(wait_for([&] { return downloaded(2) && downloaded(2)->opacity() == 1.0; }));
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), QString("DownloadBesideAddForm-%1").arg(GetParam())).isEmpty());

	h->click(h->find_item("acceptButton"));
	ASSERT_TRUE(wait_for([&] { return current() == detailsPage && rows() == 6 && form_open(); }));
	// the list and the form, as before the download page opened
	EXPECT_TRUE(wait_for([&] {
		return qAbs(page->mapToScene(QPointF(0, 0)).x()) < 0.5 &&
		       qAbs(detailsPage->mapToScene(QPointF(detailsPage->width(), 0)).x() - w->width()) < 0.5;
	})) << "list at "
	    << page->mapToScene(QPointF(0, 0)).x() << ", form ends at "
	    << detailsPage->mapToScene(QPointF(detailsPage->width(), 0)).x();
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3, 4, 5, 6}));
	for (int i = 0; struct dive *d = get_dive(i); i++) {
		SCOPED_TRACE(i);
		EXPECT_GT(d->maxdepth.mm, 0);
		EXPECT_GT(d->duration.seconds, 0);
	}
	EXPECT_EQ(committed("manually added dive"), 0);
	EXPECT_EQ(details->property("state").toString(), "add");
	EXPECT_EQ(h->find_item("locationInput")->property("text").toString(), "Ghost");
	// the number it will be saved with
	EXPECT_TRUE(wait_for([&] {
		return h->find_item("editHeading")->property("text").toString() == "Dive 7";
	})) << h->find_item("editHeading")->property("text").toString().toStdString();
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), QString("DownloadBesideAddForm-accepted-%1").arg(GetParam()))
		.isEmpty());

	// saved: the form's dive is the newest, numbered after the downloaded ones, at its site
	trigger("saveEditAction");
	ASSERT_TRUE(wait_for([&] { return rows() == 7 && details->property("state").toString() == "view"; }));
	EXPECT_EQ(commits(), before + 2);
	EXPECT_EQ(committed("manually added dive"), 1);
	EXPECT_EQ(numbers(), std::vector<int>({1, 2, 3, 4, 5, 6, 7}));
	EXPECT_TRUE(wait_for([&] { return entry_text(0, "locationText") == "Ghost"; }));
	EXPECT_EQ(entry_text(0, "numberText"), "#7");
}

INSTANTIATE_TEST_SUITE_P(Openers, BesideAnAddForm, testing::Values("downloadDiveAction", "downloadAction"),
			 [](const testing::TestParamInfo<const char *> &info) {
				 return std::string(info.param);
			 });

// While the log is read again on a worker (as at a sign-in or a switch to or from no-cloud mode),
// "Download" from the drawer's page and "Accept" wait for the read and say so; "Cancel" ends a
// download that waits. The download then offers only the dives the log does not hold, and the
// kept ones go in once.
TEST_F(DownloadPage, DownloadAndAcceptDuringALogReadWaitForIt)
{
	dcsim::SimulatedDownload sim(3);
	QQuickWindow *w = open_page();
	ASSERT_NE(w, nullptr);
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading() && imported()->rowCount() == 3; }, 20000));
	h->click(h->find_item("acceptButton"));
	ASSERT_TRUE(wait_for([&] { return depth() == 1 && rows() == 6; }));
	// two newer dives on the computer since
	for (unsigned char day : {21, 22})
		sim.model.dives.insert(sim.model.dives.begin(),
				       {(unsigned char)(0xA0 + day), 0x11, 0x22, 0, day, 30});
	const int before = commits();

	struct Unhook {
		~Unhook()
		{
			read_gate.release();
			set_background_load_hook(nullptr);
		}
	} unhook;
	set_background_load_hook(read_gate_hook);
	auto read_again = [&] {
		read_gate.close();
		manager->finishSetup();
		hide_notifications();
		return read_gate.wait_reached() && manager->logLoading();
	};
	auto read_over = [&] {
		read_gate.release();
		return wait_for([&] { return !manager->logLoading() && rows() == 6; }, 20000);
	};
	const QString waitingStart = "The dive list is still loading: the download starts when it has loaded";
	ASSERT_TRUE(read_again());
	trigger("downloadAction");
	ASSERT_TRUE(wait_for([&] { return current() == download(); }));
	choose("Suunto", "Vyper", 1);

	// "Download", then "Cancel" while it waits: the computer is never asked
	h->click(h->find_item("downloadButton"));
	EXPECT_TRUE(downloading());
	EXPECT_TRUE(downloader()->property("waitingForLog").toBool());
	EXPECT_EQ(text_of("downloadStatus"), waitingStart);
	EXPECT_EQ(text_of("quitButton"), "Cancel");
	h->click(h->find_item("quitButton"));
	EXPECT_FALSE(downloading());
	EXPECT_FALSE(downloader()->isRunning());
	EXPECT_EQ(text_of("downloadStatus"), "Download cancelled");
	EXPECT_EQ(current(), download());

	// "Retry": shown waiting, started once the read is over
	h->click(h->find_item("downloadButton"));
	EXPECT_EQ(text_of("downloadStatus"), waitingStart);
	EXPECT_TRUE(h->find_item("downloadProgress")->isVisible());
	QTest::qWait(300);
	EXPECT_FALSE(downloader()->isRunning());
	ASSERT_FALSE(
	    save_screenshot(w->contentItem(), "DownloadFromDiveComputer-waiting-for-the-log").isEmpty());
	ASSERT_TRUE(read_over());
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_EQ(downloader()->property("error").toString(), "");
	ASSERT_EQ(imported()->rowCount(), 2);
	for (int row = 0; row < 2; row++)
		EXPECT_TRUE(imported()
				->index(row, 0)
				.data(DiveImportedModel::DateTime)
				.toString()
				.contains(QString::number(22 - row)));

	// "Accept" during the next read: kept until it is over, the page says so
	ASSERT_TRUE(read_again());
	h->click(h->find_item("acceptButton"));
	EXPECT_EQ(text_of("downloadStatus"),
		  "The dive list is still loading: the dives are kept when it has loaded");
	EXPECT_TRUE(bottom_buttons(false));
	EXPECT_FALSE(enabled("downloadButton"));
	EXPECT_EQ(current(), download());
	QTest::qWait(300);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-accept-waiting").isEmpty());
	EXPECT_EQ(commits(), before);
	read_gate.release();
	ASSERT_TRUE(wait_for([&] { return !manager->logLoading() && depth() == 1 && rows() == 8; }, 20000));
	EXPECT_EQ(dive_table.nr, 8);
	EXPECT_EQ(downloadTable.nr, 0);
	EXPECT_EQ(commits(), before + 1);
	EXPECT_FALSE(unsaved_changes());
	std::set<timestamp_t> starts;
	for (int i = 0; i < dive_table.nr; i++)
		EXPECT_TRUE(starts.insert(dive_table.dives[i]->when).second) << "a dive twice";
}

// dclib's serial line, handed to the simulated Sensus Ultra.
dc_custom_io_t *g_ultra_io = nullptr;

dc_custom_io_t *ultra_line(device_data_t *)
{
	return g_ultra_io;
}

// How the program ends while a download runs.
struct Ending {
	const char *name;
	// In the program's event loop: the back key at the list (which quits), or the window closed;
	// else the window and its pages are destroyed without it.
	enum { BackKey, WindowClosed, PagesDestroyed } how;
};

class EndingDuringADownload : public DownloadPage, public testing::WithParamInterface<Ending>
{
};

// A Sensus Ultra on a slow line: each page takes its time, and after the first few the line keeps
// the download going until it is cancelled. Ending the program cancels the download and waits for
// its thread before the pages go: it ends cleanly, and nothing of the download reaches the log.
TEST_P(EndingDuringADownload, CancelsItAndEndsCleanly)
{
	dcsim::UltraLine line;
	dcsim::Ultra ultra(line);
	line.device = &ultra;
	std::vector<std::pair<size_t, dcsim::bytes>> dives;
	for (unsigned int k = 0; k < 12; k++)
		dives.push_back(
		    {k * dcsim::ULTRA_PAGE + 16, dcsim::ultra_dive(100000 + 20000 * k, {1500, 1700})});
	ultra.pages = dcsim::ultra_pages(13, dives);
	ultra.pages.push_back(dcsim::bytes(dcsim::ULTRA_PAGE, 0xFF));
	std::atomic<int> sent{0};
	std::atomic<bool> cancelled{false};
	ultra.before_page = [&](unsigned int) {
		QThread::msleep(20);
		if (++sent < 4)
			return;
		// Bounded: a cancel that never comes lets the download end by itself, and the test fail.
		for (int i = 0; i < 3000 && !import_thread_cancelled; i++)
			QThread::msleep(10);
		cancelled = import_thread_cancelled != 0;
	};
	g_ultra_io = line.io();
	dclib_custom_io_for = ultra_line;
	struct Unhook {
		~Unhook() { dclib_custom_io_for = dclib_default_custom_io; }
	} unhook;

	QQuickWindow *w = open_page();
	ASSERT_NE(w, nullptr);
	const int before = commits();
	choose("Reefnet", "Sensus Ultra", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return sent >= 4; }, 20000));
	DownloadThread *thread = downloader();
	ASSERT_TRUE(thread->isRunning());

	const Ending &e = GetParam();
	if (e.how == Ending::BackKey) {
		trigger("diveListAction");
		ASSERT_TRUE(wait_for([&] { return current() == page; }));
	}
	if (e.how != Ending::PagesDestroyed) {
		bool stuck = false;
		QTimer::singleShot(0, [&] {
			if (e.how == Ending::BackKey) {
				page->forceActiveFocus();
				QTest::keyClick(w, Qt::Key_Back);
			} else {
				w->close();
			}
		});
		// Bounded: an event loop nothing ends fails the test.
		QTimer::singleShot(30000, [&] {
			stuck = true;
			QCoreApplication::quit();
		});
		QCoreApplication::exec();
		ASSERT_FALSE(stuck) << "the event loop did not end";
		// ended before anything it reports to goes
		EXPECT_TRUE(thread->isFinished());
		EXPECT_TRUE(cancelled);
	}
	h.reset();
	EXPECT_TRUE(cancelled);
	EXPECT_EQ(commits(), before);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndingDuringADownload,
			 testing::Values(Ending{"back_key_at_the_list", Ending::BackKey},
					 Ending{"window_closed", Ending::WindowClosed},
					 Ending{"pages_destroyed", Ending::PagesDestroyed}),
			 [](const testing::TestParamInfo<Ending> &info) {
				 return std::string(info.param.name);
			 });

// A download that kept some dives but could not read one says so, in place of "Downloaded dives";
// the dives it read can be kept.
TEST_F(DownloadPage, UnreadableDiveIsNamedNextToTheDivesThatCame)
{
	dcsim::SimulatedDownload sim(3);
	sim.model.dives[1].resize(3);
	QQuickWindow *w = open_page(400, 700);
	ASSERT_NE(w, nullptr);
	choose("Suunto", "Vyper", 1);
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	ASSERT_EQ(imported()->rowCount(), 2);
	ASSERT_TRUE(wait_for([&] { return downloaded(1) && downloaded(1)->opacity() == 1.0; }));
	const QString error = "One dive could not be read and was left out: Dive 2 could not be read: "
			      "Error registering the data";
	EXPECT_EQ(downloader()->property("error").toString(), error);
	EXPECT_EQ(text_of("downloadStatus"), error);
	EXPECT_TRUE(bottom_buttons(true));
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-unreadable").isEmpty());
}

// The Uemis Zurich is a mounted folder: it is offered as a connection and chosen like any other.
TEST_F(DownloadPage, UemisZurichFromItsMountFolder)
{
	uemis_pause = UemisDevice::pause_hook;
	UemisDevice device;
	for (int id = 1; id <= 2; id++) {
		UemisDive dive;
		dive.id = id;
		dive.date = id == 1 ? "2026-03-01T09:30:00" : "2026-03-02T14:05:00";
		UemisRecord record((uint16_t)id);
		for (uint16_t t = 60; t <= 1800; t += 60)
			record.sample({t, (uint16_t)(t < 1500 ? 1500 + 300 * id : 200)});
		dive.record = record.base64();
		device.dives.push_back(dive);
	}
	QQuickWindow *w = open_page();
	ASSERT_NE(w, nullptr);
	const int before = commits();
	connectionListModel.addAddress(QString::fromStdString(device.path()));
	choose("Uemis", "Zurich", 3);
	EXPECT_EQ(box("connectionBox")->property("currentText").toString(),
		  QString::fromStdString(device.path()));
	h->click(h->find_item("downloadButton"));
	ASSERT_TRUE(wait_for([&] { return !downloading(); }, 20000));
	EXPECT_TRUE(downloader()->wait(20000));
	EXPECT_EQ(downloader()->property("error").toString(), "");
	ASSERT_EQ(imported()->rowCount(), 2);
	ASSERT_TRUE(wait_for([&] { return downloaded(1) && downloaded(1)->opacity() == 1.0; }));
	QStringList dates;
	for (int row = 0; row < 2; row++)
		dates << downloaded_text(row, "downloadedDateTime");
	EXPECT_TRUE(dates.join(" ").contains("3/1/26 9:30")) << dates.join(" ").toStdString();
	EXPECT_TRUE(dates.join(" ").contains("3/2/26 2:05 PM")) << dates.join(" ").toStdString();
	EXPECT_TRUE(bottom_buttons(true));
	EXPECT_EQ(dive_table.nr, 3);
	ASSERT_FALSE(save_screenshot(w->contentItem(), "DownloadFromDiveComputer-uemis").isEmpty());

	h->click(h->find_item("acceptButton"));
	EXPECT_TRUE(wait_for([&] { return depth() == 1; }));
	EXPECT_EQ(dive_table.nr, 5);
	EXPECT_TRUE(wait_for([&] { return rows() == 5; }));
	EXPECT_EQ(commits(), before + 1);
	EXPECT_EQ(run_command("git -C '" + repo() + "' status --porcelain 2>&1"), "");
}

} // namespace
