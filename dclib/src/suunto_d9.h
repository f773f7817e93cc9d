#ifndef DCLIB_SUUNTO_D9_H
#define DCLIB_SUUNTO_D9_H

// The Suunto D4, D6, D9, DX and Novo computers on a USB serial cable (9600 or 115200 baud).
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

// model: the descriptor's model number, which tells which line speed to try first.
dc_status_t suunto_d9_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				  unsigned int model);
dc_status_t suunto_d9_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t suunto_d9_device_reset_maxdepth(dc_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
