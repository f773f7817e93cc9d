// The serial transport: line settings as plain computations, routing through a custom I/O table
// (the simulated line every driver test uses), and the native path on pseudo-terminal pairs.
#include "serial.h"

#include "context-private.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <linux/serial.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using dcsim::bytes;
using dcsim::hex;
using dcsim::Op;
using dcsim::SimSerial;

namespace
{

// The settings are logged as numbers, so the zeros are DC_PARITY_NONE, DC_STOPBITS_ONE and
// DC_FLOWCONTROL_NONE. Both the custom and the native path must log this line.
const std::string info_configure_9600_8n1 =
    "Configure: baudrate=9600, databits=8, parity=0, stopbits=0, flowcontrol=0";

std::vector<std::string> info(const dcsim::Context &ctx)
{
	return ctx.messages(DC_LOGLEVEL_INFO);
}

std::vector<std::string> errors(const dcsim::Context &ctx)
{
	return ctx.messages(DC_LOGLEVEL_ERROR);
}

// Compares field by field, because padding bytes in the struct may differ between equal settings.
// The speeds are read through their accessors instead of relying on where the platform stores
// them.
bool same_settings(const struct termios &a, const struct termios &b)
{
	return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
	       a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0 &&
	       cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace

// --- line settings without a port ------------------------------------------------------------

TEST(DcSerialLine, SettingsTable)
{
	// The defaults let the refused rows stop after the status, since nothing else is looked at for
	// them.
	struct Case {
		unsigned int rate, databits;
		dc_parity_t parity;
		dc_stopbits_t stopbits;
		dc_flowcontrol_t flow;
		dc_status_t status;
		speed_t speed = B0;
		int custom = 0;
		// Bits on the wire for one byte: a start bit, the data bits, a parity bit if there is one,
		// and the stop bits. 8N1 gives 1 + 8 + 1 = 10, and 8 data bits with even parity and two
		// stop bits give 1 + 8 + 1 + 2 = 12.
		unsigned int bits = 0;
		tcflag_t cflag_set = 0, cflag_clear = 0, iflag_set = 0, iflag_clear = 0;
	};
	const tcflag_t noflow = IXON | IXOFF | IXANY;
	// Mark and space parity both use CMSPAR and differ in PARODD, which is set for mark. Without
	// parity IGNPAR is expected, with any parity INPCK, and the row checks that the other one is
	// off.
	const Case cases[] = {
	    {9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B9600, 0, 10,
	     CS8, PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS, IGNPAR, INPCK | noflow},
	    {9600, 8, DC_PARITY_EVEN, DC_STOPBITS_TWO, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B9600, 0, 12,
	     CS8 | PARENB | CSTOPB, PARODD | CMSPAR, INPCK, IGNPAR},
	    {2400, 7, DC_PARITY_ODD, DC_STOPBITS_ONE, DC_FLOWCONTROL_HARDWARE, DC_STATUS_SUCCESS, B2400, 0,
	     10, CS7 | PARENB | PARODD | CRTSCTS, CMSPAR | CSTOPB, INPCK, IGNPAR | noflow},
	    {115200, 5, DC_PARITY_MARK, DC_STOPBITS_ONE, DC_FLOWCONTROL_SOFTWARE, DC_STATUS_SUCCESS, B115200,
	     0, 8, CS5 | PARENB | PARODD | CMSPAR, CSTOPB | CRTSCTS, INPCK | IXON | IXOFF, IGNPAR},
	    {4000000, 6, DC_PARITY_SPACE, DC_STOPBITS_TWO, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B4000000,
	     0, 10, CS6 | PARENB | CMSPAR | CSTOPB, PARODD, INPCK, IGNPAR},
	    {0, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B0, 0, 10, CS8, 0,
	     0, 0},
	    // No constant for these rates: 38400 and a divisor on the port.
	    {850000, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B38400, 1,
	     10, CS8, 0, 0, 0},
	    {31250, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_SUCCESS, B38400, 1, 10,
	     CS8, 0, 0, 0},
	    // Refused: nothing changes.
	    {9600, 9, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_INVALIDARGS},
	    {9600, 4, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_INVALIDARGS},
	    {9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONEPOINTFIVE, DC_FLOWCONTROL_NONE, DC_STATUS_INVALIDARGS},
	    {9600, 8, (dc_parity_t)5, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE, DC_STATUS_INVALIDARGS},
	    {9600, 8, DC_PARITY_NONE, (dc_stopbits_t)3, DC_FLOWCONTROL_NONE, DC_STATUS_INVALIDARGS},
	    {9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, (dc_flowcontrol_t)3, DC_STATUS_INVALIDARGS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.databits) + " " +
			     std::to_string(c.parity) + " " + std::to_string(c.stopbits) + " " +
			     std::to_string(c.flow));
		// A cooked terminal with every flag the settings must clear.
		struct termios tio;
		// Clears padding as well, so that the memcmp for refused settings compares defined bytes.
		memset(&tio, 0, sizeof(tio));
		tio.c_iflag = IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | PARMRK | IXANY;
		tio.c_oflag = OPOST;
		tio.c_lflag = ISIG | ICANON | ECHO | IEXTEN;
		tio.c_cflag = CS5 | HUPCL;
		tio.c_cc[VMIN] = 0;
		tio.c_cc[VTIME] = 5;
		const struct termios before = tio;
		// Values that no row expects: a success has to overwrite them, and a refusal has to leave
		// 99 in bits.
		dc_serial_line_t line = {B50, 7, 99};

		ASSERT_EQ(
		    dc_serial_line_settings(&tio, c.rate, c.databits, c.parity, c.stopbits, c.flow, &line),
		    c.status);
		// A refused row must leave both structures as they were, so a caller can go on using its
		// old settings.
		if (c.status != DC_STATUS_SUCCESS) {
			EXPECT_EQ(memcmp(&tio, &before, sizeof(tio)), 0);
			EXPECT_EQ(line.bits, 99u);
			continue;
		}
		EXPECT_EQ(line.speed, c.speed);
		EXPECT_EQ(line.custom, c.custom);
		EXPECT_EQ(line.bits, c.bits);
		// CSIZE is a field of several bits, not a set of flags, so it is compared as a whole. CS5
		// is zero on Linux, and the plain flag check below would not notice if it were wrong.
		EXPECT_EQ(tio.c_cflag & CSIZE, c.cflag_set & CSIZE);
		EXPECT_EQ(tio.c_cflag & c.cflag_set, c.cflag_set);
		EXPECT_EQ(tio.c_cflag & c.cflag_clear, 0u);
		EXPECT_EQ(tio.c_iflag & c.iflag_set, c.iflag_set);
		EXPECT_EQ(tio.c_iflag & c.iflag_clear, 0u);
		// Raw mode in every case; flags the settings do not own are kept.
		EXPECT_EQ(tio.c_iflag & (IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | PARMRK), 0u);
		EXPECT_EQ(tio.c_oflag & OPOST, 0u);
		EXPECT_EQ(tio.c_lflag & (ISIG | ICANON | ECHO | IEXTEN), 0u);
		// CLOCAL and CREAD are switched on by the settings; HUPCL was set beforehand and has to
		// survive.
		EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD | HUPCL), (tcflag_t)(CLOCAL | CREAD | HUPCL));
		// The pair 1 and 0 makes a blocking read wait for one byte without a timer in the terminal
		// driver; the 0 and 5 set above must be gone.
		EXPECT_EQ(tio.c_cc[VMIN], 1);
		EXPECT_EQ(tio.c_cc[VTIME], 0);
	}
	// Also covers a null result structure, so neither pointer may be touched before the check.
	EXPECT_EQ(dc_serial_line_settings(nullptr, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE,
					  DC_FLOWCONTROL_NONE, nullptr),
		  DC_STATUS_INVALIDARGS);
}

TEST(DcSerialLine, CustomRateSetsDivisorAndSpeedBits)
{
	struct serial_struct ss;
	memset(&ss, 0, sizeof(ss));
	ss.baud_base = 24000000;
	// VHI is one of the values inside ASYNC_SPD_MASK and has to be replaced by CUST, while
	// ASYNC_LOW_LATENCY lies outside the mask and has to stay.
	ss.flags = ASYNC_SPD_VHI | ASYNC_LOW_LATENCY;
	dc_serial_custom_rate(&ss, 850000);
	// Integer division: 24000000 / 850000 is 28.2, so the divisor is 28.
	EXPECT_EQ(ss.custom_divisor, 24000000 / 850000);
	EXPECT_EQ(ss.flags & ASYNC_SPD_MASK, ASYNC_SPD_CUST);
	EXPECT_TRUE(ss.flags & ASYNC_LOW_LATENCY);
}

// --- routing through a custom I/O table ------------------------------------------------------

TEST(DcSerialCustom, EveryRoutedOperationReachesTheTableAndIsLogged)
{
	dcsim::Context ctx;
	SimSerial sim;
	sim.install(ctx);
	// Scripts one exchange: after A5 01 has been written, the three bytes of the answer wait to be
	// read.
	sim.expect(hex("A5 01"), hex("5A 10 20"));

	dc_serial_t *port = nullptr;
	ASSERT_EQ(dc_serial_open(&port, ctx, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	ASSERT_NE(port, nullptr);
	EXPECT_EQ(dc_serial_configure(port, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_timeout(port, 1000), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_halfduplex(port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_dtr(port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_rts(port, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_break(port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_purge(port, DC_DIRECTION_ALL), DC_STATUS_SUCCESS);
	// A value the calls would not produce, so a count that is not written shows up.
	size_t actual = 99;
	EXPECT_EQ(dc_serial_write(port, hex("A501").data(), 2, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 2u);
	size_t available = 0;
	EXPECT_EQ(dc_serial_get_available(port, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 3u);
	bytes got(3);
	EXPECT_EQ(dc_serial_read(port, got.data(), got.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 3u);
	EXPECT_EQ(got, hex("5A1020"));
	// Sleeping is never the table's business: the context's hook records it.
	EXPECT_EQ(dc_serial_sleep(port, 100), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_flush(port), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_SUCCESS);

	// The table sees no flush, which is why the trace goes from the sleep straight to the close.
	EXPECT_EQ(sim.trace(),
		  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 9600 8 0 0 0", "timeout 1000",
					    "halfduplex 1", "dtr 1", "rts 0", "break 1", "purge 3",
					    "write A501", "available 3", "read 3", "sleep 100", "close"}));
	EXPECT_TRUE(sim.errors().empty());
	EXPECT_EQ(ctx.sleeps(), std::vector<unsigned int>{100});
	// The half-duplex switch and the query for waiting bytes reach the table but leave no line in
	// the log; the flush is logged without reaching the table.
	EXPECT_EQ(info(ctx), (std::vector<std::string>{
				 "Open: name=/dev/ttyUSB0", info_configure_9600_8n1, "Timeout: value=1000",
				 "DTR: value=1", "RTS: value=0", "Break: value=1", "Purge: direction=3",
				 "Custom Write: size=2, data=A501", "Custom Read: size=3, data=5A1020",
				 "Sleep: value=100", "Flush: none"}));
	EXPECT_TRUE(errors(ctx).empty());
}

// A port served by the simulated line.
class DcSerialSimPort : public ::testing::Test
{
      protected:
	// Runs before each test on a new fixture object, so faults and bytes set up in one test cannot
	// reach the next. The table has to be in place before the port is opened.
	void SetUp() override { sim.install(ctx); }
	void open(const char *name) { ASSERT_EQ(dc_serial_open(&port, ctx, name), DC_STATUS_SUCCESS); }

	dcsim::Context ctx;
	SimSerial sim;
	dc_serial_t *port = nullptr;
};

TEST_F(DcSerialSimPort, LineStatusAndLatencyNeverReachTheTable)
{
	open("bt:00:11");
	// Drops the entry of the open, so the trace must be empty at the end if nothing more reached
	// the table.
	sim.clear_trace();
	unsigned int lines = 77;
	// There is no port behind the handle: these are errors, and the table sees nothing.
	EXPECT_EQ(dc_serial_get_lines(port, &lines), DC_STATUS_IO);
	// A failed query leaves the caller's variable alone.
	EXPECT_EQ(lines, 77u);
	EXPECT_EQ(dc_serial_set_latency(port, 0), DC_STATUS_IO);
	EXPECT_TRUE(sim.trace().empty());
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_SUCCESS);
}

TEST(DcSerialCustom, NullMembersCountAsSuccess)
{
	dcsim::Context ctx;
	dc_custom_io_t io;
	// Zeroes the function pointers of the table, so there is nothing to call for any operation.
	memset(&io, 0, sizeof(io));
	ASSERT_EQ(dc_context_set_custom_io(ctx, &io, nullptr), DC_STATUS_SUCCESS);

	dc_serial_t *port = nullptr;
	// With a table in place a null name is accepted and logged as empty; the native path refuses
	// it.
	ASSERT_EQ(dc_serial_open(&port, ctx, nullptr), DC_STATUS_SUCCESS);
	ASSERT_NE(port, nullptr);
	// Nine data bits and one and a half stop bits pass, because values are not checked before they
	// are handed to the table. The same holds for purge direction 9 below; the native path refuses
	// such values.
	EXPECT_EQ(dc_serial_configure(port, 850000, 9, DC_PARITY_NONE, DC_STOPBITS_ONEPOINTFIVE,
				      DC_FLOWCONTROL_NONE),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_timeout(port, -1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_halfduplex(port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_dtr(port, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_rts(port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_break(port, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_purge(port, (dc_direction_t)9), DC_STATUS_SUCCESS);
	size_t available = 42;
	EXPECT_EQ(dc_serial_get_available(port, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 42u) << "left untouched";
	unsigned char buf[4] = {1, 2, 3, 4};
	size_t actual = 99;
	EXPECT_EQ(dc_serial_write(port, buf, sizeof(buf), &actual), DC_STATUS_SUCCESS);
	// Success with a count of zero: unlike the number of waiting bytes, the count is reset before
	// the table is consulted.
	EXPECT_EQ(actual, 0u);
	actual = 99;
	EXPECT_EQ(dc_serial_read(port, buf, sizeof(buf), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 0u);
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_SUCCESS);

	EXPECT_EQ(
	    info(ctx),
	    (std::vector<std::string>{
		"Open: name=", "Configure: baudrate=850000, databits=9, parity=0, stopbits=1, flowcontrol=0",
		"Timeout: value=-1", "DTR: value=0", "RTS: value=1", "Break: value=0", "Purge: direction=9",
		"Custom Write: size=0, data=", "Custom Read: size=0, data="}));
}

TEST(DcSerialCustom, FailedOpenHandsOutNoHandle)
{
	dcsim::Context ctx;
	SimSerial sim;
	sim.install(ctx);
	sim.fail(Op::Open, DC_STATUS_NODEVICE);
	// A non-null marker, so that an out-parameter set to null by the failing open would be noticed
	// too.
	dc_serial_t *const sentinel = reinterpret_cast<dc_serial_t *>(&sim);
	dc_serial_t *port = sentinel;
	EXPECT_EQ(dc_serial_open(&port, ctx, "bt:00:11"), DC_STATUS_NODEVICE);
	EXPECT_EQ(port, sentinel) << "the out-parameter is not written";
	EXPECT_EQ(sim.trace(), std::vector<std::string>{"open bt:00:11"});
	EXPECT_EQ(dc_serial_open(nullptr, ctx, "bt:00:11"), DC_STATUS_INVALIDARGS);
}

TEST_F(DcSerialSimPort, ShortReadTimesOutWithWhatArrived)
{
	open("x");
	sim.feed(hex("01 02 03 04"));
	// Filled with a byte that is not in the input; the comparison covers just the four bytes that
	// were counted.
	bytes got(10, 0xEE);
	size_t actual = 0;
	EXPECT_EQ(dc_serial_read(port, got.data(), got.size(), &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 4u);
	EXPECT_EQ(bytes(got.begin(), got.begin() + 4), hex("01020304"));
	EXPECT_EQ(sim.trace("read"), std::vector<std::string>{"read 10 timeout 4"});
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Custom Read: size=4, data=01020304"));
	// No count wanted: the status still tells.
	sim.feed(hex("05"));
	// The byte that did arrive is consumed, but with two wanted the call still times out, and a
	// null count pointer is allowed.
	EXPECT_EQ(dc_serial_read(port, got.data(), 2, nullptr), DC_STATUS_TIMEOUT);
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_SUCCESS);
}

TEST_F(DcSerialSimPort, FailuresPassThroughAndLeaveTheHandleUsable)
{
	// Echoes what was written, so a later read shows which bytes really went out.
	sim.respond([](const bytes &w) { return w; });
	open("x");

	// Fails the write after one byte, so the count must be 1 along with the error, and the log
	// must show that byte alone.
	sim.fail(Op::Write, DC_STATUS_IO, 0, 1);
	size_t actual = 0;
	EXPECT_EQ(dc_serial_write(port, hex("0A0B").data(), 2, &actual), DC_STATUS_IO);
	EXPECT_EQ(actual, 1u);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Custom Write: size=1, data=0A"));
	// The fault hits a single call: the read further down works again without being reset.
	sim.fail(Op::Read, DC_STATUS_PROTOCOL);
	bytes got(1);
	EXPECT_EQ(dc_serial_read(port, got.data(), 1, &actual), DC_STATUS_PROTOCOL);
	EXPECT_EQ(actual, 0u);
	sim.fail(Op::Configure, DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_serial_configure(port, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_UNSUPPORTED);

	// Still usable.
	EXPECT_EQ(dc_serial_write(port, hex("0C").data(), 1, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_read(port, got.data(), 1, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, hex("0A")) << "the byte that did go out came back first";

	// A failing close still releases the handle (the leak checker would tell).
	sim.fail(Op::Close, DC_STATUS_IO);
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_IO);
}

namespace
{
dc_status_t read_too_much(dc_custom_io_t *, void *data, size_t size, size_t *actual)
{
	// Stays inside the buffer while filling it; just the reported count is too large.
	memset(data, 0xAB, size);
	*actual = size + 1000;
	return DC_STATUS_SUCCESS;
}
} // namespace

TEST(DcSerialCustom, CountBeyondTheBufferIsCut)
{
	dcsim::Context ctx;
	dc_custom_io_t io;
	memset(&io, 0, sizeof(io));
	// The other entries stay null and count as success, so open and close need no functions of
	// their own.
	io.serial_read = read_too_much;
	dc_context_set_custom_io(ctx, &io, nullptr);
	dc_serial_t *port = nullptr;
	ASSERT_EQ(dc_serial_open(&port, ctx, "x"), DC_STATUS_SUCCESS);
	unsigned char buf[2];
	size_t actual = 0;
	EXPECT_EQ(dc_serial_read(port, buf, sizeof(buf), &actual), DC_STATUS_SUCCESS);
	// The count is cut to the two bytes of the buffer before it is used, so the log does not dump
	// memory behind the buffer either.
	EXPECT_EQ(actual, 2u);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Custom Read: size=2, data=ABAB"));
	dc_serial_close(port);
}

TEST(DcSerialCustom, TableInstalledDuringOpenServesTheRestOfTheConnection)
{
	dcsim::Context ctx;
	SimSerial first, second;
	// While it handles the open, the first line passes the connection on to the second.
	first.hand_over_to(&second);
	first.install(ctx);
	second.respond([](const bytes &) { return hex("99"); });

	dc_serial_t *port = nullptr;
	ASSERT_EQ(dc_serial_open(&port, ctx, "bt:AA"), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_timeout(port, 500), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_write(port, hex("01").data(), 1, nullptr), DC_STATUS_SUCCESS);
	unsigned char b = 0;
	EXPECT_EQ(dc_serial_read(port, &b, 1, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(b, 0x99);
	EXPECT_EQ(dc_serial_close(port), DC_STATUS_SUCCESS);

	// The first table sees the open and nothing after it. The second sees the open as well, and
	// then the rest up to the close.
	EXPECT_EQ(first.trace(), std::vector<std::string>{"open bt:AA"});
	EXPECT_EQ(second.trace(),
		  (std::vector<std::string>{"open bt:AA", "timeout 500", "write 01", "read 1", "close"}));
}

TEST(DcSerial, NullHandleIsRefusedEverywhere)
{
	unsigned char buf[1] = {0};
	// Not zero, so that a refused read or write has to clear the count; it is set again before the
	// write for the same reason.
	size_t n = 7;
	unsigned int lines = 0;
	// Closing nothing is a success, unlike the other calls here. Cleanup code such as the
	// destructor of OpenPort relies on that.
	EXPECT_EQ(dc_serial_close(nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_configure(nullptr, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_timeout(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_halfduplex(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_latency(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_read(nullptr, buf, 1, &n), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(n, 0u);
	n = 7;
	EXPECT_EQ(dc_serial_write(nullptr, buf, 1, &n), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(n, 0u);
	EXPECT_EQ(dc_serial_flush(nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_purge(nullptr, DC_DIRECTION_ALL), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_break(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_dtr(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_rts(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_get_available(nullptr, &n), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_get_lines(nullptr, &lines), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_sleep(nullptr, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_enumerate(nullptr, nullptr), DC_STATUS_INVALIDARGS);
}

// --- native path on pseudo-terminals -------------------------------------------------------------

namespace
{

// A pseudo-terminal pair: the test plays the dive computer on the master side; the library opens
// the slave by its path. Termios calls on the master reach the slave's settings.
struct Pty {
	int master = -1;
	std::string slave;

	Pty()
	{
		// O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
		// The slave can be opened by path after grantpt and unlockpt have succeeded.
		master = posix_openpt(O_RDWR | O_NOCTTY);
		if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
			return;
		char name[128];
		// The name stays empty if a step fails, and ok() reports that; a constructor cannot use
		// ASSERT.
		if (ptsname_r(master, name, sizeof(name)) == 0)
			slave = name;
	}
	~Pty()
	{
		if (master >= 0)
			close(master);
	}
	bool ok() const { return master >= 0 && !slave.empty(); }
	// Read through the master, so the settings can still be checked after the library has closed
	// the slave.
	struct termios settings() const
	{
		struct termios t;
		memset(&t, 0, sizeof(t));
		EXPECT_EQ(tcgetattr(master, &t), 0);
		return t;
	}
	void send(const bytes &data) const
	{
		// A short write counts as a failure too, since the tests expect the whole input on the
		// line.
		ASSERT_EQ(write(master, data.data(), data.size()), (ssize_t)data.size());
	}
};

// Opens the pty's slave through the library and sets 9600 8N1, so reads see raw bytes.
struct OpenPort {
	// Declared before the context and the port, so it is destroyed last; the destructor body
	// closes the port while the terminal still exists.
	Pty pty;
	dcsim::Context ctx;
	dc_serial_t *port = nullptr;

	void open()
	{
		ASSERT_TRUE(pty.ok());
		ASSERT_EQ(dc_serial_open(&port, ctx, pty.slave.c_str()), DC_STATUS_SUCCESS);
	}
	void open_raw()
	{
		// An ASSERT that fails inside open() returns from open() alone, so its outcome has to be
		// checked here before the port is used.
		ASSERT_NO_FATAL_FAILURE(open());
		ASSERT_EQ(
		    dc_serial_configure(port, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		    DC_STATUS_SUCCESS);
	}
	// Waits (bounded) until the line holds `count` bytes.
	void wait_available(size_t count)
	{
		size_t n = 0;
		// Up to 200 rounds of 5 ms, about one second. Bytes sent to the master may take a moment
		// to show up on the slave.
		for (int i = 0; i < 200 && n < count; ++i) {
			ASSERT_EQ(dc_serial_get_available(port, &n), DC_STATUS_SUCCESS);
			if (n < count)
				usleep(5000);
		}
		// Fails if the bytes did not come in time, and also if there are more than expected.
		ASSERT_EQ(n, count);
	}
	// Harmless after a failed open, where the port is null. A test that closes the port itself
	// must set it to null, or it would be closed twice.
	~OpenPort() { dc_serial_close(port); }
};

long long since_us(std::chrono::steady_clock::time_point start)
{
	// The steady clock does not jump when the system time is set, so the time limits below hold.
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
	    .count();
}

} // namespace

TEST(DcSerialNative, ConfigureAppliesOrRefusesWithoutChange)
{
	OpenPort p;
	ASSERT_TRUE(p.pty.ok());
	ASSERT_EQ(dc_serial_open(&p.port, p.ctx, p.pty.slave.c_str()), DC_STATUS_SUCCESS);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "Open: name=" + p.pty.slave));

	EXPECT_EQ(dc_serial_configure(p.port, 9600, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_SUCCESS);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, info_configure_9600_8n1));
	struct termios t = p.pty.settings();
	EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
	EXPECT_EQ(cfgetispeed(&t), (speed_t)B9600);
	EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
	EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

	// The refused calls ask for 19200 instead of 9600, so settings applied in part before the
	// refusal would show up as a changed speed.
	const struct termios before = p.pty.settings();
	EXPECT_EQ(dc_serial_configure(p.port, 19200, 8, DC_PARITY_EVEN, DC_STOPBITS_ONEPOINTFIVE,
				      DC_FLOWCONTROL_NONE),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_configure(p.port, 19200, 9, DC_PARITY_EVEN, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
		  DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(same_settings(before, p.pty.settings()));
	EXPECT_TRUE(errors(p.ctx).empty()) << "a refused value logs nothing beyond the Configure line";
}

TEST(DcSerialNative, ReadTimeoutBoundsTheWholeCall)
{
	OpenPort p;
	p.open_raw();
	ASSERT_EQ(dc_serial_set_timeout(p.port, 1000), DC_STATUS_SUCCESS);
	// Four bytes for a read of ten: the call has to wait out its timeout and then hand over what
	// it has.
	p.pty.send(hex("01 02 03 04"));
	bytes got(10, 0);
	size_t actual = 0;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_serial_read(p.port, got.data(), got.size(), &actual), DC_STATUS_TIMEOUT);
	long long us = since_us(start);
	// The lower limit leaves some room for timer rounding, the upper one for a busy machine.
	EXPECT_GE(us, 900000);
	EXPECT_LE(us, 1500000);
	EXPECT_EQ(actual, 4u);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "Read: size=4, data=01020304"));
	EXPECT_TRUE(errors(p.ctx).empty());
}

TEST(DcSerialNative, BytesTricklingInDoNotStretchTheTimeout)
{
	OpenPort p;
	p.open_raw();
	ASSERT_EQ(dc_serial_set_timeout(p.port, 1000), DC_STATUS_SUCCESS);
	// One byte every 100 ms for 3 s: a limit on the gap between bytes would never end the read.
	const int master = p.pty.master;
	// Takes the descriptor by value and gives up on a write error. It must be joined before the
	// terminal is closed at the end of the test.
	std::thread device([master] {
		for (int i = 0; i < 30; ++i) {
			unsigned char b = (unsigned char)i;
			if (write(master, &b, 1) != 1)
				return;
			usleep(100000);
		}
	});
	// Larger than the 30 bytes the thread sends, so the read cannot end because the buffer is
	// full.
	bytes got(64, 0);
	size_t actual = 0;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_serial_read(p.port, got.data(), got.size(), &actual), DC_STATUS_TIMEOUT);
	long long us = since_us(start);
	device.join();
	EXPECT_GE(us, 900000);
	EXPECT_LE(us, 1500000);
	// About ten bytes arrive in one second at 100 ms each; the limits allow for a slow or uneven
	// scheduler.
	EXPECT_GE(actual, 5u);
	EXPECT_LE(actual, 16u);
}

TEST(DcSerialNative, ZeroTimeoutReturnsAtOnce)
{
	OpenPort p;
	p.open_raw();
	ASSERT_EQ(dc_serial_set_timeout(p.port, 0), DC_STATUS_SUCCESS);
	p.pty.send(hex("0A 0B 0C"));
	// Needed because a read with timeout 0 takes what is there at that moment; without the wait it
	// could run before the bytes arrive.
	p.wait_available(3);

	bytes got(3, 0);
	size_t actual = 0;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_serial_read(p.port, got.data(), got.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 3u);
	EXPECT_EQ(got, hex("0A0B0C"));
	// With the line now empty the same call reports a timeout and a count of zero, and still
	// leaves a log line.
	EXPECT_EQ(dc_serial_read(p.port, got.data(), got.size(), &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 0u);
	// Covers both reads together, so neither may have waited.
	EXPECT_LT(since_us(start), 200000);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "Read: size=0, data="));
}

TEST(DcSerialNative, HalfDuplexWriteWaitsForTheEcho)
{
	OpenPort p;
	// A real wait this time: no sleep hook.
	dc_context_set_sleepfunc(p.ctx, nullptr, nullptr);
	p.open_raw();
	ASSERT_EQ(dc_serial_set_halfduplex(p.port, 1), DC_STATUS_SUCCESS);
	const bytes data = hex("00 01 02 03 04 05 06 07 08 09");
	size_t actual = 0;
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(dc_serial_write(p.port, data.data(), data.size(), &actual), DC_STATUS_SUCCESS);
	// 1000000 * 10 / 9600 * 10 + 2000 microseconds, to the nearest microsecond.
	EXPECT_GE(since_us(start), 12417);
	EXPECT_EQ(actual, 10u);
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "Write: size=10, data=00010203040506070809"));
	// The wait makes up what the write itself did not take: at most 13 ms, one sleep.
	std::vector<std::string> sleeps;
	for (const auto &line : info(p.ctx))
		if (line.rfind("Sleep: value=", 0) == 0)
			sleeps.push_back(line);
	// No sleep at all is fine too: if the write itself took long enough, there is nothing left to
	// wait for.
	ASSERT_LE(sleeps.size(), 1u);
	if (!sleeps.empty()) {
		// The text before the number, "Sleep: value=", is 13 characters long. The limit of 13 is
		// the 12.4 ms rounded up.
		EXPECT_LE(std::stoi(sleeps[0].substr(13)), 13);
	}
}

TEST(DcSerialNative, HalfDuplexWithoutRateDoesNotWait)
{
	OpenPort p;
	// Opened without configure, so there is no rate from which the time of the echo could be
	// worked out. The context's sleep hook stays in place and would record a wait.
	p.open();
	ASSERT_EQ(dc_serial_set_halfduplex(p.port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_write(p.port, hex("01").data(), 1, nullptr), DC_STATUS_SUCCESS);
	EXPECT_TRUE(p.ctx.sleeps().empty());
}

TEST(DcSerialNative, OpenMissingPathGivesNoDevice)
{
	dcsim::Context ctx;
	dc_serial_t *const sentinel = reinterpret_cast<dc_serial_t *>(&ctx);
	dc_serial_t *port = sentinel;
	EXPECT_EQ(dc_serial_open(&port, ctx, "/dev/tolvenmark-no-such-port"), DC_STATUS_NODEVICE);
	EXPECT_EQ(port, sentinel);
	// The system's text and error number 2 (ENOENT) are the single line logged at error level.
	EXPECT_EQ(errors(ctx), std::vector<std::string>{"No such file or directory (2)"});
	EXPECT_EQ(dc_serial_open(&port, ctx, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(port, sentinel);
}

namespace
{

// Opens `path` through the library from a child process that runs as user nobody, so that the
// exclusive hold is honoured (root ignores it). Returns the child's status, or 1 when it could not
// drop to nobody.
int open_as_nobody(const std::string &path)
{
	// Looked up before the fork, so the child just has to switch. If there is no such user, 65534
	// is used, the usual number for it on Linux.
	const struct passwd *pw = getpwnam("nobody");
	uid_t uid = pw ? pw->pw_uid : 65534;
	gid_t gid = pw ? pw->pw_gid : 65534;
	pid_t pid = fork();
	if (pid == 0) {
		// The order matters: once the user id is given up, the process may no longer change its
		// groups. The last test makes sure that the child really is not root.
		if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || geteuid() == 0)
			_exit(1);
		// The child makes its own context with logging off, so nothing from it mixes with the
		// output of the test.
		dc_context_t *context = nullptr;
		dc_context_new(&context);
		dc_context_set_logfunc(context, nullptr, nullptr);
		dc_serial_t *port = nullptr;
		dc_status_t status = dc_serial_open(&port, context, path.c_str());
		// The port is still null if the open failed, and closing null is allowed.
		dc_serial_close(port);
		dc_context_free(context);
		// An exit code holds just 8 bits and no sign, so the status is shifted: -5 leaves as 105
		// and comes back below as 100 - 105 = -5. The codes 0 and 1 are kept for success and for a
		// failed switch of user. With _exit the child skips the exit handlers inherited from the
		// test process.
		_exit(status == DC_STATUS_SUCCESS ? 0 : 100 - (int)status);
	}
	int wstatus = 0;
	// A failed fork, a failed wait and a child killed by a signal are reported like a child that
	// could not change its user, so the caller skips the check.
	if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus))
		return 1;
	int code = WEXITSTATUS(wstatus);
	return code == 0 ? 0 : (code == 1 ? 1 : 100 - code);
}

} // namespace

TEST(DcSerialNative, PortHeldExclusivelyGivesNoAccess)
{
	OpenPort p;
	p.open();
	const std::string path = p.pty.slave;

	// An ordinary user is held off by the exclusive mode, so a second open in the same process is
	// enough and no child is needed.
	if (geteuid() != 0) {
		dc_serial_t *second = nullptr;
		EXPECT_EQ(dc_serial_open(&second, p.ctx, path.c_str()), DC_STATUS_NOACCESS);
		EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_ERROR, "Device or resource busy (16)"));
		EXPECT_EQ(dc_serial_close(p.port), DC_STATUS_SUCCESS);
		// Keeps the destructor from closing the port a second time.
		p.port = nullptr;
		ASSERT_EQ(dc_serial_open(&second, p.ctx, path.c_str()), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_serial_close(second), DC_STATUS_SUCCESS);
		return;
	}

	// Only the hold may keep the other process out, not the file mode.
	ASSERT_EQ(chmod(path.c_str(), 0666), 0);
	int held = open_as_nobody(path);
	// Closed before the result is judged, so the port is released on the skipping path as well.
	EXPECT_EQ(dc_serial_close(p.port), DC_STATUS_SUCCESS);
	p.port = nullptr;
	// 1 means that the child could not run as nobody, which says nothing about the port; the test
	// is skipped, not failed.
	if (held == 1)
		GTEST_SKIP() << "cannot run a process as user nobody here; the exclusive hold is not checked";
	EXPECT_EQ(held, DC_STATUS_NOACCESS) << "while held";
	EXPECT_EQ(open_as_nobody(path), DC_STATUS_SUCCESS) << "after close the port is free again";
}

TEST(DcSerialNative, PurgeBreakAvailableAndCloseRestoresSettings)
{
	OpenPort p;
	ASSERT_TRUE(p.pty.ok());
	// Taken before the library opens the port, as the reference for the settings that close has to
	// bring back.
	const struct termios original = p.pty.settings();
	p.open_raw();
	// Without a visible change here, the comparison at the end would pass even if close restored
	// nothing.
	ASSERT_FALSE(same_settings(original, p.pty.settings())) << "configure changed the line";

	p.pty.send(hex("01 02 03"));
	// The bytes must have reached the slave before the purge; otherwise they could arrive after it
	// and be counted.
	p.wait_available(3);
	EXPECT_EQ(dc_serial_purge(p.port, DC_DIRECTION_INPUT), DC_STATUS_SUCCESS);
	size_t available = 99;
	EXPECT_EQ(dc_serial_get_available(p.port, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 0u);
	EXPECT_EQ(dc_serial_purge(p.port, DC_DIRECTION_OUTPUT), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_purge(p.port, DC_DIRECTION_ALL), DC_STATUS_SUCCESS);
	// The directions are the bits 1 and 2 or both together, so 0 and 4 are refused here, while the
	// custom path hands on any value.
	EXPECT_EQ(dc_serial_purge(p.port, (dc_direction_t)0), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_purge(p.port, (dc_direction_t)4), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_serial_set_break(p.port, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_set_break(p.port, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_serial_sleep(p.port, 20), DC_STATUS_SUCCESS);
	// The context's hook records the 20 ms, as it does on the custom path.
	EXPECT_EQ(p.ctx.sleeps(), std::vector<unsigned int>{20});
	EXPECT_TRUE(errors(p.ctx).empty());

	EXPECT_EQ(dc_serial_close(p.port), DC_STATUS_SUCCESS);
	p.port = nullptr;
	// Possible after the close because the master is still open and shows the settings of the
	// slave.
	EXPECT_TRUE(same_settings(original, p.pty.settings()));
}

TEST(DcSerialNative, WhatAPtyCannotDoIsAnError)
{
	OpenPort p;
	p.open_raw();
	const std::string enotty = "Inappropriate ioctl for device (25)";
	// A pty has no modem lines and no driver settings (TIOCGSERIAL): DTR, RTS, a custom rate,
	// latency and line status stop there. The custom rate's divisor step is checked above
	// without a port.
	EXPECT_EQ(dc_serial_set_dtr(p.port, 1), DC_STATUS_IO);
	EXPECT_EQ(dc_serial_set_rts(p.port, 0), DC_STATUS_IO);
	EXPECT_EQ(
	    dc_serial_configure(p.port, 850000, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE),
	    DC_STATUS_IO);
	EXPECT_EQ(dc_serial_set_latency(p.port, 0), DC_STATUS_IO);
	// Four errors in the order of the calls: DTR, RTS, the custom rate and the latency. The rate
	// 850000 has no constant, so it needs the driver settings that a pty lacks.
	EXPECT_EQ(errors(p.ctx), (std::vector<std::string>{enotty, enotty, enotty, enotty}));
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "DTR: value=1"));
	EXPECT_TRUE(p.ctx.logged(DC_LOGLEVEL_INFO, "RTS: value=0"));

	// Still usable afterwards.
	ASSERT_EQ(dc_serial_set_timeout(p.port, 0), DC_STATUS_SUCCESS);
	p.pty.send(hex("7E"));
	p.wait_available(1);
	unsigned char b = 0;
	EXPECT_EQ(dc_serial_read(p.port, &b, 1, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(b, 0x7E);
}

namespace
{
void collect(const char *name, void *userdata)
{
	// Copies the name into a string, so the list does not depend on how long the pointer stays
	// valid.
	static_cast<std::vector<std::string> *>(userdata)->push_back(name);
}
} // namespace

TEST(DcSerialNative, EnumerateListsExactlyTheSerialDevices)
{
	std::vector<std::string> listed;
	ASSERT_EQ(dc_serial_enumerate(collect, &listed), DC_STATUS_SUCCESS);

	// The expected list is built from the machine's own device nodes, so the test also holds where
	// there are none and both lists are empty.
	std::vector<std::string> expected;
	for (const char *pattern : {"/dev/ttyS*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/rfcomm*"}) {
		glob_t g;
		// A pattern without a match makes glob return an error, and that pattern then adds
		// nothing.
		if (glob(pattern, 0, nullptr, &g) == 0)
			for (size_t i = 0; i < g.gl_pathc; ++i)
				expected.push_back(g.gl_pathv[i]);
		globfree(&g);
	}
	// The order of the listing is not part of the check. Vectors are compared, not sets, so a
	// device listed twice would fail.
	std::sort(listed.begin(), listed.end());
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(listed, expected);
}

// --- descriptor lookup for driver tests -------------------------------------------------------

TEST(DcSimDescriptors, LookUpByVendorAndProductOrFamily)
{
	const dc_descriptor_t *d = dcsim::find_descriptor("Suunto", "Spyder");
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(dc_descriptor_get_type(d), DC_FAMILY_SUUNTO_VYPER);
	// The product name is matched with regard to case.
	EXPECT_EQ(dcsim::find_descriptor("Suunto", "spyder"), nullptr);
	EXPECT_EQ(dcsim::find_descriptor("Nobody", "Spyder"), nullptr);
	const dc_descriptor_t *first = dcsim::first_of_family(DC_FAMILY_SUUNTO_EON);
	ASSERT_NE(first, nullptr);
	EXPECT_STREQ(dc_descriptor_get_product(first), "Eon");
	// The null family belongs to no descriptor, so the search runs through and returns null.
	EXPECT_EQ(dcsim::first_of_family(DC_FAMILY_NULL), nullptr);
}

TEST(DcSerialNative, NoDumpLogsTheSizeOfWritesOnly)
{
	OpenPort p;
	p.open_raw();
	// The switch can be changed between writes: the first is logged by size alone, the second with
	// its data.
	ASSERT_EQ(dc_serial_set_nodump(p.port, 1), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_serial_write(p.port, hex("01 02 03").data(), 3, nullptr), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_serial_set_nodump(p.port, 0), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_serial_write(p.port, hex("04").data(), 1, nullptr), DC_STATUS_SUCCESS);
	// Reads are dumped whatever the switch says.
	ASSERT_EQ(dc_serial_set_nodump(p.port, 1), DC_STATUS_SUCCESS);
	p.pty.send(hex("7A"));
	ASSERT_EQ(dc_serial_set_timeout(p.port, 1000), DC_STATUS_SUCCESS);
	unsigned char byte = 0;
	ASSERT_EQ(dc_serial_read(p.port, &byte, 1, nullptr), DC_STATUS_SUCCESS);

	std::vector<std::string> info = p.ctx.messages(DC_LOGLEVEL_INFO);
	// Counted, not just searched for, so a write logged once with and once without its data would
	// not go unnoticed.
	EXPECT_EQ(std::count(info.begin(), info.end(), "Write: size=3"), 1);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Write: size=1, data=04"), 1);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Read: size=1, data=7A"), 1);
	// The data of the first write must not turn up in any other line either.
	for (const auto &line : info)
		EXPECT_EQ(line.find("010203"), std::string::npos) << line;
	EXPECT_EQ(dc_serial_set_nodump(nullptr, 1), DC_STATUS_INVALIDARGS);
}
