// The Cobalt driver with the system's libusb and no Cobalt plugged in.
#include "sim/context.h"
#include "sim/descriptors.h"

#include "dclib/device.h"

#include <gtest/gtest.h>

namespace
{

TEST(DcAtomicsCobaltNoDevice, OpenSaysTheComputerIsMissing)
{
	dcsim::Context ctx;
	const dc_descriptor_t *descriptor = dcsim::find_descriptor("Atomic Aquatics", "Cobalt 2");
	ASSERT_NE(descriptor, nullptr);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, descriptor, nullptr), DC_STATUS_IO);
	EXPECT_EQ(device, nullptr);
	// Without USB support at all (a container without a bus) libusb cannot even start.
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to open the usb device.") ||
		    ctx.logged(DC_LOGLEVEL_ERROR, "Failed to initialize usb support."));
}

} // namespace
