/*
 * Turns one stored VT Pro dive into a date, summary fields and samples, with a second set of bit
 * layouts for the Aeris 500 AI. A dive is a 40-byte header, 8-byte samples and a 16-byte footer.
 * Samples carry only a minute, so the walk works out the seconds from the recording interval, or
 * spreads the samples over their minute when there is none. Field requests first run that walk
 * once and cache its statistics until new data is set, so a dive whose timestamps are rejected
 * yields no fields either.
 */
#include "oceanic_vtpro.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

namespace
{

constexpr double FEET = 0.3048;
constexpr double PSI = 6894.757293168361;
constexpr unsigned int VENDOR_KIND = 3;
constexpr unsigned int HEADER_SIZE = 40;
constexpr unsigned int FOOTER_SIZE = 16;
constexpr unsigned int SAMPLE_SIZE = 8;
constexpr unsigned int MIN_SIZE = HEADER_SIZE + FOOTER_SIZE;
constexpr unsigned int AERIS500AI = 0x4151;

struct oceanic_vtpro_parser_t {
	dc_parser_t base;
	unsigned int model;
	// Nonzero while divetime and maxdepth hold the results of a successful walk over the present
	// dive.
	unsigned int cached;
	unsigned int divetime;
	double maxdepth;
};

dc_status_t oceanic_vtpro_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					  unsigned int size);
dc_status_t oceanic_vtpro_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t oceanic_vtpro_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					   void *value);
dc_status_t oceanic_vtpro_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						 void *userdata);

const dc_parser_vtable_t oceanic_vtpro_parser_vtable = {
    sizeof(oceanic_vtpro_parser_t),
    DC_FAMILY_OCEANIC_VTPRO,
    oceanic_vtpro_parser_set_data,
    oceanic_vtpro_parser_get_datetime,
    oceanic_vtpro_parser_get_field,
    oceanic_vtpro_parser_samples_foreach,
    nullptr, // destroy
};

void clear_dive(oceanic_vtpro_parser_t *parser)
{
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0.0;
}

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
	  const dc_sample_value_t &value)
{
	if (callback)
		callback(type, value, userdata);
}

// The walk and same_stamp_count must skip the same records, or the spread over a minute would use
// a wrong count; both use this test.
bool is_empty(const unsigned char *sample)
{
	return array_isequal(sample, SAMPLE_SIZE, 0x00) || array_isequal(sample, SAMPLE_SIZE, 0xFF);
}

// The minute a sample is stamped with.
unsigned int minute_stamp(const unsigned char *sample)
{
	// Byte 0 holds the minutes in BCD and the low nibble of byte 1 the hours: 0x25 and 0x01 give
	// 60 + 25 = 85.
	return bcd2dec(sample[1] & 0x0F) * 60u + bcd2dec(sample[0]);
}

// Seconds between samples, or 0 when the samples of a minute are spread over it.
unsigned int sample_interval(unsigned int model, unsigned char code_byte)
{
	if (model == AERIS500AI) {
		static const unsigned int intervals[] = {2, 5, 10, 15, 20, 25, 30};
		unsigned int code = code_byte >> 4;
		// Codes 3 to 9 select the table entries, so a byte of 0x50 has code 5 and means 10
		// seconds. Other codes give 0.
		return (code >= 3 && code <= 9) ? intervals[code - 3] : 0;
	}
	static const unsigned int intervals[] = {2, 15, 30, 60};
	// Three bits are kept but only codes 0 to 3 have an interval: 0x20 means 30 seconds, while
	// 0x40 gives 0.
	unsigned int code = (code_byte >> 4) & 0x07;
	return code < 4 ? intervals[code] : 0;
}

double psi_to_bar(unsigned int psi)
{
	// Through pascals, 100000 to the bar: 3000 psi is about 206.84 bar.
	return psi * PSI / 100000.0;
}

unsigned int start_pressure(const unsigned char *data)
{
	// The low 12 bits count steps of 2 psi, so 0x5DC is 1500 steps or 3000 psi. The mask is needed
	// because the high nibble of byte 0x27 belongs to the interval code.
	return (array_uint16_le(data + 0x26) & 0x0FFF) * 2;
}

unsigned int end_pressure(const unsigned char *footer)
{
	return (array_uint16_le(footer + 5) & 0x0FFF) * 2;
}

dc_status_t oceanic_vtpro_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	// The dive itself is read from abstract->data; only results cached from the previous one have
	// to go.
	clear_dive(driver_record<oceanic_vtpro_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

// Model decides the layout, and 8 bytes suffice for both. For the others the full year joins two
// bits of byte 0x23 as tens with the high nibble of byte 0x22 as units: 0x40 and 0x70 make BCD
// 0x17, so 2017.
dc_status_t oceanic_vtpro_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	const unsigned int model = driver_record<oceanic_vtpro_parser_t>(abstract)->model;
	const unsigned char *p = abstract->data;
	const unsigned int size = abstract->size;
	if (p == nullptr || size < 8)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_SUCCESS;

	int year, month, day, hour, minute;
	bool pm;
	if (model == AERIS500AI) {
		// Four bits give the years 1999 to 2014.
		year = 1999 + (p[2] & 0x0F);
		month = (p[3] & 0xF0) >> 4;
		// Bit 1 of p[3] is the fifth bit of the day: p[3] = 0x02 and p[2] = 0x50 give 16 + 5 = 21.
		day = ((p[3] & 0x02) << 3) | ((p[2] & 0xF0) >> 4);
		hour = (p[3] & 0x01) * 10 + bcd2dec(p[1] & 0x0F);
		pm = p[3] & 0x08;
		minute = bcd2dec(p[0]);
	} else {
		// The full year lies in the first profile page; a dive cut short keeps only its last digit.
		if (size >= HEADER_SIZE)
			year = 2000 + bcd2dec(((p[0x23] & 0xC0) >> 2) + ((p[0x22] & 0xF0) >> 4));
		else
			year = 2000 + bcd2dec(p[4] & 0x0F);
		month = (p[4] & 0xF0) >> 4;
		day = bcd2dec(p[3]);
		hour = bcd2dec(p[1] & 0x7F);
		pm = p[1] & 0x80;
		minute = bcd2dec(p[0]);
	}

	datetime->year = year;
	datetime->month = month;
	datetime->day = day;
	// The remainder turns hour 12 into 0 before the afternoon is added: 12 am becomes 0, 12 pm
	// stays 12 and 3 pm becomes 15.
	datetime->hour = hour % 12 + (pm ? 12 : 0);
	datetime->minute = minute;
	datetime->second = 0;
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_vtpro_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					   void *value)
{
	oceanic_vtpro_parser_t *parser = driver_record<oceanic_vtpro_parser_t>(abstract);
	const unsigned char *data = abstract->data;
	if (data == nullptr || abstract->size < MIN_SIZE)
		return DC_STATUS_DATAFORMAT;

	// The walk comes before the type is looked at, so its errors are returned for fields read from
	// the footer too.
	if (!parser->cached) {
		sample_statistics_t statistics = SAMPLE_STATISTICS_INITIALIZER;
		dc_status_t status =
		    oceanic_vtpro_parser_samples_foreach(abstract, sample_statistics_cb, &statistics);
		if (status != DC_STATUS_SUCCESS)
			return status;
		parser->divetime = statistics.divetime;
		parser->maxdepth = statistics.maxdepth;
		parser->cached = 1;
	}

	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const bool aeris = parser->model == AERIS500AI;
	const unsigned char *footer = data + abstract->size - FOOTER_SIZE;
	// One nonzero pressure is enough for a tank to be reported.
	const unsigned int ntanks = (start_pressure(data) || end_pressure(footer)) ? 1 : 0;
	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH: {
		// The depth comes from the footer, not from the walk: one byte of feet, or 12 bits for the
		// other models.
		unsigned int feet = aeris ? footer[1] : array_uint16_le(footer) & 0x0FFF;
		*static_cast<double *>(value) = feet * FEET;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= 1)
			return DC_STATUS_INVALIDARGS;
		// The Aeris percentage straddles two bytes: footer[2] = 0x00 and footer[3] = 0x02 make
		// 0x0200, whose middle eight bits are 0x20, or 32 percent.
		unsigned int oxygen = aeris ? (array_uint16_le(footer + 2) & 0x0FF0) >> 4 : footer[3];
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = oxygen ? oxygen / 100.0 : 0.21;
		gasmix->helium = 0.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = ntanks;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		// Without a tank every index is refused, 0 included.
		if (flags >= ntanks)
			return DC_STATUS_INVALIDARGS;
		auto *tank = static_cast<dc_tank_t *>(value);
		tank->gasmix = flags;
		tank->type = 0;
		tank->volume = 0.0;
		tank->workpressure = 0.0;
		tank->beginpressure = psi_to_bar(start_pressure(data));
		tank->endpressure = psi_to_bar(end_pressure(footer));
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Non-empty samples from offset on, up to end, that carry the given stamp without another stamp
// between them.
unsigned int same_stamp_count(const unsigned char *data, unsigned int offset, unsigned int end,
			      unsigned int stamp)
{
	unsigned int count = 0;
	for (; offset + SAMPLE_SIZE <= end; offset += SAMPLE_SIZE) {
		if (is_empty(data + offset))
			continue;
		if (minute_stamp(data + offset) != stamp)
			break;
		count++;
	}
	return count;
}

dc_status_t oceanic_vtpro_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						 void *userdata)
{
	const unsigned int model = driver_record<oceanic_vtpro_parser_t>(abstract)->model;
	dc_context_t *context = abstract->context;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	if (data == nullptr || size < MIN_SIZE)
		return DC_STATUS_DATAFORMAT;

	const unsigned int interval = sample_interval(model, data[0x27]);
	const unsigned int end = size - FOOTER_SIZE;

	unsigned int previous = 0, count = 0, index = 0;
	// Lets the first sample open a group even when its stamp is 0 and so equals the starting value
	// of previous.
	bool grouped = false;
	for (unsigned int offset = HEADER_SIZE; offset + SAMPLE_SIZE <= end; offset += SAMPLE_SIZE) {
		const unsigned char *s = data + offset;
		if (is_empty(s))
			continue;

		const unsigned int stamp = minute_stamp(s);
		if (stamp < previous) {
			ERROR(context, "Timestamp moved backwards.");
			return DC_STATUS_DATAFORMAT;
		}
		if (stamp != previous || !grouped) {
			index = 0;
			// The number of samples the minute can hold: 4 at 15 seconds and, rounded down, 2 at
			// 25. Without an interval it is the number actually stored, at least 1 as this sample
			// counts itself, so the division below is sound.
			count = interval ? 60 / interval : same_stamp_count(data, offset, end, stamp);
			grouped = true;
		} else {
			index++;
		}
		if (interval) {
			// At a fixed interval every minute must have a sample, so a step of more than one
			// minute is an error. Without an interval such gaps are accepted.
			if (stamp > previous + 1) {
				ERROR(context, "Unexpected timestamp jump.");
				return DC_STATUS_DATAFORMAT;
			}
			// A surplus sample would be stamped past the end of its minute and overlap the next,
			// so it is dropped.
			if (index >= count) {
				WARNING(context, "Unexpected sample with the same timestamp ignored.");
				continue;
			}
		}
		previous = stamp;

		dc_sample_value_t sample = {};
		// At 15 seconds, the samples of minute 3 fall at 195, 210, 225 and 240. Seven samples
		// spread over a minute start at (120 + 7) / 14 = 9 seconds and end at 847 / 14 = 60.
		if (interval)
			sample.time = stamp * 60 + (index + 1) * interval;
		else
			sample.time =
			    stamp * 60 + (120 * (index + 1) + count) / (2 * count); // nearest, halves up
		emit(callback, userdata, DC_SAMPLE_TIME, sample);

		sample = {};
		sample.vendor.type = VENDOR_KIND;
		sample.vendor.size = SAMPLE_SIZE;
		// Points into the dive data, so it must not be used after that buffer is gone.
		sample.vendor.data = s;
		emit(callback, userdata, DC_SAMPLE_VENDOR, sample);

		const bool aeris = model == AERIS500AI;
		// The Aeris depth is the middle eight bits of a word: s[2] = 0x20 and s[3] = 0x04 give
		// 0x42, or 66 feet. Its temperature below is packed the same way.
		unsigned int feet = aeris ? (array_uint16_le(s + 2) & 0x0FF0) >> 4 : s[3];
		sample = {};
		sample.depth = feet * FEET;
		emit(callback, userdata, DC_SAMPLE_DEPTH, sample);

		unsigned int fahrenheit = aeris ? (array_uint16_le(s + 6) & 0x0FF0) >> 4 : s[6];
		sample = {};
		sample.temperature = (fahrenheit - 32.0) * 5.0 / 9.0;
		emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t oceanic_vtpro_parser_create(dc_parser_t **out, dc_context_t *context,
						   unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *parser =
	    driver_record<oceanic_vtpro_parser_t>(dc_parser_allocate(context, &oceanic_vtpro_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// The model cannot be read from the dive, so the caller's value decides every layout choice
	// made later.
	parser->model = model;
	clear_dive(parser);

	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
