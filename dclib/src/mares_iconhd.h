#ifndef DCLIB_MARES_ICONHD_H
#define DCLIB_MARES_ICONHD_H

// The Mares Icon HD family (Matrix, Smart, Smart Apnea, Icon HD, Icon HD Net Ready, Puck Pro,
// Nemo Wide 2, Puck 2, Quad): the download protocol, its memory layouts and the dive parser, and
// the dive shape rules both of them use.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
	MARES_ICONHD_VERSION_SIZE = 140,
	MARES_ICONHD_FINGERPRINT_SIZE = 10,
	MARES_ICONHD_NAME_OFFSET = 70, // model name inside the version block
	MARES_ICONHD_NAME_SIZE = 16,   // bytes of the name compared
};

// Model numbers as the model name table and the descriptor table give them.
enum {
	MARES_MATRIX = 0x0F,
	MARES_SMART = 0x10,
	MARES_SMARTAPNEA = 0x10010,
	MARES_ICONHD = 0x14,
	MARES_ICONHDNET = 0x15,
	MARES_PUCKPRO = 0x18,
	MARES_NEMOWIDE2 = 0x19,
	MARES_PUCK2 = 0x1F,
	MARES_QUAD = 0x29,
};

typedef struct mares_iconhd_layout_t {
	unsigned int memsize;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end; // not included
} mares_iconhd_layout_t;

extern const mares_iconhd_layout_t mares_iconhd_layout;
extern const mares_iconhd_layout_t mares_iconhdnet_layout;
extern const mares_iconhd_layout_t mares_matrix_layout;
extern const mares_iconhd_layout_t mares_nemowide2_layout;

typedef struct mares_iconhd_device_t {
	dc_device_t base;
	dc_serial_t *port;
	const mares_iconhd_layout_t *layout;
	unsigned char fingerprint[MARES_ICONHD_FINGERPRINT_SIZE];
	unsigned char version[MARES_ICONHD_VERSION_SIZE];
	unsigned int model; // 0 when the name is not in the table
	unsigned int packetsize;
} mares_iconhd_device_t;

dc_status_t mares_iconhd_device_open(dc_device_t **out, dc_context_t *context, const char *name);
// One command exchange: two command bytes acknowledged with 0xAA, the parameters, the answer and
// the end byte 0xEA. csize is at least 2.
dc_status_t mares_iconhd_transfer(mares_iconhd_device_t *device, const unsigned char command[],
				  unsigned int csize, unsigned char answer[], unsigned int asize);
// The model of the name in the version block, 0 when the name is unknown.
unsigned int mares_iconhd_get_model(const mares_iconhd_device_t *device);

dc_status_t mares_iconhd_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);

#ifdef __cplusplus
}

// How a dive of a model is laid out. A dive is its 32-bit length, the samples and a header at its
// end; the last `trailer` bytes say which header follows.
struct mares_iconhd_shape_t {
	unsigned int type;
	unsigned int nsamples;
	unsigned int mode; // type & 3: 0 air, 1 gauge, 2 nitrox, 3 freedive
	unsigned int headersize;
	unsigned int samplesize;
	unsigned int fingerprint; // offset of the date block in the header
};

// Bytes at the end of a dive that tell type and sample count (never more than the header).
unsigned int mares_iconhd_trailer_size(unsigned int model);
// trailer: the last mares_iconhd_trailer_size(model) bytes of the dive.
mares_iconhd_shape_t mares_iconhd_shape(unsigned int model, const unsigned char *trailer);
// Depth samples per second of a Smart Apnea header.
unsigned int mares_iconhd_apnea_samplerate(const unsigned char *header);
// The size the header implies for the whole dive; computed wide, so that no count can wrap it into
// a small plausible number. header: shape.headersize bytes.
unsigned long long mares_iconhd_dive_size(unsigned int model, const mares_iconhd_shape_t &shape,
					  const unsigned char *header);

#endif

#endif
