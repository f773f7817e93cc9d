#ifndef DCLIB_HW_OSTC_PARSER_H
#define DCLIB_HW_OSTC_PARSER_H

// The parser of Heinrichs Weikamp dives: the OSTC (hwos 0, dives beginning FA FA) and the Frog and
// OSTC3 families (hwos 1).
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t hw_ostc_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int serial,
				  unsigned int hwos);
// model 0x3B is the OSTC 4.
dc_status_t hw_ostc3_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int serial,
				   unsigned int model);
dc_status_t hw_ostc_parser_create_internal(dc_parser_t **out, dc_context_t *context, unsigned int serial,
					   unsigned int hwos, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
