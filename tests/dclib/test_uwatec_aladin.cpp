// The Uwatec Aladin driver against a simulated computer that pushes its 2 KB memory after a sync
// pattern: the wait for the pattern (and its cancellation), the checked transfer, and the walk that
// cuts the dives out of the profile and logbook rings, newest first.
#include "uwatec_memomouse.h"

#include "array.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyS0";
const unsigned int RING = 1536;
const unsigned int DEVTIME = 0x00123456;
const unsigned char MODEL = 0x3F;
const unsigned int SERIAL = 0x0A0B0C;

struct AladinDive {
	unsigned int start; // device half seconds
	bytes profile;	    // after the 0xFF marker
};

// The memory image (after bit reversal): dives oldest first, their profiles laid one after the
// other into the ring from ring position `first`, wrapping its end.
bytes aladin_image(const std::vector<AladinDive> &dives, unsigned int first = 100, int count = -1)
{
	dcsim::ByteWriter w(2048, 0x00);
	w.seek(0).raw(hex("AA AA AA 00"));
	unsigned int pos = first;
	for (size_t i = 0; i < dives.size(); ++i) {
		bytes profile = dcsim::concat({hex("FF"), dives[i].profile});
		for (unsigned char b : profile) {
			w.seek(4 + pos % RING).u8(b);
			pos++;
		}
		// Logbook entry: flags, BCD minutes, depth, two bytes, tank pressure, start time big-endian,
		// temperature.
		w.seek(1540 + 12 * i).raw(hex("04 45 0C 80 00 00 C8")).u32be(dives[i].start).u8(0x30);
	}
	w.seek(1984).u8(MODEL);
	w.seek(2033).u24be(SERIAL);
	w.seek(2038).u16be(count < 0 ? dives.size() : count);
	w.seek(2040).u8(dives.size());
	unsigned int last = (pos + RING - 1) % RING;
	w.seek(2042).u8(last & 0xFF).u8((last >> 8) << 1);
	w.seek(2044).u32be(DEVTIME);
	return w;
}

// What the computer sends: the image and its sum, every byte bit-reversed.
bytes wire(const bytes &image, int sum_error = 0)
{
	unsigned int sum = sum_error;
	for (unsigned char b : image)
		sum += b;
	bytes out = dcsim::ByteWriter().raw(image).u16le(sum & 0xFFFF);
	array_reverse_bits(out.data(), out.size());
	return out;
}

struct Outcome {
	dc_status_t status = DC_STATUS_SUCCESS;
	std::vector<bytes> dives;
	unsigned int waiting = 0;
	dc_event_clock_t clock = {};
	dc_event_devinfo_t devinfo = {};
	int cancel_after = -1; // polls answered "go on" before the cancel request
	std::vector<std::string> trace;
};

Outcome download(const bytes &input, const bytes &fingerprint = {}, int cancel_after = -1)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.feed(input);
	line.install(ctx);
	Outcome run;
	run.cancel_after = cancel_after;
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, dcsim::first_of_family(DC_FAMILY_UWATEC_ALADIN), PORT),
		  DC_STATUS_SUCCESS);
	if (device == nullptr)
		return run;
	if (!fingerprint.empty()) {
		EXPECT_EQ(dc_device_set_fingerprint(device, fingerprint.data(), fingerprint.size()),
			  DC_STATUS_SUCCESS);
	}
	dc_device_set_events(
	    device, DC_EVENT_WAITING | DC_EVENT_CLOCK | DC_EVENT_DEVINFO,
	    [](dc_device_t *, dc_event_type_t event, const void *data, void *userdata) {
		    auto *r = static_cast<Outcome *>(userdata);
		    if (event == DC_EVENT_WAITING)
			    r->waiting++;
		    else if (event == DC_EVENT_CLOCK)
			    r->clock = *static_cast<const dc_event_clock_t *>(data);
		    else if (event == DC_EVENT_DEVINFO)
			    r->devinfo = *static_cast<const dc_event_devinfo_t *>(data);
	    },
	    &run);
	if (cancel_after >= 0) {
		dc_device_set_cancel(
		    device,
		    [](void *userdata) {
			    auto *r = static_cast<Outcome *>(userdata);
			    return r->cancel_after-- == 0 ? 1 : 0;
		    },
		    &run);
	}
	run.status = dc_device_foreach(
	    device,
	    [](const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
	       void *userdata) {
		    static_cast<Outcome *>(userdata)->dives.emplace_back(data, data + size);
		    return 1;
	    },
	    &run);
	if (run.status == DC_STATUS_PROTOCOL) {
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
	}
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	run.trace = line.trace();
	return run;
}

// The record the driver builds: serial, model, the logbook entry with its start time little-endian,
// the profile length and the profile.
bytes record(const AladinDive &dive)
{
	return dcsim::ByteWriter()
	    .u24be(SERIAL)
	    .u8(MODEL)
	    .raw(hex("04 45 0C 80 00 00 C8"))
	    .u32le(dive.start)
	    .u8(0x30)
	    .u16le(dive.profile.size())
	    .raw(dive.profile);
}

TEST(UwatecAladin, DownloadsDivesNewestFirstJoiningAProfileAcrossTheRingEnd)
{
	const std::vector<AladinDive> dives = {
	    {1000, bytes(30, 0x11)},
	    {2000, dcsim::ByteWriter().fill(22, 0x22).u16be(0x0140).u16be(0x0280)}, // wraps the ring end
	    {3000, hex("33 33 33")},
	};
	Outcome run = download(dcsim::concat({hex("12 34"), wire(aladin_image(dives, RING - 40))}));
	EXPECT_EQ(run.status, DC_STATUS_SUCCESS);
	ASSERT_EQ(run.dives.size(), 3u);
	EXPECT_EQ(run.dives[0], record(dives[2]));
	EXPECT_EQ(run.dives[1], record(dives[1]));
	EXPECT_EQ(run.dives[2], record(dives[0]));
	EXPECT_EQ(run.waiting, 2u);
	EXPECT_EQ(run.clock.devtime, DEVTIME);
	EXPECT_EQ(run.devinfo.model, MODEL);
	EXPECT_EQ(run.devinfo.serial, SERIAL);
	ASSERT_GE(run.trace.size(), 5u);
	EXPECT_EQ(std::vector<std::string>(run.trace.begin(), run.trace.begin() + 5),
		  (std::vector<std::string>{"open /dev/ttyS0", "configure 19200 8 0 0 0", "timeout -1",
					    "dtr 1", "rts 0"}));

	// The parser chosen for the family dates the dive by the clock of the transfer.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new2(&parser, nullptr, dcsim::first_of_family(DC_FAMILY_UWATEC_ALADIN),
				 run.clock.devtime, run.clock.systime),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_parser_set_data(parser, run.dives[1].data(), run.dives[1].size()), DC_STATUS_SUCCESS);
	dc_datetime_t when = {}, expected = {};
	EXPECT_EQ(dc_parser_get_datetime(parser, &when), DC_STATUS_SUCCESS);
	dc_datetime_localtime(&expected, run.clock.systime - (DEVTIME - 2000) / 2);
	EXPECT_EQ(dc_datetime_mktime(&when), dc_datetime_mktime(&expected));
	double depth = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &depth), DC_STATUS_SUCCESS);
	dc_parser_destroy(parser);
}

TEST(UwatecAladin, SyncPatternAndCancel)
{
	const bytes image = wire(aladin_image({{1000, hex("01 02")}}));
	const bytes body(image.begin() + 4, image.end());
	struct Case {
		const char *name;
		bytes prefix; // wire bytes up to the sync
		dc_status_t status;
		unsigned int waiting;
	};
	const Case cases[] = {
	    {"clean", hex("55 55 55 00"), DC_STATUS_SUCCESS, 0},
	    {"noise first", hex("12 55 55 55 00"), DC_STATUS_SUCCESS, 1},
	    // The fourth 0x55 resets the match and 0x00 then mismatches at its start.
	    {"one 55 too many", hex("55 55 55 55 00"), DC_STATUS_CANCELLED, 2},
	    {"nothing at all", {}, DC_STATUS_CANCELLED, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		bytes input = c.prefix;
		if (c.status == DC_STATUS_SUCCESS)
			input = dcsim::concat({c.prefix, body});
		// Polled before each byte and between empty read slices: without a computer the cancel
		// request ends the wait. The memory's 16 pieces are polled as well.
		Outcome run = download(input, {}, 40);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(run.waiting, c.waiting);
		EXPECT_EQ(run.dives.size(), c.status == DC_STATUS_SUCCESS ? 1u : 0u);
		if (c.status == DC_STATUS_CANCELLED) {
			auto reads = std::vector<std::string>();
			for (const auto &line : run.trace) {
				if (line.rfind("timeout", 0) == 0)
					reads.push_back(line);
			}
			EXPECT_EQ(reads, (std::vector<std::string>{"timeout -1", "timeout 250"}));
		}
	}
}

TEST(UwatecAladin, DiveCountsFingerprintAndChecksum)
{
	std::vector<AladinDive> many;
	for (unsigned int i = 0; i < 37; ++i)
		many.push_back({1000 + 10 * i, hex("01")});
	struct Case {
		const char *name;
		bytes image;
		bytes fingerprint;
		int sum_error;
		dc_status_t status;
		size_t dives;
	};
	const Case cases[] = {
	    {"no dives", aladin_image({}), {}, 0, DC_STATUS_SUCCESS, 0},
	    {"a count of 50 visits 37 entries", aladin_image(many, 0, 50), {}, 0, DC_STATUS_SUCCESS, 37},
	    {"the fingerprint dive ends the walk", aladin_image({{1000, hex("01")}, {2000, hex("02")}}),
	     hex("E8 03 00 00"), 0, DC_STATUS_SUCCESS, 1},
	    // after a battery change the clock starts again: the dive since has an earlier time
	    {"a dive after a clock reset still comes",
	     aladin_image({{1000, hex("01")}, {2000, hex("02")}, {40, hex("03")}}), hex("E8 03 00 00"), 0,
	     DC_STATUS_SUCCESS, 2},
	    {"bad sum", aladin_image({{1000, hex("01")}}), {}, 1, DC_STATUS_PROTOCOL, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Outcome run = download(wire(c.image, c.sum_error), c.fingerprint);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(run.dives.size(), c.dives);
	}
}

TEST(UwatecAladin, RingPositionsFromTheDeviceStayInsideTheImage)
{
	// Every count and position byte at its extreme: the walk stays inside the image.
	std::vector<AladinDive> many;
	for (unsigned int i = 0; i < 37; ++i)
		many.push_back({1000 + 10 * i, hex("01")});
	bytes image = aladin_image(many);
	image[2038] = 0xFF;
	image[2039] = 0xFF;
	image[2040] = 0xFF;
	image[2042] = 0xFF;
	image[2043] = 0xFF;
	Outcome run = download(wire(image));
	EXPECT_EQ(run.status, DC_STATUS_SUCCESS);
	EXPECT_EQ(run.dives.size(), 37u);
	for (const auto &dive : run.dives)
		EXPECT_EQ(dive.size(), 18u + (dive[16] | dive[17] << 8));
}

TEST(UwatecAladin, OpenFailuresCloseThePortOfBothDrivers)
{
	using open_fn = dc_status_t (*)(dc_device_t **, dc_context_t *, const char *);
	struct Case {
		open_fn open;
		dcsim::Op op;
		const char *message;
	};
	const Case cases[] = {
	    {uwatec_aladin_device_open, dcsim::Op::Open, "Failed to open the serial port."},
	    {uwatec_aladin_device_open, dcsim::Op::Configure, "Failed to set the terminal attributes."},
	    {uwatec_aladin_device_open, dcsim::Op::Timeout, "Failed to set the timeout."},
	    {uwatec_aladin_device_open, dcsim::Op::Dtr, "Failed to set the DTR line."},
	    {uwatec_aladin_device_open, dcsim::Op::Rts, "Failed to clear the RTS line."},
	    {uwatec_memomouse_device_open, dcsim::Op::Timeout, "Failed to set the timeout."},
	    {uwatec_memomouse_device_open, dcsim::Op::Dtr, "Failed to clear the DTR line."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		line.fail(c.op, DC_STATUS_IO);
		line.install(ctx);
		dc_device_t *device = nullptr;
		EXPECT_EQ(c.open(&device, ctx, PORT), DC_STATUS_IO);
		EXPECT_EQ(device, nullptr);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		EXPECT_FALSE(line.is_open());
	}
	EXPECT_EQ(uwatec_memomouse_device_open(nullptr, nullptr, PORT), DC_STATUS_INVALIDARGS);
}

} // namespace
