// The Uemis Zurich download against a simulated device: the request file byte by byte, answers
// that come late, in parts, cut short, garbled or not at all, device errors, full file systems,
// deleted details records, dive spots, a download that continues after the dives already in the
// log, cancels, and folders laid out to mislead or hold the download.
#include "core/download/uemis-downloader.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/download/downloaded-dives.h"
#include "core/download/known-dives.h"
#include "core/parse.h"
#include "tests/core/dive_helpers.h"
#include "uemis_sim.h"

namespace
{

const char *const FULL =
    "Uemis Zurich: the file system is full.\nDisconnect/reconnect the dive computer\nand "
    "click Retry";
const char *const STOPPED_AFTER_NONE =
    "Uemis Zurich: the dive computer stopped answering after 0 dives.\nDisconnect/reconnect the "
    "dive computer\nand click Retry";
const char *const SHORT_WRITE = "Short write to req.txt file.\nIs the Uemis Zurich plugged in correctly?";
const char *const ALMOST_FULL =
    "Uemis Zurich: the file system is almost full.\nDisconnect/reconnect the dive "
    "computer\nand click 'Retry'";

UemisDive device_dive(int id, int samples = 3)
{
	UemisDive d;
	d.id = id;
	char date[32];
	snprintf(date, sizeof(date), "2026-03-%02dT10:%02d:00", id % 28 + 1, id % 60);
	d.date = date;
	UemisRecord r((uint16_t)id);
	for (int i = 1; i <= samples; i++)
		r.sample({(uint16_t)(60 * i), (uint16_t)(500 + 100 * id + 10 * i)});
	d.record = r.end(0, 0, 0, 0, 0).base64();
	return d;
}

// The payloads of an answer's files, joined.
std::string joined_payload(const std::vector<std::string> &files)
{
	std::string payload;
	for (const std::string &file : files)
		payload += file.substr(3);
	return payload;
}

// Every file under a folder with its content (a link as where it points), to see that nothing
// changed there.
std::map<std::string, std::string> folder_contents(const std::string &folder)
{
	std::map<std::string, std::string> contents;
	for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
		const std::string path = entry.path().string();
		if (entry.is_symlink())
			contents[path] = "-> " + std::filesystem::read_symlink(entry.path()).string();
		else if (entry.is_regular_file())
			contents[path] = read_file(path);
		else
			contents[path] = "(other)";
	}
	return contents;
}

// Runs on the download thread after each pause of the exchange, when set.
std::function<void()> after_pause;
void pause_then(int milliseconds)
{
	UemisDevice::pause_hook(milliseconds);
	if (after_pause)
		after_pause();
}

std::vector<int> downloaded_ids(const struct dive_table &table)
{
	std::vector<int> ids;
	for (int i = 0; i < table.nr; i++)
		ids.push_back((int)table.dives[i]->dc.diveid);
	return ids;
}

class UemisDownload : public testing::Test
{
      protected:
	void SetUp() override
	{
		uemis_pause = UemisDevice::pause_hook;
		uemis_answer_timeout = 10000;
		after_pause = nullptr;
		uemis_forget_earlier_downloads();
		import_thread_cancelled = 0;
		clear_dive_file_data();
	}
	void TearDown() override
	{
		clear_table(&table);
		free(table.dives);
		sites.sites.clear();
		clear_dive_file_data();
		import_thread_cancelled = 0;
	}
	// Runs a download from the device; the result text, or "" for none.
	std::string download(const UemisDevice &device) { return download_from(device.path().c_str()); }
	std::string download_from(const char *path)
	{
		device_data_t data = {};
		data.devname = path;
		data.download_table = &table;
		data.download_sites = &sites;
		known_dives known; // as the download thread copies the log when it starts
		copy_known_dives(&known);
		data.known_dives = &known;
		const char *result = do_uemis_import(&data);
		return result ? result : "";
	}
	// The diver keeps every dive that came: they go into the log with their sites.
	void keep_all()
	{
		dive_table.preexisting = dive_table.nr;
		record_downloaded_dives(&table, &sites, std::vector<bool>((size_t)table.nr, true));
	}
	// At this request the device falls silent, or the diver cancels: the cancel reaches the
	// download thread between two looks at the answer.
	void stop_at(UemisDevice &device, const std::string &request, bool cancel)
	{
		stopped = false;
		device.on_request = [this, &device, request, cancel](const std::string &seen) {
			if (seen != request)
				return;
			stopped = true;
			device.silent = !cancel;
		};
		uemis_pause = pause_then;
		after_pause = [this, cancel] {
			if (stopped && cancel)
				import_thread_cancelled = 1;
		};
	}
	struct dive_table table = {};
	struct downloaded_sites sites;
	std::atomic<bool> stopped{false};
};

TEST_F(UemisDownload, RequestFileByteByByte)
{
	// two answer files: the device id is asked for and answered, then there is no room left
	UemisDevice device(2);
	EXPECT_EQ(download(device), FULL);
	const std::string expected = "n000100000013getDeviceId{{0001";
	ASSERT_EQ(device.snapshots().size(), 1u);
	EXPECT_EQ(device.snapshots()[0], expected);
	EXPECT_EQ(read_file(device.file("req.txt")), expected);
	EXPECT_EQ(device.pauses, std::vector<int>{500});
	EXPECT_EQ(table.nr, 0);
}

TEST_F(UemisDownload, RequestsAndTheirParameters)
{
	UemisDevice device(200, 41);
	device.dives = {device_dive(1)};
	EXPECT_EQ(download(device), "");
	EXPECT_EQ(device.requests(),
		  (std::vector<std::string>{"getDeviceId{{", "initSession{11211469{{", "processSync{{",
					    "getDivelogs{sync{notempty{0{{{", "getDive{sync{notempty{0{{{",
					    "getDivelogs{sync{notempty{1{{{", "terminateSync{{"}));
	// the number goes on from the one in the request file
	std::vector<std::string> triggers = device.triggers();
	ASSERT_FALSE(triggers.empty());
	EXPECT_EQ(triggers.front(), "n0042");
	EXPECT_EQ(downloaded_ids(table), std::vector<int>{1});
}

// How the exchange copes with the answers of the device.
TEST_F(UemisDownload, AnswersLateInPartsOrNotAtAll)
{
	struct Case {
		const char *name;
		std::function<void(UemisDevice &)> set_up;
		std::string result;
		std::vector<int> ids;
		std::vector<std::string> first_triggers;
		std::vector<int> first_pauses;
	} cases[] = {
	    {"answered at once", [](UemisDevice &) {}, "", {1, 2, 3}, {"n0001", "n0002"}, {500, 500}},
	    {"one answer not yet there",
	     [](UemisDevice &d) { d.not_yet["getDeviceId"] = 1; },
	     "",
	     {1, 2, 3},
	     {"n0001", "r0002", "n0003"},
	     {500, 1000, 500}},
	    {"the wait grows to two seconds",
	     [](UemisDevice &d) { d.not_yet["getDeviceId"] = 4; },
	     "",
	     {1, 2, 3},
	     {"n0001", "r0002", "r0003", "r0004", "r0005", "n0006"},
	     {500, 1000, 1500, 2000, 2000, 500}},
	    {"logs in parts of 40 characters",
	     [](UemisDevice &d) { d.part_size = 40; },
	     "",
	     {1, 2, 3},
	     {"n0001", "n0002"},
	     {500, 500}},
	    {"a device that does not answer",
	     [](UemisDevice &d) { d.silent = true; },
	     STOPPED_AFTER_NONE,
	     {},
	     {"n0001", "r0002"},
	     {500, 1000}},
	    {"req.txt cannot be opened",
	     [](UemisDevice &d) {
		     d.on_request = [&d](const std::string &request) {
			     if (request == "getDeviceId{{") {
				     unlink(d.file("req.txt").c_str());
				     mkdir(d.file("req.txt").c_str(), 0755);
			     }
		     };
	     },
	     "can't open req.txt",
	     {},
	     {"n0001"},
	     {500}},
	    {"a device id too long for a request",
	     [](UemisDevice &d) { d.device_id = std::string(3000, '7'); },
	     "Uemis Zurich: a request to the dive computer was too long.\nDisconnect/reconnect the dive "
	     "computer\nand click Retry",
	     {},
	     {"n0001", "n0002"},
	     {500, 500}},
	    {"garbled logs",
	     [](UemisDevice &d) {
		     d.answer = [&d](const std::string &request) -> std::vector<std::string> {
			     if (request.rfind("getDivelogs", 0) == 0)
				     return {"1megetDivelogs{divelog{1.0{object_id{{{{{date{ts{{\\{{file_"
					     "content{bin{!!"};
			     return d.device_answer(request);
		     };
	     },
	     "Dive ? could not be read: the answer of the dive computer ended inside its record; it "
	     "was not downloaded",
	     {},
	     {"n0001", "n0002"},
	     {500, 500}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		uemis_forget_earlier_downloads();
		UemisDevice device(200);
		device.dives = {device_dive(1), device_dive(2), device_dive(3)};
		device.logs_per_block = 3;
		c.set_up(device);
		if (c.result == STOPPED_AFTER_NONE)
			device.dives.clear();
		EXPECT_EQ(download(device), c.result);
		EXPECT_EQ(downloaded_ids(table), c.ids);
		std::vector<std::string> triggers = device.triggers();
		triggers.resize(std::min(triggers.size(), c.first_triggers.size()));
		EXPECT_EQ(triggers, c.first_triggers);
		std::vector<int> pauses = device.pauses;
		pauses.resize(std::min(pauses.size(), c.first_pauses.size()));
		EXPECT_EQ(pauses, c.first_pauses);
		if (!c.ids.empty()) {
			// the record inside the log came whole through the parts
			EXPECT_EQ(table.dives[2]->dc.samples, 3);
			EXPECT_EQ(table.dives[2]->dc.sample[2].time.seconds, 180);
		}
	}
}

TEST_F(UemisDownload, RequestFileThatCannotBeUsed)
{
	EXPECT_EQ(download_from("/nonexistent/UEMISSDA"), "Uemis init failed");
	EXPECT_EQ(download_from(""), "Uemis init failed");
	UemisDevice device(12);
	write_file(device.file("req.txt"), "nAB1200000013getDeviceId{{AB12");
	EXPECT_EQ(download(device), "Uemis init failed");
	EXPECT_TRUE(device.requests().empty());
}

TEST_F(UemisDownload, DivesWithTheirDetails)
{
	UemisDevice device;
	device.logs_per_block = 2;
	device.dives = {device_dive(1), device_dive(2), device_dive(3)};
	device.dives[0].number = 17;
	device.dives[0].details =
	    "notes{string{Nice dive{nickname{string{Anna{nickname{string{ {nickname{"
	    "string{Ben{u8DiveSuit{int{1{u8DiveSuitType{int{5{u8SuitThickness{int{9{f32Weight{"
	    "float{4.5{notes{string{with \\{braces\\}{";
	UemisRecord pounds(2);
	pounds.u8(24, 1).sample({60, 700});
	device.dives[1].record = pounds.base64();
	device.dives[1].details = "f32Weight{float{10{";
	device.dives[2].details = "f32Weight{float{nan{";
	EXPECT_EQ(download(device), "");
	ASSERT_EQ(downloaded_ids(table), (std::vector<int>{1, 2, 3}));
	const struct dive *first = table.dives[0];
	EXPECT_EQ(first->number, 17);
	EXPECT_STREQ(first->notes, "Nice dive with {braces\\}");
	EXPECT_STREQ(first->buddy, "Anna,Ben");
	EXPECT_STREQ(first->suit, "wetsuit full suit");
	EXPECT_EQ(first->weightsystem[0].weight.grams, 4500);
	EXPECT_STREQ(first->weightsystem[0].description, "unknown");
	EXPECT_EQ(first->when, 1772445660); // 2026-03-02 10:01
	EXPECT_STREQ(first->dc.model, "Uemis Zurich");
	EXPECT_EQ(first->dc.deviceid, 0x00ab12cdu);
	EXPECT_TRUE(first->downloaded);
	EXPECT_EQ(first->dc.samples, 3);
	EXPECT_EQ(table.dives[1]->number, 0);
	EXPECT_EQ(table.dives[1]->weightsystem[0].weight.grams, 4536);
	EXPECT_EQ(table.dives[2]->weightsystem[0].weight.grams, 0);
	// two blocks of logs, each log with its details record
	std::vector<std::string> requests = device.requests();
	std::vector<std::string> names;
	for (const std::string &r : requests)
		names.push_back(r.substr(0, r.find('{')));
	EXPECT_EQ(names, (std::vector<std::string>{"getDeviceId", "initSession", "processSync", "getDivelogs",
						   "getDive", "getDive", "getDivelogs", "getDive",
						   "getDivelogs", "terminateSync"}));
	// nothing of the log changed
	EXPECT_EQ(dive_table.nr, 0);
}

TEST_F(UemisDownload, ContinuesAfterTheDivesInTheLog)
{
	UemisDevice device;
	device.dives = {device_dive(1), device_dive(2), device_dive(3)};
	struct dive *known = alloc_dive();
	known->dc.model = strdup("Uemis Zurich");
	known->dc.deviceid = 0x00ab12cd;
	known->dc.diveid = 2;
	TestDive owner(known);
	ScopedDiveTable log({known});
	EXPECT_EQ(download(device), "");
	EXPECT_EQ(downloaded_ids(table), std::vector<int>{3});
	EXPECT_EQ(device.requests()[3], "getDivelogs{sync{notempty{2{{{");
	EXPECT_EQ(device.requests()[4], "getDive{sync{notempty{2{{{");
}

TEST_F(UemisDownload, DeletedDetailsRecordRemovesItsDive)
{
	UemisDevice device;
	device.logs_per_block = 4;
	device.dives = {device_dive(1), device_dive(2), device_dive(3), device_dive(4)};
	device.dives[1].deleted = true;
	EXPECT_EQ(download(device), "");
	EXPECT_EQ(downloaded_ids(table), (std::vector<int>{1, 3, 4}));
	for (int i = 0; i < table.nr; i++)
		EXPECT_EQ(table.dives[i]->dc.samples, 3) << i;
}

TEST_F(UemisDownload, EmptyDeviceAndDeviceErrors)
{
	struct Case {
		const char *name;
		int dives;
		std::string terminate, result;
	} cases[] = {
	    {"empty log", 0, "ok{{{", "No dives to download."},
	    {"out of memory", 0, "error{x{Out of Memory{", FULL},
	    {"out of memory after dives", 2, "error{x{Out of Memory{", FULL},
	    {"the device's own text", 1, "error{x{Disk 100%s full, 5%d left{", "Disk 100%s full, 5%d left"},
	    {"an error without a text", 1, "error{x{{",
	     "Uemis Zurich: the dive computer reported an error.\nDisconnect/reconnect the dive "
	     "computer\nand click "
	     "Retry"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		uemis_forget_earlier_downloads();
		UemisDevice device;
		for (int i = 1; i <= c.dives; i++)
			device.dives.push_back(device_dive(i));
		device.terminate = c.terminate;
		EXPECT_EQ(download(device), c.result);
		// the dives that came stay
		EXPECT_EQ(table.nr, c.dives);
	}
}

TEST_F(UemisDownload, AlmostFullFileSystem)
{
	// 3966 files used before: with the device id, session, sync, one block of ten logs and ten
	// details records and spots, 3990 are used for 10 dives
	UemisDevice device(4000, 3966);
	device.logs_per_block = 10;
	device.part_size = 100000;
	for (int i = 1; i <= 10; i++) {
		device.dives.push_back(device_dive(i, 1));
		device.dives.back().spot = 100 + i;
		device.spots[100 + i] = "name{string{Spot " + std::to_string(i) + "{";
	}
	EXPECT_EQ(download(device), ALMOST_FULL);
	EXPECT_EQ(table.nr, 10);
	std::vector<std::string> triggers = device.triggers();
	ASSERT_GE(triggers.size(), 2u);
	EXPECT_EQ(triggers[triggers.size() - 2], "n3990");
	EXPECT_EQ(device.requests().back(), "terminateSync{{");
}

TEST_F(UemisDownload, CancelEndsTheExchangeAndTerminatesTheSync)
{
	UemisDevice device;
	device.dives = {device_dive(1)};
	// the diver cancels while the device prepares the logs
	uemis_pause = [](int milliseconds) {
		UemisDevice::pause_hook(milliseconds);
		if (UemisDevice::current->requests().back().rfind("getDivelogs", 0) == 0)
			import_thread_cancelled = 1;
	};
	EXPECT_EQ(download(device), "Download cancelled");
	EXPECT_EQ(table.nr, 0);
	EXPECT_EQ(device.requests().back(), "terminateSync{{");
}

// A block of logs cut inside a record: the whole dives before it stay, nothing after it is taken,
// and the next download, starting after the last whole dive, brings the rest exactly once.
TEST_F(UemisDownload, CutAnswerKeepsTheWholeDivesAndTheStart)
{
	struct Case {
		const char *name;
		// The block's payload as the device would send it whole, and as it arrives.
		std::function<std::string(const std::string &)> cut;
		std::vector<int> first_ids;
		std::string message;
	} cases[] = {
	    {"the answer ends inside the second record",
	     [](const std::string &p) {
		     size_t second = p.find("object_id{int{2{");
		     return p.substr(0, p.find("file_content{bin{", second) + 17 + 200);
	     },
	     {1},
	     "Dive 2 could not be read: the answer of the dive computer ended inside its record; it was "
	     "not downloaded"},
	    {"a piece lost from inside the first record into the second",
	     [](const std::string &p) {
		     size_t first = p.find("file_content{bin{") + 17;
		     size_t second = p.find("file_content{bin{", first) + 17;
		     size_t second_end = p.find('{', second);
		     // the first record's start, the second record's end: dive 3 follows whole
		     return p.substr(0, first + 400) + p.substr(second_end - 300);
	     },
	     {},
	     "Dive 1 could not be read: the answer of the dive computer ended inside its record; it was "
	     "not downloaded"},
	    {"a piece lost from the first log's date into the second log",
	     [](const std::string &p) {
		     size_t date = p.find("date{ts{") + 15;
		     return p.substr(0, date) + p.substr(p.find("entry{object_id{int{2{"));
	     },
	     {},
	     "Dive 1 could not be read: the answer of the dive computer ended inside its record; it was "
	     "not downloaded"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		uemis_forget_earlier_downloads();
		UemisDevice device;
		device.logs_per_block = 3;
		device.dives = {device_dive(1), device_dive(2), device_dive(3)};
		bool cut_done = false;
		device.answer = [&](const std::string &request) {
			std::vector<std::string> files = device.device_answer(request);
			if (request.rfind("getDivelogs", 0) || cut_done)
				return files;
			cut_done = true;
			return std::vector<std::string>{"1me" + c.cut(joined_payload(files))};
		};
		EXPECT_EQ(download(device), c.message);
		EXPECT_EQ(downloaded_ids(table), c.first_ids);
		for (int i = 0; i < table.nr; i++)
			EXPECT_EQ(table.dives[i]->dc.samples, 3);

		// The diver keeps what came; the next download gets the others whole.
		std::vector<struct dive *> kept(table.dives, table.dives + table.nr);
		table.nr = 0;
		{
			ScopedDiveTable log(kept);
			UemisDevice again;
			again.logs_per_block = 3;
			again.dives = device.dives;
			EXPECT_EQ(download(again), "");
		}
		for (struct dive *d : kept)
			free_test_dive(d);
		std::vector<int> all(c.first_ids);
		for (int id : downloaded_ids(table))
			all.push_back(id);
		EXPECT_EQ(all, (std::vector<int>{1, 2, 3}));
		for (int i = 0; i < table.nr; i++)
			EXPECT_EQ(table.dives[i]->dc.samples, 3);
	}
}

// A record that is no dive log, and details answers that are garbage or read as an empty record
// (the device's answer where it has none, "{{" alone or behind some bytes): each is named once and
// costs only its own dive, also when it is the first record the download asks for, the last, or
// beside other unreadable or deleted records. The next download starts after these dives and
// brings the new ones with their details.
TEST_F(UemisDownload, UnreadableRecordsAffectOnlyTheirDive)
{
	struct Row {
		std::string name;
		std::vector<int> broken_logs;	    // dives whose log record is no dive log
		std::vector<int> deleted;	    // dives whose details record is marked deleted
		std::map<int, std::string> details; // dive -> the answer to the request for its details
	};
	const char *const garbage[] = {
	    "1  this is not a record at all",
	    "1  getDive{dive{1.0{object_id{int{2{logfi",
	    "1  getDive{divespot{1.0{object_id{int{2{",
	    "1  {{",
	    "1  getDive{{",
	    "1  getDive{{{",
	    "1  getDive{x{{",
	};
	const std::string empty = "1  {{";
	const std::string bytes_then_empty = "1  x\x01\xfe#{{";
	const std::string not_a_record = garbage[0];
	const std::string cut_record = garbage[1];
	std::vector<Row> rows;
	for (const char *details : garbage)
		for (int bad : {3, 1})
			rows.push_back({std::string(details) + ", details of dive " + std::to_string(bad),
					{2},
					{},
					{{bad, details}}});
	const std::vector<Row> more = {
	    {"{{ twice, dives 2 and 3", {}, {}, {{2, empty}, {3, empty}}},
	    {"bytes then {{ twice, dives 2 and 3", {}, {}, {{2, bytes_then_empty}, {3, bytes_then_empty}}},
	    {"garbage then {{", {}, {}, {{2, not_a_record}, {3, empty}}},
	    {"{{ then garbage", {}, {}, {{2, empty}, {3, cut_record}}},
	    {"the first and the second", {}, {}, {{1, empty}, {2, bytes_then_empty}}},
	    {"the first three", {}, {}, {{1, empty}, {2, empty}, {3, empty}}},
	    {"the last", {}, {}, {{6, empty}}},
	    {"the last two", {}, {}, {{5, bytes_then_empty}, {6, empty}}},
	    {"two across the end of a block of logs", {}, {}, {{4, empty}, {5, empty}}},
	    {"apart: 2, 4 and 6", {}, {}, {{2, empty}, {4, bytes_then_empty}, {6, empty}}},
	    {"every record",
	     {},
	     {},
	     {{1, empty}, {2, empty}, {3, empty}, {4, empty}, {5, empty}, {6, empty}}},
	    {"after a deleted record", {}, {3}, {{4, empty}, {5, empty}}},
	    {"before a deleted record", {}, {4}, {{2, empty}, {3, empty}}},
	    {"around a dive whose log is no dive log", {3}, {}, {{2, empty}, {4, empty}}},
	    {"log and details of one dive", {3}, {}, {{3, empty}}},
	    {"log and details of one dive, garbage", {3}, {}, {{3, not_a_record}}},
	};
	rows.insert(rows.end(), more.begin(), more.end());
	auto has = [](const std::vector<int> &list, int id) {
		return std::find(list.begin(), list.end(), id) != list.end();
	};
	auto device_dives = [](int count) {
		std::vector<UemisDive> dives;
		for (int id = 1; id <= count; id++) {
			dives.push_back(device_dive(id));
			dives.back().number = 100 + id;
			dives.back().details = "notes{string{Dive " + std::to_string(id) +
					       "{nickname{string{Buddy " + std::to_string(id) + "{";
		}
		return dives;
	};
	auto expect_details = [](const struct dive *d, bool kept) {
		const int id = (int)d->dc.diveid;
		SCOPED_TRACE(id);
		EXPECT_EQ(d->dc.samples, 3);
		if (kept) {
			EXPECT_EQ(d->number, 100 + id);
			EXPECT_STREQ(d->notes, ("Dive " + std::to_string(id)).c_str());
			EXPECT_STREQ(d->buddy, ("Buddy " + std::to_string(id)).c_str());
		} else {
			EXPECT_EQ(d->number, 0);
			EXPECT_EQ(d->notes, nullptr);
			EXPECT_EQ(d->buddy, nullptr);
		}
	};
	for (const Row &row : rows) {
		SCOPED_TRACE(row.name);
		clear_table(&table);
		sites.sites.clear();
		clear_dive_file_data();
		uemis_forget_earlier_downloads();
		{
			UemisDevice device;
			device.logs_per_block = 2;
			device.dives = device_dives(6);
			for (int id : row.broken_logs)
				device.dives[(size_t)id - 1].record = "!!not base64!!";
			for (int id : row.deleted)
				device.dives[(size_t)id - 1].deleted = true;
			device.answer = [&](const std::string &request) -> std::vector<std::string> {
				for (const auto &[id, answer] : row.details)
					if (request ==
					    "getDive{sync{notempty{" + std::to_string(id - 1) + "{{{")
						return {answer};
				return device.device_answer(request);
			};
			// Each block of two logs: its unreadable logs, then its dives without details.
			std::string expected;
			std::vector<int> ids;
			for (int block = 1; block <= 6; block += 2) {
				std::string lines;
				for (int id : {block, block + 1}) {
					if (has(row.broken_logs, id))
						expected +=
						    "\nDive " + std::to_string(id) +
						    " could not be read: its record is not a dive log "
						    "of a Uemis Zurich";
					else if (row.details.count(id))
						lines += "\nThe details of dive " + std::to_string(id) +
							 " (number, notes, buddies) could not be read; the "
							 "dive is kept without them";
					if (!has(row.broken_logs, id) && !has(row.deleted, id))
						ids.push_back(id);
				}
				expected += lines;
			}
			EXPECT_EQ(download(device), expected.substr(1));
			EXPECT_EQ(downloaded_ids(table), ids);
			for (int i = 0; i < table.nr; i++)
				expect_details(table.dives[i],
					       !row.details.count((int)table.dives[i]->dc.diveid));
			keep_all();
		}
		// Two new dives on the device: the next download starts after the six and reads their
		// details.
		UemisDevice again;
		again.logs_per_block = 2;
		again.dives = device_dives(8);
		EXPECT_EQ(download(again), "");
		EXPECT_EQ(downloaded_ids(table), (std::vector<int>{7, 8}));
		for (int i = 0; i < table.nr; i++)
			expect_details(table.dives[i], true);
		EXPECT_EQ(again.requests()[3], "getDivelogs{sync{notempty{6{{{");
	}
}

// A device that falls silent and a diver who cancels: the download ends at once with words for
// it, and every dive that came whole with its details stays.
TEST_F(UemisDownload, DownloadsThatEndEarlyKeepTheWholeDives)
{
	struct Case {
		const char *name;
		const char *stop_at; // the request at which the device falls silent or the diver cancels
		bool cancel;
		std::string result;
		std::vector<int> ids;
	} cases[] = {
	    {"silent before the second block",
	     "getDivelogs{sync{notempty{2{{{",
	     false,
	     "Uemis Zurich: the dive computer stopped answering after 2 dives.\nDisconnect/reconnect the "
	     "dive computer\nand click Retry",
	     {1, 2}},
	    {"silent at the details of the fourth dive",
	     "getDive{sync{notempty{3{{{",
	     false,
	     "Uemis Zurich: the dive computer stopped answering after 3 dives.\nDisconnect/reconnect the "
	     "dive computer\nand click Retry",
	     {1, 2, 3}},
	    {"cancel before the second block",
	     "getDivelogs{sync{notempty{2{{{",
	     true,
	     "Download cancelled; the 2 dives received are kept",
	     {1, 2}},
	    {"cancel at the details of the fourth dive",
	     "getDive{sync{notempty{3{{{",
	     true,
	     "Download cancelled; the 3 dives received are kept",
	     {1, 2, 3}},
	    {"cancel at the details of the second dive",
	     "getDive{sync{notempty{1{{{",
	     true,
	     "Download cancelled; the dive received is kept",
	     {1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		uemis_forget_earlier_downloads();
		import_thread_cancelled = 0;
		uemis_answer_timeout = 3000;
		UemisDevice device(4000);
		device.logs_per_block = 2;
		for (int id = 1; id <= 5; id++)
			device.dives.push_back(device_dive(id));
		stop_at(device, c.stop_at, c.cancel);
		EXPECT_EQ(download(device), c.result);
		EXPECT_TRUE(stopped);
		EXPECT_EQ(downloaded_ids(table), c.ids);
		for (int i = 0; i < table.nr; i++)
			EXPECT_EQ(table.dives[i]->dc.samples, 3);
		std::vector<std::string> requests = device.requests();
		auto at = std::find(requests.begin(), requests.end(), c.stop_at);
		ASSERT_NE(at, requests.end());
		if (c.cancel) {
			// the sync is still ended
			EXPECT_EQ(requests.end() - at, 2);
			EXPECT_EQ(requests.back(), "terminateSync{{");
		} else {
			// a silent device is asked nothing more, and waited for about the time limit
			EXPECT_EQ(requests.end() - at, 1);
			int waited = 0;
			for (auto p = device.pauses.rbegin(); p != device.pauses.rend() && *p != 500; ++p)
				waited += *p;
			EXPECT_GE(waited, 3000);
			EXPECT_LT(waited, 5000);
		}
	}
	import_thread_cancelled = 0;
}

// A dive whose spot never came (the device fell silent or the diver cancelled on its request) is
// not kept: the next download starts before it and brings it with its site.
TEST_F(UemisDownload, DiveWhoseSpotNeverCameIsReadWholeNextTime)
{
	struct Case {
		const char *name;
		bool cancel;
		std::string result;
	} cases[] = {
	    {"silent at the spot of the second dive", false,
	     "Uemis Zurich: the dive computer stopped answering after 1 dives.\nDisconnect/reconnect the "
	     "dive computer\nand click Retry"},
	    {"cancel at the spot of the second dive", true, "Download cancelled; the dive received is kept"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		clear_dive_file_data();
		uemis_forget_earlier_downloads();
		import_thread_cancelled = 0;
		uemis_answer_timeout = 3000;
		std::vector<UemisDive> dives;
		std::map<int, std::string> spots;
		for (int id = 1; id <= 3; id++) {
			dives.push_back(device_dive(id));
			dives.back().spot = 10 + id;
			spots[10 + id] = "name{string{Spot " + std::to_string(id) + "{latitude{float{" +
					 std::to_string(id) + "{longitude{float{-" + std::to_string(id) + "{";
		}
		{
			UemisDevice device(4000);
			device.logs_per_block = 3;
			device.dives = dives;
			device.spots = spots;
			stop_at(device, "getDivespot{sync{notempty{12{{{", c.cancel);
			EXPECT_EQ(download(device), c.result);
			EXPECT_TRUE(stopped);
			EXPECT_EQ(downloaded_ids(table), std::vector<int>{1});
			keep_all();
		}
		import_thread_cancelled = 0;
		after_pause = nullptr;
		uemis_pause = UemisDevice::pause_hook;

		UemisDevice again(4000);
		again.logs_per_block = 3;
		again.dives = dives;
		again.spots = spots;
		EXPECT_EQ(download(again), "");
		EXPECT_EQ(downloaded_ids(table), (std::vector<int>{2, 3}));
		keep_all();
		ASSERT_EQ(dive_table.nr, 3);
		for (int i = 0; i < 3; i++) {
			const struct dive *d = dive_table.dives[i];
			SCOPED_TRACE(i);
			EXPECT_EQ(d->dc.diveid, (uint32_t)i + 1);
			EXPECT_EQ(d->dc.samples, 3);
			const struct dive_site *ds = get_dive_site_for_dive(d);
			ASSERT_NE(ds, nullptr);
			EXPECT_EQ(ds->name, "Spot " + std::to_string(i + 1));
			EXPECT_EQ(ds->latitude.udeg, (i + 1) * 1000000);
			EXPECT_EQ(ds->longitude.udeg, -(i + 1) * 1000000);
		}
	}
}

// The progress bar follows the dives read, not the answer files of the device.
TEST_F(UemisDownload, ProgressFollowsTheDives)
{
	UemisDevice device(4000);
	device.logs_per_block = 2;
	for (int id = 1; id <= 6; id++)
		device.dives.push_back(device_dive(id));
	std::vector<double> seen;
	size_t requests = 0;
	uemis_pause = pause_then;
	after_pause = [&] {
		std::vector<std::string> now = device.requests();
		if (now.size() != requests && now.back().rfind("getDive{", 0) == 0)
			seen.push_back(progress_bar_fraction);
		requests = now.size();
	};
	EXPECT_EQ(download(device), "");
	EXPECT_EQ(progress_bar_fraction, 1.0);
	ASSERT_EQ(seen.size(), 6u);
	EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
	EXPECT_EQ(seen[0], 0.0);
	// half the dives read, the bar is well along
	EXPECT_GE(seen[3], 0.4);
}

// A request file that cannot take the trigger: said as a failed write, not waited on.
TEST_F(UemisDownload, FailedTriggerWriteIsReported)
{
	UemisDevice device(200);
	device.dives = {device_dive(1)};
	// the file system takes the request text but not the file number written behind it
	const std::string request = "n000100000013getDeviceId{{";
	struct rlimit saved;
	getrlimit(RLIMIT_FSIZE, &saved);
	struct rlimit limit = saved;
	limit.rlim_cur = request.size();
	void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
	setrlimit(RLIMIT_FSIZE, &limit);
	const std::string result = download(device);
	setrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, old_handler);
	EXPECT_EQ(result, SHORT_WRITE);
	EXPECT_EQ(table.nr, 0);
	// no answer is waited for
	EXPECT_TRUE(device.pauses.empty());
}

// A folder without answer files is no device: it is said so and nothing is written there.
TEST_F(UemisDownload, FolderWithoutAnswerFiles)
{
	for (bool with_ans : {false, true}) {
		SCOPED_TRACE(with_ans ? "an empty ANS folder" : "no ANS folder");
		TempDir folder;
		if (with_ans)
			mkdir(folder.file("ANS").c_str(), 0755);
		write_file(folder.file("notes.txt"), "mine");
		const auto before = folder_contents(folder.path());
		EXPECT_EQ(
		    download_from(folder.path().c_str()),
		    "The folder " + folder.path() +
			" is not a Uemis Zurich: it holds no answer files (ANS). Nothing was written to "
			"it.");
		EXPECT_EQ(folder_contents(folder.path()), before);
		EXPECT_EQ(table.nr, 0);
	}
}

// Folders laid out to send the download's writes elsewhere, to hold it or to fill the memory:
// each is refused with a message, returns, and leaves everything outside the folder as it was.
TEST_F(UemisDownload, HostileFoldersAreRefused)
{
	struct Case {
		const char *name;
		std::function<void(UemisDevice &, const std::string &outside)> set_up;
		std::string message;
	} cases[] = {
	    {"req.txt is a link to a file outside",
	     [](UemisDevice &d, const std::string &outside) {
		     symlink((outside + "/diary.txt").c_str(), d.file("req.txt").c_str());
	     },
	     "Uemis Zurich: req.txt in the folder of the dive computer is a link or a special file; it was "
	     "not used"},
	    {"req.txt is a link to nowhere",
	     [](UemisDevice &d, const std::string &outside) {
		     symlink((outside + "/new.txt").c_str(), d.file("req.txt").c_str());
	     },
	     "Uemis Zurich: req.txt in the folder of the dive computer is a link or a special file; it was "
	     "not used"},
	    {"req.txt is a second name of a file outside",
	     [](UemisDevice &d, const std::string &outside) {
		     link((outside + "/diary.txt").c_str(), d.file("req.txt").c_str());
	     },
	     "Uemis Zurich: req.txt in the folder of the dive computer is a link or a special file; it was "
	     "not used"},
	    {"the first answer file is a FIFO",
	     [](UemisDevice &d, const std::string &) {
		     unlink(d.file("ANS/ANS0.TXT").c_str());
		     mkfifo(d.file("ANS/ANS0.TXT").c_str(), 0644);
		     d.silent = true;
	     },
	     "Uemis Zurich: ANS/ANS0.TXT in the folder of the dive computer is a link or a special file; it "
	     "was not used"},
	    {"an answer file is a link to a file outside",
	     [](UemisDevice &d, const std::string &outside) {
		     unlink(d.file("ANS/ANS0.TXT").c_str());
		     symlink((outside + "/diary.txt").c_str(), d.file("ANS/ANS0.TXT").c_str());
		     d.silent = true;
	     },
	     "Uemis Zurich: ANS/ANS0.TXT in the folder of the dive computer is a link or a special file; it "
	     "was not used"},
	    {"the answer folder is a link to a folder outside",
	     [](UemisDevice &d, const std::string &outside) {
		     std::filesystem::remove_all(d.file("ANS"));
		     mkdir((outside + "/ANS").c_str(), 0755);
		     write_file(outside + "/ANS/ANS0.TXT", "");
		     symlink((outside + "/ANS").c_str(), d.file("ANS").c_str());
	     },
	     "Uemis Zurich: ANS in the folder of the dive computer is a link or a special file; it was not "
	     "used"},
	    {"an answer file larger than any answer",
	     [](UemisDevice &d, const std::string &) {
		     d.answer = [](const std::string &) -> std::vector<std::string> {
			     return {"1  " + std::string(300 * 1024, 'x')};
		     };
	     },
	     "Uemis Zurich: the answer file ANS/ANS0.TXT is larger than 256 kB, more than the dive "
	     "computer sends; the download stopped"},
	    {"a multi-part answer that does not end",
	     [](UemisDevice &d, const std::string &) {
		     d.answer = [](const std::string &) {
			     return std::vector<std::string>(40, "1m " + std::string(200 * 1024, 'x'));
		     };
	     },
	     "Uemis Zurich: an answer of the dive computer grew beyond 2048 kB, more than it sends; the "
	     "download stopped"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		clear_table(&table);
		TempDir outside;
		write_file(outside.file("diary.txt"), "my own words");
		UemisDevice device(20);
		device.dives = {device_dive(1)};
		c.set_up(device, outside.path());
		const auto before = folder_contents(outside.path());
		EXPECT_EQ(download(device), c.message);
		EXPECT_EQ(folder_contents(outside.path()), before);
		EXPECT_EQ(table.nr, 0);
	}
}

} // namespace
