// The Mares Icon HD family driver against a simulated computer: the acknowledged command exchange,
// model and layout from the version block, reads split by packet size, and the backwards walk
// through the profile ring with its end pointers, fingerprints and damaged memory.
#include "mares_iconhd.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/mares.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::IconHdHeader;
using dcsim::IconHdKind;

namespace
{

const char *const PORT = "/dev/ttyUSB0";
const unsigned int SERIAL = 0x12345678;

// Copies of one dive as the driver handed it out, compared by content after the walk.
struct Dive {
	bytes data;
	bytes fingerprint;
};

struct Collector {
	std::vector<Dive> dives;
	size_t stop_after = 0; // 0: never ask to stop

	// Returns nonzero to go on and 0 to stop. The dive is stored before the count is compared, so
	// with stop_after 2 the second dive is kept and then ends the walk.
	static int cb(const unsigned char *data, unsigned int size, const unsigned char *fp,
		      unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Collector *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		return self->stop_after == 0 || self->dives.size() < self->stop_after;
	}
};

// Records the events of one device in order of arrival. The struct registers its own address with
// the device, so it must stay in place as long as events can come.
struct Events {
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	std::vector<bytes> vendor;

	// Static so that it fits the C callback type; the instance comes back through userdata. The
	// event type decides what data points to.
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Events *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
		else if (event == DC_EVENT_VENDOR) {
			// The event carries a pointer and a size, so the bytes are copied out, not just the
			// struct.
			const auto *v = static_cast<const dc_event_vendor_t *>(data);
			self->vendor.push_back(bytes(v->data, v->data + v->size));
		}
	}
	void attach(dc_device_t *device)
	{
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR, on_event,
				     this);
	}
	// Progress must be reported at least once, must not pass its maximum and must not run
	// backwards. The ASSERT leaves this helper but not the calling test.
	void expect_sane_progress() const
	{
		ASSERT_FALSE(progress.empty());
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << i;
			}
		}
	}
};

// One simulated computer of the family on its line; both end pointers start unwritten.
struct Rig {
	// Members are built in the order of their declaration, so the line must stay declared before
	// sim, which takes it in its constructor.
	Rig(const std::string &name, size_t memsize) : sim(line, name, memsize)
	{
		line.install(ctx);
		sim.poke32(0x000C, SERIAL);
	}
	// Runs before the members are destroyed, so the line still exists while the driver closes its
	// port. After a failed open dev is still null.
	~Rig() { dc_device_close(dev); }

	// The product picks the descriptor, while the name given to the constructor goes to the
	// simulated computer. The two may differ, which the version test relies on.
	dc_status_t open(const char *product = "Icon HD")
	{
		return dc_device_open(&dev, ctx, dcsim::find_descriptor("Mares", product), PORT);
	}
	// Looks into the driver's own record behind the public handle. It may be used only after a
	// successful open of this family.
	mares_iconhd_device_t *record() const { return reinterpret_cast<mares_iconhd_device_t *>(dev); }

	dcsim::Context ctx;
	dcsim::SimSerial line;
	dcsim::IconHdDevice sim;
	dc_device_t *dev = nullptr;
};

// An ordinary air dive of n 8-byte samples, told apart by its minute.
bytes ordinary_dive(unsigned int minute, unsigned int nsamples)
{
	IconHdHeader h;
	h.nsamples = nsamples;
	// The minute is the one date field that changes, so it also makes the fingerprint of each dive
	// distinct.
	h.date[1] = minute;
	return dcsim::iconhd_dive(IconHdKind::Ordinary, h, bytes(nsamples * 8, 0x11));
}

// Must set the header the same way as ordinary_dive, or the fingerprints built here would not
// match the dives.
bytes date_of(unsigned int minute)
{
	IconHdHeader h;
	h.date[1] = minute;
	return dcsim::iconhd_date(h);
}

TEST(MaresIconHd, OpenSetsTheLineAndReadsTheVersionBlock)
{
	Rig rig("Icon HD", 0x100000);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	// The whole exchange in order: the line is set up and purged before the first command, then
	// come one acknowledge byte, the 140-byte version block and one end byte.
	EXPECT_EQ(rig.line.trace(), (std::vector<std::string>{"open /dev/ttyUSB0", "configure 115200 8 2 0 0",
							      "timeout 1000", "dtr 0", "rts 0", "purge 3",
							      "write C267", "read 1", "read 140", "read 1"}));
	EXPECT_EQ(bytes(rig.record()->version, rig.record()->version + 140), rig.sim.version());
	EXPECT_TRUE(rig.line.errors().empty());
}

// Each rig is opened with the default Icon HD descriptor, so model, layout and packet size can
// differ only through the name in the version block. An unknown name such as Aquarius gives model
// 0 with the Icon HD layout.
TEST(MaresIconHd, VersionNameChoosesModelLayoutAndPacketSize)
{
	struct Case {
		std::string name;
		unsigned int model;
		const mares_iconhd_layout_t *layout;
		unsigned int packetsize;
	} cases[] = {
	    {"Icon AIR", 0x15, &mares_iconhdnet_layout, 4096},
	    {"Icon HD", 0x14, &mares_iconhd_layout, 4096},
	    {"Aquarius", 0, &mares_iconhd_layout, 4096},
	    {"Smartphone", 0, &mares_iconhd_layout, 4096}, // compared over all 16 bytes
	    {"Matrix", 0x0F, &mares_matrix_layout, 256},
	    {"Smart", 0x10, &mares_nemowide2_layout, 256},
	    {"Smart Apnea", 0x10010, &mares_nemowide2_layout, 256},
	    {"Puck Pro", 0x18, &mares_nemowide2_layout, 256},
	    {"Nemo Wide 2", 0x19, &mares_nemowide2_layout, 256},
	    {"Puck 2", 0x1F, &mares_nemowide2_layout, 256},
	    {"Quad", 0x29, &mares_nemowide2_layout, 256},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(c.name, 0x100000);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.record()->model, c.model);
		EXPECT_EQ(mares_iconhd_get_model(rig.record()), c.model);
		// Compares addresses: the record must point to the shared layout table, not to a copy.
		EXPECT_EQ(rig.record()->layout, c.layout);
		EXPECT_EQ(rig.record()->packetsize, c.packetsize);

		// One byte more than a packet takes two read commands.
		bytes data(c.packetsize + 1);
		// For a 256-byte packet this asks for 257 bytes, answered by 256 from 0x100 and 1 from
		// 0x200.
		ASSERT_EQ(dc_device_read(rig.dev, 0x100, data.data(), data.size()), DC_STATUS_SUCCESS);
		using Read = std::pair<unsigned int, unsigned int>;
		EXPECT_EQ(rig.sim.reads(),
			  (std::vector<Read>{{0x100, c.packetsize}, {0x100 + c.packetsize, 1}}));
	}
}

// Whole answers, and answers that arrive a byte at a time.
TEST(MaresIconHd, ReadSplitsIntoPacketsWithLittleEndianParameters)
{
	// The second round delivers the same answers byte by byte. The expected trace does not change,
	// because it lists the sizes the driver asks for and not how the bytes arrive.
	for (bool trickle : {false, true}) {
		SCOPED_TRACE(trickle);
		Rig rig("Puck 2", 0x40000);
		rig.line.set_trickle(trickle);
		for (unsigned int i = 0; i < 300; ++i)
			rig.sim.memory()[0x1000 + i] = static_cast<unsigned char>(i * 7);
		ASSERT_EQ(rig.open("Puck 2"), DC_STATUS_SUCCESS);
		// Drops the traffic of the open, so that the trace below starts with the first memory
		// command.
		rig.line.clear_trace();

		bytes data(300);
		ASSERT_EQ(dc_device_read(rig.dev, 0x1000, data.data(), data.size()), DC_STATUS_SUCCESS);
		// The parameters are a four-byte address and a four-byte length, low byte first: 0x1000
		// and 256 become 00100000 00010000. The remaining 300 - 256 = 44 bytes are asked for at
		// 0x1100 with length 2C000000. Each command costs three reads: acknowledge, data and end
		// byte.
		EXPECT_EQ(rig.line.trace(),
			  (std::vector<std::string>{"write E742", "read 1", "write 0010000000010000",
						    "read 256", "read 1", "write E742", "read 1",
						    "write 001100002C000000", "read 44", "read 1"}));
		EXPECT_EQ(data,
			  bytes(rig.sim.memory().begin() + 0x1000, rig.sim.memory().begin() + 0x1000 + 300));
	}
}

TEST(MaresIconHd, BadAnswersFailTheOpenWithoutRetry)
{
	// Each setup spoils one step before the open runs. In the case cut short, one read passes
	// first, the acknowledge, so the failure hits the version block itself.
	struct Case {
		const char *what;
		std::function<void(Rig &)> setup;
		dc_status_t status;
		const char *message;
	} cases[] = {
	    {"wrong acknowledge", [](Rig &r) { r.sim.set_ack(0x55); }, DC_STATUS_PROTOCOL,
	     "Unexpected answer byte."},
	    {"wrong end byte", [](Rig &r) { r.sim.set_end(0xEB); }, DC_STATUS_PROTOCOL,
	     "Unexpected answer byte."},
	    {"command not sent", [](Rig &r) { r.line.fail(dcsim::Op::Write, DC_STATUS_IO); }, DC_STATUS_IO,
	     "Failed to send the command."},
	    {"version block cut short",
	     [](Rig &r) { r.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT, 1, 70); }, DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	    {"port refused", [](Rig &r) { r.line.fail(dcsim::Op::Open, DC_STATUS_NODEVICE); },
	     DC_STATUS_NODEVICE, "Failed to open the serial port."},
	    {"line settings refused", [](Rig &r) { r.line.fail(dcsim::Op::Configure, DC_STATUS_IO); },
	     DC_STATUS_IO, "Failed to set the terminal attributes."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Rig rig("Icon HD", 0x1000);
		c.setup(rig);
		EXPECT_EQ(rig.open(), c.status);
		// A failed open hands out no device and leaves the port closed, whichever step failed.
		EXPECT_EQ(rig.dev, nullptr);
		EXPECT_FALSE(rig.line.is_open());
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		// An upper bound, because the port and settings cases fail before anything is sent. Two
		// writes would mean the driver had tried again.
		EXPECT_LE(rig.line.trace("write C267").size(), 1u);
	}
}

// The pointer names the address just past the newest dive, and the walk goes backwards from there.
// The copy at 0x3001 is consulted only when the one at 0x2001 is unwritten; a value out of range
// is an error, not a reason to try the copy.
TEST(MaresIconHd, EndPointerChoosesWhereTheWalkStarts)
{
	const unsigned int invalid = 0xFFFFFFFF;
	const bytes dive = ordinary_dive(1, 3);
	struct Case {
		const char *what;
		// In the first case the second pointer holds another address inside the ring, so using it
		// by mistake would start the walk in the wrong place.
		unsigned int first, second;
		dc_status_t status;
		size_t dives;
		bool second_read;
		const char *error;
	} cases[] = {
	    {"first pointer valid", 0xA000 + (unsigned int)dive.size(), 0x20000, DC_STATUS_SUCCESS, 1, false,
	     ""},
	    {"second copy used", invalid, 0xA000 + (unsigned int)dive.size(), DC_STATUS_SUCCESS, 1, true, ""},
	    {"both unwritten", invalid, invalid, DC_STATUS_SUCCESS, 0, true, ""},
	    {"below the ring", 0x9FFF, 0, DC_STATUS_DATAFORMAT, 0, false,
	     "Ringbuffer pointer out of range (0x00009fff)."},
	    {"at the ring end", 0x100000, 0, DC_STATUS_DATAFORMAT, 0, false,
	     "Ringbuffer pointer out of range (0x00100000)."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Rig rig("Icon HD", 0x100000);
		rig.sim.lay_out(0xA000, 0x100000, 0xA000, {dive});
		// Must follow lay_out, which sets an end pointer of its own. The ring runs from 0xA000 up
		// to but not including 0x100000, so 0x9FFF and 0x100000 are the nearest values refused.
		rig.sim.poke32(0x2001, c.first);
		rig.sim.poke32(0x3001, c.second);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Events events;
		events.attach(rig.dev);
		Collector got;
		EXPECT_EQ(dc_device_foreach(rig.dev, Collector::cb, &got), c.status);
		EXPECT_EQ(got.dives.size(), c.dives);
		if (c.dives) {
			EXPECT_EQ(got.dives[0].data, dive);
		}
		// Looks through the read commands for the copy's address, since a needless read would not
		// show in the dives.
		bool second_read = false;
		for (const auto &r : rig.sim.reads())
			second_read |= r.first == 0x3001;
		EXPECT_EQ(second_read, c.second_read);
		if (*c.error) {
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.error));
		} else {
			EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_ERROR).empty());
		}
		// Holds for the failing cases too: progress is reported before the pointer is judged.
		events.expect_sane_progress();
	}
}

// Every header variant walks newest first across the ring's end, each dive with its date block as
// fingerprint, and the parser made from the device reads that date back.
TEST(MaresIconHd, EveryVariantWalksNewestFirstAcrossTheRingEnd)
{
	auto apnea = [](unsigned int minute) {
		IconHdHeader h;
		h.date[1] = minute;
		h.nsamples = 2;
		h.divetime = 5;
		// Two entries of 14 bytes, followed by 2 and 3 depth words. The second word of each entry
		// states that number, and 2 + 3 matches the dive time of 5. The samples take 2 × 14 + 5 ×
		// 2 = 38 bytes.
		bytes samples = dcsim::ByteWriter()
				    .u16le(0)
				    .u16le(2)
				    .u16le(30)
				    .fill(8, 0)
				    .u16le(15)
				    .u16le(25)
				    .u16le(0)
				    .u16le(3)
				    .u16le(40)
				    .fill(8, 0)
				    .u16le(10)
				    .u16le(20)
				    .u16le(30);
		return std::make_pair(dcsim::iconhd_dive(IconHdKind::Apnea, h, samples),
				      dcsim::iconhd_date(h));
	};
	auto make = [](IconHdKind kind, unsigned int minute, unsigned int nsamples, unsigned int samplesize,
		       unsigned int type) {
		IconHdHeader h;
		h.date[1] = minute;
		h.nsamples = nsamples;
		h.type = type;
		// Net Ready profiles carry 8 more bytes after every fourth sample. Ten samples need 10 ×
		// 12 + 8 × 2 = 136 bytes; three samples need no extra block.
		size_t extra = kind == IconHdKind::NetReady ? 8 * (nsamples / 4) : 0;
		return std::make_pair(dcsim::iconhd_dive(kind, h, bytes(nsamples * samplesize + extra, 0x22)),
				      dcsim::iconhd_date(h));
	};
	// Name goes into the simulated version block and product selects the descriptor; they differ
	// for the Icon AIR.
	struct Case {
		const char *name;
		const char *product;
		unsigned int model;
		// The ring's end is exclusive and need not be the end of memory: the Matrix ring stops at
		// 0x3E000 of 0x40000.
		unsigned int begin, end, memsize;
		std::vector<std::pair<bytes, bytes>> dives; // oldest first: record, date block
	} cases[] = {
	    {"Icon HD",
	     "Icon HD",
	     0x14,
	     0xA000,
	     0x100000,
	     0x100000,
	     {make(IconHdKind::Ordinary, 1, 3, 8, 0), make(IconHdKind::Ordinary, 2, 700, 8, 2),
	      make(IconHdKind::Ordinary, 3, 1, 8, 1)}},
	    {"Icon AIR",
	     "Icon HD Net Ready",
	     0x15,
	     0xE000,
	     0x100000,
	     0x100000,
	     {make(IconHdKind::NetReady, 1, 10, 12, 0), make(IconHdKind::NetReady, 2, 400, 12, 0),
	      make(IconHdKind::NetReady, 3, 3, 12, 0)}},
	    {"Smart",
	     "Smart",
	     0x10,
	     0xA000,
	     0x40000,
	     0x40000,
	     {make(IconHdKind::Smart, 1, 40, 8, 0), make(IconHdKind::SmartFreedive, 2, 5, 6, 3),
	      make(IconHdKind::Smart, 3, 2, 8, 1)}},
	    {"Smart Apnea", "Smart Apnea", 0x10010, 0xA000, 0x40000, 0x40000, {apnea(1), apnea(2), apnea(3)}},
	    {"Puck 2",
	     "Puck 2",
	     0x1F,
	     0xA000,
	     0x40000,
	     0x40000,
	     {make(IconHdKind::Ordinary, 1, 3, 8, 0), make(IconHdKind::Ordinary, 2, 100, 8, 0),
	      make(IconHdKind::Ordinary, 3, 2, 8, 0)}},
	    {"Matrix",
	     "Matrix",
	     0x0F,
	     0xA000,
	     0x3E000,
	     0x40000,
	     {make(IconHdKind::Ordinary, 1, 3, 8, 0), make(IconHdKind::Ordinary, 2, 100, 8, 0),
	      make(IconHdKind::Ordinary, 3, 2, 8, 0)}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(c.name, c.memsize);
		std::vector<bytes> records;
		size_t total = 0;
		for (const auto &d : c.dives) {
			records.push_back(d.first);
			total += d.first.size();
		}
		// The middle dive straddles the ring's end.
		const unsigned int start =
		    c.end - (unsigned int)(c.dives[0].first.size() + c.dives[1].first.size() / 2);
		// Records go in oldest first, so the newest one lies after the wrapped part of the middle
		// dive, near the ring's beginning.
		rig.sim.lay_out(c.begin, c.end, start, records);
		ASSERT_EQ(rig.open(c.product), DC_STATUS_SUCCESS);
		Events events;
		events.attach(rig.dev);
		Collector got;
		ASSERT_EQ(dc_device_foreach(rig.dev, Collector::cb, &got), DC_STATUS_SUCCESS);
		ASSERT_EQ(got.dives.size(), 3u);
		for (size_t i = 0; i < 3; ++i) {
			// The walk hands out the newest first, so index 0 is compared with the last record and
			// index 2 with the first.
			EXPECT_EQ(got.dives[i].data, c.dives[2 - i].first) << i;
			EXPECT_EQ(got.dives[i].fingerprint, c.dives[2 - i].second) << i;
		}

		ASSERT_EQ(events.devinfo.size(), 1u);
		EXPECT_EQ(events.devinfo[0].model, c.model);
		EXPECT_EQ(events.devinfo[0].firmware, 0u);
		// The value the rig wrote at 0x000C before the open.
		EXPECT_EQ(events.devinfo[0].serial, SERIAL);
		ASSERT_EQ(events.vendor.size(), 1u);
		EXPECT_EQ(events.vendor[0], rig.sim.version());
		events.expect_sane_progress();

		// Only what the walk needs is read: the dives plus a packet at either end.
		size_t read = 0;
		for (const auto &r : rig.sim.reads())
			read += r.second;
		// A limit and not an exact figure, since packets overrun the dives. With 256-byte packets
		// the allowance is 12 + 768 bytes, far less than the ring, so reading the whole ring would
		// fail here.
		EXPECT_LE(read, total + 12 + 3 * rig.record()->packetsize);

		dc_parser_t *parser = nullptr;
		ASSERT_EQ(dc_parser_new(&parser, rig.dev), DC_STATUS_SUCCESS);
		// The middle dive, minute 2, is the one joined across the ring's end, so its date also
		// checks the joined record. The parser is destroyed while the dive's bytes still exist.
		ASSERT_EQ(dc_parser_set_data(parser, got.dives[1].data.data(), got.dives[1].data.size()),
			  DC_STATUS_SUCCESS);
		dc_datetime_t dt = {};
		EXPECT_EQ(dc_parser_get_datetime(parser, &dt), DC_STATUS_SUCCESS);
		EXPECT_EQ(dt.minute, 2);
		EXPECT_EQ(dt.year, 2024);
		EXPECT_EQ(dt.month, 6);
		dc_parser_destroy(parser);
		EXPECT_TRUE(rig.line.errors().empty());
	}
}

// Three dives A, B, C (C newest) on a Puck 2; what stops the walk, and what was handed out before.
TEST(MaresIconHd, WalkStopsAtFingerprintCallbackOrDamagedMemory)
{
	const unsigned int begin = 0xA000, end = 0x40000;
	auto apnea_wrap = [] {
		// 2 × divetime × 8 wraps to 0 in 32 bits: the size would look exactly right.
		IconHdHeader h;
		// The 3 stored here stands for a factor of 8, as 1 << 3, which is the 8 in the product
		// above: 2 × 0x10000000 × 8 is exactly 2 to the power of 32.
		h.settings = 3 << 9;
		h.divetime = 0x10000000;
		h.date[1] = 2;
		return dcsim::iconhd_dive(IconHdKind::Apnea, h, {});
	};
	struct Case {
		const char *what;
		const char *name;
		std::function<bytes()> middle; // dive B
		// Empty means that no fingerprint is set. A matching dive is not handed out itself, so the
		// middle dive's fingerprint leaves just the newest.
		bytes fingerprint;
		size_t stop_after;
		size_t dives;
	} cases[] = {
	    {"fingerprint of the newest", "Puck 2", [] { return ordinary_dive(2, 4); }, date_of(3), 0, 0},
	    {"fingerprint of the middle", "Puck 2", [] { return ordinary_dive(2, 4); }, date_of(2), 0, 1},
	    {"callback stops", "Puck 2", [] { return ordinary_dive(2, 4); }, {}, 2, 2},
	    {"no fingerprint", "Puck 2", [] { return ordinary_dive(2, 4); }, {}, 0, 3},
	    {"unwritten header words",
	     "Puck 2",
	     [] {
		     bytes d = ordinary_dive(2, 4);
		     // Offsets count back from the end of the record, as the walk meets the header before
		     // the samples. With both words at 0xFFFF the walk ends there, leaving one dive.
		     d[d.size() - 92] = d[d.size() - 91] = 0xFF;
		     d[d.size() - 90] = d[d.size() - 89] = 0xFF;
		     return d;
	     },
	     {},
	     0,
	     1},
	    {"stored length differs",
	     "Puck 2",
	     [] {
		     bytes d = ordinary_dive(2, 4);
		     // Changes the length stored at the front by one. The size worked out from the header
		     // still tells where the older dive ends, so the walk can go on.
		     d[0] ^= 0x01;
		     return d;
	     },
	     {},
	     0,
	     3}, // handed with a warning: the older dive follows
	    {"size beyond the ring",
	     "Puck 2",
	     [] {
		     bytes d = ordinary_dive(2, 4);
		     // Makes the sample count 0xF0F0 = 61680. At 8 bytes each that is 493440 bytes, more
		     // than the 221184 bytes of the ring.
		     d[d.size() - 90] = d[d.size() - 89] = 0xF0;
		     return d;
	     },
	     {},
	     0,
	     1},
	    {"apnea size wraps", "Smart Apnea", apnea_wrap, {}, 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Rig rig(c.name, end);
		const bool apnea = std::string(c.name) == "Smart Apnea";
		// The neighbours must have the header variant of the simulated model, because the driver
		// reads each header by model.
		auto other = [&](unsigned int minute) {
			IconHdHeader h;
			h.date[1] = minute;
			return apnea ? dcsim::iconhd_dive(IconHdKind::Apnea, h, {})
				     : ordinary_dive(minute, 2);
		};
		// Starts in the middle of the ring, so nothing wraps and the damage alone decides the
		// result.
		rig.sim.lay_out(begin, end, 0x20000, {other(1), c.middle(), other(3)});
		ASSERT_EQ(rig.open(c.name), DC_STATUS_SUCCESS);
		if (!c.fingerprint.empty()) {
			ASSERT_EQ(
			    dc_device_set_fingerprint(rig.dev, c.fingerprint.data(), c.fingerprint.size()),
			    DC_STATUS_SUCCESS);
		}
		Collector got;
		got.stop_after = c.stop_after;
		EXPECT_EQ(dc_device_foreach(rig.dev, Collector::cb, &got), DC_STATUS_SUCCESS);
		ASSERT_EQ(got.dives.size(), c.dives);
		if (c.dives) {
			EXPECT_EQ(got.dives[0].fingerprint, date_of(3));
		}
		// Each of these stops is a normal end: the walk returns success and logs no error, even
		// for damaged memory.
		EXPECT_TRUE(rig.ctx.messages(DC_LOGLEVEL_ERROR).empty());
	}
}

TEST(MaresIconHd, FailedReadsAndCancellationEndTheWalkWithTheirStatus)
{
	struct Case {
		const char *what;
		// Counted from the end of the open. With three reads per command, 1 fails the data of the
		// first command, 4 = 3 + 1 that of the second, and 10 = 9 + 1 that of the fourth, which is
		// the second packet of the profile.
		unsigned int skip; // reads that pass before the failure (three per command)
		bool cancel;
		dc_status_t status;
		const char *message;
		size_t dives;
	} cases[] = {
	    {"serial number", 1, false, DC_STATUS_TIMEOUT, "Failed to read the memory.", 0},
	    {"end pointer", 4, false, DC_STATUS_TIMEOUT, "Failed to read the memory.", 0},
	    // The newest dive fits one packet; the next packet holds the older dive.
	    {"older dive", 10, false, DC_STATUS_TIMEOUT, "Failed to read the dive.", 1},
	    {"cancelled", 0, true, DC_STATUS_CANCELLED, "Failed to read the memory.", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Rig rig("Puck 2", 0x40000);
		// The older dive has 60 × 8 = 480 bytes of samples, more than one 256-byte packet, so it
		// cannot arrive along with the newest one.
		rig.sim.lay_out(0xA000, 0x40000, 0x20000, {ordinary_dive(1, 60), ordinary_dive(2, 2)});
		ASSERT_EQ(rig.open("Puck 2"), DC_STATUS_SUCCESS);
		int cancel = c.cancel;
		dc_device_set_cancel(
		    rig.dev, [](void *flag) { return *static_cast<int *>(flag); }, &cancel);
		// Set after the open, so that the reads of the version block do not use up the skip count.
		if (!c.cancel)
			rig.line.fail(dcsim::Op::Read, DC_STATUS_TIMEOUT, c.skip);
		Collector got;
		EXPECT_EQ(dc_device_foreach(rig.dev, Collector::cb, &got), c.status);
		// A dive handed out before the failure stays with the caller, although the walk returns an
		// error.
		EXPECT_EQ(got.dives.size(), c.dives);
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
	}
}

TEST(MaresIconHd, DumpReadsTheWholeMemoryInPackets)
{
	Rig rig("Puck 2", 0x40000);
	// Marks every 97th byte with the low byte of its packet number, so each 256-byte packet holds
	// at least two marks and swapped neighbours would show.
	for (size_t i = 0; i < rig.sim.memory().size(); i += 97)
		rig.sim.memory()[i] = static_cast<unsigned char>(i >> 8);
	ASSERT_EQ(rig.open("Puck 2"), DC_STATUS_SUCCESS);
	Events events;
	events.attach(rig.dev);
	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(rig.dev, buffer), DC_STATUS_SUCCESS);
	const unsigned char *data = dc_buffer_get_data(buffer);
	EXPECT_EQ(bytes(data, data + dc_buffer_get_size(buffer)), rig.sim.memory());
	dc_buffer_free(buffer);

	// 0x40000 / 256 = 1024 commands. The exact count also shows that the dump makes no extra
	// memory read.
	EXPECT_EQ(rig.sim.reads().size(), 0x40000u / 256);
	for (const auto &r : rig.sim.reads())
		EXPECT_EQ(r.second, 256u);
	ASSERT_EQ(events.vendor.size(), 1u);
	EXPECT_EQ(events.vendor[0], rig.sim.version());
	events.expect_sane_progress();
	// The last report must reach the full memory size, which the general progress check does not
	// demand.
	EXPECT_EQ(events.progress.back().current, 0x40000u);
}

TEST(MaresIconHd, FingerprintTakesTenBytesOrNone)
{
	Rig rig("Icon HD", 0x1000);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	const bytes fp = date_of(7);
	EXPECT_EQ(dc_device_set_fingerprint(rig.dev, fp.data(), 10), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(rig.record()->fingerprint, rig.record()->fingerprint + 10), fp);
	EXPECT_EQ(dc_device_set_fingerprint(rig.dev, fp.data(), 9), DC_STATUS_INVALIDARGS);
	// Size 0 clears the stored fingerprint to ten zero bytes, and the data pointer may then be
	// null.
	EXPECT_EQ(dc_device_set_fingerprint(rig.dev, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(rig.record()->fingerprint, rig.record()->fingerprint + 10), bytes(10, 0));
}

} // namespace
