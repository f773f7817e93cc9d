#ifndef DCLIB_SUUNTO_EONSTEEL_H
#define DCLIB_SUUNTO_EONSTEEL_H

// The Suunto EON Steel and EON Core family. A dive is the 4-byte start time the download prefixes,
// followed by the dive file: a self-describing "SBEM" record stream.
#include "dclib/context.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// The model (0 EON Steel, 1 EON Core) does not change how a dive reads.
dc_status_t suunto_eonsteel_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
