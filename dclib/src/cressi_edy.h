#ifndef DCLIB_CRESSI_EDY_H
#define DCLIB_CRESSI_EDY_H

// The Cressi Edy (and Tusa IQ-700) and the Zeagle N2iTiON3: two download protocols over one way of
// storing dives (a logbook page of start addresses and a profile ring of 32-byte headers followed by
// samples), and the one parser that reads those dives.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t cressi_edy_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t zeagle_n2ition3_device_open(dc_device_t **out, dc_context_t *context, const char *name);

// Serves both families; the parser reports DC_FAMILY_CRESSI_EDY.
dc_status_t cressi_edy_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model);
// The number of oxygen bytes (23, 22, 21 of the header) before the first 0xF0; the dive holds at
// least 32 bytes.
unsigned int cressi_edy_parser_count_gasmixes(const unsigned char *data);

#ifdef __cplusplus
}

// Where a computer keeps its logbook page and profile ring, and how the page points into the ring.
struct cressi_logbook_layout_t {
	unsigned int rb_profile_begin; // the profile ring [begin, end)
	unsigned int rb_profile_end;
	unsigned int logbook_address; // of the 128-byte logbook page
	unsigned int pointer_size;    // bytes per pointer, little-endian
	unsigned int logbook_begin;   // valid entry indexes [begin, end)
	unsigned int logbook_end;
	unsigned int config; // page offset of the newest and oldest indexes and the end pointer
	// A pointer p names address pointer_base + pointer_scale * p.
	unsigned int pointer_base;
	unsigned int pointer_scale;
	unsigned int pagesize;	   // of the ring-buffer stream
	unsigned int packetsize;   // bytes per device read of the stream
	const char *logbook_error; // logged when the page cannot be read
};

// The dive walk both families share: reads the logbook page through the device's read operation,
// then the dives backwards through the profile ring, newest first, each with its first 16 bytes as
// fingerprint, stopping at the stored fingerprint. devinfo, when given, is raised after the first
// progress event.
dc_status_t cressi_logbook_foreach(dc_device_t *device, const cressi_logbook_layout_t &layout,
				   const dc_event_devinfo_t *devinfo, const unsigned char fingerprint[16],
				   dc_dive_callback_t callback, void *userdata);

#endif

#endif
