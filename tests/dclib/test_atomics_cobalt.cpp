// The Cobalt driver against the scripted libusb stand-in linked into this binary.
#include "atomics_cobalt.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/fakeusb.h"

#include "dclib/device.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <string>
#include <vector>

namespace
{

using dcsim::bytes;
using dcsim::FakeUsb;
using Call = dcsim::FakeUsb::Call;

// Expected trace lines, compared as whole strings, so a change of request, size or timeout fails
// the tests. The version read asks for 16 bytes: 14 of content and 2 of sum.
const std::string kVersionCmd = "control 40 01 0 0 size=0 timeout=2000";
const std::string kVersionRead = "bulk 82 size=16 timeout=2000";
// Each bulk read for a dive asks for this much, whatever the length of the dive.
const std::string kDiveRead = "bulk 82 size=8192 timeout=2000";

// 14 version bytes and their 16-bit sum.
bytes version_answer(const std::string &serial = "00001234", unsigned int hi = 2, unsigned int lo = 7,
		     unsigned int model = 2)
{
	// Eight characters and three 16-bit numbers make the 14 bytes; the sum is taken before it is
	// appended, so it does not count itself.
	dcsim::ByteWriter w;
	w.text(serial, 8).u16le(hi).u16le(lo).u16le(model);
	unsigned int sum = 0;
	for (unsigned char b : w.data())
		sum += b;
	w.u16le(sum & 0xFFFF);
	return w.data();
}

// A dive of `size` bytes whose bytes 20..25 carry `stamp`, and the answer: the dive and its sum.
bytes dive(size_t size, unsigned char stamp)
{
	// The pattern changes from byte to byte and wraps at 256, so lost or swapped blocks show up
	// when a delivered dive is compared with the original.
	bytes d(size);
	for (size_t i = 0; i < size; ++i)
		d[i] = (unsigned char)(i * 7 + stamp);
	// The driver takes its 6-byte fingerprint from here, so dives with different stamps have
	// different fingerprints.
	for (size_t i = 20; i < 26; ++i)
		d[i] = stamp;
	return d;
}

// Frames a dive as the computer sends it. The sum goes last with its low byte first: a sum of
// 0x1234 is sent as 34 12.
bytes answer(const bytes &d)
{
	unsigned int sum = 0;
	for (unsigned char b : d)
		sum += b;
	bytes a = d;
	a.push_back((unsigned char)(sum & 0xFF));
	a.push_back((unsigned char)((sum >> 8) & 0xFF));
	return a;
}

// What one download delivered. The callbacks below get its address as userdata and fill it in.
struct Download {
	std::vector<bytes> dives;
	std::vector<dc_event_progress_t> progress;
	dc_event_devinfo_t devinfo{};
	bytes vendor;
};

// Copies the dive, so that it can be compared once the download has ended. Returning 1 asks for
// the next dive; 0 would stop the download.
int on_dive(const unsigned char *data, unsigned int size, const unsigned char *, unsigned int, void *userdata)
{
	static_cast<Download *>(userdata)->dives.emplace_back(data, data + size);
	return 1;
}

// The event type decides what data points to, so it is tested before each cast.
void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	auto *dl = static_cast<Download *>(userdata);
	if (event == DC_EVENT_PROGRESS) {
		auto *p = static_cast<const dc_event_progress_t *>(data);
		// Checked at each progress event, so every download in these tests also proves that the
		// position never passes the maximum.
		EXPECT_LE(p->current, p->maximum);
		dl->progress.push_back(*p);
	} else if (event == DC_EVENT_DEVINFO) {
		dl->devinfo = *static_cast<const dc_event_devinfo_t *>(data);
	} else if (event == DC_EVENT_VENDOR) {
		auto *v = static_cast<const dc_event_vendor_t *>(data);
		// The vendor bytes are copied, since the event only carries a pointer and a size.
		dl->vendor.assign(v->data, v->data + v->size);
	}
}

class DcAtomicsCobalt : public testing::Test
{
      protected:
	// The fake USB state is shared by the tests, so each starts by wiping the devices, answers and
	// trace of the one before.
	void SetUp() override { usb().reset(); }
	// Each test must have closed its device by now, or the handles still open are reported here.
	void TearDown() override { EXPECT_EQ(usb().leaks(), ""); }
	static FakeUsb &usb() { return dcsim::fake_usb(); }

	// Opens a device that answers with the given version. The answer is queued first because
	// opening already reads it.
	dc_device_t *open_device(const bytes &version = version_answer())
	{
		usb().add_device({0x0471, 0x0888, {}});
		usb().queue_read(version);
		dc_device_t *device = nullptr;
		EXPECT_EQ(atomics_cobalt_device_open(&device, ctx), DC_STATUS_SUCCESS);
		// Drops the trace and log of the opening, so that a test sees only what its own calls
		// cause.
		usb().clear_trace();
		ctx.clear_log();
		return device;
	}

	// Runs one download and returns what it delivered. The events are registered anew on each call
	// and before the download starts, so that they land in this call's result.
	Download download(dc_device_t *device, dc_status_t expected)
	{
		Download dl;
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR, on_event,
				     &dl);
		EXPECT_EQ(dc_device_foreach(device, on_dive, &dl), expected);
		return dl;
	}

	dcsim::Context ctx;
};

TEST_F(DcAtomicsCobalt, OpenTalksToTheComputerAndCloseReleasesEverything)
{
	dc_device_t *device = open_device();
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	// Closing undoes the opening in reverse: the interface, then the handle, then the library
	// context.
	EXPECT_EQ(usb().trace(), (std::vector<std::string>{"release 0", "close", "exit"}));

	// Opened by hand this time, because open_device() clears the trace that is checked here.
	usb().reset();
	usb().add_device({0x0471, 0x0888, {}});
	usb().queue_read(version_answer());
	ASSERT_EQ(atomics_cobalt_device_open(&device, ctx), DC_STATUS_SUCCESS);
	EXPECT_EQ(usb().trace(), (std::vector<std::string>{"init", "open_vid_pid 0471:0888", "claim 0",
							   kVersionCmd, kVersionRead}));
	dc_device_close(device);
	EXPECT_EQ(atomics_cobalt_device_open(nullptr, ctx), DC_STATUS_INVALIDARGS);
}

// Each row makes the opening fail at a chosen step. The trace must then show the release of just
// those things that had been acquired by that step.
TEST_F(DcAtomicsCobalt, OpenFailuresEndWhatWasOpened)
{
	// A row with rc 0 injects no error, and its call is then not used; it fails through the
	// missing device or the version answer instead.
	struct Case {
		const char *name;
		bool present;
		Call call;
		int rc;
		int transferred;
		bytes version;
		const char *message;
		dc_status_t status;
		std::vector<std::string> trace;
	};
	// The steps shared by the rows that fail after the interface was claimed.
	const std::vector<std::string> opened = {"init", "open_vid_pid 0471:0888", "claim 0", kVersionCmd};
	// Works on a copy, so that each row starts from the same prefix.
	auto with = [&](std::vector<std::string> tail) {
		std::vector<std::string> t = opened;
		t.insert(t.end(), tail.begin(), tail.end());
		return t;
	};
	bytes bad_sum = version_answer();
	// Byte 14 is the low half of the stored sum. Changing it leaves the 14 content bytes as they
	// were, so only the comparison fails.
	bad_sum[14] ^= 1;
	bytes short_answer = version_answer();
	// 15 of the 16 bytes: a short answer counts as a failed read and is reported before its sum
	// matters.
	short_answer.pop_back();
	// A failed init leaves nothing to undo, a missing device only the context, and a failed claim
	// the handle and the context. A libusb time-out becomes DC_STATUS_TIMEOUT, the other USB
	// errors DC_STATUS_IO.
	const Case cases[] = {
	    {"init",
	     true,
	     Call::Init,
	     LIBUSB_ERROR_NO_MEM,
	     0,
	     version_answer(),
	     "Failed to initialize usb support.",
	     DC_STATUS_IO,
	     {"init"}},
	    {"unplugged",
	     false,
	     Call::Init,
	     0,
	     0,
	     version_answer(),
	     "Failed to open the usb device.",
	     DC_STATUS_IO,
	     {"init", "open_vid_pid 0471:0888", "exit"}},
	    {"claim",
	     true,
	     Call::ClaimInterface,
	     LIBUSB_ERROR_BUSY,
	     0,
	     version_answer(),
	     "Failed to claim the usb interface.",
	     DC_STATUS_IO,
	     {"init", "open_vid_pid 0471:0888", "claim 0", "close", "exit"}},
	    {"control timeout", true, Call::Control, LIBUSB_ERROR_TIMEOUT, 0, version_answer(),
	     "Failed to identify the dive computer.", DC_STATUS_TIMEOUT,
	     with({"release 0", "close", "exit"})},
	    {"control pipe", true, Call::Control, LIBUSB_ERROR_PIPE, 0, version_answer(),
	     "Failed to identify the dive computer.", DC_STATUS_IO, with({"release 0", "close", "exit"})},
	    {"bulk error", true, Call::BulkIn, LIBUSB_ERROR_IO, 0, version_answer(),
	     "Failed to receive the answer.", DC_STATUS_IO,
	     with({kVersionRead, "release 0", "close", "exit"})},
	    {"15 bytes", true, Call::Init, 0, 0, short_answer, "Failed to receive the answer.", DC_STATUS_IO,
	     with({kVersionRead, "release 0", "close", "exit"})},
	    {"bad sum", true, Call::Init, 0, 0, bad_sum, "Unexpected answer checksum.", DC_STATUS_PROTOCOL,
	     with({kVersionRead, "release 0", "close", "exit"})},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Rows that fail early leave their version answer unread, so the state is wiped before
		// each row.
		usb().reset();
		ctx.clear_log();
		if (c.present)
			usb().add_device({0x0471, 0x0888, {}});
		if (c.rc != 0)
			usb().fail(c.call, c.rc, 0, c.transferred);
		usb().queue_read(c.version);
		// A marker value that is neither null nor a real device: finding it unchanged proves that
		// a failed opening does not write to the caller's pointer.
		dc_device_t *device = reinterpret_cast<dc_device_t *>(1);
		EXPECT_EQ(atomics_cobalt_device_open(&device, ctx), c.status);
		EXPECT_EQ(device, reinterpret_cast<dc_device_t *>(1));
		EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
		EXPECT_EQ(usb().trace(), c.trace);
		EXPECT_EQ(usb().leaks(), "");
	}
}

TEST_F(DcAtomicsCobalt, VersionAnswerGivesDeviceInformation)
{
	dc_device_t *device = open_device(version_answer("00001234", 0x0102, 0x0304, 2));
	// An answer of just FF FF ends the log, here before any dive.
	usb().queue_read(bytes{0xFF, 0xFF});
	Download dl = download(device, DC_STATUS_SUCCESS);
	// The serial is decimal text with leading zeros, not a binary number.
	EXPECT_EQ(dl.devinfo.serial, 1234u);
	// The two halves are joined as hi << 16 | lo: 0x0102 and 0x0304 give 0x01020304.
	EXPECT_EQ(dl.devinfo.firmware, 0x01020304u);
	EXPECT_EQ(dl.devinfo.model, 2u);
	const bytes version_bytes = version_answer("00001234", 0x0102, 0x0304, 2);
	// The vendor event carries the 14 content bytes without their sum.
	EXPECT_EQ(dl.vendor, bytes(version_bytes.begin(), version_bytes.begin() + 14));
	EXPECT_TRUE(dl.dives.empty());
	EXPECT_EQ(usb().trace(),
		  (std::vector<std::string>{"control 40 09 0 0 size=0 timeout=2000", kDiveRead}));

	unsigned char version[14];
	usb().queue_read(version_answer("12345678"));
	EXPECT_EQ(atomics_cobalt_device_version(device, version, sizeof(version)), DC_STATUS_SUCCESS);
	EXPECT_EQ(std::string(version, version + 8), "12345678");
	// A buffer one byte too small is refused rather than filled in part.
	EXPECT_EQ(atomics_cobalt_device_version(device, version, 13), DC_STATUS_INVALIDARGS);
	dc_device_close(device);
}

TEST_F(DcAtomicsCobalt, DownloadsDivesNewestFirstUntilTheEndMarker)
{
	dc_device_t *device = open_device();
	const bytes big = dive(8290, 3); // with its sum: 8192 + 100 bytes, two bulk reads
	const bytes small = dive(300, 2);
	usb().queue_read(answer(big));
	usb().queue_read(answer(small));
	usb().queue_read(bytes{0xFF, 0xFF});
	Download dl = download(device, DC_STATUS_SUCCESS);
	ASSERT_EQ(dl.dives.size(), 2u);
	EXPECT_EQ(dl.dives[0], big);
	EXPECT_EQ(dl.dives[1], small);
	// Request 09 asks for the first dive and 0a for each one after it, the last being answered by
	// the end marker. The first dive takes two reads because a full 8192-byte block means that
	// more may follow; a shorter block ends the answer.
	EXPECT_EQ(usb().trace(),
		  (std::vector<std::string>{"control 40 09 0 0 size=0 timeout=2000", kDiveRead, kDiveRead,
					    "control 40 0a 0 0 size=0 timeout=2000", kDiveRead,
					    "control 40 0a 0 0 size=0 timeout=2000", kDiveRead}));
	ASSERT_FALSE(dl.progress.empty());
	EXPECT_EQ(dl.progress.front().current, 0u);
	EXPECT_EQ(dl.progress.front().maximum, 0x1D0002u);
	// Sums and the end marker count as progress too: 8292 + 302 + 2 = 8596.
	EXPECT_EQ(dl.progress.back().current, 8292u + 302u + 2u);

	// The newest dive already held: nothing is delivered.
	dc_device_set_fingerprint(device, big.data() + 20, 6);
	// Only one answer is queued: the driver must read the newest dive to see its fingerprint, then
	// stop without asking for an older one.
	usb().queue_read(answer(big));
	dl = download(device, DC_STATUS_SUCCESS);
	EXPECT_TRUE(dl.dives.empty());
	// A fingerprint must be 6 bytes long and come with data.
	EXPECT_EQ(dc_device_set_fingerprint(device, big.data(), 5), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 6), DC_STATUS_INVALIDARGS);
	dc_device_close(device);
}

TEST_F(DcAtomicsCobalt, ABadDiveFailsTheDownloadKeepingEarlierDives)
{
	dc_device_t *device = open_device();
	const bytes first = dive(400, 1);
	bytes second = answer(dive(400, 2));
	// Damages the high byte of the sum and leaves the dive itself intact.
	second.back() ^= 0x40;
	usb().queue_read(answer(first));
	usb().queue_read(second);
	Download dl = download(device, DC_STATUS_PROTOCOL);
	// Dives are handed over as they arrive, so the first was delivered before the second was found
	// to be bad.
	ASSERT_EQ(dl.dives.size(), 1u);
	EXPECT_EQ(dl.dives[0], first);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Unexpected answer checksum."));

	// Too short for a sum, or for the date the fingerprint is taken from.
	usb().queue_read(bytes{0x01});
	download(device, DC_STATUS_PROTOCOL);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Data packet is too short."));
	// A dive too short for its date goes out empty, for the caller to name; the older dives
	// follow.
	usb().queue_read(answer(bytes(10, 1)));
	usb().queue_read(answer(first));
	usb().queue_read(bytes{0xFF, 0xFF});
	dl = download(device, DC_STATUS_SUCCESS);
	ASSERT_EQ(dl.dives.size(), 2u);
	EXPECT_TRUE(dl.dives[0].empty());
	EXPECT_EQ(dl.dives[1], first);
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Dive too short for its date and time."));

	// A transfer error, not a time-out, ends the download.
	usb().fail(Call::BulkIn, LIBUSB_ERROR_IO);
	download(device, DC_STATUS_IO);
	// The control request goes out before any bulk read, so its time-out decides the result.
	usb().fail(Call::Control, LIBUSB_ERROR_TIMEOUT);
	download(device, DC_STATUS_TIMEOUT);
	dc_device_close(device);
}

TEST_F(DcAtomicsCobalt, ProgressMaximumFollowsALargeLog)
{
	dc_device_t *device = open_device();
	// 240 dives of 8000 bytes: more than the first maximum.
	const bytes d = dive(8000, 9);
	// Byte 20 belongs to the fingerprint, so each dive gets its own; answer() then works out the
	// sum for the changed bytes.
	for (unsigned char i = 0; i < 240; ++i) {
		bytes one = d;
		one[20] = i;
		usb().queue_read(answer(one));
	}
	usb().queue_read(bytes{0xFF, 0xFF});
	Download dl = download(device, DC_STATUS_SUCCESS);
	EXPECT_EQ(dl.dives.size(), 240u);
	// 240 * 8002 + 2 = 1920482 bytes pass the first maximum of 1900546. The check in on_event()
	// shows that the maximum was raised in time.
	EXPECT_GT(dl.progress.back().current, 0x1D0002u);
	dc_device_close(device);
}

} // namespace
