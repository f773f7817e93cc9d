#ifndef DCLIB_CRESSI_LEONARDO_H
#define DCLIB_CRESSI_LEONARDO_H

// The Cressi Leonardo, Giotto, Newton and Drake: a 32000-byte memory downloaded in one text-framed
// exchange, cut into dives (logbook entry followed by its profile), and the parser of those dives.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t cressi_leonardo_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// Cuts the dives out of a memory image, newest first. The device may be null: then no fingerprint
// is compared and nothing is logged.
dc_status_t cressi_leonardo_extract_dives(dc_device_t *device, const unsigned char data[], unsigned int size,
					  dc_dive_callback_t callback, void *userdata);
dc_status_t cressi_leonardo_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

// Frames a raw message as "{", hexadecimal digits, their CRC-CCITT as 4 digits and "}"; asize must
// be 2 * (rsize + 3).
void cressi_leonardo_make_ascii(const unsigned char raw[], unsigned int rsize, unsigned char ascii[],
				unsigned int asize);

#ifdef __cplusplus
}
#endif

#endif
