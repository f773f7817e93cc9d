#ifndef DCLIB_SUUNTO_EONSTEEL_H
#define DCLIB_SUUNTO_EONSTEEL_H

// The Suunto EON Steel and EON Core family. The computer keeps each dive as a file under "0:/dives";
// the download reads them newest first over USB HID reports or, with a caller's packet transport
// smaller than 64 bytes, over Bluetooth Low Energy frames. A dive is the 4-byte start time the
// download prefixes, followed by the dive file: a self-describing "SBEM" record stream.
//
// The Bluetooth reply buffer exists once per process: one EON Steel Bluetooth connection runs at a
// time.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#ifdef __cplusplus
extern "C" {
#endif

// model: 0 EON Steel, 1 EON Core (chooses the USB product id when no packet transport is installed).
dc_status_t suunto_eonsteel_device_open(dc_device_t **out, dc_context_t *context, const char *name,
					unsigned int model);

// The model (0 EON Steel, 1 EON Core) does not change how a dive reads.
dc_status_t suunto_eonsteel_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}
#endif

#endif
