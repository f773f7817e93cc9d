// The download parameters and the download thread: preselection from the last used device, the
// error texts, the log lines and the settings written when a download ends. The downloads run
// against the in-memory device of the simulated dive computers and a small scripted parser.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "core/download/connectionlistmodel.h"
#include "core/divelist.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/download/uemis-downloader.h"
#include "core/parse.h"
#include "core/tolvenmark-qt/divecomputersettings.h"
#include "tests/core/settings_helpers.h"
#include "sim/dayparser.h"
#include "uemis_sim.h"

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

// ---- the log lines -----------------------------------------------------------------------------

std::mutex log_lock;
QStringList log_lines;

void collect_log(QtMsgType, const QMessageLogContext &, const QString &msg)
{
	std::lock_guard<std::mutex> lock(log_lock);
	log_lines << msg;
}

struct CapturedLog {
	QtMessageHandler previous;
	CapturedLog()
	{
		log_lines.clear();
		previous = qInstallMessageHandler(collect_log);
	}
	~CapturedLog() { qInstallMessageHandler(previous); }
	bool has(const QString &line) const
	{
		std::lock_guard<std::mutex> lock(log_lock);
		return log_lines.contains(line);
	}
	QString all() const
	{
		std::lock_guard<std::mutex> lock(log_lock);
		return log_lines.join("\n");
	}
};

// ---- fixture -----------------------------------------------------------------------------------

class DownloadTest : public SettingsTest
{
      protected:
	void SetUp() override
	{
		SettingsTest::SetUp();
		fill_computer_list();
		connectionListModel.removeAllAddresses();
		clear_table(&downloadTable);
		data = DCDeviceData::instance();
	}
	void TearDown() override
	{
		sim.reset();
		progress_callback = nullptr;
		detected_dive_computers = saved_detected;
		connectionListModel.removeAllAddresses();
		clear_table(&downloadTable);
		SettingsTest::TearDown();
	}
	// An in-memory device with n dives, newest first.
	void simulate(int n) { sim = std::make_unique<dcsim::SimulatedDownload>(n); }
	void choose(const char *vendor, const char *product, const char *devname, bool bluetooth = false)
	{
		data->setVendor(vendor);
		data->setProduct(product);
		data->setDevName(devname);
		data->setBluetoothMode(bluetooth);
	}
	// Runs one download and lets the user-interface thread handle its end.
	void run(DownloadThread &thread)
	{
		// QThread::wait, not a signal spy: a download that ends at once can finish before a spy
		// starts waiting, and the spy then waits its whole time out.
		thread.start();
		ASSERT_TRUE(thread.wait(20000));
		QCoreApplication::processEvents();
	}
	std::unique_ptr<dcsim::SimulatedDownload> sim;
	DCDeviceData *data = nullptr;
	QList<detected_dc> (*saved_detected)() = detected_dive_computers;
};

TEST_F(DownloadTest, ParameterRecord)
{
	EXPECT_EQ(data->descriptor(), "");
	{
		CapturedLog log;
		DCDeviceData second;
		EXPECT_TRUE(log.has("already have an instance of DCDevieData")) << log.all().toStdString();
		EXPECT_EQ(DCDeviceData::instance(), data);
	}
	EXPECT_EQ(DCDeviceData::instance(), data);

	data->setVendor(QString::fromUtf8("Søren & Ærø"));
	data->setProduct(QString::fromUtf8("Ünterwasser 3"));
	EXPECT_EQ(data->vendor(), QString::fromUtf8("Søren & Ærø"));
	EXPECT_EQ(data->product(), QString::fromUtf8("Ünterwasser 3"));
	EXPECT_STREQ(data->internalData()->vendor, "Søren & Ærø");
	data->setDeviceId(-2);
	EXPECT_EQ(data->deviceId(), -2);
	EXPECT_EQ(data->internalData()->deviceid, 0xFFFFFFFEu);

	EXPECT_EQ(data->getProductListFromVendor("Uemis"), QStringList{"Zurich"});
	EXPECT_EQ(data->getProductListFromVendor("No Such Vendor"), QStringList());
	DownloadThread thread;
	EXPECT_EQ(thread.data(), data);
}

TEST_F(DownloadTest, PreselectionFollowsTheLastUsedDevice)
{
	connectionListModel.addAddress("/dev/ttyS0");
	connectionListModel.addAddress("/dev/ttyS2");
	connectionListModel.addAddress("Perdix 00:11:22:33:44:55");
	DiveComputerSettings last;
	EXPECT_EQ(data->getDetectedVendorIndex(), -1);
	EXPECT_EQ(data->getDetectedProductIndex("Shearwater"), -1);

	last.setVendor("Shearwater");
	last.setProduct("Perdix");
	last.setDevice("/dev/ttyS2");
	struct Case {
		const char *vendor, *product;
		int row;
	} cases[] = {
	    {"Shearwater", "Perdix", 1},	// the last used device
	    {"Shearwater", "Petrel", -1},	// another product: its name appears nowhere
	    {"Heinrichs Weikamp", "Perdix", 2}, // another pair: the first row naming the product
	    {"Shearwater", "ttyS", 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(data->getMatchingAddress(c.vendor, c.product), c.row)
		    << c.vendor << " " << c.product;
	last.setDevice("/dev/ttyUSB7"); // gone: the product name decides
	EXPECT_EQ(data->getMatchingAddress("Shearwater", "Perdix"), 2);

	EXPECT_EQ(data->getDetectedVendorIndex(), vendorList.indexOf("Shearwater"));
	EXPECT_EQ(data->getDetectedProductIndex("Shearwater"),
		  productList.value("Shearwater").indexOf("Perdix"));
	EXPECT_EQ(data->getDetectedProductIndex("Suunto"), -1);
	last.setVendor("Nobody");
	EXPECT_EQ(data->getDetectedVendorIndex(), -1);
}

TEST_F(DownloadTest, RecognisedBluetoothComputers)
{
	static detected_dc petrel;
	petrel.descriptor = descriptorLookup.value("ShearwaterPetrel");
	ASSERT_NE(petrel.descriptor, nullptr);
	petrel.address = "00:11:22:33:44:55";
	petrel.vendorIdx = vendorList.indexOf("Shearwater");
	petrel.productIdx = productList.value("Shearwater").indexOf("Petrel");
	detected_dive_computers = [] { return QList<detected_dc>{petrel}; };

	EXPECT_EQ(data->getDetectedVendorIndex(), petrel.vendorIdx);
	EXPECT_EQ(data->getDetectedProductIndex("Shearwater"), petrel.productIdx);
	// Another vendor's box never gets the recognised computer's product row.
	EXPECT_EQ(data->getDetectedProductIndex("Suunto"), -1);
	EXPECT_EQ(data->getDetectedDeviceAddress("Petrel 2"), "00:11:22:33:44:55");
	EXPECT_EQ(data->getDetectedDeviceAddress("Perdix"), "cannot determine address of dive computer");
}

TEST(ImportMessages, PlaceholdersAreFilledAndNothingElse)
{
	struct Case {
		const char *message, *expected;
	} cases[] = {
	    {"Unable to open %s %s (%s)", "Unable to open /dev/x Foo (Bar)"},
	    {"Dive data import error", "Dive data import error"},
	    {"100% full %d %n", "100% full %d %n"},
	    {"%s %s %s %s", "/dev/x Foo Bar %s"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(fill_import_message(c.message, "/dev/x", "Foo", "Bar"), c.expected) << c.message;
	EXPECT_EQ(str_error("%s has %d dives", "log", 3), "log has 3 dives");
}

TEST_F(DownloadTest, FailedDownloadReportsAndRemembersTheDevice)
{
	choose("Foo", "Bar", "/dev/no-such-tty");
	data->setDevBluetoothName("Old Name");
	DownloadThread thread;
	thread.start();
	ASSERT_TRUE(thread.wait(20000));
	// The settings belong to the user-interface thread: nothing is written before it runs.
	EXPECT_EQ(DiveComputerSettings().dc_vendor(), "");
	QCoreApplication::processEvents();
	EXPECT_EQ(
	    thread.error.toStdString(),
	    "Error opening the device /dev/no-such-tty Foo (Bar).\nIn most cases, in order to debug this "
	    "issue, a dclib logfile will be useful.\nYou can create this logfile by selecting the "
	    "corresponding checkbox in the download dialog.");
	EXPECT_EQ(stored("DiveComputer/dive_computer_vendor").toString(), "Foo");
	EXPECT_EQ(stored("DiveComputer/dive_computer_product").toString(), "Bar");
	EXPECT_EQ(stored("DiveComputer/dive_computer_device").toString(), "/dev/no-such-tty");
	EXPECT_EQ(stored("DiveComputer/dive_computer_device_name").toString(), "Old Name");
	EXPECT_EQ(DiveComputerSettings().dc_device(), "/dev/no-such-tty");
}

TEST_F(DownloadTest, DownloadFillsTheTableAndLogs)
{
	simulate(3);
	choose("Suunto", "Vyper", "sim");
	clear_table(&downloadTable);
	CapturedLog log;
	DownloadThread thread;
	run(thread);
	EXPECT_EQ(thread.error, "");
	ASSERT_EQ(downloadTable.nr, 3);
	EXPECT_EQ(downloadTable.dives[0]->maxdepth.mm, 10000);
	EXPECT_TRUE(log.has("Starting download from sim")) << log.all().toStdString();
	EXPECT_TRUE(log.has("Starting the thread 0")) << log.all().toStdString();
	EXPECT_TRUE(log.has("Finishing the thread  dives downloaded 3")) << log.all().toStdString();

	// The next download starts from an empty table and names Bluetooth as its source; the
	// simulated computer answers on any connection, so its three dives are there once.
	choose("Foo", "Bar", "00:11:22:33:44:55", true);
	run(thread);
	EXPECT_EQ(downloadTable.nr, 3);
	EXPECT_TRUE(log.has("Starting download from BT")) << log.all().toStdString();
	EXPECT_EQ(stored("DiveComputer/dive_computer_device").toString(), "00:11:22:33:44:55");
}

TEST_F(DownloadTest, UemisGoesItsOwnWay)
{
	choose("Uemis", "Zurich", "/media/UEMISSDA");
	DownloadThread thread;
	run(thread);
	EXPECT_EQ(thread.error, "Uemis init failed");
	EXPECT_EQ(downloadTable.nr, 0);

	// the device's own error text is shown as it stands, percent signs and all; the dive stays
	uemis_pause = UemisDevice::pause_hook;
	UemisDevice device;
	UemisDive dive;
	dive.id = 1;
	dive.record = UemisRecord(1).sample({60, 800}).base64();
	device.dives = {dive};
	device.terminate = "error{x{Disk 100%s full{";
	choose("Uemis", "Zurich", device.path().c_str());
	run(thread);
	EXPECT_EQ(thread.error, "Disk 100%s full");
	ASSERT_EQ(downloadTable.nr, 1);
	EXPECT_STREQ(downloadTable.dives[0]->dc.model, "Uemis Zurich");
}

// A cancel left from leaving the page does not stop the next download; one pressed while the
// thread is still starting does.
TEST_F(DownloadTest, ACancelWhileTheThreadStartsIsKept)
{
	simulate(3);
	choose("Suunto", "Vyper", "sim");
	clear_table(&downloadTable);
	DownloadThread thread;
	import_thread_cancelled = 1;
	run(thread);
	EXPECT_EQ(thread.error, "");
	EXPECT_EQ(downloadTable.nr, 3);

	thread.start();
	import_thread_cancelled = 1; // what the controller's cancel does
	ASSERT_TRUE(thread.wait(20000));
	EXPECT_EQ(thread.error, "Download cancelled");
	EXPECT_EQ(downloadTable.nr, 0);
}

// Progress texts cross to the user-interface thread; a cancel from there stops the download.
TEST_F(DownloadTest, ProgressAndCancelAcrossThreads)
{
	simulate(4);
	choose("Suunto", "Vyper", "sim");
	static QObject *receiver;
	static QStringList shown;
	static std::mutex m;
	static std::condition_variable cv;
	static int stage; // 1: the first dive is in, 2: the cancel is set
	QObject ui;
	receiver = &ui;
	shown.clear();
	stage = 0;
	progress_callback = [](const char *text) {
		QString message = QString::fromUtf8(text);
		QMetaObject::invokeMethod(
		    receiver, [message] { shown << message; }, Qt::QueuedConnection);
		if (!message.startsWith("Dive 1:"))
			return;
		std::unique_lock<std::mutex> lock(m);
		stage = 1;
		cv.notify_all();
		cv.wait(lock, [] { return stage == 2; });
	};
	DownloadThread thread;
	thread.start();
	{
		std::unique_lock<std::mutex> lock(m);
		cv.wait(lock, [] { return stage == 1; });
		import_thread_cancelled = 1; // what the controller's cancel does
		stage = 2;
		cv.notify_all();
	}
	ASSERT_TRUE(thread.wait(20000));
	QCoreApplication::processEvents();
	EXPECT_EQ(thread.error, "Download cancelled; the dive received is kept");
	EXPECT_EQ(downloadTable.nr, 1);
	EXPECT_FALSE(shown.filter("Dive 1:").isEmpty()) << shown.join("|").toStdString();
}

} // namespace
