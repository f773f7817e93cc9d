#ifndef DCLIB_OCEANIC_ATOM2_H
#define DCLIB_OCEANIC_ATOM2_H

// The Oceanic Atom 2 family on a serial cable: page reads and writes with a big-page cache; the
// memory layout comes from the version text.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t oceanic_atom2_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				      unsigned int model);
// Writes the 16-byte version text into data.
dc_status_t oceanic_atom2_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t oceanic_atom2_device_keepalive(dc_device_t *device);

#ifdef __cplusplus
}
#endif

#endif
