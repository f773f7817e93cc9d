#ifndef DCLIB_USBHID_H
#define DCLIB_USBHID_H

#include "dclib/common.h"
#include "dclib/context.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct libusb_device_handle;

typedef struct dc_usbhid_t {
	dc_context_t *context;
	struct libusb_device_handle *handle;
	int interface;
	unsigned char endpoint_in;
	unsigned char endpoint_out;
	int timeout; // milliseconds as libusb takes them: 0 waits without limit
} dc_usbhid_t;

dc_status_t dc_usbhid_open(dc_usbhid_t **out, dc_context_t *context, unsigned int vid, unsigned int pid);
dc_status_t dc_usbhid_close(dc_usbhid_t *usbhid);
dc_status_t dc_usbhid_set_timeout(dc_usbhid_t *usbhid, int timeout);
// One report from the input endpoint, at most size bytes.
dc_status_t dc_usbhid_read(dc_usbhid_t *usbhid, void *data, size_t size, size_t *actual);
// One report to the output endpoint; a leading 0x00 is the report number, counted but not sent.
dc_status_t dc_usbhid_write(dc_usbhid_t *usbhid, const void *data, size_t size, size_t *actual);

// Opens the device and installs the library's own packet table (64-byte reports) in the context.
dc_status_t dc_usbhid_custom_io(dc_context_t *context, unsigned int vid, unsigned int pid);

// How many users hold the process-wide libusb context (for tests of its lifetime).
unsigned int dc_usbhid_context_refcount(void);

#ifdef __cplusplus
}
#endif

#endif
