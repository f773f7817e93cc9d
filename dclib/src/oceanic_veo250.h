#ifndef DCLIB_OCEANIC_VEO250_H
#define DCLIB_OCEANIC_VEO250_H

// The Oceanic Veo 250 family on a serial cable: a text greeting, then reads of up to four pages
// per command, each page with its own sum. Its dives are parsed here too, together with one model
// of the Atom 2 family that stores them the same way.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t oceanic_veo250_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// Writes the 16-byte version text into data.
dc_status_t oceanic_veo250_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t oceanic_veo250_device_keepalive(dc_device_t *device);

dc_status_t oceanic_veo250_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
