#ifndef DCLIB_PUBLIC_HW_CONFIG_H
#define DCLIB_PUBLIC_HW_CONFIG_H

// The settings and firmware calls of the Heinrichs Weikamp computers that a configuration tool uses
// on a device opened with dc_device_open: the OSTC's three settings banks, the OSTC3 family's
// settings by id, its texts and version block, and the firmware upload of both.
#include "dclib/common.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

// OSTC settings bank 0 to 2 (256 bytes); a read needs size at least 256, a write exactly 256 and
// never changes the bank's first 4 bytes.
dc_status_t hw_ostc_device_eeprom_read(dc_device_t *device, unsigned int bank, unsigned char data[],
				       unsigned int size);
dc_status_t hw_ostc_device_eeprom_write(dc_device_t *device, unsigned int bank, const unsigned char data[],
					unsigned int size);
// Reads and checks the whole Intel HEX file before the computer is touched.
dc_status_t hw_ostc_device_fwupdate(dc_device_t *device, const char *filename);

// size 5: the whole hardware descriptor; size 1: its hardware byte.
dc_status_t hw_ostc3_device_hardware(dc_device_t *device, unsigned char data[], unsigned int size);
// size must be 64: serial number (bytes 0-1), firmware (2-3), custom text (4-63).
dc_status_t hw_ostc3_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
// Settings by id: 1 to 4 value bytes, exactly 4 on an OSTC 4.
dc_status_t hw_ostc3_device_config_read(dc_device_t *device, unsigned int config, unsigned char data[],
					unsigned int size);
dc_status_t hw_ostc3_device_config_write(dc_device_t *device, unsigned int config, const unsigned char data[],
					 unsigned int size);
// Every setting back to the factory value.
dc_status_t hw_ostc3_device_config_reset(dc_device_t *device);
// At most 60 bytes, padded with spaces.
dc_status_t hw_ostc3_device_customtext(dc_device_t *device, const char *text);
// Uploads a firmware file in service mode: the OSTC 4's file of parts, or the encrypted image of the
// other models. The file is read and checked whole before the first command goes out.
dc_status_t hw_ostc3_device_fwupdate(dc_device_t *device, const char *filename);

#ifdef __cplusplus
}
#endif

#endif
