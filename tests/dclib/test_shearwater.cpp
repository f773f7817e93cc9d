// The Shearwater drivers against a simulated computer: SLIP framing, identifiers, compressed and
// plain downloads and the Petrel manifest walk.
#include "shearwater_sim.h"

// --- open and close --------------------------------------------------------------------------

TEST(ShearwaterOpen, SetsUpTheLineAndWritesNothing)
{
	// Both drivers must produce the identical trace, and comparing the whole vector fixes the
	// order of the steps as well as their values: line settings, then the timeout, then the 300
	// wait, and the purge last.
	for (const dc_descriptor_t *d : {predator(), petrel()}) {
		dcsim::Context ctx;
		SimSerial line;
		line.install(ctx);
		dc_device_t *device = nullptr;
		ASSERT_EQ(dc_device_open(&device, ctx, d, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
		EXPECT_EQ(line.trace(),
			  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 115200 8 0 0 0",
						    "timeout 3000", "sleep 300", "purge 3"}));
		EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{300}));
		EXPECT_EQ(dc_device_get_type(device), dc_descriptor_get_type(d));
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	}
}

// One step of the opening is made to fail per case, and the trace shows how far the opening got. A
// failed open leaves nothing to close, so its trace has no "close"; a failure after that point
// must end with one.
TEST(ShearwaterOpen, FailuresCloseTheLineAndFreeTheRecord)
{
	struct Case {
		Op op;
		// The injected status and the returned one are kept apart because they can differ:
		// DC_STATUS_UNSUPPORTED from the timeout call comes back from dc_device_open as
		// DC_STATUS_IO.
		dc_status_t injected, status;
		const char *message;
		std::vector<std::string> trace;
	};
	const Case cases[] = {
	    {Op::Open,
	     DC_STATUS_NODEVICE,
	     DC_STATUS_NODEVICE,
	     "Failed to open the serial port.",
	     {"open /dev/ttyUSB0"}},
	    {Op::Configure,
	     DC_STATUS_IO,
	     DC_STATUS_IO,
	     "Failed to set the terminal attributes.",
	     {"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "close"}},
	    {Op::Timeout,
	     DC_STATUS_UNSUPPORTED,
	     DC_STATUS_IO,
	     "Failed to set the timeout.",
	     {"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "timeout 3000", "close"}},
	};
	for (const dc_descriptor_t *d : {predator(), petrel()}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(c.message);
			dcsim::Context ctx;
			SimSerial line;
			line.fail(c.op, c.injected);
			line.install(ctx);
			// The pointer starts as a non-null dummy, so the null check after the call proves that
			// a failed open resets it. Starting from nullptr would let a driver that leaves it
			// untouched pass.
			dc_device_t *device = reinterpret_cast<dc_device_t *>(&line);
			EXPECT_EQ(dc_device_open(&device, ctx, d, "/dev/ttyUSB0"), c.status);
			EXPECT_EQ(device, nullptr);
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
			EXPECT_EQ(line.trace(), c.trace);
		}
	}
}

// The goodbye is the four bytes 2E 90 20 00, framed as FF 01, length 05 (four plus one), 00, the
// payload and the END byte C0. If writing it fails, close reports that status but still releases
// the line.
TEST(ShearwaterClose, PetrelSaysGoodbyeAndClosesEvenWhenThatFails)
{
	for (bool fail : {false, true}) {
		dcsim::Context ctx;
		Computer computer;
		Download download;
		dc_device_t *device = open_device(ctx, computer, petrel(), download);
		ASSERT_NE(device, nullptr);
		// Drops the trace of the opening, so the comparison below sees just what closing does.
		computer.line.clear_trace();
		if (fail)
			computer.line.fail(Op::Write, DC_STATUS_IO);
		EXPECT_EQ(dc_device_close(device), fail ? DC_STATUS_IO : DC_STATUS_SUCCESS);
		EXPECT_EQ(computer.line.trace(),
			  (std::vector<std::string>{fail ? "write  fail -6" : "write FF0105002E902000C0",
						    "close"}));
		EXPECT_FALSE(computer.line.is_open());
		if (fail) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the request packet."));
		}
	}
}

// --- framing ---------------------------------------------------------------------------------

TEST(ShearwaterFraming, RepliesTable)
{
	bytes big(254, 0x5A); // 258-byte frame: the largest the protocol carries
	// One byte more than the limit: 255 payload bytes and the 4 header bytes make a 259-byte
	// frame.
	bytes too_big(255, 0x5A);
	struct Case {
		const char *name;
		bytes wire;
		// Room offered to the transfer for the payload. It is smaller than the real buffer in one
		// case, where three payload bytes meet a room of 2.
		unsigned int osize;
		dc_status_t status;
		const char *message; // null: success
		bytes payload;
	};
	// A reply is 01 FF, a length byte, 00, the payload and C0. The length is the decoded payload
	// size plus one: AA BB gives 03. Escapes are undone before counting, so DB DC DB DD 11 is five
	// bytes on the wire but three decoded (C0 DB 11) and has length 04. An unknown escape loses
	// its DB and keeps the next byte. Frames that arrive whole but disagree with the header give
	// "Invalid packet header."; oversized or unfinished ones fail earlier, while receiving.
	const Case cases[] = {
	    {"plain", hex("01 FF 03 00 AA BB C0"), 254, DC_STATUS_SUCCESS, nullptr, hex("AA BB")},
	    {"leading END bytes", hex("C0 C0 C0 01 FF 03 00 AA BB C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("AA BB")},
	    {"escapes", hex("01 FF 04 00 DB DC DB DD 11 C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("C0 DB 11")},
	    {"unknown escape keeps the byte", hex("01 FF 03 00 DB 41 42 C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("41 42")},
	    {"empty payload", hex("01 FF 01 00 C0"), 254, DC_STATUS_SUCCESS, nullptr, bytes()},
	    {"largest frame", reply_frame(big), 254, DC_STATUS_SUCCESS, nullptr, big},
	    {"length byte too large",
	     hex("01 FF 04 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"length byte too small",
	     hex("01 FF 02 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"length byte zero",
	     hex("01 FF 00 00 C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"wrong direction",
	     hex("FF 01 03 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"byte 3 not zero",
	     hex("01 FF 03 01 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"three bytes only", hex("01 FF 00 C0"), 254, DC_STATUS_PROTOCOL, "Invalid packet header.", {}},
	    {"payload beyond the room",
	     hex("01 FF 04 00 AA BB CC C0"),
	     2,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"frame over 258 bytes",
	     reply_frame(too_big),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Failed to receive the response packet.",
	     {}},
	    {"silence", bytes(), 254, DC_STATUS_TIMEOUT, "Failed to receive the response packet.", {}},
	    {"cut off",
	     hex("01 FF 03 00 AA"),
	     254,
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the response packet.",
	     {}},
	};
	// The whole table runs with trickle off and on; the results must not depend on how the line
	// delivers its bytes.
	for (bool trickle : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + (trickle ? " trickle" : ""));
			dcsim::Context ctx;
			SimSerial line;
			line.set_trickle(trickle);
			// The request for the one-byte command 42: direction bytes FF 01, the reverse of a
			// reply, then length 02 (one plus one), 00, the command and END.
			line.expect(hex("FF 01 02 00 42 C0"), c.wire);
			line.install(ctx);
			dc_device_t *device = nullptr;
			ASSERT_EQ(dc_device_open(&device, ctx, petrel(), "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
			// The cast gives direct access to the shared transfer routine. It relies on the
			// driver's record starting with the common part.
			auto *common = reinterpret_cast<shearwater_common_device_t *>(device);

			const unsigned char command[] = {0x42};
			unsigned char out[254];
			// 999 is larger than the buffer, so a transfer that succeeds without storing the
			// received size is caught by the ASSERT_LE below.
			unsigned int actual = 999;
			EXPECT_EQ(shearwater_common_transfer(common, command, 1, out, c.osize, &actual),
				  c.status);
			if (c.message) {
				// The full list is compared, so a second message for the same failure would also
				// fail the test.
				EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
					  (std::vector<std::string>{c.message}));
			} else {
				// Must stay an ASSERT: the next line reads that many bytes from out, and a larger
				// value would run past its end.
				ASSERT_LE(actual, sizeof(out));
				EXPECT_EQ(bytes(out, out + actual), c.payload);
				EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
			}
			EXPECT_TRUE(line.errors().empty());
			dc_device_close(device);
		}
	}
}

TEST(ShearwaterFraming, RequestsAreEscapedAndWrittenInPieces)
{
	dcsim::Context ctx;
	Computer computer;
	Download download;
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	auto *common = reinterpret_cast<shearwater_common_device_t *>(device);
	computer.line.clear_trace();

	// 254 command bytes, each of them escaped: 4 + 508 bytes and the END byte.
	bytes command(254, 0xC0);
	// The first byte is DB and the rest are C0, so both escape forms are exercised: DB becomes DB
	// DD and C0 becomes DB DC.
	command[0] = 0xDB;
	ASSERT_EQ(shearwater_common_transfer(common, command.data(), 254, nullptr, 0, nullptr),
		  DC_STATUS_SUCCESS);
	// The length byte is FF, 254 plus one. It is the highest value a byte can hold, which is why a
	// longer command cannot be framed.
	bytes expected = hex("FF 01 FF 00 DB DD");
	for (int i = 1; i < 254; ++i)
		expected.insert(expected.end(), {0xDB, 0xDC});
	expected.push_back(0xC0);
	EXPECT_EQ(computer.line.written(), expected);
	auto writes = computer.line.trace("write");
	ASSERT_GT(writes.size(), 1u);
	for (size_t i = 0; i < writes.size(); ++i) {
		// A trace entry is "write " (6 characters) followed by two hex digits per byte, so this
		// gives the number of bytes in the piece.
		size_t n = (writes[i].size() - 6) / 2;
		// Pieces before the last may hold 31 bytes, the last one 32. The frame is 4 + 508 + 1 =
		// 513 bytes; sixteen such pieces carry at most 15 * 31 + 32 = 497, so at least seventeen
		// writes are needed.
		EXPECT_LE(n, i + 1 < writes.size() ? 31u : 32u) << writes[i];
	}
	ASSERT_EQ(computer.requests.size(), 1u);
	EXPECT_EQ(computer.requests[0], command);

	// Limits of the protocol, refused before anything is written.
	computer.line.clear_trace();
	bytes long_command(255, 0x01);
	unsigned char out[255];
	// Each of the two calls breaks a single limit: here the command is 255 bytes long with an
	// acceptable output size, and in the next one the command is one byte but the output size is
	// 255.
	EXPECT_EQ(shearwater_common_transfer(common, long_command.data(), 255, out, 1, nullptr),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(shearwater_common_transfer(common, long_command.data(), 1, out, 255, nullptr),
		  DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(computer.line.trace("write").empty());
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, CancelBeforeATransferWritesNothing)
{
	fill_petrel(computer, 2, nullptr);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	computer.line.clear_trace();
	// The callback asks for cancellation from its first call, so the download must stop before the
	// first identifier request goes out. A check made after sending would leave a write in the
	// trace.
	dc_device_set_cancel(
	    device, [](void *) { return 1; }, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_CANCELLED);
	EXPECT_TRUE(computer.line.trace("write").empty());
	EXPECT_TRUE(download.dives.empty());
	dc_device_close(device);
}

// --- identifiers -----------------------------------------------------------------------------

TEST_P(ShearwaterBoth, IdentifiersGiveTheDeviceInformation)
{
	struct Case {
		// The raw answer to identifier 8050. Several codes share one model number, a leading zero
		// byte makes no difference (000C0D acts like 0C0D), and an empty answer counts as 0000. An
		// unknown code is not an error: the download succeeds with model 3 and a warning.
		bytes hardware;
		unsigned int model;
		const char *warning; // null: none
	};
	const Case cases[] = {
	    {hex("0101"), 2, nullptr},
	    {hex("0202"), 2, nullptr},
	    {hex("0404"), 3, nullptr},
	    {hex("0505"), 3, nullptr},
	    {hex("0808"), 3, nullptr},
	    {hex("0909"), 3, nullptr},
	    {hex("0B0B"), 3, nullptr},
	    {hex("0606"), 4, nullptr},
	    {hex("0A0A"), 4, nullptr},
	    {hex("0E0D"), 4, nullptr},
	    {hex("0707"), 5, nullptr},
	    {hex("0C0C"), 6, nullptr},
	    {hex("0C0D"), 6, nullptr},
	    {hex("0D0D"), 6, nullptr},
	    {hex("000C0D"), 6, nullptr},
	    {hex("1234"), 3, "Unknown hardware type 1234. Assuming Petrel."},
	    {bytes(), 3, "Unknown hardware type 0000. Assuming Petrel."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(dcsim::to_hex(c.hardware));
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		// The case uses its own computer instead of the fixture's, so the trickle parameter has to
		// be applied again here. Fresh objects also keep logs, requests and events from adding up
		// between cases.
		computer2.line.set_trickle(GetParam());
		computer2.ids[0x8050] = c.hardware;
		fill_petrel(computer2, 0, nullptr);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.devinfo.size(), 1u);
		EXPECT_EQ(download2.devinfo[0].model, c.model);
		// The serial number arrives as text and is read as hexadecimal, so the characters 0123ABCD
		// become this value.
		EXPECT_EQ(download2.devinfo[0].serial, 0x0123ABCDu);
		EXPECT_EQ(download2.devinfo[0].firmware, 71u);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_WARNING),
			  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
		// An identifier read is 22 followed by the identifier, high byte first. The order is
		// fixed: serial number, firmware, hardware type. These take requests 0 to 2, so the first
		// manifest request is number 3.
		EXPECT_EQ(bytes(computer2.requests.at(0)), hex("22 80 10"));
		EXPECT_EQ(bytes(computer2.requests.at(1)), hex("22 80 11"));
		EXPECT_EQ(bytes(computer2.requests.at(2)), hex("22 80 50"));
		dc_device_close(device);
	}
}

// An identifier that cannot be read or converted ends the download before the device information
// event and before any dive.
TEST_P(ShearwaterBoth, BadIdentifierAnswers)
{
	struct Case {
		unsigned int id;
		bytes value; // empty with a tamper: the answer is damaged instead
		// When set, the reply is well framed but names identifier 8099 instead of the one asked
		// for.
		bool echo_wrong;
		dc_status_t status;
		std::vector<std::string> errors;
	};
	// Serial numbers need eight hex digits: the first case has seven and the second ends in G.
	// These log one message. A wrong echo logs two, first from the exchange itself and then from
	// the step that needed the value.
	const Case cases[] = {
	    {0x8010,
	     dcsim::ascii("0123ABC"),
	     false,
	     DC_STATUS_DATAFORMAT,
	     {"Failed to convert the serial number."}},
	    {0x8010,
	     dcsim::ascii("0123ABCG"),
	     false,
	     DC_STATUS_DATAFORMAT,
	     {"Failed to convert the serial number."}},
	    {0x8010,
	     dcsim::ascii("0123ABCD"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the serial number."}},
	    {0x8011,
	     dcsim::ascii("V9"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the firmware version."}},
	    {0x8050,
	     hex("0707"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the hardware type."}},
	};
	for (const auto &c : cases) {
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.ids[c.id] = c.value;
		if (c.echo_wrong)
			computer2.tamper = [&c](const bytes &request, const bytes &wire) {
				// Other requests pass through unchanged, so the identifiers read before the
				// damaged one still succeed and the failure lands on the intended step.
				if (request[0] != 0x22 ||
				    (unsigned int)(request[1] << 8 | request[2]) != c.id)
					return wire;
				return reply_frame({0x62, 0x80, 0x99});
			};
		fill_petrel(computer2, 1, nullptr);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		EXPECT_TRUE(download2.devinfo.empty());
		EXPECT_TRUE(download2.dives.empty());
		dc_device_close(device);
	}
}

// --- Petrel download -------------------------------------------------------------------------

TEST_P(ShearwaterBoth, PetrelHandsOverEveryDiveNewestFirst)
{
	std::vector<bytes> expected;
	// Fills expected in the order of delivery, newest first; the stamps run 1003, 1002, 1001.
	fill_petrel(computer, 3, &expected);
	computer.leading_end = true;
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);

	ASSERT_EQ(download.dives.size(), 3u);
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(download.dives[i].data, expected[i]) << i;
		EXPECT_EQ(download.dives[i].fingerprint, stamp_bytes(1003 - (unsigned int)i));
	}
	ASSERT_EQ(download.devinfo.size(), 1u);
	EXPECT_EQ(download.devinfo[0].model, 5u);
	download.check_progress();
	EXPECT_EQ(download.progress.back().current, download.progress.back().maximum);
	// front() on an empty vector would be undefined, but GoogleTest evaluates the streamed message
	// just when the check fails, and then there is a fault to show.
	EXPECT_TRUE(computer.faults.empty()) << computer.faults.front();
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());

	// Manifest, then each dive from its address less 0x40000000, compressed, of any size.
	EXPECT_EQ(computer.requests.at(3), hex("35 00 34 E0 00 00 00 00 06 00"));
	auto starts = std::count_if(computer.requests.begin(), computer.requests.end(),
				    [](const bytes &r) { return r[0] == 0x35; });
	// One manifest and three dives. Three records do not fill a page, so no second manifest is
	// requested.
	EXPECT_EQ(starts, 4);
	// This dive's address in the manifest is 0x40020000; less 0x40000000 it is sent as 00 02 00
	// 00. The size FF FF FF sets no practical limit, as the compressed stream has its own end
	// code.
	EXPECT_NE(std::find(computer.requests.begin(), computer.requests.end(),
			    hex("35 10 34 00 02 00 00 FF FF FF")),
		  computer.requests.end());
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelFullManifestAsksForTheNextPage)
{
	std::vector<bytes> expected;
	// Fifty dives need two pages, 48 records and then 2. The second page is asked for with exactly
	// the same request as the first, so the count below looks for two identical ones.
	fill_petrel(computer, 50, &expected);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 50u);
	EXPECT_EQ(download.dives.front().data, expected.front());
	EXPECT_EQ(download.dives.back().data, expected.back());
	auto manifests = std::count(computer.requests.begin(), computer.requests.end(),
				    hex("35 00 34 E0 00 00 00 00 06 00"));
	EXPECT_EQ(manifests, 2);
	download.check_progress();
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelManifestEdges)
{
	struct Case {
		const char *name;
		std::vector<bytes> pages;
		unsigned int manifests, dives;
	};
	std::vector<std::pair<unsigned int, unsigned int>> full, unmarked;
	// The stamps differ, 1000 to 1047, but all the records point to one address, so a single
	// stored dive serves the 48 downloads.
	for (unsigned int i = 0; i < 48; ++i)
		full.push_back({1000 + i, 0x40010000});
	// The second record stays as manifest() made it, yet no dive is expected: the walk ends at the
	// first record without the marker and does not search beyond it.
	bytes no_marker = manifest({{1000, 0x40010000}, {999, 0x40010000}});
	no_marker[0] = 0xA5;
	no_marker[1] = 0xC5;
	const Case cases[] = {
	    {"empty", {manifest({})}, 1, 0},
	    {"first record without the marker", {no_marker}, 1, 0},
	    // Exactly 48 on the first page and nothing on the second.
	    {"full then empty", {manifest(full), manifest({})}, 2, 48},
	    // A computer answering the same full page forever: the walk ends with what was new.
	    {"same full page again", {manifest(full)}, 2, 48},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.manifests = c.pages;
		computer2.dives[0x10000] = petrel_dive(1000, 100);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		EXPECT_EQ(download2.dives.size(), c.dives);
		EXPECT_EQ((unsigned int)std::count(computer2.requests.begin(), computer2.requests.end(),
						   hex("35 00 34 E0 00 00 00 00 06 00")),
			  c.manifests);
		download2.check_progress();
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PetrelFingerprintAndCallbackStop)
{
	std::vector<bytes> expected;
	// Four dives with stamps 1004 down to 1001. A held stamp of 1002 therefore leaves 1004 and
	// 1003 to deliver, and the held dive itself is not handed over.
	fill_petrel(computer, 4, &expected);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);

	// The third newest is held: the two newer come.
	bytes held = stamp_bytes(1002);
	EXPECT_EQ(dc_device_set_fingerprint(device, held.data(), 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 2u);
	EXPECT_EQ(download.dives[0].data, expected[0]);
	EXPECT_EQ(download.dives[1].data, expected[1]);

	// The newest is held: nothing comes and no dive is downloaded.
	download = Download();
	// Without this the dive requests of the first walk would be counted below. The device stays
	// open: several walks may run on it, each following the fingerprint set last.
	computer.requests.clear();
	bytes newest = stamp_bytes(1004);
	EXPECT_EQ(dc_device_set_fingerprint(device, newest.data(), 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	EXPECT_TRUE(download.dives.empty());
	// 35 starts both kinds of download; the 10 in the second byte picks out dives, since the
	// manifest is still read to find the newest stamp.
	EXPECT_EQ(std::count_if(computer.requests.begin(), computer.requests.end(),
				[](const bytes &r) { return r[0] == 0x35 && r[1] == 0x10; }),
		  0);

	// All zero: every dive; the callback can stop the walk.
	download = Download();
	// The dive at which the callback stops is recorded too, so a value of 1 leaves two of the four
	// dives. Stopping this way is a success, not a cancellation.
	download.stop_after = 1;
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	EXPECT_EQ(download.dives.size(), 2u);

	unsigned char three[3] = {1, 2, 3};
	// A fingerprint is four bytes, or null with size 0 to clear it. Three bytes are refused, and
	// so is a null pointer with size 4.
	EXPECT_EQ(dc_device_set_fingerprint(device, three, 3), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 4), DC_STATUS_INVALIDARGS);
	dc_device_close(device);
}

// Codes are 9 bits wide, so eight fill 9 bytes exactly. With the top bit set, the low eight bits
// are a literal byte: 0x141 is 41 and 0x100 a real zero. Without it, the value is a count of
// zeros: 0x005 gives five and 0x014 twenty. 0x000 ends the data, and the code after it is ignored.
TEST_P(ShearwaterBoth, PetrelCompressionCodes)
{
	fill_petrel(computer, 1, nullptr);
	// 8 codes in 9 bytes: 'A', a literal zero, five zeros, 'B', twenty zeros, 'C', end, padding.
	computer.raw_blocks[0x10000] = {pack_codes({0x141, 0x100, 0x005, 0x142, 0x014, 0x143, 0x000, 0x000})};
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 1u);
	// 2 + 5 + 1 + 20 + 1 = 29 bytes, with nothing added for the end code or the padding.
	bytes expected = dcsim::concat({hex("41 00"), bytes(5, 0), hex("42"), bytes(20, 0), hex("43")});
	EXPECT_EQ(download.dives[0].data, expected);
	// The end code ended the download after one block.
	EXPECT_EQ(std::count_if(computer.requests.begin(), computer.requests.end(),
				[](const bytes &r) { return r[0] == 0x36; }),
		  (long)computer.manifests.size() * 7 + 1);
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelDamagedDownloads)
{
	struct Case {
		const char *name;
		std::function<void(Computer &)> damage;
		dc_status_t status;
		std::vector<std::string> errors;
		// Dives are handed over as the walk goes, so those before the failure stay delivered.
		// Damage at 0x20000 hits the second dive and leaves one; damage to the manifest or to the
		// start of a dive download leaves none.
		size_t dives; // delivered before the damage
	};
	// Ten bytes are 80 bits, not a whole number of 9-bit codes, so unpacking fails. A manifest of
	// 1600 bytes exceeds the 1536 requested.
	const Case cases[] = {
	    {"LRE payload of 10 bytes",
	     [](Computer &c) { c.raw_blocks[0x20000] = {bytes(10, 0x80)}; },
	     DC_STATUS_PROTOCOL,
	     {"Decompression error (LRE phase).", "Failed to download the dive."},
	     1},
	    {"dive shorter than its fingerprint",
	     [](Computer &c) {
		     // Unpacks without error to six bytes, 41 and five zeros. That is more than the four
		     // bytes of a fingerprint, yet too short to reach the place where the dive keeps it,
		     // so the size must be checked before the fingerprint is read.
		     c.raw_blocks[0x20000] = {pack_codes({0x141, 0x005, 0, 0, 0, 0, 0, 0})};
	     },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive size."},
	     1},
	    {"manifest longer than asked",
	     [](Computer &c) { c.manifests[0].resize(1600, 0); },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected packet size.", "Failed to download the manifest."},
	     0},
	    {"refused start",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     // Matching the 10 leaves the manifest download intact, so the failure falls on
			     // the first dive.
			     return req[0] == 0x35 && req[1] == 0x10 ? reply_frame({0x75, 0x10, 0xFF}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the dive."},
	     0},
	    {"block out of turn",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     // 36 asks for a block by number. The reply to block 3 claims to be block 4, and
			     // the manifest is the first download long enough to get there.
			     return req[0] == 0x36 && req[1] == 3 ? reply_frame({0x76, 0x04}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the manifest."},
	     0},
	    {"bad end answer",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     // 37 closes a download. The data has already arrived in full, but a wrong closing
			     // answer still makes the download fail.
			     return req[0] == 0x37 ? reply_frame({0x77, 0x01}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the manifest."},
	     0},
	    {"line dies in the second dive",
	     [](Computer &c) {
		     // Cut off inside the first block of the dive at 0x20000.
		     auto second = std::make_shared<bool>(false);
		     // The flag has to survive from one request to the next and outlive this function, so
		     // the callback holds it through a shared pointer. Copies of the callback then share
		     // the same flag.
		     c.tamper = [second](const bytes &req, const bytes &wire) {
			     // Updated at each start request, so blocks of the manifest and of other dives
			     // pass uncut.
			     if (req[0] == 0x35)
				     *second = req == hex("35 10 34 00 02 00 00 FF FF FF");
			     // The first 20 bytes hold no complete frame, so the driver waits for an END byte
			     // until the timeout. The block answer must be at least 20 bytes long for this
			     // range to be valid.
			     return *second && req[0] == 0x36 ? bytes(wire.begin(), wire.begin() + 20) : wire;
		     };
	     },
	     DC_STATUS_TIMEOUT,
	     {"Failed to receive the response packet.", "Failed to download the dive."},
	     1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		std::vector<bytes> expected;
		fill_petrel(computer2, 3, &expected);
		// The damage has to follow fill_petrel, because it changes what that call set up:
		// manifests[0] must already exist to be resized.
		c.damage(computer2);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		// The order matters: the low-level cause comes first, then the message naming the download
		// that failed.
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		ASSERT_EQ(download2.dives.size(), c.dives);
		if (c.dives) {
			EXPECT_EQ(download2.dives[0].data, expected[0]);
		}
		download2.check_progress();
		dc_device_close(device);
	}
}
