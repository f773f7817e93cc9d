/*
 * Decodes a single dive, made of a 128-byte header, fixed-size sample records and a footer of one
 * or two 128-byte blocks, into fields and a stream of samples. Setting new data only forgets the
 * previous dive; the first field or sample request runs the cache step, which walks the records
 * for the dive mode, gas mixes and battery states and builds the text fields. The sample walk then
 * runs over the same records and relies on the cached mix table, calibration and footer size. The
 * date is read straight from the header and needs no cache.
 */
#include "shearwater.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#define MODEL_PREDATOR 2
#define MODEL_PETREL 3

#define HEADER_SIZE 128u
#define FOOTER_SIZE 128u
#define FOOTER_SIZE_LONG 256u
#define NGASMIXES 10
#define NSTRINGS 32
#define NSENSORS 3
#define NTRANSMITTERS 2

#define STATUS_OC 0x10
#define STATUS_NO_PPO2 0x02
#define STATUS_SETPOINT_HIGH 0x04

// Value of header byte 8 that selects feet and Fahrenheit. Tank pressures do not depend on it;
// their words are converted from psi in either case.
#define IMPERIAL 1
#define FEET 0.3048
#define PSI 6894.757293168361 // pascal
#define BAR 100000.0	      // pascal

// Bytes a sample record is read at, whatever its size: the transmitter words end at 28.
#define RECORD_EXTENT 29u

typedef struct shearwater_predator_parser_t {
	dc_parser_t base;
	unsigned int model;
	// Bytes per record: 16 for model 2, 32 for the others. Like model and serial it is set once at
	// creation and survives clear_dive.
	unsigned int samplesize;
	// Nonzero only after a cache run that succeeded completely for the current data.
	unsigned int cached;
	unsigned int logversion;
	unsigned int headersize;
	unsigned int footersize;
	// Number of valid entries at the front of oxygen and helium, which are both in percent.
	unsigned int ngasmixes;
	unsigned int oxygen[NGASMIXES];
	unsigned int helium[NGASMIXES];
	// Partial pressure per raw sensor count, so a sample value is the count times this factor.
	double calibration[NSENSORS];
	unsigned int serial;
	dc_divemode_t mode;
	dc_field_string_t strings[NSTRINGS];
} shearwater_predator_parser_t;

static dc_status_t shearwater_predator_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
						       unsigned int size);
static dc_status_t shearwater_predator_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
static dc_status_t shearwater_predator_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
							unsigned int flags, void *value);
static dc_status_t shearwater_predator_parser_samples_foreach(dc_parser_t *abstract,
							      dc_sample_callback_t callback, void *userdata);
static dc_status_t shearwater_predator_parser_destroy(dc_parser_t *abstract);

static const dc_parser_vtable_t shearwater_predator_parser_vtable = {
    sizeof(shearwater_predator_parser_t), DC_FAMILY_SHEARWATER_PREDATOR,
    shearwater_predator_parser_set_data,  shearwater_predator_parser_get_datetime,
    shearwater_predator_parser_get_field, shearwater_predator_parser_samples_foreach,
    shearwater_predator_parser_destroy,
};

static const dc_parser_vtable_t shearwater_petrel_parser_vtable = {
    sizeof(shearwater_predator_parser_t), DC_FAMILY_SHEARWATER_PETREL,
    shearwater_predator_parser_set_data,  shearwater_predator_parser_get_datetime,
    shearwater_predator_parser_get_field, shearwater_predator_parser_samples_foreach,
    shearwater_predator_parser_destroy,
};

// Texts for the mask of battery states seen over a dive (bit 0 normal, 1 critical, 2 warning):
// the worst state wins.
static const char *const states[8] = {nullptr,	 "normal",  "critical", "critical",
				      "warning", "warning", "critical", "critical"};

// Puts everything that depends on the dive data back to its start, which forces the next request
// through the cache step. The model, samplesize and serial members are left alone.
static void clear_dive(shearwater_predator_parser_t *parser)
{
	parser->cached = 0;
	parser->logversion = 0;
	parser->headersize = 0;
	parser->footersize = 0;
	parser->ngasmixes = 0;
	memset(parser->oxygen, 0, sizeof(parser->oxygen));
	memset(parser->helium, 0, sizeof(parser->helium));
	memset(parser->calibration, 0, sizeof(parser->calibration));
	parser->mode = DC_DIVEMODE_OC;
	// The texts themselves belong to the parser base and go with the parser.
	memset(parser->strings, 0, sizeof(parser->strings));
}

extern "C" dc_status_t shearwater_common_parser_create(dc_parser_t **out, dc_context_t *context,
						       unsigned int model, unsigned int serial)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	const dc_parser_vtable_t *vtable =
	    model == MODEL_PREDATOR ? &shearwater_predator_parser_vtable : &shearwater_petrel_parser_vtable;
	auto *parser = driver_record<shearwater_predator_parser_t>(dc_parser_allocate(context, vtable));
	if (parser == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator

	parser->model = model;
	parser->samplesize = model == MODEL_PREDATOR ? 16 : 32;
	parser->serial = serial;
	clear_dive(parser);

	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_predator_parser_destroy(dc_parser_t *abstract)
{
	clear_dive(driver_record<shearwater_predator_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_predator_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
						       unsigned int size)
{
	(void)data;
	(void)size;
	clear_dive(driver_record<shearwater_predator_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_predator_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	const unsigned char *data = abstract->data;
	if (data == nullptr || abstract->size < HEADER_SIZE + FOOTER_SIZE) {
		ERROR(abstract->context, "Invalid data length.");
		return DC_STATUS_DATAFORMAT;
	}

	// The computer counts its local wall-clock time as if it were UTC.
	dc_datetime_t dt;
	if (dc_datetime_gmtime(&dt, array_uint32_be(data + 12)) == nullptr)
		return DC_STATUS_DATAFORMAT;
	dt.timezone = DC_TIMEZONE_NONE;
	if (datetime)
		*datetime = dt;
	return DC_STATUS_SUCCESS;
}

// Index of the mix, or ngasmixes when it is not known.
static unsigned int shearwater_predator_find_gasmix(shearwater_predator_parser_t *parser, unsigned int o2,
						    unsigned int he)
{
	unsigned int i = 0;
	while (i < parser->ngasmixes && (parser->oxygen[i] != o2 || parser->helium[i] != he))
		i++;
	return i;
}

// Turns the top four bits of a transmitter word into one mask bit, so that the states of many
// records can be combined with OR. 0x1ABC has state 1 and gives 2. Words from 0xFFF0 up carry no
// reading and give 0, as do states above 2.
static unsigned int battery_state(const unsigned char data[])
{
	unsigned int word = array_uint16_be(data);
	if (word >= 0xFFF0)
		return 0;
	unsigned int state = word >> 12;
	return state <= 2 ? 1u << state : 0;
}

static dc_field_string_t *free_slot(shearwater_predator_parser_t *parser)
{
	for (auto &slot : parser->strings)
		if (slot.desc == nullptr)
			return &slot;
	return nullptr;
}

static dc_status_t add_string(shearwater_predator_parser_t *parser, const char *desc, const char *value)
{
	dc_field_string_t *slot = free_slot(parser);
	if (slot == nullptr)
		return DC_STATUS_SUCCESS; // no room: the text is dropped
	return dc_parser_string_field(&parser->base, slot, desc, value);
}

static dc_status_t add_string_fmt(shearwater_predator_parser_t *parser, const char *desc, const char *format,
				  ...) __attribute__((format(printf, 3, 4)));
static dc_status_t add_string_fmt(shearwater_predator_parser_t *parser, const char *desc, const char *format,
				  ...)
{
	char text[255]; // at most 254 characters
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(text, sizeof(text), format, ap);
	va_end(ap);
	// Text that is too long is cut and still terminated by vsnprintf; only a negative result
	// leaves the buffer unusable, hence the empty string.
	if (n < 0)
		text[0] = '\0';
	return add_string(parser, desc, text);
}

static dc_status_t add_battery_info(shearwater_predator_parser_t *parser, const char *desc, unsigned int mask)
{
	// A dive that saw normal and warning has mask 1 + 4 = 5 and reads "warning". Mask 0 adds no
	// entry at all.
	if (mask >= 1 && mask <= 7)
		return add_string(parser, desc, states[mask]);
	return DC_STATUS_SUCCESS;
}

static dc_status_t add_deco_model(shearwater_predator_parser_t *parser, const unsigned char data[])
{
	// Header byte 67 also decides which other bytes count: 4 and 5 for type 0, 68 for types 1 and
	// 2, and 85 for type 2 only. Bytes 4 and 5 of 30 and 70 give "GF 30/70".
	switch (data[67]) {
	case 0:
		return add_string_fmt(parser, "Deco model", "GF %u/%u", data[4], data[5]);
	case 1:
		return add_string_fmt(parser, "Deco model", "VPM-B +%u", data[68]);
	case 2:
		return add_string_fmt(parser, "Deco model", "VPM-B/GFS +%u %u%%", data[68], data[85]);
	default:
		return add_string_fmt(parser, "Deco model", "Unknown model %d", data[67]);
	}
}

static dc_status_t add_battery_type(shearwater_predator_parser_t *parser, const unsigned char data[])
{
	if (parser->logversion < 7)
		return DC_STATUS_SUCCESS;
	static const char *const types[] = {"1.5V Alkaline", "1.5V Lithium", "1.2V NiMH", "3.6V Saft",
					    "3.7V Li-Ion"};
	unsigned int type = data[120];
	if (type >= 1 && type <= 5)
		return add_string(parser, "Battery type", types[type - 1]);
	return add_string_fmt(parser, "Battery type", "unknown type %d", type);
}

// A record lies wholly in the sample area; the transmitter words of a short record lie in the bytes
// after it, which the footer always provides.
static bool record_fits(const shearwater_predator_parser_t *parser, unsigned int offset, unsigned int end)
{
	return offset + parser->samplesize <= end && offset + RECORD_EXTENT <= parser->base.size;
}

// Collects mode and mixes in local variables and sets cached last, so a failed run is repeated in
// full on the next request and reports its error again.
static dc_status_t shearwater_predator_parser_cache(shearwater_predator_parser_t *parser)
{
	dc_context_t *context = parser->base.context;
	const unsigned char *data = parser->base.data;
	unsigned int size = parser->base.size;

	if (parser->cached)
		return DC_STATUS_SUCCESS;

	unsigned int headersize = HEADER_SIZE;
	unsigned int footersize = FOOTER_SIZE;
	if (data == nullptr || size < headersize + footersize) {
		ERROR(context, "Invalid data length.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int logversion = data[127] < 6 ? 6 : data[127];
	INFO(context, "Shearwater log version %u\n", logversion);

	// A last 128-byte block that starts with 0xFFFD stands behind the dive's own footer, so two
	// blocks have to be taken off. In a dive of 1024 bytes the samples then end at 768 instead of
	// 896.
	if (parser->model >= MODEL_PETREL || array_uint16_be(data + size - FOOTER_SIZE) == 0xFFFD) {
		footersize = FOOTER_SIZE_LONG;
		// The first length test covered the short footer only. A size of 300 would put the long
		// footer at byte 44, inside the header.
		if (size < headersize + footersize) {
			ERROR(context, "Invalid data length.");
			return DC_STATUS_DATAFORMAT;
		}
	}

	dc_divemode_t mode = DC_DIVEMODE_OC;
	unsigned int ngasmixes = 0;
	unsigned int oxygen[NGASMIXES] = {0};
	unsigned int helium[NGASMIXES] = {0};
	// Starting at 0/0 means that a dive opening with 0/0 records adds no mix for them. The sample
	// walk has to start from the same values, or it would look for a mix that is not in the table.
	unsigned int o2_previous = 0, he_previous = 0;
	unsigned int transmitter[NTRANSMITTERS] = {0, 0};

	// A record cut short by the footer is damage: the walk for the fields ends before it, the
	// sample walk reports it.
	const unsigned int end = size - footersize;
	for (unsigned int offset = headersize; offset < end && record_fits(parser, offset, end);
	     offset += parser->samplesize) {
		const unsigned char *record = data + offset;
		// Both walks skip all-zero records. Here such a record would otherwise turn the dive into
		// closed circuit, because its STATUS_OC bit is clear.
		if (array_isequal(record, parser->samplesize, 0x00))
			continue;

		// One record without the bit is enough to make the whole dive closed circuit.
		if ((record[11] & STATUS_OC) == 0)
			mode = DC_DIVEMODE_CC;

		unsigned int o2 = record[7], he = record[8];
		// Only changes are looked up. The sequence 21/0, 50/0, 21/0 stores two mixes, and the
		// return to 21/0 finds index 0 again.
		if (o2 != o2_previous || he != he_previous) {
			unsigned int idx = 0;
			while (idx < ngasmixes && (oxygen[idx] != o2 || helium[idx] != he))
				idx++;
			if (idx >= ngasmixes) {
				if (ngasmixes >= NGASMIXES) {
					ERROR(context, "Maximum number of gas mixes reached.");
					return DC_STATUS_NOMEMORY;
				}
				oxygen[ngasmixes] = o2;
				helium[ngasmixes] = he;
				ngasmixes++;
			}
			o2_previous = o2;
			he_previous = he;
		}

		if (logversion >= 7) {
			transmitter[0] |= battery_state(record + 27);
			transmitter[1] |= battery_state(record + 19);
		}
	}

	for (unsigned int i = 0; i < NSENSORS; ++i) {
		// A stored 2100 gives 0.021 per count; for model 2 the factor 2.2 makes it 0.0462.
		parser->calibration[i] = array_uint16_be(data + 87 + 2 * i) / 100000.0;
		if (parser->model == MODEL_PREDATOR)
			parser->calibration[i] *= 2.2;
	}

	parser->logversion = logversion;
	parser->headersize = headersize;
	parser->footersize = footersize;
	parser->mode = mode;
	parser->ngasmixes = ngasmixes;
	memcpy(parser->oxygen, oxygen, sizeof(oxygen));
	memcpy(parser->helium, helium, sizeof(helium));

	// An earlier run may have failed with some slots filled; starting over keeps those texts from
	// showing up twice.
	memset(parser->strings, 0, sizeof(parser->strings));
	dc_status_t status = add_string_fmt(parser, "Serial", "%08x", parser->serial);
	// Printed in hex so that a packed decimal 0x37 reads as 37; a single digit is padded with a
	// blank.
	if (status == DC_STATUS_SUCCESS)
		status = add_string_fmt(parser, "FW Version", "%2x", data[19]);
	if (status == DC_STATUS_SUCCESS)
		status = add_deco_model(parser, data);
	if (status == DC_STATUS_SUCCESS)
		status = add_battery_type(parser, data);
	if (status == DC_STATUS_SUCCESS)
		status = add_string_fmt(parser, "Battery at end", "%.1f V", data[9] / 10.0);
	if (status == DC_STATUS_SUCCESS)
		status = add_battery_info(parser, "T1 battery", transmitter[0]);
	if (status == DC_STATUS_SUCCESS)
		status = add_battery_info(parser, "T2 battery", transmitter[1]);
	if (status != DC_STATUS_SUCCESS)
		return status;

	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_predator_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
							unsigned int flags, void *value)
{
	auto *parser = driver_record<shearwater_predator_parser_t>(abstract);
	const unsigned char *data = abstract->data;

	dc_status_t status = shearwater_predator_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;

	const unsigned char *footer = data + abstract->size - parser->footersize;
	const double units = data[8] == IMPERIAL ? FEET : 1.0;

	// The first switch decides whether the field and index exist, the second fills the value.
	// Keeping them apart lets a caller pass a null value just to ask whether a field is available.
	switch (type) {
	case DC_FIELD_GASMIX:
		// Indexes at or above the count would read slots of an earlier dive or past the table.
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		break;
	case DC_FIELD_STRING:
		if (flags >= NSTRINGS || parser->strings[flags].desc == nullptr)
			return DC_STATUS_UNSUPPORTED;
		break;
	case DC_FIELD_DIVETIME:
	case DC_FIELD_MAXDEPTH:
	case DC_FIELD_GASMIX_COUNT:
	case DC_FIELD_SALINITY:
	case DC_FIELD_ATMOSPHERIC:
	case DC_FIELD_DIVEMODE:
		break;
	default:
		return DC_STATUS_UNSUPPORTED;
	}

	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	switch (type) {
	// Stored in minutes and returned in seconds: 42 becomes 2520.
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = array_uint16_be(footer + 6) * 60;
		break;
	// Whole metres or feet, while the samples store tenths. A stored 100 in feet becomes 30.48 m.
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = array_uint16_be(footer + 4) * units;
		break;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		break;
	case DC_FIELD_GASMIX: {
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = parser->oxygen[flags] / 100.0;
		gasmix->helium = parser->helium[flags] / 100.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		break;
	}
	case DC_FIELD_SALINITY: {
		auto *water = static_cast<dc_salinity_t *>(value);
		// Only exactly 1000 counts as fresh water; any other density is reported as salt.
		unsigned int density = array_uint16_be(data + 83);
		water->type = density == 1000 ? DC_WATER_FRESH : DC_WATER_SALT;
		water->density = density;
		break;
	}
	case DC_FIELD_ATMOSPHERIC:
		*static_cast<double *>(value) = array_uint16_be(data + 47) / 1000.0;
		break;
	case DC_FIELD_DIVEMODE:
		*static_cast<dc_divemode_t *>(value) = parser->mode;
		break;
	case DC_FIELD_STRING:
		*static_cast<dc_field_string_t *>(value) = parser->strings[flags];
		break;
	default:
		break;
	}
	return DC_STATUS_SUCCESS;
}

static void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
		 dc_sample_value_t sample)
{
	if (callback)
		callback(type, sample, userdata);
}

static dc_status_t shearwater_predator_parser_samples_foreach(dc_parser_t *abstract,
							      dc_sample_callback_t callback, void *userdata)
{
	auto *parser = driver_record<shearwater_predator_parser_t>(abstract);
	const unsigned char *data = abstract->data;

	dc_status_t status = shearwater_predator_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;

	const bool imperial = data[8] == IMPERIAL;
	const double units = imperial ? FEET : 1.0;
	const unsigned int end = abstract->size - parser->footersize;
	unsigned int time = 0;
	unsigned int o2_previous = 0, he_previous = 0;

	for (unsigned int offset = parser->headersize; offset < end; offset += parser->samplesize) {
		// The cache walk ends quietly at a cut record; this one reports it, after the samples
		// before it have already gone to the callback.
		if (!record_fits(parser, offset, end)) {
			ERROR(abstract->context, "Invalid data length.");
			return DC_STATUS_DATAFORMAT;
		}
		const unsigned char *record = data + offset;
		if (array_isequal(record, parser->samplesize, 0x00))
			continue;

		dc_sample_value_t sample;
		memset(&sample, 0, sizeof(sample));

		// Records carry no time of their own here: each one that is not skipped stands for 10
		// seconds, so the first sample is at 10 and all-zero records do not advance the clock.
		time += 10;
		sample.time = time;
		emit(callback, userdata, DC_SAMPLE_TIME, sample);

		// Tenths of the unit: 305 gives 30.5 m, or 9.2964 m when the unit is feet.
		sample.depth = array_uint16_be(record) * units / 10.0;
		emit(callback, userdata, DC_SAMPLE_DEPTH, sample);

		// Below zero the computer stores the value offset by 102; what is then still above 0
		// is a reading just under it.
		int temperature = (signed char)record[13];
		// A stored -112 becomes -10, while -101 becomes 1 and is then held at 0.
		if (temperature < 0) {
			temperature += 102;
			if (temperature > 0)
				temperature = 0;
		}
		// The correction above works in the stored unit, so Fahrenheit is converted only now: 50
		// gives 10 degrees Celsius.
		sample.temperature = imperial ? (temperature - 32.0) * 5.0 / 9.0 : (double)temperature;
		emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);

		const unsigned int status_byte = record[11];
		if ((status_byte & STATUS_OC) == 0) {
			if ((status_byte & STATUS_NO_PPO2) == 0) {
				// Byte 13 in between holds the temperature, hence the gap.
				static const unsigned int readings[NSENSORS] = {12, 14, 15};
				for (unsigned int i = 0; i < NSENSORS; ++i) {
					// Header byte 86 has one bit per sensor: a value of 5 lets sensors 0 and 2
					// through.
					if ((data[86] & (1u << i)) == 0)
						continue;
					sample.ppo2 = record[readings[i]] * parser->calibration[i];
					emit(callback, userdata, DC_SAMPLE_PPO2, sample);
				}
			}
			// From model 3 on each record carries its own setpoint. Below that it has only a flag,
			// which selects one of two values in the header. A byte of 130 means 1.30.
			if (parser->model >= MODEL_PETREL)
				sample.setpoint = record[18] / 100.0;
			else
				sample.setpoint =
				    data[(status_byte & STATUS_SETPOINT_HIGH) ? 18 : 17] / 100.0;
			emit(callback, userdata, DC_SAMPLE_SETPOINT, sample);
		}

		if (parser->model >= MODEL_PETREL) {
			sample.cns = record[22] / 100.0;
			emit(callback, userdata, DC_SAMPLE_CNS, sample);
		}

		unsigned int o2 = record[7], he = record[8];
		if (o2 != o2_previous || he != he_previous) {
			unsigned int idx = shearwater_predator_find_gasmix(parser, o2, he);
			// The cache step registered the mix changes of these same records, so this guards the
			// agreement between the two walks and keeps an index past the table from reaching the
			// callback.
			if (idx >= parser->ngasmixes) {
				ERROR(abstract->context, "Invalid gas mix.");
				return DC_STATUS_DATAFORMAT;
			}
			sample.gasmix = idx;
			emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
			o2_previous = o2;
			he_previous = he;
		}

		// Zero means that no stop is due; the minutes in byte 9 are then reported as the remaining
		// no-decompression time.
		unsigned int stop = array_uint16_be(record + 2);
		memset(&sample, 0, sizeof(sample));
		sample.deco.type = stop ? DC_DECO_DECOSTOP : DC_DECO_NDL;
		sample.deco.depth = stop * units;
		sample.deco.time = record[9] * 60;
		emit(callback, userdata, DC_SAMPLE_DECO, sample);

		if (parser->logversion >= 7) {
			static const unsigned int words[NTRANSMITTERS] = {27, 19};
			for (unsigned int tank = 0; tank < NTRANSMITTERS; ++tank) {
				unsigned int word = array_uint16_be(record + words[tank]);
				if (word >= 0xFFF0)
					continue;
				memset(&sample, 0, sizeof(sample));
				sample.pressure.tank = tank;
				// The mask removes the battery state in the top four bits, and the rest counts
				// steps of 2 psi. 0x05DC is 1500, so 3000 psi or about 206.84 bar.
				sample.pressure.value = (word & 0x0FFF) * 2 * PSI / BAR;
				emit(callback, userdata, DC_SAMPLE_PRESSURE, sample);
			}
			// Values from 240 up are not remaining times, so no sample is emitted for them.
			if (record[21] < 240) {
				memset(&sample, 0, sizeof(sample));
				sample.rbt = record[21];
				emit(callback, userdata, DC_SAMPLE_RBT, sample);
			}
		}
	}
	return DC_STATUS_SUCCESS;
}
