// The Vyper2 and D9 drivers against a simulated device: the packet protocol with its retries, line
// handling, speed detection, layouts and the walk through the linked profile ring.
#include "suunto_common2.h"
#include "suunto_d9.h"
#include "suunto_vyper2.h"

#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/suunto2.h"
#include "sim/transport.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

// The traces compared below spell this path out again in their "open" line, so the two must change
// together.
const char *const PORT = "/dev/ttyUSB0";

struct Dive {
	bytes data;
	bytes fingerprint;
};

// Copies both ranges, because the pointers belong to the driver and need not outlive the callback.
// A null fingerprint becomes an empty one. Returning nonzero tells the driver to go on to the next
// dive; zero would end the walk.
int collect(const unsigned char *data, unsigned int size, const unsigned char *fp, unsigned int fsize,
	    void *userdata)
{
	auto *dives = static_cast<std::vector<Dive> *>(userdata);
	dives->push_back({bytes(data, data + size), fp ? bytes(fp, fp + fsize) : bytes()});
	return 1;
}

// Keeps the events in order of arrival, one list per type, so a test can check counts, first and
// last values after the call has returned.
struct Events {
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	std::vector<bytes> vendor;

	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Events *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
		else if (event == DC_EVENT_VENDOR) {
			const auto *v = static_cast<const dc_event_vendor_t *>(data);
			// The event carries only a pointer and a size, so the bytes themselves are copied
			// while the callback runs.
			self->vendor.push_back(bytes(v->data, v->data + v->size));
		}
	}
	// The driver is given the address of this object, so it must not move or go away while the
	// device can still emit events.
	void attach(dc_device_t *device)
	{
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR, on_event,
				     this);
	}
	// Progress never runs backwards nor past its maximum.
	void expect_sane_progress() const
	{
		// Equal neighbouring values are accepted, and the maximum may change between events: each
		// position is measured against the maximum sent with it.
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << i;
			}
		}
	}
};

// Works only for devices of these two drivers, whose own structures start with the common one.
const suunto_common2_layout_t *layout_of(dc_device_t *device)
{
	return reinterpret_cast<suunto_common2_device_t *>(device)->layout;
}

// One simulated computer of either family on its line.
struct Rig {
	explicit Rig(dc_family_t family, unsigned char model)
	    : family(family), model(model), device(line, model, 0x010203)
	{
		// Only the D9 driver reads its own request back before the answer, so only that family
		// gets a line that echoes.
		line.set_echo(family == DC_FAMILY_SUUNTO_D9);
		line.install(ctx);
		// Serial number 12 34 56 78 as base-100 digits at both serial addresses.
		device.memory()[0x23] = 12;
		// Four digits from 0x23 give 12, 34, 56, 78, that is 12345678. A layout that starts one
		// byte later reads 34, 56, 78, 90 and gets 34567890, so a wrong serial address shows in
		// the result.
		device.memory()[0x24] = 34;
		device.memory()[0x25] = 56;
		device.memory()[0x26] = 78;
		device.memory()[0x27] = 90;
	}
	// Runs before the members are destroyed, so the close still has a working line and context.
	// After a failed open dev is null here.
	~Rig() { dc_device_close(dev); }

	// Only the D9 driver takes a model, which steers the order of its speed detection. The Vyper2
	// driver learns the model from the version answer alone.
	dc_status_t open()
	{
		if (family == DC_FAMILY_SUUNTO_D9)
			return suunto_d9_device_open(&dev, ctx, PORT, model);
		return suunto_vyper2_device_open(&dev, ctx, PORT);
	}
	// Counts exact matches of a whole packet, checksum included, which makes it a count of
	// attempts for one request.
	unsigned int writes_of(const std::string &hexbytes) const
	{
		auto lines = line.trace("write");
		return (unsigned int)std::count(lines.begin(), lines.end(), "write " + hexbytes);
	}

	// Declaration order matters: the simulated device is built on the line, so the line has to
	// come before it. Destruction runs the other way, and the context goes last.
	dcsim::Context ctx;
	dcsim::SimSerial line;
	dc_family_t family;
	unsigned char model;
	dcsim::Suunto2Device device;
	dc_device_t *dev = nullptr;
};

// Builds the read command: code, 16-bit length of the parameters, address, count, then the XOR of
// everything before it. Reading 8 bytes at 0x0190 gives 05 00 03 01 90 08 9F.
bytes read_request(unsigned int address, unsigned int n)
{
	dcsim::ByteWriter w;
	w.u8(0x05).u16be(3).u16be(address).u8(n).xor8();
	return w.data();
}

// --- the shared transfer -------------------------------------------------------------------

std::deque<dc_status_t> g_script;
// Shared with the scripted packet function, which has no userdata to carry state; each case must
// reset it together with the script.
unsigned int g_attempts;

// Stands in for a driver's packet function: no line is touched, each call just uses up one
// scripted status. The script needs an entry for every call, since taking the front of an empty
// deque is undefined.
dc_status_t scripted_packet(dc_device_t *, const unsigned char[], unsigned int, unsigned char[], unsigned int,
			    unsigned int)
{
	++g_attempts;
	dc_status_t status = g_script.front();
	g_script.pop_front();
	return status;
}

// Only the packet function is filled in, because the transfer is called directly and no other
// driver operation is reached.
const suunto_common2_device_vtable_t scripted_vtable = {{sizeof(suunto_common2_device_t), DC_FAMILY_SUUNTO_D9,
							 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
							 nullptr},
							scripted_packet};
// The same table without a packet function, for the unsupported case.
const suunto_common2_device_vtable_t no_packet_vtable = {{sizeof(suunto_common2_device_t),
							  DC_FAMILY_SUUNTO_D9, nullptr, nullptr, nullptr,
							  nullptr, nullptr, nullptr, nullptr},
							 nullptr};

} // namespace

// A transfer makes at most three attempts and returns the status of the last one: time-out,
// protocol, protocol ends as a protocol error. Statuses other than these two, such as an I/O error
// or a cancel, end it at once, even when attempts remain.
TEST(SuuntoCommon2, TransferRetriesTimeoutsAndProtocolFaultsOnly)
{
	struct Case {
		std::vector<dc_status_t> script;
		dc_status_t result;
		unsigned int attempts;
	} cases[] = {
	    {{DC_STATUS_TIMEOUT, DC_STATUS_TIMEOUT, DC_STATUS_SUCCESS}, DC_STATUS_SUCCESS, 3},
	    {{DC_STATUS_TIMEOUT, DC_STATUS_TIMEOUT, DC_STATUS_TIMEOUT}, DC_STATUS_TIMEOUT, 3},
	    {{DC_STATUS_PROTOCOL, DC_STATUS_SUCCESS}, DC_STATUS_SUCCESS, 2},
	    {{DC_STATUS_TIMEOUT, DC_STATUS_PROTOCOL, DC_STATUS_PROTOCOL}, DC_STATUS_PROTOCOL, 3},
	    {{DC_STATUS_IO}, DC_STATUS_IO, 1},
	    {{DC_STATUS_TIMEOUT, DC_STATUS_CANCELLED}, DC_STATUS_CANCELLED, 2},
	};
	dcsim::Context ctx;
	// Allocated straight from the table, with no open, so neither a port nor a version answer is
	// needed.
	dc_device_t *device = dc_device_allocate(ctx, &scripted_vtable.base);
	ASSERT_NE(device, nullptr);
	auto *common = reinterpret_cast<suunto_common2_device_t *>(device);
	const unsigned char command[4] = {0x20, 0x00, 0x00, 0x20};
	unsigned char answer[4];
	for (const Case &c : cases) {
		// Replaces what is left of the previous script, so a case that stopped early cannot feed
		// the next one.
		g_script.assign(c.script.begin(), c.script.end());
		g_attempts = 0;
		EXPECT_EQ(suunto_common2_transfer(common, command, 4, answer, 4, 0), c.result);
		EXPECT_EQ(g_attempts, c.attempts);
	}
	// Never opened, so it is released with the counterpart of the allocation and not with a close.
	dc_device_deallocate(device);

	device = dc_device_allocate(ctx, &no_packet_vtable.base);
	EXPECT_EQ(suunto_common2_transfer(reinterpret_cast<suunto_common2_device_t *>(device), command, 4,
					  answer, 4, 0),
		  DC_STATUS_UNSUPPORTED);
	dc_device_deallocate(device);
}

// --- packets on the wire --------------------------------------------------------------------

TEST(SuuntoVyper2, OpenDrivesTheLineAndEachPacketPausesWithRtsRaised)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER2, 0x10);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	// The whole trace is compared, so order counts as much as content. RTS is up while the request
	// goes out and down for the answer. The 8 bytes read are a command byte, a 16-bit length, four
	// version bytes and the checksum.
	EXPECT_EQ(rig.line.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 9600 8 0 0 0", "timeout 3000",
					    "dtr 1", "sleep 100", "purge 3", "halfduplex 1", "sleep 600",
					    "rts 1", "write 0F00000F", "rts 0", "read 8"}));
	EXPECT_EQ(rig.ctx.sleeps(), (std::vector<unsigned int>{100, 600}));

	unsigned char data[4];
	ASSERT_EQ(suunto_vyper2_device_version(rig.dev, data, sizeof(data)), DC_STATUS_SUCCESS);
	// The model byte comes first, then the three firmware bytes, high byte first.
	EXPECT_EQ(bytes(data, data + 4), hex("10 01 02 03"));
	EXPECT_EQ(suunto_vyper2_device_version(rig.dev, data, 3), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Insufficient buffer space available."));
	// The other driver's functions refuse this device.
	EXPECT_EQ(suunto_d9_device_version(rig.dev, data, sizeof(data)), DC_STATUS_INVALIDARGS);
	// The family is checked before anything is sent, so a device handed to the wrong driver is not
	// spoken to in the wrong protocol.
	EXPECT_EQ(suunto_d9_device_reset_maxdepth(rig.dev), DC_STATUS_INVALIDARGS);

	// Drops the traffic of open, so the next trace holds one packet. The pause of 600 appears
	// again because it belongs to every packet, and the answer is 4 bytes since it carries no
	// data.
	rig.line.clear_trace();
	ASSERT_EQ(suunto_vyper2_device_reset_maxdepth(rig.dev), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.line.trace(),
		  (std::vector<std::string>{"sleep 600", "rts 1", "write 20000020", "rts 0", "read 4"}));
	EXPECT_TRUE(rig.line.errors().empty());
}

TEST(SuuntoVyper2, ReadsAndWritesGoInPiecesOf120Bytes)
{
	Rig rig(DC_FAMILY_SUUNTO_VYPER2, 0x10);
	// Multiplying by 3 modulo 256 gives 250 different bytes, so a piece stored at the wrong offset
	// cannot match by chance.
	for (unsigned int i = 0; i < 250; ++i)
		rig.device.memory()[0x0190 + i] = (unsigned char)(i * 3);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	rig.line.clear_trace();

	unsigned char data[250];
	// 250 bytes split into 120, 120 and 10. Each address moves on by 0x78: 0x0190, 0x0208, 0x0280.
	ASSERT_EQ(dc_device_read(rig.dev, 0x0190, data, sizeof(data)), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.line.trace("write"),
		  (std::vector<std::string>{"write " + dcsim::to_hex(read_request(0x0190, 120)),
					    "write " + dcsim::to_hex(read_request(0x0208, 120)),
					    "write " + dcsim::to_hex(read_request(0x0280, 10))}));
	EXPECT_EQ(bytes(data, data + 250),
		  bytes(rig.device.memory().begin() + 0x0190, rig.device.memory().begin() + 0x0190 + 250));

	bytes payload = dcsim::dive_payload(130, 0x40);
	rig.line.clear_trace();
	ASSERT_EQ(dc_device_write(rig.dev, 0x1000, payload.data(), 130), DC_STATUS_SUCCESS);
	auto writes = rig.line.trace("write");
	ASSERT_EQ(writes.size(), 2u);
	// The second piece holds the last 10 of 130 bytes and goes to 0x1000 + 0x78. Its length field
	// is 13: two address bytes, one count byte and the 10 data bytes.
	EXPECT_EQ(writes[1], "write " + dcsim::to_hex(dcsim::ByteWriter()
							  .u8(0x06)
							  .u16be(13)
							  .u16be(0x1078)
							  .u8(10)
							  .raw(bytes(payload.begin() + 120, payload.end()))
							  .xor8()
							  .data()));
	EXPECT_EQ(bytes(rig.device.memory().begin() + 0x1000, rig.device.memory().begin() + 0x1000 + 130),
		  payload);

	// A range past the top of the 16-bit address space is refused, not wrapped.
	rig.line.clear_trace();
	// 0xFFF0 + 32 is 0x10010, beyond the last 16-bit address 0xFFFF. The refusal has to come
	// before the first packet, hence the empty trace.
	EXPECT_EQ(dc_device_read(rig.dev, 0xFFF0, data, 32), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(rig.line.trace("write").empty());
}

TEST(SuuntoVyper2D9, AnswerFaultsAreProtocolErrorsAfterThreeAttempts)
{
	// Each fault spoils every answer to the read of 8 bytes at 0x0190.
	struct Case {
		const char *message;
		// The header and size cases leave the checksum stale, yet their own message is expected,
		// so those checks must come before the checksum test. The correct length here is 0x0B,
		// three parameter bytes plus 8 of data.
		void (*spoil)(bytes &answer);
	} cases[] = {
	    {"Unexpected answer header.", [](bytes &a) { a[0] = 0x06; }},
	    {"Unexpected answer size.", [](bytes &a) { a[2] = 0x0A; }},
	    {"Unexpected answer parameters.",
	     [](bytes &a) {
		     a[4] = 0x91; // names address 01 91
		     // XORing out the old byte and in the new one keeps the checksum valid, so the wrong
		     // address is the only fault left to find.
		     a.back() ^= 0x90 ^ 0x91;
	     }},
	    {"Unexpected answer checksum.", [](bytes &a) { a.back() ^= 0xFF; }},
	};
	for (dc_family_t family : {DC_FAMILY_SUUNTO_VYPER2, DC_FAMILY_SUUNTO_D9}) {
		for (const Case &c : cases) {
			SCOPED_TRACE(c.message);
			Rig rig(family, family == DC_FAMILY_SUUNTO_D9 ? 0x0E : 0x10);
			ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
			// Installed after open, which itself depends on an intact version answer.
			rig.device.tamper(c.spoil);
			unsigned char data[8];
			EXPECT_EQ(dc_device_read(rig.dev, 0x0190, data, sizeof(data)), DC_STATUS_PROTOCOL);
			EXPECT_EQ(rig.writes_of(dcsim::to_hex(read_request(0x0190, 8))), 3u);
			// One message for each attempt and no further one when the transfer gives up.
			EXPECT_EQ(rig.ctx.messages(DC_LOGLEVEL_ERROR),
				  std::vector<std::string>(3, c.message));
		}
	}
}

TEST(SuuntoD9, EchoMustRepeatTheRequest)
{
	Rig rig(DC_FAMILY_SUUNTO_D9, 0x0E);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	// RTS works the other way round from the Vyper2: down while sending, up for the answer. The
	// first 4 bytes read are the echo of the 4-byte request. The second configure comes from the
	// speed detection, which tries 9600 first for this model.
	EXPECT_EQ(rig.line.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 9600 8 0 0 0", "timeout 3000",
					    "dtr 1", "sleep 100", "purge 3", "configure 9600 8 0 0 0",
					    "rts 0", "write 0F00000F", "read 4", "rts 1", "read 8"}));

	// From now on the cable garbles the request: the echo differs in one byte and the device,
	// having heard nonsense, stays silent.
	rig.line.set_echo(false);
	// With the line's own echo off, the first bytes the driver reads are the ones made here: the
	// latest request with its last byte changed, 20 00 00 21 for a sent 20 00 00 20.
	rig.device.tamper([&](bytes &answer) {
		answer = rig.device.requests().back();
		answer[3] ^= 0x01;
	});
	rig.line.clear_trace();
	rig.ctx.clear_log();
	EXPECT_EQ(suunto_d9_device_reset_maxdepth(rig.dev), DC_STATUS_PROTOCOL);
	EXPECT_EQ(rig.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>(3, "Unexpected echo."));
	// The answer is never asked for.
	auto rts = rig.line.trace("rts");
	// RTS would go up before reading the answer. Three falls and no rise show that each attempt
	// ends at the bad echo.
	EXPECT_EQ(rts, std::vector<std::string>(3, "rts 0"));
}

TEST(SuuntoD9, LineSpeedIsDetected)
{
	// Descriptor model 0x1B: 115200 first, after open's own 9600.
	{
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x1B);
		rig.device.answer_only_at(115200);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.line.trace("configure"),
			  (std::vector<std::string>{"configure 9600 8 0 0 0", "configure 115200 8 0 0 0"}));
		// One request is enough because the first speed tried is the right one; 9600 is not probed
		// for this model.
		EXPECT_EQ(rig.writes_of("0F00000F"), 1u);
	}
	// Model 0x0E: three attempts time out at 9600, then 115200 answers.
	{
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x0E);
		rig.device.answer_only_at(115200);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(rig.line.trace("configure"),
			  (std::vector<std::string>{"configure 9600 8 0 0 0", "configure 9600 8 0 0 0",
						    "configure 115200 8 0 0 0"}));
		// Three timed-out attempts at 9600 plus the one answered at 115200.
		EXPECT_EQ(rig.writes_of("0F00000F"), 4u);
	}
	// Silent at both speeds: open fails with the time-out and closes the port.
	{
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x0E);
		// A speed the detection does not try, so both candidates run into the time-out.
		rig.device.answer_only_at(57600);
		EXPECT_EQ(rig.open(), DC_STATUS_TIMEOUT);
		EXPECT_EQ(rig.dev, nullptr);
		EXPECT_FALSE(rig.line.is_open());
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, "Failed to identify the protocol variant."));
	}
}

TEST(SuuntoVyper2D9, ModelByteChoosesTheLayout)
{
	struct Case {
		dc_family_t family;
		unsigned char model;
		const suunto_common2_layout_t *layout;
	} cases[] = {
	    {DC_FAMILY_SUUNTO_VYPER2, 0x10, &suunto_vyper2_layout},
	    {DC_FAMILY_SUUNTO_VYPER2, 0x13, &suunto_vyper2_layout},
	    {DC_FAMILY_SUUNTO_VYPER2, 0x15, &suunto_helo2_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x0E, &suunto_d9_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x0F, &suunto_d9_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x12, &suunto_d9_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x19, &suunto_d9tx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x1A, &suunto_d9tx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x1B, &suunto_d9tx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x1C, &suunto_dx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x1D, &suunto_d9tx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x1E, &suunto_d9tx_layout},
	    {DC_FAMILY_SUUNTO_D9, 0x20, &suunto_d9tx_layout},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE((int)c.model);
		Rig rig(c.family, c.model);
		// An empty ring in the place this layout expects it. Without valid header pointers the
		// walk below would fail before the events could be checked.
		rig.device.lay_out(c.layout->rb_profile_begin, c.layout->rb_profile_end,
				   c.layout->rb_profile_begin, {});
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		EXPECT_EQ(layout_of(rig.dev), c.layout);

		Events events;
		events.attach(rig.dev);
		std::vector<Dive> dives;
		ASSERT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_SUCCESS);
		ASSERT_FALSE(events.progress.empty());
		// The first maximum covers a completely used ring plus a fixed 16 bytes, so it also shows
		// that the layout's ring limits are in use.
		EXPECT_EQ(events.progress[0].maximum,
			  c.layout->rb_profile_end - c.layout->rb_profile_begin + 16);
		ASSERT_EQ(events.devinfo.size(), 1u);
		EXPECT_EQ(events.devinfo[0].model, c.model);
		EXPECT_EQ(events.devinfo[0].firmware, 0x010203u);
		// The layout's serial address decides which of the two overlapping numbers planted by the
		// rig is right.
		EXPECT_EQ(events.devinfo[0].serial, c.layout->serial == 0x23 ? 12345678u : 34567890u);
	}
	// Checked by itself, since the empty rings above deliver no dive that would use the
	// fingerprint offset.
	EXPECT_EQ(suunto_helo2_layout.fingerprint, 0x17u);
}

// --- the dive walk ---------------------------------------------------------------------------

TEST(SuuntoD9, DivesComeNewestFirstAcrossTheRingEnd)
{
	Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
	// Listed oldest first. A record is the payload plus 4 bytes of links, so the first takes 104
	// of the 200 bytes before the ring end and the second, 304 bytes long, has to wrap after 96.
	const std::vector<bytes> dives_in = {dcsim::dive_payload(100, 0x10), dcsim::dive_payload(300, 0x20),
					     dcsim::dive_payload(60, 0x30)};
	// The middle dive runs over the ring end.
	rig.device.lay_out(0x019A, 0x7FFE, 0x7FFE - 200, dives_in);
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	Events events;
	events.attach(rig.dev);
	std::vector<Dive> dives;
	ASSERT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 3u);
	for (size_t i = 0; i < 3; ++i) {
		const bytes &in = dives_in[2 - i];
		EXPECT_EQ(dives[i].data, in) << i;
		// The fingerprint is the 7 bytes at payload offsets 0x11 to 0x17.
		EXPECT_EQ(dives[i].fingerprint, bytes(in.begin() + 0x11, in.begin() + 0x18)) << i;
	}
	ASSERT_EQ(events.vendor.size(), 1u);
	EXPECT_EQ(events.vendor[0], hex("0F 01 02 03"));
	events.expect_sane_progress();
	// Once the ring pointers are known, the maximum drops from the whole ring to what is really
	// used: 460 payload bytes, 4 link bytes for each of three dives and the fixed 16, 488 in all.
	EXPECT_EQ(events.progress.back().maximum, 100u + 300u + 60u + 12u + 16u);
	EXPECT_EQ(events.progress.back().current, events.progress.back().maximum);

	// Downloaded up to the middle dive before: only the newest is new.
	dives.clear();
	// The walk runs from new to old and stops at the matching dive without delivering it, so older
	// dives are left out as well.
	ASSERT_EQ(dc_device_set_fingerprint(rig.dev, dives_in[1].data() + 0x11, 7), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	EXPECT_EQ(dives[0].data, dives_in[2]);
	EXPECT_EQ(dc_device_set_fingerprint(rig.dev, dives_in[1].data(), 5), DC_STATUS_INVALIDARGS);
}

TEST(SuuntoD9, EmptyAndFullRings)
{
	{
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
		rig.device.lay_out(0x019A, 0x7FFE, 0x2000, {});
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_SUCCESS);
		EXPECT_TRUE(dives.empty());
	}
	{
		// One dive filling the whole ring: begin equals end with count 1.
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
		// The 4 link bytes count towards the ring, so this is the largest payload that fits: 32356
		// - 4 = 32352 bytes.
		const bytes dive = dcsim::dive_payload(0x7FFE - 0x019A - 4, 0x55);
		rig.device.lay_out(0x019A, 0x7FFE, 0x3000, {dive});
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		Events events;
		events.attach(rig.dev);
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_SUCCESS);
		ASSERT_EQ(dives.size(), 1u);
		EXPECT_EQ(dives[0].data, dive);
		events.expect_sane_progress();
		// A full ring leaves the first estimate of the maximum as it was: 32356 + 16 = 32372.
		EXPECT_EQ(events.progress.back().current, 0x7FFEu - 0x019Au + 16u);
	}
}

TEST(SuuntoD9, IncompleteDiveIsSkipped)
{
	Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
	const std::vector<bytes> dives_in = {dcsim::dive_payload(50, 0x10), dcsim::dive_payload(40, 0x20),
					     dcsim::dive_payload(30, 0x30)};
	auto starts = rig.device.lay_out(0x019A, 0x7FFE, 0x0400, dives_in);
	// A record starts with the link to the previous dive, and the link to the next follows at
	// offset 2. A next link that points at the record itself marks a dive that was not finished.
	rig.device.poke16le(starts[1] + 2, starts[1]); // next = its own start
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);

	std::vector<Dive> dives;
	// The error is reported only after the walk: the dives on both sides of the damaged one are
	// still delivered, so a caller must not discard them because of the status.
	EXPECT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_DATAFORMAT);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, dives_in[2]);
	EXPECT_EQ(dives[1].data, dives_in[0]);
	char expected[80];
	// The message gives the record's start, its next link and the address where the following
	// record begins.
	snprintf(expected, sizeof(expected), "Skipping incomplete dive (0x%04x 0x%04x 0x%04x).", starts[1],
		 starts[1], starts[2]);
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, expected));
}

TEST(SuuntoD9, CorruptRingPointersAreRefused)
{
	// The header holds the ring's end at 0x0194 and its begin at 0x0196. With two dives, s[1] is
	// the newest record, the first one visited. In the last case a previous link of 0x0300 is
	// inside the ring but lies before the oldest record at 0x0400, so the older dive would span
	// more than the 54 bytes left for it.
	struct Case {
		const char *what;
		void (*corrupt)(dcsim::Suunto2Device &device, const std::vector<unsigned int> &starts);
		const char *message; // a prefix of the logged message
	} cases[] = {
	    {"header end past the ring",
	     [](dcsim::Suunto2Device &d, const std::vector<unsigned int> &) { d.poke16le(0x0194, 0x8000); },
	     "Invalid ringbuffer pointer detected (0x0400 "},
	    {"header begin before the ring",
	     [](dcsim::Suunto2Device &d, const std::vector<unsigned int> &) { d.poke16le(0x0196, 0x0010); },
	     "Invalid ringbuffer pointer detected (0x0010 "},
	    {"record previous pointer outside",
	     [](dcsim::Suunto2Device &d, const std::vector<unsigned int> &s) { d.poke16le(s[1], 0xFFFF); },
	     "Invalid ringbuffer pointer detected (0xffff "},
	    {"record next pointer elsewhere",
	     [](dcsim::Suunto2Device &d, const std::vector<unsigned int> &s) {
		     d.poke16le(s[1] + 2, 0x1000);
	     },
	     "Profiles are not continuous"},
	    {"previous pointer making a dive too large",
	     [](dcsim::Suunto2Device &d, const std::vector<unsigned int> &s) { d.poke16le(s[1], 0x0300); },
	     "Unexpected profile size"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
		auto starts = rig.device.lay_out(0x019A, 0x7FFE, 0x0400,
						 {dcsim::dive_payload(50, 1), dcsim::dive_payload(40, 2)});
		// Done after the ring is laid out, which would otherwise overwrite the damage.
		c.corrupt(rig.device, starts);
		ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
		std::vector<Dive> dives;
		EXPECT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_DATAFORMAT);
		// The newest dive may already have been delivered when the fault lies in the link to the
		// older one.
		EXPECT_LE(dives.size(), 1u);
		auto errors = rig.ctx.messages(DC_LOGLEVEL_ERROR);
		ASSERT_FALSE(errors.empty());
		// Searching backwards from position 0 can match only at the start, which makes this a
		// prefix test.
		EXPECT_EQ(errors.back().rfind(c.message, 0), 0u) << errors.back();
	}
}

TEST(SuuntoVyper2D9, DumpAndOpenThroughTheDescriptorTable)
{
	struct Case {
		const char *product;
		unsigned char model;
		// The expected dump length; the DX has twice the memory of the HelO2 and fills the 16-bit
		// address space.
		size_t memsize;
	} cases[] = {{"HelO2", 0x15, 0x8000}, {"DX", 0x1C, 0x10000}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.product);
		const dc_descriptor_t *descriptor = dcsim::find_descriptor("Suunto", c.product);
		ASSERT_NE(descriptor, nullptr);
		Rig rig(dc_descriptor_get_type(descriptor), c.model);
		// Mixing in the high address byte makes the 256-byte pages differ, so data fetched from
		// the wrong page is noticed: address 0x0000 holds 0 and 0x0100 holds 1.
		for (size_t i = 0; i < rig.device.memory().size(); ++i)
			rig.device.memory()[i] = (unsigned char)(i ^ (i >> 8));
		// Opens into the rig's own pointer, so its destructor closes this device too.
		ASSERT_EQ(dc_device_open(&rig.dev, rig.ctx, descriptor, PORT), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_device_get_type(rig.dev), dc_descriptor_get_type(descriptor));

		Events events;
		events.attach(rig.dev);
		dc_buffer_t *buffer = dc_buffer_new(0);
		ASSERT_EQ(dc_device_dump(rig.dev, buffer), DC_STATUS_SUCCESS);
		ASSERT_EQ(dc_buffer_get_size(buffer), c.memsize);
		const unsigned char *data = dc_buffer_get_data(buffer);
		EXPECT_EQ(bytes(data, data + c.memsize),
			  bytes(rig.device.memory().begin(), rig.device.memory().begin() + c.memsize));
		dc_buffer_free(buffer);
		ASSERT_EQ(events.vendor.size(), 1u);
		EXPECT_EQ(events.vendor[0][0], c.model);
		events.expect_sane_progress();
	}
}

TEST(SuuntoVyper2D9, FailedLineSetupClosesThePort)
{
	struct Case {
		dc_family_t family;
		dcsim::Op op;
		// How many operations of this kind succeed before one fails. With 1, the configure in open
		// passes and the next one, in the speed detection, fails.
		unsigned int skip;
		const char *message;
	} cases[] = {
	    {DC_FAMILY_SUUNTO_VYPER2, dcsim::Op::Configure, 0, "Failed to set the terminal attributes."},
	    {DC_FAMILY_SUUNTO_VYPER2, dcsim::Op::Timeout, 0, "Failed to set the timeout."},
	    {DC_FAMILY_SUUNTO_VYPER2, dcsim::Op::Dtr, 0, "Failed to set the DTR line."},
	    {DC_FAMILY_SUUNTO_VYPER2, dcsim::Op::HalfDuplex, 0, "Failed to set half duplex mode."},
	    {DC_FAMILY_SUUNTO_VYPER2, dcsim::Op::Write, 0, "Failed to read the version info."},
	    {DC_FAMILY_SUUNTO_D9, dcsim::Op::Purge, 0, "Failed to reset IO state."},
	    // The speed detection's own configure.
	    {DC_FAMILY_SUUNTO_D9, dcsim::Op::Configure, 1, "Failed to identify the protocol variant."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		// No case gets as far as a version answer, so one model byte serves both families.
		Rig rig(c.family, 0x10);
		rig.line.fail(c.op, DC_STATUS_IO, c.skip);
		// The line's own status must come through unchanged, whichever step failed.
		EXPECT_EQ(rig.open(), DC_STATUS_IO);
		EXPECT_EQ(rig.dev, nullptr);
		EXPECT_FALSE(rig.line.is_open());
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, c.message));
	}
}

TEST(SuuntoD9, CancelledDownloadStopsBeforeTheNextPacket)
{
	Rig rig(DC_FAMILY_SUUNTO_D9, 0x0F);
	rig.device.lay_out(0x019A, 0x7FFE, 0x0400, {dcsim::dive_payload(50, 1)});
	ASSERT_EQ(rig.open(), DC_STATUS_SUCCESS);
	// A nonzero result asks for cancellation. It is installed after open, which has to exchange a
	// packet of its own.
	dc_device_set_cancel(
	    rig.dev, [](void *) { return 1; }, nullptr);
	rig.line.clear_trace();
	std::vector<Dive> dives;
	EXPECT_EQ(dc_device_foreach(rig.dev, collect, &dives), DC_STATUS_CANCELLED);
	EXPECT_TRUE(dives.empty());
	// The cancel check comes ahead of the first request, so the device does not receive a command
	// whose answer nobody would read.
	EXPECT_TRUE(rig.line.trace("write").empty());
}
