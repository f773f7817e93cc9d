/*
 * Entry points of one dive computer driver: the device half downloads a dive into a buffer with
 * its checksum removed, and the parser half decodes those bytes.
 */
#ifndef DCLIB_SRC_ATOMICS_COBALT_H
#define DCLIB_SRC_ATOMICS_COBALT_H

#include "dclib/buffer.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t atomics_cobalt_device_open(dc_device_t **out, dc_context_t *context);
dc_status_t atomics_cobalt_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t atomics_cobalt_device_set_simulation(dc_device_t *device, unsigned int simulation);
dc_status_t atomics_cobalt_read_dive(dc_device_t *device, dc_buffer_t *buffer, int init,
				     dc_event_progress_t *progress);

dc_status_t atomics_cobalt_parser_create(dc_parser_t **out, dc_context_t *context);
/* In Pa and Pa per metre. An atmospheric of 0 selects the surface pressure stored in the dive;
   hydrostatic must be positive. */
dc_status_t atomics_cobalt_parser_set_calibration(dc_parser_t *parser, double atmospheric,
						  double hydrostatic);

#ifdef __cplusplus
}
#endif

#endif
