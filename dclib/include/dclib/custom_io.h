#ifndef DCLIB_CUSTOM_IO_H
#define DCLIB_CUSTOM_IO_H

#include <stddef.h>

#include "dclib/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_context_t dc_context_t;
// The caller's download parameter record; the library only stores the pointer.
typedef struct dc_user_device_t dc_user_device_t;

typedef enum dc_direction_t {
	DC_DIRECTION_INPUT = 1,
	DC_DIRECTION_OUTPUT = 2,
	DC_DIRECTION_ALL = 3
} dc_direction_t;

typedef enum dc_parity_t {
	DC_PARITY_NONE = 0,
	DC_PARITY_ODD = 1,
	DC_PARITY_EVEN = 2,
	DC_PARITY_MARK = 3,
	DC_PARITY_SPACE = 4
} dc_parity_t;

typedef enum dc_stopbits_t {
	DC_STOPBITS_ONE = 0,
	DC_STOPBITS_ONEPOINTFIVE = 1,
	DC_STOPBITS_TWO = 2
} dc_stopbits_t;

typedef enum dc_flowcontrol_t {
	DC_FLOWCONTROL_NONE = 0,
	DC_FLOWCONTROL_HARDWARE = 1,
	DC_FLOWCONTROL_SOFTWARE = 2
} dc_flowcontrol_t;

// A caller-supplied transport. The serial transport calls the serial_ operations instead of a
// port; two drivers use the packet operations. Any operation may be null (the library then
// reports success).
typedef struct dc_custom_io_t dc_custom_io_t;
struct dc_custom_io_t {
	void *userdata;
	dc_user_device_t *user_device;

	dc_status_t (*serial_open)(dc_custom_io_t *io, dc_context_t *context, const char *name);
	dc_status_t (*serial_close)(dc_custom_io_t *io);
	dc_status_t (*serial_read)(dc_custom_io_t *io, void *data, size_t size, size_t *actual);
	dc_status_t (*serial_write)(dc_custom_io_t *io, const void *data, size_t size, size_t *actual);
	dc_status_t (*serial_purge)(dc_custom_io_t *io, dc_direction_t direction);
	dc_status_t (*serial_get_available)(dc_custom_io_t *io, size_t *available);
	dc_status_t (*serial_set_timeout)(dc_custom_io_t *io, long timeout);
	dc_status_t (*serial_configure)(dc_custom_io_t *io, unsigned int baudrate, unsigned int databits,
					dc_parity_t parity, dc_stopbits_t stopbits,
					dc_flowcontrol_t flowcontrol);
	dc_status_t (*serial_set_dtr)(dc_custom_io_t *io, int level);
	dc_status_t (*serial_set_rts)(dc_custom_io_t *io, int level);
	dc_status_t (*serial_set_halfduplex)(dc_custom_io_t *io, unsigned int value);
	dc_status_t (*serial_set_break)(dc_custom_io_t *io, unsigned int level);

	// 64 or more means USB HID report framing, less the Bluetooth Low Energy framing.
	int packet_size;
	dc_status_t (*packet_open)(dc_custom_io_t *io, dc_context_t *context, const char *name);
	dc_status_t (*packet_close)(dc_custom_io_t *io);
	dc_status_t (*packet_read)(dc_custom_io_t *io, void *data, size_t size, size_t *actual);
	dc_status_t (*packet_write)(dc_custom_io_t *io, const void *data, size_t size, size_t *actual);
};

#ifdef __cplusplus
}
#endif

#endif
