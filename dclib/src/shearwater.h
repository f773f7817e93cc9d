#ifndef DCLIB_SHEARWATER_H
#define DCLIB_SHEARWATER_H

// Entry points of the Shearwater drivers, for the family tables.
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t shearwater_predator_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t shearwater_petrel_device_open(dc_device_t **out, dc_context_t *context, const char *name);

#ifdef __cplusplus
}
#endif

#endif
