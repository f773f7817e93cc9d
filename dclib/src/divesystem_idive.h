#ifndef DCLIB_DIVESYSTEM_IDIVE_H
#define DCLIB_DIVESYSTEM_IDIVE_H

// The DiveSystem and Ratio iDive and iX3M computers: a request/answer packet protocol with a
// CRC-CCITT, dives fetched newest first as a header and its samples, and the parser of those dives.
// Models above IDIVE_MODEL_LAST_IDIVE are iX3M models, with other commands and layouts.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

#define IDIVE_MODEL_LAST_IDIVE 33
// From this firmware on the iX3M stores 64-byte samples and sends three per answer.
#define IDIVE_FIRMWARE_APOS4 40000000

dc_status_t divesystem_idive_device_open(dc_device_t **out, dc_context_t *context, const char *name,
					 unsigned int model);
dc_status_t divesystem_idive_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
