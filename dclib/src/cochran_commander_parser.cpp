/*
 * Decodes Cochran dive data into header fields and a sequence of samples. Creating a parser picks,
 * by model, a table of header offsets and, except for the Commander TM, a table of inter-dive
 * record lengths; the date and field getters then read the header through those offsets. Walking
 * the samples splits by model: the TM has a one-byte delta stream, while the Commander I, II and
 * EMC share a decoder with fixed-size samples. Both look up event codes in one table and report
 * through the small emit helpers. A dive whose profile was never closed first has trailing records
 * cut off its end.
 */
#include "cochran_commander.h"

#include "context-private.h"
#include "parser-private.h"

#include "dclib/datetime.h"

#include "array.h"
#include "driver-common.h"

#include <cmath>
#include <vector>

namespace
{

// Marks a header field the model does not have. It must be tested before being used as an offset,
// since adding it to the data pointer would read far outside the dive.
const unsigned int NONE = 0xFFFFFFFF;
const double FEET = 0.3048;

enum cochran_format_t { FORMAT_TM = 0, FORMAT_COMMANDER = 1, FORMAT_EMC = 2 };

// Header offsets for one family of models. The tables below fill it by position, so a new field
// must go into each of them at the same place. Every offset used lies below headersize, which lets
// a single size check cover all header reads.
struct cochran_parser_layout_t {
	// Compared only with FORMAT_EMC, to choose the start depth unit and to read the third sample
	// byte; the TM decoder is chosen by model instead.
	unsigned int format;
	unsigned int headersize;
	// Bytes per depth sample in the shared decoder, where events have lengths of their own.
	unsigned int samplesize;
	// Offset of the byte holding the seconds between TM depth samples. The other layouts have
	// none, as their decoder counts one second per sample.
	unsigned int pt_sample_interval;
	// 0 and 1 are two byte orders of a six-byte date; any other value means a 32-bit count of
	// seconds.
	unsigned int date_encoding;
	unsigned int datetime;
	unsigned int water_conductivity;
	unsigned int start_temp;
	unsigned int start_depth;
	unsigned int altitude;
	// Offset of a 32-bit word that reads 0xFFFFFFFF when the dive was not completed.
	unsigned int pt_profile_end;
	unsigned int divetime;
	unsigned int max_depth;
	unsigned int avg_depth;
	// Offset of two consecutive 16-bit words, one per gas mix; helium is laid out the same way.
	unsigned int oxygen;
	unsigned int helium;
	unsigned int min_temp;
	unsigned int max_temp;
};

// clang-format off
const cochran_parser_layout_t cochran_cmdr_tm_parser_layout = {
    FORMAT_TM, 90, 1, 0x48, 2, 0x0F, NONE, 0x53, NONE, NONE, NONE,
    0x39, 0x31, 0x33, 0x4A, NONE, 0x52, NONE};
const cochran_parser_layout_t cochran_cmdr_1_parser_layout = {
    FORMAT_COMMANDER, 256, 2, NONE, 2, 0x08, 0x18, 0x2B, 0x36, 0x49, 0x80,
    0xA6, 0xA8, 0xAA, 0xD2, NONE, 0xE8, 0xE9};
const cochran_parser_layout_t cochran_cmdr_parser_layout = {
    FORMAT_COMMANDER, 256, 2, NONE, 0, 0x00, 0x18, 0x2D, 0x38, 0x49, 0x80,
    0xA6, 0xA8, 0xAA, 0xD2, NONE, 0xE8, 0xE9};
const cochran_parser_layout_t cochran_emc_parser_layout = {
    FORMAT_EMC, 512, 3, NONE, 1, 0x00, 0x18, 0x37, 0x2A, 0x59, 0x100,
    0x130, 0x132, 0x136, 0x90, 0xA4, 0x193, 0x197};
// clang-format on

// Records the computer writes between dives: code and length.
struct cochran_events_t {
	unsigned char code;
	// Counts the code byte too, so a record ending at size n has its code at n - length.
	unsigned int length;
};

// These codes are all below 0x80, so a forward walk would take them for depth samples. They can
// only be recognised from the end of the stream, by code and length together.
const cochran_events_t cochran_cmdr_event_bytes[] = {
    {0x00, 17}, {0x01, 21}, {0x02, 18}, {0x03, 17}, {0x06, 19}, {0x07, 19}, {0x08, 19},
    {0x09, 19}, {0x0A, 19}, {0x0B, 21}, {0x0C, 19}, {0x0D, 19}, {0x0E, 19}, {0x10, 21},
};

const cochran_events_t cochran_emc_event_bytes[] = {
    {0x00, 19}, {0x01, 23}, {0x02, 20}, {0x03, 19}, {0x06, 21},
    {0x07, 21}, {0x0A, 21}, {0x0B, 21}, {0x0F, 19}, {0x10, 21},
};

// A code inside the dive's sample stream, unlike cochran_events_t, which describes records between
// dives.
struct cochran_event_t {
	unsigned char code;
	unsigned int length; // stream bytes, the code included
	parser_sample_event_t type;
	parser_sample_flags_t flags;
};

// Searched from the top, so order does not matter but codes must stay unique. Rows of type
// SAMPLE_EVENT_NONE produce no event, whatever their flags; they make the code known, so that it
// is skipped by its length without a warning.
const cochran_event_t cochran_events[] = {
    {0xA8, 1, SAMPLE_EVENT_SURFACE, SAMPLE_FLAGS_BEGIN},
    {0xA9, 1, SAMPLE_EVENT_SURFACE, SAMPLE_FLAGS_END},
    {0xAB, 5, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xAD, 5, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xB5, 1, SAMPLE_EVENT_AIRTIME, SAMPLE_FLAGS_BEGIN},
    {0xBD, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xBE, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xC0, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xC1, 1, SAMPLE_EVENT_ASCENT, SAMPLE_FLAGS_BEGIN},
    {0xC2, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xC3, 1, SAMPLE_EVENT_OLF, SAMPLE_FLAGS_NONE},
    {0xC4, 1, SAMPLE_EVENT_MAXDEPTH, SAMPLE_FLAGS_NONE},
    {0xC5, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_BEGIN},
    {0xC7, 1, SAMPLE_EVENT_VIOLATION, SAMPLE_FLAGS_BEGIN},
    {0xC8, 1, SAMPLE_EVENT_PO2, SAMPLE_FLAGS_BEGIN},
    {0xCC, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_BEGIN},
    {0xCE, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_BEGIN},
    {0xCF, 1, SAMPLE_EVENT_OLF, SAMPLE_FLAGS_BEGIN},
    {0xCD, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xD0, 1, SAMPLE_EVENT_WORKLOAD, SAMPLE_FLAGS_BEGIN},
    {0xD3, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xD6, 1, SAMPLE_EVENT_CEILING, SAMPLE_FLAGS_BEGIN},
    {0xD8, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_END},
    {0xE1, 1, SAMPLE_EVENT_ASCENT, SAMPLE_FLAGS_END},
    {0xE2, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xE3, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xE5, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xEE, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_END},
    {0xEF, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xF0, 1, SAMPLE_EVENT_WORKLOAD, SAMPLE_FLAGS_END},
    {0xF3, 1, SAMPLE_EVENT_NONE, SAMPLE_FLAGS_NONE},
    {0xF6, 1, SAMPLE_EVENT_CEILING, SAMPLE_FLAGS_END},
};

struct cochran_commander_parser_t {
	dc_parser_t base;
	unsigned int model;
	const cochran_parser_layout_t *layout;
	// Points to a static table, or is null for the TM, which has no inter-dive records to cut.
	const cochran_events_t *events;
	unsigned int nevents;
};

dc_status_t cochran_commander_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					      unsigned int size);
dc_status_t cochran_commander_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t cochran_commander_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
					       unsigned int flags, void *value);
dc_status_t cochran_commander_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						     void *userdata);

// The first entry is the size of the whole driver record, not just of the base. No destroy
// function is needed because the record's own fields point only to static tables.
const dc_parser_vtable_t cochran_commander_parser_vtable = {
    sizeof(cochran_commander_parser_t),
    DC_FAMILY_COCHRAN_COMMANDER,
    cochran_commander_parser_set_data,
    cochran_commander_parser_get_datetime,
    cochran_commander_parser_get_field,
    cochran_commander_parser_samples_foreach,
    nullptr, // destroy
};

double fahrenheit_to_celsius(double f)
{
	return (f - 32.0) / 1.8;
}

// Nothing is cached from the data, so there is nothing to reset: each getter reads the current
// data and size afresh.
dc_status_t cochran_commander_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t cochran_commander_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	const cochran_parser_layout_t *layout = driver_record<cochran_commander_parser_t>(abstract)->layout;
	if (abstract->size < layout->headersize)
		return DC_STATUS_DATAFORMAT;
	// A null datetime still gets the size check above, so a caller can use it to test whether the
	// header is complete.
	if (datetime == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *p = abstract->data + layout->datetime;
	unsigned int year = 0;
	switch (layout->date_encoding) {
	case 0:
		datetime->minute = p[0];
		datetime->second = p[1];
		datetime->day = p[2];
		datetime->hour = p[3];
		year = p[4];
		datetime->month = p[5];
		break;
	case 1:
		datetime->second = p[0];
		datetime->minute = p[1];
		datetime->hour = p[2];
		datetime->day = p[3];
		datetime->month = p[4];
		year = p[5];
		break;
	// Widening before the addition keeps late dates from wrapping in 32 bits. The result is broken
	// down in the host's local time zone, so this branch returns before the year and zone handling
	// below.
	default: {
		// Seconds since 1992-01-01 05:00 UTC.
		dc_ticks_t ticks = (dc_ticks_t)array_uint32_le(p) + 694242000;
		if (dc_datetime_localtime(datetime, ticks) == nullptr)
			return DC_STATUS_DATAFORMAT;
		return DC_STATUS_SUCCESS;
	}
	}
	// Two-digit years pivot at 92: 92 becomes 1992 and 5 becomes 2005.
	datetime->year = year < 92 ? 2000 + year : 1900 + year;
	// The bytes are the dive computer's own clock reading, with no zone recorded.
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

dc_status_t cochran_commander_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
					       unsigned int flags, void *value)
{
	const cochran_parser_layout_t *layout = driver_record<cochran_commander_parser_t>(abstract)->layout;
	const unsigned char *h = abstract->data;
	// Has to come before any read of h; it covers all offsets in the layout.
	if (abstract->size < layout->headersize)
		return DC_STATUS_DATAFORMAT;
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	switch (type) {
	case DC_FIELD_DIVETIME: {
		unsigned int minutes = array_uint16_le(h + layout->divetime);
		// All bits set means no value was recorded. Otherwise minutes become seconds, so 45 gives
		// 2700.
		if (minutes == 0xFFFF)
			return DC_STATUS_UNSUPPORTED;
		*static_cast<unsigned int *>(value) = minutes * 60;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_MAXDEPTH:
	case DC_FIELD_AVGDEPTH: {
		unsigned int offset = type == DC_FIELD_MAXDEPTH ? layout->max_depth : layout->avg_depth;
		// Depths are in quarter feet: 240 is 60 ft, reported as 18.288 m.
		unsigned int depth = array_uint16_le(h + offset);
		if (depth == 0xFFFF)
			return DC_STATUS_UNSUPPORTED;
		*static_cast<double *>(value) = depth / 4.0 * FEET;
		return DC_STATUS_SUCCESS;
	}
	// Always two, matching the two oxygen words; an unused mix is not filtered out.
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 2;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// Only two oxygen words: a higher index would read other header fields.
		if (flags >= 2)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		// Each word is a percentage in 1/256 steps: 0x2000 is 8192, which gives 32 percent and a
		// fraction of 0.32.
		gasmix->oxygen = array_uint16_le(h + layout->oxygen + 2 * flags) / 256.0 / 100.0;
		gasmix->helium = layout->helium == NONE
				     ? 0.0
				     : array_uint16_le(h + layout->helium + 2 * flags) / 256.0 / 100.0;
		// Nitrogen is the remainder, so the three fractions add up to 1.
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_SALINITY: {
		if (layout->water_conductivity == NONE)
			return DC_STATUS_UNSUPPORTED;
		// Only the low two bits count, giving densities of 1000, 1012.5, 1025 and 1037.5; zero is
		// reported as fresh water.
		unsigned int c = h[layout->water_conductivity] & 0x03;
		auto *salinity = static_cast<dc_salinity_t *>(value);
		salinity->type = c ? DC_WATER_SALT : DC_WATER_FRESH;
		salinity->density = 1000.0 + 12.5 * c;
		return DC_STATUS_SUCCESS;
	}
	// Turns altitude into pressure in bar with the standard atmosphere formula. A stored 4 is 1000
	// ft or 304.8 m, which gives about 0.977 bar.
	case DC_FIELD_ATMOSPHERIC:
		if (layout->altitude == NONE)
			return DC_STATUS_UNSUPPORTED;
		// The altitude is stored in steps of 250 feet.
		*static_cast<double *>(value) =
		    1.01325 * pow(1.0 - 2.25577e-5 * h[layout->altitude] * 250.0 * FEET, 5.25588);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TEMPERATURE_SURFACE:
		*static_cast<double *>(value) = fahrenheit_to_celsius(h[layout->start_temp]);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TEMPERATURE_MINIMUM:
	case DC_FIELD_TEMPERATURE_MAXIMUM: {
		unsigned int offset =
		    type == DC_FIELD_TEMPERATURE_MINIMUM ? layout->min_temp : layout->max_temp;
		// The NONE test must come first, because the TM layout has no maximum temperature offset
		// to index with. Stored values are half degrees above 20 °F: 80 is 60 °F, or about 15.6
		// °C.
		if (offset == NONE || h[offset] == 0xFF)
			return DC_STATUS_UNSUPPORTED;
		*static_cast<double *>(value) = fahrenheit_to_celsius(h[offset] / 2.0 + 20.0);
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type, dc_sample_value_t value)
{
	// Without a callback the stream is still walked in full, only silently.
	if (callback)
		callback(type, value, userdata);
}

void emit_time(dc_sample_callback_t callback, void *userdata, unsigned int time)
{
	dc_sample_value_t sample = {};
	sample.time = time;
	emit(callback, userdata, DC_SAMPLE_TIME, sample);
}

// Any type other than depth is stored as a temperature, so a new sample type needs its own branch
// here.
void emit_double(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type, double value)
{
	dc_sample_value_t sample = {};
	if (type == DC_SAMPLE_DEPTH)
		sample.depth = value;
	else
		sample.temperature = value;
	emit(callback, userdata, type, sample);
}

void emit_gasmix(dc_sample_callback_t callback, void *userdata, unsigned int gasmix)
{
	dc_sample_value_t sample = {};
	sample.gasmix = gasmix;
	emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
}

void emit_deco(dc_sample_callback_t callback, void *userdata, dc_deco_type_t type, unsigned int time,
	       double depth)
{
	dc_sample_value_t sample = {};
	sample.deco.type = type;
	sample.deco.time = time;
	sample.deco.depth = depth;
	emit(callback, userdata, DC_SAMPLE_DECO, sample);
}

// Emits the code's event when it stands for one; returns the stream bytes it occupies.
unsigned int cochran_commander_handle_event(cochran_commander_parser_t *parser, unsigned char code,
					    dc_sample_callback_t callback, void *userdata)
{
	const cochran_event_t *event = nullptr;
	for (const auto &row : cochran_events) {
		if (row.code == code) {
			event = &row;
			break;
		}
	}
	// An unknown code counts as one byte, so the caller's walk still moves forward and can pick up
	// again at the next byte.
	if (event == nullptr) {
		WARNING(parser->base.context, "Unknown event 0x%02x", code);
		return 1;
	}
	// These codes never become events. The shared decoder turns the stop and gas codes among them
	// into deco and gas mix samples itself, and needs only the length from here.
	switch (code) {
	case 0xAB:
	case 0xAD:
	case 0xC0:
	case 0xCD:
	case 0xEF:
	case 0xF3:
		return event->length;
	default:
		break;
	}
	if (event->type != SAMPLE_EVENT_NONE) {
		dc_sample_value_t sample = {};
		sample.event.type = event->type;
		sample.event.flags = event->flags;
		emit(callback, userdata, DC_SAMPLE_EVENT, sample);
	}
	return event->length;
}

// The smallest size reachable from `size` by cutting inter-dive records off the end. Each size is
// tried once, so long streams cost linear time and no stack.
unsigned int cochran_commander_backparse(const cochran_commander_parser_t *parser,
					 const unsigned char *samples, unsigned int size)
{
	if (parser->events == nullptr)
		return size;
	// One flag per possible size, including the full one, hence size + 1.
	std::vector<bool> seen(size + 1, false);
	std::vector<unsigned int> todo = {size};
	seen[size] = true;
	unsigned int smallest = size;
	while (!todo.empty()) {
		unsigned int current = todo.back();
		todo.pop_back();
		if (current < smallest)
			smallest = current;
		// More than one record can fit the same end, and the first match may lead to a dead end,
		// so all are followed. With the Commander table, size 100 shrinks to 83 if samples[83] is
		// 0x00, then to 64 if samples[64] is 0x06.
		for (unsigned int i = 0; i < parser->nevents; ++i) {
			// Signed arithmetic lets a record longer than the remaining data go negative and be
			// rejected, where unsigned would wrap to a huge index. A cut to exactly zero is
			// refused too.
			long long next = (long long)current - parser->events[i].length;
			if (next > 0 && samples[next] == parser->events[i].code && !seen[next]) {
				seen[next] = true;
				todo.push_back((unsigned int)next);
			}
		}
	}
	return smallest;
}

// Decodes the TM stream, in which each byte is a depth change, a temperature change or an event.
// The caller must have checked that the data holds the full header, or the size subtraction would
// wrap.
dc_status_t cochran_commander_parser_samples_foreach_tm(cochran_commander_parser_t *parser,
							dc_sample_callback_t callback, void *userdata)
{
	const cochran_parser_layout_t *layout = parser->layout;
	const unsigned char *data = parser->base.data;
	const unsigned char *samples = data + layout->headersize;
	const unsigned int size = parser->base.size - layout->headersize;
	// The first two bytes are the absolute starting temperature and depth; without both there is
	// nothing to add changes to, and no sample is emitted.
	if (size < 2)
		return DC_STATUS_SUCCESS;

	const unsigned int interval = data[layout->pt_sample_interval];
	int temperature = samples[0]; // 1/2 °F
	int depth = samples[1];	      // 1/2 ft
	emit_time(callback, userdata, 0);
	emit_double(callback, userdata, DC_SAMPLE_DEPTH, depth / 2.0 * FEET);
	emit_double(callback, userdata, DC_SAMPLE_TEMPERATURE, fahrenheit_to_celsius(temperature / 2.0));
	emit_gasmix(callback, userdata, 0);

	unsigned int time = 0, last = 0;
	int ceiling = 0; // ft
	for (unsigned int offset = 2; offset < size; ++offset) {
		unsigned char b = samples[offset];
		// Time is emitted only once a further byte follows, so a trailing depth does not leave an
		// empty time sample. The first depth change is still reported at time 0.
		if (time != last) {
			emit_time(callback, userdata, time);
			last = time;
		}
		// Codes from 0xA0 up are events, 0x80 to 0x9F are temperature changes, and anything below
		// 0x80 is a depth change.
		if ((b & 0x80) && (b & 0x60)) {
			if (b == 0xAB || b == 0xAD) {
				// The ceiling moves in 10 ft steps. Here the code stands alone with no stop time
				// behind it, so a fixed 60 seconds is reported and the length in the event table
				// is not used.
				ceiling += b == 0xAB ? 10 : -10;
				emit_deco(callback, userdata, DC_DECO_DECOSTOP, 60, ceiling * FEET);
			} else if (b != 0xC5 && b != 0xD8) {
				cochran_commander_handle_event(parser, b, callback, userdata);
			}
		} else if (b & 0x80) {
			// Bit 0x10 is the sign and the low four bits the size, in half degrees: 0x93 lowers
			// the temperature by 1.5 °F.
			temperature += (b & 0x10) ? -(b & 0x0F) : (b & 0x0F);
			emit_double(callback, userdata, DC_SAMPLE_TEMPERATURE,
				    fahrenheit_to_celsius(temperature / 2.0));
		} else {
			// Bit 0x40 is the sign and the low six bits the size, in half feet: 0x43 is a rise of
			// 1.5 ft. Only depth bytes advance the clock.
			depth += (b & 0x40) ? -(b & 0x3F) : (b & 0x3F);
			emit_double(callback, userdata, DC_SAMPLE_DEPTH, depth / 2.0 * FEET);
			time += interval;
		}
	}
	return DC_STATUS_SUCCESS;
}

// Decodes the Commander I, II and EMC streams. It reads the profile end and start depth without
// testing for NONE, so a layout lacking them, such as the TM's, must not come here. The full
// header must be present.
dc_status_t cochran_commander_parser_samples_foreach_emc(cochran_commander_parser_t *parser,
							 dc_sample_callback_t callback, void *userdata)
{
	const cochran_parser_layout_t *layout = parser->layout;
	const unsigned char *data = parser->base.data;
	const unsigned char *samples = data + layout->headersize;
	unsigned int size = parser->base.size - layout->headersize;
	dc_context_t *context = parser->base.context;

	bool corrupt = false;
	if (array_uint32_le(data + layout->pt_profile_end) == 0xFFFFFFFF) {
		// Zeroed because the result of the date call is not checked before printing.
		dc_datetime_t dt = {};
		cochran_commander_parser_get_datetime(&parser->base, &dt);
		WARNING(context,
			"Incomplete dive on %02d/%02d/%02d at %02d:%02d:%02d, trying to parse samples",
			dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second);
		size = cochran_commander_backparse(parser, samples, size);
		corrupt = true;
	}

	// The EMC stores the start depth in 1/256 ft and the Commander in 1/4 ft, so 2 ft is 512 in
	// one and 8 in the other.
	const double start_depth =
	    array_uint16_le(data + layout->start_depth) / (layout->format == FORMAT_EMC ? 256.0 : 4.0);
	emit_time(callback, userdata, 0);
	emit_double(callback, userdata, DC_SAMPLE_DEPTH, start_depth * FEET);
	emit_double(callback, userdata, DC_SAMPLE_TEMPERATURE,
		    fahrenheit_to_celsius(data[layout->start_temp]));
	emit_gasmix(callback, userdata, 0);

	// Relative to start_depth, which is added back for each sample; the TM decoder keeps an
	// absolute depth instead.
	int sum = 0;	 // depth change, 1/4 ft
	int ceiling = 0; // ft
	bool deco = false;
	// count is both the number of samples decoded and the time in seconds. previous holds the
	// third byte of the sample before.
	unsigned int gas = 0, count = 0, last = 0, previous = 0;
	unsigned int offset = 0;
	while (offset < size) {
		const unsigned char *s = samples + offset;
		if (count != last) {
			emit_time(callback, userdata, count);
			last = count;
		}
		// Tested before the event handling, so the code that ends an incomplete dive is not itself
		// reported.
		if (corrupt && (s[0] == 0xFF || s[0] == 0xA8)) {
			DEBUG(context, "Used corrupt dive breakout 1 on event %02x", s[0]);
			return DC_STATUS_SUCCESS;
		}
		// During the first two samples these codes are still treated as ordinary events; after
		// that they end an incomplete dive.
		if (corrupt && count >= 2 && (s[0] == 0xE3 || s[0] == 0xF3)) {
			DEBUG(context, "Used corrupt dive breakout 2 on event %02x", s[0]);
			return DC_STATUS_SUCCESS;
		}

		if (s[0] & 0x80) {
			unsigned int length =
			    cochran_commander_handle_event(parser, s[0], callback, userdata);
			switch (s[0]) {
			case 0xAB:
			case 0xAD:
				// The stop time follows the code; a record cut off by the stream's end ends
				// the walk.
				if (offset + 5 > size)
					return DC_STATUS_SUCCESS;
				ceiling += s[0] == 0xAB ? 10 : -10;
				// The word holds one minute less than the stop time: 4 gives 5 minutes, or 300
				// seconds.
				emit_deco(callback, userdata, DC_DECO_DECOSTOP,
					  (array_uint16_le(s + 3) + 1) * 60, ceiling * FEET);
				break;
			// This state decides whether the EMC minutes below are read as a no-decompression
			// limit or as a stop time.
			case 0xC5:
				deco = true;
				break;
			case 0xD8:
				deco = false;
				break;
			case 0xCD:
			case 0xEF:
				// A repeated code for the mix already in use emits nothing, so gas samples mark
				// real changes only.
				if (gas != 1) {
					emit_gasmix(callback, userdata, 1);
					gas = 1;
				}
				break;
			case 0xF3:
				if (gas != 0) {
					emit_gasmix(callback, userdata, 0);
					gas = 0;
				}
				break;
			default:
				break;
			}
			// Events take no time: only the offset moves, by at least one byte, and count stays as
			// it is.
			offset += length;
			continue;
		}

		// A sample cut short by the end of the data is dropped, and the walk still succeeds.
		if (offset + layout->samplesize > size)
			return DC_STATUS_SUCCESS;
		int change = s[0] & 0x3F;
		sum += (s[0] & 0x40) ? -change : change;
		emit_double(callback, userdata, DC_SAMPLE_DEPTH, (sum / 4.0 + start_depth) * FEET);
		// The second byte is read as a temperature only in odd-numbered samples.
		if (count % 2 == 1)
			emit_double(callback, userdata, DC_SAMPLE_TEMPERATURE,
				    fahrenheit_to_celsius(s[1] / 2.0 + 20.0));
		if (layout->format == FORMAT_EMC) {
			// The minutes span two samples, high byte first: a previous byte of 1 and a current
			// byte of 10 give 10 + 256 + 1 = 267 minutes. Samples 20 and 21 of each 24 carry the
			// no-decompression limit, 22 and 23 the stop time.
			unsigned int minutes = s[2] + 256 * previous + 1;
			if (count % 24 == 21 && !deco)
				emit_deco(callback, userdata, DC_DECO_NDL, minutes * 60, 0.0);
			else if (count % 24 == 23 && deco)
				emit_deco(callback, userdata, DC_DECO_DECOSTOP, minutes * 60, ceiling * FEET);
			// Updated on every EMC sample, so the high byte is at hand whichever pair comes next.
			previous = s[2];
		}
		count++;
		offset += layout->samplesize;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cochran_commander_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						     void *userdata)
{
	cochran_commander_parser_t *parser = driver_record<cochran_commander_parser_t>(abstract);
	// Both decoders subtract the header size from an unsigned size and rely on this check to keep
	// it from wrapping.
	if (abstract->size < parser->layout->headersize)
		return DC_STATUS_DATAFORMAT;
	if (parser->model == COCHRAN_MODEL_COMMANDER_TM)
		return cochran_commander_parser_samples_foreach_tm(parser, callback, userdata);
	return cochran_commander_parser_samples_foreach_emc(parser, callback, userdata);
}

} // namespace

// Builds a parser for one model. *out is written only on success, so a failed call leaves the
// caller's pointer as it was.
extern "C" dc_status_t cochran_commander_parser_create(dc_parser_t **out, dc_context_t *context,
						       unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (model > COCHRAN_MODEL_EMC_20H)
		return DC_STATUS_UNSUPPORTED;
	auto *parser = driver_record<cochran_commander_parser_t>(
	    dc_parser_allocate(context, &cochran_commander_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	parser->model = model;
	switch (model) {
	case COCHRAN_MODEL_COMMANDER_TM:
		parser->layout = &cochran_cmdr_tm_parser_layout;
		parser->events = nullptr;
		parser->nevents = 0;
		break;
	case COCHRAN_MODEL_COMMANDER_I:
	case COCHRAN_MODEL_COMMANDER_II:
		parser->layout = model == COCHRAN_MODEL_COMMANDER_I ? &cochran_cmdr_1_parser_layout
								    : &cochran_cmdr_parser_layout;
		parser->events = cochran_cmdr_event_bytes;
		parser->nevents = sizeof(cochran_cmdr_event_bytes) / sizeof(cochran_cmdr_event_bytes[0]);
		break;
	// Only the three EMC models get here, since higher numbers were turned away above. Raising
	// that limit for a new model would give it the EMC layout unless it gets its own case.
	default:
		parser->layout = &cochran_emc_parser_layout;
		parser->events = cochran_emc_event_bytes;
		parser->nevents = sizeof(cochran_emc_event_bytes) / sizeof(cochran_emc_event_bytes[0]);
		break;
	}
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
