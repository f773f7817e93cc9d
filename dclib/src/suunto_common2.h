#ifndef DCLIB_SUUNTO_COMMON2_H
#define DCLIB_SUUNTO_COMMON2_H

// Shared functions of the Vyper2 and D9 devices: the packet protocol with retries, memory reads and
// writes, version, maximum-depth reset, dump and the walk through the linked profile ring.
#include "device-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
	SUUNTO_COMMON2_VERSION_SIZE = 4,
	SUUNTO_COMMON2_FINGERPRINT_SIZE = 7,
	SUUNTO_COMMON2_PACKET_SIZE = 120
};

typedef struct suunto_common2_layout_t {
	unsigned int memsize;
	unsigned int fingerprint; // offset inside a dive as handed out
	unsigned int serial;	  // address of the serial number
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
} suunto_common2_layout_t;

extern const suunto_common2_layout_t suunto_vyper2_layout;
extern const suunto_common2_layout_t suunto_helo2_layout;
extern const suunto_common2_layout_t suunto_d9_layout;
extern const suunto_common2_layout_t suunto_d9tx_layout;
extern const suunto_common2_layout_t suunto_dx_layout;

typedef struct suunto_common2_device_t {
	dc_device_t base;
	const suunto_common2_layout_t *layout; // none until the version has been read
	unsigned char version[SUUNTO_COMMON2_VERSION_SIZE];
	unsigned char fingerprint[SUUNTO_COMMON2_FINGERPRINT_SIZE]; // all zero: none
} suunto_common2_device_t;

// The operations of a Vyper2 or D9: the common table, then the packet exchange. The device is
// allocated with &table.base.
typedef struct suunto_common2_device_vtable_t {
	dc_device_vtable_t base;
	// One exchange: answer holds asize bytes, of which size are data.
	dc_status_t (*packet)(dc_device_t *device, const unsigned char command[], unsigned int csize,
			      unsigned char answer[], unsigned int asize, unsigned int size);
} suunto_common2_device_vtable_t;

void suunto_common2_device_init(suunto_common2_device_t *device);
// Retries a time-out or a protocol fault, three attempts in all. answer must hold size + 4 bytes.
dc_status_t suunto_common2_transfer(suunto_common2_device_t *device, const unsigned char command[],
				    unsigned int csize, unsigned char answer[], unsigned int asize,
				    unsigned int size);
// The answer half of the drivers' packet operations: reads asize bytes, then checks the command
// byte, length, repeated parameters and checksum (each fault logged, DC_STATUS_PROTOCOL).
dc_status_t suunto_common2_receive_answer(dc_serial_t *port, dc_context_t *context,
					  const unsigned char command[], unsigned int csize,
					  unsigned char answer[], unsigned int asize, unsigned int size);

// Opens the port the way both cables need it: 9600 8N1, reads time out after 3000 ms, DTR
// raised, 100 ms to settle, both directions purged. Logs and closes on failure.
dc_status_t suunto_common2_line_open(dc_serial_t **out, dc_context_t *context, const char *name);

dc_status_t suunto_common2_device_set_fingerprint(dc_device_t *device, const unsigned char data[],
						  unsigned int size);
dc_status_t suunto_common2_device_version(dc_device_t *device, unsigned char data[], unsigned int size);
dc_status_t suunto_common2_device_reset_maxdepth(dc_device_t *device);
dc_status_t suunto_common2_device_read(dc_device_t *device, unsigned int address, unsigned char data[],
				       unsigned int size);
dc_status_t suunto_common2_device_write(dc_device_t *device, unsigned int address, const unsigned char data[],
					unsigned int size);
dc_status_t suunto_common2_device_dump(dc_device_t *device, dc_buffer_t *buffer);
dc_status_t suunto_common2_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata);

#ifdef __cplusplus
}
#endif

#endif
