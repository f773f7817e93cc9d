#ifndef DCLIB_UWATEC_SMART_H
#define DCLIB_UWATEC_SMART_H

// The Uwatec Smart and Galileo computers and their relatives, over infrared.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t uwatec_smart_device_open(dc_device_t **out, dc_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
