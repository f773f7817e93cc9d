/*
 * Turns one dive record held in memory into a start time, summary fields and a series of samples.
 * The record is an 18-byte header, then a profile header whose length follows from the model byte,
 * then two-byte samples 20 seconds apart, with vendor bytes after every third one. Nothing is
 * decoded in advance: date, fields and samples are each read from the raw bytes on demand and in
 * any order. Only the date needs the two clock values given when the parser is created.
 */
#include "uwatec_memomouse.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"

#include "dclib/datetime.h"
#include "driver-common.h"

namespace
{

const unsigned int SZ_HEADER = 18;
const double PSI = 6894.757293168361; // Pa

struct uwatec_memomouse_parser_t {
	dc_parser_t base;
	unsigned int devtime;
	dc_ticks_t systime;
};

dc_status_t uwatec_memomouse_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					     unsigned int size);
dc_status_t uwatec_memomouse_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t uwatec_memomouse_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					      void *value);
dc_status_t uwatec_memomouse_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata);

const dc_parser_vtable_t uwatec_memomouse_parser_vtable = {
    sizeof(uwatec_memomouse_parser_t),
    DC_FAMILY_UWATEC_MEMOMOUSE,
    uwatec_memomouse_parser_set_data,
    uwatec_memomouse_parser_get_datetime,
    uwatec_memomouse_parser_get_field,
    uwatec_memomouse_parser_samples_foreach,
    nullptr, // destroy
};

// The high nibble of the model byte marks the variant, so 0xF4 counts as nitrox and 0xA4 as
// oxygen, and no model is both.
bool is_nitrox(unsigned int model)
{
	return (model & 0xF0) == 0xF0;
}

bool is_oxygen(unsigned int model)
{
	return (model & 0xF0) == 0xA0;
}

// Length of the profile header that precedes the samples.
unsigned int profile_header(unsigned int model)
{
	return 22 + (is_nitrox(model) ? 2 : 0) + (is_oxygen(model) ? 3 : 0);
}

// Two decimal digits, one per nibble: 0x47 gives 4 * 10 + 7 = 47.
unsigned int bcd(unsigned int value)
{
	return (value >> 4) * 10 + (value & 0x0F);
}

dc_status_t uwatec_memomouse_parser_set_data(dc_parser_t *, const unsigned char *, unsigned int)
{
	// No decoded state is kept between calls, so new data leaves nothing to reset.
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_memomouse_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	auto *parser = driver_record<uwatec_memomouse_parser_t>(abstract);
	if (abstract->size < 15)
		return DC_STATUS_DATAFORMAT;
	// The difference is in half seconds: with devtime 1000 and start 400 the dive began 600 / 2 =
	// 300 seconds before systime. Being unsigned, it stays right when the counter has wrapped
	// between the dive and the download.
	unsigned int start = array_uint32_le(abstract->data + 11);
	dc_ticks_t ticks = parser->systime - static_cast<unsigned int>(parser->devtime - start) / 2;
	if (datetime == nullptr || !dc_datetime_localtime(datetime, ticks))
		return DC_STATUS_DATAFORMAT;
	return DC_STATUS_SUCCESS;
}

double oxygen_of(const unsigned char *data, unsigned int size)
{
	unsigned int model = data[3];
	// Byte 41 lies beyond the common header: a nitrox record needs 18 + 24 = 42 bytes to hold it.
	// A shorter record counts as air instead of failing.
	if (size < profile_header(model) + SZ_HEADER)
		return 0.21;
	if (is_oxygen(model))
		return data[41] / 100.0;
	// The low nibble counts steps of 2 percent above 20, so 6 gives 32 percent. Zero means air,
	// which is 21 percent and not 20.
	if (is_nitrox(model) && (data[41] & 0x0F) != 0)
		return (20.0 + 2 * (data[41] & 0x0F)) / 100.0;
	return 0.21;
}

dc_status_t uwatec_memomouse_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					      void *value)
{
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	if (size < SZ_HEADER)
		return DC_STATUS_DATAFORMAT;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;

	switch (type) {
	// The minutes are BCD with a separate bit for the hundred: 0x47 with that bit set is 147
	// minutes, or 8820 seconds.
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = (bcd(data[5]) + ((data[4] & 0x04) ? 100 : 0)) * 60;
		return DC_STATUS_SUCCESS;
	// The upper ten bits count steps of 10/64 metre: 0x3200 >> 6 is 200, which gives 31.25.
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = (array_uint16_be(data + 6) >> 6) * 10.0 / 64.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 1;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		if (flags >= 1)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->helium = 0.0;
		gasmix->oxygen = oxygen_of(data, size);
		gasmix->nitrogen = 1.0 - gasmix->oxygen;
		return DC_STATUS_SUCCESS;
	}
	// Signed quarter degrees: 0xFC is -4 and gives -1.0.
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*static_cast<double *>(value) = static_cast<signed char>(data[15]) / 4.0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = data[10] ? 1 : 0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_TANK: {
		// A zero pressure byte means no tank, so index 0 is valid only when the byte is set. On
		// model 0x1C a byte of 150 is 3000 psi, about 206.8 bar.
		if (flags >= (data[10] ? 1u : 0u))
			return DC_STATUS_INVALIDARGS;
		auto *tank = static_cast<dc_tank_t *>(value);
		tank->gasmix = 0;
		tank->type = 0;
		tank->volume = 0.0;
		tank->workpressure = 0.0;
		tank->endpressure = 0.0;
		// The Air Twin counts in steps of 20 psi.
		tank->beginpressure = data[3] == 0x1C ? data[10] * 20 * PSI / 100000.0 : data[10];
		return DC_STATUS_SUCCESS;
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
	  const dc_sample_value_t &value)
{
	if (callback)
		callback(type, value, userdata);
}

dc_status_t uwatec_memomouse_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						    void *userdata)
{
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	if (size < SZ_HEADER)
		return DC_STATUS_DATAFORMAT;

	static const parser_sample_event_t events[] = {SAMPLE_EVENT_RBT, SAMPLE_EVENT_ASCENT,
						       SAMPLE_EVENT_CEILING, SAMPLE_EVENT_WORKLOAD,
						       SAMPLE_EVENT_TRANSMITTER};
	const unsigned int model = data[3];
	const unsigned int nvendor = is_oxygen(model) ? 2 : 1;
	// Without nitrox or oxygen the samples start at byte 40. A record that ends before its first
	// sample succeeds and hands out none.
	unsigned int offset = SZ_HEADER + profile_header(model);
	unsigned int time = 20;
	bool first = true;
	while (offset + 2 <= size) {
		unsigned int raw = array_uint16_be(data + offset);
		offset += 2;

		dc_sample_value_t sample = {};
		sample.time = time;
		emit(callback, userdata, DC_SAMPLE_TIME, sample);
		sample = {};
		sample.depth = (raw >> 6) * 10.0 / 64.0;
		emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
		if (first) {
			sample = {};
			sample.gasmix = 0;
			emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
			first = false;
		}
		sample = {};
		// The low six bits are flags beside the depth: 0x3203 is 31.25 m with a decompression stop
		// (bit 0) and the first entry of events (bit 1).
		sample.deco.type = (raw & 0x01) ? DC_DECO_DECOSTOP : DC_DECO_NDL;
		emit(callback, userdata, DC_SAMPLE_DECO, sample);
		for (unsigned int bit = 1; bit <= 5; ++bit) {
			if (raw & (1u << bit)) {
				sample = {};
				sample.event.type = events[bit - 1];
				emit(callback, userdata, DC_SAMPLE_EVENT, sample);
			}
		}

		// Samples at 60, 120 and so on are followed by vendor bytes. The offset has to pass them,
		// or the next depth would be read from vendor data.
		if (time % 60 == 0) {
			if (nvendor > size - offset) {
				ERROR(abstract->context, "Missing vendor byte(s) after the sample.");
				return DC_STATUS_DATAFORMAT;
			}
			sample = {};
			sample.vendor.type = 1;
			sample.vendor.size = nvendor;
			// Points into the dive data itself, so it is valid only as long as that data is.
			sample.vendor.data = data + offset;
			emit(callback, userdata, DC_SAMPLE_VENDOR, sample);
			offset += nvendor;
		}
		time += 20;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t uwatec_memomouse_parser_create(dc_parser_t **out, dc_context_t *context,
						      unsigned int devtime, dc_ticks_t systime)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<uwatec_memomouse_parser_t>(
	    dc_parser_allocate(context, &uwatec_memomouse_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// Both clocks must stand for the same moment, because the date is worked out from their
	// relation.
	parser->devtime = devtime;
	parser->systime = systime;
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
