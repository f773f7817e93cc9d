#ifndef DCLIB_DIVERITE_NITEKQ_H
#define DCLIB_DIVERITE_NITEKQ_H

// The Dive Rite NiTek Q: a 33024-byte memory read with one-byte commands, cut into dives (logbook
// entry followed by its profile) newest first, and the parser of those dives.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t diverite_nitekq_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t diverite_nitekq_parser_create(dc_parser_t **out, dc_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
