// The Uemis Zurich download against a simulated device: the request file byte by byte, answers
// that come late, in parts or not at all, device errors, full file systems, deleted details
// records, dive spots, and a download that continues after the dives already in the log.
#include "core/download/uemis-downloader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/divelist.h"
#include "core/divesite.h"
#include "core/parse.h"
#include "dive_helpers.h"
#include "uemis_sim.h"

namespace
{

// Expected in three situations: no answer file is left, the device never answers, or it reports
// "Out of Memory". The text alone therefore does not tell which one occurred.
const char *const FULL =
    "Uemis Zurich: the file system is full.\nDisconnect/reconnect the dive computer\nand "
    "click Retry";
// Here Retry stands in quotes and in FULL it does not; the tests compare whole strings, so the two
// texts can't be swapped.
const char *const ALMOST_FULL =
    "Uemis Zurich: the file system is almost full.\nDisconnect/reconnect the dive "
    "computer\nand click 'Retry'";

// Derives every value from the id, so a mixed-up dive shows. Id 1 is dated 2026-03-02T10:01:00,
// since 1 % 28 + 1 = 2 and 1 % 60 = 1, and its first sample is {60, 610}. The sample values are
// cut to 16 bits, so with three samples the ids stay distinct only up to 650.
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

// Keeps the order of the table, so comparing with a list of ids checks the order of the dives as
// well as which ones came.
std::vector<int> downloaded_ids(const struct dive_table &table)
{
	std::vector<int> ids;
	for (int i = 0; i < table.nr; i++)
		ids.push_back((int)table.dives[i]->dc.diveid);
	return ids;
}

// Holds the table that a download fills and resets the global state around it: the pause hook,
// what the downloader remembers of earlier downloads, the cancel flag and the dive sites.
class UemisDownload : public testing::Test
{
      protected:
	void SetUp() override
	{
		// The downloader waits through this hook; the simulated one lets a test read the waits
		// from device.pauses. It is set before each test because the cancel test replaces it and
		// TearDown does not put it back.
		uemis_pause = UemisDevice::pause_hook;
		uemis_forget_earlier_downloads();
		import_thread_cancelled = 0;
		// Deletes the first site until none is left. Counting an index up instead would skip
		// sites, as the table shrinks with each deletion.
		while (dive_site_table.nr)
			delete_dive_site(dive_site_table.dive_sites[0]->uuid);
	}
	void TearDown() override
	{
		// The dives go first, because clear_table() needs the array to reach them; the array
		// itself is freed afterwards.
		clear_table(&table);
		free(table.dives);
		while (dive_site_table.nr)
			delete_dive_site(dive_site_table.dive_sites[0]->uuid);
		import_thread_cancelled = 0;
	}
	// Runs a download from the device; the result text, or "" for none.
	std::string download(const UemisDevice &device) { return download_from(device.path().c_str()); }
	// Takes a bare path so that a test can also name a place where there is no device. The path is
	// only pointed to and must stay valid until the import returns. A null result becomes "",
	// which lets the tests compare strings without a null check.
	std::string download_from(const char *path)
	{
		device_data_t data = {};
		data.devname = path;
		data.download_table = &table;
		const char *result = do_uemis_import(&data);
		return result ? result : "";
	}
	// Starts zeroed, so TearDown can free the null array of a test that downloaded nothing.
	struct dive_table table = {};
};

TEST_F(UemisDownload, RequestFileByteByByte)
{
	// two answer files: the device id is asked for and answered, then there is no room left
	UemisDevice device(2);
	EXPECT_EQ(download(device), FULL);
	// The parts are "n", the four-digit request number 0001, the length of the request in eight
	// digits, the request, and the number again. "getDeviceId{{" has 13 characters, hence
	// 00000013.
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
	// 11211469 is the device id 0x00ab12cd in decimal. The number in getDivelogs and getDive is
	// one below the wanted dive: 0 brings dive 1. The second getDivelogs, with 1, finds nothing
	// more, and that ends the exchange.
	EXPECT_EQ(device.requests(),
		  (std::vector<std::string>{"getDeviceId{{", "initSession{11211469{{", "processSync{{",
					    "getDivelogs{sync{notempty{0{{{", "getDive{sync{notempty{0{{{",
					    "getDivelogs{sync{notempty{1{{{", "terminateSync{{"}));
	// the number goes on from the one in the request file
	std::vector<std::string> triggers = device.triggers();
	// front() on an empty vector is undefined, so the test has to stop here if no request was
	// made.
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
		// These two lists hold only the start of the exchange. A trigger with "n" sends a new
		// request and one with "r" asks again for an answer that is not ready; both use up a
		// number.
		std::vector<std::string> first_triggers;
		// Waits in milliseconds. Each answer that is not ready adds 500 up to 2000, and the next
		// new request starts at 500 again: four late answers give 500, 1000, 1500, 2000, 2000,
		// then 500.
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
	     FULL,
	     {},
	     {"n0001", "r0002"},
	     {500, 1000}},
	    {"req.txt cannot be opened",
	     [](UemisDevice &d) {
		     d.on_request = [&d](const std::string &request) {
			     // The file is swapped for a directory only once the first request is out, so it
			     // is the opening for the second request that fails. The unlink has to come first,
			     // because mkdir fails on a name that exists.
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
		     // Replaces only the answers to getDivelogs and passes the other requests on to the
		     // device, so the session opens normally and the damaged log is the one thing wrong.
		     // It yields no dive and no error of its own.
		     d.answer = [&d](const std::string &request) -> std::vector<std::string> {
			     if (request.rfind("getDivelogs", 0) == 0)
				     return {"1megetDivelogs{divelog{1.0{object_id{{{{{date{ts{{\\{{file_"
					     "content{bin{!!"};
			     return d.device_answer(request);
		     };
	     },
	     "No dives to download.",
	     {},
	     {"n0001", "n0002"},
	     {500, 500}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The cases share the fixture's table and the downloader's memory. Without both resets a
		// case would begin with the dives of the one before.
		clear_table(&table);
		uemis_forget_earlier_downloads();
		UemisDevice device(200);
		device.dives = {device_dive(1), device_dive(2), device_dive(3)};
		device.logs_per_block = 3;
		// Runs after the common settings so that a case can override them.
		c.set_up(device);
		if (c.result == FULL)
			device.dives.clear();
		EXPECT_EQ(download(device), c.result);
		EXPECT_EQ(downloaded_ids(table), c.ids);
		std::vector<std::string> triggers = device.triggers();
		// Shortens the list but never pads it: an exchange that ended too early stays short and
		// fails the comparison below.
		triggers.resize(std::min(triggers.size(), c.first_triggers.size()));
		EXPECT_EQ(triggers, c.first_triggers);
		std::vector<int> pauses = device.pauses;
		pauses.resize(std::min(pauses.size(), c.first_pauses.size()));
		EXPECT_EQ(pauses, c.first_pauses);
		if (!c.ids.empty()) {
			// the record inside the log came whole through the parts
			EXPECT_EQ(table.dives[2]->dc.samples, 3);
			// The third sample was built at 60 * 3 = 180 seconds.
			EXPECT_EQ(table.dives[2]->dc.sample[2].time.seconds, 180);
		}
	}
}

TEST_F(UemisDownload, RequestFileThatCannotBeUsed)
{
	EXPECT_EQ(download_from("/nonexistent/UEMISSDA"), "Uemis init failed");
	EXPECT_EQ(download_from(""), "Uemis init failed");
	UemisDevice device(12);
	// The layout is that of a proper request file, but AB12 stands where the four digits of the
	// number belong. The download gives up before it sends a request.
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
	// Fields may repeat. The two notes are joined with a space and the nicknames with a comma,
	// while the blank nickname is dropped. The backslash before an opening brace is removed and
	// the one before a closing brace stays. Suit 1 with type 5 reads "wetsuit full suit", and
	// thickness 9 adds no text.
	device.dives[0].details =
	    "notes{string{Nice dive{nickname{string{Anna{nickname{string{ {nickname{"
	    "string{Ben{u8DiveSuit{int{1{u8DiveSuitType{int{5{u8SuitThickness{int{9{f32Weight{"
	    "float{4.5{notes{string{with \\{braces\\}{";
	UemisRecord pounds(2);
	// This u8 value makes the weight in the details count as pounds: 10 becomes 4536 grams,
	// whereas the 4.5 of the first dive, whose record lacks it, becomes 4500.
	pounds.u8(24, 1).sample({60, 700});
	device.dives[1].record = pounds.base64();
	device.dives[1].details = "f32Weight{float{10{";
	// A weight that is not a number must end up as 0 grams.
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
	// Cuts each request at its first brace, leaving the command, so that the order can be compared
	// without the parameters.
	std::vector<std::string> names;
	for (const std::string &r : requests)
		names.push_back(r.substr(0, r.find('{')));
	// Three dives at two per block make blocks of two and one; the last getDivelogs brings nothing
	// and leads to terminateSync.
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
	// Model and device id are those a downloaded dive gets, which marks this one as coming from
	// the same device.
	known->dc.model = strdup("Uemis Zurich");
	known->dc.deviceid = 0x00ab12cd;
	known->dc.diveid = 2;
	// Locals are destroyed in reverse order, so the log lets go of the dive before its owner does.
	TestDive owner(known);
	ScopedDiveTable log({known});
	EXPECT_EQ(download(device), "");
	EXPECT_EQ(downloaded_ids(table), std::vector<int>{3});
	// Index 3 is the first request after getDeviceId, initSession and processSync. It starts from
	// 2, the highest id in the log, so dives 1 and 2 are not fetched again.
	EXPECT_EQ(device.requests()[3], "getDivelogs{sync{notempty{2{{{");
	EXPECT_EQ(device.requests()[4], "getDive{sync{notempty{2{{{");
}

// All four logs come in one block, so dive 2 is already known when its details record turns out to
// be deleted. Taking it out of the middle must not shift the details of dives 3 and 4.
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

// The answer to terminateSync decides the final text. An error there replaces the result even when
// dives were received. The text with %s and %d has to come back unchanged, which it would not if
// it were used as a format.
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
	// Large enough for the answers to come whole; the count above allows one file for the block of
	// ten logs.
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
	// The last trigger belongs to terminateSync, so this one is the last of the download proper:
	// no further block is asked for.
	EXPECT_EQ(triggers[triggers.size() - 2], "n3990");
	EXPECT_EQ(device.requests().back(), "terminateSync{{");
}

TEST_F(UemisDownload, DiveSpotsNameAndPlaceTheSites)
{
	// Exists before the download under the name that spot 6 carries, and has no position.
	uint32_t blue_hole = create_dive_site("Blue Hole", 1);
	UemisDevice device;
	device.logs_per_block = 4;
	device.dives = {device_dive(1), device_dive(2), device_dive(3), device_dive(4)};
	device.dives[0].spot = 5;
	device.dives[1].spot = 6;
	device.dives[2].spot = 9; // not on the device
	// The blank region is left out of the site's name, and 27.5 degrees are stored as 27500000
	// millionths.
	device.spots[5] =
	    "name{string{Reef{region{string{ {country{string{Egypt{latitude{float{27.5{longitude{float{"
	    "34.25{";
	device.spots[6] = "name{string{Blue Hole{latitude{float{95{longitude{float{12{";
	EXPECT_EQ(download(device), "");
	ASSERT_EQ(table.nr, 4);
	struct dive_site *reef = get_dive_site_by_uuid(table.dives[0]->dive_site_uuid);
	ASSERT_NE(reef, nullptr);
	EXPECT_STREQ(reef->name, "Reef, Egypt");
	EXPECT_EQ(reef->latitude.udeg, 27500000);
	EXPECT_EQ(reef->longitude.udeg, 34250000);
	// the name is taken: the dive joins that site, whose place stays as it was
	EXPECT_EQ(table.dives[1]->dive_site_uuid, blue_hole);
	EXPECT_EQ(get_dive_site_by_uuid(blue_hole)->latitude.udeg, 0);
	// An unknown spot and a dive without a spot both leave the dive without a site.
	EXPECT_EQ(table.dives[2]->dive_site_uuid, 0u);
	EXPECT_EQ(table.dives[3]->dive_site_uuid, 0u);
	EXPECT_EQ(dive_site_table.nr, 2);
}

TEST_F(UemisDownload, CancelEndsTheExchangeAndTerminatesTheSync)
{
	UemisDevice device;
	device.dives = {device_dive(1)};
	// the diver cancels while the device prepares the logs
	uemis_pause = [](int milliseconds) {
		UemisDevice::pause_hook(milliseconds);
		// Picks the pause that follows a getDivelogs request. The session and sync are open by
		// then, so terminateSync still has to be sent after the cancel.
		if (UemisDevice::current->requests().back().rfind("getDivelogs", 0) == 0)
			import_thread_cancelled = 1;
	};
	EXPECT_EQ(download(device), "Download cancelled");
	EXPECT_EQ(table.nr, 0);
	EXPECT_EQ(device.requests().back(), "terminateSync{{");
}

} // namespace
