#ifndef DCLIB_OCEANIC_VTPRO_H
#define DCLIB_OCEANIC_VTPRO_H

// The Oceanic VT Pro family on a serial cable: a text greeting, a version in two halves, a
// calibration, and reads of up to four pages per command. The Aeris 500 AI keeps no logbook ring:
// it sends its logbook as an index on request.
#include "oceanic_common.h"

#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t oceanic_vtpro_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				      unsigned int model);
// Writes the 16-byte version text into data (all zeros for the Aeris 500 AI).
dc_status_t oceanic_vtpro_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t oceanic_vtpro_device_keepalive(dc_device_t *device);

// The logbook slot of the family: the index of the Aeris 500 AI, the common ring for the others.
dc_status_t oceanic_vtpro_device_logbook(dc_device_t *device, dc_event_progress_t *progress,
					 dc_buffer_t *logbook);
dc_status_t oceanic_aeris500ai_device_logbook(dc_device_t *device, dc_event_progress_t *progress,
					      dc_buffer_t *logbook);

dc_status_t oceanic_vtpro_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
