// The Cressi Edy (and Tusa IQ-700) and Zeagle N2iTiON3 drivers against simulated computers: the
// open sequences, the echoed byte protocol with its retries, the Zeagle frames, the logbook walk
// through the profile ring, and the parser both families share.
#include "cressi_edy.h"

#include "sim/context.h"
#include "sim/cressi.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::Dive;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyUSB0";

// The simulated line has to be installed in ctx before this call. The expectations here do not
// stop the test, so callers assert on the returned device, and they close it themselves.
dc_device_t *open_device(dcsim::Context &ctx, const char *vendor, const char *product)
{
	const dc_descriptor_t *descriptor = dcsim::find_descriptor(vendor, product);
	EXPECT_NE(descriptor, nullptr);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, descriptor, PORT), DC_STATUS_SUCCESS);
	return device;
}

// ---- Memory images --------------------------------------------------------------------------------

struct Layout {
	// Where a model keeps its dives. The ring runs from begin up to but not including end, and the
	// logbook page starts with 60 pointers of psize bytes.
	unsigned int memsize;
	unsigned int begin, end; // profile ring
	unsigned int logbook;	 // address of the logbook page
	unsigned int psize;	 // bytes per pointer
	// Offset in the page of the newest index, followed by the oldest index and the pointer to the
	// end of the newest dive.
	unsigned int config;
	unsigned int base, scale; // pointer p names base + scale * p
};

// The 60 pointers have to fit below config: 60 × 2 = 120 is under 0x7C = 124, and 60 × 1 is
// exactly 0x3C. One byte per pointer is enough for the IQ-700 because its ring ends at 0x1F60 / 32
// = 251. The Zeagle stores plain addresses.
const Layout EDY = {0x8000, 0x3FE0, 0x7F80, 0x7F80, 2, 0x7C, 0x3FE0, 32};
const Layout IQ700 = {0x2000, 0x0000, 0x1F60, 0x1F80, 1, 0x3C, 0x0000, 32};
const Layout ZEAGLE = {0x8000, 0x3FA0, 0x7EC0, 0x7EC0, 2, 124, 0, 1};

// A dive: a 32-byte header whose first bytes tell it apart, then samples up to length bytes.
bytes dive_bytes(unsigned int id, unsigned int length)
{
	// The length must be at least 32. The id in byte 1 falls within the 16 bytes of the
	// fingerprint, so dives with different ids can be told apart by it. 01 23 at offset 12 is the
	// dive time, 1:23 or 123 minutes depending on the model, and F0 at 23 means no gas mix.
	dcsim::ByteWriter w(length, 0x00);
	w.u8(0xA0).u8(id & 0xFF).u8(0x01).u8(0x23).bcd(17).u8(0x31).u8(0x50);
	w.seek(11).u8(0x20).u8(0x01).u8(0x23);
	w.seek(23).u8(0xF0);
	// An odd length leaves its last byte zero.
	for (unsigned int i = 32; i + 2 <= length; i += 2)
		w.seek(i).u8(0x01).u8(0x00);
	return w;
}

// Lays dives (oldest first) into the ring from address start, one logbook entry each from index
// first on, and points the page at them.
struct Image {
	Layout layout;
	bytes memory;
	unsigned int eop = 0;

	Image(const Layout &l, const std::vector<bytes> &dives, unsigned int start, unsigned int first)
	    : layout(l), memory(l.memsize, 0x00)
	{
		// Needs at least one dive and a total length no larger than the ring, or later dives would
		// overwrite earlier ones.
		unsigned int address = start;
		unsigned int index = first;
		for (const auto &dive : dives) {
			set_pointer(index * l.psize, address);
			for (unsigned char b : dive) {
				memory[address] = b;
				// A dive may cross the end of the ring; its next byte then goes to begin, and end
				// itself is not written.
				address = address + 1 == l.end ? l.begin : address + 1;
			}
			index = (index + 1) % 60;
		}
		eop = address;
		set_pointer(l.config + 2, eop);
		// The newest index wraps like the others: four dives from entry 58 on give 61 % 60 = 1.
		page(l.config) = (unsigned char)((first + dives.size() - 1) % 60);
		page(l.config + 1) = (unsigned char)first;
	}
	unsigned char &page(unsigned int offset) { return memory[layout.logbook + offset]; }
	void set_pointer(unsigned int offset, unsigned int address)
	{
		// The division drops any remainder, so an address has to lie a multiple of scale above
		// base. On the Edy 0x7F80 gives (0x7F80 - 0x3FE0) / 32 = 509, which needs the second byte;
		// the low byte comes first.
		const unsigned int value = (address - layout.base) / layout.scale;
		page(offset) = value & 0xFF;
		if (layout.psize == 2)
			page(offset + 1) = (value >> 8) & 0xFF;
	}
};

// ---- Edy ------------------------------------------------------------------------------------------

TEST(CressiEdy, OpensAtTwoSpeedsAndPicksTheLayoutByTheModelAnswer)
{
	struct Case {
		int model;	       // answer to "D", -1 for none
		unsigned int logbook;  // page read first by the walk
		unsigned int devmodel; // model of the device information event
		unsigned int retries;  // sleeps of 300 ms spent on retries during the open
	};
	// Page numbers count units of 32 bytes, the unit in which the Edy protocol addresses memory.
	const Case cases[] = {
	    {8, 0x7F80 / 32, 8, 0},
	    {5, 0x1F80 / 32, 5, 0},
	    {-1, 0x7F80 / 32, 0, 4}, // silent: treated as an Edy
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.model);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::EdyModel model;
		// The newest index reads 0xFF in either layout, which means no dives.
		model.memory = bytes(0x8000, 0xFF); // an empty logbook everywhere
		model.model = c.model;
		dcsim::serve_edy(line, model);
		line.install(ctx);

		dc_device_t *device = open_device(ctx, "Cressi", "Edy");
		ASSERT_NE(device, nullptr);
		const std::vector<std::string> head = {"open /dev/ttyUSB0",
						       "configure 1200 8 0 0 0",
						       "timeout 1000",
						       "dtr 1",
						       "rts 0",
						       "sleep 300",
						       "purge 3"};
		// Keeps the iterator ranges below inside the trace.
		ASSERT_GE(line.trace().size(), head.size());
		EXPECT_EQ(std::vector<std::string>(line.trace().begin(), line.trace().begin() + head.size()),
			  head);
		const std::vector<std::string> tail = {"configure 4800 8 0 0 0", "sleep 300", "purge 3"};
		EXPECT_EQ(std::vector<std::string>(line.trace().end() - tail.size(), line.trace().end()),
			  tail);
		// Every command byte goes alone: A, B, C, D (and its retries), 0C.
		EXPECT_EQ(line.trace("write").size(), 5u + c.retries);
		// One sleep belongs to each speed, 1200 and 4800; the rest are retries of D.
		EXPECT_EQ(ctx.sleeps().size(), 2u + c.retries);

		dcsim::DownloadEvents events;
		events.attach(device);
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &dives), DC_STATUS_SUCCESS);
		EXPECT_TRUE(dives.empty());
		// An empty logbook costs a single page read, and its number tells which layout the open
		// chose.
		ASSERT_EQ(model.pages.size(), 1u);
		EXPECT_EQ(model.pages[0], c.logbook);
		ASSERT_EQ(events.devinfo.size(), 1u);
		EXPECT_EQ(events.devinfo[0].model, c.devmodel);

		// Forgets the open and the walk, so the trace holds only what closing sends.
		line.clear_trace();
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		EXPECT_EQ(line.trace(), (std::vector<std::string>{"write 46", "read 1", "close"}));
		EXPECT_TRUE(line.errors().empty());
	}
}

TEST(CressiEdy, ReadsPagesAndRetriesBrokenAnswers)
{
	struct Case {
		const char *name;
		unsigned int address, size;
		unsigned int faults; // answers to the read spoiled, from the first
		dcsim::Tamper tamper;
		dc_status_t status;
		const char *error; // logged, or null
		// A read command is three bytes sent one by one, so 3 is one attempt, 6 is one retry and
		// 15 is the limit of five attempts. 0 means the arguments were refused before anything was
		// sent.
		unsigned int writes;
	};
	auto trailer = [](bytes &a, unsigned int) { a.back() = 0x00; };
	auto cut = [](bytes &a, unsigned int) { a.resize(100); };
	const Case cases[] = {
	    {"good", 0x4000, 128, 0, nullptr, DC_STATUS_SUCCESS, nullptr, 3},
	    {"unaligned address", 0x3FF0, 128, 0, nullptr, DC_STATUS_INVALIDARGS, nullptr, 0},
	    {"short size", 0x4000, 100, 0, nullptr, DC_STATUS_INVALIDARGS, nullptr, 0},
	    {"one bad trailer", 0x4000, 128, 1, trailer, DC_STATUS_SUCCESS, "Unexpected answer trailer byte.",
	     6},
	    {"always a bad trailer", 0x4000, 128, 99, trailer, DC_STATUS_PROTOCOL,
	     "Unexpected answer trailer byte.", 15},
	    {"always cut off", 0x4000, 128, 99, cut, DC_STATUS_TIMEOUT, "Failed to receive the answer.", 15},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::EdyModel model;
		model.memory = bytes(0x8000, 0);
		for (unsigned int i = 0; i < 128; ++i)
			model.memory[0x4000 + i] = (unsigned char)i;
		dcsim::serve_edy(line, model);
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Cressi", "Edy");
		ASSERT_NE(device, nullptr);
		// The open has already used up this many answers. Counted from here, faults = 1 spoils the
		// first answer to the read and lets the retry through, while 99 outlasts all five
		// attempts.
		const unsigned int opened = model.answers;
		if (c.tamper) {
			model.tamper = [&, opened](bytes &a, unsigned int index) {
				if (index - opened < c.faults)
					c.tamper(a, index);
			};
		}
		line.clear_trace();
		ctx.clear_log();
		const size_t sleeps = ctx.sleeps().size();

		unsigned char data[128] = {0};
		EXPECT_EQ(dc_device_read(device, c.address, data, c.size), c.status);
		EXPECT_EQ(line.trace("write").size(), c.writes);
		if (c.writes) {
			EXPECT_EQ(line.trace("write")[0], "write 52");
			// The address goes out in units of 32 bytes, high byte first: 0x4000 / 32 = 0x200 is
			// 02 00.
			EXPECT_EQ(line.trace("write")[1], "write 02");
			EXPECT_EQ(line.trace("write")[2], "write 00");
		}
		// Each retry waits 300 ms first.
		const size_t retries = c.writes ? c.writes / 3 - 1 : 0;
		EXPECT_EQ(ctx.sleeps().size() - sleeps, retries);
		if (c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(bytes(data, data + 128),
				  bytes(model.memory.begin() + 0x4000, model.memory.begin() + 0x4080));
		}
		dc_device_close(device);
	}
}

TEST(CressiEdy, DumpsTheWholeMemoryOfTheIq700)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::EdyModel model;
	model.model = 5;
	model.memory = bytes(0x2000);
	// i * 7 alone repeats every 256 bytes; adding i >> 8 makes the blocks differ, so a page read
	// from the wrong place shows up.
	for (size_t i = 0; i < model.memory.size(); ++i)
		model.memory[i] = (unsigned char)(i * 7 + (i >> 8));
	dcsim::serve_edy(line, model);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Tusa", "IQ-700");
	ASSERT_NE(device, nullptr);
	dcsim::DownloadEvents events;
	events.attach(device);

	dc_buffer_t *buffer = dc_buffer_new(0);
	EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_buffer_get_size(buffer), 0x2000u);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + 0x2000), model.memory);
	// 64 reads of 128 bytes make up the 0x2000 bytes.
	EXPECT_EQ(model.pages.size(), 64u);
	EXPECT_TRUE(events.progress_is_sane());
	EXPECT_EQ(events.progress.back().current, 0x2000u);
	dc_buffer_free(buffer);
	dc_device_close(device);
}

TEST(CressiEdy, WalksTheLogbookNewestFirstThroughTheRing)
{
	// Four dives, the second wrapping from the end of the ring to its beginning.
	const std::vector<bytes> dives = {dive_bytes(1, 64), dive_bytes(2, 96), dive_bytes(3, 32),
					  dive_bytes(4, 160)};
	// Dive 2 has 32 bytes before the end of the ring and 64 after it. From entry 58 on, the
	// logbook indexes wrap as well: 58, 59, 0, 1.
	Image image(EDY, dives, EDY.end - 64 - 32, 58);

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::EdyModel model;
	model.memory = image.memory;
	dcsim::serve_edy(line, model);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Cressi", "Edy");
	ASSERT_NE(device, nullptr);
	dcsim::DownloadEvents events;
	events.attach(device);

	std::vector<Dive> got;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &got), DC_STATUS_SUCCESS);
	ASSERT_EQ(got.size(), 4u);
	for (size_t i = 0; i < 4; ++i) {
		EXPECT_EQ(got[i].data, dives[3 - i]) << i;
		// The first 16 bytes of the header serve as the fingerprint.
		EXPECT_EQ(got[i].fingerprint, bytes(dives[3 - i].begin(), dives[3 - i].begin() + 16)) << i;
	}
	EXPECT_TRUE(events.progress_is_sane());
	// The maximum ends as the 64 + 96 + 32 + 160 = 352 bytes of the dives plus the 128 of the
	// logbook page.
	EXPECT_EQ(events.progress.back().maximum, 352u + 128u);
	EXPECT_EQ(events.progress.back().current, events.progress.back().maximum);

	// The parser made from the device knows the model.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_CRESSI_EDY);
	ASSERT_EQ(dc_parser_set_data(parser, got[0].data.data(), got[0].data.size()), DC_STATUS_SUCCESS);
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 1u * 60 + 23); // model 8 counts minutes and seconds
	dc_parser_destroy(parser);

	// The walk stops at the stored fingerprint, and when the callback says so.
	EXPECT_EQ(dc_device_set_fingerprint(device, got[2].fingerprint.data(), 16), DC_STATUS_SUCCESS);
	std::vector<Dive> newer;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &newer), DC_STATUS_SUCCESS);
	EXPECT_EQ(newer.size(), 2u);
	// A wrong length is refused. Null with length 0 clears the fingerprint, so the next walk is
	// ended by the callback alone.
	EXPECT_EQ(dc_device_set_fingerprint(device, got[2].fingerprint.data(), 5), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 0), DC_STATUS_SUCCESS);
	int calls = 0;
	auto stop = [](const unsigned char *, unsigned int, const unsigned char *, unsigned int,
		       void *userdata) {
		++*static_cast<int *>(userdata);
		// Returning 0 ends the walk after this dive, and the walk still counts as a success.
		return 0;
	};
	EXPECT_EQ(dc_device_foreach(device, stop, &calls), DC_STATUS_SUCCESS);
	EXPECT_EQ(calls, 1);
	EXPECT_TRUE(line.errors().empty());
	dc_device_close(device);
}

TEST(CressiEdy, ChecksTheLogbookIndexesAndPointers)
{
	struct Case {
		const char *name;
		// Alters the finished image; null leaves it as it is.
		std::function<void(Image &)> change;
		dc_status_t status;
		std::vector<unsigned int> lengths; // of the dives delivered, newest first
		const char *error;
	};
	const unsigned int ring = EDY.end - EDY.begin;
	const std::vector<bytes> three = {dive_bytes(1, 64), dive_bytes(2, 32), dive_bytes(3, 96)};
	// The dives lie at entries 20 to 22, and each reaches from its start to the start of the next
	// or to the end pointer. Equal start and end mean a full ring of 16288 bytes, not an empty
	// dive. In the overflow case the middle dive would be 16288 - 32 = 16256 bytes long; with the
	// 96 already taken that exceeds the ring, so the walk ends there without an error.
	const Case cases[] = {
	    {"three dives", nullptr, DC_STATUS_SUCCESS, {96, 32, 64}, nullptr},
	    {"last equals first: one dive up to the end pointer",
	     [](Image &im) { im.page(im.layout.config + 1) = im.page(im.layout.config); },
	     DC_STATUS_SUCCESS,
	     {96},
	     nullptr},
	    {"one dive starting at the end pointer fills the ring",
	     [](Image &im) {
		     im.page(im.layout.config + 1) = im.page(im.layout.config);
		     im.set_pointer(im.layout.config + 2, im.layout.begin + 0x200);
	     },
	     DC_STATUS_SUCCESS,
	     {ring},
	     nullptr},
	    {"an older dive that would overflow the ring is dropped",
	     [](Image &im) { im.set_pointer(21 * 2, im.layout.begin + 0x200 + 32); },
	     DC_STATUS_SUCCESS,
	     {96},
	     nullptr},
	    {"empty logbook",
	     [](Image &im) { im.page(im.layout.config) = 0xFF; },
	     DC_STATUS_SUCCESS,
	     {},
	     nullptr},
	    {"newest index out of range",
	     [](Image &im) { im.page(im.layout.config) = 60; },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid ringbuffer pointer detected (0x14 0x3c)."},
	    {"oldest index out of range",
	     [](Image &im) { im.page(im.layout.config + 1) = 0xFF; },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid ringbuffer pointer detected (0xff 0x16)."},
	    {"end pointer outside the ring",
	     [](Image &im) { im.set_pointer(im.layout.config + 2, 0x7F80); },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid ringbuffer pointer detected (0x7f80)."},
	    // The middle dive, and the oldest one that ends where it starts, go out empty; the walk
	    // does not end.
	    {"dive start outside the ring",
	     [](Image &im) { im.set_pointer(21 * 2, 0x7FA0); },
	     DC_STATUS_SUCCESS,
	     {96, 0, 0},
	     "Invalid ringbuffer pointer detected (0x7fa0)."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A fresh image for each case keeps one change out of the next.
		Image image(EDY, three, EDY.begin + 0x200 - 96, 20);
		// The newest dive starts at 0x200 into the ring.
		if (c.change)
			c.change(image);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::EdyModel model;
		model.memory = image.memory;
		dcsim::serve_edy(line, model);
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Cressi", "Edy");
		ASSERT_NE(device, nullptr);
		dcsim::DownloadEvents events;
		events.attach(device);
		std::vector<Dive> got;
		EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &got), c.status);
		std::vector<unsigned int> lengths;
		for (const auto &d : got)
			lengths.push_back((unsigned int)d.data.size());
		EXPECT_EQ(lengths, c.lengths);
		if (c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error))
			    << testing::PrintToString(ctx.messages(DC_LOGLEVEL_ERROR));
		}
		// Progress has to stay in order even when the walk fails.
		EXPECT_TRUE(events.progress_is_sane());
		dc_device_close(device);
	}
}

TEST(CressiEdy, WrapsTheLogbookIndexesThroughTheEnd)
{
	// first = 10, last = 3: entries 10 .. 59 and 0 .. 3, one page each.
	std::vector<bytes> dives;
	for (unsigned int i = 0; i < 54; ++i)
		dives.push_back(dive_bytes(i, 32));
	Image image(IQ700, dives, IQ700.begin + 32 * 10, 10);
	// The newest index is (10 + 54 - 1) % 60 = 3, below the oldest, so counting the dives needs
	// the wrap at 60.
	ASSERT_EQ(image.page(IQ700.config), 3);
	ASSERT_EQ(image.page(IQ700.config + 1), 10);

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::EdyModel model;
	model.model = 5;
	model.memory = image.memory;
	dcsim::serve_edy(line, model);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Tusa", "IQ-700");
	ASSERT_NE(device, nullptr);
	std::vector<Dive> got;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &got), DC_STATUS_SUCCESS);
	ASSERT_EQ(got.size(), 54u);
	EXPECT_EQ(got.front().data, dives.back());
	EXPECT_EQ(got.back().data, dives.front());
	dc_device_close(device);
}

// ---- Zeagle ---------------------------------------------------------------------------------------

TEST(ZeagleN2ition3, OpensWithoutTouchingTheModemLinesAndReadsInFrames)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::ZeagleModel model;
	// Mixing in the high address byte gives equal low addresses different values.
	for (size_t i = 0; i < model.memory.size(); ++i)
		model.memory[i] = (unsigned char)(i ^ (i >> 8));
	dcsim::serve_zeagle(line, model);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Zeagle", "N2iTiON3");
	ASSERT_NE(device, nullptr);
	// Unlike the Edy there is no dtr, rts or sleep. A frame is 02, a two-byte length with the low
	// byte first, the payload, a checksum and 03. The checksum brings the payload's sum to zero in
	// one byte: 0x41 + 0xBF = 0x100. The single read of 19 bytes takes in the echo of 6 and the
	// answer of 13.
	EXPECT_EQ(line.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 4800 8 0 0 0", "timeout 1000",
					    "purge 3", "write 02010041BF03", "read 19"}));
	EXPECT_TRUE(ctx.sleeps().empty());

	line.clear_trace();
	unsigned char data[100] = {0};
	EXPECT_EQ(dc_device_read(device, 0x0100, data, 64), DC_STATUS_SUCCESS);
	// After 4D come the address 0x0100, low byte first, and the count 0x40. The payload sums to
	// 0x8E, so the checksum is 0x72. The 83 bytes are 13 of echo and 70 of answer frame.
	EXPECT_EQ(line.trace(), (std::vector<std::string>{"write 0208004D000140000000007203", "read 83"}));
	EXPECT_EQ(bytes(data, data + 64), bytes(model.memory.begin() + 0x100, model.memory.begin() + 0x140));

	// Larger reads go in pieces of 64.
	model.reads.clear();
	EXPECT_EQ(dc_device_read(device, 0x7000, data, 100), DC_STATUS_SUCCESS);
	EXPECT_EQ(model.reads,
		  (std::vector<std::pair<unsigned int, unsigned int>>{{0x7000, 64}, {0x7040, 36}}));
	EXPECT_EQ(bytes(data, data + 100),
		  bytes(model.memory.begin() + 0x7000, model.memory.begin() + 0x7064));
	EXPECT_TRUE(line.errors().empty());
	dc_device_close(device);
}

TEST(ZeagleN2ition3, RefusesBrokenAnswerFramesWithoutRetrying)
{
	// Each case breaks one check on the answer: the two outer bytes, the length in byte 1, the
	// checksum before the trailer, and the number of bytes received.
	struct Case {
		const char *name;
		dcsim::Tamper tamper;
		dc_status_t status;
		const char *error;
	};
	const Case cases[] = {
	    {"trailer 00", [](bytes &a, unsigned int) { a.back() = 0x00; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer header/trailer byte."},
	    {"header 01", [](bytes &a, unsigned int) { a.front() = 0x01; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer header/trailer byte."},
	    {"length one short", [](bytes &a, unsigned int) { a[1]--; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer size."},
	    {"checksum", [](bytes &a, unsigned int) { a[a.size() - 2] ^= 0x01; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum."},
	    {"cut off", [](bytes &a, unsigned int) { a.resize(a.size() - 3); }, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::ZeagleModel model;
		dcsim::serve_zeagle(line, model);
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Apeks", "Quantum X");
		ASSERT_NE(device, nullptr);
		// Set only after the open, whose own answer must arrive whole.
		model.tamper = c.tamper;
		line.clear_trace();
		unsigned char data[16] = {0};
		EXPECT_EQ(dc_device_read(device, 0x0100, data, sizeof(data)), c.status);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		// One write means one attempt, where the Edy would send its command again.
		EXPECT_EQ(line.trace("write").size(), 1u);
		EXPECT_TRUE(ctx.sleeps().empty());
		dc_device_close(device);
	}

	// A line that does not echo the command.
	dcsim::Context ctx;
	dcsim::SimSerial line;
	// BE in place of BF gives an echo with one wrong bit, followed by a well-formed answer.
	line.respond([](const bytes &) {
		return dcsim::concat({hex("02 01 00 41 BE 03"), dcsim::zeagle_frame(bytes(8, 1))});
	});
	line.install(ctx);
	// The wrong echo is logged, but the device still opens.
	dc_device_t *device = open_device(ctx, "Zeagle", "N2iTiON3");
	ASSERT_NE(device, nullptr);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected echo."));
	dc_device_close(device);
}

TEST(ZeagleN2ition3, WalksTheLogbookOfPlainAddresses)
{
	// Dives of any length; the newest wraps from the end of the ring to its beginning.
	const std::vector<bytes> dives = {dive_bytes(1, 45), dive_bytes(2, 77), dive_bytes(3, 120)};
	// The newest dive has 50 bytes before the end of the ring and 70 after the wrap; the entries
	// used are 59, 0 and 1.
	Image image(ZEAGLE, dives, ZEAGLE.end - 45 - 77 - 50, 59);

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::ZeagleModel model;
	model.memory = image.memory;
	dcsim::serve_zeagle(line, model);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Dive Rite", "NiTek Trio");
	ASSERT_NE(device, nullptr);
	dcsim::DownloadEvents events;
	events.attach(device);
	model.reads.clear();

	std::vector<Dive> got;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &got), DC_STATUS_SUCCESS);
	ASSERT_EQ(got.size(), 3u);
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(got[i].data, dives[2 - i]) << i;
	}
	EXPECT_EQ(model.reads.front(), (std::pair<unsigned int, unsigned int>(0x7EC0, 64)));
	EXPECT_TRUE(events.devinfo.empty());
	EXPECT_TRUE(events.progress_is_sane());
	// The maximum first allows for the whole ring, 0x7EC0 - 0x3FA0 = 16160 bytes, plus the logbook
	// page. The walk then ends at the 45 + 77 + 120 = 242 bytes the dives really take.
	EXPECT_EQ(events.progress.front().maximum, 16160u + 128u);
	EXPECT_EQ(events.progress.back().current, 242u + 128u);

	// The parser of the Zeagle rows is the Edy parser with model 0.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_CRESSI_EDY);
	ASSERT_EQ(dc_parser_set_data(parser, got[0].data.data(), got[0].data.size()), DC_STATUS_SUCCESS);
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	// The bytes 01 23, which mean 1:23 on model 8, are 123 minutes here.
	EXPECT_EQ(divetime, 123u * 60);
	dc_parser_destroy(parser);

	// The end pointer outside the ring: nothing can be found.
	model.memory[ZEAGLE.logbook + 126] = 0x00;
	// The pointer lies at config + 2 = 126, low byte first. 0x1000 is below the ring's begin of
	// 0x3FA0.
	model.memory[ZEAGLE.logbook + 127] = 0x10;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &got), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid ringbuffer pointer detected (0x1000)."));
	EXPECT_TRUE(line.errors().empty());
	dc_device_close(device);
}

// ---- Parser ---------------------------------------------------------------------------------------

// A dive header: maximum depth 23.4 m, 2017-03-15 09:41, minimum temperature 18.05 °C, dive time
// 5:42 (minutes and seconds on the Edy, 542 minutes on the others), oxygen bytes from offset 23 down.
bytes edy_header(bytes oxygen, unsigned char flags = 0x00)
{
	dcsim::ByteWriter w(32, 0x00);
	// Decimal digits are packed across the bytes: 02 34 is 23.4 m, and 17 31 50 is year 17, month
	// 3, day 15.
	w.seek(2).u8(0x02).u8(0x34).bcd(17).u8(0x31).u8(0x50).u8(flags);
	// The temperature is read from 18 05 and the dive time from 05 42, so the middle byte belongs
	// to both and changing it moves both values.
	w.seek(11).u8(0x18).u8(0x05).u8(0x42).u8(0x09).u8(0x41);
	// The list runs downwards from offset 23 and F0 ends it; three mixes fill it without an end
	// mark.
	for (size_t i = 0; i < oxygen.size(); ++i)
		w.seek(23 - i).u8(oxygen[i]);
	return w;
}

TEST(CressiEdyParser, ReadsHeadersAndSamplesOfEveryModel)
{
	struct Case {
		const char *name;
		unsigned int model;
		bytes dive;
		const char *expected;
	};
	// A1 23 is a depth of 12.3 m; bit 0x80 makes the record six bytes long, and bits 0x60 are the
	// mix index, 1 here and 2 in 41 00. Index 2 is past a list of one, so the walk fails with -9,
	// DC_STATUS_DATAFORMAT, after the depth has gone out. A record cut off by the end of the data
	// is dropped. The first sample lies one interval after the start: 1 s for model 8, 15 s for
	// the flagged IQ-700, 30 s for model 0.
	const Case cases[] = {
	    {"Edy: two mixes, a switch, a 6-byte record, end mark", 8,
	     dcsim::concat({edy_header(hex("21 32 F0")), hex("01 00"), hex("A1 23 99 99 99 99"), hex("01 50"),
			    hex("FF 00")}),
	     R"(datetime 2017-03-15 09:41:00
divetime 342
maxdepth 23.40
gasmix_count 2
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.320 he 0.000 n2 0.680
temperature_minimum 18.05
samples
time 1
  depth 10.00
  gasmix 0
time 2
  depth 12.30
  gasmix 1
time 3
  depth 15.00
  gasmix 0
)"},
	    {"IQ-700 with the 15 s flag: one mix, index bits ignored", 5,
	     dcsim::concat({edy_header(hex("21 F0"), 0x40), hex("61 00 00 55")}),
	     R"(datetime 2017-03-15 09:41:00
divetime 32520
maxdepth 23.40
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum 18.05
samples
time 15
  depth 10.00
  gasmix 0
time 30
  depth 5.50
)"},
	    {"Zeagle: 30 s, no mixes, a record cut off at the end", 0,
	     dcsim::concat({edy_header(hex("F0")), hex("00 80"), hex("81 00 00")}),
	     R"(datetime 2017-03-15 09:41:00
divetime 32520
maxdepth 23.40
gasmix_count 0
temperature_minimum 18.05
samples
time 30
  depth 8.00
)"},
	    {"three mixes fill the list", 8, dcsim::concat({edy_header(hex("21 32 50"))}),
	     R"(datetime 2017-03-15 09:41:00
divetime 342
maxdepth 23.40
gasmix_count 3
gasmix 0 o2 0.210 he 0.000 n2 0.790
gasmix 1 o2 0.320 he 0.000 n2 0.680
gasmix 2 o2 0.500 he 0.000 n2 0.500
temperature_minimum 18.05
samples
)"},
	    {"a mix index past the list", 8,
	     dcsim::concat({edy_header(hex("21 F0")), hex("01 00"), hex("41 00")}),
	     R"(datetime 2017-03-15 09:41:00
divetime 342
maxdepth 23.40
gasmix_count 1
gasmix 0 o2 0.210 he 0.000 n2 0.790
temperature_minimum 18.05
samples
time 1
  depth 10.00
  gasmix 0
time 2
  depth 10.00
samples error -9
)"},
	    {"shorter than its header", 8, bytes(31, 0x11), R"(datetime error -9
divetime error -9
maxdepth error -9
avgdepth error -9
gasmix_count error -9
salinity error -9
atmospheric error -9
temperature_surface error -9
temperature_minimum error -9
temperature_maximum error -9
tank_count error -9
divemode error -9
samples error -9
)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(cressi_edy_parser_create(&parser, ctx, c.model), DC_STATUS_SUCCESS);
		// An exact-size copy, so that a read past the end shows under the address sanitizer.
		std::vector<unsigned char> data(c.dive);
		ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
		const std::string dump = dcsim::dump_parser(parser);
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		if (data.size() < 32) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Dive too short for its header (" +
								      std::to_string(data.size()) +
								      " bytes)."));
		}
		// The case is found by its name, so the name has to keep these words.
		if (std::string(c.name).find("past the list") != std::string::npos) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid gas mix index."));
		}
		// No mix past the count.
		unsigned int count = 0;
		if (dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &count) == DC_STATUS_SUCCESS) {
			dc_gasmix_t mix = {};
			// The count itself is the first index past the list; with no mixes that is index 0.
			EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, count, &mix),
				  DC_STATUS_INVALIDARGS);
		}
		dc_parser_destroy(parser);
	}
}

} // namespace
