#ifndef DCLIB_SHEARWATER_H
#define DCLIB_SHEARWATER_H

// Entry points of the Shearwater drivers, for the family tables.
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t shearwater_predator_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t shearwater_petrel_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// One parser for both families: model 2 is a Predator, every other model a Petrel.
dc_status_t shearwater_common_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model,
					    unsigned int serial);

#ifdef __cplusplus
}
#endif

#endif
