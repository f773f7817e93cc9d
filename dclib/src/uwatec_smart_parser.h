#ifndef DCLIB_UWATEC_SMART_PARSER_H
#define DCLIB_UWATEC_SMART_PARSER_H

// The dive parser of the Uwatec Smart, Galileo and Aladin computers, the Scubapro Meridian family and
// the G2 family: one dive record layout for all of them, chosen by the model number.
#include "dclib/context.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// An unlisted model gives DC_STATUS_INVALIDARGS. devtime and systime are accepted and not used: the
// dives carry their own start time.
dc_status_t uwatec_smart_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model,
				       unsigned int devtime, dc_ticks_t systime);

#ifdef __cplusplus
}
#endif

#endif
