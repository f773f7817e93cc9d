/*
 * Connects a simulated Shearwater computer to the real device code and records what a download
 * delivers. open_device puts the simulator's line into the context, opens the device and routes
 * its events to a Download, which the callbacks reach through their userdata pointer. The Download
 * must therefore outlive the device. Each test built on the fixture runs twice, once with answers
 * in one piece and once with them trickling in.
 */
#ifndef TESTS_DCLIB_SHEARWATER_SIM_H
#define TESTS_DCLIB_SHEARWATER_SIM_H

// The simulated Shearwater computer (SLIP framing, compressed dives, Petrel manifest, memory) and
// the fixture that runs each test with whole and trickled answers.
#include "shearwater_common.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/shearwater.h"
#include "sim/transport.h"

#include "dclib/device.h"
#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::compress;
using dcsim::fill_petrel;
using dcsim::hex;
using dcsim::kBlock;
using dcsim::kMemorySize;
using dcsim::kRingBlocks;
using dcsim::kRingEnd;
using dcsim::manifest;
using dcsim::Op;
using dcsim::pack_codes;
using dcsim::petrel_dive;
using dcsim::reply_frame;
using dcsim::SimSerial;
using dcsim::slip_decode;
using dcsim::slip_encode;
using dcsim::stamp_bytes;
using Computer = dcsim::ShearwaterSim;

namespace
{

struct Dive {
	bytes data;
	bytes fingerprint;
};

struct Download {
	std::vector<Dive> dives;
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	// The default of -1 matches no dive, so the download runs to its end.
	int stop_after = -1; // the callback returns 0 for this dive (0-based)

	static int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		// Both buffers are copied, so the record does not depend on the caller's memory after the
		// callback returns.
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		// With stop_after = 1 the second dive makes 2 - 1 equal to 1, so the result is 0. That
		// dive is still recorded.
		return (int)self->dives.size() - 1 != self->stop_after;
	}
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	}
	// Progress only moves forward and never passes its maximum.
	void check_progress() const
	{
		// A download without a single progress event fails too; otherwise the loop would pass with
		// nothing to check.
		ASSERT_FALSE(progress.empty());
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << "event " << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << "event " << i;
			}
		}
	}
};

inline const dc_descriptor_t *petrel()
{
	// The model looked up is the Perdix.
	return dcsim::find_descriptor("Shearwater", "Perdix");
}

inline const dc_descriptor_t *predator()
{
	return dcsim::find_descriptor("Shearwater", "Predator");
}

// Opens the device on the simulated line, with the events routed to the download record.
inline dc_device_t *open_device(dcsim::Context &ctx, Computer &computer, const dc_descriptor_t *descriptor,
				Download &download)
{
	// Has to come before the open, so that the port name below leads to the simulator.
	computer.line.install(ctx);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, descriptor, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	if (device)
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO, Download::on_event,
				     &download);
	// Null if the open failed; otherwise the caller has to close it.
	return device;
}

class ShearwaterBoth : public ::testing::TestWithParam<bool>
{
      protected:
	void SetUp() override { computer.line.set_trickle(GetParam()); }
	dcsim::Context ctx;
	Computer computer;
	Download download;
};

// Names the two runs, so a failure shows which way of answering caused it.
INSTANTIATE_TEST_SUITE_P(Answers, ShearwaterBoth, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? std::string("Trickle") : std::string("Whole");
			 });

} // namespace

#endif
