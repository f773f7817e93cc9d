#ifndef DCLIB_REEFNET_COMMON_H
#define DCLIB_REEFNET_COMMON_H

// The Reefnet Sensus, Sensus Pro and Sensus Ultra depth recorders: their extra device operations,
// their parsers, and what the three drivers share.
#include "dclib/context.h"
#include "dclib/device.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "parser-private.h"
#include "serial.h"

#ifdef __cplusplus
extern "C" {
#endif

dc_status_t reefnet_sensus_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t reefnet_sensus_device_get_handshake(dc_device_t *device, unsigned char data[], unsigned int size);

dc_status_t reefnet_sensuspro_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t reefnet_sensuspro_device_get_handshake(dc_device_t *device, unsigned char data[],
						   unsigned int size);
dc_status_t reefnet_sensuspro_device_write_interval(dc_device_t *device, unsigned char interval);

dc_status_t reefnet_sensusultra_device_open(dc_device_t **out, dc_context_t *context, const char *name);
dc_status_t reefnet_sensusultra_device_get_handshake(dc_device_t *device, unsigned char data[],
						     unsigned int size);
dc_status_t reefnet_sensusultra_device_read_user(dc_device_t *device, unsigned char data[],
						 unsigned int size);
dc_status_t reefnet_sensusultra_device_write_user(dc_device_t *device, const unsigned char data[],
						  unsigned int size);
dc_status_t reefnet_sensusultra_device_write_parameter(dc_device_t *device, unsigned int parameter,
						       unsigned int value);
dc_status_t reefnet_sensusultra_device_sense(dc_device_t *device, unsigned char data[], unsigned int size);

dc_status_t reefnet_sensus_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int devtime,
					 dc_ticks_t systime);
dc_status_t reefnet_sensus_parser_set_calibration(dc_parser_t *parser, double atmospheric,
						  double hydrostatic);
dc_status_t reefnet_sensuspro_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int devtime,
					    dc_ticks_t systime);
dc_status_t reefnet_sensuspro_parser_set_calibration(dc_parser_t *parser, double atmospheric,
						     double hydrostatic);
dc_status_t reefnet_sensusultra_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int devtime,
					      dc_ticks_t systime);
dc_status_t reefnet_sensusultra_parser_set_calibration(dc_parser_t *parser, double atmospheric,
						       double hydrostatic);

#ifdef __cplusplus
}

// Shared by the drivers.

unsigned int reefnet_u16(const unsigned char *p);
unsigned int reefnet_u32(const unsigned char *p);

// What every recorder's device record begins with.
struct reefnet_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned int timestamp; // fingerprint: the start time of the newest dive already downloaded
	unsigned int devtime;	// device clock at the last handshake
	dc_ticks_t systime;	// host clock at the last handshake
};

// Allocates the record of vtable (zeroed) and opens the line: 8N1, no flow control, 3 s timeout,
// both directions purged. Errors are logged.
dc_status_t reefnet_device_open(dc_device_t **out, dc_context_t *context, const dc_device_vtable_t *vtable,
				const char *name, unsigned int baudrate);
dc_status_t reefnet_device_close(dc_device_t *device);
// The recorders' fingerprint: the 4-byte start time of a dive, or nothing.
dc_status_t reefnet_device_set_fingerprint(dc_device_t *device, const unsigned char data[],
					   unsigned int size);

// Downloads the memory (size bytes) with the device's dump and cuts dives out of it with extract.
using reefnet_extract_fn = dc_status_t (*)(dc_device_t *device, const unsigned char data[], unsigned int size,
					   dc_dive_callback_t callback, void *userdata);
dc_status_t reefnet_device_foreach(dc_device_t *device, unsigned int size, reefnet_extract_fn extract,
				   dc_dive_callback_t callback, void *userdata);

// Sensus: counts shallow readings; true at the reading that ends a dive.
bool reefnet_sensus_surfaced(unsigned int depth, unsigned int *shallow);
// The offset of the first 00 00 00 00 in data, or size when there is none.
unsigned int reefnet_find_zero4(const unsigned char data[], unsigned int size);

// After a good handshake: the clock, identity and raw handshake events, in this order.
void reefnet_handshake_events(dc_device_t *device, unsigned int devtime, dc_ticks_t *systime,
			      const dc_event_devinfo_t &devinfo, const unsigned char *handshake,
			      unsigned int size);

dc_status_t reefnet_copy_handshake(dc_context_t *context, const unsigned char *handshake, unsigned int hsize,
				   unsigned char data[], unsigned int size);

// Reads size bytes in pieces of at most block, raising progress after each; a cancel is seen
// between pieces.
dc_status_t reefnet_read_blocks(dc_device_t *device, dc_serial_t *port, unsigned char *data,
				unsigned int size, unsigned int block, dc_event_progress_t *progress);

void reefnet_progress(dc_device_t *device, const dc_event_progress_t &progress);

// The parser record of all three recorders: pressure readings become depths with the calibration.
struct reefnet_parser_t {
	dc_parser_t base;
	double atmospheric; // Pa
	double hydrostatic; // Pa per metre
	unsigned int devtime;
	dc_ticks_t systime;
	unsigned int cached;
	unsigned int divetime;
	unsigned int maxdepth; // raw
};

dc_status_t reefnet_parser_create(dc_parser_t **out, dc_context_t *context, const dc_parser_vtable_t *vtable,
				  unsigned int devtime, dc_ticks_t systime);
dc_status_t reefnet_parser_set_calibration(dc_parser_t *parser, const dc_parser_vtable_t *vtable,
					   double atmospheric, double hydrostatic);
dc_status_t reefnet_parser_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size);
// The dive start time at offset, dated by the clocks captured at download.
dc_status_t reefnet_parser_datetime(dc_parser_t *parser, unsigned int offset, dc_datetime_t *datetime);
// The common header fields; pressure is the maximum raw value in Pa.
dc_status_t reefnet_parser_field(dc_parser_t *parser, double pressure, dc_field_type_t type, void *value);
double reefnet_parser_depth(const reefnet_parser_t *parser, double pressure);
void reefnet_emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
		  dc_sample_value_t value);

#endif

#endif
