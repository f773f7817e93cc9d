// A download on its own thread while the thread that owns the log changes it as the pages do:
// deletes and their undo, added dives, new dates (which sort the table again), saves and reloads.
// The download reads only the copy of the log made when it started, so ThreadSanitizer has nothing
// to report, no change of the diver's turns a dive of the log into a new one or a new one into a
// known one, and what the diver keeps is matched against the log as it is by then.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <QSettings>

#include "core/dive.h"
#include "core/equipment.h"
#include "core/eventnames.h"
#include "core/divelist.h"
#include "core/download/dclib-import.h"
#include "core/download/downloaded-dives.h"
#include "core/download/uemis-downloader.h"
#include "core/file.h"
#include "core/file-read.h"
#include "core/parse.h"
#include "core/pref.h"
#include "core/qthelper-net.h"
#include "core/save-xml.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/translation.h"
#include "download_fixture.h"
#include "hw_dives.h"
#include "sim/reefnet.h"
#include "support/tempdir.h"
#include "core/tolvenmark-qt/divecomputersettings.h"
#include "support/testdive.h"
#include "uemis_sim.h"
#include "qt-models/diveimportedmodel.h"
#include "tests/core/read_gate.h"

using dcsim::bytes;

namespace
{

testing::Environment *const app = testing::AddGlobalTestEnvironment(new SettingsApp);

dc_custom_io_t *g_io;

dc_custom_io_t *sim_line(device_data_t *)
{
	return g_io;
}

const unsigned int OLD_DIVES = 12; // on the computer and, after the first download, in the log
const unsigned int NEW_DIVES = 8;  // on the computer since
const unsigned int MANUAL_DIVES = 6;

// Dive k of the computer, oldest first, on a page of its own (so the walk reads a page a dive).
bytes ultra_dive_nr(unsigned int k)
{
	return dcsim::ultra_dive(100000 + 20000 * k, {1500 + 10 * k, 1700, 1500});
}

// The first `count` dives of the computer, as the recorder holds them.
std::vector<bytes> ultra_memory(unsigned int count)
{
	std::vector<std::pair<size_t, bytes>> dives;
	for (unsigned int k = 0; k < count; k++)
		dives.push_back({k * dcsim::ULTRA_PAGE + 16, ultra_dive_nr(k)});
	std::vector<bytes> pages = dcsim::ultra_pages(OLD_DIVES + NEW_DIVES + 1, dives);
	pages.push_back(bytes(dcsim::ULTRA_PAGE, 0xFF));
	return pages;
}

// The dive id each of the computer's dives gets, as the walk makes it from the dive's start: as
// often as the table's dives record it.
std::multiset<uint32_t> id_records(const struct dive_table &table)
{
	std::multiset<uint32_t> ids;
	for (int i = 0; i < table.nr; i++)
		for (const struct divecomputer *dc = &table.dives[i]->dc; dc; dc = dc->next)
			if (dc->diveid)
				ids.insert(dc->diveid);
	return ids;
}

std::set<uint32_t> ids_of(const struct dive_table &table)
{
	const std::multiset<uint32_t> ids = id_records(table);
	return std::set<uint32_t>(ids.begin(), ids.end());
}

// What the pages do to the log, one step at a time, on the thread that owns it.
class Diver
{
      public:
	explicit Diver(std::string file) : file_(std::move(file)) {}
	~Diver()
	{
		if (held_)
			free_test_dive(held_);
	}

	void step()
	{
		switch (turn_++ % 6) {
		case 0: // delete the newest dive, keeping it for the undo
			if (dive_table.nr) {
				struct dive *d = dive_table.dives[dive_table.nr - 1];
				held_ = alloc_dive();
				copy_dive(d, held_);
				delete_single_dive(dive_table.nr - 1);
				mark_divelist_changed(true);
			}
			break;
		case 1: // undo
			if (held_) {
				add_single_dive(-1, held_);
				held_ = nullptr;
				mark_divelist_changed(true);
			}
			break;
		case 2: { // a dive added by hand before the newest dive of the log
			struct dive *d = new_dive(90000 + 10 * turn_, 1800, 12000);
			add_profile(&d->dc, {{0, 0}, {600, 12000}, {1800, 0}});
			add_single_dive(-1, d);
			added_++;
			mark_divelist_changed(true);
			break;
		}
		case 3: // a new date for the oldest dive: the table is sorted again
			if (dive_table.nr > 1) {
				struct dive *d = dive_table.dives[0];
				d->when = d->dc.when =
				    dive_table.dives[dive_table.nr - 1]->when + 3600 + turn_;
				sort_table(&dive_table);
				mark_divelist_changed(true);
			}
			break;
		case 4: // saved
			EXPECT_EQ(save_dives(file_.c_str()), 0);
			break;
		case 5: // read again, as after a sync that brought new data
			clear_dive_file_data();
			EXPECT_EQ(parse_file(file_.c_str()), 0);
			process_dives(false, false);
			break;
		}
	}
	int turns() const { return turn_; }

      private:
	std::string file_;
	struct dive *held_ = nullptr;
	int turn_ = 0;
	int added_ = 0;
};

class DownloadBesideEdits : public DownloadTest
{
      protected:
	void SetUp() override
	{
		DownloadTest::SetUp();
		dclib_custom_io_for = sim_line;
		line.device = &device;
		g_io = line.io();
		DCDeviceData *data = DCDeviceData::instance();
		data->setVendor("Reefnet");
		data->setProduct("Sensus Ultra");
		data->setDevName("/dev/ttyUSB0");
		data->setBluetoothMode(false);
		data->setForceDownload(false);
	}
	void TearDown() override
	{
		dclib_custom_io_for = dclib_default_custom_io;
		import_thread_cancelled = 0;
		clear_dive_file_data();
		DownloadTest::TearDown();
	}

	// The log after a first download of the old dives, with a few dives added by hand, saved.
	void fill_log(const std::string &file)
	{
		device.pages = ultra_memory(OLD_DIVES);
		ASSERT_EQ(run_download("Reefnet", "Sensus Ultra", "/dev/ttyUSB0", false, 20000).toStdString(),
			  "");
		ASSERT_EQ(downloadTable.nr, (int)OLD_DIVES);
		old_ids = ids_of(downloadTable);
		samples_per_dive = downloadTable.dives[0]->dc.samples;
		record_downloaded_dives(&downloadTable, &downloadSites,
					std::vector<bool>((size_t)downloadTable.nr, true));
		for (unsigned int i = 0; i < MANUAL_DIVES; i++) {
			struct dive *d = new_dive(50000 + 3600 * i, 2400, 15000);
			add_profile(&d->dc, {{0, 0}, {900, 15000}, {2400, 0}});
			add_single_dive(-1, d);
		}
		ASSERT_EQ(save_dives(file.c_str()), 0);
		device.pages = ultra_memory(OLD_DIVES + NEW_DIVES);
	}

	// Runs the download while the diver goes on changing the log; a cancel comes once the walk
	// has reached the new dives when `cancel` is set. The thread's error.
	QString download_while(Diver &diver, bool cancel)
	{
		DownloadThread thread;
		thread.start();
		bool cancelled = false;
		// Bounded: a walk that never ends fails the wait below, not the test run.
		for (int turn = 0; turn < 20000 && !thread.isFinished(); turn++) {
			diver.step();
			if (cancel && !cancelled && progress_bar_fraction > 0.0) {
				import_thread_cancelled = 1;
				cancelled = true;
			}
		}
		EXPECT_TRUE(thread.wait(20000));
		QCoreApplication::processEvents();
		return thread.error;
	}

	dcsim::UltraLine line;
	dcsim::Ultra device{line};
	std::set<uint32_t> old_ids;
	int samples_per_dive = 0;
};

TEST_F(DownloadBesideEdits, OnlyTheNewDivesAreOfferedWhateverTheDiverDoes)
{
	TempDir dir;
	const std::string file = dir.file("log.xml");
	fill_log(file);
	Diver diver(file);
	EXPECT_EQ(download_while(diver, false).toStdString(), "");
	EXPECT_GT(diver.turns(), 0);

	// Exactly the computer's new dives: none of the log's, every new one.
	const std::set<uint32_t> offered = ids_of(downloadTable);
	ASSERT_EQ(downloadTable.nr, (int)NEW_DIVES);
	for (uint32_t id : offered)
		EXPECT_EQ(old_ids.count(id), 0u) << "a dive of the log offered as new";

	// Taken in as the log now is: each of the computer's dives once, the new ones numbered after
	// the dives before them.
	record_downloaded_dives(&downloadTable, &downloadSites,
				std::vector<bool>((size_t)downloadTable.nr, true));
	const std::multiset<uint32_t> in_log = id_records(dive_table);
	for (uint32_t id : offered)
		EXPECT_EQ(in_log.count(id), 1u);
	for (uint32_t id : old_ids)
		EXPECT_LE(in_log.count(id), 1u);
	for (int i = 1; i < dive_table.nr; i++)
		EXPECT_LE(dive_table.dives[i - 1]->when, dive_table.dives[i]->when);
}

TEST_F(DownloadBesideEdits, ACancelKeepsOnlyWholeNewDives)
{
	TempDir dir;
	const std::string file = dir.file("log.xml");
	fill_log(file);
	Diver diver(file);
	const QString error = download_while(diver, true);
	// The cancel may come after the walk has ended; when it came in time, it is said.
	if (!error.isEmpty()) {
		EXPECT_TRUE(error.startsWith("Download cancelled")) << error.toStdString();
	}
	EXPECT_LE(downloadTable.nr, (int)NEW_DIVES);
	for (uint32_t id : ids_of(downloadTable))
		EXPECT_EQ(old_ids.count(id), 0u) << "a dive of the log offered as new";
	for (int i = 0; i < downloadTable.nr; i++)
		EXPECT_EQ(downloadTable.dives[i]->dc.samples, samples_per_dive) << i;
}

// The log's tables emptied, as the controller leaves them, and the file read into them on a worker
// that waits at the read gate.
std::unique_ptr<log_read> start_held_read(const std::string &file)
{
	read_gate.close();
	clear_dive_file_data();
	auto read = std::make_unique<log_read>(file);
	EXPECT_TRUE(read_gate.wait_reached());
	return read;
}

void release_read(log_read &read)
{
	read_gate.release();
	EXPECT_TRUE(read.wait(20000));
}

// While the log is read on a worker (at start, at a sign-in, at a switch to or from no-cloud
// mode), a download neither copies the log nor takes its dives in: both wait until the read has
// been taken by the interface thread. The download then offers only the computer's new dives, and
// an Accept pressed during the next read takes each dive in once, after it.
TEST_F(DownloadBesideEdits, DownloadAndAcceptWaitForTheLogRead)
{
	TempDir dir;
	const std::string file = dir.file("log.xml");
	fill_log(file);
	const int in_file = dive_table.nr;
	set_log_read_hook(read_gate_hook);

	std::unique_ptr<log_read> read;
	// After a failed check too: the worker let go before the read is dropped.
	struct Unhook {
		~Unhook()
		{
			read_gate.release();
			set_log_read_hook(nullptr);
		}
	} unhook;
	read = start_held_read(file);
	const size_t asked = device.commands.size();
	DownloadThread thread;
	thread.start();
	EXPECT_TRUE(thread.waitingForLog());
	// Nothing is copied and the computer is not asked while the worker reads, also when the read
	// is over but not yet taken.
	EXPECT_FALSE(QTest::qWaitFor([&] { return thread.isRunning() || thread.isFinished(); }, 300));
	release_read(*read);
	EXPECT_FALSE(QTest::qWaitFor([&] { return thread.isRunning() || thread.isFinished(); }, 200));
	EXPECT_EQ(device.commands.size(), asked);
	EXPECT_TRUE(thread.waitingForLog());
	ASSERT_EQ(read->take(), 0);
	ASSERT_EQ(dive_table.nr, in_file);
	ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 20000));
	EXPECT_TRUE(thread.wait(20000));
	QCoreApplication::processEvents();
	EXPECT_FALSE(thread.waitingForLog());
	EXPECT_EQ(thread.error.toStdString(), "");
	ASSERT_EQ(downloadTable.nr, (int)NEW_DIVES);
	const std::set<uint32_t> offered = ids_of(downloadTable);
	for (uint32_t id : offered)
		EXPECT_EQ(old_ids.count(id), 0u) << "a dive of the log offered as new";

	// Accept during the next read (a sync brought the log again): refused where the log is
	// changed, and the page's model keeps the dives until the read has been taken.
	read = start_held_read(file);
	std::vector<bool> all((size_t)downloadTable.nr, true);
	EXPECT_FALSE(record_downloaded_dives(&downloadTable, &downloadSites, all));
	EXPECT_EQ(downloadTable.nr, (int)NEW_DIVES);
	DiveImportedModel model;
	model.repopulate();
	int recorded = 0;
	QObject::connect(&model, &DiveImportedModel::divesRecorded, [&] { recorded++; });
	model.recordDives();
	EXPECT_TRUE(model.waitingForLog());
	// the marks stay as they were when Accept was pressed
	model.selectNone();
	release_read(*read);
	EXPECT_FALSE(QTest::qWaitFor([&] { return recorded > 0; }, 200));
	EXPECT_EQ(downloadTable.nr, (int)NEW_DIVES);
	ASSERT_EQ(read->take(), 0);
	ASSERT_EQ(dive_table.nr, in_file);
	ASSERT_TRUE(QTest::qWaitFor([&] { return recorded > 0; }, 20000));
	EXPECT_EQ(recorded, 1);
	EXPECT_FALSE(model.waitingForLog());
	EXPECT_EQ(downloadTable.nr, 0);

	// Every dive of the computer once, the new ones after the log's.
	EXPECT_EQ(dive_table.nr, in_file + (int)NEW_DIVES);
	const std::multiset<uint32_t> in_log = id_records(dive_table);
	for (uint32_t id : offered)
		EXPECT_EQ(in_log.count(id), 1u);
	for (uint32_t id : old_ids)
		EXPECT_EQ(in_log.count(id), 1u);
}

// The vendor, product and connection boxes of the download page, as the diver (or Bluetooth
// discovery, for the connection list) leaves them.
struct Boxes {
	const char *vendor, *product, *devname;
};

void set_boxes(const Boxes &boxes)
{
	DCDeviceData *data = DCDeviceData::instance();
	data->setVendor(boxes.vendor);
	data->setProduct(boxes.product);
	data->setDevName(boxes.devname);
}

// A download with `start` in the boxes, which go back and forth between `other` and `start` while
// it runs and are left at `after`. The thread's error.
QString download_while_boxes_change(const Boxes &start, const Boxes &other, const Boxes &after)
{
	set_boxes(start);
	DownloadThread thread;
	thread.start();
	int changes = 0;
	// Bounded: a download that never ends fails the wait below, not the test run.
	for (; changes < 200000 && !thread.isFinished(); changes++) {
		set_boxes(changes % 2 ? start : other);
		QThread::usleep(50);
	}
	set_boxes(after);
	EXPECT_GT(changes, 1);
	EXPECT_TRUE(thread.wait(20000));
	QCoreApplication::processEvents();
	return thread.error;
}

// A box changed during a download changes the next download only: the download goes on with what
// the boxes held when it started, a Uemis download (which keeps its connection, the mount
// folder, for every request) and a library download alike, and every new dive arrives.
TEST_F(DownloadBesideEdits, BoxesChangedDuringADownloadAreForTheNextOne)
{
	const auto old_pause = uemis_pause;
	uemis_pause = UemisDevice::pause_hook;
	uemis_forget_earlier_downloads();
	device.pages = ultra_memory(OLD_DIVES + NEW_DIVES);
	const Boxes ultra = {"Reefnet", "Sensus Ultra", "/dev/ttyUSB0"};
	{
		UemisDevice zurich;
		for (int id = 1; id <= 20; id++)
			zurich.dives.push_back(uemis_two_sample_dive(id));
		const Boxes uemis = {"Uemis", "Zurich", zurich.path().c_str()};
		const Boxes elsewhere = {"Suunto", "Vyper", "00:11:22:33:44:55"};
		EXPECT_EQ(download_while_boxes_change(uemis, elsewhere, ultra).toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 20);
		for (int i = 0; i < downloadTable.nr; i++) {
			EXPECT_STREQ(downloadTable.dives[i]->dc.model, "Uemis Zurich") << i;
			EXPECT_EQ(downloadTable.dives[i]->dc.samples, 2) << i;
		}
		// the settings remember the computer of the download, the boxes keep the diver's last
		DiveComputerSettings last;
		EXPECT_EQ(last.dc_vendor(), "Uemis");
		EXPECT_EQ(last.dc_device().toStdString(), zurich.path());
		EXPECT_EQ(DCDeviceData::instance()->vendor(), "Reefnet");
	}
	uemis_pause = old_pause;

	// The next download is the one the boxes were left at.
	const Boxes uemis = {"Uemis", "Zurich", "/media/UEMISSDA"};
	EXPECT_EQ(download_while_boxes_change(ultra, uemis, uemis).toStdString(), "");
	ASSERT_EQ(downloadTable.nr, (int)(OLD_DIVES + NEW_DIVES));
	EXPECT_GT(downloadTable.dives[0]->dc.samples, 0);
	for (int i = 0; i < downloadTable.nr; i++) {
		EXPECT_STREQ(downloadTable.dives[i]->dc.model, "Reefnet Sensus Ultra") << i;
		EXPECT_EQ(downloadTable.dives[i]->dc.samples, downloadTable.dives[0]->dc.samples) << i;
	}
	EXPECT_EQ(DiveComputerSettings().dc_vendor(), "Reefnet");
}

// The progress texts of a download, as the page gets them on the download's thread.
std::mutex g_texts_lock;
std::vector<std::string> g_texts;

void collect_text(const char *text)
{
	std::lock_guard<std::mutex> guard(g_texts_lock);
	g_texts.push_back(text);
}

// The user agent reads the language settings again at every sync, sign-in check and web request;
// the download formats each dive's date meanwhile. A call that finds them unchanged changes
// nothing, and a date format changed during the download is used from the next one on.
TEST_F(DownloadBesideEdits, TheUserAgentIsMadeBesideADownload)
{
	TempDir dir;
	fill_log(dir.file("log.xml"));
	auto store_date_format = [](const char *format) {
		QSettings s;
		s.setValue("Language/date_format_override", true);
		s.setValue("Language/date_format", format);
	};
	store_date_format("'started' yyyy-MM-dd");
	uiLanguage(nullptr);
	const char *const texts[] = {prefs.date_format, prefs.date_format_short, prefs.time_format,
				     prefs.locale.lang_locale};
	const QLocale locale = getLocale();
	EXPECT_FALSE(getUserAgent().isEmpty());
	const char *const after[] = {prefs.date_format, prefs.date_format_short, prefs.time_format,
				     prefs.locale.lang_locale};
	for (size_t i = 0; i < sizeof(texts) / sizeof(texts[0]); i++)
		EXPECT_EQ(texts[i], after[i]) << "text " << i << " replaced by an unchanged one";
	EXPECT_EQ(getLocale(), locale);

	g_texts.clear();
	progress_callback = collect_text;
	DownloadThread thread;
	thread.start();
	for (int turn = 0; turn < 20000 && !thread.isFinished(); turn++) {
		if (turn % 8 == 4)
			store_date_format(turn % 16 == 4 ? "'changed' dd.MM.yyyy" : "'started' yyyy-MM-dd");
		getUserAgent();
	}
	EXPECT_TRUE(thread.wait(20000));
	QCoreApplication::processEvents();
	progress_callback = nullptr;
	EXPECT_EQ(thread.error.toStdString(), "");
	EXPECT_EQ(downloadTable.nr, (int)NEW_DIVES);

	int dated = 0;
	for (const std::string &text : g_texts) {
		if (text.rfind("Dive ", 0) != 0 && text.rfind("Already downloaded dive at ", 0) != 0)
			continue;
		dated++;
		EXPECT_NE(text.find("started 20"), std::string::npos) << text;
	}
	EXPECT_GT(dated, (int)NEW_DIVES);
}

// As the profile asks, for each event icon, whether the diver switched its kind off
// (DiveEventItem::shouldBeHidden).
bool kind_switched_off(const char *name)
{
	for (int i = 0; i < evn_used; i++)
		if (ev_namelist[i].ev_name && !strcmp(ev_namelist[i].ev_name, name) &&
		    !ev_namelist[i].plot_ev)
			return true;
	return false;
}

bool kind_known(const char *name)
{
	for (int i = 0; i < evn_used; i++)
		if (ev_namelist[i].ev_name && !strcmp(ev_namelist[i].ev_name, name))
			return true;
	return false;
}

int tank_slot(const char *name)
{
	for (int i = 0; i < MAX_TANK_INFO && tank_info[i].name; i++)
		if (!strcmp(tank_info[i].name, name))
			return i;
	return -1;
}

// Takes a type another test's dives taught out of the list again.
void forget_tank(const char *name)
{
	int slot = tank_slot(name);
	if (slot < 0)
		return;
	free((void *)tank_info[slot].name);
	int last = slot;
	while (last + 1 < MAX_TANK_INFO && tank_info[last + 1].name)
		last++;
	for (int i = slot; i < last; i++)
		tank_info[i] = tank_info[i + 1];
	tank_info[last] = tank_info_t{};
}

// A log as another device saved it: one dive whose event kind and tank type are new to the lists.
void write_log_with_names(const std::string &file, int n)
{
	const std::string kind = "kind-" + std::to_string(n), tank = "tank-" + std::to_string(n);
	const std::string xml = "<divelog program='tolvenmark' version='3'>\n<settings></settings>\n<dives>\n"
				"<dive number='1' date='2017-06-24' time='09:05:00' duration='3:00 min'>\n"
				"  <cylinder size='12.0 l' workpressure='232.0 bar' description='" +
				tank +
				"' />\n"
				"  <divecomputer model='manually added dive'>\n"
				"  <event time='1:00 min' name='" +
				kind +
				"' />\n"
				"  <sample time='0:00 min' depth='0.0 m' />\n"
				"  <sample time='1:30 min' depth='15.0 m' />\n"
				"  <sample time='3:00 min' depth='0.0 m' />\n"
				"  </divecomputer>\n</dive>\n</dives>\n</divelog>\n";
	FILE *f = fopen(file.c_str(), "w");
	ASSERT_TRUE(f);
	fputs(xml.c_str(), f);
	fclose(f);
}

// The event kinds and tank types a download's dives bring join the lists the profile and the edit
// form read when the dives are taken in, on the log's thread. Until then the download writes
// neither, while the pages read them and a log read (a sync) adds its own; a default cylinder for
// dives without a tank size is the one set when the download started.
TEST_F(DownloadBesideEdits, DownloadedNamesJoinTheListsWhenTakenIn)
{
	struct Case {
		const char *default_cylinder; // none: the dives name no tank
		const char *tank;	      // what the downloaded dives' first cylinder is then
	};
	for (const Case &c : {Case{nullptr, "unknown"}, Case{"AL80", "AL80"}}) {
		SCOPED_TRACE(c.tank);
		clear_events();
		forget_tank("unknown");
		clear_table(&downloadTable);
		replace_pref_text(&prefs.default_cylinder, c.default_cylinder);
		TempDir dir;
		const std::string file = dir.file("other.xml");

		// An OSTC 3 with six dives, each with a ceiling alarm, a manual gas (32 %) and a change
		// to its second gas (50 %); the computer names no tanks.
		dcsim::HwSim sim;
		sim.version[0] = 0x39;
		sim.version[1] = 0x05;
		for (unsigned int i = 0; i < 6; i++) {
			bytes dive = hwdives::ostc3_dive({2024, 6, 10 + i, 10, 2}, 20 + i,
							 hwdives::profile(1500 + 100 * i, 300),
							 {{20, {0x12, 32, 0}}, {100, {0x20, 2}}});
			dive[32] = 50; // the second gas
			hwdives::add_ostc3_dive(sim, i, dive);
		}
		g_io = sim.line.io();
		DCDeviceData *data = DCDeviceData::instance();
		data->setVendor("Heinrichs Weikamp");
		data->setProduct("OSTC 3");

		DownloadThread thread;
		thread.start();
		int reads = 0;
		for (int turn = 0; turn < 20000 && !thread.isFinished(); turn++) {
			switch (turn % 4) {
			case 0: // the profile shows a dive of the log
				for (const char *kind : {"ceiling", "gaschange", "kind-0"})
					EXPECT_FALSE(kind_switched_off(kind));
				break;
			case 1: { // the edit form offers the known tank types
				DiveObjectHelper form(dive_table.nr ? dive_table.dives[0] : nullptr);
				EXPECT_FALSE(form.cylinderList().isEmpty());
				break;
			}
			case 2: // a sync brought another device's log, with names of its own
				write_log_with_names(file, reads % 20);
				clear_dive_file_data();
				EXPECT_EQ(parse_file(file.c_str()), 0);
				process_dives(false, false);
				reads++;
				break;
			case 3: // the diver picks another default cylinder
				replace_pref_text(&prefs.default_cylinder,
						  turn % 8 == 3 ? "AL50" : c.default_cylinder);
				break;
			}
		}
		EXPECT_TRUE(thread.wait(20000));
		QCoreApplication::processEvents();
		replace_pref_text(&prefs.default_cylinder, c.default_cylinder);
		EXPECT_EQ(thread.error.toStdString(), "");
		ASSERT_EQ(downloadTable.nr, 6);
		EXPECT_GT(reads, 0);
		EXPECT_TRUE(kind_known("kind-0"));
		EXPECT_GE(tank_slot("tank-0"), 0);
		for (int i = 0; i < downloadTable.nr; i++) {
			const struct dive *d = downloadTable.dives[i];
			EXPECT_STREQ(d->cylinder[0].type.description, c.tank) << i;
			EXPECT_EQ(d->cylinder[0].type.size.mliter > 0, c.default_cylinder != nullptr) << i;
			bool manual_gas = false;
			for (int j = 0; j < MAX_CYLINDERS; j++)
				manual_gas |= d->cylinder[j].gasmix.o2.permille == 320;
			EXPECT_TRUE(manual_gas) << i;
		}

		// Not before the dives are taken in.
		EXPECT_FALSE(kind_known("ceiling"));
		EXPECT_FALSE(kind_known("gaschange"));
		EXPECT_LT(tank_slot("unknown"), 0);
		record_downloaded_dives(&downloadTable, &downloadSites,
					std::vector<bool>((size_t)downloadTable.nr, true));
		EXPECT_TRUE(kind_known("ceiling"));
		EXPECT_TRUE(kind_known("gaschange"));
		EXPECT_GE(tank_slot(c.tank), 0);
		EXPECT_TRUE(DiveObjectHelper(dive_table.dives[0]).cylinderList().contains(c.tank));
		clear_dive_file_data();
	}
	replace_pref_text(&prefs.default_cylinder, QString());
}

// A download started right after a read of the log is made, before the read's worker has run at
// all: it waits for the read as it does for one under way, so it neither copies the emptied tables
// (which would offer every dive of the log as new) nor reads beside the worker.
TEST_F(DownloadBesideEdits, ADownloadStartedAsAReadIsMadeWaitsForIt)
{
	TempDir dir;
	const std::string file = dir.file("log.xml");
	fill_log(file);
	const int in_file = dive_table.nr;
	for (int round = 0; round < 3; round++) {
		SCOPED_TRACE(round);
		clear_dive_file_data();
		log_read read(file);
		DownloadThread thread;
		thread.start();
		EXPECT_TRUE(thread.waitingForLog());
		ASSERT_EQ(read.take(), 0);
		ASSERT_EQ(dive_table.nr, in_file);
		ASSERT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 20000));
		EXPECT_TRUE(thread.wait(20000));
		QCoreApplication::processEvents();
		EXPECT_EQ(thread.error.toStdString(), "");
		EXPECT_EQ(downloadTable.nr, (int)NEW_DIVES);
		for (uint32_t id : ids_of(downloadTable))
			EXPECT_EQ(old_ids.count(id), 0u) << "a dive of the log offered as new";
		clear_table(&downloadTable);
	}
}

} // namespace
