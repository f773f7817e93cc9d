// The helpers every driver shares: the fingerprint rule and the serial line set-up, against a
// simulated line.
#include "driver-common.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Lines = std::vector<std::string>;

// Every case starts from a fresh fingerprint full of AA, so the bytes left behind tell the three
// outcomes apart: AA stays after a refusal, the blank fills all five after a clear, and 01 to 05
// appear after a store.
TEST(DriverFingerprint, OneRuleForEveryFamily)
{
	const unsigned char five[5] = {1, 2, 3, 4, 5};
	struct Case {
		const char *what;
		const unsigned char *data;
		unsigned int size;
		// What a clear writes to each byte; the FF case shows that zero is not built in.
		unsigned char blank;
		dc_status_t status;
		dcsim::bytes stored; // what the 5-byte fingerprint holds afterwards (it starts as AA..AA)
	} cases[] = {
	    {"null pointer, size 0 clears", nullptr, 0, 0, DC_STATUS_SUCCESS, dcsim::hex("00 00 00 00 00")},
	    {"a pointer with size 0 clears too", five, 0, 0, DC_STATUS_SUCCESS, dcsim::hex("00 00 00 00 00")},
	    {"cleared to the family's blank", nullptr, 0, 0xFF, DC_STATUS_SUCCESS,
	     dcsim::hex("FF FF FF FF FF")},
	    {"the family's size is stored", five, 5, 0, DC_STATUS_SUCCESS, dcsim::hex("01 02 03 04 05")},
	    {"null pointer with a size is refused", nullptr, 5, 0, DC_STATUS_INVALIDARGS,
	     dcsim::hex("AA AA AA AA AA")},
	    {"too short is refused", five, 4, 0, DC_STATUS_INVALIDARGS, dcsim::hex("AA AA AA AA AA")},
	    {"too long is refused", five, 6, 0, DC_STATUS_INVALIDARGS, dcsim::hex("AA AA AA AA AA")},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		unsigned char fingerprint[5] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
		EXPECT_EQ(driver_set_fingerprint(fingerprint, sizeof(fingerprint), c.data, c.size, c.blank),
			  c.status);
		EXPECT_EQ(dcsim::bytes(fingerprint, fingerprint + sizeof(fingerprint)), c.stored);
	}
}

TEST(DriverFingerprint, TimestampIsLittleEndianAndKeptOnRefusal)
{
	// Starts at 7, a value none of the calls produces, so a first call that wrote nothing would
	// show.
	unsigned int timestamp = 7;
	const dcsim::bytes stamp = dcsim::hex("78 56 34 12");
	EXPECT_EQ(driver_set_timestamp(&timestamp, stamp.data(), 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(timestamp, 0x12345678u);
	// A size of 4 without data and a size of 3 are both refused; the one check after them shows
	// that neither touched the value stored before.
	EXPECT_EQ(driver_set_timestamp(&timestamp, nullptr, 4), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(driver_set_timestamp(&timestamp, stamp.data(), 3), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(timestamp, 0x12345678u);
	EXPECT_EQ(driver_set_timestamp(&timestamp, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(timestamp, 0u);
}

TEST(DriverLine, SettingsGoOutInOrder)
{
	dcsim::Context ctx;
	dcsim::SimSerial sim;
	sim.install(ctx);
	// Each setting here differs from the defaults checked in the second half of the test, so a
	// step that was skipped or fell back would change the trace.
	driver_line_t line{2400, DC_PARITY_ODD, DC_STOPBITS_TWO};
	line.timeout = 3000;
	line.dtr = 1;
	line.rts = 0;
	line.settle = 100;
	line.purge = true;
	dc_serial_t *port = nullptr;
	ASSERT_EQ(driver_line_open(&port, ctx, "/dev/ttyS0", line), DC_STATUS_SUCCESS);
	ASSERT_NE(port, nullptr);
	// The enums print as numbers: odd parity is the 1 and two stop bits the 2. The purge comes
	// after the 100 ms wait, so that what arrives while the line settles is dropped too.
	EXPECT_EQ(sim.trace(), (Lines{"open /dev/ttyS0", "configure 2400 8 1 2 0", "timeout 3000", "dtr 1",
				      "rts 0", "sleep 100", "purge 3"}));
	dc_serial_close(port);

	// The defaults: 8N1 at a one second timeout, modem lines left alone, no wait, no purge.
	sim.clear_trace();
	ASSERT_EQ(driver_line_open(&port, ctx, "/dev/ttyS0", {9600}), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.trace(), (Lines{"open /dev/ttyS0", "configure 9600 8 0 0 0", "timeout 1000"}));
	dc_serial_close(port);
}

TEST(DriverLine, AFailedStepClosesTheLineAndSaysWhich)
{
	struct Case {
		dcsim::Op op;
		// Goes to both DTR and RTS, and decides whether the message says set (1) or clear (0).
		int level; // the modem line level asked for
		// The two timeout cases differ in this alone: DC_STATUS_UNSUPPORTED comes back unchanged
		// with false and as DC_STATUS_IO with true.
		bool refusal_is_io;
		dc_status_t injected, status;
		const char *message;
	} cases[] = {
	    {dcsim::Op::Open, 1, false, DC_STATUS_NODEVICE, DC_STATUS_NODEVICE,
	     "Failed to open the serial port."},
	    {dcsim::Op::Configure, 1, false, DC_STATUS_IO, DC_STATUS_IO,
	     "Failed to set the terminal attributes."},
	    {dcsim::Op::Timeout, 1, false, DC_STATUS_UNSUPPORTED, DC_STATUS_UNSUPPORTED,
	     "Failed to set the timeout."},
	    {dcsim::Op::Timeout, 1, true, DC_STATUS_UNSUPPORTED, DC_STATUS_IO, "Failed to set the timeout."},
	    {dcsim::Op::Dtr, 1, false, DC_STATUS_IO, DC_STATUS_IO, "Failed to set the DTR line."},
	    {dcsim::Op::Dtr, 0, false, DC_STATUS_IO, DC_STATUS_IO, "Failed to clear the DTR line."},
	    {dcsim::Op::Rts, 1, false, DC_STATUS_IO, DC_STATUS_IO, "Failed to set the RTS line."},
	    {dcsim::Op::Rts, 0, false, DC_STATUS_IO, DC_STATUS_IO, "Failed to clear the RTS line."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.message);
		dcsim::Context ctx;
		dcsim::SimSerial sim;
		// Planted before the open, because driver_line_open goes through all the steps in a single
		// call.
		sim.fail(c.op, c.injected);
		sim.install(ctx);
		driver_line_t line{9600};
		line.dtr = c.level;
		line.rts = c.level;
		line.timeout_refusal_is_io = c.refusal_is_io;
		dc_serial_t *port = nullptr;
		EXPECT_EQ(driver_line_open(&port, ctx, "/dev/ttyS0", line), c.status);
		// The caller gets no handle on failure and has nothing to close, so the driver must have
		// closed the line itself.
		EXPECT_EQ(port, nullptr);
		EXPECT_FALSE(sim.is_open());
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		EXPECT_EQ(sim.calls(dcsim::Op::Read) + sim.calls(dcsim::Op::Purge), 0u);
	}
}

} // namespace
