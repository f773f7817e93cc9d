#ifndef DCLIB_CITIZEN_AQUALAND_H
#define DCLIB_CITIZEN_AQUALAND_H

// The Citizen Hyper Aqualand: its one stored dive streamed in 32-byte blocks, and the parser of
// that dive (decimal digits, one per nibble).
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t citizen_aqualand_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t citizen_aqualand_parser_create(dc_parser_t **out, dc_context_t *context);

// The most the download accepts before it gives up waiting for the last block.
#define CITIZEN_AQUALAND_MAX_DUMP (64 * 1024)

#ifdef __cplusplus
}
#endif

#endif
