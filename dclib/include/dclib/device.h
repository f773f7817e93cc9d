/*
 * Gives dive computers of different families one interface: a device is opened from a descriptor
 * and a name, read as raw memory or dive by dive, and closed. Callbacks report events and dives
 * and let the caller cancel; each takes a userdata pointer, so the caller needs no global state.
 */
#ifndef DCLIB_DEVICE_H
#define DCLIB_DEVICE_H

#include "dclib/buffer.h"
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/datetime.h"
#include "dclib/descriptor.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_device_t dc_device_t;

// Event types, also the bits of the event mask.
typedef enum dc_event_type_t {
	// Separate bits, so that a mask can combine them: progress and device information together are
	// 2 | 4 = 6.
	DC_EVENT_WAITING = (1 << 0),
	DC_EVENT_PROGRESS = (1 << 1),
	DC_EVENT_DEVINFO = (1 << 2),
	DC_EVENT_CLOCK = (1 << 3),
	DC_EVENT_VENDOR = (1 << 4)
} dc_event_type_t;

typedef struct dc_event_progress_t {
	// The type does not rule out a maximum of 0, so test it before dividing for a percentage.
	unsigned int current;
	unsigned int maximum;
} dc_event_progress_t;

typedef struct dc_event_devinfo_t {
	unsigned int model;
	unsigned int firmware;
	unsigned int serial;
} dc_event_devinfo_t;

typedef struct dc_event_clock_t {
	// A plain number without an epoch, unlike systime, which counts seconds since 1970 UTC; the
	// two cannot be subtracted directly.
	unsigned int devtime;
	dc_ticks_t systime;
} dc_event_clock_t;

typedef struct dc_event_vendor_t {
	// Copying this record copies only the pointer; a callback that needs the bytes later must copy
	// size bytes itself.
	const unsigned char *data;
	unsigned int size;
} dc_event_vendor_t;

// The payload is valid only during the call.
typedef void (*dc_event_callback_t)(dc_device_t *device, dc_event_type_t event, const void *data,
				    void *userdata);
// Non-zero asks the driver to stop.
typedef int (*dc_cancel_callback_t)(void *userdata);
// A second name for the same function type, so either fits dc_device_set_cancel.
typedef dc_cancel_callback_t dc_cancel_poll_fn_t;
// Returns 0 to stop the walk; all pointers are valid only during the call.
typedef int (*dc_dive_callback_t)(const unsigned char *data, unsigned int size,
				  const unsigned char *fingerprint, unsigned int fsize, void *userdata);
typedef dc_dive_callback_t dc_foreach_dive_fn_t;

dc_status_t dc_device_open(dc_device_t **out, dc_context_t *context, const dc_descriptor_t *descriptor,
			   const char *name);
dc_family_t dc_device_get_type(dc_device_t *device);
dc_status_t dc_device_set_cancel(dc_device_t *device, dc_cancel_callback_t callback, void *userdata);
dc_status_t dc_device_set_events(dc_device_t *device, unsigned int events, dc_event_callback_t callback,
				 void *userdata);
// Takes a pointer and size like the fingerprint given to the dive callback; to pass that one here
// later, copy it during the callback.
dc_status_t dc_device_set_fingerprint(dc_device_t *device, const unsigned char *data, unsigned int size);
dc_status_t dc_device_read(dc_device_t *device, unsigned int address, unsigned char data[],
			   unsigned int size);
dc_status_t dc_device_write(dc_device_t *device, unsigned int address, const unsigned char data[],
			    unsigned int size);
dc_status_t dc_device_dump(dc_device_t *device, dc_buffer_t *buffer);
dc_status_t dc_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata);
dc_status_t dc_device_timesync(dc_device_t *device, const dc_datetime_t *datetime);
dc_status_t dc_device_close(dc_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
