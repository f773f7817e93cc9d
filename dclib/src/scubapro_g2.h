#ifndef DCLIB_SCUBAPRO_G2_H
#define DCLIB_SCUBAPRO_G2_H

// The Scubapro G2, Aladin Square and Aladin Sport Matrix, over USB HID or a caller's packet
// transport (Bluetooth Low Energy).
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t scubapro_g2_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				    unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
