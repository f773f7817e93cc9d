#ifndef TESTS_DCLIB_SIM_MEMDEVICE_H
#define TESTS_DCLIB_SIM_MEMDEVICE_H

// An in-memory driver for tests of the frame itself: a device whose memory is a byte vector and
// whose dives are a list, newest first. It follows the driver rules (fingerprints, newest first,
// stop when the callback returns 0) so that callers of the device base can be tested end to end.
#include "sim/bytes.h"

#include "device-private.h"

#include <utility>
#include <vector>

namespace dcsim
{

struct MemModel {
	bytes memory;		     // what read, write and dump see
	unsigned int base = 0;	     // the address read sees memory[0] at
	std::vector<bytes> dives;    // newest first
	unsigned int fsize = 4;	     // fingerprint: the first fsize bytes of a dive
	unsigned int blocksize = 32; // dump reads blocks of this size
	bytes fingerprint;	     // stored fingerprint (empty: none)

	// Raised by foreach before the walk when set.
	bool emit_devinfo = false;
	dc_event_devinfo_t devinfo = {0, 0, 0};
	bool emit_clock = false;
	dc_event_clock_t clock = {0, 0};

	// Faults: the read call with this index (0-based) fails with read_status.
	int fail_read_at = -1;
	dc_status_t read_status = DC_STATUS_IO;
	dc_status_t close_status = DC_STATUS_SUCCESS;

	// What happened.
	std::vector<std::pair<unsigned int, unsigned int>> reads; // address, size
	std::vector<dc_datetime_t> timesyncs;
	int closes = 0;
	int cancel_polls_seen = 0; // cancellations noticed by foreach
};

enum class MemOps {
	All,	  // every entry of the table
	ReadOnly, // read only
	None,	  // an empty table
};

extern const dc_device_vtable_t mem_device_vtable;
extern const dc_device_vtable_t mem_device_readonly_vtable;
extern const dc_device_vtable_t mem_device_empty_vtable;

// Allocates the device through dc_device_allocate; null when that fails. Close it with
// dc_device_close. The model must outlive the device.
dc_device_t *mem_device_open(dc_context_t *context, MemModel &model, MemOps ops = MemOps::All);
MemModel &mem_device_model(dc_device_t *device);

} // namespace dcsim

#endif
