#ifndef DCLIB_SUUNTO_COMMON_H
#define DCLIB_SUUNTO_COMMON_H

// Shared functions of the Eon and Vyper devices: the 5-byte fingerprint and the cutting of dives
// out of a memory image whose profile area is a ring with an end-of-profile marker.
#include "device-private.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SUUNTO_COMMON_FINGERPRINT_SIZE = 5 };

typedef struct suunto_common_device_t {
	dc_device_t base;
	unsigned char fingerprint[SUUNTO_COMMON_FINGERPRINT_SIZE]; // all zero: none
} suunto_common_device_t;

typedef struct suunto_common_layout_t {
	unsigned int eop; // address of the big-endian end-of-profile pointer; 0: scan for the marker
	unsigned int rb_profile_begin; // profile ring [begin, end)
	unsigned int rb_profile_end;
	unsigned int fp_offset; // fingerprint inside a dive
	unsigned int peek;	// distance of the begin marker before a dive
} suunto_common_layout_t;

void suunto_common_device_init(suunto_common_device_t *device);
dc_status_t suunto_common_device_set_fingerprint(dc_device_t *device, const unsigned char data[],
						 unsigned int size);
// data is a whole memory image, at least rb_profile_end bytes (and past eop + 1). Dives come newest
// first; device may be null (no fingerprint check).
dc_status_t suunto_common_extract_dives(suunto_common_device_t *device, const suunto_common_layout_t *layout,
					const unsigned char data[], dc_dive_callback_t callback,
					void *userdata);

#ifdef __cplusplus
}
#endif

#endif
