#ifndef DCLIB_UWATEC_MEMOMOUSE_H
#define DCLIB_UWATEC_MEMOMOUSE_H

// The older Uwatec computers: the Aladin (pushes its memory on its own) and the Memomouse
// interface (packets with ACK and NAK), and the parser of the dive records both deliver.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t uwatec_aladin_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t uwatec_memomouse_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t uwatec_memomouse_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int devtime,
					   dc_ticks_t systime);

#ifdef __cplusplus
}

// What both device records hold.
struct uwatec_memomouse_common_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned int timestamp; // fingerprint: start time of the newest dive already downloaded
	unsigned int devtime;
	dc_ticks_t systime;
};

// Allocates the record of vtable and opens the line: 8N1 at baudrate, no flow control, the read
// timeout, DTR at the given level, RTS cleared. Errors are logged and free the record.
dc_status_t uwatec_memomouse_common_open(dc_device_t **out, dc_context_t *context,
					 const dc_device_vtable_t *vtable, const char *name,
					 unsigned int baudrate, int timeout, int dtr);
// Size 0 clears the fingerprint, size 4 stores it (little-endian).
dc_status_t uwatec_memomouse_common_set_fingerprint(dc_device_t *device, const unsigned char data[],
						    unsigned int size);
dc_status_t uwatec_memomouse_common_close(dc_device_t *device);

#endif

#endif
