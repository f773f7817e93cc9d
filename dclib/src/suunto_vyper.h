#ifndef DCLIB_SUUNTO_VYPER_H
#define DCLIB_SUUNTO_VYPER_H

// The Suunto Spyder, Stinger, Mosquito, D3, Vyper, Vytec, Cobra, Gekko and Zoop on a serial
// interface cable.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t suunto_vyper_device_open(dc_device_t **out, dc_context_t *context, const char *name);

#ifdef __cplusplus
}
#endif

#endif
