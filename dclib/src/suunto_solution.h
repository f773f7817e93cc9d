#ifndef DCLIB_SUUNTO_SOLUTION_H
#define DCLIB_SUUNTO_SOLUTION_H

// The Suunto Solution on a serial interface cable.
#include "dclib/context.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t suunto_solution_device_open(dc_device_t **out, dc_context_t *context, const char *name);

// Opens a port with the line settings of the Solution and the Eon (1200 baud, 8N2, RTS low).
typedef struct dc_serial_t dc_serial_t;
dc_status_t suunto_solution_line_open(dc_serial_t **out, dc_context_t *context, const char *name);
// Device information of the Solution and the Eon: no model or firmware, the serial number from
// three BCD bytes.
void suunto_emit_bcd_serial(dc_device_t *device, const unsigned char bcd[3]);

#ifdef __cplusplus
}
#endif

#endif
