#ifndef DCLIB_SUUNTO_VYPER2_H
#define DCLIB_SUUNTO_VYPER2_H

// The Suunto Vyper 2, Cobra 2 and 3, Vyper Air and HelO2 on a USB serial cable.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t suunto_vyper2_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t suunto_vyper2_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t suunto_vyper2_device_reset_maxdepth(dc_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
