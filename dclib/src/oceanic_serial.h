#ifndef DCLIB_OCEANIC_SERIAL_H
#define DCLIB_OCEANIC_SERIAL_H

// What the two older Oceanic serial families (Veo 250 and VT Pro) share: the line set-up and the
// answer of a multi-page read, where every 16-byte page is followed by its 8-bit sum.
#include "serial.h"

#include "device-private.h"

#include "dclib/context.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opens the line at 9600 8N1 with a 3000 ms timeout and DTR and RTS raised, waits settle ms and
// drops what arrived meanwhile; each failure is logged and leaves nothing open.
dc_status_t oceanic_serial_open(dc_serial_t **out, dc_context_t *context, const char *name,
				unsigned int settle);

// Sends a command until the computer acknowledges it with 0x5A: three attempts, the later ones
// only after a time-out or a wrong acknowledgement. Before each attempt stale input is dropped
// when purge is set; between attempts the line rests for pause milliseconds.
dc_status_t oceanic_serial_command(dc_device_t *device, dc_serial_t *port, const unsigned char command[],
				   unsigned int csize, int purge, unsigned int pause);

// 1 when address and size are whole pages and every page number fits in 16 bits.
int oceanic_serial_page_range(unsigned int address, unsigned int size);

// Checks the sum of each of the npages pages of answer (17 bytes apart) and copies their 16 data
// bytes to data; a wrong sum anywhere fails the whole answer.
dc_status_t oceanic_serial_unpack_pages(dc_context_t *context, const unsigned char answer[],
					unsigned int npages, unsigned char data[]);

#ifdef __cplusplus
}
#endif

#endif
