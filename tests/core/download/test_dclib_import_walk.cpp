// The import driver's walk of whole downloads from the in-memory device of the simulated dive
// computers: where it stops, unreadable dives, device events, cancel, dump mode, open failures,
// the custom I/O table and the library log file.
#include "dclib_import_helpers.h"

#include "core/download/downloaded-dives.h"

namespace
{

// ---- whole downloads ---------------------------------------------------------------------------

TEST(DclibImportWalk, StopsAtTheFirstDiveAlreadyInTheLog)
{
	Download dl(5);
	LogDives log({dl.log_dive(2)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	ASSERT_EQ(downloadTable.nr, 2);
	EXPECT_EQ(downloadTable.dives[0]->dc.diveid, calculate_diveid(dive_bytes(0).data(), 4));
	EXPECT_TRUE(downloadTable.dives[0]->downloaded);
	EXPECT_STREQ(downloadTable.dives[1]->dc.model, "Suunto Vyper");
	EXPECT_TRUE(has_text_starting("Already downloaded dive at "));
	EXPECT_FALSE(has_text_starting("No new dives"));
	EXPECT_EQ(dl.model.closes, 1);
	EXPECT_EQ(dl.data.device, nullptr);
	EXPECT_EQ(dl.data.context, nullptr);
}

// A family whose driver has read the whole memory before the first dive looks at every dive: the
// ones in the log are left out, whatever their place among the new ones. Others stop at the first.
TEST(DclibImportWalk, WholeMemoryFamiliesSkipTheDivesInTheLog)
{
	const struct {
		const char *vendor, *product;
		std::vector<unsigned int> arrived;
	} cases[] = {
	    {"Suunto", "Vyper", {0}},
	    {"Heinrichs Weikamp", "OSTC Mk2", {0, 2, 4}},
	    {"Mares", "Nemo", {0, 2, 4}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.product);
		Download dl(5, descriptor_of(c.vendor, c.product));
		LogDives log({dl.log_dive(1), dl.log_dive(3)});
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		std::vector<unsigned int> arrived;
		for (int i = 0; i < downloadTable.nr; i++)
			for (unsigned int k = 0; k < 5; k++)
				if (downloadTable.dives[i]->dc.diveid ==
				    calculate_diveid(dive_bytes(k).data(), 4))
					arrived.push_back(k);
		EXPECT_EQ(arrived, c.arrived);
		EXPECT_TRUE(has_text_starting("Already downloaded dive at "));
		EXPECT_FALSE(has_text_starting("No new dives"));
	}
}

TEST(DclibImportWalk, ForcedDownloadTakesEveryDive)
{
	Download dl(5);
	dl.data.force_download = true;
	dl.data.create_new_trip = true;
	downloaded_sites sites;
	dl.data.download_sites = &sites;
	{
		LogDives log({dl.log_dive(2)});
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	}
	ASSERT_EQ(downloadTable.nr, 5);
	EXPECT_FALSE(has_text_starting("Already downloaded"));
	EXPECT_DOUBLE_EQ(progress_bar_fraction, 1.0);
	// The trip is made when the dives are taken in, by the thread that owns the log.
	EXPECT_EQ(dive_trip_list, nullptr);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(downloadTable.dives[i]->divetrip, nullptr) << i;
	record_downloaded_dives(&downloadTable, &sites, std::vector<bool>(5, true));
	ASSERT_EQ(dive_table.nr, 5);
	ASSERT_NE(dive_trip_list, nullptr);
	EXPECT_EQ(dive_trip_list->nrdives, 5);
	EXPECT_EQ(dive_trip_list->next, nullptr);
	clear_dive_file_data();
}

TEST(DclibImportWalk, NothingNewWhenTheNewestDiveIsPresent)
{
	Download dl(3);
	LogDives log({dl.log_dive(0)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 0);
	ASSERT_GE(g_texts.size(), 2u);
	EXPECT_EQ(g_texts[g_texts.size() - 2].rfind("Already downloaded dive at ", 0), 0u);
	EXPECT_EQ(g_texts.back(), "No new dives downloaded from dive computer");
}

TEST(DclibImportWalk, SameStartTimeCountsWhenIdentifiersCannotTell)
{
	Download dl(3);
	struct dive *old = alloc_dive();
	old->dc.model = strdup("Suunto Vyper");
	old->when = old->dc.when = 1589882400; // dive 1's start, 2020-05-19 10:00; no dive id
	LogDives log({old});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
}

// A dive that cannot be read is named, skipped and counted; the older dives still come, and the
// download does not end as a success.
TEST(DclibImportWalk, UnreadableDivesAreReportedAndTheWalkGoesOn)
{
	struct Case {
		const char *name;
		std::function<void(Download &)> damage;
		int recorded;
		const char *report; // the first unreadable dive's report
		const char *result;
	};
	const Case cases[] = {
	    {"samples refused, date known",
	     [](Download &dl) { dl.scripts[2].samples_status = DC_STATUS_DATAFORMAT; }, 3, "Dive 3 (",
	     "One dive could not be read and was left out: Dive 3 ("},
	    {"too short for the parser", [](Download &dl) { dl.model.dives[1].resize(3); }, 3,
	     "Dive 2 could not be read: Error registering the data",
	     "One dive could not be read and was left out: Dive 2 could not be read: Error registering the "
	     "data"},
	    {"handed over empty by the driver",
	     [](Download &dl) {
		     dl.model.dives[0].clear();
		     dl.model.dives[3].clear();
	     },
	     2, "Dive 1 could not be read: the dive computer did not deliver it",
	     "2 dives could not be read and were left out; the first: Dive 1 could not be read: the dive "
	     "computer did not deliver it"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Download dl(4);
		c.damage(dl);
		g_texts.clear();
		const char *result = do_dclib_import(&dl.data);
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(std::string(result).rfind(c.result, 0), 0u) << result;
		EXPECT_EQ(downloadTable.nr, c.recorded);
		EXPECT_TRUE(has_text_starting(c.report));
		EXPECT_FALSE(has_text_starting("No new dives"));
		EXPECT_EQ(dl.model.closes, 1);
	}

	// A skipped dive does not count as present: the next download stops at the dive before it.
	Download dl(4);
	dl.scripts[1].samples_status = DC_STATUS_DATAFORMAT;
	LogDives log({dl.log_dive(2)});
	ASSERT_NE(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
	EXPECT_TRUE(has_text_starting("Already downloaded dive at "));
}

TEST(DclibImportWalk, DeviceEvents)
{
	// Two rows of one family with different models: the reported model picks the better row.
	const dc_descriptor_t *first = nullptr, *second = nullptr;
	find_descriptor([&](const dc_descriptor_t *d) {
		if (first && dc_descriptor_get_type(d) == dc_descriptor_get_type(first) &&
		    dc_descriptor_get_model(d) != dc_descriptor_get_model(first) &&
		    !same_string(dc_descriptor_get_vendor(d), "Suunto")) {
			second = d;
			return true;
		}
		if (!first || dc_descriptor_get_type(d) != dc_descriptor_get_type(first))
			first = same_string(dc_descriptor_get_vendor(d), "Suunto") ? nullptr : d;
		return false;
	});
	ASSERT_NE(second, nullptr);
	{
		Download dl(1, first);
		dl.model.emit_devinfo = true;
		dl.model.devinfo = {dc_descriptor_get_model(second), 7, 4242};
		dl.model.emit_clock = true;
		dl.model.clock = {1234, 1600000000};
		testing::internal::CaptureStderr();
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		std::string err = testing::internal::GetCapturedStderr();
		char expected[200];
		snprintf(expected, sizeof(expected),
			 "EVENT_DEVINFO gave us the correct detected product (model %d instead of %d)\n",
			 (int)dc_descriptor_get_model(second), (int)dc_descriptor_get_model(first));
		EXPECT_NE(err.find(expected), std::string::npos) << err;
		EXPECT_EQ(dl.data.descriptor, second);
		EXPECT_STREQ(dl.data.product, dc_descriptor_get_product(second));
		EXPECT_STREQ(dl.data.vendor, dc_descriptor_get_vendor(second));
		EXPECT_EQ(std::string(dl.data.model), dl.model_text());
		EXPECT_EQ(dl.data.deviceid, calculate_sha1(dc_descriptor_get_model(second), 7, 4242));
		EXPECT_EQ(dl.data.dclib_serial, 4242u);
		ASSERT_EQ(downloadTable.nr, 1);
		EXPECT_EQ(downloadTable.dives[0]->dc.deviceid, dl.data.deviceid);
		EXPECT_TRUE(has_text_starting(std::string("model=") + dc_descriptor_get_product(second) +
					      " firmware=7 serial=4242"));
		EXPECT_TRUE(has_text_starting("Event: systime=1600000000, devtime=1234\n"));
		EXPECT_DOUBLE_EQ(progress_bar_fraction, 1.0);
	}
	{
		Download dl(1, first);
		dl.model.emit_devinfo = true;
		dl.model.devinfo = {0xFFFFF, 1, 2}; // no such row
		testing::internal::CaptureStderr();
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(dl.data.descriptor, first);
		EXPECT_STREQ(dl.data.product, dc_descriptor_get_product(first));
	}
}

// The computer is registered when the download is taken in, also with no dive kept; the walk
// itself leaves the known computers alone.
TEST(DclibImportWalk, SuuntoSerialRegistersTheDeviceOnTheFirstDownload)
{
	Download dl(1, descriptor_of("Suunto", "Vyper"));
	downloaded_sites sites;
	dl.data.download_sites = &sites;
	unsigned int model = dc_descriptor_get_model(dl.data.descriptor);
	dl.model.emit_devinfo = true;
	dl.model.devinfo = {model, 0x010203, 12345678};
	dl.scripts[0].samples.insert(dl.scripts[0].samples.begin() + 1,
				     {DC_SAMPLE_TEMPERATURE, sv_double(24.0)});
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	uint32_t id = calculate_sha1(model, 0x010203, 0x0C22384E);
	EXPECT_EQ(dl.data.deviceid, id);
	EXPECT_EQ(dl.data.dclib_serial, 12345678u);
	EXPECT_FALSE(dcList.getExact("Suunto Vyper", id).has_value());
	ASSERT_EQ(downloadTable.nr, 1);
	// Suunto's first temperature is the air temperature.
	EXPECT_EQ(downloadTable.dives[0]->dc.airtemp.mkelvin, C_to_mkelvin(24.0));
	EXPECT_EQ(downloadTable.dives[0]->dc.sample[0].temperature.mkelvin, 0u);

	record_downloaded_dives(&downloadTable, &sites, {false});
	EXPECT_EQ(dive_table.nr, 0);
	std::optional<DiveComputerNode> node = dcList.getExact("Suunto Vyper", id);
	ASSERT_TRUE(node.has_value());
	EXPECT_EQ(node->serialNumber, "12345678");
	EXPECT_EQ(node->firmware, "1.2.3");
	EXPECT_FALSE(sites.computer.has_value());
}

TEST(DclibImportWalk, CancelFromTheUserInterfaceThread)
{
	Download dl(4);
	static std::mutex m;
	static std::condition_variable cv;
	static int stage; // 1: first dive parsed, 2: cancel set
	stage = 0;
	progress_callback = [](const char *text) {
		g_texts.push_back(text);
		if (strncmp(text, "Dive 1:", 7))
			return;
		std::unique_lock<std::mutex> lock(m);
		stage = 1;
		cv.notify_all();
		cv.wait(lock, [] { return stage == 2; });
	};
	const char *result = nullptr;
	std::thread download([&] { result = do_dclib_import(&dl.data); });
	{
		std::unique_lock<std::mutex> lock(m);
		cv.wait(lock, [] { return stage == 1; });
		import_thread_cancelled = 1;
		stage = 2;
		cv.notify_all();
	}
	download.join();
	ASSERT_NE(result, nullptr);
	EXPECT_STREQ(result, "Download cancelled; the dive received is kept");
	EXPECT_EQ(downloadTable.nr, 1);
	EXPECT_EQ(dl.model.closes, 1);
	EXPECT_EQ(progress_bar_fraction, 0.0);
}

TEST(DclibImportWalk, DumpModeWritesTheMemoryImage)
{
	TempDir dir;
	std::string path = dir.file("dump.bin");
	dumpfile_name = strdup(path.c_str());
	{
		Download dl(2);
		dl.data.dclib_dump = true;
		dl.model.memory = dcsim::hex("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 01");
		dl.model.blocksize = 8;
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		EXPECT_EQ(downloadTable.nr, 0); // no dives are parsed in dump mode
	}
	std::string dump = read_file(path);
	EXPECT_EQ(dcsim::to_hex((const unsigned char *)dump.data(), dump.size()),
		  "00112233445566778899AABBCCDDEEFF01");
	{
		Download dl(1);
		dl.data.dclib_dump = true; // an empty memory cannot be dumped
		progress_bar_fraction = 0.5;
		EXPECT_STREQ(do_dclib_import(&dl.data), "Dive data import error");
		EXPECT_EQ(progress_bar_fraction, 0.0);
	}
	free(dumpfile_name);
	dumpfile_name = nullptr;
}

TEST(DclibImportWalk, DeviceTextsAreArgumentsAndBounded)
{
	Download dl(1);
	free((void *)dl.data.vendor);
	dl.data.vendor = strdup((std::string("%s%n%x") + std::string(2000, 'v')).c_str());
	dclib_parser_new = [](dc_parser_t **, dc_device_t *) { return DC_STATUS_UNSUPPORTED; };
	EXPECT_STREQ(do_dclib_import(&dl.data),
		     "No dive could be read: there is no parser for this dive computer");
	ASSERT_TRUE(has_text_starting("Unable to create parser for %s%n%xvvv"));
	for (const std::string &t : g_texts)
		EXPECT_LE(t.size(), 1023u);
	EXPECT_EQ(downloadTable.nr, 0);
}

TEST(DclibImportWalk, OpenFailures)
{
	const char *long_text =
	    "Error opening the device %s %s (%s).\nIn most cases, in order to debug this issue, "
	    "a dclib logfile will be useful.";
	TempDir dir;
	std::string port = dir.file("ttyFake");
	write_file(port, "");
	struct Case {
		const char *name;
		std::string devname;
		bool bluetooth;
		const char *result_start;
		const char *stderr_part;
		const char *error;
	} cases[] = {
	    // The driver of this family may or may not be built: either way the open fails.
	    {"missing device", "/dev/does-not-exist", false, long_text,
	     "INFO: dc_deveice_open error value of -", ""},
	    {"accessible device", port, false, "Unable to open %s %s (%s)",
	     "INFO: dc_deveice_open error value of ", ""},
	    // The Bluetooth table routes the open; its socket fails here (the real adapter's paths,
	    // which start Qt's Bluetooth threads, are tested without ThreadSanitizer).
	    {"bluetooth", "00:11:22:33:44:55", true, long_text, "INFO: FTDI disabled\n", ""},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Download dl(1);
		dclib_device_open = dc_device_open; // the library as it is
		dl.data.devname = c.devname.c_str();
		dl.data.bluetooth_mode = c.bluetooth;
		bt_socket_factory = []() -> BtSocket * { return nullptr; };
		testing::internal::CaptureStderr();
		const char *result = do_dclib_import(&dl.data);
		std::string err = testing::internal::GetCapturedStderr();
		ASSERT_NE(result, nullptr);
		EXPECT_EQ(std::string(result).rfind(c.result_start, 0), 0u) << result;
		EXPECT_NE(err.find(c.stderr_part), std::string::npos) << err;
		EXPECT_EQ(get_error_string(), c.error);
		EXPECT_EQ(downloadTable.nr, 0);
		EXPECT_EQ(dl.data.context, nullptr);
		bt_socket_factory = qt_bt_socket;
	}
}

TEST(DclibImportWalk, CustomIoTableReachesTheDriver)
{
	Download dl(1);
	static dc_custom_io_t io;
	static dc_context_t *seen_context;
	io = dc_custom_io_t{};
	dclib_custom_io_for = [](device_data_t *) { return &io; };
	dclib_device_open = [](dc_device_t **out, dc_context_t *context, const dc_descriptor_t *d,
			       const char *n) {
		seen_context = context;
		EXPECT_EQ(_dc_context_custom_io(context), &io);
		return mem_open(out, context, d, n);
	};
	EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	EXPECT_EQ(io.user_device, &dl.data);
	EXPECT_NE(seen_context, nullptr);
	EXPECT_EQ(downloadTable.nr, 1);
}

TEST(DclibImportWalk, LibraryLogFile)
{
	TempDir dir;
	std::string path = dir.file("dclib.log");
	logfile_name = strdup(path.c_str());
	{
		Download dl(1);
		dclib_device_open = dc_device_open;
		dl.data.dclib_log = true;
		dl.data.devname = "/dev/does-not-exist";
		testing::internal::CaptureStderr();
		do_dclib_import(&dl.data);
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(dl.data.dclib_logfile, nullptr);
	}
	std::string log = read_file(path);
	std::string head = std::string("Tolvenmark: v") + tolvenmark_version() + ", built with dclib v" +
			   dc_version(nullptr) + "\n";
	EXPECT_EQ(log.rfind(head, 0), 0u) << log;
	// The library's own failure line, in the log function's form (the driver may or may not exist).
	EXPECT_NE(log.find("\nERROR: "), std::string::npos) << log;
	EXPECT_NE(log.find(" [in "), std::string::npos) << log;

	{
		Download dl(1);
		dl.data.dclib_log = true;
		dl.model.emit_devinfo = true;
		dl.model.devinfo = {dc_descriptor_get_model(dl.data.descriptor), 0x10, 0x20};
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
	}
	log = read_file(path);
	EXPECT_NE(log.find("Event: model="), std::string::npos) << log;
	EXPECT_NE(log.find("firmware=16 (0x00000010), serial=32 (0x00000020)\n"), std::string::npos) << log;

	// A log file that cannot be created is silently not written.
	free(logfile_name);
	logfile_name = strdup(dir.file("no/such/folder/dclib.log").c_str());
	{
		Download dl(1);
		dl.data.dclib_log = true;
		EXPECT_EQ(do_dclib_import(&dl.data), nullptr);
		EXPECT_EQ(downloadTable.nr, 1);
	}
	free(logfile_name);
	logfile_name = nullptr;
}

} // namespace
