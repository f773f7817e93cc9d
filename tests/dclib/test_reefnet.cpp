// The Reefnet Sensus, Sensus Pro and Sensus Ultra drivers against simulated recorders: handshakes,
// memory transfers with their checks, the Sensus Ultra prompted byte protocol and page retries, and
// the walks that cut dives out of the memory, newest first.
#include "reefnet_common.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/reefnet.h"
#include "sim/transport.h"

#include "dclib/buffer.h"
#include "dclib/datetime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

const char *const PORT = "/dev/ttyS0";

using dcsim::reefnet_crc_le;
using dcsim::reefnet_with_crc;

// One dive as the device handed it out, copied so that it can be compared after the device is
// closed.
struct Dive {
	bytes data;
	bytes fingerprint;
};

// Appends the dive to the vector behind userdata. Dives therefore stand in the order of delivery,
// and the return value 1 asks for the next one.
int collect(const unsigned char *data, unsigned int size, const unsigned char *fp, unsigned int fsize,
	    void *userdata)
{
	static_cast<std::vector<Dive> *>(userdata)->push_back(
	    {bytes(data, data + size), bytes(fp, fp + fsize)});
	return 1;
}

// Records the events of a device. order keeps the sequence of the clock, devinfo and vendor
// events; progress events are kept apart, since their number depends on how the transfer is split.
// The payloads are copied, because the handler gets just a pointer to them.
struct Events {
	std::vector<std::string> order;
	std::vector<dc_event_progress_t> progress;
	dc_event_devinfo_t devinfo = {};
	dc_event_clock_t clock = {};
	bytes vendor;

	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Events *>(userdata);
		switch (event) {
		case DC_EVENT_PROGRESS:
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
			return;
		case DC_EVENT_CLOCK:
			self->order.push_back("clock");
			self->clock = *static_cast<const dc_event_clock_t *>(data);
			return;
		case DC_EVENT_DEVINFO:
			self->order.push_back("devinfo");
			self->devinfo = *static_cast<const dc_event_devinfo_t *>(data);
			return;
		case DC_EVENT_VENDOR: {
			self->order.push_back("vendor");
			const auto *v = static_cast<const dc_event_vendor_t *>(data);
			self->vendor = bytes(v->data, v->data + v->size);
			return;
		}
		default:
			return;
		}
	}
	void attach(dc_device_t *device)
	{
		// The object passes its own address as userdata, so it must stay in place for as long as
		// the device can send events.
		dc_device_set_events(device,
				     DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_CLOCK | DC_EVENT_VENDOR,
				     on_event, this);
	}
	// Progress may repeat a value but must not go back, and it must not pass its maximum.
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

// Opens the first model of the family. The simulated line must be installed in ctx beforehand, or
// the open has nothing to talk to. The function returns a value, so it can't use ASSERT; callers
// check the result for null themselves.
dc_device_t *open_family(dcsim::Context &ctx, dc_family_t family)
{
	const dc_descriptor_t *descriptor = dcsim::first_of_family(family);
	EXPECT_NE(descriptor, nullptr);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, descriptor, PORT), DC_STATUS_SUCCESS);
	return device;
}

// ---- Sensus --------------------------------------------------------------------------------------

const unsigned int SENSUS_MEMORY = 32768;
// The device clock at the handshake. Dives store their start on the same clock, so a dive started
// at 2000 lies 498000 s before the handshake.
const unsigned int SENSUS_DEVTIME = 500000;

bytes sensus_handshake()
{
	// "OK", model '1', firmware '3', two unknown bytes, serial 0x0A0B, device clock.
	return dcsim::ByteWriter().raw(dcsim::ascii("OK13")).u16le(0).u16le(0x0A0B).u32le(SENSUS_DEVTIME);
}

// A dive: start marker, interval, start time, samples (temperature after samples 0, 6, 12, ...),
// and the 17 shallow readings that end it.
bytes sensus_dive(unsigned int start, const std::vector<unsigned int> &depths, bool ended = true)
{
	// The 7 header bytes are 0xFF, the interval, four bytes of start time with the low byte first,
	// and 0xFE. Depths {60, 70} then give 2 + 17 = 19 readings with a temperature after readings
	// 0, 6, 12 and 18, so the dive is 7 + 19 + 4 = 30 bytes.
	dcsim::ByteWriter w;
	w.u8(0xFF).u8(10).u32le(start).u8(0xFE);
	std::vector<unsigned int> all = depths;
	// Leaving these readings out gives a dive that never ends by itself, which the test of damaged
	// dives needs.
	if (ended)
		all.insert(all.end(), 17, 13);
	for (size_t i = 0; i < all.size(); ++i) {
		w.u8(all[i]);
		if (i % 6 == 0)
			w.u8(72);
	}
	return w;
}

bytes sensus_memory(const std::vector<bytes> &dives)
{
	// Dives are laid out in the order given, with 20 zero bytes between them, so the last in the
	// list is the newest. The zero fill can't be mistaken for a start marker, which begins with
	// 0xFF.
	dcsim::ByteWriter w(SENSUS_MEMORY, 0x00);
	size_t offset = 100;
	for (const auto &dive : dives) {
		w.seek(offset).raw(dive);
		offset += dive.size() + 20;
	}
	return w;
}

bytes sensus_answer(const bytes &memory)
{
	// The answer is 4 bytes of "DATA", the 32768 bytes of memory, a 2-byte sum and 3 bytes of
	// "END": 32777 bytes, the maximum that the progress events report.
	dcsim::ByteWriter w;
	w.raw(dcsim::ascii("DATA")).raw(memory);
	unsigned int sum = 0;
	for (unsigned char b : memory)
		sum += b;
	// The sum covers the memory alone, without the text around it, and just its low 16 bits are
	// sent, low byte first.
	w.u16le(sum & 0xFFFF).raw(dcsim::ascii("END"));
	return w;
}

TEST(ReefnetSensus, DownloadsDivesNewestFirstAfterTheHandshakeEvents)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	const bytes older = sensus_dive(1000, {30, 40, 50, 40, 30, 20, 30});
	const bytes newer = sensus_dive(2000, {60, 70});
	// The line is a script: each expected write releases its answer. 0x0A brings the handshake and
	// 0x40 the memory.
	line.expect(hex("0A"), sensus_handshake())
	    .expect(hex("40"), sensus_answer(sensus_memory({older, newer})));
	line.install(ctx);

	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUS);
	ASSERT_NE(device, nullptr);
	Events events;
	events.attach(device);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);

	// The parser made for this device dates dives by the clocks the handshake captured.
	ASSERT_FALSE(dives.empty());
	// The parser must be made before the device is closed, since it takes the clocks of the
	// handshake from the device.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_set_data(parser, dives[0].data.data(), dives[0].data.size()), DC_STATUS_SUCCESS);
	dc_datetime_t when = {}, expected = {};
	EXPECT_EQ(dc_parser_get_datetime(parser, &when), DC_STATUS_SUCCESS);
	// The dive started 500000 - 2000 = 498000 s before the handshake, so its wall clock time is
	// the host time of the handshake less that span.
	dc_datetime_localtime(&expected, events.clock.systime - (SENSUS_DEVTIME - 2000));
	EXPECT_EQ(dc_datetime_mktime(&when), dc_datetime_mktime(&expected));
	dc_parser_destroy(parser);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);

	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, newer);
	// The fingerprint is the start time as it stands in the memory: 2000 is 0x07D0, low byte
	// first.
	EXPECT_EQ(dives[0].fingerprint, hex("D0 07 00 00"));
	EXPECT_EQ(dives[1].data, older);
	EXPECT_EQ(events.order, (std::vector<std::string>{"clock", "devinfo", "vendor"}));
	EXPECT_EQ(events.clock.devtime, SENSUS_DEVTIME);
	EXPECT_EQ(events.devinfo.model, 1u);
	EXPECT_EQ(events.devinfo.firmware, 3u);
	EXPECT_EQ(events.devinfo.serial, 0x0A0Bu);
	const bytes handshake = sensus_handshake();
	// The vendor event carries the handshake without its two leading "OK" bytes.
	EXPECT_EQ(events.vendor, bytes(handshake.begin() + 2, handshake.end()));
	ASSERT_FALSE(events.progress.empty());
	EXPECT_EQ(events.progress.back().current, 32777u);
	EXPECT_EQ(events.progress.back().maximum, 32777u);
	events.expect_sane_progress();
	// The command went out, so closing sends no cancel byte.
	EXPECT_EQ(line.trace("write"), (std::vector<std::string>{"write 0A", "write 40"}));
	EXPECT_EQ(line.trace()[1], "configure 19200 8 0 0 0");
	EXPECT_EQ(line.timeout(), 3000);
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{10}));
	EXPECT_TRUE(line.errors().empty());
}

// The stored fingerprint stops the walk at that very dive. After a battery change the clock starts
// again near 0: the dives since have earlier times than the stored one and still come.
TEST(ReefnetSensus, AStoredFingerprintStopsBeforeThatDive)
{
	// 1000 is 0x03E8, so the fingerprint E8 03 00 00 set below names the older dive. The dive
	// after the reset starts at 40, which is less than 1000, so a walk that compared times, and
	// did not look for equality, would lose it.
	const bytes older = sensus_dive(1000, {30});
	const bytes newer = sensus_dive(2000, {60});
	const bytes reset = sensus_dive(40, {45});
	const struct {
		const char *name;
		std::vector<bytes> memory;
		std::vector<bytes> dives;
	} cases[] = {
	    {"the stored dive and an older one", {older, newer}, {newer}},
	    {"a dive after a clock reset", {older, newer, reset}, {reset, newer}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		line.expect(hex("0A"), sensus_handshake())
		    .expect(hex("40"), sensus_answer(sensus_memory(c.memory)));
		line.install(ctx);
		dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUS);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_set_fingerprint(device, hex("E8 03 00 00").data(), 4), DC_STATUS_SUCCESS);
		// A fingerprint of the wrong length is refused and leaves the stored one alone: the walk
		// below still stops at the dive that the four bytes name.
		EXPECT_EQ(dc_device_set_fingerprint(device, hex("E8 03").data(), 2), DC_STATUS_INVALIDARGS);
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
		dc_device_close(device);
		std::vector<bytes> got;
		for (const Dive &d : dives)
			got.push_back(d.data);
		EXPECT_EQ(got, c.dives);
	}
}

TEST(ReefnetSensus, FaultyAnswersFailWithTheirMessages)
{
	bytes good = sensus_answer(sensus_memory({}));
	bytes bad_sum = good;
	// The first byte of the sum follows the 4 bytes of "DATA" and the memory. Flipping a bit there
	// damages the sum while the texts at both ends stay right.
	bad_sum[4 + SENSUS_MEMORY] ^= 1;
	bytes bad_start = good;
	bad_start[0] = 'X';
	bytes bad_end = good;
	bad_end.back() = 'X';
	bytes bad_header = sensus_handshake();
	bad_header[1] = 'X';
	struct Case {
		const char *name;
		bytes handshake;
		bytes answer;
		dc_status_t status;
		const char *message;
	} cases[] = {
	    {"header", bad_header, {}, DC_STATUS_PROTOCOL, "Unexpected answer header."},
	    {"short handshake", hex("4F 4B 31"), {}, DC_STATUS_TIMEOUT, "Failed to receive the handshake."},
	    {"sum", sensus_handshake(), bad_sum, DC_STATUS_PROTOCOL, "Unexpected answer checksum."},
	    {"start", sensus_handshake(), bad_start, DC_STATUS_PROTOCOL,
	     "Unexpected answer start or end byte(s)."},
	    {"end", sensus_handshake(), bad_end, DC_STATUS_PROTOCOL,
	     "Unexpected answer start or end byte(s)."},
	    {"short answer", sensus_handshake(), bytes(good.begin(), good.begin() + 1000), DC_STATUS_TIMEOUT,
	     "Failed to receive the answer."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		dcsim::SimSerial line;
		line.expect(hex("0A"), c.handshake);
		// Rows that fail in the handshake have no answer, and the command byte isn't scripted for
		// them because the driver must not get that far.
		if (!c.answer.empty())
			line.expect(hex("40"), c.answer);
		line.install(ctx);
		dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUS);
		ASSERT_NE(device, nullptr);
		dc_buffer_t *buffer = dc_buffer_new(0);
		EXPECT_EQ(dc_device_dump(device, buffer), c.status);
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		dc_buffer_free(buffer);
		dc_device_close(device);
	}
}

TEST(ReefnetSensus, ClosingAfterAHandshakeWithoutCommandCancels)
{
	// The answer fails before the command byte, so the recorder is still waiting.
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.expect(hex("0A"), sensus_handshake());
	// The 1 lets the first write, the handshake request, pass, and the next one, the command,
	// fails.
	line.fail(dcsim::Op::Write, DC_STATUS_IO, 1);
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUS);
	ASSERT_NE(device, nullptr);
	dc_buffer_t *buffer = dc_buffer_new(0);
	EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_IO);
	dc_buffer_free(buffer);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	auto writes = line.trace("write");
	ASSERT_EQ(writes.size(), 3u);
	EXPECT_EQ(writes[0], "write 0A");
	// The handshake succeeded but no command reached the recorder, so closing must send 0x00 to
	// release it. The entry between is the failed command.
	EXPECT_EQ(writes[2], "write 00");
	EXPECT_EQ(line.trace().back(), "close");
}

// A damaged dive goes out empty, with its start time, for the caller to name; the older dives
// still arrive.
TEST(ReefnetSensus, ADiveWithoutEndGoesOutEmptyAndOlderDivesFollow)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	const bytes newest = sensus_dive(3000, {40});
	// The middle dive never surfaces before the newest one starts.
	dcsim::ByteWriter memory(SENSUS_MEMORY, 0x00);
	// Thirty readings of 50 without the shallow ones: the walk finds the start but no end before
	// the next dive.
	const bytes open_dive = sensus_dive(2000, std::vector<unsigned int>(30, 50), false);
	const bytes oldest = sensus_dive(1000, {40});
	// The newest dive follows the open one without a gap, so its start marker is the limit of the
	// search for the end.
	memory.seek(100).raw(oldest).seek(300).raw(open_dive).raw(newest);
	line.expect(hex("0A"), sensus_handshake()).expect(hex("40"), sensus_answer(memory));
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUS);
	ASSERT_NE(device, nullptr);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "No end of dive found."));
	ASSERT_EQ(dives.size(), 3u);
	EXPECT_EQ(dives[0].data, newest);
	EXPECT_TRUE(dives[1].data.empty());
	// The fingerprint, start time 2000, is still given, since it comes from the intact header;
	// just the profile is withheld.
	EXPECT_EQ(dives[1].fingerprint, hex("D0 07 00 00"));
	EXPECT_EQ(dives[2].data, oldest);
	dc_device_close(device);

	// A dive running into the end of the memory.
	dcsim::Context ctx2;
	dcsim::SimSerial line2;
	// The whole memory is filled with readings of 50, so nothing after the header looks like the
	// shallow end of a dive, and the search runs through the last 193 bytes to the end of the
	// memory.
	dcsim::ByteWriter full(SENSUS_MEMORY, 50);
	full.seek(SENSUS_MEMORY - 200).raw(hex("FF 0A 01 00 00 00 FE"));
	line2.expect(hex("0A"), sensus_handshake()).expect(hex("40"), sensus_answer(full));
	line2.install(ctx2);
	device = open_family(ctx2, DC_FAMILY_REEFNET_SENSUS);
	ASSERT_NE(device, nullptr);
	dives.clear();
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	EXPECT_TRUE(dives[0].data.empty());
	dc_device_close(device);
}

// ---- Sensus Pro ----------------------------------------------------------------------------------

const unsigned int PRO_MEMORY = 56320;

bytes pro_handshake_body()
{
	// model 2, firmware 5, two unknown bytes, serial 0x1234, device clock
	return dcsim::ByteWriter().u8(2).u8(5).u16le(0x0101).u16le(0x1234).u32le(900000);
}

bytes pro_dive(unsigned int start, const std::vector<unsigned int> &depths, bool footer = true)
{
	// The 10 header bytes are four zero bytes, the interval and the start time, low byte first.
	dcsim::ByteWriter w;
	w.u32le(0).u16le(30).u32le(start);
	for (unsigned int d : depths)
		w.u16le((70u << 9) | d);
	if (footer)
		w.u16le(0xFFFF);
	return w;
}

bytes pro_answer(const std::vector<bytes> &dives)
{
	// The fill is 0xFF because a dive begins with zero bytes; a memory filled with 0 would be full
	// of false starts. The last dive in the list is the newest.
	dcsim::ByteWriter memory(PRO_MEMORY, 0xFF);
	size_t offset = 64;
	for (const auto &dive : dives) {
		memory.seek(offset).raw(dive);
		offset += dive.size() + 6;
	}
	// The checksum adds 2 bytes to the memory, hence the final progress of PRO_MEMORY + 2.
	return reefnet_with_crc(memory);
}

// The Sensus Pro sends its handshake while the line is in BREAK.
void pro_line(dcsim::SimSerial &line, const bytes &handshake, const bytes &answer)
{
	// The handshake is fed and not expected, since no write asks for it; the memory does answer a
	// write, the command 0xB4.
	line.feed(handshake);
	line.expect(hex("B4"), answer);
}

TEST(ReefnetSensusPro, DownloadsDivesNewestFirst)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	const bytes older = pro_dive(1000, {40, 50, 40});
	const bytes newer = pro_dive(2000, {60, 61});
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSPRO);
	ASSERT_NE(device, nullptr);
	pro_line(line, reefnet_with_crc(pro_handshake_body()), pro_answer({older, newer}));
	Events events;
	events.attach(device);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, newer);
	EXPECT_EQ(dives[0].fingerprint, hex("D0 07 00 00"));
	EXPECT_EQ(dives[1].data, older);
	EXPECT_EQ(events.order, (std::vector<std::string>{"clock", "devinfo", "vendor"}));
	EXPECT_EQ(events.devinfo.model, 2u);
	EXPECT_EQ(events.devinfo.firmware, 5u);
	EXPECT_EQ(events.devinfo.serial, 0x1234u);
	EXPECT_EQ(events.clock.devtime, 900000u);
	EXPECT_EQ(events.vendor, pro_handshake_body());
	EXPECT_EQ(events.progress.back().current, PRO_MEMORY + 2);
	events.expect_sane_progress();
	unsigned char handshake[10];
	// The handshake of the download stays with the device and can be read afterwards. The size
	// must be right, and the call of the plain Sensus refuses a device of this family.
	EXPECT_EQ(reefnet_sensuspro_device_get_handshake(device, handshake, sizeof(handshake)),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(handshake, handshake + 10), pro_handshake_body());
	EXPECT_EQ(reefnet_sensuspro_device_get_handshake(device, handshake, 9), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensus_device_get_handshake(device, handshake, 10), DC_STATUS_INVALIDARGS);
	dc_device_close(device);

	const auto &trace = line.trace();
	// The order on the line is part of the protocol: the break is held while the 12 bytes arrive,
	// then released, and the command follows after a pause of 10.
	auto at = std::find(trace.begin(), trace.end(), "break 1");
	ASSERT_NE(at, trace.end());
	EXPECT_EQ(*(at + 1), "read 12");
	EXPECT_EQ(*(at + 2), "break 0");
	EXPECT_EQ(*(at + 3), "sleep 10");
	EXPECT_EQ(*(at + 4), "write B4");
}

// The stored fingerprint stops the walk at that very dive; a dive after a battery change, whose
// clock started again near 0, still comes.
TEST(ReefnetSensusPro, AStoredFingerprintStopsAtThatDiveOnly)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	const bytes older = pro_dive(1000, {40, 50, 40});
	const bytes newer = pro_dive(2000, {60, 61});
	const bytes reset = pro_dive(30, {45, 46});
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSPRO);
	ASSERT_NE(device, nullptr);
	// The memory runs from older to reset, so the walk meets reset first. Its start of 30 is below
	// the stored 1000, yet it must pass, and the walk ends at the dive whose start equals 1000.
	pro_line(line, reefnet_with_crc(pro_handshake_body()), pro_answer({older, newer, reset}));
	EXPECT_EQ(dc_device_set_fingerprint(device, hex("E8 03 00 00").data(), 4), DC_STATUS_SUCCESS);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	dc_device_close(device);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, reset);
	EXPECT_EQ(dives[1].data, newer);
}

TEST(ReefnetSensusPro, ADamagedHandshakeOrMemoryIsAProtocolError)
{
	bytes handshake = reefnet_with_crc(pro_handshake_body());
	// The bit is flipped after the checksum was made, so the body no longer agrees with it.
	handshake[3] ^= 0x40;
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSPRO);
	ASSERT_NE(device, nullptr);
	line.feed(handshake);
	dc_buffer_t *buffer = dc_buffer_new(0);
	EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_PROTOCOL);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
	// No command may follow a handshake that failed its check.
	EXPECT_TRUE(line.trace("write").empty());

	bytes answer = pro_answer({});
	answer[100] ^= 1;
	// The same device is used again after the failure: a new dump starts with a new handshake,
	// which is sound this time, and the damage is in the memory.
	pro_line(line, reefnet_with_crc(pro_handshake_body()), answer);
	// Both failures log the same text. Without this the entry of the first would satisfy the check
	// for the second.
	ctx.clear_log();
	EXPECT_EQ(dc_device_dump(device, buffer), DC_STATUS_PROTOCOL);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));
	dc_buffer_free(buffer);
	dc_device_close(device);
}

TEST(ReefnetSensusPro, ADiveWithoutFooterGoesOutEmptyAndOlderDivesFollow)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSPRO);
	ASSERT_NE(device, nullptr);
	const bytes newest = pro_dive(3000, {40});
	dcsim::ByteWriter memory(PRO_MEMORY, 0xFF);
	const bytes oldest = pro_dive(1000, {40});
	// The open dive touches the newest one, so the next start marker, not empty memory, is what
	// ends the search for its footer.
	memory.seek(64).raw(oldest).raw(pro_dive(2000, {41, 42}, false)).raw(newest);
	line.feed(reefnet_with_crc(pro_handshake_body()));
	line.expect(hex("B4"), reefnet_with_crc(memory));
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(device, collect, &dives), DC_STATUS_SUCCESS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "No end of dive found."));
	ASSERT_EQ(dives.size(), 3u);
	EXPECT_EQ(dives[0].data, newest);
	EXPECT_TRUE(dives[1].data.empty());
	EXPECT_EQ(dives[1].fingerprint, hex("D0 07 00 00"));
	EXPECT_EQ(dives[2].data, oldest);
	dc_device_close(device);
}

TEST(ReefnetSensusPro, WriteIntervalChecksItsRangeBeforeAnyTraffic)
{
	dcsim::Context ctx;
	dcsim::SimSerial line;
	line.install(ctx);
	dc_device_t *device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSPRO);
	ASSERT_NE(device, nullptr);
	line.clear_trace();
	// The valid intervals are 1 to 127. The empty trace below proves that values just outside are
	// refused before the line is touched.
	EXPECT_EQ(reefnet_sensuspro_device_write_interval(device, 0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensuspro_device_write_interval(device, 128), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(line.trace().empty());

	line.feed(reefnet_with_crc(pro_handshake_body()));
	EXPECT_EQ(reefnet_sensuspro_device_write_interval(device, 127), DC_STATUS_SUCCESS);
	// 127 goes out as one byte, 0x7F, after the command 0xB5, and a handshake precedes both.
	EXPECT_EQ(line.trace("write"), (std::vector<std::string>{"write B5", "write 7F"}));
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{10, 10}));
	dc_device_close(device);
}

// ---- Sensus Ultra --------------------------------------------------------------------------------

const unsigned int PAGE = dcsim::ULTRA_PAGE;
using dcsim::Ultra;
using dcsim::ULTRA_DEVTIME;
using dcsim::ultra_dive;
using dcsim::ultra_handshake_body;
using dcsim::ultra_pages;
using dcsim::UltraLine;

// A complete Sensus Ultra set-up. The order of the members matters: ultra refers to line, so line
// comes first, and members are destroyed in reverse. The destructor body closes the device while
// all of them still exist.
struct UltraRig {
	dcsim::Context ctx;
	UltraLine line;
	Ultra ultra{line};
	dc_device_t *device = nullptr;

	UltraRig()
	{
		line.install(ctx);
		device = open_family(ctx, DC_FAMILY_REEFNET_SENSUSULTRA);
		// The recorder joins the line after the open, so the open itself gets no answers from it.
		// A constructor can't use ASSERT, so each test checks the device for null.
		line.device = &ultra;
	}
	~UltraRig()
	{
		if (device)
			dc_device_close(device);
	}
};

TEST(ReefnetSensusUltra, DownloadStopsAtTheFirstErasedPageAfterTheFirst)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	const bytes older = ultra_dive(5000, {1500, 1600, 1500});
	const bytes newer = ultra_dive(6000, {1700, 1800});
	// Pages 0-4 hold data, page 5 is erased, page 6 would be more data.
	std::vector<bytes> pages = ultra_pages(5, {{100, older}, {2000, newer}});
	pages.push_back(bytes(PAGE, 0xFF));
	pages.push_back(bytes(PAGE, 0x00));
	rig.ultra.pages = pages;
	Events events;
	events.attach(rig.device);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, newer);
	// 6000 is 0x1770, low byte first.
	EXPECT_EQ(dives[0].fingerprint, hex("70 17 00 00"));
	EXPECT_EQ(dives[1].data, older);
	// Pages 0 to 4 acknowledged, page 5 read and not acknowledged.
	EXPECT_EQ(rig.ultra.acks, 5u);
	// The whole download hangs on a single command; the acknowledgement of a page brings the next.
	EXPECT_EQ(rig.ultra.commands, (std::vector<unsigned int>{0xB421}));
	EXPECT_EQ(events.order, (std::vector<std::string>{"clock", "devinfo", "vendor"}));
	EXPECT_EQ(events.devinfo.model, 3u);
	EXPECT_EQ(events.devinfo.firmware, 0x21u);
	EXPECT_EQ(events.devinfo.serial, 0x4321u);
	EXPECT_EQ(events.clock.devtime, ULTRA_DEVTIME);
	EXPECT_EQ(events.vendor, ultra_handshake_body());
	// Progress runs page by page, then reaches its end with the download.
	ASSERT_GE(events.progress.size(), 2u);
	// Six pages were read: the five with data and the erased one that ended the download. The last
	// event then jumps to the size of the full memory, 4064 pages of 512 bytes, so the caller sees
	// a finished bar.
	EXPECT_EQ(events.progress[events.progress.size() - 2].current, 6 * PAGE);
	EXPECT_EQ(events.progress.back().current, 2080768u);
	EXPECT_EQ(events.progress.back().maximum, 2080768u);
	events.expect_sane_progress();
	EXPECT_EQ(rig.line.baudrate(), 115200u);
	// The command goes out low byte first, each byte after its prompt.
	auto writes = rig.line.trace("write");
	ASSERT_GE(writes.size(), 2u);
	EXPECT_EQ(writes[0], "write 21");
	EXPECT_EQ(writes[1], "write B4");
	EXPECT_TRUE(rig.line.errors().empty());
}

TEST(ReefnetSensusUltra, AnErasedFirstPageIsKeptAndSearched)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	// The dive's footer is the start of the newest page, which is otherwise erased too.
	bytes dive = ultra_dive(5000, {1500, 1600});
	// The four footer bytes are cut off, and the rest is placed to end exactly at the end of the
	// older page. The first four bytes of the erased newest page then serve as the footer.
	bytes body(dive.begin(), dive.end() - 4);
	std::vector<bytes> pages = ultra_pages(2, {{PAGE - body.size(), body}});
	pages[0] = bytes(PAGE, 0xFF);
	// This erased page comes third and does end the download, so just the two pages before it are
	// acknowledged.
	pages.push_back(bytes(PAGE, 0xFF));
	rig.ultra.pages = pages;
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	// The dive must come out with its footer, joined from both pages. Dropping an erased first
	// page, or stopping at it, would lose the dive.
	EXPECT_EQ(dives[0].data, dive);
	EXPECT_EQ(rig.ultra.acks, 2u);
}

TEST(ReefnetSensusUltra, AMarkerAcrossAPageBoundaryIsFound)
{
	// The marker has four bytes, so 1, 2 and 3 are the ways a page boundary can cut it.
	for (size_t split = 1; split < 4; ++split) {
		SCOPED_TRACE(split);
		UltraRig rig;
		ASSERT_NE(rig.device, nullptr);
		const bytes dive = ultra_dive(5000, {1500, 1600, 1700});
		// `split` bytes of the marker in the older page, the rest in the newer one.
		rig.ultra.pages = ultra_pages(3, {{2 * PAGE - split, dive}});
		rig.ultra.pages.push_back(bytes(PAGE, 0xFF));
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
		// A single dive also shows that the search across the boundary does not report the same
		// marker twice.
		ASSERT_EQ(dives.size(), 1u);
		EXPECT_EQ(dives[0].data, dive);
	}
}

TEST(ReefnetSensusUltra, ADiveWithoutFooterGoesOutEmptyAndOlderDivesFollow)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	const bytes oldest = ultra_dive(5000, {1500});
	bytes open_dive = ultra_dive(6000, {1600, 1700});
	// Removing the last four bytes takes away the footer; the header and samples stay.
	open_dive.resize(open_dive.size() - 4);
	const bytes newest = ultra_dive(7000, {1800});
	// The dives lie in three different pages, so the open dive is met after the newest one was
	// handed out and before the oldest page is read.
	rig.ultra.pages = ultra_pages(4, {{100, oldest}, {PAGE + 50, open_dive}, {3 * PAGE, newest}});
	rig.ultra.pages.push_back(bytes(PAGE, 0xFF));
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "No end of dive found."));
	ASSERT_EQ(dives.size(), 3u);
	EXPECT_EQ(dives[0].data, newest);
	EXPECT_TRUE(dives[1].data.empty());
	// 6000 is 0x1770: the start time comes from the header, which is undamaged.
	EXPECT_EQ(dives[1].fingerprint, hex("70 17 00 00"));
	EXPECT_EQ(dives[2].data, oldest);
}

TEST(ReefnetSensusUltra, AStoredFingerprintEndsTheDownloadEarly)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	const bytes older = ultra_dive(5000, {1500});
	const bytes newer = ultra_dive(6000, {1700});
	// With six pages, offset 100 lies in the oldest page and 5 * PAGE + 10 in the newest. No
	// erased page follows, so the fingerprint has to end the download.
	rig.ultra.pages = ultra_pages(6, {{100, older}, {5 * PAGE + 10, newer}});
	EXPECT_EQ(dc_device_set_fingerprint(rig.device, hex("88 13 00 00").data(), 4), DC_STATUS_SUCCESS);
	Events events;
	events.attach(rig.device);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	EXPECT_EQ(dives[0].data, newer);
	// A download that ends early must still report its progress as complete.
	EXPECT_EQ(events.progress.back().current, events.progress.back().maximum);
	events.expect_sane_progress();
	// The walk ends at the older dive in the oldest page, which is not acknowledged.
	EXPECT_EQ(rig.ultra.acks, 5u);
}

// After a battery change the clock starts again near 0: a dive since has an earlier time than the
// stored one and still comes, and the walk still ends at the stored dive.
TEST(ReefnetSensusUltra, ADiveAfterAClockResetStillComes)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	const bytes older = ultra_dive(5000, {1500});
	const bytes newer = ultra_dive(6000, {1700});
	const bytes reset = ultra_dive(30, {1600});
	// From newest to oldest the starts are 30, 6000 and 5000. Stopping at a start below the stored
	// 5000 would end the walk at 30 and lose both new dives; just equality may stop it.
	rig.ultra.pages = ultra_pages(6, {{100, older}, {4 * PAGE + 10, newer}, {5 * PAGE + 10, reset}});
	EXPECT_EQ(dc_device_set_fingerprint(rig.device, hex("88 13 00 00").data(), 4), DC_STATUS_SUCCESS);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, reset);
	EXPECT_EQ(dives[1].data, newer);
	EXPECT_EQ(rig.ultra.acks, 5u);
}

TEST(ReefnetSensusUltra, PageRetriesAndFaults)
{
	struct Case {
		const char *name;
		// Both counts apply to the same answers for page 1, counted from its first. With 1 and 2
		// the first answer is damaged and misnumbered and fails as a bad CRC, the second fails on
		// its number, and the third is good. With 1 and 3 the third fails on its number too.
		int bad_crc;
		int wrong_number;
		dc_status_t status;
		const char *message;
		// A page is tried three times. A reject asks for it again, so there are at most two; after
		// the third failure the driver gives up without sending another.
		unsigned int rejects; // 0x00 bytes the host sent
	} cases[] = {
	    {"two bad CRCs", 2, 0, DC_STATUS_SUCCESS, nullptr, 2},
	    {"three bad CRCs", 3, 0, DC_STATUS_PROTOCOL, "Unexpected answer checksum.", 2},
	    // A page under another number is asked for again, as a damaged one is.
	    {"one wrong page number", 0, 1, DC_STATUS_SUCCESS, nullptr, 1},
	    {"two wrong page numbers", 0, 2, DC_STATUS_SUCCESS, nullptr, 2},
	    {"a bad CRC, then a wrong page number", 1, 2, DC_STATUS_SUCCESS, nullptr, 2},
	    {"three wrong page numbers", 0, 3, DC_STATUS_PROTOCOL, "Unexpected page number.", 2},
	    {"a bad CRC, then two wrong page numbers", 1, 3, DC_STATUS_PROTOCOL, "Unexpected page number.",
	     2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		UltraRig rig;
		ASSERT_NE(rig.device, nullptr);
		rig.ultra.pages = ultra_pages(3, {{100, ultra_dive(5000, {1500})}});
		rig.ultra.pages.push_back(bytes(PAGE, 0xFF));
		// Page 1 is the second page sent, so the first has already passed when the fault begins.
		rig.ultra.bad_crc[1] = c.bad_crc;
		rig.ultra.wrong_number[1] = c.wrong_number;
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), c.status);
		if (c.message) {
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		} else {
			ASSERT_EQ(dives.size(), 1u);
			EXPECT_EQ(dives[0].data, ultra_dive(5000, {1500}));
		}
		auto writes = rig.line.trace("write");
		// The reject is a single 0x00, so counting these writes counts the repeated requests.
		EXPECT_EQ(std::count(writes.begin(), writes.end(), "write 00"), (long)c.rejects);
	}
}

TEST(ReefnetSensusUltra, AMissingPromptIsRetriedThenAProtocolError)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	// Each command byte waits for a prompt; with a wrong prompt value the driver must not send
	// one, as the empty write trace below shows.
	rig.ultra.prompt = 0x5A;
	dc_buffer_t *buffer = dc_buffer_new(0);
	EXPECT_EQ(dc_device_dump(rig.device, buffer), DC_STATUS_PROTOCOL);
	dc_buffer_free(buffer);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer data."));
	EXPECT_TRUE(rig.line.trace("write").empty());
	// Two pauses of 250 lie between three tries, and none follows the last.
	EXPECT_EQ(rig.ctx.sleeps(), (std::vector<unsigned int>{250, 250}));
}

TEST(ReefnetSensusUltra, AFullDumpReadsEveryPage)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	// 4064 pages of 512 bytes are 2080768 bytes, the whole memory.
	rig.ultra.pages = ultra_pages(4064, {});
	rig.ultra.pages[0][0] = 0x42;	 // newest page
	rig.ultra.pages[4063][0] = 0x24; // oldest page
	dc_buffer_t *buffer = dc_buffer_new(0);
	EXPECT_EQ(dc_device_dump(rig.device, buffer), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_buffer_get_size(buffer), 2080768u);
	// Pages arrive newest first, but the dump is in memory order: the last page received stands at
	// the front and the first one at the end.
	EXPECT_EQ(dc_buffer_get_data(buffer)[0], 0x24);
	EXPECT_EQ(dc_buffer_get_data(buffer)[2080768 - PAGE], 0x42);
	EXPECT_EQ(rig.ultra.acks, 4064u);
	dc_buffer_free(buffer);
}

int cancel_after_first_page(void *userdata)
{
	// Asked by the driver while it transfers; any result other than 0 cancels. The value behind
	// userdata is set by the progress callback of the test.
	return *static_cast<int *>(userdata) >= 1;
}

TEST(ReefnetSensusUltra, CancellingBetweenPacketsStopsTheDownload)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	rig.ultra.pages = ultra_pages(4, {});
	int pages_seen = 0;
	dc_device_set_cancel(rig.device, cancel_after_first_page, &pages_seen);
	dc_device_set_events(
	    rig.device, DC_EVENT_PROGRESS,
	    [](dc_device_t *, dc_event_type_t, const void *data, void *userdata) {
		    // The event with a current of 0 is passed over, so the flag is set when the first page
		    // has been counted and not at the start.
		    if (static_cast<const dc_event_progress_t *>(data)->current > 0)
			    *static_cast<int *>(userdata) = 1;
	    },
	    &pages_seen);
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.device, collect, &dives), DC_STATUS_CANCELLED);
	// The first page is acknowledged before the cancel is seen, and no second one is.
	EXPECT_EQ(rig.ultra.acks, 1u);
}

TEST(ReefnetSensusUltra, SettingsOperations)
{
	UltraRig rig;
	ASSERT_NE(rig.device, nullptr);
	rig.line.clear_trace();
	// Parameter 3 refuses 3 but takes 4 further down, parameter 0 refuses 0, and there is no
	// parameter 4. None of these may reach the line.
	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(rig.device, 3, 3), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(rig.device, 0, 0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(rig.device, 4, 1), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(rig.line.trace().empty());

	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(rig.device, 2, 0x1234), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.ultra.commands.back(), 0xB412u);
	// The value follows the command with its low byte first, so 0x1234 arrives as 34 12.
	EXPECT_EQ(rig.ultra.values, hex("34 12"));
	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(rig.device, 3, 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.ultra.commands.back(), 0xB413u);

	unsigned char sense[6];
	// The size must be exactly 6, the length of the answer.
	EXPECT_EQ(reefnet_sensusultra_device_sense(rig.device, sense, 5), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensusultra_device_sense(rig.device, sense, 6), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(sense, sense + 6), hex("01 02 03 04 05 06"));
	EXPECT_EQ(rig.ultra.commands.back(), 0xB440u);

	// User memory: 32 pages read in order; written byte by byte with a CRC.
	rig.ultra.pages.clear();
	// 32 pages of 512 bytes make 16384. Page i is filled with i + 1, so the first byte must be 1
	// and the last 32; the user memory is thus kept in the order of arrival, unlike the dive
	// memory.
	for (unsigned int i = 0; i < 32; ++i)
		rig.ultra.pages.push_back(bytes(PAGE, static_cast<unsigned char>(i + 1)));
	std::vector<unsigned char> user(16384);
	EXPECT_EQ(reefnet_sensusultra_device_read_user(rig.device, user.data(), 16383),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(reefnet_sensusultra_device_read_user(rig.device, user.data(), user.size()),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(user[0], 1);
	EXPECT_EQ(user[16383], 32);
	EXPECT_EQ(rig.ultra.commands.back(), 0xB420u);

	for (size_t i = 0; i < user.size(); ++i)
		user[i] = static_cast<unsigned char>(i * 7);
	// The values of the earlier parameter writes are still recorded and would spoil the
	// comparison.
	rig.ultra.values.clear();
	Events events;
	events.attach(rig.device);
	EXPECT_EQ(reefnet_sensusultra_device_write_user(rig.device, user.data(), user.size()),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.ultra.commands.back(), 0xB430u);
	EXPECT_EQ(rig.ultra.values, dcsim::concat({bytes(user.begin(), user.end()), reefnet_crc_le(user)}));
	// These are the 16384 bytes of memory and the 2 bytes of the CRC.
	EXPECT_EQ(events.progress.back().current, 16386u);
	EXPECT_EQ(events.progress.back().maximum, 16386u);

	unsigned char handshake[24];
	EXPECT_EQ(reefnet_sensusultra_device_get_handshake(rig.device, handshake, 24), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(handshake, handshake + 24), ultra_handshake_body());
	EXPECT_EQ(reefnet_sensusultra_device_write_parameter(nullptr, 0, 1), DC_STATUS_INVALIDARGS);
}

} // namespace

namespace
{

// Cancels once the progress reaches `at` bytes or once `dives` dives have arrived.
struct Canceller {
	// A value of 0 turns a trigger off, here and in after_dives. The two triggers set the same
	// flag, and the cancel callback just reads it, so the download stops when the driver next
	// asks.
	unsigned int at = 0;
	size_t after_dives = 0;
	std::vector<Dive> dives;
	bool cancelled = false;

	void attach(dc_device_t *device)
	{
		// The callbacks keep the address of this object, so it must stay in place until the device
		// is closed.
		dc_device_set_cancel(
		    device,
		    [](void *userdata) { return static_cast<Canceller *>(userdata)->cancelled ? 1 : 0; },
		    this);
		dc_device_set_events(
		    device, DC_EVENT_PROGRESS,
		    [](dc_device_t *, dc_event_type_t, const void *data, void *userdata) {
			    auto *self = static_cast<Canceller *>(userdata);
			    if (self->at &&
				static_cast<const dc_event_progress_t *>(data)->current >= self->at)
				    self->cancelled = true;
		    },
		    this);
	}
	static int collect(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Canceller *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		if (self->after_dives && self->dives.size() >= self->after_dives)
			self->cancelled = true;
		// The answer is to go on even when the flag was just set: the download must end through
		// the cancel callback, not through this return value.
		return 1;
	}
};

// A cancel is seen between the reads of the long memory transfers: the download stops well before
// the memory's end, reports the cancel, and keeps the whole dives it handed over.
TEST(Reefnet, ACancelStopsTheTransferBetweenReads)
{
	const bytes older = sensus_dive(1000, {30});
	const bytes newer = sensus_dive(2000, {60});
	struct Case {
		const char *name;
		dc_family_t family;
		// The limits leave room for the handshake and the reads up to the trigger. For the Sensus,
		// 1024 bytes are 8 reads of 128, while the whole answer would take 257.
		size_t reads_at_most; // serial reads after which the cancel must have stopped the download
		// The count also picks the trigger: 0 cancels at 1024 bytes of progress, any other number
		// cancels once that many dives have arrived.
		size_t dives;	      // whole dives handed over before the cancel
	} cases[] = {
	    {"Sensus, 128-byte reads of 32777 bytes", DC_FAMILY_REEFNET_SENSUS, 12, 0},
	    {"Sensus Pro, 256-byte reads of 56322 bytes", DC_FAMILY_REEFNET_SENSUSPRO, 8, 0},
	    {"Sensus Ultra, pages of 516 bytes", DC_FAMILY_REEFNET_SENSUSULTRA, 40, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx;
		UltraLine line;
		Ultra ultra{line};
		const bytes ultra_older = ultra_dive(5000, {1500});
		const bytes ultra_newer = ultra_dive(6000, {1700});
		// The Sensus is scripted before the open; the other two get their data after it.
		if (c.family == DC_FAMILY_REEFNET_SENSUS)
			line.expect(hex("0A"), sensus_handshake())
			    .expect(hex("40"), sensus_answer(sensus_memory({older, newer})));
		line.install(ctx);
		dc_device_t *device = open_family(ctx, c.family);
		ASSERT_NE(device, nullptr);
		if (c.family == DC_FAMILY_REEFNET_SENSUSPRO)
			pro_line(line, reefnet_with_crc(pro_handshake_body()),
				 pro_answer({pro_dive(1000, {40}), pro_dive(2000, {41})}));
		if (c.family == DC_FAMILY_REEFNET_SENSUSULTRA) {
			// The newest dive in the newest page, an older one 20 pages later.
			ultra.pages = ultra_pages(30, {{100, ultra_older}, {29 * PAGE + 10, ultra_newer}});
			line.device = &ultra;
		}
		Canceller canceller;
		// The plain Sensus and the Sensus Pro read their whole memory before dives are cut out of
		// it, so a cancel during the transfer leaves none. The Sensus Ultra hands out dives
		// between pages, so it can be stopped after its first.
		canceller.at = c.dives ? 0 : 1024;
		canceller.after_dives = c.dives;
		canceller.attach(device);
		EXPECT_EQ(dc_device_foreach(device, Canceller::collect, &canceller), DC_STATUS_CANCELLED);
		EXPECT_LE(line.trace("read").size(), c.reads_at_most);
		ASSERT_EQ(canceller.dives.size(), c.dives);
		if (c.dives) {
			// The dive handed over before the cancel is the newest one, and it is complete.
			EXPECT_EQ(canceller.dives[0].data, ultra_newer);
		}
		dc_device_close(device);
	}
}

} // namespace
