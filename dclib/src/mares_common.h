#ifndef DCLIB_MARES_COMMON_H
#define DCLIB_MARES_COMMON_H

// The older Mares computers: the Nemo (pushes its memory after a run of sync bytes), the Puck and
// the Darwin (answer a read command framed as text). Each download reads the whole memory and then
// cuts the dives out of the image, newest first.
#include "dclib/buffer.h"
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

// The first part of the Puck and Darwin records.
typedef struct mares_common_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned int echo;  // the computer echoes every command byte
	unsigned int delay; // milliseconds to wait before each command
} mares_common_device_t;

// Memory of a Nemo or Puck: the profile ring is [rb_profile_begin, rb_profile_end); the freedive
// area holds the depth profiles of the most recent freedive dive.
typedef struct mares_common_layout_t {
	unsigned int memsize;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
	unsigned int rb_freedives_begin;
	unsigned int rb_freedives_end;
} mares_common_layout_t;

extern const mares_common_layout_t mares_nemo_layout;
extern const mares_common_layout_t mares_nemo_apneist_layout;
extern const mares_common_layout_t mares_puck_layout;
extern const mares_common_layout_t mares_nemoair_layout;
extern const mares_common_layout_t mares_nemowide_layout;

// Memory of a Darwin: a logbook ring of rb_logbook_count entries and a profile ring.
typedef struct mares_darwin_layout_t {
	unsigned int memsize;
	unsigned int logbook;
	unsigned int rb_logbook_size;
	unsigned int rb_logbook_count;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
	unsigned int samplesize;
} mares_darwin_layout_t;

extern const mares_darwin_layout_t mares_darwin_layout;
extern const mares_darwin_layout_t mares_darwinair_layout;

// How a Nemo or Puck dive that ends at `end` is laid out, read from its last bytes.
typedef struct mares_common_shape_t {
	unsigned int extra;	   // tank block size: 0, 7 or 12
	unsigned int mode;	   // mode byte
	unsigned int freedive;	   // the mode is the model's freedive code
	unsigned int header;	   // 53, or 28 for a freedive dive
	unsigned int samplesize;   // 2, 3, 5 or 6
	unsigned int nsamples;	   // samples, or sessions of a freedive dive
	unsigned long long length; // the stored length it implies
} mares_common_shape_t;

// 0 when fewer than extra + 3 bytes lie before end.
int mares_common_dive_shape(unsigned int model, const unsigned char data[], unsigned int end,
			    mares_common_shape_t *shape);

void mares_common_device_init(mares_common_device_t *device);
// Frames a raw message as "<", its upper-case hexadecimal digits, the 8-bit sum of those digit
// characters as 2 digits and ">"; asize must be 2 * (rsize + 2).
void mares_common_make_ascii(const unsigned char raw[], unsigned int rsize, unsigned char ascii[],
			     unsigned int asize);
// One exchange, no retry.
dc_status_t mares_common_packet(mares_common_device_t *device, const unsigned char command[],
				unsigned int csize, unsigned char answer[], unsigned int asize);
// The exchange, retried 4 times after a broken answer or a time-out.
dc_status_t mares_common_transfer(mares_common_device_t *device, const unsigned char command[],
				  unsigned int csize, unsigned char answer[], unsigned int asize);
// The read slot of the Puck and the Darwin: 32 bytes per command.
dc_status_t mares_common_device_read(dc_device_t *device, unsigned int address, unsigned char data[],
				     unsigned int size);

// The dump of the Puck and the Darwin: memsize bytes from address 0 in reads of 32 bytes.
dc_status_t mares_common_device_dump(dc_device_t *device, dc_buffer_t *buffer, unsigned int memsize);

// Cuts a Nemo or Puck image of layout->memsize bytes into dives, newest first. Without a fingerprint
// every dive is delivered; the context may be null.
dc_status_t mares_common_extract_dives(dc_context_t *context, const mares_common_layout_t *layout,
				       const unsigned char fingerprint[], const unsigned char data[],
				       dc_dive_callback_t callback, void *userdata);

// The Nemo only talks once the diver starts the transfer on the computer, and the wait for it has no
// time limit: a caller must offer cancel while waiting for a Nemo.
dc_status_t mares_nemo_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t mares_puck_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// Model 1 is the Darwin Air (and Airlab), anything else the Darwin.
dc_status_t mares_darwin_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				     unsigned int model);
// Cuts a Darwin image into dives, newest first. Without a device the Darwin layout is used and every
// dive is delivered.
dc_status_t mares_darwin_extract_dives(dc_device_t *device, const unsigned char data[], unsigned int size,
				       dc_dive_callback_t callback, void *userdata);

// Emits one sample of an ordinary dive: time, depth (1/10 m), the gas mix when it differs from
// *previous, the ascent warning level and ceiling events, and the decompression state.
void mares_common_emit_sample(unsigned int time, unsigned int depth, unsigned int gasmix,
			      unsigned int *previous, unsigned int ascent, int ceiling, int decostop,
			      dc_sample_callback_t callback, void *userdata);

dc_status_t mares_nemo_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);
dc_status_t mares_darwin_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

// Opens the line at baudrate 8N1, no flow control, 1000 ms timeout, with DTR and RTS at level;
// on failure nothing stays open. Errors are logged.
dc_status_t mares_common_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
				   unsigned int baudrate, int level);

#ifdef __cplusplus
}
#endif

#endif
