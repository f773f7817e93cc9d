// The USB HID transport against the scripted libusb stand-in linked into this binary.
#include "usbhid.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/fakeusb.h"

#include "dclib/custom_io.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

namespace
{

using dcsim::bytes;
using dcsim::FakeAltSetting;
using dcsim::FakeEndpoint;
using dcsim::FakeUsb;
using dcsim::FakeUsbDevice;
using Call = dcsim::FakeUsb::Call;

constexpr unsigned char interrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;
constexpr unsigned char bulk = LIBUSB_TRANSFER_TYPE_BULK;

// One HID interface with an interrupt endpoint each way, as the EON Steel and G2 have.
FakeUsbDevice hid_device(uint16_t vid = 0x1493, uint16_t pid = 0x0030)
{
	// The braces nest as interfaces, alternate settings, then number, class and endpoints. Class 3
	// is HID. Bit 7 of an endpoint address gives the direction, so 0x81 is input endpoint 1 and
	// 0x02 is output endpoint 2.
	return {vid, pid, {{{0, 3, {{0x81, interrupt}, {0x02, interrupt}}}}}};
}

// The tests share one fake, which is reset before each of them. TearDown requires that nothing is
// still held, so a test that opens a handle must close it, directly or through the custom I/O
// table, before its body ends.
class DcUsbhidFake : public testing::Test
{
      protected:
	void SetUp() override { usb().reset(); }
	void TearDown() override
	{
		EXPECT_EQ(usb().leaks(), "");
		EXPECT_EQ(dc_usbhid_context_refcount(), 0u);
	}
	static FakeUsb &usb() { return dcsim::fake_usb(); }

	// Clears the trace and the log after opening, so a test compares only the calls and messages
	// it causes itself. The caller owns the handle and must close it.
	dc_usbhid_t *open_device()
	{
		usb().add_device(hid_device());
		dc_usbhid_t *usbhid = nullptr;
		EXPECT_EQ(dc_usbhid_open(&usbhid, ctx, 0x1493, 0x0030), DC_STATUS_SUCCESS);
		usb().clear_trace();
		ctx.clear_log();
		return usbhid;
	}

	dcsim::Context ctx;
};

} // namespace

// Each case describes one device's interfaces and expects either the chosen interface and
// endpoints or the error. Only class 3 settings qualify, and within the chosen setting the first
// interrupt endpoint of each direction is taken: with 83 and 04 as bulk, followed by 02, 81, 85
// and 06 as interrupt, the result is 81,02.
TEST_F(DcUsbhidFake, OpenTakesTheFirstHidSettingAndItsFirstInterruptEndpoints)
{
	struct {
		const char *what;
		std::vector<dcsim::FakeInterface> interfaces;
		dc_status_t status;
		std::string message; // info line on success, error line on failure
	} cases[] = {
	    {"one HID interface",
	     {{{0, 3, {{0x81, interrupt}, {0x02, interrupt}}}}},
	     DC_STATUS_SUCCESS,
	     "Open: interface=0, endpoints=81,02"},
	    {"HID after a vendor interface",
	     {{{0, 0xFF, {{0x81, interrupt}, {0x01, interrupt}}}},
	      {{1, 3, {{0x83, interrupt}, {0x04, interrupt}}}}},
	     DC_STATUS_SUCCESS,
	     "Open: interface=1, endpoints=83,04"},
	    {"HID in the second alternate setting",
	     {{{2, 0x0A, {}}, {2, 3, {{0x82, interrupt}, {0x03, interrupt}}}},
	      {{3, 3, {{0x84, interrupt}, {0x05, interrupt}}}}},
	     DC_STATUS_SUCCESS,
	     "Open: interface=2, endpoints=82,03"},
	    {"bulk endpoints are passed over, first of each direction wins",
	     {{{0,
		3,
		{{0x83, bulk},
		 {0x04, bulk},
		 {0x02, interrupt},
		 {0x81, interrupt},
		 {0x85, interrupt},
		 {0x06, interrupt}}}}},
	     DC_STATUS_SUCCESS,
	     "Open: interface=0, endpoints=81,02"},
	    {"no HID interface",
	     {{{0, 0xFF, {{0x81, interrupt}, {0x02, interrupt}}}}},
	     DC_STATUS_IO,
	     "No HID interface found."},
	    {"no interfaces at all", {}, DC_STATUS_IO, "No HID interface found."},
	    {"only an input endpoint",
	     {{{0, 3, {{0x81, interrupt}, {0x02, bulk}}}}},
	     DC_STATUS_IO,
	     "No interrupt endpoints found."},
	    {"only an output endpoint",
	     {{{0, 3, {{0x02, interrupt}}}}},
	     DC_STATUS_IO,
	     "No interrupt endpoints found."},
	};
	for (const auto &c : cases) {
		usb().reset();
		ctx.clear_log();
		usb().add_device({0x1234, 0x5678, {}}); // another vendor's device first
		usb().add_device({0x1493, 0x0030, c.interfaces});
		// In the failing cases this device would open without trouble, so the expected error also
		// proves that the search stops at the first match on vendor and product.
		usb().add_device(hid_device()); // a second computer of the same kind is not taken
		dc_usbhid_t *usbhid = nullptr;
		// Must be an ASSERT, because the success branch below dereferences the handle.
		ASSERT_EQ(dc_usbhid_open(&usbhid, ctx, 0x1493, 0x0030), c.status) << c.what;
		if (c.status == DC_STATUS_SUCCESS) {
			// The extra parentheses keep the preprocessor from splitting the macro's arguments at
			// the comma inside the braces.
			EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
				  (std::vector<std::string>{"Open: vid=1493, pid=0030", c.message}))
			    << c.what;
			// libusb takes a timeout of 0 as no limit, so a fresh handle waits indefinitely until
			// a timeout is set.
			EXPECT_EQ(usbhid->timeout, 0);
			EXPECT_EQ(usb().trace("claim"),
				  std::vector<std::string>{"claim " + std::to_string(usbhid->interface)});
			EXPECT_EQ(usb().leaks(), "1 context, 1 device handle, 1 claimed interface") << c.what;
			EXPECT_EQ(dc_usbhid_close(usbhid), DC_STATUS_SUCCESS);
		} else {
			EXPECT_EQ(usbhid, nullptr);
			EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.message})
			    << c.what;
			// Interfaces and endpoints are judged from the descriptors alone, so an unsuitable
			// device is rejected before it is ever opened.
			EXPECT_TRUE(usb().trace("open").empty()) << c.what;
		}
		EXPECT_EQ(usb().leaks(), "") << c.what;
		EXPECT_EQ(usb().trace("init").size(), usb().trace("exit").size()) << c.what;
	}
}

// Makes one libusb call fail per case, walking through the open sequence from init to claim. The
// table also fixes the status mapping: ACCESS and BUSY become NOACCESS, NO_DEVICE and NOT_FOUND
// become NODEVICE, while OTHER, IO and PIPE all end as IO.
TEST_F(DcUsbhidFake, LibusbFailuresGiveTheirMessageAndStatusAndReleaseEverything)
{
	struct {
		Call call;
		int rc;
		dc_status_t status;
		std::string message;
	} cases[] = {
	    {Call::Init, LIBUSB_ERROR_NO_MEM, DC_STATUS_NOMEMORY,
	     "Failed to initialize usb support (LIBUSB_ERROR_NO_MEM)."},
	    {Call::Init, LIBUSB_ERROR_OTHER, DC_STATUS_IO,
	     "Failed to initialize usb support (LIBUSB_ERROR_OTHER)."},
	    {Call::GetDeviceList, LIBUSB_ERROR_IO, DC_STATUS_IO,
	     "Failed to enumerate the usb devices (LIBUSB_ERROR_IO)."},
	    {Call::GetDeviceList, LIBUSB_ERROR_NO_MEM, DC_STATUS_NOMEMORY,
	     "Failed to enumerate the usb devices (LIBUSB_ERROR_NO_MEM)."},
	    {Call::GetDeviceDescriptor, LIBUSB_ERROR_OTHER, DC_STATUS_IO,
	     "Failed to get the device descriptor (LIBUSB_ERROR_OTHER)."},
	    {Call::GetActiveConfigDescriptor, LIBUSB_ERROR_NOT_FOUND, DC_STATUS_NODEVICE,
	     "Failed to get the configuration descriptor (LIBUSB_ERROR_NOT_FOUND)."},
	    {Call::Open, LIBUSB_ERROR_ACCESS, DC_STATUS_NOACCESS,
	     "Failed to open the usb device (LIBUSB_ERROR_ACCESS)."},
	    {Call::Open, LIBUSB_ERROR_NO_DEVICE, DC_STATUS_NODEVICE,
	     "Failed to open the usb device (LIBUSB_ERROR_NO_DEVICE)."},
	    {Call::Open, LIBUSB_ERROR_TIMEOUT, DC_STATUS_TIMEOUT,
	     "Failed to open the usb device (LIBUSB_ERROR_TIMEOUT)."},
	    {Call::ClaimInterface, LIBUSB_ERROR_BUSY, DC_STATUS_NOACCESS,
	     "Failed to claim the usb interface (LIBUSB_ERROR_BUSY)."},
	    {Call::ClaimInterface, LIBUSB_ERROR_INVALID_PARAM, DC_STATUS_INVALIDARGS,
	     "Failed to claim the usb interface (LIBUSB_ERROR_INVALID_PARAM)."},
	    {Call::ClaimInterface, LIBUSB_ERROR_PIPE, DC_STATUS_IO,
	     "Failed to claim the usb interface (LIBUSB_ERROR_PIPE)."},
	};
	for (const auto &c : cases) {
		// Starts each case with an empty trace; otherwise the exit calls of earlier cases would
		// add up and break the count at the end of the loop.
		usb().reset();
		ctx.clear_log();
		usb().add_device(hid_device());
		usb().fail(c.call, c.rc);
		dc_usbhid_t *usbhid = nullptr;
		EXPECT_EQ(dc_usbhid_open(&usbhid, ctx, 0x1493, 0x0030), c.status) << c.message;
		EXPECT_EQ(usbhid, nullptr);
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.message});
		// The later the failure, the more there is to undo: a failed claim comes when the context
		// and the device handle already exist, and both must be gone here.
		EXPECT_EQ(usb().leaks(), "") << c.message;
		EXPECT_EQ(dc_usbhid_context_refcount(), 0u) << c.message;
		// A failed creation leaves no context to destroy; every other failure destroys its one.
		EXPECT_EQ(usb().trace("exit").size(), c.call == Call::Init ? 0u : 1u) << c.message;
	}
}

// The count follows the open handles: two opens give 2, a failed third open leaves 2, and only the
// second close brings it to 0 and destroys the context.
TEST_F(DcUsbhidFake, OneContextServesEveryOpenHandleUntilTheLastCloses)
{
	usb().add_device(hid_device(0x1493, 0x0030));
	usb().add_device(hid_device(0x1493, 0x0031));
	dc_usbhid_t *a = nullptr, *b = nullptr;
	ASSERT_EQ(dc_usbhid_open(&a, ctx, 0x1493, 0x0030), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_usbhid_open(&b, ctx, 0x1493, 0x0031), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_usbhid_context_refcount(), 2u);
	// A failure while others hold the context leaves it to them.
	dc_usbhid_t *c = nullptr;
	EXPECT_EQ(dc_usbhid_open(&c, ctx, 0x1493, 0x0032), DC_STATUS_NODEVICE);
	EXPECT_EQ(dc_usbhid_context_refcount(), 2u);
	dc_usbhid_close(a);
	// Closing the first handle releases its own interface and device but not the context, which
	// the second handle still uses.
	EXPECT_EQ(usb().leaks(), "1 context, 1 device handle, 1 claimed interface");
	dc_usbhid_close(b);
	// Three opens, one of them failed, have created the context just once.
	EXPECT_EQ(usb().trace("init").size(), 1u);
	EXPECT_EQ(usb().trace("exit").size(), 1u);
	EXPECT_EQ(usb().trace("release"), std::vector<std::string>(2, "release 0"));
}

// The cases run in order on one handle, and the stored value carries over: 250 is kept, 0 is
// refused and leaves 250, -5 is stored as 0, and 5000 replaces that. Zero cannot be passed on as
// "do not wait", since libusb reads it as no limit.
TEST_F(DcUsbhidFake, TimeoutZeroIsRefusedAndNegativeWaitsWithoutLimit)
{
	dc_usbhid_t *usbhid = open_device();
	struct {
		int value;
		dc_status_t status;
		int stored;
	} cases[] = {
	    {250, DC_STATUS_SUCCESS, 250},
	    {0, DC_STATUS_UNSUPPORTED, 250},
	    {-5, DC_STATUS_SUCCESS, 0},
	    {5000, DC_STATUS_SUCCESS, 5000},
	};
	for (const auto &c : cases) {
		ctx.clear_log();
		EXPECT_EQ(dc_usbhid_set_timeout(usbhid, c.value), c.status) << c.value;
		EXPECT_EQ(usbhid->timeout, c.stored) << c.value;
		// The requested value is logged even when it is refused, and a negative one appears as
		// given, not as the stored 0.
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
			  std::vector<std::string>{"Timeout: value=" + std::to_string(c.value)});
	}
	// Reads wait as long as the handle says.
	unsigned char report[64];
	// Only the timeout in the trace matters here, so the result is ignored; passing null for the
	// count is allowed.
	dc_usbhid_read(usbhid, report, sizeof(report), nullptr);
	EXPECT_EQ(usb().trace("interrupt"), std::vector<std::string>{"interrupt 81 size=64 timeout=5000"});
	dc_usbhid_close(usbhid);
}

TEST_F(DcUsbhidFake, WriteDropsTheReportNumberFromTheTransferButCountsIt)
{
	dc_usbhid_t *usbhid = open_device();
	// One report number of 0 followed by 64 payload bytes numbered 1 to 64, so a shifted or
	// shortened transfer would show in the comparison.
	bytes report(65, 0x00);
	for (size_t i = 1; i < report.size(); ++i)
		report[i] = (unsigned char)i;
	size_t actual = 0;
	EXPECT_EQ(dc_usbhid_write(usbhid, report.data(), report.size(), &actual), DC_STATUS_SUCCESS);
	// 64 bytes go over the wire and the dropped report number adds one, so the caller sees its
	// full size of 65 accounted for.
	EXPECT_EQ(actual, 65u);
	ASSERT_EQ(usb().written().size(), 1u);
	EXPECT_EQ(usb().written()[0], bytes(report.begin() + 1, report.end()));
	EXPECT_EQ(usb().trace("interrupt")[0],
		  "interrupt 02 data=" + dcsim::to_hex(usb().written()[0]) + " timeout=0");
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
		  std::vector<std::string>{"Write: size=65, data=" + dcsim::to_hex(report)});

	// Without a leading report number every byte is sent.
	const bytes plain = dcsim::hex("3F 02 0A 0B");
	EXPECT_EQ(dc_usbhid_write(usbhid, plain.data(), plain.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 4u);
	EXPECT_EQ(usb().written()[1], plain);

	// Nothing to send.
	EXPECT_EQ(dc_usbhid_write(usbhid, nullptr, 0, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 0u);
	EXPECT_EQ(usb().written().size(), 2u);

	// A failed transfer counts only what went out, without the report number.
	ctx.clear_log();
	// The last argument is the number of bytes the fake reports as moved. On this failure 10 stays
	// 10, whereas a successful transfer of this report would have one added.
	usb().fail(Call::InterruptOut, LIBUSB_ERROR_PIPE, 0, 10);
	EXPECT_EQ(dc_usbhid_write(usbhid, report.data(), report.size(), &actual), DC_STATUS_IO);
	EXPECT_EQ(actual, 10u);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
		  std::vector<std::string>{"Usb write interrupt transfer failed (LIBUSB_ERROR_PIPE)."});
	dc_usbhid_close(usbhid);
}

// Covers a short report first and then scripted failures. A read succeeds with fewer bytes than
// the buffer holds, and on failure the count still tells the caller how much arrived.
TEST_F(DcUsbhidFake, ReadDeliversOneReportAndCountsWhatArrivedOnFailure)
{
	dc_usbhid_t *usbhid = open_device();
	unsigned char data[64] = {};
	size_t actual = 0;

	// Five bytes against a buffer of 64: the read returns this one report and does not wait to
	// fill the rest.
	usb().queue_read(dcsim::hex("3F 05 01 02 03"));
	EXPECT_EQ(dc_usbhid_read(usbhid, data, sizeof(data), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 5u);
	EXPECT_EQ(dcsim::to_hex(data, actual), "3F05010203");
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO), std::vector<std::string>{"Read: size=5, data=3F05010203"});

	struct {
		int rc;
		int transferred;
		dc_status_t status;
		size_t actual;
		std::string error;
	} cases[] = {
	    {LIBUSB_ERROR_TIMEOUT, 7, DC_STATUS_TIMEOUT, 7,
	     "Usb read interrupt transfer failed (LIBUSB_ERROR_TIMEOUT)."},
	    {LIBUSB_ERROR_NO_DEVICE, 0, DC_STATUS_NODEVICE, 0,
	     "Usb read interrupt transfer failed (LIBUSB_ERROR_NO_DEVICE)."},
	    {LIBUSB_ERROR_OVERFLOW, 64, DC_STATUS_IO, 64,
	     "Usb read interrupt transfer failed (LIBUSB_ERROR_OVERFLOW)."},
	    // A count beyond the buffer is not believed.
	    {LIBUSB_SUCCESS, 500, DC_STATUS_SUCCESS, 64, ""},
	    {LIBUSB_ERROR_IO, -3, DC_STATUS_IO, 0, "Usb read interrupt transfer failed (LIBUSB_ERROR_IO)."},
	};
	for (const auto &c : cases) {
		ctx.clear_log();
		// Scripting LIBUSB_SUCCESS here sets a byte count without an error. Counts are held to the
		// range of the buffer: 500 becomes 64 and -3 becomes 0.
		usb().fail(Call::InterruptIn, c.rc, 0, c.transferred);
		// No case expects 99, so the check below proves that the count is written on failure too.
		actual = 99;
		EXPECT_EQ(dc_usbhid_read(usbhid, data, sizeof(data), &actual), c.status) << c.rc;
		EXPECT_EQ(actual, c.actual) << c.rc;
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
			  c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
		// The data line is logged on failure as well and covers only the bytes counted, so it
		// never reads past the 64-byte buffer.
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
			  std::vector<std::string>{"Read: size=" + std::to_string(c.actual) +
						   ", data=" + dcsim::to_hex(data, c.actual)});
	}
	dc_usbhid_close(usbhid);
	// The context must be destroyed last, after the interface and the device handle that depend on
	// it.
	EXPECT_EQ(usb().trace().back(), "exit");
	EXPECT_EQ(usb().trace("release"), std::vector<std::string>{"release 0"});
}

// Follows a table through its life: it replaces the one installed before, carries packet calls to
// the open handle, and refuses them once it has been closed.
TEST_F(DcUsbhidFake, CustomIoInstallsTheLibrarysTableAfterDrainingStaleReports)
{
	usb().add_device(hid_device());
	usb().queue_read(dcsim::hex("01 02"));
	usb().queue_read(dcsim::hex("03"));
	dc_custom_io_t previous = {};
	// The user device is a non-null marker, so the null user_device checked below shows that the
	// new table does not take over the old one's value.
	ASSERT_EQ(dc_context_set_custom_io(ctx, &previous, reinterpret_cast<dc_user_device_t *>(&previous)),
		  DC_STATUS_SUCCESS);

	ASSERT_EQ(dc_usbhid_custom_io(ctx, 0x1493, 0x0030), DC_STATUS_SUCCESS);
	dc_custom_io_t *io = _dc_context_custom_io(ctx);
	ASSERT_NE(io, nullptr);
	ASSERT_NE(io, &previous);
	EXPECT_EQ(io->packet_size, 64);
	EXPECT_EQ(io->user_device, nullptr);
	EXPECT_NE(io->userdata, nullptr);
	// The device is already open when the table is installed, so the table has no open entries,
	// neither for packets nor for serial.
	EXPECT_EQ(io->packet_open, nullptr);
	EXPECT_EQ(io->serial_open, nullptr);
	// Two reads fetch the stale reports and the third finds the queue empty, which ends the
	// draining. The short timeout of 10 keeps that last read from holding things up.
	EXPECT_EQ(usb().trace("interrupt"), (std::vector<std::string>{
						"interrupt 81 size=64 timeout=10",
						"interrupt 81 size=64 timeout=10",
						"interrupt 81 size=64 timeout=10",
					    }));
	EXPECT_EQ(usb().pending_reports(), 0u);
	// The userdata holds the USB handle. Its timeout is raised to 5000 after draining, so a
	// driver's reads wait long enough for a real answer.
	EXPECT_EQ(static_cast<dc_usbhid_t *>(io->userdata)->timeout, 5000);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Timeout: value=10"));
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_INFO, "Timeout: value=5000"));

	// The drivers' packet calls reach the device through the table.
	usb().clear_trace();
	usb().queue_read(dcsim::hex("3F 01 AA"));
	// The leading 00 is the report number: it is counted in the 4 bytes reported back but left out
	// of the transfer, which carries 3F020A.
	const bytes command = dcsim::hex("00 3F 02 0A");
	unsigned char reply[64];
	size_t actual = 0;
	EXPECT_EQ(io->packet_write(io, command.data(), command.size(), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 4u);
	EXPECT_EQ(io->packet_read(io, reply, sizeof(reply), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(dcsim::to_hex(reply, actual), "3F01AA");
	// The handle's timeout applies to reads only: the write goes out with 0, no limit, although
	// 5000 is set.
	EXPECT_EQ(usb().trace("interrupt"), (std::vector<std::string>{
						"interrupt 02 data=3F020A timeout=0",
						"interrupt 81 size=64 timeout=5000",
					    }));

	// Closed through the table, the table no longer reaches the freed handle.
	EXPECT_EQ(io->packet_close(io), DC_STATUS_SUCCESS);
	// The table itself must outlive the handle, since the calls below still go through it. The
	// cleared userdata is what makes them return an I/O error instead of using freed memory, and
	// it keeps a second close from freeing the handle twice.
	EXPECT_EQ(io->userdata, nullptr);
	EXPECT_EQ(usb().leaks(), "");
	EXPECT_EQ(io->packet_read(io, reply, sizeof(reply), &actual), DC_STATUS_IO);
	EXPECT_EQ(io->packet_write(io, command.data(), command.size(), &actual), DC_STATUS_IO);
	EXPECT_EQ(io->packet_close(io), DC_STATUS_IO);
}

TEST_F(DcUsbhidFake, CustomIoThatCannotOpenKeepsTheInstalledTable)
{
	dc_custom_io_t previous = {};
	previous.packet_size = 20;
	ASSERT_EQ(dc_context_set_custom_io(ctx, &previous, nullptr), DC_STATUS_SUCCESS);
	usb().add_device(hid_device());
	// The claim comes after the device has been opened, so this is a late failure: everything must
	// be undone, as TearDown checks, and the earlier table must still be installed.
	usb().fail(Call::ClaimInterface, LIBUSB_ERROR_BUSY);
	EXPECT_EQ(dc_usbhid_custom_io(ctx, 0x1493, 0x0030), DC_STATUS_NOACCESS);
	EXPECT_EQ(_dc_context_custom_io(ctx), &previous);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to claim the usb interface (LIBUSB_ERROR_BUSY)."));
}

TEST_F(DcUsbhidFake, CustomIoDoesNotHangOnADeviceThatNeverStopsReporting)
{
	usb().add_device(hid_device());
	// This report answers every read, so the queue never runs empty and draining cannot end
	// through a timeout.
	usb().set_endless_report(dcsim::hex("3F 00"));
	ctx.clear_log();
	ASSERT_EQ(dc_usbhid_custom_io(ctx, 0x1493, 0x0030), DC_STATUS_SUCCESS);
	dc_custom_io_t *io = _dc_context_custom_io(ctx);
	// Draining gives up after 1024 reads and the installation still succeeds, so a device that
	// reports constantly remains usable.
	EXPECT_EQ(usb().trace("interrupt 81").size(), 1024u);
	// The handle belongs to the installed table, so the test closes it there; otherwise TearDown
	// would find it still held.
	EXPECT_EQ(io->packet_close(io), DC_STATUS_SUCCESS);
}
