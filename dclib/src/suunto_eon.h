#ifndef DCLIB_SUUNTO_EON_H
#define DCLIB_SUUNTO_EON_H

// The Suunto Eon, Solution Alpha and Solution Nitrox on a serial interface cable. The name and
// interval writes serve the configuration side.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t suunto_eon_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// At most 20 bytes, sent padded with zero bytes.
dc_status_t suunto_eon_device_write_name(dc_device_t *device, const unsigned char data[], unsigned int size);
dc_status_t suunto_eon_device_write_interval(dc_device_t *device, unsigned char interval);

#ifdef __cplusplus
}
#endif

#endif
