#ifndef DCLIB_UWATEC_COMMON_H
#define DCLIB_UWATEC_COMMON_H

// The command set shared by the Scubapro G2, Uwatec Smart and Meridian drivers: handshake, the
// download sequence and the cutting of the downloaded memory into dives. Each driver brings its
// own framing as a transfer function and its own data phase as a receive function.
#include "dclib/buffer.h"
#include "dclib/datetime.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

// Sends a command of csize bytes and reads exactly asize answer bytes; logs its own failures.
typedef dc_status_t (*uwatec_transfer_t)(dc_device_t *device, const unsigned char command[],
					 unsigned int csize, unsigned char answer[], unsigned int asize);
// Reads the size bytes of dive data after the data request, raising progress->current and emitting
// a progress event per piece; logs its own failures.
typedef dc_status_t (*uwatec_receive_t)(dc_device_t *device, unsigned char data[], unsigned int size,
					dc_event_progress_t *progress);

// The download state every one of these devices keeps.
typedef struct uwatec_common_state_t {
	unsigned int timestamp; // device time of the newest dive already held; 0 = none
	unsigned int devtime;
	dc_ticks_t systime;
} uwatec_common_state_t;

void uwatec_common_state_init(uwatec_common_state_t *state);
// Size 0 clears the fingerprint, size 4 stores it; anything else is refused.
dc_status_t uwatec_common_set_fingerprint(uwatec_common_state_t *state, const unsigned char data[],
					  unsigned int size);
// 1B, then 1C 10 27 00 00, each answered by 0x01.
dc_status_t uwatec_common_handshake(dc_device_t *device, uwatec_transfer_t transfer);
dc_status_t uwatec_common_dump(dc_device_t *device, uwatec_common_state_t *state, dc_buffer_t *buffer,
			       uwatec_transfer_t transfer, uwatec_receive_t receive);
// Dumps into a buffer of its own and hands the dives to the callback, newest first.
dc_status_t uwatec_common_foreach(dc_device_t *device, dc_status_t (*dump)(dc_device_t *, dc_buffer_t *),
				  dc_dive_callback_t callback, void *userdata);
// Cuts dive records (A5 A5 5A 5A, length, device time, ...) from the end of the data backwards; a
// record that cannot be cut out goes to the callback empty, after a logged reason.
dc_status_t uwatec_common_extract_dives(dc_context_t *context, const unsigned char data[], unsigned int size,
					dc_dive_callback_t callback, void *userdata);

#ifdef __cplusplus
}
#endif

#endif
