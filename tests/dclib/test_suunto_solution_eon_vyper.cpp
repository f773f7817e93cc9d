// The Solution, Eon and Vyper drivers against simulated computers: line settings, the three
// protocols on the wire, the dives they hand out and the answer faults that stop them.
#include "suunto_eon.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/suunto1.h"
#include "sim/transport.h"

#include "dclib/buffer.h"
#include "dclib/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyS0";

// Collects what a download hands to its callbacks, for the test to compare afterwards. The
// callbacks are static and find their object through the user pointer, so it must stay in place
// while the device may still call them.
struct Download {
	std::vector<bytes> dives;
	std::vector<bytes> fingerprints;
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	unsigned int cancel_after = 0; // dives after which the cancel callback says yes (0: never)
	unsigned int cancel_at = 0;    // progress after which it says yes (0: never)

	// The bytes are copied, as the pointers are the driver's and need not hold after the call. A
	// null fingerprint becomes an empty one, which is how the tests recognise a dive without any.
	// Returning 1 asks for the next dive.
	static int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		self->dives.push_back(bytes(data, data + size));
		self->fingerprints.push_back(fp ? bytes(fp, fp + fsize) : bytes());
		return 1;
	}
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	}
	// cancel_at looks at the last progress event, so it takes effect only once on_event has stored
	// one that reaches it. With both limits at 0 the answer is always no.
	static int on_cancel(void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (self->cancel_at && !self->progress.empty() &&
		    self->progress.back().current >= self->cancel_at)
			return 1;
		return self->cancel_after && self->dives.size() >= self->cancel_after;
	}
	// Registers the callbacks anew on every run, so a second Download on a device that is still
	// open takes over from the first.
	dc_status_t run(dc_device_t *device)
	{
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO, on_event, this);
		dc_device_set_cancel(device, on_cancel, this);
		return dc_device_foreach(device, on_dive, this);
	}
	void expect_sane_progress() const
	{
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << i;
			}
		}
	}
};

// A line, a context and the device opened through the descriptor table.
struct Rig {
	// The simulated line has to be installed in the context before open(), which then reaches it
	// in place of a real port.
	explicit Rig(dc_family_t family, bool trickle = false) : family(family)
	{
		line.set_trickle(trickle);
		line.install(ctx);
	}
	// The device is closed here in the body, while the line and the context it uses still exist;
	// members are destroyed afterwards.
	~Rig() { dc_device_close(dev); }
	dc_status_t open() { return dc_device_open(&dev, ctx, dcsim::first_of_family(family), PORT); }
	std::vector<std::string> first_lines(size_t n) const
	{
		const auto &t = line.trace();
		return std::vector<std::string>(t.begin(), t.begin() + std::min(n, t.size()));
	}

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dc_family_t family;
	dc_device_t *dev = nullptr;
};

bytes reversed(bytes b)
{
	std::reverse(b.begin(), b.end());
	return b;
}

bytes slice(const bytes &b, size_t from, size_t to)
{
	return bytes(b.begin() + from, b.begin() + to);
}

// --- Solution -------------------------------------------------------------------------------

// Profile bytes that are neither marker; end marker at 0x30, dive ends two bytes before 0x40 and
// 0x50.
void lay_out_solution(bytes &m)
{
	// Each byte holds its own address, so a slice from the wrong place shows. Addresses 0x80 and
	// 0x82 would look like markers and get 0x11 instead.
	for (unsigned int i = 0x20; i < 0x100; ++i)
		m[i] = (i == 0x80 || i == 0x82) ? 0x11 : (unsigned char)i;
	// 0x18 holds the address of the end marker, and the byte found there must be 0x82. The walk
	// over the dives starts from it.
	m[0x18] = 0x30;
	m[0x30] = 0x82;
	m[0x40] = 0x80;
	m[0x50] = 0x80;
	// Two decimal digits a byte: 12 34 56 is serial number 123456.
	m[0x1D] = 0x12;
	m[0x1E] = 0x34;
	m[0x1F] = 0x56;
}

class SolutionDownload : public ::testing::TestWithParam<bool>
{
};

TEST_P(SolutionDownload, HandshakeReadsTheImageAndCutsDivesInReverseOrder)
{
	Rig rig(DC_FAMILY_SUUNTO_SOLUTION, GetParam());
	dcsim::SolutionDevice sim(rig.line);
	lay_out_solution(sim.memory());
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	Download d;
	ASSERT_EQ(d.run(rig.dev), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.first_lines(14),
		  (std::vector<std::string>{"open /dev/ttyS0", "configure 1200 8 0 2 0", "timeout 1000",
					    "rts 0", "dtr 1", "write FF", "read 1", "write 4D0101", "read 3",
					    "write 01", "read 1", "write 0D", "read 3", "write 02"}));
	auto writes = rig.line.trace("write");
	// Two writes for the handshake, two for each of 255 memory bytes (its address, then 0D) and
	// two to finish: 514.
	EXPECT_EQ(writes.size(), 2u + 255 * 2 + 2);
	EXPECT_EQ(writes.back(), "write 20");
	EXPECT_TRUE(rig.line.errors().empty());
	EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_WARNING).empty());

	const bytes &m = sim.memory();
	ASSERT_EQ(d.dives.size(), 2u);
	// The newest dive lies right behind the end marker at 0x30 and is stored backwards: 0x31 to
	// 0x3E, 14 bytes. The older one goes from 0x3F to 0x4E. The marker at 0x40 thus falls inside
	// the second slice, two bytes past the first dive.
	EXPECT_EQ(d.dives[0], reversed(slice(m, 0x31, 0x3F)));
	EXPECT_EQ(d.dives[1], reversed(slice(m, 0x3F, 0x4F)));
	EXPECT_EQ(d.fingerprints[0], bytes());
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].serial, 123456u);
	ASSERT_FALSE(d.progress.empty());
	EXPECT_EQ(d.progress.back().current, 257u);
	d.expect_sane_progress();
}

INSTANTIATE_TEST_SUITE_P(WholeAndTrickled, SolutionDownload, ::testing::Bool());

TEST(SuuntoSolution, AnswerFaults)
{
	struct Case {
		const char *name;
		std::function<void(dcsim::SolutionDevice &)> fault;
		dc_status_t status;
		size_t dives;
		size_t warnings;
	} cases[] = {
	    {"address 6 announced as 5: one warning, download goes on",
	     [](dcsim::SolutionDevice &s) {
		     // out[1] is where the answer names its address. A wrong one costs a warning but not
		     // the data, so both dives still come out.
		     s.tamper([](unsigned int a, bytes &out) {
			     if (a == 6)
				     out[1] = 0x05;
		     });
	     },
	     DC_STATUS_SUCCESS, 2, 1},
	    {"end marker address below the ring", [](dcsim::SolutionDevice &s) { s.memory()[0x18] = 0x1F; },
	     DC_STATUS_DATAFORMAT, 0, 0},
	    {"no marker at the end address", [](dcsim::SolutionDevice &s) { s.memory()[0x30] = 0x33; },
	     DC_STATUS_DATAFORMAT, 0, 0},
	    {"device falls silent", [](dcsim::SolutionDevice &s) { s.silence_from(100); }, DC_STATUS_TIMEOUT,
	     0, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(DC_FAMILY_SUUNTO_SOLUTION);
		dcsim::SolutionDevice sim(rig.line);
		lay_out_solution(sim.memory());
		// Faults go in after the layout, as some of them overwrite its bytes, and before the
		// download reads them.
		c.fault(sim);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Download d;
		EXPECT_EQ(d.run(rig.dev), c.status);
		EXPECT_EQ(d.dives.size(), c.dives);
		auto warnings = rig.ctx.messages(DC_LOGLEVEL_WARNING);
		EXPECT_EQ(warnings.size(), c.warnings);
		if (c.warnings) {
			EXPECT_EQ(warnings[0], "Unexpected answer byte.");
		}
	}
}

// --- Eon ------------------------------------------------------------------------------------

void lay_out_eon(bytes &m)
{
	// The filler runs from 0x10 to 0x6F and so never looks like a marker, 0x80 or 0x82.
	for (unsigned int i = 0; i < m.size(); ++i)
		m[i] = (unsigned char)(0x10 + i % 0x60);
	// 0x82 closes the newest dive. A 0x80 belongs to the dive before it together with the two
	// bytes that follow, so the next dive starts three bytes on: with markers at 0x100 and 0x120
	// the dives begin at 0x103 and 0x123.
	m[0x150] = 0x82;
	m[0x120] = 0x80;
	m[0x100] = 0x80;
	m[0xF4] = 0x01;
	m[0xF5] = 0x23;
	m[0xF6] = 0x45;
}

class EonDownload : public ::testing::TestWithParam<bool>
{
};

TEST_P(EonDownload, OneCommandBringsTheMemoryInPieces)
{
	const bool trickle = GetParam();
	Rig rig(DC_FAMILY_SUUNTO_EON, trickle);
	dcsim::EonDevice sim(rig.line);
	lay_out_eon(sim.memory());
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	Download d;
	ASSERT_EQ(d.run(rig.dev), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.first_lines(6), (std::vector<std::string>{"open /dev/ttyS0", "configure 1200 8 0 2 0",
								"timeout 1000", "rts 0", "write 50",
								trickle ? "available 1" : "available 2305"}));
	// The answer is 2305 bytes, 2304 of memory and a checksum. When it trickles in, 36 reads of 64
	// bytes make 2304 and a last read takes the one left.
	auto reads = rig.line.trace("read");
	if (trickle) {
		// 64 bytes while fewer are waiting, and the last piece cut to the one byte missing.
		ASSERT_EQ(reads.size(), 37u);
		EXPECT_EQ(std::count(reads.begin(), reads.end(), "read 64"), 36);
		EXPECT_EQ(reads.back(), "read 1");
	} else {
		EXPECT_EQ(reads, (std::vector<std::string>{"read 2305"}));
	}

	const bytes &m = sim.memory();
	ASSERT_EQ(d.dives.size(), 2u);
	EXPECT_EQ(d.dives[0], slice(m, 0x123, 0x150));
	EXPECT_EQ(d.dives[1], slice(m, 0x103, 0x123));
	// The fingerprint is the five date bytes at offset 6 of the dive, here 0x123 + 6 = 0x129.
	EXPECT_EQ(d.fingerprints[0], slice(m, 0x129, 0x12E));
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].serial, 12345u);
	EXPECT_EQ(d.progress.back().current, 2305u);
	d.expect_sane_progress();

	// With the newest dive's fingerprint stored nothing is new.
	dc_device_close(rig.dev);
	// The device is already closed; a null pointer keeps the destructor from closing it again
	// should the reopening fail.
	rig.dev = nullptr;
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_set_fingerprint(rig.dev, d.fingerprints[0].data(), 5), DC_STATUS_SUCCESS);
	Download again;
	EXPECT_EQ(again.run(rig.dev), DC_STATUS_SUCCESS);
	EXPECT_TRUE(again.dives.empty());
}

INSTANTIATE_TEST_SUITE_P(WholeAndTrickled, EonDownload, ::testing::Bool());

TEST(SuuntoEon, AnswerFaults)
{
	// The first two faults hit the transfer, a changed sum byte and an answer that stops after
	// 1000 bytes. In the third the transfer is sound and the memory isn't, so the status is
	// DATAFORMAT and no message is expected.
	struct Case {
		const char *name;
		std::function<void(dcsim::EonDevice &)> fault;
		dc_status_t status;
		const char *message;
	} cases[] = {
	    {"wrong sum", [](dcsim::EonDevice &s) { s.tamper([](bytes &a) { a.back() ^= 1; }); },
	     DC_STATUS_PROTOCOL, "Unexpected answer checksum."},
	    {"answer cut short", [](dcsim::EonDevice &s) { s.tamper([](bytes &a) { a.resize(1000); }); },
	     DC_STATUS_TIMEOUT, "Failed to receive the answer."},
	    {"no end-of-profile marker", [](dcsim::EonDevice &s) { s.memory()[0x150] = 0x12; },
	     DC_STATUS_DATAFORMAT, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(DC_FAMILY_SUUNTO_EON);
		dcsim::EonDevice sim(rig.line);
		lay_out_eon(sim.memory());
		c.fault(sim);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Download d;
		EXPECT_EQ(d.run(rig.dev), c.status);
		EXPECT_TRUE(d.dives.empty());
		if (c.message) {
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		}
	}
}

TEST(SuuntoEon, NameAndIntervalWrites)
{
	Rig rig(DC_FAMILY_SUUNTO_EON);
	dcsim::EonDevice sim(rig.line);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	const bytes name = dcsim::ascii("Reef diver");
	ASSERT_EQ(suunto_eon_device_write_name(rig.dev, name.data(), (unsigned int)name.size()),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(suunto_eon_device_write_interval(rig.dev, 20), DC_STATUS_SUCCESS);
	const bytes longname(21, 'x');
	EXPECT_EQ(suunto_eon_device_write_name(rig.dev, longname.data(), 21), DC_STATUS_INVALIDARGS);
	ASSERT_EQ(sim.requests().size(), 2u);
	// The name field is always 20 bytes: the 10 letters are filled up with 10 zeros. The name of
	// 21 was refused without a request, hence just two requests.
	EXPECT_EQ(sim.requests()[0], dcsim::concat({hex("4E"), name, bytes(10, 0)}));
	EXPECT_EQ(sim.requests()[1], hex("54 14"));

	rig.line.fail(dcsim::Op::Write, DC_STATUS_IO);
	EXPECT_EQ(suunto_eon_device_write_interval(rig.dev, 10), DC_STATUS_IO);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the command."));

	// A device of another driver is refused before anything is sent.
	Rig other(DC_FAMILY_SUUNTO_VYPER);
	dcsim::VyperDevice vyper(other.line);
	ASSERT_EQ(other.open(), DC_STATUS_SUCCESS);
	EXPECT_EQ(suunto_eon_device_write_name(other.dev, name.data(), 4), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(suunto_eon_device_write_interval(other.dev, 20), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(suunto_eon_device_write_interval(nullptr, 20), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(vyper.requests().empty());
}

// --- Vyper ----------------------------------------------------------------------------------

bytes pattern(size_t size, unsigned char seed)
{
	// Neighbouring bytes differ by 7, so the values repeat only after 256 bytes and a swapped or
	// shifted piece shows. The seed tells the dives apart.
	bytes b(size);
	for (size_t i = 0; i < size; ++i)
		b[i] = (unsigned char)(seed + i * 7);
	return b;
}

// Model at 0x24, firmware at 0x25, then the serial number as four binary bytes of two decimal
// digits each: 12, 34, 56, 78 make 12345678.
void identify_vyper(bytes &m)
{
	m[0x24] = 10;
	m[0x25] = 0x11;
	m[0x26] = 12;
	m[0x27] = 34;
	m[0x28] = 56;
	m[0x29] = 78;
}

TEST(SuuntoVyper, OpenSetsTheLineAndReadsGoOutInPiecesOf32)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER);
	dcsim::VyperDevice sim(rig.line);
	for (unsigned int i = 0; i < 0x100; ++i)
		sim.memory()[i] = (unsigned char)(i ^ 0x5A);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.line.trace(),
		  (std::vector<std::string>{"open /dev/ttyS0", "configure 2400 8 1 0 0", "timeout 1000",
					    "dtr 1", "sleep 100", "purge 3"}));
	rig.line.clear_trace();

	// 70 bytes need three requests, 32 + 32 + 6, starting at 0x1E, 0x3E and 0x5E.
	unsigned char data[70];
	ASSERT_EQ(dc_device_read(rig.dev, 0x1E, data, sizeof(data)), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(data, data + 70), slice(sim.memory(), 0x1E, 0x1E + 70));
	// A request is the command 05, the address high byte first, the length and the XOR of these:
	// 05 ^ 00 ^ 1E ^ 20 = 3B. RTS is up while it is sent and down before the answer is read. The
	// answer repeats the four header bytes and adds an XOR, so 32 bytes take 37 and the last 6
	// take 11.
	EXPECT_EQ(rig.first_lines(7), (std::vector<std::string>{"sleep 500", "rts 1", "write 05001E203B",
								"sleep 200", "purge 1", "rts 0", "read 37"}));
	ASSERT_EQ(sim.requests().size(), 3u);
	EXPECT_EQ(sim.requests()[1], hex("05 00 3E 20 1B"));
	EXPECT_EQ(sim.requests()[2], hex("05 00 5E 06 5D"));
	EXPECT_EQ(rig.line.trace("read").back(), "read 11");

	// A write asks the device to get ready first.
	rig.line.clear_trace();
	const unsigned char two[] = {0xC1, 0xC2};
	ASSERT_EQ(dc_device_write(rig.dev, 0x62, two, 2), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.line.trace("write"),
		  (std::vector<std::string>{"write 07A5A2", "write 06006202C1C265"}));
	EXPECT_EQ(slice(sim.memory(), 0x62, 0x64), hex("C1 C2"));

	// A dump is the whole memory read in the same pieces.
	dc_buffer_t *image = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(rig.dev, image), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(image), dc_buffer_get_data(image) + dc_buffer_get_size(image)),
		  sim.memory());
	dc_buffer_free(image);
	// Three requests from the read, two from the write and 8192 / 32 = 256 from the dump make 261.
	EXPECT_EQ(sim.requests().size(), 3u + 2 + 8192 / 32);
	EXPECT_TRUE(rig.line.errors().empty());
}

class VyperDownload : public ::testing::TestWithParam<bool>
{
};

TEST_P(VyperDownload, DivesComeNewestFirstWithTheirBytesPutBackInOrder)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER, GetParam());
	dcsim::VyperDevice sim(rig.line);
	identify_vyper(sim.memory());
	sim.dives() = {pattern(37, 1), pattern(70, 2), pattern(12, 3)};
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	Download d;
	ASSERT_EQ(d.run(rig.dev), DC_STATUS_SUCCESS);
	ASSERT_EQ(d.dives.size(), 3u);
	EXPECT_EQ(d.dives, sim.dives());
	// The Vyper's date bytes start at offset 9, so a dive needs 14 bytes to have a fingerprint;
	// the third one has 12.
	EXPECT_EQ(d.fingerprints[0], slice(sim.dives()[0], 9, 14));
	EXPECT_EQ(d.fingerprints[2], bytes()); // too short to carry one
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].model, 10u);
	EXPECT_EQ(d.devinfo[0].firmware, 0x11u);
	EXPECT_EQ(d.devinfo[0].serial, 12345678u);
	d.expect_sane_progress();
	// The ring runs from 0x71 to 0x2000, 8079 bytes, which with the 20 makes 8099.
	EXPECT_EQ(d.progress.back().maximum, 0x2000u - 0x71 + 20);

	// The first dive is asked with 08, every later one with 09; the device falls silent after
	// each dive and says 00 when it has none left.
	auto writes = rig.line.trace("write");
	EXPECT_EQ(std::vector<std::string>(writes.end() - 4, writes.end()),
		  (std::vector<std::string>{"write 08A5AD", "write 09A5AC", "write 09A5AC", "write 09A5AC"}));
	auto reads = rig.line.trace("read");
	// A dive has no length up front. Its end shows as silence when the two-byte header of another
	// packet is awaited, once for each of the three dives.
	EXPECT_EQ(std::count(reads.begin(), reads.end(), "read 2 timeout 0"), 3);
	EXPECT_EQ(std::count(rig.ctx.sleeps().begin(), rig.ctx.sleeps().end(), 500u), 5);
	EXPECT_TRUE(rig.line.errors().empty());

	// A stored fingerprint ends the walk at that dive.
	rig.line.clear_trace();
	// The second dive matches and is itself held back, so only the newer one is delivered.
	ASSERT_EQ(dc_device_set_fingerprint(rig.dev, d.fingerprints[1].data(), 5), DC_STATUS_SUCCESS);
	Download again;
	ASSERT_EQ(again.run(rig.dev), DC_STATUS_SUCCESS);
	EXPECT_EQ(again.dives, std::vector<bytes>{sim.dives()[0]});
}

INSTANTIATE_TEST_SUITE_P(WholeAndTrickled, VyperDownload, ::testing::Bool());

TEST(SuuntoVyper, SpyderIdentificationChoosesItsLayout)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER);
	dcsim::VyperDevice sim(rig.line);
	bytes &m = sim.memory();
	// With 30 at 0x24 the driver turns to the other layout: model at 0x16, firmware at 0x17 and
	// the serial number from 0x18, where 1, 2, 3, 4 read as 01020304. The fingerprint then sits at
	// offset 6 and the ring starts at 0x4C.
	m[0x24] = 30;
	m[0x16] = 1;
	m[0x17] = 0x22;
	m[0x18] = 1;
	m[0x19] = 2;
	m[0x1A] = 3;
	m[0x1B] = 4;
	sim.dives() = {pattern(40, 9)};
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	Download d;
	ASSERT_EQ(d.run(rig.dev), DC_STATUS_SUCCESS);
	ASSERT_EQ(d.devinfo.size(), 1u);
	EXPECT_EQ(d.devinfo[0].model, 1u);
	EXPECT_EQ(d.devinfo[0].firmware, 0x22u);
	EXPECT_EQ(d.devinfo[0].serial, 1020304u);
	ASSERT_EQ(d.dives.size(), 1u);
	EXPECT_EQ(d.fingerprints[0], slice(sim.dives()[0], 6, 11));
	EXPECT_EQ(d.progress.back().maximum, 0x2000u - 0x4C + 20);
}

TEST(SuuntoVyper, AnswerFaults)
{
	using Tamper = std::function<void(bytes &)>;
	// Limits a fault to the answer to command 08, the first dive. The answers to the memory reads
	// that identify the computer start with 05 and pass unchanged, so the download gets as far as
	// the dives.
	auto on_first_dive_packet = [](Tamper fn) {
		return [fn](bytes &a) {
			if (a[0] == 0x08)
				fn(a);
		};
	};
	struct Case {
		const char *name;
		Tamper tamper;
		// For the two size rows: the ring holds 8079 bytes, so a dive of 8200 can't fit. In the
		// last row 5000 bytes leave 3079, too few for 4000, but the first dive has been delivered
		// by then.
		std::vector<bytes> dives;
		dc_status_t status;
		const char *message;
		size_t delivered;
	} cases[] = {
	    {"read answer for another address",
	     [](bytes &a) {
		     // Flipping the same bit in the address and in the XOR keeps the sum right, so only
		     // the check of the address can object.
		     if (a[0] == 0x05) {
			     a[2] ^= 1;
			     a.back() ^= 1;
		     }
	     },
	     {},
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer start byte(s).",
	     0},
	    {"read answer with a wrong XOR",
	     [](bytes &a) {
		     if (a[0] == 0x05)
			     a.back() ^= 0xFF;
	     },
	     {},
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum.",
	     0},
	    {"dive packet of another command",
	     on_first_dive_packet([](bytes &a) { a[0] = 0x09; }),
	     {pattern(10, 1)},
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer start byte(s).",
	     0},
	    {"dive packet longer than 32",
	     on_first_dive_packet([](bytes &a) { a[1] = 33; }),
	     {pattern(10, 1)},
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer start byte(s).",
	     0},
	    {"dive packet with a wrong XOR",
	     on_first_dive_packet([](bytes &a) { a[5] ^= 0x40; }),
	     {pattern(10, 1)},
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum.",
	     0},
	    {"dive cut inside a packet header",
	     on_first_dive_packet([](bytes &a) { a.push_back(0x08); }),
	     {pattern(10, 1)},
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the answer.",
	     0},
	    {"dive cut inside a packet",
	     on_first_dive_packet([](bytes &a) { a.resize(a.size() - 3); }),
	     {pattern(10, 1)},
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the answer.",
	     0},
	    {"silence instead of a dive",
	     on_first_dive_packet([](bytes &a) { a.clear(); }),
	     {pattern(10, 1)},
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the answer.",
	     0},
	    {"dive larger than the ring",
	     nullptr,
	     {pattern(8200, 1)},
	     DC_STATUS_DATAFORMAT,
	     "Unexpected number of bytes received.",
	     0},
	    {"second dive larger than what is left",
	     nullptr,
	     {pattern(5000, 1), pattern(4000, 2)},
	     DC_STATUS_DATAFORMAT,
	     "Unexpected number of bytes received.",
	     1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(DC_FAMILY_SUUNTO_VYPER);
		dcsim::VyperDevice sim(rig.line);
		identify_vyper(sim.memory());
		sim.dives() = c.dives;
		// The size rows carry no tamper function: their dives are sent unaltered.
		if (c.tamper)
			sim.tamper(c.tamper);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Download d;
		EXPECT_EQ(d.run(rig.dev), c.status);
		EXPECT_EQ(d.dives.size(), c.delivered);
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		d.expect_sane_progress();
	}
}

TEST(SuuntoVyper, CancelBetweenDivesStopsTheWalk)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER);
	dcsim::VyperDevice sim(rig.line);
	identify_vyper(sim.memory());
	sim.dives() = {pattern(20, 1), pattern(20, 2)};
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	Download d;
	// The callback says yes once the first dive is stored. The last request is still 08, so the
	// driver stopped before asking for another dive with 09.
	d.cancel_after = 1;
	EXPECT_EQ(d.run(rig.dev), DC_STATUS_CANCELLED);
	EXPECT_EQ(d.dives.size(), 1u);
	EXPECT_EQ(sim.requests().back(), hex("08 A5 AD"));
}

// The memory transfers at 1200 baud take many seconds: a cancel is seen between bytes or pieces
// and stops the transfer there.
TEST(SuuntoSerialFamilies, ACancelStopsTheMemoryTransfer)
{
	struct Case {
		dc_family_t family;
		size_t reads_at_most;
	} cases[] = {
	    {DC_FAMILY_SUUNTO_SOLUTION, 200}, // three reads a byte, of 256
	    {DC_FAMILY_SUUNTO_EON, 8},	      // pieces of 64 bytes, of 2305
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.family);
		// The line has to trickle: an Eon answer waiting as a whole is taken in a single read,
		// with no point in between to cancel at.
		Rig rig(c.family, true);
		// Just one simulated computer may answer on the line, so the other pointer stays empty.
		std::unique_ptr<dcsim::SolutionDevice> solution;
		std::unique_ptr<dcsim::EonDevice> eon;
		if (c.family == DC_FAMILY_SUUNTO_SOLUTION) {
			solution = std::make_unique<dcsim::SolutionDevice>(rig.line);
			lay_out_solution(solution->memory());
		} else {
			eon = std::make_unique<dcsim::EonDevice>(rig.line);
			lay_out_eon(eon->memory());
		}
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Download d;
		// For the Eon 64 bytes are a single piece, so the transfer must end after a few reads
		// instead of 37.
		d.cancel_at = 64;
		EXPECT_EQ(d.run(rig.dev), DC_STATUS_CANCELLED);
		EXPECT_TRUE(d.dives.empty());
		EXPECT_LE(rig.line.trace("read").size(), c.reads_at_most);
		d.expect_sane_progress();
	}
}

// --- opening --------------------------------------------------------------------------------

TEST(SuuntoSerialFamilies, OpenFailuresCloseThePortAndSayWhy)
{
	struct Case {
		dc_family_t family;
		dcsim::Op op;
		const char *message;
	} cases[] = {
	    {DC_FAMILY_SUUNTO_SOLUTION, dcsim::Op::Open, "Failed to open the serial port."},
	    {DC_FAMILY_SUUNTO_SOLUTION, dcsim::Op::Configure, "Failed to set the terminal attributes."},
	    {DC_FAMILY_SUUNTO_EON, dcsim::Op::Timeout, "Failed to set the timeout."},
	    {DC_FAMILY_SUUNTO_EON, dcsim::Op::Rts, "Failed to set the DTR/RTS line."},
	    {DC_FAMILY_SUUNTO_VYPER, dcsim::Op::Configure, "Failed to set the terminal attributes."},
	    {DC_FAMILY_SUUNTO_VYPER, dcsim::Op::Dtr, "Failed to set the DTR line."},
	};
	for (const Case &c : cases) {
		// One message occurs for two families, so the family number goes into the trace as well.
		SCOPED_TRACE(std::string(c.message) + " " + std::to_string(c.family));
		Rig rig(c.family);
		rig.line.fail(c.op, DC_STATUS_IO);
		EXPECT_EQ(rig.open(), DC_STATUS_IO);
		EXPECT_EQ(rig.dev, nullptr);
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		EXPECT_FALSE(rig.line.is_open());
		// If opening itself fails there is no port to close; after a later failure the close must
		// be the last thing done on the line.
		if (c.op != dcsim::Op::Open) {
			EXPECT_EQ(rig.line.trace().back(), "close");
		}
	}
}

} // namespace
