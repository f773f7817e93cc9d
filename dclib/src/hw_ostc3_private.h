#ifndef DCLIB_HW_OSTC3_PRIVATE_H
#define DCLIB_HW_OSTC3_PRIVATE_H

// What the OSTC3 driver shares with its firmware upgrade: the device record, the command codes
// and the transfers in service mode. Not part of the C interface.
#include "device-private.h"
#include "serial.h"

#include <cstddef>

constexpr unsigned char CMD_INIT = 0xBB;
constexpr unsigned char CMD_HARDWARE2 = 0x60;
constexpr unsigned char CMD_HARDWARE = 0x6A;
constexpr unsigned char CMD_VERSION = 0x69;
constexpr unsigned char CMD_COMPACT = 0x6D;
constexpr unsigned char CMD_HEADER = 0x61;
constexpr unsigned char CMD_DIVE = 0x66;
constexpr unsigned char CMD_CLOCK = 0x62;
constexpr unsigned char CMD_CUSTOMTEXT = 0x63;
constexpr unsigned char CMD_DISPLAY = 0x6E;
constexpr unsigned char CMD_READ = 0x72;
constexpr unsigned char CMD_WRITE = 0x77;
constexpr unsigned char CMD_RESET = 0x78;
constexpr unsigned char CMD_EXIT = 0xFF;
constexpr unsigned char CMD_FLASH_READ = 0x20;
constexpr unsigned char CMD_FLASH_WRITE = 0x30;
constexpr unsigned char CMD_FLASH_ERASE = 0x42;
constexpr unsigned char CMD_FW_UPGRADE = 0x50;
constexpr unsigned char CMD_FW_INFO = 0x6B;
constexpr unsigned char CMD_FW_UPLOAD = 0x73;

constexpr unsigned int SZ_FINGERPRINT = 5;
constexpr unsigned int SZ_FIRMWARE_BLOCK = 0x1000;

constexpr unsigned int OSTC4 = 0x3B;
constexpr unsigned int UNKNOWN = 0xFFFFFFFF;

enum hw_ostc3_state_t { OPEN = 0, DOWNLOAD = 1, SERVICE = 2, REBOOTING = 3 };

struct hw_ostc3_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned int hardware;
	unsigned int feature;
	unsigned int model;
	unsigned char fingerprint[SZ_FINGERPRINT];
	hw_ostc3_state_t state;
	// The key of the maker's encrypted firmware files, handed in by the caller; never logged.
	unsigned char fwkey[16];
	bool has_fwkey;
};

// The record of an OSTC3 device; null when abstract is another driver's device.
hw_ostc3_device_t *hw_ostc3_device_of(dc_device_t *abstract);
// Clears key material in a way the compiler cannot drop as a dead store.
void hw_ostc3_wipe(void *data, size_t size);
// One command: its echo, input in packets (with progress when given), output, at most delay ms for
// a slow command to start answering, then the ready byte of the current mode.
dc_status_t hw_ostc3_transfer(hw_ostc3_device_t *device, dc_event_progress_t *progress, unsigned char cmd,
			      const unsigned char input[], unsigned int isize, unsigned char output[],
			      unsigned int osize, unsigned int delay);
// Brings the computer into state, learning its hardware on the way.
dc_status_t hw_ostc3_device_init(hw_ostc3_device_t *device, hw_ostc3_state_t state);

// Flash memory: service mode, whole pages only, not on an OSTC 4.
dc_status_t hw_ostc3_firmware_erase(hw_ostc3_device_t *device, unsigned int address, unsigned int size);
dc_status_t hw_ostc3_firmware_block_read(hw_ostc3_device_t *device, unsigned int address,
					 unsigned char block[], unsigned int size);
dc_status_t hw_ostc3_firmware_block_write(hw_ostc3_device_t *device, unsigned int address,
					  const unsigned char block[], unsigned int size);

#endif
