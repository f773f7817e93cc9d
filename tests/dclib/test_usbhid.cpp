// The USB HID transport with the system's libusb, on a machine where no dive computer is attached.
#include "usbhid.h"

#include "sim/context.h"

#include "dclib/custom_io.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// The second pass opens after the first has given its context back, so a reference kept by the
// failed search would show up in one of the two count checks.
TEST(DcUsbhid, OpeningADeviceThatIsNotAttachedSaysSoAndReleasesLibusb)
{
	for (int attempt = 0; attempt < 2; ++attempt) {
		dcsim::Context ctx;
		const unsigned int before = dc_usbhid_context_refcount();
		// A marker address, compared but never dereferenced: it shows that a search without a
		// match leaves the caller's pointer unwritten.
		dc_usbhid_t *usbhid = reinterpret_cast<dc_usbhid_t *>(0x1);
		EXPECT_EQ(dc_usbhid_open(&usbhid, ctx, 0x1493, 0x0030), DC_STATUS_NODEVICE);
		EXPECT_EQ(usbhid, reinterpret_cast<dc_usbhid_t *>(0x1));
		EXPECT_EQ(dc_usbhid_context_refcount(), before);
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_INFO),
			  std::vector<std::string>{"Open: vid=1493, pid=0030"});
		EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
			  std::vector<std::string>{"No matching USB device (1493:0030) found."});
	}
}

TEST(DcUsbhid, FailedCustomIoLeavesTheContextsTableInPlace)
{
	dcsim::Context ctx;
	dc_custom_io_t mine = {};
	mine.packet_size = 20;
	ASSERT_EQ(dc_context_set_custom_io(ctx, &mine, nullptr), DC_STATUS_SUCCESS);
	// The open fails before any table is installed, so the context must still return the caller's
	// own table with its userdata unset.
	EXPECT_EQ(dc_usbhid_custom_io(ctx, 0x1493, 0x0031), DC_STATUS_NODEVICE);
	EXPECT_EQ(_dc_context_custom_io(ctx), &mine);
	EXPECT_EQ(mine.userdata, nullptr);
	EXPECT_EQ(dc_usbhid_context_refcount(), 0u);
}

TEST(DcUsbhid, NullArgumentsAreRefused)
{
	dcsim::Context ctx;
	unsigned char data[2] = {0, 1};
	// Starts at 5 so that the zero checked below proves a refused call still writes the count.
	size_t actual = 5;
	EXPECT_EQ(dc_usbhid_open(nullptr, ctx, 0x1493, 0x0030), DC_STATUS_INVALIDARGS);
	// Closing null counts as success, which lets the thread test close its pointer after every
	// failed open.
	EXPECT_EQ(dc_usbhid_close(nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_usbhid_set_timeout(nullptr, 100), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_usbhid_read(nullptr, data, sizeof(data), &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(actual, 0u);
	actual = 5;
	EXPECT_EQ(dc_usbhid_write(nullptr, data, sizeof(data), &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(actual, 0u);
}

// Two downloads that look for their computers at once share one libusb context safely.
TEST(DcUsbhid, OpensFromTwoThreadsShareTheContextSafely)
{
	std::atomic<int> wrong{0};
	auto worker = [&wrong](unsigned int pid) {
		// Each thread has its own context, so the libusb context and its reference count are what
		// the two compete for.
		dcsim::Context ctx(DC_LOGLEVEL_NONE);
		for (int i = 0; i < 20; ++i) {
			dc_usbhid_t *usbhid = nullptr;
			// Failures are counted in an atomic and checked after both joins, which keeps the test
			// assertions on the main thread.
			if (dc_usbhid_open(&usbhid, ctx, 0x1493, pid) != DC_STATUS_NODEVICE)
				++wrong;
			dc_usbhid_close(usbhid);
		}
	};
	std::thread a(worker, 0x0030u), b(worker, 0x0031u);
	a.join();
	b.join();
	EXPECT_EQ(wrong.load(), 0);
	EXPECT_EQ(dc_usbhid_context_refcount(), 0u);
}
