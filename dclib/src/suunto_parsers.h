#ifndef DCLIB_SUUNTO_PARSERS_H
#define DCLIB_SUUNTO_PARSERS_H

// Parsers of the serial Suunto families: Solution, Eon (and Spyder), Vyper, and the Vyper2/D9 family.
#include "parser-private.h"

#include "dclib/context.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t suunto_solution_parser_create(dc_parser_t **out, dc_context_t *context);
dc_status_t suunto_eon_parser_create(dc_parser_t **out, dc_context_t *context, int spyder);
dc_status_t suunto_vyper_parser_create(dc_parser_t **out, dc_context_t *context);
dc_status_t suunto_d9_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model,
				    unsigned int serial);

// The Eon-style profile walk shared by the Eon and Vyper parsers. Each byte from `offset` until the
// end marker 0x80 is a signed depth change in feet when is_depth says so, else an event: event_of
// gives its type (0: unknown, logged), and a byte with `special` set is handed to it (with the
// position just past the byte) instead. Samples come at `interval` seconds, opened by time 0 and
// depth 0 and closed by depth 0; the initial gas mix sample is emitted when `gasmix` is set.
typedef struct suunto_profile_t {
	unsigned int offset;
	unsigned int interval;
	int gasmix;
	int (*is_depth)(unsigned char byte);
	unsigned int (*event_of)(unsigned char byte);
	unsigned char special_byte; // 0: none
	dc_status_t (*special)(dc_parser_t *parser, unsigned int *offset, dc_sample_callback_t callback,
			       void *userdata);
} suunto_profile_t;

dc_status_t suunto_profile_foreach(dc_parser_t *parser, const suunto_profile_t *profile,
				   dc_sample_callback_t callback, void *userdata);
// An event sample {type, time, no name, flags, value}.
void suunto_emit_event(dc_sample_callback_t callback, void *userdata, unsigned int type, unsigned int time,
		       unsigned int flags, unsigned int value);
// Shared pieces of the four parsers: allocation with its checks, and the gas mix and tank fields.
dc_status_t suunto_parser_allocate(dc_parser_t **out, dc_context_t *context,
				   const dc_parser_vtable_t *vtable);
dc_status_t suunto_gasmix_field(void *value, unsigned int oxygen, unsigned int helium);
dc_status_t suunto_tank_field(void *value, unsigned int gasmix, unsigned int begin, unsigned int end);

#ifdef __cplusplus
}
#endif

#endif
