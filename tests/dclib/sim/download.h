#ifndef TESTS_DCLIB_SIM_DOWNLOAD_H
#define TESTS_DCLIB_SIM_DOWNLOAD_H

// Records what a download hands out: the events of the device and the dives with their
// fingerprints, in the order they came.
#include "sim/bytes.h"

#include "dclib/device.h"

#include <functional>
#include <vector>

namespace dcsim
{

struct Download {
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	std::vector<bytes> vendor;
	std::vector<bytes> dives;
	std::vector<bytes> fingerprints;
	// The dive callback returns 0 (stop) once this many dives arrived; 0 means never.
	size_t stop_after = 0;
	// Asked by the cancel callback; empty: never cancel.
	std::function<bool()> cancel;

	// Registers for every event and the cancel callback.
	void attach(dc_device_t *device);
	// dc_device_foreach into dives and fingerprints.
	dc_status_t run(dc_device_t *device);
	// Every step within its maximum and no step going back.
	bool progress_is_sane() const;
};

} // namespace dcsim

#endif
