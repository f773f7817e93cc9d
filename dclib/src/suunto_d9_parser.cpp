/*
 * Decodes one dive: date, summary fields, gas mixes and the sample stream. The model and firmware
 * select a table of header offsets, from which the cache step fills in dive mode and gas mixes;
 * field and sample access both run that step first. The sample walk then reads a small table
 * describing the values in each sample, steps through the profile tick by tick and hands over to
 * the event decoder whenever the running marker is reached. New data clears the cache, so results
 * of an earlier dive are not carried over.
 */
#include "array.h"
#include "context-private.h"
#include "suunto_parsers.h"
#include "driver-common.h"

namespace
{

enum {
	D4 = 0x12,
	HELO2 = 0x15,
	D4i = 0x19,
	D6i = 0x1A,
	D9tx = 0x1B,
	DX = 0x1C,
	VYPERNOVO = 0x1D,
	ZOOPNOVO = 0x1E,
	D4f = 0x20,
};

// Eleven is the largest mix count any layout below uses, so the gas arrays hold each of them.
enum { MAXGASES = 11, MAXPARAMS = 3 };

// Where the header keeps its values for one model (and firmware).
struct d9_layout {
	// Offsets count from the start of the dive data.
	unsigned int datetime;
	bool datetime_new; // year first; else hour, minute, second first
	unsigned int divemode;
	unsigned int gasmix;
	unsigned int ngasmixes;
	unsigned int gasrecord; // 1: oxygen byte only; 6: oxygen at +1, helium at +2
	unsigned int initial;	// 0: the first gas mix
	unsigned int interval;
	unsigned int headersize;
	unsigned int divetime;
	bool divetime_minutes;
};

// Fields from mode to config are valid only while cached is set; model and serial stay the same
// when new data arrives.
struct suunto_d9_parser_t {
	dc_parser_t base;
	unsigned int model;
	unsigned int serial;
	int cached;
	unsigned int mode;
	unsigned int ngasmixes;
	unsigned int oxygen[MAXGASES];
	unsigned int helium[MAXGASES];
	unsigned int gasmix; // initial
	unsigned int config; // header size
};

dc_status_t suunto_d9_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t suunto_d9_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t suunto_d9_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
				       void *value);
dc_status_t suunto_d9_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					     void *userdata);

const dc_parser_vtable_t suunto_d9_parser_vtable = {
    sizeof(suunto_d9_parser_t),
    DC_FAMILY_SUUNTO_D9,
    suunto_d9_parser_set_data,
    suunto_d9_parser_get_datetime,
    suunto_d9_parser_get_field,
    suunto_d9_parser_samples_foreach,
    nullptr, // destroy
};

// Computed afresh on each call from the model and the firmware number in the data. The header size
// is also where the sample description table begins, so an offset changed here must agree with it.
d9_layout layout_of(unsigned int model, const unsigned char *data, unsigned int size)
{
	// The number occupies bytes 1 to 4. Shorter data counts as firmware 0 and gets the ordinary
	// offsets; the size checks of the callers then refuse it.
	const unsigned int firmware = size >= 5 ? array_uint32_le(data + 1) : 0;
	const unsigned int new_initial = firmware == 0x18724062 ? 0x2D : 0x28;
	const unsigned int new_gasmix = firmware == 0x18724062 ? 0x67 : 0x5F;
	switch (model) {
	case D4:
		// One-byte gas records: the three oxygen values lie at 0x21, 0x22 and 0x23.
		return {0x11, false, 0x19, 0x21, 3, 1, 0, 0x18, 0x3B, 11, false};
	case HELO2:
		// Eight records of six bytes follow offset 0x54, so the header ends at 84 + 48 = 132.
		return {0x17, false, 0x1F, 0x54, 8, 6, 0x26, 0x1E, 0x54 + 48, 13, true};
	case D4i:
	case ZOOPNOVO:
	case D4f:
		return {0x13, true, 0x1D, new_gasmix, 1, 6, new_initial, 0x1E, new_gasmix + 6, 13, false};
	case D6i:
	case VYPERNOVO: {
		// The number of gas records moves the end of the header: normally 95 + 6 * 2 = 107, with
		// firmware 0x1871C063 95 + 6 * 3 = 113, and with 0x18724062 103 + 18 = 121.
		unsigned int n = (firmware == 0x1871C063 || firmware == 0x18724062) ? 3 : 2;
		return {0x13, true, 0x1D, new_gasmix, n, 6, new_initial, 0x1E, new_gasmix + 6 * n, 13, false};
	}
	case D9tx:
		return {0x13, true, 0x1D, 0x87, 8, 6, new_initial, 0x1E, 0x87 + 48, 13, false};
	case DX: {
		// Eleven records take 66 bytes, so the header ends at 193 + 66 = 259, or at 261 with the
		// shifted offset.
		unsigned int gasmix = firmware == 0x18924062 ? 0xC3 : 0xC1;
		return {0x17, true, 0x21, gasmix, 11, 6, 0, 0x22, gasmix + 66, 13, false};
	}
	default:
		return {0x11, false, 0x19, 0x21, 3, 1, 0, 0x18, 0x3A, 11, true};
	}
}

// Returns the first mix that matches both values, or ngasmixes if there is none; callers must
// compare the result with the count before using it as an index.
unsigned int suunto_d9_parser_find_gasmix(const suunto_d9_parser_t *parser, unsigned int oxygen,
					  unsigned int helium)
{
	unsigned int i = 0;
	while (i < parser->ngasmixes && !(parser->oxygen[i] == oxygen && parser->helium[i] == helium))
		i++;
	return i;
}

// Only drops what was derived from the previous dive. The data arguments are ignored because the
// other functions take the bytes from the base record.
dc_status_t suunto_d9_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<suunto_d9_parser_t>(abstract);
	parser->cached = 0;
	parser->mode = 0;
	parser->ngasmixes = 0;
	for (unsigned int i = 0; i < MAXGASES; ++i)
		parser->oxygen[i] = parser->helium[i] = 0;
	parser->gasmix = 0;
	parser->config = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_d9_parser_cache(suunto_d9_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;
	const unsigned char *data = parser->base.data;
	const unsigned int size = parser->base.size;
	const d9_layout l = layout_of(parser->model, data, size);
	// Equality is refused too: the byte right after the header is the parameter count, which the
	// sample walk reads without another check. All header offsets of a layout lie below its header
	// size, so this one test covers them.
	if (size <= l.headersize)
		return DC_STATUS_DATAFORMAT;

	parser->mode = data[l.divemode];
	parser->gasmix = 0;
	parser->ngasmixes = 0;
	// Gauge and freedive carry no mixes, so the count stays 0 and no initial gas is reported.
	if (parser->mode == 2 || parser->mode == 3) {
		// no gas mixes
	} else if (parser->mode == 0) {
		// This mode has a fixed gas: one mix of 21 percent oxygen.
		parser->ngasmixes = 1;
		parser->oxygen[0] = 21;
		parser->helium[0] = 0;
	} else {
		// Six-byte records are all taken, even those with zero oxygen, which keeps each index
		// equal to its slot in the header. One-byte records stop at the first 0 or 0xFF: 32, 50, 0
		// gives two mixes.
		for (unsigned int i = 0; i < l.ngasmixes && i < MAXGASES; ++i) {
			unsigned int oxygen, helium = 0;
			if (l.gasrecord == 6) {
				oxygen = data[l.gasmix + 6 * i + 1];
				helium = data[l.gasmix + 6 * i + 2];
			} else {
				oxygen = data[l.gasmix + i];
				if (oxygen == 0 || oxygen == 0xFF)
					break;
			}
			parser->oxygen[parser->ngasmixes] = oxygen;
			parser->helium[parser->ngasmixes] = helium;
			parser->ngasmixes++;
		}
		// The header byte is used as an index into the mixes but is not compared with their count
		// until the sample walk.
		if (l.initial)
			parser->gasmix = data[l.initial];
	}

	parser->config = l.headersize;
	// Set last, so a dive that failed the size test is examined again on the next call.
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

// Does without the cache, so it needs only the header up to the seven date bytes and not the
// complete header.
dc_status_t suunto_d9_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	auto *parser = driver_record<suunto_d9_parser_t>(abstract);
	const d9_layout l = layout_of(parser->model, abstract->data, abstract->size);
	if (abstract->size < l.datetime + 7)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_INVALIDARGS;

	const unsigned char *p = abstract->data + l.datetime;
	if (l.datetime_new) {
		// Bytes E8 07 03 0F 0A 1E 05 give 2024-03-15 10:30:05.
		datetime->year = array_uint16_le(p);
		datetime->month = p[2];
		datetime->day = p[3];
		datetime->hour = p[4];
		datetime->minute = p[5];
		datetime->second = p[6];
	} else {
		datetime->hour = p[0];
		datetime->minute = p[1];
		datetime->second = p[2];
		datetime->year = array_uint16_le(p + 3);
		datetime->month = p[5];
		datetime->day = p[6];
	}
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

// The cache step has verified the header size, so the fixed offsets below can be read without
// further tests. For gas mixes and strings, flags is the index of the wanted item.
dc_status_t suunto_d9_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
				       void *value)
{
	auto *parser = driver_record<suunto_d9_parser_t>(abstract);
	dc_status_t rc = suunto_d9_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned char *data = abstract->data;
	const d9_layout l = layout_of(parser->model, data, abstract->size);

	switch (type) {
	case DC_FIELD_DIVETIME: {
		// The result is in seconds for all models: a stored 45 in minutes becomes 2700.
		unsigned int divetime = array_uint16_le(data + l.divetime);
		*static_cast<unsigned int *>(value) = l.divetime_minutes ? divetime * 60 : divetime;
		return DC_STATUS_SUCCESS;
	}
	// Stored in hundredths of a metre: 1835 is 18.35 m.
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = array_uint16_le(data + 9) / 100.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// Also refuses index 0 for gauge and freedive, where the count is 0.
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		return suunto_gasmix_field(value, parser->oxygen[flags], parser->helium[flags]);
	}
	case DC_FIELD_DIVEMODE:
		switch (parser->mode) {
		case 0:
		case 1:
		case 4:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_OC;
			return DC_STATUS_SUCCESS;
		case 2:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_GAUGE;
			return DC_STATUS_SUCCESS;
		case 3:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_FREEDIVE;
			return DC_STATUS_SUCCESS;
		case 5:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_CC;
			return DC_STATUS_SUCCESS;
		default:
			return DC_STATUS_DATAFORMAT;
		}
	case DC_FIELD_STRING:
		// There is one string, at index 0; a caller counting upwards learns from this status that
		// the list has ended.
		if (flags != 0)
			return DC_STATUS_UNSUPPORTED;
		// Padded with zeros to eight digits: 1234567 becomes 01234567.
		return dc_parser_string_fieldf(abstract, static_cast<dc_field_string_t *>(value), "Serial",
					       "%08u", parser->serial);
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// One value carried by the samples: its type code, how many ticks lie between two readings, the
// number to divide the raw value by, and its width in bytes.
struct d9_param {
	unsigned int type;
	unsigned int period;
	unsigned int divisor;
	unsigned int size;
};

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type, dc_sample_value_t sample)
{
	// Without a callback the walk still runs and checks the data.
	if (callback)
		callback(type, sample, userdata);
}

dc_status_t overflow(dc_context_t *context)
{
	ERROR(context, "Buffer overflow detected!");
	return DC_STATUS_DATAFORMAT;
}

// Outlives a single event block: a stop stays in force from its begin event to its end event and
// is reported with each sample between them.
struct stop_state {
	bool safety = false, deco = false, deep = false;
};

// One event block, ending with the 0x01 event that names the sample of the next block.
dc_status_t event_block(suunto_d9_parser_t *parser, unsigned int *offset, unsigned int *marker,
			stop_state *stops, dc_sample_callback_t callback, void *userdata)
{
	dc_context_t *context = parser->base.context;
	const unsigned char *data = parser->base.data;
	const unsigned int size = parser->base.size;
	// These two models use a gas change event that is one byte longer.
	const bool long_gas = parser->model == DX || parser->model == VYPERNOVO;

	while (*offset < size) {
		// The length is settled and compared with the remaining data before any further byte of
		// the event is read, so the cases below need no checks of their own.
		const unsigned char *e = data + *offset;
		unsigned int len;
		switch (e[0]) {
		case 0x01:
		case 0x04:
			len = 5;
			break;
		case 0x02:
		case 0x03:
		case 0x05:
			len = 3;
			break;
		case 0x06:
			len = long_gas ? 6 : 5;
			break;
		default:
			// An unknown event is skipped as a single byte and logged.
			len = 1;
			break;
		}
		if (*offset + len > size)
			return overflow(context);
		*offset += len;

		switch (e[0]) {
		case 0x01:
			// The event repeats the marker of the current block, which shows that decoding is
			// still in step, and adds the distance to the next. With marker 10, bytes 01 0A 00 05
			// 00 move it to 15.
			if (array_uint16_le(e + 1) != *marker) {
				ERROR(context, "Unexpected event marker!");
				return DC_STATUS_DATAFORMAT;
			}
			*marker += array_uint16_le(e + 3);
			return DC_STATUS_SUCCESS;
		case 0x02:
			suunto_emit_event(callback, userdata, SAMPLE_EVENT_SURFACE, e[2], 0, 0);
			break;
		case 0x03: {
			// The top bit tells end from begin and the lower seven bits give the kind: 0x03 starts
			// a decompression stop, 0x83 ends it.
			const unsigned int flags = (e[1] & 0x80) ? SAMPLE_FLAGS_END : SAMPLE_FLAGS_BEGIN;
			const bool begin = !(e[1] & 0x80);
			const unsigned int time = e[2];
			unsigned int type = SAMPLE_EVENT_NONE, value = 0;
			switch (e[1] & 0x7F) {
			case 0x00:
				// The three kinds of stop emit no event; they only change the state that the
				// caller turns into a decompression sample.
				stops->safety = begin;
				break;
			case 0x01:
			case 0x03:
			case 0x14:
				stops->deco = begin;
				break;
			case 0x02:
			case 0x13:
				stops->deep = begin;
				break;
			case 0x04:
				type = SAMPLE_EVENT_ASCENT;
				break;
			case 0x05:
				type = SAMPLE_EVENT_CEILING;
				break;
			case 0x06:
				type = SAMPLE_EVENT_CEILING_SAFETYSTOP;
				break;
			case 0x07:
				type = SAMPLE_EVENT_FLOOR;
				break;
			case 0x08:
				type = SAMPLE_EVENT_DIVETIME;
				break;
			case 0x09:
				type = SAMPLE_EVENT_MAXDEPTH;
				break;
			case 0x0A:
				type = SAMPLE_EVENT_OLF;
				value = 80;
				break;
			case 0x0B:
				type = SAMPLE_EVENT_OLF;
				value = 100;
				break;
			case 0x0C:
			case 0x0F:
			case 0x10:
				type = SAMPLE_EVENT_PO2;
				break;
			case 0x0D:
				type = SAMPLE_EVENT_AIRTIME;
				break;
			case 0x0E:
				type = SAMPLE_EVENT_RGBM;
				break;
			case 0x11:
			case 0x12:
				type = SAMPLE_EVENT_TISSUELEVEL;
				break;
			default:
				WARNING(context, "Unknown event type 0x%02x.", e[1]);
				break;
			}
			if (type != SAMPLE_EVENT_NONE)
				suunto_emit_event(callback, userdata, type, time, flags, value);
			break;
		}
		case 0x04: {
			// Headings are stored doubled, so 180 is reported as 90. The value 0xFFFF stands for
			// no heading and makes the event a plain bookmark.
			unsigned int heading = array_uint16_le(e + 3);
			if (heading == 0xFFFF)
				suunto_emit_event(callback, userdata, SAMPLE_EVENT_BOOKMARK, e[2], 0, 0);
			else
				suunto_emit_event(callback, userdata, SAMPLE_EVENT_HEADING, e[2], 0,
						  heading / 2);
			break;
		}
		case 0x05:
		case 0x06: {
			// The short form has oxygen alone at byte 1; the long form has helium at byte 2 and
			// oxygen at byte 3.
			const unsigned int oxygen = e[0] == 0x05 ? e[1] : e[3];
			const unsigned int helium = e[0] == 0x05 ? 0 : e[2];
			unsigned int index = suunto_d9_parser_find_gasmix(parser, oxygen, helium);
			// A change is reported as an index, so a gas that the header does not list cannot be
			// expressed and ends the parse.
			if (index >= parser->ngasmixes) {
				ERROR(context, "Invalid gas mix.");
				return DC_STATUS_DATAFORMAT;
			}
			dc_sample_value_t sample = {};
			sample.gasmix = index;
			emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
			break;
		}
		default:
			WARNING(context, "Unknown event 0x%02x.", e[0]);
			break;
		}
	}
	// Data that ends without a closing 0x01 event is accepted; the caller's loop then stops
	// because the offset has reached the size.
	return DC_STATUS_SUCCESS;
}

// Each tick emits its time, the values due, the initial gas on the first tick, any events, and
// last the stop state. Samples already handed out are not taken back when a later fault returns an
// error.
dc_status_t suunto_d9_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
					     void *userdata)
{
	auto *parser = driver_record<suunto_d9_parser_t>(abstract);
	dc_context_t *context = abstract->context;
	dc_status_t rc = suunto_d9_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	const d9_layout l = layout_of(parser->model, data, size);

	// The description table: which values each sample carries.
	const unsigned int config = parser->config;
	// The table is the count, one byte not read here, and three bytes per parameter, so three
	// parameters take 11 bytes.
	const unsigned int nparams = data[config];
	// The upper limit protects the params array below.
	if (nparams == 0 || nparams > MAXPARAMS) {
		ERROR(context, "Invalid number of parameters.");
		return DC_STATUS_DATAFORMAT;
	}
	if (config + 2 + 3 * nparams > size)
		return overflow(context);
	static const unsigned int divisors[] = {1, 2, 4, 5, 10, 50, 100, 1000};
	d9_param params[MAXPARAMS] = {};
	for (unsigned int i = 0; i < nparams; ++i) {
		const unsigned char *p = data + config + 2 + 3 * i;
		params[i].type = p[0];
		params[i].period = p[1];
		// Bits 2 to 4 of the third byte select the divisor: 0x18 gives index 6, which is 100, and
		// a raw depth of 1835 becomes 18.35.
		params[i].divisor = divisors[(p[2] >> 2) & 0x07];
		switch (p[0]) {
		case 0x64:
		case 0x68:
			params[i].size = 2;
			break;
		case 0x74:
			params[i].size = 1;
			break;
		default:
			// An unknown type has an unknown width, so nothing after it could be located; it
			// cannot simply be skipped.
			ERROR(context, "Unknown sample type 0x%02x.", p[0]);
			return DC_STATUS_DATAFORMAT;
		}
	}

	// Without a parameter that is ever sampled no tick would take a byte and the walk would not end.
	bool sampled = false;
	for (unsigned int i = 0; i < nparams; ++i)
		sampled = sampled || params[i].period != 0;
	if (!sampled) {
		ERROR(context, "Invalid sample interval.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int profile = config + 2 + 3 * nparams;
	if (profile + 5 > size)
		return overflow(context);
	// For this model twelve more bytes may precede the profile. They are recognised by the missing
	// 01 00 00, the opening marker event for position 0.
	if (parser->model == HELO2 &&
	    !(data[profile] == 0x01 && data[profile + 1] == 0 && data[profile + 2] == 0)) {
		profile += 12;
		if (profile + 5 > size)
			return overflow(context);
	}

	const unsigned int interval = data[l.interval];
	// Besides being meaningless, an interval of 0 would keep the time at 0, and the initial gas
	// would be emitted with each sample.
	if (interval == 0) {
		ERROR(context, "Invalid sample interval.");
		return DC_STATUS_DATAFORMAT;
	}
	// The distance in the opening event is the number of samples before the first event block.
	unsigned int marker = array_uint16_le(data + profile + 3);

	stop_state stops;
	unsigned int time = 0, tick = 0;
	unsigned int offset = profile + 5;
	while (offset < size) {
		dc_sample_value_t sample = {};
		sample.time = time;
		emit(callback, userdata, DC_SAMPLE_TIME, sample);

		for (unsigned int i = 0; i < nparams; ++i) {
			const d9_param &param = params[i];
			// A parameter with period 3 is present in ticks 0, 3 and 6; one with period 0 is never
			// present. Tick 0 holds all that have a period.
			if (param.period == 0 || tick % param.period != 0)
				continue;
			if (offset + param.size > size)
				return overflow(context);
			sample = {};
			if (param.type == 0x64) {
				sample.depth = array_uint16_le(data + offset) / (double)param.divisor;
				emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
			} else if (param.type == 0x68) {
				unsigned int value = array_uint16_le(data + offset);
				// This value means no pressure reading. Nothing is emitted, but its two bytes are
				// still stepped over below.
				if (value != 0xFFFF) {
					sample.pressure.tank = 0;
					sample.pressure.value = value / (double)param.divisor;
					emit(callback, userdata, DC_SAMPLE_PRESSURE, sample);
				}
			} else {
				// The byte is signed, so 0xFE is -2 before the division.
				sample.temperature = (signed char)data[offset] / (double)param.divisor;
				emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
			}
			offset += param.size;
		}

		// The time is 0 only on the first tick, so the starting gas is emitted once. Its index
		// comes unchecked from the header and is compared with the count here.
		if (time == 0 && parser->ngasmixes > 0) {
			if (parser->gasmix >= parser->ngasmixes) {
				ERROR(context, "Invalid initial gas mix.");
				return DC_STATUS_DATAFORMAT;
			}
			sample = {};
			sample.gasmix = parser->gasmix;
			emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
		}

		// tick + 1 is the number of samples read so far: with marker 10 the block follows the
		// sample of tick 9.
		if (tick + 1 == marker) {
			rc = event_block(parser, &offset, &marker, &stops, callback, userdata);
			if (rc != DC_STATUS_SUCCESS)
				return rc;
		}

		sample = {};
		// Evaluated after the events, so a stop that begins in this block already shows in this
		// sample. If several are active, a deep stop wins over a decompression stop, and that over
		// a safety stop.
		if (stops.deep)
			sample.deco.type = DC_DECO_DEEPSTOP;
		else if (stops.deco)
			sample.deco.type = DC_DECO_DECOSTOP;
		else if (stops.safety)
			sample.deco.type = DC_DECO_SAFETYSTOP;
		else
			sample.deco.type = DC_DECO_NDL;
		// The events decoded here give neither duration nor depth of a stop, so both are reported
		// as zero.
		sample.deco.time = 0;
		sample.deco.depth = 0.0;
		emit(callback, userdata, DC_SAMPLE_DECO, sample);

		time += interval;
		tick++;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t suunto_d9_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int model,
					       unsigned int serial)
{
	dc_status_t rc = suunto_parser_allocate(out, context, &suunto_d9_parser_vtable);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	auto *parser = driver_record<suunto_d9_parser_t>(*out);
	parser->model = model;
	parser->serial = serial;
	// Puts the cache fields into their empty state; the model and serial number just stored are
	// not touched by it.
	suunto_d9_parser_set_data(*out, nullptr, 0);
	return DC_STATUS_SUCCESS;
}
