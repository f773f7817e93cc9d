#ifndef DCLIB_DEVICE_PRIVATE_H
#define DCLIB_DEVICE_PRIVATE_H

#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_device_vtable_t dc_device_vtable_t;

// Every driver's device record begins with this base.
struct dc_device_t {
	const dc_device_vtable_t *vtable;
	dc_context_t *context;
	unsigned int event_mask;
	dc_event_callback_t event_callback;
	void *event_userdata;
	dc_cancel_callback_t cancel_callback;
	void *cancel_userdata;
	// Copies of the last device information and clock events, kept for dc_parser_new.
	dc_event_devinfo_t devinfo;
	dc_event_clock_t clock;
};

// The operations of one driver; a null entry means "not supported".
struct dc_device_vtable_t {
	size_t size; // size of the driver's record, at least sizeof(dc_device_t)
	dc_family_t type;
	dc_status_t (*set_fingerprint)(dc_device_t *device, const unsigned char data[], unsigned int size);
	dc_status_t (*read)(dc_device_t *device, unsigned int address, unsigned char data[],
			    unsigned int size);
	dc_status_t (*write)(dc_device_t *device, unsigned int address, const unsigned char data[],
			     unsigned int size);
	dc_status_t (*dump)(dc_device_t *device, dc_buffer_t *buffer);
	dc_status_t (*foreach)(dc_device_t *device, dc_dive_callback_t callback, void *userdata);
	dc_status_t (*timesync)(dc_device_t *device, const dc_datetime_t *datetime);
	dc_status_t (*close)(dc_device_t *device);
};

// Allocates a zeroed record of vtable->size bytes and fills the base; null (logged) when out of memory.
dc_device_t *dc_device_allocate(dc_context_t *context, const dc_device_vtable_t *vtable);
void dc_device_deallocate(dc_device_t *device);
int dc_device_isinstance(dc_device_t *device, const dc_device_vtable_t *vtable);

void device_event_emit(dc_device_t *device, dc_event_type_t event, const void *data);
int device_is_cancelled(dc_device_t *device);
// Reads size bytes (not 0) of device memory in blocks of at most blocksize, raising progress events.
dc_status_t device_dump_read(dc_device_t *device, unsigned char data[], unsigned int size,
			     unsigned int blocksize);

#ifdef __cplusplus
}
#endif

#endif
