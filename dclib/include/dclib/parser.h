/*
 * Declares how one dive's raw bytes are read through a parser, whichever dive computer they came
 * from. A parser is made from an open device, or from a descriptor with two clock values, and then
 * receives the dive through dc_parser_set_data. After that the date, single fields and the sample
 * stream can be asked for, until dc_parser_destroy. The field type decides what the untyped value
 * pointer must point to, and the sample type decides which union member carries the reading.
 */
#ifndef DCLIB_PARSER_H
#define DCLIB_PARSER_H

#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/datetime.h"
#include "dclib/descriptor.h"
#include "dclib/device.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_parser_t dc_parser_t;

typedef enum dc_sample_type_t {
	DC_SAMPLE_TIME = 0,
	DC_SAMPLE_DEPTH = 1,
	DC_SAMPLE_PRESSURE = 2,
	DC_SAMPLE_TEMPERATURE = 3,
	DC_SAMPLE_EVENT = 4,
	DC_SAMPLE_RBT = 5,
	DC_SAMPLE_HEARTBEAT = 6,
	DC_SAMPLE_BEARING = 7,
	DC_SAMPLE_VENDOR = 8,
	DC_SAMPLE_SETPOINT = 9,
	DC_SAMPLE_PPO2 = 10,
	DC_SAMPLE_CNS = 11,
	DC_SAMPLE_DECO = 12,
	DC_SAMPLE_GASMIX = 13
} dc_sample_type_t;

typedef enum dc_field_type_t {
	DC_FIELD_DIVETIME = 0,
	DC_FIELD_MAXDEPTH = 1,
	DC_FIELD_AVGDEPTH = 2,
	DC_FIELD_GASMIX_COUNT = 3,
	DC_FIELD_GASMIX = 4,
	DC_FIELD_SALINITY = 5,
	DC_FIELD_ATMOSPHERIC = 6,
	DC_FIELD_TEMPERATURE_SURFACE = 7,
	DC_FIELD_TEMPERATURE_MINIMUM = 8,
	DC_FIELD_TEMPERATURE_MAXIMUM = 9,
	DC_FIELD_TANK_COUNT = 10,
	DC_FIELD_TANK = 11,
	DC_FIELD_DIVEMODE = 12,
	DC_FIELD_STRING = 13
} dc_field_type_t;

// The dive model stores events under the same numbers.
typedef enum parser_sample_event_t {
	SAMPLE_EVENT_NONE = 0,
	SAMPLE_EVENT_DECOSTOP = 1,
	SAMPLE_EVENT_RBT = 2,
	SAMPLE_EVENT_ASCENT = 3,
	SAMPLE_EVENT_CEILING = 4,
	SAMPLE_EVENT_WORKLOAD = 5,
	SAMPLE_EVENT_TRANSMITTER = 6,
	SAMPLE_EVENT_VIOLATION = 7,
	SAMPLE_EVENT_BOOKMARK = 8,
	SAMPLE_EVENT_SURFACE = 9,
	SAMPLE_EVENT_SAFETYSTOP = 10,
	SAMPLE_EVENT_GASCHANGE = 11,
	SAMPLE_EVENT_SAFETYSTOP_VOLUNTARY = 12,
	SAMPLE_EVENT_SAFETYSTOP_MANDATORY = 13,
	SAMPLE_EVENT_DEEPSTOP = 14,
	SAMPLE_EVENT_CEILING_SAFETYSTOP = 15,
	SAMPLE_EVENT_FLOOR = 16,
	SAMPLE_EVENT_DIVETIME = 17,
	SAMPLE_EVENT_MAXDEPTH = 18,
	SAMPLE_EVENT_OLF = 19,
	SAMPLE_EVENT_PO2 = 20,
	SAMPLE_EVENT_AIRTIME = 21,
	SAMPLE_EVENT_RGBM = 22,
	SAMPLE_EVENT_HEADING = 23,
	SAMPLE_EVENT_TISSUELEVEL = 24,
	SAMPLE_EVENT_GASCHANGE2 = 25,
	SAMPLE_EVENT_STRING = 26
} parser_sample_event_t;

// Bits 0 and 1 mark begin and end; bits 2 to 4 hold a severity from 0 to 7. Severity 3 is stored
// as 3 << 2 = 12 and read back as (flags & 28) >> 2.
typedef enum parser_sample_flags_t {
	SAMPLE_FLAGS_NONE = 0,
	SAMPLE_FLAGS_BEGIN = (1 << 0),
	SAMPLE_FLAGS_END = (1 << 1),
	SAMPLE_FLAGS_SEVERITY_MASK = (7 << 2)
} parser_sample_flags_t;

typedef enum dc_water_t { DC_WATER_FRESH = 0, DC_WATER_SALT = 1 } dc_water_t;

typedef enum dc_divemode_t {
	DC_DIVEMODE_FREEDIVE = 0,
	DC_DIVEMODE_GAUGE = 1,
	DC_DIVEMODE_OC = 2,
	DC_DIVEMODE_CC = 3
} dc_divemode_t;

typedef enum dc_deco_type_t {
	DC_DECO_NDL = 0,
	DC_DECO_SAFETYSTOP = 1,
	DC_DECO_DECOSTOP = 2,
	DC_DECO_DEEPSTOP = 3
} dc_deco_type_t;

typedef struct dc_salinity_t {
	dc_water_t type;
	double density; // kg/m³
} dc_salinity_t;

// Fractions of one rather than percentages: 32 % oxygen without helium is 0.32, 0 and 0.68.
typedef struct dc_gasmix_t {
	double helium;
	double oxygen;
	double nitrogen;
} dc_gasmix_t;

// Bits that can be combined, so test them with & and not ==: an imperial diluent tank is 2 | 4 =
// 6.
typedef unsigned int dc_tankinfo_t;
#define DC_TANKINFO_METRIC 1
#define DC_TANKINFO_IMPERIAL 2
#define DC_TANKINFO_CC_DILUENT 4
#define DC_TANKINFO_CC_O2 8

typedef struct dc_tank_t {
	unsigned int gasmix; // number of the gas mix the tank holds
	dc_tankinfo_t type;
	double volume;	     // litres
	double workpressure; // bar
	// Both in bar, like workpressure.
	double beginpressure;
	double endpressure;
} dc_tank_t;

// Both texts belong to the parser and stay valid while it lives; the caller never frees them.
typedef struct dc_field_string_t {
	const char *desc;
	const char *value;
} dc_field_string_t;

// One member is valid per call, the one that goes with the sample type; reading another gives
// leftover bytes of the same storage.
typedef union dc_sample_value_t {
	unsigned int time;
	double depth;
	struct {
		unsigned int tank;
		double value;
	} pressure;
	double temperature;
	struct {
		unsigned int type;
		unsigned int time;
		const char *name;
		unsigned int flags;
		unsigned int value;
	} event;
	unsigned int rbt;
	unsigned int heartbeat;
	unsigned int bearing;
	struct {
		unsigned int type;
		unsigned int size;
		const void *data;
	} vendor;
	double setpoint;
	double ppo2;
	double cns;
	struct {
		unsigned int type;
		unsigned int time;
		double depth;
	} deco;
	// Index as used with DC_FIELD_GASMIX, not the gas id found in a dive's own records.
	unsigned int gasmix;
} dc_sample_value_t;

typedef void (*dc_sample_callback_t)(dc_sample_type_t type, dc_sample_value_t value, void *userdata);
typedef dc_sample_callback_t dc_sample_visit_fn_t;

dc_status_t dc_parser_new(dc_parser_t **out, dc_device_t *device);
dc_status_t dc_parser_new2(dc_parser_t **out, dc_context_t *context, const dc_descriptor_t *descriptor,
			   unsigned int devtime, dc_ticks_t systime);
dc_family_t dc_parser_get_type(dc_parser_t *parser);
dc_status_t dc_parser_set_data(dc_parser_t *parser, const unsigned char *data, unsigned int size);
dc_status_t dc_parser_get_datetime(dc_parser_t *parser, dc_datetime_t *datetime);
// For DC_FIELD_GASMIX, DC_FIELD_TANK and DC_FIELD_STRING flags is a zero-based index. value must
// point to the exact type of the field, for instance dc_tank_t for DC_FIELD_TANK, since a void
// pointer lets the compiler check nothing.
dc_status_t dc_parser_get_field(dc_parser_t *parser, dc_field_type_t type, unsigned int flags, void *value);
dc_status_t dc_parser_samples_foreach(dc_parser_t *parser, dc_sample_callback_t callback, void *userdata);
dc_status_t dc_parser_destroy(dc_parser_t *parser);

#ifdef __cplusplus
}
#endif

#endif
