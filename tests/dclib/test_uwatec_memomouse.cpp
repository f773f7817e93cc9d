// The Uwatec Memomouse driver against a simulated interface: its bit-reversed packets with ACK and
// NAK answers, the request for the dives newer than the fingerprint, the transfer of the dive list,
// and the damaged packets and answers it must refuse.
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

const char *const PORT = "/dev/ttyUSB0";
const bytes ACK = hex("60");
const bytes NAK = hex("A8");

bytes reversed(bytes data)
{
	array_reverse_bits(data.data(), data.size());
	return data;
}

// One packet as it arrives: length, payload, XOR, every byte bit-reversed.
bytes packet(const bytes &payload, int xor_error = 0)
{
	dcsim::ByteWriter w;
	w.u8(payload.size()).raw(payload).xor8(0, xor_error);
	return reversed(w);
}

// A transfer's payload {N, N bytes, XOR}, cut into packets of at most 126 bytes.
std::vector<bytes> transfer(const bytes &data, int xor_error = 0)
{
	dcsim::ByteWriter w;
	w.u16le(data.size()).raw(data).xor8(0, xor_error);
	std::vector<bytes> packets;
	for (size_t at = 0; at < w.size(); at += 126) {
		size_t n = std::min<size_t>(126, w.size() - at);
		packets.push_back(packet(bytes(w.data().begin() + at, w.data().begin() + at + n)));
	}
	return packets;
}

bytes dive(unsigned int start, size_t profile)
{
	return dcsim::ByteWriter()
	    .u24be(0x0A0B0C)
	    .u8(0x3F)
	    .raw(hex("04 45 0C 80 00 00 C8"))
	    .u32le(start)
	    .u8(0x30)
	    .u16le(profile)
	    .fill(profile, 0x40);
}

const unsigned int DEVTIME = 0x00654321;

bytes dive_list(const std::vector<bytes> &dives)
{
	dcsim::ByteWriter w;
	w.u8(0).u32le(DEVTIME);
	for (const auto &d : dives)
		w.raw(d);
	return w;
}

// The request for dives newer than timestamp, as it goes on the wire.
bytes request(unsigned int timestamp)
{
	dcsim::ByteWriter w;
	w.raw(hex("07 05 00 55")).u32le(timestamp).xor8(0);
	return reversed(w);
}

struct Outcome {
	dc_status_t status = DC_STATUS_SUCCESS;
	std::vector<bytes> dives;
	unsigned int waiting = 0;
	dc_event_clock_t clock = {};
	dc_event_devinfo_t devinfo = {};
	std::vector<std::string> trace;
	std::vector<std::string> errors;
	std::vector<std::string> script_errors;
	std::vector<unsigned int> sleeps;
	int cancel_after = -1; // polls answered "go on" before the cancel request
};

Outcome download(dcsim::SimSerial &line, const bytes &fingerprint = {}, int cancel_after = -1)
{
	dcsim::Context ctx;
	line.install(ctx);
	Outcome run;
	run.cancel_after = cancel_after;
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, dcsim::first_of_family(DC_FAMILY_UWATEC_MEMOMOUSE), PORT),
		  DC_STATUS_SUCCESS);
	if (device == nullptr)
		return run;
	if (!fingerprint.empty()) {
		EXPECT_EQ(dc_device_set_fingerprint(device, fingerprint.data(), fingerprint.size()),
			  DC_STATUS_SUCCESS);
	}
	if (cancel_after >= 0) {
		dc_device_set_cancel(
		    device,
		    [](void *userdata) {
			    return static_cast<Outcome *>(userdata)->cancel_after-- == 0 ? 1 : 0;
		    },
		    &run);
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
	run.status = dc_device_foreach(
	    device,
	    [](const unsigned char *data, unsigned int size, const unsigned char *, unsigned int,
	       void *userdata) {
		    static_cast<Outcome *>(userdata)->dives.emplace_back(data, data + size);
		    return 1;
	    },
	    &run);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	run.trace = line.trace();
	run.errors = ctx.messages(DC_LOGLEVEL_ERROR);
	run.script_errors = line.errors();
	run.sleeps = ctx.sleeps();
	return run;
}

TEST(UwatecMemomouse, DownloadsTheDivesNewerThanTheFingerprintNewestFirst)
{
	// Three dives, the last one repeated (the list ends there); the data spans three packets.
	const bytes older = dive(1000, 150), newer = dive(2000, 40), newest = dive(3000, 4);
	const std::vector<bytes> data = transfer(dive_list({older, newer, newest, newest}));
	ASSERT_EQ(data.size(), 3u);
	dcsim::SimSerial line;
	// Nothing waits at first: the driver nudges the interface with a NAK.
	line.expect(NAK, transfer(hex("01 02 03"))[0])
	    .expect(ACK, {})
	    .expect(request(0x00000BB8), dcsim::concat({ACK, data[0]}))
	    .expect(ACK, data[1])
	    .expect(ACK, data[2])
	    .expect(ACK, {});
	Outcome run = download(line, hex("B8 0B 00 00"));
	EXPECT_EQ(run.status, DC_STATUS_SUCCESS);
	EXPECT_TRUE(run.script_errors.empty()) << run.script_errors.front();
	ASSERT_EQ(run.dives.size(), 3u);
	EXPECT_EQ(run.dives[0], newest);
	EXPECT_EQ(run.dives[1], newer);
	EXPECT_EQ(run.dives[2], older);
	EXPECT_EQ(run.clock.devtime, DEVTIME);
	EXPECT_EQ(run.devinfo.model, 0x3Fu);
	EXPECT_EQ(run.devinfo.serial, 0x0A0B0Cu);
	EXPECT_EQ(run.sleeps, (std::vector<unsigned int>{500, 300, 50}));
	const std::vector<std::string> head(run.trace.begin(), run.trace.begin() + 7);
	EXPECT_EQ(head, (std::vector<std::string>{"open /dev/ttyUSB0", "configure 9600 8 0 0 0",
						  "timeout 1000", "dtr 0", "rts 0", "purge 3", "sleep 500"}));
	EXPECT_EQ(run.trace.back(), "close");
	EXPECT_EQ(run.trace[run.trace.size() - 2], "dtr 0");
}

TEST(UwatecMemomouse, DamagedPacketsAndAnswers)
{
	const bytes one = dive(1000, 4);
	const std::vector<bytes> data = transfer(dive_list({one}));
	ASSERT_EQ(data.size(), 1u);
	const bytes ident = transfer(hex("01 02 03"))[0];
	struct Case {
		const char *name;
		bytes first; // what follows the request's answer
		bytes then;  // the answer to the driver's reply to `first`
		bytes reply; // the driver's reply to `first`
		dc_status_t status;
		const char *message; // the error logged
	};
	const Case cases[] = {
	    {"bad XOR is refused and read again", packet(hex("0102"), 1), data[0], NAK, DC_STATUS_SUCCESS,
	     "Unexpected answer checksum."},
	    {"length beyond the request is refused and read again",
	     reversed(dcsim::ByteWriter().u8(127).fill(128, 0).data()), data[0], NAK, DC_STATUS_SUCCESS,
	     "Unexpected answer start byte(s)."},
	    {"a 1-byte first packet",
	     packet(hex("05")),
	     {},
	     ACK,
	     DC_STATUS_PROTOCOL,
	     "Data packet is too short."},
	    {"transfer XOR",
	     transfer(dive_list({one}), 1)[0],
	     {},
	     ACK,
	     DC_STATUS_PROTOCOL,
	     "Unexpected answer checksum."},
	    // The dive goes out empty, for the caller to name.
	    {"profile past the data",
	     transfer(dcsim::ByteWriter().raw(dive_list({one})).seek(5 + 16).u16le(5))[0],
	     {},
	     ACK,
	     DC_STATUS_SUCCESS,
	     "Dive profile beyond the end of the data."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::SimSerial line;
		line.expect(NAK, ident)
		    .expect(ACK, {})
		    .expect(request(0), dcsim::concat({ACK, c.first}))
		    .expect(c.reply, c.then);
		if (c.status == DC_STATUS_SUCCESS && !c.then.empty())
			line.expect(ACK, {});
		Outcome run = download(line, {}, 50);
		EXPECT_EQ(run.status, c.status);
		EXPECT_EQ(run.dives.size(), c.status == DC_STATUS_SUCCESS ? 1u : 0u);
		EXPECT_NE(std::find(run.errors.begin(), run.errors.end(), c.message), run.errors.end());
		EXPECT_TRUE(run.script_errors.empty()) << run.script_errors.front();
	}
}

TEST(UwatecMemomouse, RequestAnswersAndCancel)
{
	const bytes ident = transfer(hex("01 02 03"))[0];
	// A NAK repeats the request; another byte than ACK ends the download.
	{
		dcsim::SimSerial line;
		line.expect(NAK, ident).expect(ACK, {}).expect(request(0), NAK).expect(request(0), hex("33"));
		Outcome run = download(line);
		EXPECT_EQ(run.status, DC_STATUS_PROTOCOL);
		EXPECT_EQ(run.errors, (std::vector<std::string>{"Unexpected answer start byte(s)."}));
		EXPECT_TRUE(run.script_errors.empty());
	}
	// The request is acknowledged but the diver has not started the transfer yet: waiting, then
	// the cancel request is seen.
	{
		dcsim::SimSerial line;
		line.expect(NAK, ident).expect(ACK, {}).expect(request(0), ACK);
		Outcome run = download(line, {}, 3);
		EXPECT_EQ(run.status, DC_STATUS_CANCELLED);
		EXPECT_EQ(run.waiting, 2u);
		EXPECT_EQ(run.sleeps, (std::vector<unsigned int>{500, 300, 50, 100, 100}));
	}
	// No interface answers at all: the cancel request ends the nudging.
	{
		dcsim::SimSerial line;
		Outcome run = download(line, {}, 2);
		EXPECT_EQ(run.status, DC_STATUS_CANCELLED);
		EXPECT_EQ(run.sleeps, (std::vector<unsigned int>{500, 300, 300}));
		EXPECT_EQ(line.trace("write"), (std::vector<std::string>{"write A8", "write A8"}));
		EXPECT_EQ(run.trace[run.trace.size() - 2], "dtr 0");
	}
}

} // namespace
