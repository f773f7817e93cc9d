#ifndef DCLIB_SHEARWATER_COMMON_H
#define DCLIB_SHEARWATER_COMMON_H

// The request/reply protocol shared by the Shearwater computers: SLIP frames over a serial line.
#include "device-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Memory layout of the Predator and limits of the protocol.
#define SHEARWATER_PREDATOR_MEMORY_SIZE 0x20080u // ring, unused area and final block
#define SHEARWATER_PREDATOR_RING_END 0x1F600u
#define SHEARWATER_PREDATOR_FINAL 0x20000u
#define SHEARWATER_BLOCK_SIZE 128u
#define SHEARWATER_MAX_PAYLOAD 254u

typedef struct shearwater_common_device_t {
	dc_device_t base;
	dc_serial_t *port;
} shearwater_common_device_t;

// Allocates the driver record described by vtable (zeroed, so its fingerprint is clear) and opens the
// line; the record is freed again when that fails.
dc_status_t shearwater_common_device_open(dc_device_t **out, dc_context_t *context, const char *name,
					  const dc_device_vtable_t *vtable);
// Size 0 clears the stored fingerprint, size 4 copies it, anything else is refused.
dc_status_t shearwater_common_set_fingerprint(unsigned char fingerprint[4], const unsigned char data[],
					      unsigned int size);
dc_status_t shearwater_common_open(shearwater_common_device_t *device, dc_context_t *context,
				   const char *name);
dc_status_t shearwater_common_close(shearwater_common_device_t *device);
// Sends one request of isize command bytes and, unless osize is 0, receives one reply payload of at
// most osize bytes; *actual (may be null) gets its length.
dc_status_t shearwater_common_transfer(shearwater_common_device_t *device, const unsigned char input[],
				       unsigned int isize, unsigned char output[], unsigned int osize,
				       unsigned int *actual);
// Downloads size bytes from address into buffer; progress (may be null) advances as data arrives.
dc_status_t shearwater_common_download(shearwater_common_device_t *device, dc_buffer_t *buffer,
				       unsigned int address, unsigned int size, unsigned int compression,
				       dc_event_progress_t *progress);
dc_status_t shearwater_common_identifier(shearwater_common_device_t *device, dc_buffer_t *buffer,
					 unsigned int id);
// Emits a progress event; a maximum computed from device data is raised to the current value first.
void shearwater_common_progress(shearwater_common_device_t *device, dc_event_progress_t *progress);

#ifdef __cplusplus
}
#endif

#endif
