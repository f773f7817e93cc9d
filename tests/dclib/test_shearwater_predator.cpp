// The Shearwater drivers against a simulated computer: the Predator memory ring, and dives parsed
// with the device information.
#include "shearwater_sim.h"

// --- Predator --------------------------------------------------------------------------------

namespace
{

// Predator memory: an empty ring and a final block with serial, firmware and model.
bytes predator_memory(unsigned int model = 2)
{
	// The memory starts as 0xFF, and the ring keeps that value as its empty state. The area from
	// 0x1F600 up to 0x20000 and the final block of 128 bytes are then cleared to zero.
	ByteWriter w(kMemorySize, 0xFF);
	w.seek(0x1F600).fill(0xA00, 0x00);
	w.seek(0x20000).fill(128, 0x00);
	w.seek(0x20002).u32be(0x00C0FFEE);
	// The firmware byte is binary-coded decimal: 0x25 has to come back from the driver as 25, not
	// as 37.
	w.seek(0x2000A).u8(0x25);
	w.seek(0x2000D).u8(model);
	return w.data();
}

// Writes a dive of `blocks` blocks (header, samples, footer) starting at ring block `first`,
// wrapping at the ring's end; returns what the driver must hand over.
bytes place_dive(bytes &memory, unsigned int first, unsigned int blocks, unsigned int number,
		 unsigned int footer_number = 0, unsigned int ring_blocks = kRingBlocks)
{
	// Needs at least two blocks, since a single one would get a header and no footer. The memory
	// must already hold its final block, because a copy of it goes into the result.
	bytes dive;
	for (unsigned int i = 0; i < blocks; ++i) {
		bytes block(kBlock);
		// The mask keeps each filler byte at or below 0x7F, so sample data cannot be mistaken for
		// the 0xFFFF and 0xFFFE markers. The block index and the dive number shift the pattern, so
		// neighbouring blocks differ.
		for (unsigned int j = 0; j < kBlock; ++j)
			block[j] = (unsigned char)((j + i * 3 + number) & 0x7F);
		if (i == 0) {
			// The header has its marker in bytes 0-1, the dive number in bytes 2-3 and a value
			// unique to the dive in bytes 12-15, which the tests use as the fingerprint. Dive 7
			// gets 0x5007.
			ByteWriter h(block.size());
			h.raw(block).seek(0).u16be(0xFFFF).u16be(number).seek(12).u32be(0x5000 + number);
			block = h.data();
		} else if (i == blocks - 1) {
			ByteWriter f(block.size());
			// A footer number of 0 means "same as the header"; another value makes the two ends of
			// the dive disagree.
			f.raw(block).seek(0).u16be(0xFFFE).u16be(footer_number ? footer_number : number);
			block = f.data();
		}
		// With a start of 1000 and 8 blocks, the first four land in blocks 1000 to 1003 and the
		// other four in 0 to 3. The returned dive stays in reading order all the same.
		unsigned int at = ((first + i) % ring_blocks) * kBlock;
		std::copy(block.begin(), block.end(), memory.begin() + at);
		dive.insert(dive.end(), block.begin(), block.end());
	}
	// The driver appends the final block to each dive, so a dive of 3 blocks is handed over as 4 *
	// 128 = 512 bytes.
	dive.insert(dive.end(), memory.begin() + 0x20000, memory.begin() + 0x20080);
	return dive;
}

} // namespace

TEST_P(ShearwaterBoth, PredatorDumpReadsTheWholeMemory)
{
	computer.memory = predator_memory();
	// The product alone repeats every 256 bytes; adding i >> 8 makes each 256-byte page differ
	// from the next, so a chunk stored one page off is noticed.
	for (unsigned int i = 0; i < kRingEnd; ++i)
		computer.memory[i] = (unsigned char)(i * 13 + (i >> 8));
	dc_device_t *device = open_device(ctx, computer, predator(), download);
	ASSERT_NE(device, nullptr);
	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  computer.memory);
	dc_buffer_free(buffer);

	// The request ends in 02 00 80, the full length 0x20080 = 131200 bytes. At 240 bytes a block
	// that is 546 full blocks and a last one of 160.
	EXPECT_EQ(computer.requests.front(), hex("35 00 34 DD 00 00 00 02 00 80"));
	// 547 blocks of 240 bytes: the block counter passes 255 and goes on from 0.
	EXPECT_TRUE(computer.faults.empty()) << computer.faults.front();
	// A request numbered 00 shows that the counter really wrapped during this dump.
	EXPECT_NE(std::find(computer.requests.begin(), computer.requests.end(), hex("36 00")),
		  computer.requests.end());
	download.check_progress();
	EXPECT_EQ(download.progress.front().current, 0u);
	EXPECT_EQ(download.progress.back().current, 10000u);
	EXPECT_EQ(download.progress.back().maximum, 10000u);
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PredatorRings)
{
	struct Case {
		const char *name;
		// Changes the memory it is given, so it has to run before the device is opened.
		std::function<std::vector<bytes>(bytes &)> build; // returns the dives, newest first
		unsigned int model;
	};
	const Case cases[] = {
	    {"empty ring", [](bytes &) { return std::vector<bytes>{}; }, 2},
	    {"three dives",
	     [](bytes &m) {
		     // The dives lie back to back in blocks 0-2, 3-7 and 8-9, and the rest of the ring is
		     // still 0xFF.
		     bytes a = place_dive(m, 0, 3, 1);
		     bytes b = place_dive(m, 3, 5, 2);
		     bytes c = place_dive(m, 8, 2, 3);
		     return std::vector<bytes>{c, b, a};
	     },
	     2},
	    {"newest crosses the ring's end",
	     [](bytes &m) {
		     // Dive 7 fills blocks 990 to 999. Dive 8 goes on at 1000 and wraps to block 3, so its
		     // two pieces must be joined with the end of the ring first.
		     bytes a = place_dive(m, 990, 10, 7);
		     bytes b = place_dive(m, 1000, 8, 8);
		     return std::vector<bytes>{b, a};
	     },
	     2},
	    {"newest ends in the ring's last block",
	     [](bytes &m) {
		     // Dive 5 fills blocks 995 to 1003 and stops exactly at the ring's end, so block 0 is
		     // still empty and nothing wraps.
		     bytes a = place_dive(m, 984, 11, 4);
		     bytes b = place_dive(m, 995, 9, 5);
		     return std::vector<bytes>{b, a};
	     },
	     2},
	    {"overwritten oldest: a footer without its header",
	     [](bytes &m) {
		     bytes a = place_dive(m, 0, 4, 9); // newest, just after the wrap
		     bytes b = place_dive(m, 1001, 3, 8);
		     // Dive 7 covers blocks 998 to 1000, and the fill below wipes 998 and 999, leaving its
		     // footer in 1000. The result is dropped because this dive must not be reported.
		     place_dive(m, 998, 3, 7);
		     // Only the footer of an older dive survives below the header of 7.
		     std::fill(m.begin() + 998 * kBlock, m.begin() + 1000 * kBlock, 0x11);
		     // Dive 6 ends in block 997, below the wiped blocks. It is expected in the result, so
		     // the walk has to go past the stray footer instead of ending there.
		     bytes c = place_dive(m, 993, 5, 6);
		     return std::vector<bytes>{a, b, c};
	     },
	     2},
	    {"Petrel layout, newest first",
	     [](bytes &m) {
		     // Model 3 selects this layout. The dives fill blocks 0-2, 3-6 and 7-8, and the one in
		     // the highest blocks is expected first.
		     bytes a = place_dive(m, 0, 3, 1);
		     bytes b = place_dive(m, 3, 4, 2);
		     bytes c = place_dive(m, 7, 2, 3);
		     return std::vector<bytes>{c, b, a};
	     },
	     3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case has its own context, computer and download, so messages and dives from one
		// case cannot leak into the next. The trickle setting must therefore be applied again to
		// the new line.
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(c.model);
		std::vector<bytes> expected = c.build(computer2.memory);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), expected.size());
		for (size_t i = 0; i < expected.size(); ++i) {
			EXPECT_EQ(download2.dives[i].data.size() % 128, 0u);
			EXPECT_EQ(download2.dives[i].data, expected[i]) << i;
			// The fingerprint is the four header bytes at offset 12, not a checksum over the dive.
			EXPECT_EQ(download2.dives[i].fingerprint,
				  bytes(expected[i].begin() + 12, expected[i].begin() + 16));
		}
		ASSERT_EQ(download2.devinfo.size(), 1u);
		EXPECT_EQ(download2.devinfo[0].model, c.model);
		EXPECT_EQ(download2.devinfo[0].firmware, 25u);
		EXPECT_EQ(download2.devinfo[0].serial, 0x00C0FFEEu);
		// An empty ring and a stray footer are normal states, so they must not log an error
		// either.
		EXPECT_TRUE(ctx2.messages(DC_LOGLEVEL_ERROR).empty());
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PredatorFingerprintStopsInBothLayouts)
{
	for (unsigned int model : {2u, 3u}) {
		SCOPED_TRACE(model);
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(model);
		bytes a = place_dive(computer2.memory, 0, 3, 1);
		bytes b = place_dive(computer2.memory, 3, 4, 2);
		bytes c = place_dive(computer2.memory, 7, 2, 3);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		// This is the oldest dive's fingerprint, 0x5001. The walk goes from new to old and must
		// stop on reaching it, without handing that dive over again.
		bytes held(a.begin() + 12, a.begin() + 16);
		ASSERT_EQ(dc_device_set_fingerprint(device, held.data(), 4), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), 2u);
		EXPECT_EQ(download2.dives[0].data, c);
		EXPECT_EQ(download2.dives[1].data, b);

		// The callback stops the walk after the first dive.
		download2 = Download();
		download2.stop_after = 0;
		// With the fingerprint cleared, only the callback can end the walk early. Such a stop
		// still counts as success.
		dc_device_set_fingerprint(device, nullptr, 0);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), 1u);
		EXPECT_EQ(download2.dives[0].data, c);
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PredatorDamage)
{
	struct Case {
		const char *name;
		unsigned int model;
		// Runs on the finished memory before the device is opened, and may change the memory or
		// the way the computer answers.
		std::function<void(Computer &)> damage;
		dc_status_t status;
		std::vector<std::string> errors;
	};
	const Case cases[] = {
	    {"dive numbers differ",
	     2,
	     [](Computer &c) { place_dive(c.memory, 10, 3, 5, 6); },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive number."}},
	    {"dive numbers differ, Petrel layout",
	     3,
	     [](Computer &c) { place_dive(c.memory, 0, 3, 5, 6); },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive number."}},
	    // The computer runs out of data and answers empty blocks: no endless loop.
	    {"memory cut short",
	     2,
	     [](Computer &c) { c.memory.resize(0x20000); },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected packet size."}},
	    {"line dies",
	     2,
	     [](Computer &c) {
		     // Only the block request numbered 0x80 goes unanswered, so the line fails in the
		     // middle of the transfer and not at the start.
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     return req[0] == 0x36 && req[1] == 0x80 ? bytes() : wire;
		     };
	     },
	     DC_STATUS_TIMEOUT,
	     {"Failed to receive the response packet."}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(c.model);
		c.damage(computer2);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		// The whole list is compared, so a second error message for the same fault would fail the
		// test too.
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		EXPECT_TRUE(download2.dives.empty());
		dc_device_close(device);
	}
}

// --- download and parse ----------------------------------------------------------------------

TEST(ShearwaterDownload, DivesParseWithTheDeviceInformation)
{
	// A Perdix dive laid out as the parser reads it: header, two records, a 256-byte footer.
	ByteWriter w(128 + 2 * 32 + 256, 0);
	w.seek(12).u32be(1600000000).seek(19).u8(0x71).seek(83).u16be(1025).seek(127).u8(7);
	w.seek(128).u16be(123).seek(128 + 7).u8(32).seek(128 + 11).u8(0x10).seek(128 + 13).u8(20);
	w.seek(160).u16be(155).seek(160 + 7).u8(32).seek(160 + 11).u8(0x10).seek(160 + 13).u8(19);
	// The footer starts at 128 + 2 * 32 = 192. Its values 16 and 1 are the source of the maximum
	// depth and the dive time expected below.
	w.seek(192 + 4).u16be(16).u16be(1);
	const bytes stored = w.data();

	dcsim::Context ctx;
	Computer computer;
	Download download;
	// The manifest entry repeats the time stored at offset 12 of the header. The low part of its
	// second value, 0x10000, is the key under which the computer holds the dive.
	computer.manifests = {manifest({{1600000000, 0x40010000}})};
	computer.dives[0x10000] = stored;
	dc_device_t *device =
	    open_device(ctx, computer, dcsim::find_descriptor("Shearwater", "Petrel"), download);
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 1u);
	EXPECT_EQ(download.dives[0].data, stored);

	// The parser follows the model the computer reported (a Perdix), not the one picked.
	dc_parser_t *parser = nullptr;
	// The parser is made after the download, because the device learns the reported model and
	// serial only while talking to the computer.
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_SHEARWATER_PETREL);
	const bytes &dive = download.dives[0].data;
	ASSERT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()), DC_STATUS_SUCCESS);
	dc_field_string_t serial = {};
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, &serial), DC_STATUS_SUCCESS);
	// The serial was not written into the dive bytes above, so it can only come from the device
	// information.
	EXPECT_STREQ(serial.value, "0123abcd");
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	// The footer's 1 is in minutes and the parser answers in seconds.
	EXPECT_EQ(divetime, 60u);
	double maxdepth = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &maxdepth), DC_STATUS_SUCCESS);
	// The result is the footer's 16, not a value worked out from the records, which hold 123 and
	// 155.
	EXPECT_DOUBLE_EQ(maxdepth, 16.0);
	dc_parser_destroy(parser);
	dc_device_close(device);
}
