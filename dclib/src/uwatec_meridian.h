#ifndef DCLIB_UWATEC_MERIDIAN_H
#define DCLIB_UWATEC_MERIDIAN_H

// The Uwatec Meridian, Mantis, Chromis and Mantis 2 on their serial cable.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t uwatec_meridian_device_open(dc_device_t **out, dc_context_t *context, const char *name);

#ifdef __cplusplus
}
#endif

#endif
