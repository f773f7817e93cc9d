#ifndef DCLIB_COCHRAN_COMMANDER_H
#define DCLIB_COCHRAN_COMMANDER_H

// Cochran Commander and EMC: the serial driver and the facts its dives carry for the parser.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// Models, also the parser's model numbers.
enum {
	COCHRAN_MODEL_COMMANDER_TM = 0,
	COCHRAN_MODEL_COMMANDER_I = 1,
	COCHRAN_MODEL_COMMANDER_II = 2,
	COCHRAN_MODEL_EMC_14 = 3,
	COCHRAN_MODEL_EMC_16 = 4,
	COCHRAN_MODEL_EMC_20H = 5
};

dc_status_t cochran_commander_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// Models above 5 give DC_STATUS_UNSUPPORTED.
dc_status_t cochran_commander_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
