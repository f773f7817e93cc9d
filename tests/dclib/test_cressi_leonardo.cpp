// The Cressi Leonardo driver against a simulated computer (text frames, the one-piece memory dump
// with its CRC), the cutting of dives out of memory images, and the parser of those dives.
#include "cressi_leonardo.h"

#include "sim/context.h"
#include "sim/cressi.h"
#include "sim/descriptors.h"
#include "sim/memdevice.h"
#include "sim/parserdump.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::Dive;
using dcsim::hex;

namespace
{

// The simulated serial line records its calls as text, so this name also shows up in the expected
// "open /dev/ttyUSB1" entry of the opening trace.
const char *const PORT = "/dev/ttyUSB1";
const unsigned int MEMSIZE = 32000;
// The ring follows directly on the logbook: 60 slots of 82 bytes from address 256 end at 256 +
// 4920 = 5176. With RING_END being exclusive, the ring holds 26824 bytes.
const unsigned int RING_BEGIN = 5176;
const unsigned int RING_END = 32000;

// A dive as the computer stores it: logbook fields and the sample bytes of its profile.
struct StoredDive {
	unsigned int minute; // of the date, to tell dives apart
	// Two bytes per sample, so the length should be even: the logbook entry stores half of it as
	// the sample count.
	bytes samples;
};

// A memory image: logbook slots from `slot` on, oldest first, profiles laid one after the other
// from address `start` in the ring.
struct Image {
	bytes memory = bytes(MEMSIZE, 0x00);
	// Link addresses of each stored dive, in storage order. The damage cases use them to aim at
	// one particular link or entry field.
	std::vector<unsigned int> starts, ends;
	// Stays 0 for an empty logbook, so the logbook pointer then names slot 0, which still holds
	// 0xFF bytes.
	unsigned int newest_slot = 0;

	// Fills the whole logbook with 0xFF and leaves the header and the ring zero. Slots that no
	// dive overwrites keep this pattern, and the tests expect no dives from them.
	Image() { std::fill(memory.begin() + 256, memory.begin() + RING_BEGIN, 0xFF); }
	Image(const std::vector<StoredDive> &dives, unsigned int start, unsigned int slot) : Image()
	{
		// Byte 0 is the model number and bytes 1 to 3 the serial number, low byte first: 56 34 12
		// is reported as 0x123456 in the device information.
		memory[0] = 1;
		memory[1] = 0x56;
		memory[2] = 0x34;
		memory[3] = 0x12;
		unsigned int s = start;
		// Each profile is a link, the samples, and a second link. The first link holds the address
		// of the second and the second that of the first. For 10 sample bytes at 6000, the links
		// sit at 6000 and 6012, the samples at 6002 to 6011, and the next profile starts at 6014.
		for (const auto &dive : dives) {
			const unsigned int n = (unsigned int)dive.samples.size();
			const unsigned int e = advance(s, 2 + n);
			// Uses put16 rather than set16, because a link may have its low byte on the last
			// address of the ring and its high byte on the first.
			put16(s, e);
			for (unsigned int i = 0; i < n; ++i)
				memory[advance(s, 2 + i)] = dive.samples[i];
			put16(e, s);
			dcsim::ByteWriter entry(82, 0x00);
			// The entry repeats both link addresses at offsets 2 and 4, so a test can make entry
			// and ring disagree by changing just one of them. Offset 6 holds the number of
			// samples, not of bytes.
			entry.seek(2).u16le(s).u16le(e).u16le(n / 2);
			// These five bytes at offsets 8 to 12 are year, month, day, hour and minute. They are
			// also the fingerprint, so dives in one image need different minutes to be told apart.
			entry.u8(17).u8(3).u8(15).u8(9).u8(dive.minute);
			// Offset 23 is the sample interval, 25 the oxygen percentage, 32 the maximum depth in
			// tenths of a metre (234 is 23.4 m) and 34 the minimum temperature.
			entry.seek(23).u8(10).seek(25).u8(32).seek(32).u16le(234).u8(18);
			std::copy(entry.data().begin(), entry.data().end(),
				  memory.begin() + entry_address(slot));
			starts.push_back(s);
			ends.push_back(e);
			newest_slot = slot;
			// The logbook is circular too: three dives from slot 58 land in slots 58, 59 and 0.
			slot = (slot + 1) % 60;
			s = advance(e, 2);
		}
		// The pointer at 100 names the newest entry itself, not the next free slot.
		set16(100, entry_address(newest_slot));
		// The pointer at 102 is the address just behind the newest profile's closing link. An
		// empty image gets the start of the ring instead.
		set16(102, ends.empty() ? RING_BEGIN : ends.back() + 2);
	}
	static unsigned int entry_address(unsigned int slot) { return 256 + 82 * slot; }
	// Moves an address forward inside the ring: advance(31999, 1) gives 5176 + 26824 % 26824 =
	// 5176. The address must be at least RING_BEGIN, because the subtraction is unsigned.
	static unsigned int advance(unsigned int a, unsigned int n)
	{
		return RING_BEGIN + (a - RING_BEGIN + n) % (RING_END - RING_BEGIN);
	}
	// Writes low byte first to two adjacent addresses, without wrapping. That suits the header and
	// the logbook, and ring links that do not straddle the end.
	void set16(unsigned int at, unsigned int value)
	{
		memory[at] = value & 0xFF;
		memory[at + 1] = (value >> 8) & 0xFF;
	}
	void put16(unsigned int at, unsigned int value)
	{
		memory[at] = value & 0xFF;
		memory[advance(at, 1)] = (value >> 8) & 0xFF;
	}
	bytes entry(unsigned int slot) const
	{
		return bytes(memory.begin() + entry_address(slot), memory.begin() + entry_address(slot) + 82);
	}
};

// Makes count samples of two bytes each, so the result is twice as long as count. The running low
// byte lets a comparison notice shifted or swapped samples, and the seed tells dives apart.
bytes samples(unsigned int count, unsigned int seed)
{
	bytes out;
	for (unsigned int i = 0; i < count; ++i) {
		out.push_back((unsigned char)(seed + i));
		out.push_back(0x01);
	}
	return out;
}

// ---- Device ---------------------------------------------------------------------------------------

dc_device_t *open_leonardo(dcsim::Context &ctx)
{
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, dcsim::find_descriptor("Cressi", "Leonardo"), PORT),
		  DC_STATUS_SUCCESS);
	return device;
}

TEST(CressiLeonardo, OpensWithADtrPulseAndFramesCommandsAsText)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::LeonardoModel model;
	for (unsigned int i = 0; i < MEMSIZE; ++i)
		model.memory[i] = (unsigned char)(i * 13);
	dcsim::serve_leonardo(line, model);
	line.install(ctx);
	dc_device_t *device = open_leonardo(ctx);
	ASSERT_NE(device, nullptr);
	// The trace is compared as a whole, so order and pauses count: DTR is raised for 200 ms and
	// dropped, and the purge comes last, after another 100 ms.
	EXPECT_EQ(line.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB1", "configure 115200 8 0 0 0", "timeout 1000",
					    "rts 1", "dtr 1", "sleep 200", "dtr 0", "sleep 100", "purge 3"}));

	// The dump command is the frame of the byte 12.
	unsigned char frame[8] = {0};
	const unsigned char raw[] = {0x12};
	cressi_leonardo_make_ascii(raw, 1, frame, sizeof(frame));
	EXPECT_EQ(bytes(frame, frame + 8), dcsim::ascii("{123DBA}"));

	// Reads go in pieces of 32 bytes: address and size, big-endian, as digits.
	line.clear_trace();
	// 40 bytes need two requests: 32 at 0x1234 and the remaining 8 at 0x1254.
	unsigned char data[40] = {0};
	EXPECT_EQ(dc_device_read(device, 0x1234, data, sizeof(data)), DC_STATUS_SUCCESS);
	EXPECT_EQ(model.reads,
		  (std::vector<std::pair<unsigned int, unsigned int>>{{0x1234, 32}, {0x1254, 8}}));
	EXPECT_EQ(line.trace("write")[0],
		  "write " + dcsim::to_hex(dcsim::leonardo_frame(hex("12 34 00 20"))));
	// An answer of 32 bytes takes 64 digits, plus 4 for the checksum and 2 braces, which makes 70.
	EXPECT_EQ(line.trace("read")[0], "read 70");
	EXPECT_EQ(bytes(data, data + 40),
		  bytes(model.memory.begin() + 0x1234, model.memory.begin() + 0x1234 + 40));
	EXPECT_TRUE(line.errors().empty());
	dc_device_close(device);
}

TEST(CressiLeonardo, RetriesBrokenReadAnswers)
{
	struct Case {
		const char *name;
		// The number of leading answers to spoil. 99 lies beyond the driver's limit of attempts,
		// so no good answer ever arrives.
		unsigned int faults;
		std::function<void(bytes &)> spoil;
		dc_status_t status;
		const char *error;
	};
	// The second byte from the end is the last checksum digit, just before the closing brace.
	// Dropping the brace instead leaves the answer one byte short, so the read times out rather
	// than failing the comparison.
	const Case cases[] = {
	    {"one wrong checksum", 1, [](bytes &a) { a[a.size() - 2] ^= 0x01; }, DC_STATUS_SUCCESS,
	     "Unexpected answer checksum."},
	    {"always a wrong checksum", 99, [](bytes &a) { a[a.size() - 2] ^= 0x01; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum."},
	    {"checksum digit not hex", 99, [](bytes &a) { a[a.size() - 2] = 'G'; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum."},
	    {"no opening brace", 99, [](bytes &a) { a[0] = '['; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer header/trailer byte."},
	    {"cut off", 99, [](bytes &a) { a.pop_back(); }, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::LeonardoModel model;
		model.tamper = [&c](bytes &a, unsigned int index) {
			if (index < c.faults)
				c.spoil(a);
		};
		dcsim::serve_leonardo(line, model);
		line.install(ctx);
		dc_device_t *device = open_leonardo(ctx);
		ASSERT_NE(device, nullptr);
		// Opening the device has already slept twice, so its pauses are skipped when the retry
		// pauses are compared below.
		const size_t sleeps = ctx.sleeps().size();
		// Four bytes fit into one request, so the number of requests the model sees equals the
		// number of attempts.
		unsigned char data[4] = {0};
		EXPECT_EQ(dc_device_read(device, 0, data, sizeof(data)), c.status);
		// The error is logged for a failed attempt even if a later one succeeds, which is why the
		// first case expects both success and a message.
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		// One spoiled answer means 2 attempts, while 99 stop at 5. A pause of 100 ms lies between
		// attempts but does not follow the last one, hence attempts - 1 sleeps.
		const size_t attempts = c.faults < 5 ? c.faults + 1 : 5;
		EXPECT_EQ(model.reads.size(), attempts);
		EXPECT_EQ(std::vector<unsigned int>(ctx.sleeps().begin() + sleeps, ctx.sleeps().end()),
			  std::vector<unsigned int>(attempts - 1, 100));
		dc_device_close(device);
	}
}

TEST(CressiLeonardo, DumpsTheMemoryInOnePieceAndChecksItsCrc)
{
	struct Case {
		const char *name;
		bool trickle;
		std::function<void(bytes &)> spoil;
		dc_status_t status;
		const char *error;
	};
	const Case cases[] = {
	    {"whole", false, nullptr, DC_STATUS_SUCCESS, nullptr},
	    {"arriving slowly", true, nullptr, DC_STATUS_SUCCESS, nullptr},
	    {"wrong acknowledgement", false, [](bytes &a) { a[1] = '?'; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer byte."},
	    {"wrong CRC", false, [](bytes &a) { a[100] ^= 0x40; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer bytes."},
	    {"CRC not hex", false, [](bytes &a) { a.back() = 'x'; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer bytes."},
	    {"cut off", false, [](bytes &a) { a.resize(a.size() - 5); }, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::LeonardoModel model;
		for (unsigned int i = 0; i < MEMSIZE; ++i)
			model.memory[i] = (unsigned char)(i ^ (i >> 7));
		// The undamaged cases carry an empty std::function. Calling it would throw, so the hook is
		// installed just when there is something to spoil.
		if (c.spoil)
			model.tamper = [&c](bytes &a, unsigned int) { c.spoil(a); };
		dcsim::serve_leonardo(line, model);
		line.install(ctx);
		dc_device_t *device = open_leonardo(ctx);
		ASSERT_NE(device, nullptr);
		line.set_trickle(c.trickle);
		dcsim::DownloadEvents events;
		events.attach(device);
		line.clear_trace();

		dc_buffer_t *buffer = dc_buffer_new(0);
		EXPECT_EQ(dc_device_dump(device, buffer), c.status);
		// Exactly one command is expected in the failing cases too: unlike a packet read, a dump
		// is not repeated.
		EXPECT_EQ(line.trace("write"),
			  std::vector<std::string>{"write " + dcsim::to_hex(dcsim::ascii("{123DBA}"))});
		if (c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		}
		if (c.status == DC_STATUS_SUCCESS) {
			ASSERT_EQ(dc_buffer_get_size(buffer), MEMSIZE);
			EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + MEMSIZE),
				  model.memory);
			ASSERT_FALSE(events.progress.empty());
			// 32000 bytes make 31 pieces of 1024 and a last one of 256, so 32 in all. In both
			// modes there is one progress event more than there are pieces.
			EXPECT_EQ(events.progress.back().current, MEMSIZE);
			// A slow line is read in pieces of 1024 bytes, a full one in one piece.
			EXPECT_EQ(events.progress.size(), c.trickle ? 1u + 32u : 2u);
		}
		for (const auto &p : events.progress) {
			EXPECT_LE(p.current, p.maximum);
		}
		dc_buffer_free(buffer);
		dc_device_close(device);
	}
}

TEST(CressiLeonardo, DownloadsDivesNewestFirstWithTheDeviceInformation)
{
	const std::vector<StoredDive> stored = {
	    {10, samples(5, 0x10)}, {20, samples(3, 0x20)}, {30, samples(7, 0x30)}};
	// The dives go into slots 4, 5 and 6, oldest first. The loop below counts down from slot 6
	// while it reads the stored list from its end.
	Image image(stored, 6000, 4);

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::LeonardoModel model;
	model.memory = image.memory;
	dcsim::serve_leonardo(line, model);
	line.install(ctx);
	dc_device_t *device = open_leonardo(ctx);
	ASSERT_NE(device, nullptr);
	dcsim::DownloadEvents events;
	events.attach(device);

	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 3u);
	for (size_t i = 0; i < 3; ++i) {
		const unsigned int slot = 6 - (unsigned int)i;
		// A delivered dive is its 82-byte logbook entry followed by the bare samples. The two ring
		// links are left out.
		EXPECT_EQ(dives[i].data, dcsim::concat({image.entry(slot), stored[2 - i].samples})) << i;
		EXPECT_EQ(dives[i].fingerprint, (bytes{17, 3, 15, 9, (unsigned char)stored[2 - i].minute}))
		    << i;
	}
	ASSERT_EQ(events.devinfo.size(), 1u);
	EXPECT_EQ(events.devinfo[0].model, 1u);
	EXPECT_EQ(events.devinfo[0].serial, 0x123456u);

	// The parser made from the device: a Leonardo dive with 20-second samples.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(parser, dives[0].data.data(), dives[0].data.size()), DC_STATUS_SUCCESS);
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	// The entry says 10 seconds, but model 1 does not use that byte, so 7 samples last 140 seconds
	// and not 70.
	EXPECT_EQ(divetime, 7u * 20);
	dc_parser_destroy(parser);

	// Only the dives newer than the stored fingerprint.
	EXPECT_EQ(dc_device_set_fingerprint(device, dives[1].fingerprint.data(), 5), DC_STATUS_SUCCESS);
	// Five bytes are required. The refused call leaves the earlier fingerprint in force, as the
	// single dive found afterwards shows.
	EXPECT_EQ(dc_device_set_fingerprint(device, dives[1].fingerprint.data(), 4), DC_STATUS_INVALIDARGS);
	std::vector<Dive> newer;
	EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &newer), DC_STATUS_SUCCESS);
	EXPECT_EQ(newer.size(), 1u);
	EXPECT_TRUE(line.errors().empty());
	dc_device_close(device);
}

// ---- Cutting dives out of images -------------------------------------------------------------------

TEST(CressiLeonardo, CutsDivesOutOfMemoryImages)
{
	struct Case {
		const char *name;
		std::function<Image()> make;
		dc_status_t status;
		// Sample bytes of the dives delivered, newest first; -1 for a dive that went out empty.
		std::vector<int> profiles;
		const char *error; // logged as an error, or as a warning for a dive handed out anyway
	};
	// Samples take 10, 20 and 6 bytes, so newest first the sizes read 6, 20, 10. Laid out from
	// 6000, the links are at 0x1770 and 0x177C, 0x177E and 0x1794, 0x1796 and 0x179E. The expected
	// messages quote these addresses.
	const std::vector<StoredDive> three = {{1, samples(5, 0)}, {2, samples(10, 0)}, {3, samples(3, 0)}};
	const Case cases[] = {
	    {"three dives", [&] { return Image(three, 6000, 0); }, DC_STATUS_SUCCESS, {6, 20, 10}, nullptr},
	    {"logbook slots wrap from 59 to 0",
	     [&] { return Image(three, 6000, 58); },
	     DC_STATUS_SUCCESS,
	     {6, 20, 10},
	     nullptr},
	    {"an empty logbook", [] { return Image({}, RING_BEGIN, 0); }, DC_STATUS_SUCCESS, {}, nullptr},
	    {"logbook pointer just past the last slot means slot 0",
	     [&] {
		     Image im(three, 6000, 58);
		     // 5176 is where a slot 60 would begin. The newest dive is in slot 0 here, so the
		     // result must match that of the undamaged image.
		     im.set16(100, RING_BEGIN);
		     return im;
	     },
	     DC_STATUS_SUCCESS,
	     {6, 20, 10},
	     nullptr},
	    {"a profile ending where the ring ends, the next starting at its beginning",
	     [] {
		     // The first profile starts at 31992 and its closing link takes 31998 and 31999, the
		     // last two bytes of the ring. The second profile therefore starts at 5176, without
		     // being split itself.
		     return Image({{1, samples(2, 0)}, {2, samples(4, 0)}}, RING_END - 8, 0);
	     },
	     DC_STATUS_SUCCESS,
	     {8, 4},
	     nullptr},
	    {"logbook pointer between slots",
	     [&] {
		     Image im(three, 6000, 0);
		     // Slot 1 starts at 256 + 82 = 0x0152, so this pointer is off by a single byte. A bad
		     // pointer in the header ends the download with no dives, whereas damage to one entry
		     // does not.
		     im.set16(100, 0x0153);
		     return im;
	     },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid logbook pointer (0x0153)."},
	    {"profile pointer 0",
	     [&] {
		     Image im(three, 6000, 0);
		     im.set16(102, 0);
		     return im;
	     },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid profile pointer (0x0000)."},
	    {"profile pointer past the memory",
	     [&] {
		     Image im(three, 6000, 0);
		     im.set16(102, 0x7D01);
		     return im;
	     },
	     DC_STATUS_DATAFORMAT,
	     {},
	     "Invalid profile pointer (0x7d01)."},
	    // One damaged entry never ends the walk: the older dives follow.
	    {"a start address outside the ring: that dive goes out empty",
	     [&] {
		     Image im(three, 6000, 0);
		     // Offset 2 of the entry is its start address. The dive arrives with no bytes at all,
		     // not even its entry, which the list shows as -1 and not as 0.
		     im.set16(Image::entry_address(1) + 2, 31999);
		     return im;
	     },
	     DC_STATUS_SUCCESS,
	     {6, -1, 10},
	     "Invalid ringbuffer pointer detected (0x7cff 0x1794)."},
	    {"profiles with a gap",
	     [&] {
		     Image im(three, 6000, 0);
		     // The end moves from 0x1794 back to 0x1792, so the dive loses one sample and has 18
		     // bytes. Its end plus 2 no longer meets the next start 0x1796, which is logged, but
		     // the dive is still delivered.
		     im.set16(Image::entry_address(1) + 4, im.ends[1] - 2);
		     return im;
	     },
	     DC_STATUS_SUCCESS,
	     {6, 18, 10},
	     "Profiles are not continuous (0x177e 0x1792 0x1796)."},
	    {"a broken link in the profile",
	     [&] {
		     Image im(three, 6000, 0);
		     // The entry stays intact, so the dive still gets its 6 bytes from the addresses
		     // stored there. The wrong link merely causes a message.
		     im.set16(im.starts[2], 0x2000);
		     return im;
	     },
	     DC_STATUS_SUCCESS,
	     {6, 20, 10},
	     "Invalid ringbuffer pointer detected (0x1796 0x2000)."},
	    {"a profile without room for its links",
	     [&] {
		     Image im(three, 6000, 0);
		     // Start and end become the same address, and the link there is made to point to
		     // itself. No samples can lie between them, so the dive consists of its entry alone,
		     // shown as 0.
		     im.set16(Image::entry_address(2) + 2, im.ends[2]);
		     im.set16(im.ends[2], im.ends[2]);
		     return im;
	     },
	     DC_STATUS_SUCCESS,
	     {0, 20, 10},
	     "Invalid ringbuffer pointer detected (0x179e 0x179e)."},
	    {"older profiles beyond the ring's budget come without samples",
	     [] {
		     // Each large profile takes 10004 bytes with its links. Two of them need 20008 of the
		     // ring's 26824 bytes, and a third would bring the sum to 30012. From that dive on,
		     // samples are dropped, even for the oldest dive, whose 204 bytes would have fitted by
		     // themselves. Writing the newest profile has in fact wrapped and overwritten it.
		     return Image({{1, samples(100, 0)},
				   {2, samples(5000, 0)},
				   {3, samples(5000, 0)},
				   {4, samples(5000, 0)}},
				  RING_BEGIN, 0);
	     },
	     DC_STATUS_SUCCESS,
	     {10000, 10000, 0, 0},
	     nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Image image = c.make();
		std::vector<Dive> dives;
		dcsim::Context ctx;
		dcsim::SimSerial line;
		dcsim::LeonardoModel model;
		model.memory = image.memory;
		dcsim::serve_leonardo(line, model);
		line.install(ctx);
		dc_device_t *device = open_leonardo(ctx);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, dcsim::collect_dive, &dives), c.status);
		std::vector<int> profiles;
		// Takes off the 82 bytes of the entry, so that 0 means an entry without samples and -1 a
		// dive delivered with no data.
		for (const auto &d : dives)
			profiles.push_back(d.data.empty() ? -1 : (int)d.data.size() - 82);
		EXPECT_EQ(profiles, c.profiles);
		if (c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error) ||
				    ctx.logged(DC_LOGLEVEL_WARNING, c.error))
			    << testing::PrintToString(ctx.messages(DC_LOGLEVEL_ERROR));
		}
		dc_device_close(device);

		// Without a device: the same dives, nothing logged.
		std::vector<Dive> again;
		// The cutting works on a plain memory image as well, so status and number of dives must
		// agree with the download through the device.
		EXPECT_EQ(cressi_leonardo_extract_dives(nullptr, image.memory.data(), MEMSIZE,
							dcsim::collect_dive, &again),
			  c.status);
		EXPECT_EQ(again.size(), dives.size());
	}
}

TEST(CressiLeonardo, CopiesAWrappedProfileInRingOrder)
{
	// From 31990 to 5190: the samples are 31992 .. 31999 and then 5176 .. 5189.
	Image image;
	// The pattern must be written before the links, which replace four of its bytes. Neighbouring
	// addresses get different values, so copying the two parts in the wrong order would show.
	for (unsigned int i = RING_BEGIN; i < RING_END; ++i)
		image.memory[i] = (unsigned char)(i * 3);
	image.set16(31990, 5190);
	image.set16(5190, 31990);
	dcsim::ByteWriter entry(82, 0x00);
	// The 8 bytes up to the end of the ring and the 14 after its start make 22 bytes, or 11
	// samples.
	entry.seek(2).u16le(31990).u16le(5190).u16le(11).u8(17).u8(1).u8(2).u8(3).u8(4);
	std::copy(entry.data().begin(), entry.data().end(), image.memory.begin() + 256);
	image.set16(100, 256);
	image.set16(102, 5192);

	std::vector<Dive> dives;
	EXPECT_EQ(
	    cressi_leonardo_extract_dives(nullptr, image.memory.data(), MEMSIZE, dcsim::collect_dive, &dives),
	    DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	const bytes expected =
	    dcsim::concat({entry.data(), bytes(image.memory.begin() + 31992, image.memory.end()),
			   bytes(image.memory.begin() + 5176, image.memory.begin() + 5190)});
	EXPECT_EQ(dives[0].data, expected);
	EXPECT_EQ(dives[0].fingerprint, hex("11 01 02 03 04"));
}

TEST(CressiLeonardo, RefusesImagesItCannotCut)
{
	Image image({{1, samples(4, 0)}}, 6000, 0);
	std::vector<Dive> dives;
	// An image one byte short is refused before a dive is delivered. The same vector serves all
	// three calls, so the final check that it is empty covers each of them.
	EXPECT_EQ(cressi_leonardo_extract_dives(nullptr, image.memory.data(), MEMSIZE - 1,
						dcsim::collect_dive, &dives),
		  DC_STATUS_DATAFORMAT);
	EXPECT_EQ(cressi_leonardo_extract_dives(nullptr, nullptr, 0, dcsim::collect_dive, &dives),
		  DC_STATUS_DATAFORMAT);

	dcsim::Context ctx;
	dcsim::MemModel other;
	// A device of another driver is rejected as an invalid argument, although the image itself can
	// be cut.
	dc_device_t *device = dcsim::mem_device_open(ctx, other);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(
	    cressi_leonardo_extract_dives(device, image.memory.data(), MEMSIZE, dcsim::collect_dive, &dives),
	    DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(dives.empty());
	dc_device_close(device);
}

// ---- Parser ---------------------------------------------------------------------------------------

bytes leonardo_dive(unsigned char interval, const bytes &profile)
{
	dcsim::ByteWriter w(82, 0x00);
	w.seek(6).u16le(4).u8(17).u8(3).u8(15).u8(9).u8(41);
	w.seek(23).u8(interval).seek(25).u8(32).seek(32).u16le(234).u8(18);
	return dcsim::concat({w.data(), profile});
}

TEST(CressiLeonardoParser, ReadsFieldsAndSamplesOfEveryModel)
{
	struct Case {
		const char *name;
		unsigned int model;
		bytes dive;
		const char *expected;
	};
	// Samples: 10.0 m, 12.3 m with ascent level 2, a surface record of 1:05, 0.5 m and a lone
	// trailing byte.
	const bytes profile = hex("64 00  7B 80  05 01 00 FF  05 00  AA");
	// The dive time comes from the entry's count, 4 times 20 or 10 seconds, and not from the
	// samples, which run to 125 or 95. With interval 0, the date is still readable while the other
	// listed fields and the samples fail. A dive of 81 bytes fails on the date too, but its sample
	// walk ends without an error.
	const Case cases[] = {
	    {"Leonardo", 1, leonardo_dive(0, profile), R"(datetime 2017-03-15 09:41:00
divetime 80
maxdepth 23.40
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
temperature_minimum 18.00
samples
time 20
  depth 10.00
  gasmix 0
time 40
  depth 12.30
  event type 3 time 0 flags 0 value 2
time 105
  depth 0.00
time 125
  depth 0.50
)"},
	    {"Drake: its own interval and no gas mix", 6, leonardo_dive(10, profile),
	     R"(datetime 2017-03-15 09:41:00
divetime 40
maxdepth 23.40
gasmix_count 0
temperature_minimum 18.00
samples
time 10
  depth 10.00
time 20
  depth 12.30
  event type 3 time 0 flags 0 value 2
time 85
  depth 0.00
time 95
  depth 0.50
)"},
	    {"Drake with interval 0", 6, leonardo_dive(0, profile), R"(datetime 2017-03-15 09:41:00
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
	    {"a dive without profile", 5, leonardo_dive(0, {}), R"(datetime 2017-03-15 09:41:00
divetime 80
maxdepth 23.40
gasmix_count 1
gasmix 0 o2 0.320 he 0.000 n2 0.680
temperature_minimum 18.00
samples
)"},
	    {"shorter than its entry", 1, bytes(81, 0x00), R"(datetime error -9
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
samples
)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dc_parser_t *parser = nullptr;
		ASSERT_EQ(cressi_leonardo_parser_create(&parser, ctx, c.model), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_CRESSI_LEONARDO);
		std::vector<unsigned char> data(c.dive);
		// Setting the data succeeds even for damaged dives; the errors appear when fields or
		// samples are asked for.
		ASSERT_EQ(dc_parser_set_data(parser, data.data(), (unsigned int)data.size()),
			  DC_STATUS_SUCCESS);
		const std::string dump = dcsim::dump_parser(parser);
		EXPECT_EQ(dcsim::first_difference(c.expected, dump), "") << dump;
		if (data.size() < 82) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Dive too short for its header (" +
								      std::to_string(data.size()) +
								      " bytes)."));
		}
		unsigned int count = 0;
		// Gas mixes are numbered from 0, so the count itself is the first invalid index. For model
		// 6 the count is 0 and even index 0 is refused. Dives whose count cannot be read skip this
		// check.
		if (dc_parser_get_field(parser, DC_FIELD_GASMIX_COUNT, 0, &count) == DC_STATUS_SUCCESS) {
			dc_gasmix_t mix = {};
			EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_GASMIX, count, &mix),
				  DC_STATUS_INVALIDARGS);
		}
		// The case is recognised by its name, so renaming it would silently drop this check.
		if (std::string(c.name).find("interval 0") != std::string::npos) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid sample interval"));
		}
		dc_parser_destroy(parser);
	}
}

} // namespace
