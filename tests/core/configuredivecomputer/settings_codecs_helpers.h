// What the settings codec tests share: a recorder of progress events, checks of a whole run, and
// simulated computers opened on a context of their own.
#ifndef TESTS_CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_HELPERS_H
#define TESTS_CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_HELPERS_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/configuredivecomputer/devicedetails.h"
#include "core/configuredivecomputer/settings-codecs.h"
#include "dclib/device.h"
#include "sim/context.h"
#include "sim/descriptors.h"

struct ProgressLog {
	std::vector<dc_event_progress_t> events;
	int other_events = 0;

	static void callback(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *log = static_cast<ProgressLog *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			log->events.push_back(*static_cast<const dc_event_progress_t *>(data));
		else
			log->other_events++;
	}

	// Every step one further, never past the maximum; when complete, the last step is the maximum.
	void expect_run(unsigned int maximum, bool complete = true) const
	{
		EXPECT_EQ(other_events, 0);
		for (size_t i = 0; i < events.size(); ++i) {
			EXPECT_EQ(events[i].maximum, maximum) << "step " << i;
			EXPECT_EQ(events[i].current, i + 1) << "step " << i;
			EXPECT_LE(events[i].current, events[i].maximum) << "step " << i;
		}
		if (complete) {
			ASSERT_FALSE(events.empty());
			EXPECT_EQ(events.back().current, maximum);
		} else if (!events.empty()) {
			EXPECT_LT(events.back().current, maximum);
		}
	}
};

// A computer of the descriptor's row opened on a context of its own, into which `install` puts
// the simulated line.
class OpenedDevice
{
      public:
	OpenedDevice(const std::function<void(dcsim::Context &)> &install, const char *vendor,
		     const char *product)
	{
		install(ctx);
		const dc_descriptor_t *descriptor = dcsim::find_descriptor(vendor, product);
		EXPECT_NE(descriptor, nullptr);
		EXPECT_EQ(dc_device_open(&device, ctx, descriptor, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	}
	~OpenedDevice()
	{
		if (device) {
			EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		}
	}
	OpenedDevice(const OpenedDevice &) = delete;
	OpenedDevice &operator=(const OpenedDevice &) = delete;

	dcsim::Context ctx;
	dc_device_t *device = nullptr;
};

#endif
