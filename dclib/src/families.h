#ifndef DCLIB_FAMILIES_H
#define DCLIB_FAMILIES_H

#include "dclib/device.h"
#include "dclib/parser.h"

// What a family's parser may need from the device or descriptor it is made for.
struct dc_parser_args_t {
	unsigned int model;
	unsigned int serial;
	unsigned int devtime;
	dc_ticks_t systime;
};

using dc_family_open_fn = dc_status_t (*)(dc_device_t **out, dc_context_t *context, const char *name,
					  unsigned int model);
using dc_family_create_fn = dc_status_t (*)(dc_parser_t **out, dc_context_t *context,
					    const dc_parser_args_t &args);

// One family: how its device opens and how its parser is made. A null function marks a part not
// built yet; using it answers DC_STATUS_UNSUPPORTED.
struct dc_family_entry_t {
	dc_family_t family;
	dc_family_open_fn open;
	dc_family_create_fn create;
};

// The row of a family, null for a family the library does not know.
const dc_family_entry_t *dc_family_find(dc_family_t family);

#endif
