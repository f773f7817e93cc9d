/*
 * Drives the IrDA transport through its C interface and checks the status, the output arguments,
 * the log lines and the socket calls it makes. Nearly all cases create a SimIrda first, queue its
 * answers or failures, and only then open the handle, so that the open and the queries meet the
 * simulated stack. Discovery results travel through the collect callback into a vector, while the
 * peer descriptor plays the device's end of the line. The Context records messages and sleeps,
 * which is how retries and waits are checked.
 */
#include "irda.h"

#include "irda-compat.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/irdastack.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using dcsim::bytes;

// One reported device. The name is held as a std::string so that it is compared by content and
// outlives the callback.
struct Found {
	unsigned int address;
	std::string name;
	unsigned int charset;
	unsigned int hints;
};

// Userdata must point to a vector of Found; it is dereferenced without a check. The name has to
// arrive terminated, because the string is built from a plain char pointer.
void collect(unsigned int address, const char *name, unsigned int charset, unsigned int hints, void *userdata)
{
	static_cast<std::vector<Found> *>(userdata)->push_back({address, name, charset, hints});
}

// Opens the transport's socket through the stand-in stack.
dc_irda_t *open_irda(dcsim::Context &ctx)
{
	// EXPECT is used because gtest's ASSERT macros need a function returning void. If the open
	// fails, the caller goes on with a null handle.
	dc_irda_t *irda = nullptr;
	EXPECT_EQ(dc_irda_open(&irda, ctx), DC_STATUS_SUCCESS);
	return irda;
}

// Loops because one read may return fewer bytes than asked for. End of stream or an error ends it
// early, and the result is cut to what came, so a comparison with the expected bytes fails instead
// of matching padding.
bytes read_exactly(int fd, size_t size)
{
	bytes data(size);
	size_t got = 0;
	while (got < size) {
		ssize_t n = read(fd, data.data() + got, size - got);
		if (n <= 0)
			break;
		got += (size_t)n;
	}
	data.resize(got);
	return data;
}

} // namespace

// No SimIrda is created here, so the open reaches the running kernel. The result depends on the
// machine, hence the probe and the skip.
TEST(DcIrda, OpenOnThisSystemReportsTheMissingAddressFamily)
{
	int probe = socket(AF_IRDA, SOCK_STREAM, 0);
	if (probe >= 0) {
		close(probe);
		GTEST_SKIP() << "this kernel has IrDA sockets";
	}
	dcsim::Context ctx;
	// A marker value that is never dereferenced. Finding it unchanged afterwards shows that a
	// failed open does not write to the output pointer.
	dc_irda_t *irda = reinterpret_cast<dc_irda_t *>(0x1);
	EXPECT_EQ(dc_irda_open(&irda, ctx), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(irda, reinterpret_cast<dc_irda_t *>(0x1));
	// Text and number are written out here, unlike the later cases that build them from strerror,
	// so this line is tied to Linux numbering and its C library's wording.
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
		  std::vector<std::string>{"Address family not supported by protocol (97)"});
}

TEST(DcIrda, SystemErrorsOfOpenAndDiscoveryAreLoggedAndMapped)
{
	// The first four errors have a status of their own; EMFILE and EBUSY show that others fall
	// back to DC_STATUS_IO.
	struct {
		int errcode;
		dc_status_t status;
	} cases[] = {
	    {ENOMEM, DC_STATUS_NOMEMORY},    {EACCES, DC_STATUS_NOACCESS},
	    {EINVAL, DC_STATUS_INVALIDARGS}, {EAFNOSUPPORT, DC_STATUS_UNSUPPORTED},
	    {EMFILE, DC_STATUS_IO},	     {EBUSY, DC_STATUS_IO},
	};
	for (const auto &c : cases) {
		// Builds the expected log line in the form "text (number)"; for ENOMEM on Linux the number
		// is 12.
		const std::string text =
		    std::string(strerror(c.errcode)) + " (" + std::to_string(c.errcode) + ")";
		{
			dcsim::SimIrda irda;
			dcsim::Context ctx;
			irda.fail_socket(c.errcode);
			dc_irda_t *handle = nullptr;
			EXPECT_EQ(dc_irda_open(&handle, ctx), c.status) << c.errcode;
			EXPECT_EQ(handle, nullptr);
			EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{text});
		}
		{
			dcsim::SimIrda irda;
			dcsim::Context ctx;
			// A device is present, but the queued error answers the first query. An error other
			// than EAGAIN must end discovery at once: one query, no sleep and no device reported.
			irda.answer_error(c.errcode);
			irda.add_device({0x11223344, "Smart", 0, {0, 0}});
			dc_irda_t *handle = open_irda(ctx);
			std::vector<Found> found;
			EXPECT_EQ(dc_irda_discover(handle, collect, &found), c.status) << c.errcode;
			EXPECT_TRUE(found.empty());
			EXPECT_EQ(irda.queries(), 1u);
			EXPECT_TRUE(ctx.sleeps().empty());
			EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{text});
			EXPECT_EQ(dc_irda_close(handle), DC_STATUS_SUCCESS);
		}
	}
}

TEST(DcIrda, DiscoveryWithNoDeviceQueriesFiveTimesOverFourSeconds)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	// "Try again" is no device yet, like an empty list.
	irda.answer_error(EAGAIN);
	// Together with the EAGAIN before and after, this queues four answers. The fifth query finds
	// nothing queued and no device added, so it comes back without a device as well.
	irda.answer_empty(2);
	irda.answer_error(EAGAIN);
	dc_irda_t *handle = open_irda(ctx);
	std::vector<Found> found;
	EXPECT_EQ(dc_irda_discover(handle, collect, &found), DC_STATUS_SUCCESS);
	EXPECT_EQ(irda.queries(), 5u);
	// The pauses lie between queries, so five queries give four sleeps of 1000 ms, and none
	// follows the last query.
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{1000, 1000, 1000, 1000}));
	EXPECT_TRUE(found.empty());
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
	dc_irda_close(handle);
}

TEST(DcIrda, DiscoveryReportsEachDeviceInListOrder)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	irda.answer_empty(2); // the devices answer on the third query
	irda.add_device({0x12345678, "Aladin Smart Com", 0x00, {0x82, 0x04}});
	// A nickname that fills its whole field has no terminator.
	irda.add_device({0xCAFEF00D, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0xFF, {0x00, 0x01}});
	dc_irda_t *handle = open_irda(ctx);
	EXPECT_EQ(irda.socket_domain(), AF_IRDA);
	// The mask drops flags such as SOCK_CLOEXEC, which Linux lets callers combine with the type
	// above its low byte.
	EXPECT_EQ(irda.socket_type() & 0xFF, SOCK_STREAM);

	std::vector<Found> found;
	EXPECT_EQ(dc_irda_discover(handle, collect, &found), DC_STATUS_SUCCESS);
	EXPECT_EQ(irda.queries(), 3u);
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{1000, 1000}));
	ASSERT_EQ(found.size(), 2u);
	EXPECT_EQ(found[0].address, 0x12345678u);
	EXPECT_EQ(found[0].name, "Aladin Smart Com");
	EXPECT_EQ(found[0].charset, 0x00u);
	// The two hint bytes are joined with the first one high: 0x82 and 0x04 give 0x8204.
	EXPECT_EQ(found[0].hints, 0x8204u);
	EXPECT_EQ(found[1].address, 0xCAFEF00Du);
	// The nickname field holds 22 bytes, so the 26 letters end at V. The driver has to add the
	// terminator itself before it hands the name on.
	EXPECT_EQ(found[1].name, "ABCDEFGHIJKLMNOPQRSTUV");
	EXPECT_EQ(found[1].hints, 0x0001u);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
		  (std::vector<std::string>{
		      "Discover: address=12345678, name=Aladin Smart Com, charset=00, hints=8204",
		      "Discover: address=cafef00d, name=ABCDEFGHIJKLMNOPQRSTUV, charset=ff, hints=0001",
		  }));

	// Without a callback the devices are only looked up.
	ctx.clear_log();
	// The log was just cleared, so the two messages counted next come from this call and show that
	// the devices are still listed.
	EXPECT_EQ(dc_irda_discover(handle, nullptr, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO).size(), 2u);
	dc_irda_close(handle);
}

TEST(DcIrda, DiscoveryBelievesNoCountBeyondTheListOrTheAnswer)
{
	std::vector<dcsim::IrdaDevice> twenty;
	// Addresses run from 0x100 to 0x113, so an address tells the device's place in the list.
	for (unsigned int i = 0; i < 20; ++i)
		twenty.push_back({0x100u + i, "Dev" + std::to_string(i), 0, {0, 0}});
	bytes list = dcsim::SimIrda::device_list(twenty);
	bytes three = dcsim::SimIrda::device_list({twenty[0], twenty[1], twenty[2]});
	bytes claims_many = dcsim::SimIrda::device_list({twenty[0]});
	// The count sits in the first four bytes, low byte first. FF 00 makes it 255, while the data
	// still ends after one entry.
	claims_many[0] = 0xFF; // count 255, one entry
	claims_many[1] = 0x00;

	// The number of devices reported is the smallest of the stated count, the room for 16 and the
	// entries that fit the answered length.
	struct {
		const char *what;
		bytes answer;
		// Length the stack reports for the answer, which may be less than the bytes supplied. For
		// the second case, 4 + 36 = 40 bytes hold the count and one entry out of three.
		unsigned int length;
		size_t expect;
	} cases[] = {
	    {"twenty devices, room for sixteen", list, (unsigned int)list.size(), 16},
	    {"three stated, one entry answered", three, 4 + 36, 1},
	    {"count 255 in a short answer", claims_many, (unsigned int)claims_many.size(), 1},
	};
	for (const auto &c : cases) {
		dcsim::SimIrda irda;
		dcsim::Context ctx;
		irda.answer_raw(c.answer, c.length);
		dc_irda_t *handle = open_irda(ctx);
		std::vector<Found> found;
		EXPECT_EQ(dc_irda_discover(handle, collect, &found), DC_STATUS_SUCCESS) << c.what;
		ASSERT_EQ(found.size(), c.expect) << c.what;
		// Consecutive addresses show that the entries kept are the first ones, in order.
		for (size_t i = 0; i < found.size(); ++i)
			EXPECT_EQ(found[i].address, 0x100u + i) << c.what;
		dc_irda_close(handle);
	}

	// An answer too short for its count field is no device.
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	// Read as a count, these bytes would suggest one device, but two bytes cannot hold the
	// four-byte field. The query counts as empty, and the four empty answers after it fill up the
	// five tries.
	irda.answer_raw(bytes{1, 0}, 2);
	irda.answer_empty(4);
	dc_irda_t *handle = open_irda(ctx);
	std::vector<Found> found;
	EXPECT_EQ(dc_irda_discover(handle, collect, &found), DC_STATUS_SUCCESS);
	EXPECT_TRUE(found.empty());
	EXPECT_EQ(irda.queries(), 5u);
	dc_irda_close(handle);
}

TEST(DcIrda, ConnectAddressesTheDeviceByLsapOrServiceName)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	dc_irda_t *handle = open_irda(ctx);
	EXPECT_EQ(dc_irda_connect_lsap(handle, 0x12345678, 1), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_irda_connect_name(handle, 0xABCDEF01, "IrDA:IrCOMM"), DC_STATUS_SUCCESS);
	// A null service name is accepted and treated like an empty one, both in the address and in
	// the log.
	EXPECT_EQ(dc_irda_connect_name(handle, 0x1, nullptr), DC_STATUS_SUCCESS);
	// A service name longer than its field is cut at 25 characters.
	EXPECT_EQ(dc_irda_connect_name(handle, 0x2, "0123456789012345678901234567890"), DC_STATUS_SUCCESS);

	const auto &c = irda.connects();
	ASSERT_EQ(c.size(), 4u);
	EXPECT_EQ(c[0].family, AF_IRDA);
	EXPECT_EQ(c[0].address, 0x12345678u);
	EXPECT_EQ(c[0].lsap, 1u);
	EXPECT_EQ(c[0].name, "");
	EXPECT_EQ(c[1].address, 0xABCDEF01u);
	// The two ways of addressing exclude each other: a connect by name leaves the LSAP at 0, and a
	// connect by LSAP leaves the name empty.
	EXPECT_EQ(c[1].lsap, 0u);
	EXPECT_EQ(c[1].name, "IrDA:IrCOMM");
	EXPECT_EQ(c[2].name, "");
	EXPECT_EQ(c[3].name, "0123456789012345678901234");
	// The log shows the name as the caller passed it, all 31 characters, although the address
	// carries 25.
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
		  (std::vector<std::string>{
		      "Connect: address=12345678, lsap=1",
		      "Connect: address=abcdef01, name=IrDA:IrCOMM",
		      "Connect: address=00000001, name=",
		      "Connect: address=00000002, name=0123456789012345678901234567890",
		  }));

	irda.fail_connect(ECONNREFUSED);
	EXPECT_EQ(dc_irda_connect_lsap(handle, 0x12345678, 1), DC_STATUS_IO);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
		  std::vector<std::string>{std::string(strerror(ECONNREFUSED)) + " (" +
					   std::to_string(ECONNREFUSED) + ")"});
	dc_irda_close(handle);
}

TEST(DcIrda, ReadTimeoutBoundsEachWaitNotTheWholeRead)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	// Four bytes 300 ms apart take longer than the 1000 ms limit, but no single wait does.
	irda.play([](int fd) {
		for (unsigned char b : {0x01, 0x02, 0x03, 0x04}) {
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			// Ends the player when the handle's side no longer accepts bytes.
			if (write(fd, &b, 1) != 1)
				return;
		}
	});
	dc_irda_t *handle = open_irda(ctx);
	ASSERT_EQ(dc_irda_set_timeout(handle, 1000), DC_STATUS_SUCCESS);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Timeout: value=1000"));
	// Removes the timeout message, since the read's log is compared as a whole list below.
	ctx.clear_log();

	unsigned char data[4] = {};
	// A value the read cannot produce, so a count left unwritten would show.
	size_t actual = 99;
	EXPECT_EQ(dc_irda_read(handle, data, sizeof(data), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 4u);
	EXPECT_EQ(dcsim::to_hex(data, sizeof(data)), "01020304");
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO), std::vector<std::string>{"Read: size=4, data=01020304"});
	irda.join();
	dc_irda_close(handle);
}

TEST(DcIrda, ShortReadTimesOutWithTheBytesThatArrived)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	dc_irda_t *handle = open_irda(ctx);
	// The bytes are already waiting before the read starts, so the 20 ms limit is spent on the two
	// missing ones.
	ASSERT_EQ(write(irda.peer(), "\xAA\xBB", 2), 2);
	dc_irda_set_timeout(handle, 20);

	size_t available = 0;
	EXPECT_EQ(dc_irda_get_available(handle, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 2u);

	unsigned char data[4] = {};
	size_t actual = 0;
	EXPECT_EQ(dc_irda_read(handle, data, sizeof(data), &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 2u);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Read: size=2, data=AABB"));

	// Timeout 0 takes what is there and returns at once.
	dc_irda_set_timeout(handle, 0);
	// The previous read took both bytes, so nothing is left. The count must drop from 2 to 0 and
	// not keep its old value.
	EXPECT_EQ(dc_irda_read(handle, data, 1, &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 0u);

	// A device that hangs up ends a read that waits without limit.
	dc_irda_set_timeout(handle, -1);
	ASSERT_EQ(write(irda.peer(), "\x01", 1), 1);
	irda.hang_up();
	// The end of the stream is reported as a timeout with the one byte that came, not as an I/O
	// error. If the driver missed it, this call would block forever.
	EXPECT_EQ(dc_irda_read(handle, data, sizeof(data), &actual), DC_STATUS_TIMEOUT);
	EXPECT_EQ(actual, 1u);
	dc_irda_close(handle);
}

TEST(DcIrda, WriteSendsEverythingAndFailsCleanlyOnAClosedPeer)
{
	dcsim::SimIrda irda;
	dcsim::Context ctx;
	dc_irda_t *handle = open_irda(ctx);
	const bytes command = dcsim::hex("1B 10 27 00 00");
	size_t actual = 0;
	EXPECT_EQ(dc_irda_write(handle, command.data(), command.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, command.size());
	EXPECT_EQ(read_exactly(irda.peer(), command.size()), command);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Write: size=5, data=1B10270000"));

	// The device went away: an error, not a signal that ends the program.
	irda.hang_up();
	ctx.clear_log();
	EXPECT_EQ(dc_irda_write(handle, command.data(), command.size(), &actual), DC_STATUS_IO);
	// The count still held 5 from the successful write, so 0 shows that the failing call resets
	// it.
	EXPECT_EQ(actual, 0u);
	EXPECT_EQ(
	    ctx.messages(DC_LOGLEVEL_ERROR),
	    std::vector<std::string>{std::string(strerror(EPIPE)) + " (" + std::to_string(EPIPE) + ")"});
	EXPECT_EQ(dc_irda_close(handle), DC_STATUS_SUCCESS);
}

TEST(DcIrda, NullHandleIsRefused)
{
	unsigned char data[1];
	// Starts at a nonzero value to show that read and write clear the count even when they refuse
	// the handle.
	size_t actual = 7;
	EXPECT_EQ(dc_irda_open(nullptr, nullptr), DC_STATUS_INVALIDARGS);
	// Closing null succeeds, so cleanup code may call it without checking.
	EXPECT_EQ(dc_irda_close(nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_irda_set_timeout(nullptr, 10), DC_STATUS_INVALIDARGS);
	// The collector gets no vector here and would crash if called, so the handle must be refused
	// before any callback.
	EXPECT_EQ(dc_irda_discover(nullptr, collect, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_irda_connect_lsap(nullptr, 1, 1), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_irda_connect_name(nullptr, 1, "x"), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_irda_get_available(nullptr, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_irda_read(nullptr, data, 1, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(actual, 0u);
	actual = 7;
	EXPECT_EQ(dc_irda_write(nullptr, data, 1, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(actual, 0u);
}
