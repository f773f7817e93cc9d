#ifndef DCLIB_HW_OSTC_H
#define DCLIB_HW_OSTC_H

// The first Heinrichs Weikamp computers (OSTC, OSTC Mk2, 2N, 2C): the download of the whole dive
// memory, and for the configuration the settings banks, reset, firmware hash, screenshot and the
// firmware upload through the bootloader.
#include "dclib/buffer.h"
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/hw_config.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pixel layouts of hw_ostc_device_screenshot.
typedef enum hw_ostc_format_t {
	HW_OSTC_FORMAT_RAW = 0,	  // the run-length packets as received
	HW_OSTC_FORMAT_RGB16 = 1, // 2 bytes per pixel, row by row
	HW_OSTC_FORMAT_RGB24 = 2  // red, green, blue per pixel, row by row
} hw_ostc_format_t;

dc_status_t hw_ostc_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// 18 bytes of the firmware's MD2 hash; size at least 18.
dc_status_t hw_ostc_device_md2hash(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t hw_ostc_device_reset(dc_device_t *device);
// 320 x 240 pixels in the given format (hw_ostc_format_t).
dc_status_t hw_ostc_device_screenshot(dc_device_t *device, dc_buffer_t *buffer, unsigned int format);

#ifdef __cplusplus
}
#endif

#endif
