#ifndef DCLIB_HW_OSTC3_H
#define DCLIB_HW_OSTC3_H

// The Heinrichs Weikamp Frog and OSTC3 family (OSTC 2, 3, Plus, Sport, cR and 4) drivers. Besides the
// device operations, the configuration pages read and write the computer's texts and settings.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/hw_config.h"

#include "device-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t hw_frog_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// size must be 17.
dc_status_t hw_frog_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
// At most 15 characters, padded with spaces.
dc_status_t hw_frog_device_display(dc_device_t *device, const char *text);
// At most 13 characters, padded with spaces.
dc_status_t hw_frog_device_customtext(dc_device_t *device, const char *text);

dc_status_t hw_ostc3_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// At most 16 characters, padded with spaces.
dc_status_t hw_ostc3_device_display(dc_device_t *device, const char *text);
// The 16-byte key of the maker's encrypted firmware files (size 0 forgets it). It is kept for this
// open device only and never logged; without it only an OSTC 4 can be upgraded.
dc_status_t hw_ostc3_device_set_fwkey(dc_device_t *device, const unsigned char key[], unsigned int size);

// Shared by the two drivers.

// Copies text into size bytes padded with spaces; a null text is empty. -1 when the text is longer.
int hw_ostc3_strncpy(unsigned char *data, unsigned int size, const char *text);
// Progress that device data cannot push past its maximum: the maximum never falls below the
// current value, and neither wraps around.
void hw_ostc3_progress_add(dc_event_progress_t *progress, unsigned long long count);
void hw_ostc3_progress_set_maximum(dc_event_progress_t *progress, unsigned long long maximum);
// Opens and sets up the line both families use: 115200 8N1, 3000 ms reads, a 300 ms pause, purged.
dc_status_t hw_ostc3_open_line(dc_serial_t **out, dc_context_t *context, const char *name);
// The same with the read time-out and the pause of another Heinrichs Weikamp family.
dc_status_t hw_ostc3_open_line_with(dc_serial_t **out, dc_context_t *context, const char *name, int timeout,
				    unsigned int pause);
// The echo of cmd; an echo equal to `unsupported` (-1: none) is a command the computer does not know.
dc_status_t hw_ostc3_read_echo(dc_device_t *device, dc_serial_t *port, unsigned char cmd, int unsupported);
dc_status_t hw_ostc3_read_ready(dc_device_t *device, dc_serial_t *port, unsigned char ready);
// A dive to download: its logbook entry and its length.
typedef struct hw_ostc3_dive_t {
	unsigned int index;
	unsigned int length; // 0: the dive cannot be read, for the reason in problem
	const char *problem;
} hw_ostc3_dive_t;
// Sends the dive command for one entry and reads length bytes of it with progress.
typedef dc_status_t (*hw_ostc3_dive_read_t)(dc_device_t *device, dc_event_progress_t *progress,
					    unsigned int index, unsigned char data[], unsigned int length);
// Downloads the dives in order into one buffer of the largest one's size and hands each to the
// callback with its 5-byte fingerprint at `fingerprint`; a non-null logbook of 256-byte entries is
// checked against each dive's header first (a difference is logged). A dive of length 0 is not
// read: it is handed over empty after a warning with its problem.
dc_status_t hw_ostc3_read_dives(dc_device_t *device, dc_event_progress_t *progress, hw_ostc3_dive_read_t read,
				const hw_ostc3_dive_t dives[], unsigned int ndives,
				const unsigned char *logbook, unsigned int fingerprint,
				dc_dive_callback_t callback, void *userdata);
// Reads size bytes in pieces of 1024, or of what the line holds when that is more, adding each
// piece to the progress (when given) and emitting it.
dc_status_t hw_ostc3_read_answer(dc_device_t *device, dc_serial_t *port, dc_event_progress_t *progress,
				 unsigned char output[], unsigned int size);

#ifdef __cplusplus
}
#endif

#endif
