// The Mares Nemo, Puck and Darwin drivers against simulated computers: the text-framed read of the
// Puck and Darwin, the pushed stream of the Nemo, and one download per driver.
#include "mares_common.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/mares.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyS1";

// Records what a download delivers. The object passes itself as userdata to all three callbacks,
// which are static because the C interface takes plain function pointers. Use a fresh one for each
// run, as the lists and counters are not reset.
struct Download {
	std::vector<bytes> dives;
	std::vector<dc_event_devinfo_t> devinfo;
	std::vector<dc_event_progress_t> progress;
	unsigned int waiting = 0;
	unsigned int cancel_polls = 0;
	unsigned int cancel_after = 0; // 0: never cancel

	static int dive(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
			void *userdata)
	{
		// Copies the bytes, so the tests can compare them after the driver is done with its
		// buffer.
		static_cast<Download *>(userdata)->dives.emplace_back(data, data + size);
		// Non-zero asks for the next dive; zero would end the download here.
		return 1;
	}
	static void event(dc_device_t *, dc_event_type_t type, const void *data, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (type == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
		else if (type == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (type == DC_EVENT_WAITING)
			++self->waiting;
	}
	static int cancel(void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		++self->cancel_polls;
		// With cancel_after at 4, polls 1 to 3 return 0 and the fourth and later ones return 1.
		return self->cancel_after != 0 && self->cancel_polls >= self->cancel_after;
	}
	dc_status_t run(dc_device_t *device)
	{
		// The callbacks have to be set before the download starts. The device goes on holding a
		// pointer to this object, so it must stay alive while the device is used, or until another
		// run replaces it.
		dc_device_set_events(device, DC_EVENT_DEVINFO | DC_EVENT_PROGRESS | DC_EVENT_WAITING, event,
				     this);
		dc_device_set_cancel(device, cancel, this);
		return dc_device_foreach(device, dive, this);
	}
	// Progress only grows, never beyond its maximum, and ends full.
	void expect_sound_progress() const
	{
		// Stops here when there was no event, because back() below needs an element. Equal
		// neighbours are allowed further down; a step backwards is not.
		ASSERT_FALSE(progress.empty());
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum);
			if (i > 0) {
				EXPECT_GE(progress[i].current, progress[i - 1].current);
			}
		}
		EXPECT_EQ(progress.back().current, progress.back().maximum);
	}
};

// The simulated line must be installed in ctx beforehand, as opening already talks to the port. A
// failure is recorded and gives nullptr, so callers check the result, and they close the device
// themselves.
dc_device_t *open_device(dcsim::Context &ctx, const char *product)
{
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, dcsim::find_descriptor("Mares", product), PORT),
		  DC_STATUS_SUCCESS);
	return device;
}

// Year, month, day, hour and minute. The same five bytes serve as the fingerprint of a dive made
// with this date.
bytes date(unsigned int day)
{
	return {24, 5, static_cast<unsigned char>(day), 10, 30};
}

bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The answer with lower-case digits and the sum of those characters.
void lower_case(bytes &answer)
{
	// An answer is '<', the hex digits, two sum digits and '>'. For 32 bytes that is 1 + 64 + 2 +
	// 1 = 68 characters, and those between the brackets are converted here.
	std::transform(answer.begin() + 1, answer.end() - 1, answer.begin() + 1,
		       [](unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); });
	// The sum covers the characters, not the bytes they stand for, so it changes with the case:
	// 'A' is 0x41 and 'a' is 0x61. It runs over positions 1 to 64 of a 68-character answer and
	// keeps the low 8 bits; the new digits go to positions 65 and 66.
	unsigned char sum = 0;
	for (auto it = answer.begin() + 1; it != answer.end() - 3; ++it)
		sum = static_cast<unsigned char>(sum + *it);
	const std::string digits = dcsim::to_hex(bytes{sum});
	answer[answer.size() - 3] = static_cast<unsigned char>(std::tolower(digits[0]));
	answer[answer.size() - 2] = static_cast<unsigned char>(std::tolower(digits[1]));
}

} // namespace

TEST(MaresPuck, ReadsAreTextFramedAndBrokenAnswersRetried)
{
	// The faults field tells how many answers after the one to the open are spoiled, and retries
	// how many repeats that must cause.
	struct Case {
		const char *name;
		unsigned int faults;
		std::function<void(bytes &)> spoil;
		dc_status_t status;
		const char *error; // empty: none
		unsigned int retries;
	};
	// A read is tried five times in all. Four broken answers can still end in success, while 99
	// outlasts the attempts and gives the status of the failure. Lower-case digits with a matching
	// sum are a correct answer, so they cause no retry.
	const Case cases[] = {
	    {"clean", 0, [](bytes &) {}, DC_STATUS_SUCCESS, "", 0},
	    {"lower-case digits", 99, lower_case, DC_STATUS_SUCCESS, "", 0},
	    {"one wrong sum", 1, [](bytes &a) { a[a.size() - 2] ^= 0x01; }, DC_STATUS_SUCCESS,
	     "Unexpected answer checksum.", 1},
	    {"always a wrong sum", 99, [](bytes &a) { a[a.size() - 2] ^= 0x01; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum.", 4},
	    {"sum digit not hex", 99, [](bytes &a) { a[a.size() - 2] = 'G'; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum.", 4},
	    {"trailer broken 4 times", 4, [](bytes &a) { a.back() = ')'; }, DC_STATUS_SUCCESS,
	     "Unexpected answer header/trailer byte.", 4},
	    {"trailer always broken", 99, [](bytes &a) { a.back() = ')'; }, DC_STATUS_PROTOCOL,
	     "Unexpected answer header/trailer byte.", 4},
	    {"cut off", 99, [](bytes &a) { a.pop_back(); }, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer.", 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		bytes memory(0x4000);
		// 13 is odd, so the bytes at 256 consecutive addresses are all different and an answer
		// from a nearby wrong address is noticed.
		for (size_t i = 0; i < memory.size(); ++i)
			memory[i] = static_cast<unsigned char>(i * 13);
		dcsim::MaresMemoryServer server(line, memory);
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Puck");
		ASSERT_NE(device, nullptr);
		// Opening already reads 32 bytes at address 0. The command is 51, the address with its low
		// byte first, and the length 20 in hex. Its sum adds the characters: 0x35 + 0x31 + 4 ×
		// 0x30 + 0x32 + 0x30 = 0x188, which leaves 88.
		EXPECT_EQ(line.trace(),
			  (std::vector<std::string>{
			      "open /dev/ttyS1", "configure 38400 8 0 0 0", "timeout 1000", "dtr 0", "rts 0",
			      "purge 3", "write " + dcsim::to_hex(dcsim::ascii("<5100002088>")), "read 68"}));

		server.tamper = [&c](bytes &a, unsigned int index) {
			// Answer 0 went to the open, so the read below starts at index 1. With faults at 1 its
			// first answer is spoiled and the repeat arrives intact.
			if (index >= 1 && index <= c.faults)
				c.spoil(a);
		};
		// Drops the lines of the open. The list of sleeps is not cleared, so its length is noted
		// and the comparison below starts from there.
		line.clear_trace();
		const size_t sleeps = ctx.sleeps().size();
		unsigned char data[32] = {0};
		EXPECT_EQ(dc_device_read(device, 0x0070, data, sizeof(data)), c.status);
		// Address 0x0070 turns one '0' of the first command into '7', which raises the sum from 88
		// to 8F.
		EXPECT_EQ(line.trace("write")[0], "write " + dcsim::to_hex(dcsim::ascii("<517000208F>")));
		EXPECT_EQ(line.trace("read")[0].substr(0, 7), "read 68");
		if (c.status == DC_STATUS_SUCCESS) {
			EXPECT_EQ(bytes(data, data + 32),
				  bytes(memory.begin() + 0x70, memory.begin() + 0x90));
		}
		if (*c.error) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		} else {
			EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
		}
		// One read by the open, one first attempt, then the retries.
		EXPECT_EQ(server.reads().size(), 1 + c.retries + 1);
		// A retry costs one pause of 100 ms and one purge, so the counts of both must equal the
		// retries.
		EXPECT_EQ(std::vector<unsigned int>(ctx.sleeps().begin() + sleeps, ctx.sleeps().end()),
			  std::vector<unsigned int>(c.retries, 100));
		EXPECT_EQ(line.trace("purge").size(), c.retries);
		dc_device_close(device);
	}
}

TEST(MaresPuck, ModelByteChoosesTheLayout)
{
	// The Nemo Wide's profile ring ends at 0x3400, the Nemo Air's memory is 32 KB.
	struct Case {
		unsigned char model;
		unsigned int memsize;
		dc_status_t status; // of a download with the end pointer at 0x3500
	};
	const Case cases[] = {
	    {0x04, 0x8000, DC_STATUS_SUCCESS},	  {0x13, 0x8000, DC_STATUS_SUCCESS},
	    {0x01, 0x4000, DC_STATUS_DATAFORMAT}, {0x07, 0x4000, DC_STATUS_SUCCESS},
	    {0x00, 0x4000, DC_STATUS_SUCCESS},
	};
	// The server holds 32 KB whatever the model byte says, so the number of reads shows which size
	// the driver chose.
	for (const auto &c : cases) {
		SCOPED_TRACE(static_cast<int>(c.model));
		dcsim::Context ctx;
		dcsim::SimSerial line;
		bytes memory(0x8000, 0xFF);
		memory[1] = c.model;
		// The end pointer is stored low byte first, giving 0x3500. That is past a ring ending at
		// 0x3400 but inside one ending at 0x4000.
		memory[0x6B] = 0x00;
		memory[0x6C] = 0x35;
		dcsim::MaresMemoryServer server(line, memory);
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Puck");
		ASSERT_NE(device, nullptr);
		Download download;
		EXPECT_EQ(download.run(device), c.status);
		// The open's read comes on top of the download: 0x4000 / 32 + 1 = 513, or 1025 for 0x8000.
		// The count also holds for the failing model, because the pointer is judged after the
		// whole memory has been read.
		EXPECT_EQ(server.reads().size(), 1 + c.memsize / 32);
		EXPECT_EQ(server.reads().back(), std::make_pair(c.memsize - 32, 32u));
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_TRUE(
			    ctx.logged(DC_LOGLEVEL_ERROR, "Ringbuffer pointer out of range (0x3500)."));
		}
		dc_device_close(device);
	}
}

TEST(MaresPuck, DownloadsTheMemoryAndCutsItsDives)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	bytes memory(0x4000, 0xFF);
	memory[1] = 0x07;
	// The serial number is stored high byte first, 0x1234.
	memory[8] = 0x12;
	memory[9] = 0x34;
	const bytes older = dcsim::nemo_dive(0, 10, 2, 53, date(1));
	const bytes newer =
	    dcsim::nemo_dive(0, 3, 5, 53, date(2), hex("10 27 FF FF 00 00 00 00 00 AA BB CC"));
	// The layout starts 64 bytes before the ring's end at 0x4000, so data beyond that has to go on
	// at 0x70, and the driver must join the two parts.
	dcsim::nemo_lay_out(memory, 0x70, 0x4000, 0x3FC0, {older, newer});
	dcsim::MaresMemoryServer server(line, memory);
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Puck");
	ASSERT_NE(device, nullptr);

	// The older dive is known: only the newer one is delivered.
	const bytes fp = date(1);
	// A fingerprint has exactly the five bytes of the date; four are refused.
	ASSERT_EQ(dc_device_set_fingerprint(device, fp.data(), 4), DC_STATUS_INVALIDARGS);
	ASSERT_EQ(dc_device_set_fingerprint(device, fp.data(), 5), DC_STATUS_SUCCESS);
	Download download;
	EXPECT_EQ(download.run(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(download.dives, std::vector<bytes>{newer});
	ASSERT_EQ(download.devinfo.size(), 1u);
	EXPECT_EQ(download.devinfo[0].model, 0x07u);
	EXPECT_EQ(download.devinfo[0].serial, 0x1234u);
	download.expect_sound_progress();
	EXPECT_EQ(download.progress.back().maximum, 0x4000u);
	// 512 reads of 32 bytes after the one of the open, nothing else on the wire.
	EXPECT_EQ(line.trace("write").size(), 1 + 512u);
	EXPECT_EQ(line.trace("write").back(),
		  "write " + dcsim::to_hex(dcsim::mares_frame({0x51, 0xE0, 0x3F, 0x20})));
	EXPECT_TRUE(line.errors().empty());

	// An empty fingerprint removes the old one, so the second run delivers both dives, the newest
	// first.
	ASSERT_EQ(dc_device_set_fingerprint(device, nullptr, 0), DC_STATUS_SUCCESS);
	Download all;
	EXPECT_EQ(all.run(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(all.dives, (std::vector<bytes>{newer, older}));
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
}

TEST(MaresDarwin, DownloadsWithEchoAndDelayAndCutsTheLogbook)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	// A Darwin Air: 60-byte entries, 3-byte samples, ring [0x0CC0, 0x3FFF).
	bytes memory(0x4000, 0xFF);
	memory[8] = 0x00;
	memory[9] = 0x2A;
	memory[0x8A] = 0x0C;
	memory[0x8B] = 0xCC; // 12 bytes into the ring
	// Index 0 selects the first logbook entry, at 0x100.
	memory[0x8C] = 0;
	dcsim::ByteWriter entry(60, 0x00);
	// The entry's last value is its sample count: 4 samples of 3 bytes are 12 bytes. Counted back
	// from the end pointer 0x0CCC, the profile starts at 0x0CC0, the beginning of the ring.
	entry.u8(24).u8(5).u8(1).u8(10).u8(30).u8(0).u16be(4);
	std::copy(entry.data().begin(), entry.data().end(), memory.begin() + 0x100);
	// Each byte holds the low byte of its address, so a profile cut at the wrong place does not
	// match.
	for (unsigned int a = 0x0CC0; a < 0x0CCC; ++a)
		memory[a] = static_cast<unsigned char>(a);
	dcsim::MaresMemoryServer server(line, memory);
	server.echo = true;
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Darwin Air");
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(line.trace(),
		  (std::vector<std::string>{"open /dev/ttyS1", "configure 9600 8 0 0 0", "timeout 1000",
					    "dtr 1", "rts 1", "sleep 100", "purge 3"}));

	Download download;
	EXPECT_EQ(download.run(device), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 1u);
	EXPECT_EQ(download.dives[0],
		  cat(entry.data(), bytes(memory.begin() + 0x0CC0, memory.begin() + 0x0CCC)));
	ASSERT_EQ(download.devinfo.size(), 1u);
	EXPECT_EQ(download.devinfo[0].model, 1u);
	EXPECT_EQ(download.devinfo[0].serial, 0x2Au);
	download.expect_sound_progress();
	// Every command waits 50 ms first, then its echo and the answer are read.
	const auto &trace = line.trace();
	// Skips the open, whose last step is the purge. After it come 0x4000 / 32 = 512 commands with
	// four trace lines each. The echo is 12 characters because the command is: '<', eight digits,
	// two sum digits and '>'.
	const auto first = std::find(trace.begin(), trace.end(), "purge 3") + 1;
	ASSERT_EQ(trace.end() - first, 512 * 4);
	for (auto it = first; it != trace.end(); it += 4) {
		EXPECT_EQ(it[0], "sleep 50");
		EXPECT_EQ(it[1].substr(0, 6), "write ");
		EXPECT_EQ(it[2], "read 12");
		EXPECT_EQ(it[3], "read 68");
	}
	// No warning may exist yet, so the one found below must come from the altered echo.
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_WARNING).empty());

	// A wrong echo is only a warning.
	server.echo_tamper = [](bytes &echo) { echo[1] = '9'; };
	unsigned char data[8] = {0};
	EXPECT_EQ(dc_device_read(device, 0x100, data, sizeof(data)), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(data, data + 8), bytes(entry.data().begin(), entry.data().begin() + 8));
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_WARNING, "Unexpected echo."));

	// A logbook index out of range.
	server.echo_tamper = nullptr;
	// Changes the memory behind the open device; the next download reads it anew. 50 appears in
	// the message as 0x32, and no dive may be delivered from such a logbook.
	server.memory()[0x8C] = 50;
	Download broken;
	EXPECT_EQ(broken.run(device), DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid ringbuffer pointer detected (0x32)."));
	EXPECT_TRUE(broken.dives.empty());
	dc_device_close(device);
}

namespace
{

// A Nemo image with one dive at the start of the ring.
bytes nemo_image(unsigned char model, const bytes &dive)
{
	bytes memory(0x4000, 0xFF);
	memory[1] = model;
	memory[8] = 0x01;
	memory[9] = 0x02;
	dcsim::nemo_lay_out(memory, 0x70, 0x3400, 0x0070, {dive});
	return memory;
}

// The false start takes 20 bytes and the real lead-in another 20. After that a packet is 66 bytes,
// two copies of 32 data bytes and a sum, so the sums lie at offsets 32 and 65 of a packet.
const size_t SYNC = 40; // offset of the first packet in a stream with a broken first sync run

bytes stream_with_false_start(const bytes &memory)
{
	// A run of 0xEE that breaks off with a zero. The driver has to drop it and look for a new run;
	// otherwise the packets would be read from the wrong offset.
	bytes stream(19, 0xEE);
	stream.push_back(0x00);
	const bytes rest = dcsim::nemo_stream(memory);
	stream.insert(stream.end(), rest.begin(), rest.end());
	return stream;
}

} // namespace

TEST(MaresNemo, ListensForThePushedStream)
{
	const bytes dive = dcsim::nemo_dive(0, 10, 2, 53, date(1));
	struct Case {
		const char *name;
		unsigned char model;
		std::function<void(bytes &)> spoil;
		dc_status_t status;
		dc_loglevel_t level;
		const char *message; // empty: none at that level
		size_t dives;
	};
	// The faults go into the fourth packet. One correct copy is enough and leaves a warning. For
	// the copies that differ, a data byte and its sum are changed together, so both sums hold and
	// the comparison of the copies has to find it. The early end leaves 100 of the 512 packets.
	const Case cases[] = {
	    {"clean", 0x11, [](bytes &) {}, DC_STATUS_SUCCESS, DC_LOGLEVEL_WARNING, "", 1},
	    {"first copy's sum wrong", 0x11, [](bytes &s) { s[SYNC + 3 * 66 + 32] ^= 0x01; },
	     DC_STATUS_SUCCESS, DC_LOGLEVEL_WARNING, "Only the second packet has a correct checksum.", 1},
	    {"second copy's sum wrong", 0x11, [](bytes &s) { s[SYNC + 3 * 66 + 65] ^= 0x01; },
	     DC_STATUS_SUCCESS, DC_LOGLEVEL_WARNING, "Only the first packet has a correct checksum.", 1},
	    {"both sums wrong", 0x11,
	     [](bytes &s) { s[SYNC + 3 * 66 + 32] ^= 0x01, s[SYNC + 3 * 66 + 65] ^= 0x01; },
	     DC_STATUS_PROTOCOL, DC_LOGLEVEL_ERROR, "Unexpected answer checksum.", 0},
	    {"copies differ", 0x11, [](bytes &s) { s[SYNC + 3 * 66] ^= 0x01, s[SYNC + 3 * 66 + 32] ^= 0x01; },
	     DC_STATUS_PROTOCOL, DC_LOGLEVEL_ERROR, "Both packets are not equal.", 0},
	    {"stream ends early", 0x11, [](bytes &s) { s.resize(SYNC + 100 * 66); }, DC_STATUS_TIMEOUT,
	     DC_LOGLEVEL_ERROR, "Failed to receive the answer.", 0},
	    {"unknown model", 0x05, [](bytes &) {}, DC_STATUS_SUCCESS, DC_LOGLEVEL_WARNING,
	     "Unsupported model 05 detected!", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		line.install(ctx);
		dc_device_t *device = open_device(ctx, "Nemo Excel");
		ASSERT_NE(device, nullptr);
		// The stream arrives once the line is open and purged.
		bytes stream = stream_with_false_start(nemo_image(c.model, dive));
		c.spoil(stream);
		line.feed(stream);
		Download download;
		EXPECT_EQ(download.run(device), c.status);
		// A broken stream must deliver no dive at all, not even a part.
		EXPECT_EQ(download.dives.size(), c.dives);
		if (c.dives) {
			EXPECT_EQ(download.dives[0], dive);
		}
		if (*c.message) {
			EXPECT_TRUE(ctx.logged(c.level, c.message));
		} else {
			EXPECT_TRUE(ctx.messages(c.level).empty());
		}
		if (c.status == DC_STATUS_SUCCESS) {
			download.expect_sound_progress();
			// The memory's 16384 bytes and the 20 of the lead-in.
			EXPECT_EQ(download.progress.back().maximum, 16404u);
			ASSERT_EQ(download.devinfo.size(), 1u);
			// The model byte is passed on as it was read, also for the unknown model, whose dive
			// is still delivered.
			EXPECT_EQ(download.devinfo[0].model, c.model);
			EXPECT_EQ(download.devinfo[0].serial, 0x0102u);
		}
		// Nothing is ever sent to a Nemo.
		EXPECT_TRUE(line.trace("write").empty());
		EXPECT_EQ(std::vector<std::string>(line.trace().begin(), line.trace().begin() + 6),
			  (std::vector<std::string>{"open /dev/ttyS1", "configure 9600 8 0 0 0",
						    "timeout 1000", "dtr 1", "rts 1", "purge 3"}));
		dc_device_close(device);
	}
}

TEST(MaresNemo, WaitsForTheDiverUntilCancelled)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Nemo");
	ASSERT_NE(device, nullptr);
	Download download;
	// The line stays silent. Three polls let the wait go on, each with one waiting event and one
	// pause of 100 ms; the fourth ends it before another pause.
	download.cancel_after = 4;
	EXPECT_EQ(download.run(device), DC_STATUS_CANCELLED);
	EXPECT_EQ(download.waiting, 3u);
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{100, 100, 100}));
	EXPECT_TRUE(download.dives.empty());
	EXPECT_TRUE(line.trace("write").empty());
	dc_device_close(device);
}

// The pushed stream takes many seconds at 9600 baud: a cancel is seen between its packets.
TEST(MaresNemo, ACancelStopsThePushedStream)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *device = open_device(ctx, "Nemo Excel");
	ASSERT_NE(device, nullptr);
	line.feed(stream_with_false_start(nemo_image(0x11, dcsim::nemo_dive(0, 10, 2, 53, date(1)))));
	Download download;
	// High enough for the download to get past the wait and into the packets, far below the 512
	// that a full stream would take.
	download.cancel_after = 10;
	EXPECT_EQ(download.run(device), DC_STATUS_CANCELLED);
	EXPECT_TRUE(download.dives.empty());
	const auto reads = line.trace("read");
	const auto packets = std::count(reads.begin(), reads.end(), "read 66");
	// At least one packet shows that the cancel came during the stream; fewer than 12 show that it
	// took effect soon after the tenth poll.
	EXPECT_GT(packets, 0);
	EXPECT_LT(packets, 12);
	dc_device_close(device);
}
