#ifndef DCLIB_RBSTREAM_H
#define DCLIB_RBSTREAM_H

#include "device-private.h"

#ifdef __cplusplus
extern "C" {
#endif

// Reads a device's circular memory area backwards from the newest data, a page-aligned packet at
// a time; every read hands its bytes out in memory order.
typedef struct dc_rbstream_t dc_rbstream_t;

dc_status_t dc_rbstream_new(dc_rbstream_t **out, dc_device_t *device, unsigned int pagesize,
			    unsigned int packetsize, unsigned int begin, unsigned int end,
			    unsigned int address);
dc_status_t dc_rbstream_read(dc_rbstream_t *rbstream, dc_event_progress_t *progress, unsigned char data[],
			     unsigned int size);
dc_status_t dc_rbstream_free(dc_rbstream_t *rbstream);

#ifdef __cplusplus
}
#endif

#endif
