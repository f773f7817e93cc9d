#ifndef DCLIB_OCEANIC_ATOM2_PARSER_H
#define DCLIB_OCEANIC_ATOM2_PARSER_H

// The dive parser of the Oceanic Atom 2 family: a dive is its logbook entry (the header) followed
// by its profile pages; nearly every rule depends on the model number.
#include "parser-private.h"

#include "dclib/context.h"
#include "dclib/datetime.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t oceanic_atom2_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model,
					unsigned int serial);

// Older models store only the last digit of the year; the decade comes from today's date. Tests
// fix "today" here (DC_TICKS_INVALID: the real clock).
void oceanic_atom2_parser_set_now(dc_ticks_t now);

#ifdef __cplusplus
}
#endif

#endif
