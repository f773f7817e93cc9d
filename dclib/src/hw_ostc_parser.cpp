#include "hw_ostc_parser.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace
{

constexpr unsigned int UNDEFINED = 0xFFFFFFFF;
constexpr unsigned int NGASMIXES = 15;
constexpr unsigned int MAXCONFIG = 7;
constexpr unsigned int OSTC4 = 0x3B;
// Deeper than the pressure sensor of any of these computers reads, in metres.
constexpr double DEPTH_LIMIT = 200.0;

// Offsets of the header fields of one layout.
struct hw_ostc_layout_t {
	unsigned int datetime;
	unsigned int maxdepth;
	unsigned int avgdepth;
	unsigned int divetime;
	unsigned int atmospheric;
	unsigned int salinity;
	unsigned int duration;
	unsigned int temperature;
	unsigned int battery;
	unsigned int desat;
	unsigned int firmware;
	unsigned int deco_info1;
	unsigned int deco_info2;
	unsigned int decomode;
	unsigned int battery_percentage;
};

const hw_ostc_layout_t hw_ostc_layout_ostc = {3, 8, 45, 10, 15, 43, 47, 13, 34, 17, 32, 49, 50, 51, 0};
const hw_ostc_layout_t hw_ostc_layout_frog = {9, 14, 45, 16, 21, 43, 47, 19, 34, 23, 32, 49, 50, 51, 0};
const hw_ostc_layout_t hw_ostc_layout_ostc3 = {12, 17, 73, 19, 24, 70, 75, 22, 50, 26, 48, 77, 78, 79, 59};

struct hw_ostc_gasmix_t {
	unsigned int oxygen; // %
	unsigned int helium; // %
};

struct hw_ostc_sample_info_t {
	unsigned int type;
	unsigned int size;
	unsigned int divisor;
};

enum { TEMPERATURE = 0, DECO = 1, PPO2 = 3, CNS = 5 };

enum { ALL = 0, FIXED = 1, MANUAL = 2 };

// The value handed to the sample callback: the member of the kind in the first bytes, zeros
// after it. The first 16 bytes go to the argument in one write, from registers: the callee reads
// them as one, and a wide read of narrower writes just made stalls the processor at every call.
typedef uint64_t value_pair_t __attribute__((vector_size(16)));

// Where the first four bytes of a word sit in its value.
constexpr int first_half = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 32;

// time, gasmix and event.type: the first four bytes.
inline uint64_t word_of(unsigned int v)
{
	return (uint64_t)v << first_half;
}

// depth, temperature, setpoint, ppo2 and cns: the first eight bytes.
inline uint64_t word_of(double v)
{
	uint64_t w;
	memcpy(&w, &v, sizeof(w));
	return w;
}

// deco: type and time in the first word, depth in the second.
inline value_pair_t deco_words(unsigned int type, unsigned int time, double depth)
{
	return value_pair_t{(uint64_t)type << first_half | (uint64_t)time << (32 - first_half),
			    word_of(depth)};
}

inline void call_with(dc_sample_callback_t callback, dc_sample_type_t type, value_pair_t first,
		      void *userdata)
{
	dc_sample_value_t v;
	memcpy(&v, &first, sizeof(first));
	const uint64_t rest = 0;
	memcpy(reinterpret_cast<unsigned char *>(&v) + sizeof(first), &rest, sizeof(rest));
	callback(type, v, userdata);
}

// array_uint16_le where the compiler can see it: the sample loop reads two or three of these a
// sample.
inline unsigned int u16le(const unsigned char *p)
{
	return p[0] | (p[1] << 8);
}

// n / 100.0 for every byte n, divided when compiling: the same correctly rounded quotients
// without a division for each value.
struct hundredths_t {
	double of[256];
	constexpr hundredths_t() : of()
	{
		for (unsigned int n = 0; n < 256; ++n)
			of[n] = n / 100.0;
	}
};
constexpr hundredths_t hundredths;

static_assert(sizeof(dc_sample_value_t) == 3 * sizeof(uint64_t), "the sample value is three words");
static_assert(offsetof(dc_sample_value_t, deco.time) == sizeof(uint32_t) &&
		  offsetof(dc_sample_value_t, deco.depth) == sizeof(uint64_t),
	      "deco's time is the second half of the first word and its depth the second word");

} // namespace

struct hw_ostc_parser_t {
	dc_parser_t base;
	unsigned int hwos;
	unsigned int model;
	unsigned int serial;
	unsigned int cached;
	unsigned int version;
	unsigned int header;
	const hw_ostc_layout_t *layout;
	unsigned int ngasmixes;
	unsigned int nfixed;
	unsigned int initial;
	unsigned int initial_setpoint;
	unsigned int initial_cns;
	hw_ostc_gasmix_t gasmix[NGASMIXES];
};

static dc_status_t hw_ostc_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					   unsigned int size);
static dc_status_t hw_ostc_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
static dc_status_t hw_ostc_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value);
static dc_status_t hw_ostc_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata);

static const dc_parser_vtable_t hw_ostc_parser_vtable = {
    sizeof(hw_ostc_parser_t),
    DC_FAMILY_HW_OSTC,
    hw_ostc_parser_set_data,
    hw_ostc_parser_get_datetime,
    hw_ostc_parser_get_field,
    hw_ostc_parser_samples_foreach,
    nullptr,
};

static void hw_ostc_parser_clear(hw_ostc_parser_t *parser)
{
	parser->cached = 0;
	parser->version = 0;
	parser->header = 0;
	parser->layout = nullptr;
	parser->ngasmixes = 0;
	parser->nfixed = 0;
	parser->initial = UNDEFINED;
	parser->initial_setpoint = UNDEFINED;
	parser->initial_cns = UNDEFINED;
	memset(parser->gasmix, 0, sizeof(parser->gasmix));
}

extern "C" dc_status_t hw_ostc_parser_create_internal(dc_parser_t **out, dc_context_t *context,
						      unsigned int serial, unsigned int hwos,
						      unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<hw_ostc_parser_t>(dc_parser_allocate(context, &hw_ostc_parser_vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	parser->hwos = hwos;
	parser->model = model;
	parser->serial = serial;
	hw_ostc_parser_clear(parser);
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t hw_ostc_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int serial,
					     unsigned int hwos)
{
	return hw_ostc_parser_create_internal(out, context, serial, hwos, 0);
}

extern "C" dc_status_t hw_ostc3_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int serial,
					      unsigned int model)
{
	return hw_ostc_parser_create_internal(out, context, serial, 1, model);
}

static dc_status_t hw_ostc_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					   unsigned int size)
{
	hw_ostc_parser_clear(driver_record<hw_ostc_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

static bool hw_ostc_is_ostc3(const hw_ostc_parser_t *parser)
{
	return parser->version == 0x23 || parser->version == 0x24;
}

static dc_status_t hw_ostc_parser_cache(hw_ostc_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;

	dc_context_t *context = parser->base.context;
	const unsigned char *data = parser->base.data;
	unsigned int size = parser->base.size;

	if (data == nullptr || size <= 8) {
		ERROR(context, "Header too small.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int version = data[parser->hwos ? 8 : 2];
	unsigned int header = 0;
	const hw_ostc_layout_t *layout = nullptr;
	switch (version) {
	case 0x20:
		header = 47;
		layout = &hw_ostc_layout_ostc;
		break;
	case 0x21:
		header = 57;
		layout = &hw_ostc_layout_ostc;
		break;
	case 0x22:
		header = 256;
		layout = &hw_ostc_layout_frog;
		break;
	case 0x23:
	case 0x24:
		header = 256;
		layout = &hw_ostc_layout_ostc3;
		break;
	default:
		ERROR(context, "Unknown data format version.");
		return DC_STATUS_DATAFORMAT;
	}
	if (size < header) {
		ERROR(context, "Header too small.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int ngasmixes = 0;
	unsigned int initial = UNDEFINED;
	unsigned int initial_setpoint = UNDEFINED;
	unsigned int initial_cns = UNDEFINED;
	hw_ostc_gasmix_t gasmix[NGASMIXES] = {};
	if (version == 0x20 || version == 0x21) {
		ngasmixes = 5;
		for (unsigned int i = 0; i < ngasmixes; ++i) {
			gasmix[i].oxygen = data[19 + 2 * i];
			gasmix[i].helium = data[20 + 2 * i];
		}
		if (data[31] != 0xFF)
			initial = data[31];
	} else if (version == 0x22) {
		ngasmixes = 3;
		for (unsigned int i = 0; i < ngasmixes; ++i)
			gasmix[i].oxygen = data[25 + 2 * i];
		if (data[31] != 0xFF)
			initial = data[31];
	} else {
		ngasmixes = 5;
		for (unsigned int i = 0; i < ngasmixes; ++i) {
			gasmix[i].oxygen = data[28 + 4 * i];
			gasmix[i].helium = data[29 + 4 * i];
			if (initial == UNDEFINED && data[31 + 4 * i] == 1)
				initial = i + 1;
		}
		if (data[82] == 1)
			initial_setpoint = data[60];
		initial_cns = array_uint16_le(data + 53);
	}

	if (initial == UNDEFINED) {
		WARNING(context, "No initial gas mix available.");
	} else if (initial == 0 || initial > ngasmixes) {
		ERROR(context, "Invalid initial gas mix.");
		return DC_STATUS_DATAFORMAT;
	} else {
		initial--;
	}

	parser->version = version;
	parser->header = header;
	parser->layout = layout;
	parser->ngasmixes = ngasmixes;
	parser->nfixed = ngasmixes;
	parser->initial = initial;
	parser->initial_setpoint = initial_setpoint;
	parser->initial_cns = initial_cns;
	memcpy(parser->gasmix, gasmix, sizeof(gasmix));
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

// The index of the mix among all, the fixed or the manual ones; the end of that range when none.
static unsigned int hw_ostc_find_gasmix(const hw_ostc_parser_t *parser, unsigned int oxygen,
					unsigned int helium, unsigned int kind)
{
	unsigned int i = kind == MANUAL ? parser->nfixed : 0;
	unsigned int n = kind == FIXED ? parser->nfixed : parser->ngasmixes;
	while (i < n) {
		if (parser->gasmix[i].oxygen == oxygen && parser->gasmix[i].helium == helium)
			break;
		i++;
	}
	return i;
}

static dc_status_t hw_ostc_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	auto *parser = driver_record<hw_ostc_parser_t>(abstract);
	dc_status_t status = hw_ostc_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;

	const unsigned char *data = abstract->data;
	const hw_ostc_layout_t *layout = parser->layout;
	const unsigned char *p = data + layout->datetime;

	unsigned int duration;
	if (parser->version == 0x20)
		duration = array_uint16_le(data + layout->divetime) * 60 + data[layout->divetime + 2];
	else
		duration = array_uint16_le(data + layout->duration) / 60 * 60;

	dc_datetime_t dt;
	if (hw_ostc_is_ostc3(parser)) {
		dt.year = p[0] + 2000;
		dt.month = p[1];
		dt.day = p[2];
	} else {
		dt.month = p[0];
		dt.day = p[1];
		dt.year = p[2] + 2000;
	}
	dt.hour = p[3];
	dt.minute = p[4];
	dt.second = 0;
	dt.timezone = DC_TIMEZONE_NONE;
	// Some firmware wrote month or day 0: the first one is taken, so that the dive and its date
	// arrive and the diver can correct the date, instead of the dive being refused.
	if (dt.month == 0 || dt.day == 0) {
		WARNING(abstract->context, "The dive's date has month %u and day %u; 1 is taken for 0.",
			dt.month, dt.day);
		if (dt.month == 0)
			dt.month = 1;
		if (dt.day == 0)
			dt.day = 1;
	}

	if (parser->version != 0x24) {
		// The header holds the end of the dive.
		dc_ticks_t ticks = dc_datetime_mktime(&dt);
		if (ticks == DC_TICKS_INVALID)
			return DC_STATUS_DATAFORMAT;
		if (dc_datetime_gmtime(&dt, ticks - duration) == nullptr)
			return DC_STATUS_DATAFORMAT;
		dt.timezone = DC_TIMEZONE_NONE;
	}
	if (datetime)
		*datetime = dt;
	return DC_STATUS_SUCCESS;
}

// The salinity byte as a density in units of 10 kg/m³.
static unsigned int hw_ostc_salinity(const hw_ostc_parser_t *parser)
{
	unsigned int salinity = parser->base.data[parser->layout->salinity];
	if (hw_ostc_is_ostc3(parser))
		salinity += 100;
	return salinity;
}

// The deco model of the dive: 0 ZH-L16, 1 ZH-L16 with gradient factors, 2 VPM, -1 unknown.
static int hw_ostc_decomodel(const hw_ostc_parser_t *parser)
{
	// The first OSTC format has no deco mode byte: its header ends before it.
	if (parser->version == 0x20)
		return -1;
	unsigned int mode = parser->base.data[parser->layout->decomode];
	if (parser->version == 0x21) {
		if (mode == 0 || mode == 2)
			return 0;
		if (mode == 4 || mode == 5)
			return 1;
	} else if (parser->version >= 0x22) {
		if (mode == 0)
			return 0;
		if (mode == 1)
			return 1;
		if (mode == 2 && parser->version == 0x24)
			return 2;
	}
	return -1;
}

static dc_status_t hw_ostc_parser_get_string(hw_ostc_parser_t *parser, unsigned int index,
					     dc_field_string_t *string)
{
	dc_parser_t *abstract = &parser->base;
	const unsigned char *data = abstract->data;
	const hw_ostc_layout_t *layout = parser->layout;

	switch (index) {
	case 0:
		return dc_parser_string_fieldf(abstract, string, "Serial", "%u", parser->serial);
	case 1: {
		double volts = array_uint16_le(data + layout->battery) / 1000.0;
		if (hw_ostc_is_ostc3(parser) && data[layout->battery_percentage] != 0xFF) {
			unsigned int percentage = data[layout->battery_percentage];
			if (percentage > 100)
				percentage = 100;
			return dc_parser_string_fieldf(abstract, string, "Battery at end",
						       "%.2fV, %u%% remaining", volts, percentage);
		}
		return dc_parser_string_fieldf(abstract, string, "Battery at end", "%.2fV", volts);
	}
	case 2: {
		unsigned int desat = array_uint16_le(data + layout->desat);
		return dc_parser_string_fieldf(abstract, string, "Desat time", "%0u:%02u", desat / 60,
					       desat % 60);
	}
	case 3:
		if (parser->model == OSTC4) {
			unsigned int w = array_uint16_le(data + layout->firmware);
			return dc_parser_string_fieldf(abstract, string, "FW Version", "%u.%u.%u%s",
						       (w >> 11) & 0x1F, (w >> 6) & 0x1F, (w >> 1) & 0x1F,
						       (w & 1) ? "beta" : "");
		}
		return dc_parser_string_fieldf(abstract, string, "FW Version", "%0u.%02u",
					       data[layout->firmware], data[layout->firmware + 1]);
	case 4:
	case 5: {
		static const char *const names[] = {"ZH-L16", "ZH-L16-GF", "VPM"};
		int model = hw_ostc_decomodel(parser);
		if (model < 0 || (index == 5 && model == 2))
			return DC_STATUS_DATAFORMAT;
		if (index == 4)
			return dc_parser_string_field(abstract, string, "Deco model", names[model]);
		unsigned int info1 = data[layout->deco_info1], info2 = data[layout->deco_info2];
		if (model == 0)
			return dc_parser_string_fieldf(abstract, string, "Deco model info",
						       "Saturation %u, Desaturation %u", info1, info2);
		return dc_parser_string_fieldf(abstract, string, "Deco model info", "GF %u/%u", info1, info2);
	}
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

static dc_status_t hw_ostc_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					    void *value)
{
	auto *parser = driver_record<hw_ostc_parser_t>(abstract);
	dc_status_t status = hw_ostc_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;
	// Gas mixes entered during the dive are only found in the samples.
	if (parser->cached < 2) {
		status = hw_ostc_parser_samples_foreach(abstract, nullptr, nullptr);
		if (status != DC_STATUS_SUCCESS)
			return status;
	}
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *data = abstract->data;
	const hw_ostc_layout_t *layout = parser->layout;
	unsigned int salinity = hw_ostc_salinity(parser);

	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) =
		    array_uint16_le(data + layout->divetime) * 60 + data[layout->divetime + 2];
		break;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = array_uint16_le(data + layout->maxdepth) / 100.0;
		break;
	case DC_FIELD_AVGDEPTH:
		*static_cast<double *>(value) = array_uint16_le(data + layout->avgdepth) / 100.0;
		break;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		break;
	case DC_FIELD_GASMIX: {
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = parser->gasmix[flags].oxygen / 100.0;
		gasmix->helium = parser->gasmix[flags].helium / 100.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		break;
	}
	case DC_FIELD_SALINITY: {
		if (salinity < 100 || salinity > 104)
			return DC_STATUS_UNSUPPORTED;
		auto *water = static_cast<dc_salinity_t *>(value);
		water->type = salinity == 100 ? DC_WATER_FRESH : DC_WATER_SALT;
		water->density = salinity * 10.0;
		break;
	}
	case DC_FIELD_ATMOSPHERIC:
		*static_cast<double *>(value) = array_uint16_le(data + layout->atmospheric) / 1000.0;
		break;
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*static_cast<double *>(value) =
		    (signed short)array_uint16_le(data + layout->temperature) / 10.0;
		break;
	case DC_FIELD_DIVEMODE: {
		dc_divemode_t mode;
		if (parser->version == 0x20)
			return DC_STATUS_UNSUPPORTED;
		if (parser->version == 0x21) {
			static const int modes[] = {DC_DIVEMODE_OC,	  DC_DIVEMODE_GAUGE, DC_DIVEMODE_CC,
						    DC_DIVEMODE_FREEDIVE, DC_DIVEMODE_OC,    DC_DIVEMODE_CC,
						    DC_DIVEMODE_CC};
			unsigned int byte = data[51];
			if (byte >= sizeof(modes) / sizeof(modes[0]))
				return DC_STATUS_DATAFORMAT;
			mode = (dc_divemode_t)modes[byte];
		} else if (parser->version == 0x22) {
			static const int modes[] = {DC_DIVEMODE_OC, DC_DIVEMODE_OC, DC_DIVEMODE_FREEDIVE};
			unsigned int byte = data[51];
			if (byte >= sizeof(modes) / sizeof(modes[0]))
				return DC_STATUS_DATAFORMAT;
			mode = (dc_divemode_t)modes[byte];
		} else {
			static const int modes[] = {DC_DIVEMODE_OC, DC_DIVEMODE_CC, DC_DIVEMODE_GAUGE,
						    DC_DIVEMODE_FREEDIVE};
			unsigned int byte = data[82];
			if (byte >= sizeof(modes) / sizeof(modes[0]))
				return DC_STATUS_DATAFORMAT;
			mode = (dc_divemode_t)modes[byte];
		}
		*static_cast<dc_divemode_t *>(value) = mode;
		break;
	}
	case DC_FIELD_STRING:
		return hw_ostc_parser_get_string(parser, flags, static_cast<dc_field_string_t *>(value));
	default:
		return DC_STATUS_UNSUPPORTED;
	}
	return DC_STATUS_SUCCESS;
}

// A manually entered (or bail-out) gas: its index among the manual mixes, added when new.
static dc_status_t hw_ostc_manual_gasmix(hw_ostc_parser_t *parser, unsigned int oxygen, unsigned int helium,
					 unsigned int *index)
{
	unsigned int idx = hw_ostc_find_gasmix(parser, oxygen, helium, MANUAL);
	if (idx >= parser->ngasmixes) {
		if (parser->ngasmixes >= NGASMIXES) {
			ERROR(parser->base.context, "Maximum number of gas mixes reached.");
			return DC_STATUS_NOMEMORY;
		}
		parser->gasmix[idx].oxygen = oxygen;
		parser->gasmix[idx].helium = helium;
		parser->ngasmixes = idx + 1;
	}
	*index = idx;
	return DC_STATUS_SUCCESS;
}

namespace
{

// How the walk reads one extra field of the records.
enum {
	FIELD_SKIP,	   // a field this parser does not read, or a deco field with nothing in it
	FIELD_TEMPERATURE, // tenths of a degree
	FIELD_DECO,	   // stop depth in metres and minutes
	FIELD_PPO2,	   // three sensors, one byte each
	FIELD_PPO2_SPREAD, // three sensors, each byte followed by two this parser skips
	FIELD_CNS_BYTE,
	FIELD_CNS_WORD,
};

struct hw_ostc_field_t {
	unsigned int kind, size, divisor;
};

// The kinds read in their usual order (temperature, deco, ppO2, CNS, each from one field), as
// bits of a sample's plan.
enum { READ_TEMPERATURE = 1, READ_DECO = 2, READ_PPO2 = 4, READ_CNS = 8 };

// The fields due in one sample of the cycle: the kind and place of each that is read.
struct hw_ostc_due_t {
	unsigned int nread;
	unsigned int kind[MAXCONFIG];
	unsigned int at[MAXCONFIG];
};

// The same sample in short: how many bytes its fields take together and, in the usual order,
// which kinds come and where (each of the three sensors' bytes for the ppO2). Sixteen bytes, so
// that the walk finds it by a shift.
struct hw_ostc_plan_t {
	uint16_t size;
	uint16_t reads;
	uint16_t temperature, deco, ppo2[3], cns;
};

// Longest cycle of the extra fields (the least common multiple of their divisors) that the walk
// lays out ahead; a longer one is counted down field by field.
constexpr unsigned int MAXCYCLE = 60;

// What the sample walk needs from the header and the descriptors, worked out once a dive.
struct hw_ostc_walk_t {
	unsigned int offset; // of the first record
	unsigned int interval;
	bool no_salinity;
	double density, maxdepth, believable;
	unsigned int nfields; // the fields that come at all (a divisor of 0 means never), in order
	hw_ostc_field_t field[MAXCONFIG];
	unsigned int cycle; // 0 when longer than MAXCYCLE
	// Each kind read from one field at most, in the usual order: the samples follow plan[].reads.
	bool usual_order;
	bool cns_word;
	// plan[k % cycle] and due[k % cycle]: the fields of the k-th sample (counted from 1).
	hw_ostc_plan_t plan[MAXCYCLE];
	hw_ostc_due_t due[MAXCYCLE];
};

} // namespace

// The walk over the sample records. Everything that changes from sample to sample lives in this
// one function (the cursor, the countdowns), so that the compiler can keep it out of memory
// between the calls; without a callback the values are not made at all. The layout is a
// parameter too: the third keeps nothing of the events for after the fields.
template <bool with_callback, bool ostc3>
static dc_status_t hw_ostc_walk_samples(hw_ostc_parser_t *parser, const hw_ostc_walk_t &walk,
					dc_sample_callback_t callback, void *userdata)
{
	dc_context_t *context = parser->base.context;
	const unsigned char *const data = parser->base.data;
	const unsigned char *const limit = data + parser->base.size;
	const unsigned int nfields = walk.nfields;

	// Samples until each extra field comes next: it comes with every divisor-th sample.
	unsigned int countdown[MAXCONFIG];
	for (unsigned int i = 0; i < nfields; ++i)
		countdown[i] = walk.field[i].divisor;
	// The temperature seldom changes from one sample to the next: its quotient is kept.
	unsigned int last_tenths = 0;
	double last_temperature = 0.0;

	auto emit_pair = [&](dc_sample_type_t type, value_pair_t first) __attribute__((always_inline))
	{
		if (with_callback)
			call_with(callback, type, first, userdata);
	};
	auto emit = [&](dc_sample_type_t type, auto v) __attribute__((always_inline))
	{
		emit_pair(type, value_pair_t{word_of(v), 0});
	};
	auto overflow = [&]() __attribute__((noinline, cold))
	{
		ERROR(context, "Buffer overflow detected!");
		return DC_STATUS_DATAFORMAT;
	};

	const unsigned char *p = data + walk.offset;
	const unsigned char *q = p, *end = p;
	auto manual_gas = [&]() __attribute__((always_inline))->dc_status_t
	{
		if (end - q < 2)
			return overflow();
		unsigned int idx = 0;
		dc_status_t rc = hw_ostc_manual_gasmix(parser, q[0], q[1], &idx);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		q += 2;
		emit(DC_SAMPLE_GASMIX, idx);
		return DC_STATUS_SUCCESS;
	};
	auto setpoint = [&]() __attribute__((always_inline))->dc_status_t
	{
		if (end - q < 1)
			return overflow();
		emit(DC_SAMPLE_SETPOINT, hundredths.of[*q++]);
		return DC_STATUS_SUCCESS;
	};

	auto temperature = [&](const unsigned char *d) __attribute__((always_inline))
	{
		unsigned int tenths = u16le(d);
		if (tenths != last_tenths) {
			last_tenths = tenths;
			last_temperature = tenths / 10.0;
		}
		emit(DC_SAMPLE_TEMPERATURE, last_temperature);
	};
	auto deco = [&](const unsigned char *d) __attribute__((always_inline))
	{
		emit_pair(DC_SAMPLE_DECO, deco_words(d[0] ? DC_DECO_DECOSTOP : DC_DECO_NDL, d[1] * 60, d[0]));
	};
	auto ppo2 = [&](unsigned int a, unsigned int b, unsigned int c) __attribute__((always_inline))
	{
		if (a | b | c) {
			emit(DC_SAMPLE_PPO2, hundredths.of[a]);
			emit(DC_SAMPLE_PPO2, hundredths.of[b]);
			emit(DC_SAMPLE_PPO2, hundredths.of[c]);
		}
	};
	auto cns = [&](const unsigned char *d, bool word) __attribute__((always_inline))
	{
		emit(DC_SAMPLE_CNS, word ? u16le(d) / 100.0 : hundredths.of[d[0]]);
	};
	auto read_field = [&](unsigned int kind, const unsigned char *d) __attribute__((always_inline))
	{
		switch (kind) {
		case FIELD_TEMPERATURE:
			temperature(d);
			break;
		case FIELD_DECO:
			deco(d);
			break;
		case FIELD_PPO2:
			ppo2(d[0], d[1], d[2]);
			break;
		case FIELD_PPO2_SPREAD:
			ppo2(d[0], d[3], d[6]);
			break;
		case FIELD_CNS_BYTE:
		case FIELD_CNS_WORD:
			cns(d, kind == FIELD_CNS_WORD);
			break;
		default:
			break;
		}
	};

	unsigned int time = 0;
	// The plan of the next sample: its place in the cycle is all the walk keeps of it.
	const hw_ostc_plan_t *next = walk.plan;
	const hw_ostc_plan_t *const last = walk.plan + (walk.cycle ? walk.cycle - 1 : 0);
	const unsigned char *const first = p;
	dc_status_t status = DC_STATUS_SUCCESS;
	// depth * 100000.0 / 1000.0 is depth * 100.0 exactly: both steps are exact in a double.
	auto metres_at = [&](const unsigned char *record) __attribute__((always_inline))
	{
		unsigned int depth = u16le(record);
		return walk.no_salinity ? depth / 100.0 : depth * 100.0 / walk.density;
	};
	// Each record's depth is worked out while the record before it is read: the division then
	// runs beside that record's calls instead of ahead of its own.
	double metres = limit - p >= 3 ? metres_at(p) : 0.0;
	while (limit - p >= 3) {
		time += walk.interval;
		emit(DC_SAMPLE_TIME, time);

		if (__builtin_expect(p == first, false)) {
			if (parser->initial != UNDEFINED)
				emit(DC_SAMPLE_GASMIX, parser->initial);
			if (parser->initial_setpoint != UNDEFINED)
				emit(DC_SAMPLE_SETPOINT, parser->initial_setpoint / 100.0);
			if (parser->initial_cns != UNDEFINED)
				emit(DC_SAMPLE_CNS, parser->initial_cns / 100.0);
		}

		const double here = metres;
		const unsigned int length = p[2] & 0x7F;
		bool has_events = p[2] & 0x80;
		q = p + 3;
		// The next record starts at the end of this one whatever it holds: the walk to it does
		// not wait for the fields to be read.
		const bool whole = length <= (size_t)(limit - q);
		end = q + (whole ? length : 0);
		if (whole && limit - end >= 3)
			metres = metres_at(end);

		if (__builtin_expect(here > walk.believable, false))
			WARNING(context,
				"A depth of %.2f m at %u s cannot be true (maximum %.2f m); dropped.", here,
				time, walk.maxdepth);
		else
			emit(DC_SAMPLE_DEPTH, here);
		if (!whole)
			return overflow();

		// The event bytes form one little-endian bit field.
		unsigned int events = 0;
		for (unsigned int n = 0; has_events; ++n) {
			if (q >= end)
				return overflow();
			unsigned int byte = *q++;
			if (n < 4)
				events |= byte << (8 * n);
			has_events = ostc3 && (byte & 0x80);
		}

		if (__builtin_expect(events != 0, false)) {
			static const unsigned int alarms[16] = {SAMPLE_EVENT_NONE,    SAMPLE_EVENT_ASCENT,
								SAMPLE_EVENT_CEILING, SAMPLE_EVENT_CEILING,
								SAMPLE_EVENT_PO2,     SAMPLE_EVENT_PO2,
								SAMPLE_EVENT_BOOKMARK};
			unsigned int alarm = alarms[events & 0x0F];
			if (alarm != SAMPLE_EVENT_NONE)
				emit(DC_SAMPLE_EVENT, alarm);
			if (events & 0x10) {
				status = manual_gas();
				if (status != DC_STATUS_SUCCESS)
					return status;
			}
			if (events & 0x20) {
				if (end - q < 1)
					return overflow();
				unsigned int number = *q++;
				if (number < 1 || number > parser->ngasmixes) {
					ERROR(context, "Invalid gas mix.");
					return DC_STATUS_DATAFORMAT;
				}
				emit(DC_SAMPLE_GASMIX, number - 1);
			}
			// The third layout has the setpoint and a second manual gas before the fields.
			if (ostc3 && (events & 0x40)) {
				status = setpoint();
				if (status != DC_STATUS_SUCCESS)
					return status;
			}
			if (ostc3 && (events & 0x100)) {
				status = manual_gas();
				if (status != DC_STATUS_SUCCESS)
					return status;
			}
		}

		if (walk.cycle) {
			next = next == last ? walk.plan : next + 1;
			const hw_ostc_plan_t &plan = *next;
			if ((size_t)(end - q) >= plan.size) {
				// One bounds check for the record; in the usual order the plan has no loop.
				if (walk.usual_order) {
					const unsigned int reads = plan.reads;
					if (reads & READ_TEMPERATURE)
						temperature(q + plan.temperature);
					if (reads & READ_DECO)
						deco(q + plan.deco);
					if (reads & READ_PPO2)
						ppo2(q[plan.ppo2[0]], q[plan.ppo2[1]], q[plan.ppo2[2]]);
					if (reads & READ_CNS)
						cns(q + plan.cns, walk.cns_word);
				} else {
					const hw_ostc_due_t &due = walk.due[next - walk.plan];
					for (unsigned int j = 0; j < due.nread; ++j)
						read_field(due.kind[j], q + due.at[j]);
				}
				q += plan.size;
			} else {
				// Not all of them are there: read them one by one up to the first that is
				// not.
				const unsigned int phase = next - walk.plan;
				for (unsigned int i = 0; i < nfields; ++i) {
					const hw_ostc_field_t &field = walk.field[i];
					if (phase % field.divisor != 0)
						continue;
					if ((size_t)(end - q) < field.size)
						return overflow();
					read_field(field.kind, q);
					q += field.size;
				}
			}
		} else {
			for (unsigned int i = 0; i < nfields; ++i) {
				if (--countdown[i] != 0)
					continue;
				const hw_ostc_field_t &field = walk.field[i];
				countdown[i] = field.divisor;
				if ((size_t)(end - q) < field.size)
					return overflow();
				read_field(field.kind, q);
				q += field.size;
			}
		}

		// The first layouts have the setpoint and a second manual gas after the fields.
		if (__builtin_expect(!ostc3 && events != 0, false)) {
			if (events & 0x40) {
				status = setpoint();
				if (status != DC_STATUS_SUCCESS)
					return status;
			}
			if (events & 0x80) {
				status = manual_gas();
				if (status != DC_STATUS_SUCCESS)
					return status;
			}
		}

		if (q < end)
			WARNING(context, "Remaining %u bytes skipped.", (unsigned int)(end - q));
		p = end;
	}
	if ((size_t)(limit - p) < 2 || p[0] != 0xFD || p[1] != 0xFD) {
		ERROR(context, "Invalid end marker found!");
		return DC_STATUS_DATAFORMAT;
	}
	parser->cached = 2;
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						  void *userdata)
{
	auto *parser = driver_record<hw_ostc_parser_t>(abstract);
	dc_status_t status = hw_ostc_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;

	dc_context_t *context = abstract->context;
	const unsigned char *data = abstract->data;
	const unsigned int size = abstract->size;
	const unsigned int header = parser->header;
	const bool ostc3 = hw_ostc_is_ostc3(parser);

	unsigned int interval, nconfig, offset;
	hw_ostc_sample_info_t info[MAXCONFIG] = {};
	if (ostc3) {
		if (size < header + 5) {
			ERROR(context, "Buffer overflow detected!");
			return DC_STATUS_DATAFORMAT;
		}
		interval = data[header + 3];
		nconfig = data[header + 4];
		if (nconfig > MAXCONFIG) {
			ERROR(context, "Too many sample descriptors.");
			return DC_STATUS_DATAFORMAT;
		}
		if (size < header + 5 + 3 * nconfig) {
			ERROR(context, "Buffer overflow detected!");
			return DC_STATUS_DATAFORMAT;
		}
		for (unsigned int i = 0; i < nconfig; ++i) {
			const unsigned char *d = data + header + 5 + 3 * i;
			info[i] = {d[0], d[1], d[2]};
		}
		offset = header + 5 + 3 * nconfig;
	} else {
		interval = data[36];
		nconfig = 6;
		for (unsigned int i = 0; i < nconfig; ++i)
			info[i] = {i, (unsigned int)(data[37 + i] >> 4), (unsigned int)(data[37 + i] & 0x0F)};
		offset = header;
	}
	for (unsigned int i = 0; i < nconfig; ++i) {
		if (info[i].divisor == 0)
			continue;
		bool valid = true;
		switch (info[i].type) {
		case TEMPERATURE:
		case DECO:
			valid = info[i].size == 2;
			break;
		case PPO2:
			valid = info[i].size == 3 || info[i].size == 9;
			break;
		case CNS:
			valid = info[i].size == 1 || info[i].size == 2;
			break;
		default:
			break;
		}
		if (!valid) {
			ERROR(context, "Unexpected sample size.");
			return DC_STATUS_DATAFORMAT;
		}
	}

	// Without a salinity, and on every first-generation OSTC firmware below 2.0 whatever its
	// salinity byte, the computer's own header counts one millibar as one centimetre; the samples
	// follow it, so that the deepest one agrees with the header's maximum depth.
	unsigned int salinity = hw_ostc_salinity(parser);
	const bool first_generation_v1 =
	    parser->layout == &hw_ostc_layout_ostc && data[parser->layout->firmware] < 2;
	const bool no_salinity = salinity < 100 || salinity > 104 || first_generation_v1;
	const double density = salinity * 9.80665 * 10.0;
	// A reading far below the header's maximum, or beyond any of these computers' sensors, is a
	// damaged record: it is dropped rather than made the dive's maximum.
	const double maxdepth = array_uint16_le(data + parser->layout->maxdepth) / 100.0;
	const double believable = maxdepth > 0 ? std::min(maxdepth * 1.25 + 3.0, DEPTH_LIMIT) : DEPTH_LIMIT;
	unsigned int firmware = parser->model == OSTC4 ? array_uint16_le(data + parser->layout->firmware)
						       : array_uint16_be(data + parser->layout->firmware);

	// Older OSTC 4 firmware wrote nothing meaningful in the deco field.
	const bool deco_meaningless = parser->model == OSTC4 && firmware <= 0x080F;

	hw_ostc_walk_t walk;
	walk.offset = offset;
	walk.interval = interval;
	walk.no_salinity = no_salinity;
	walk.density = density;
	walk.maxdepth = maxdepth;
	walk.believable = believable;
	walk.nfields = 0;
	for (unsigned int i = 0; i < nconfig; ++i) {
		if (info[i].divisor == 0)
			continue;
		unsigned int kind = FIELD_SKIP;
		if (info[i].type == TEMPERATURE)
			kind = FIELD_TEMPERATURE;
		else if (info[i].type == DECO && !deco_meaningless)
			kind = FIELD_DECO;
		else if (info[i].type == PPO2)
			kind = info[i].size == 9 ? FIELD_PPO2_SPREAD : FIELD_PPO2;
		else if (info[i].type == CNS)
			kind = info[i].size == 1 ? FIELD_CNS_BYTE : FIELD_CNS_WORD;
		walk.field[walk.nfields++] = {kind, info[i].size, info[i].divisor};
	}
	walk.cycle = 1;
	for (unsigned int i = 0; i < walk.nfields && walk.cycle; ++i) {
		walk.cycle = std::lcm(walk.cycle, (unsigned int)walk.field[i].divisor);
		if (walk.cycle > MAXCYCLE)
			walk.cycle = 0;
	}
	// The bit of each kind read; the kinds come in the usual order when these only grow.
	static const unsigned int read_bit[] = {0,	   READ_TEMPERATURE, READ_DECO, READ_PPO2,
						READ_PPO2, READ_CNS,	     READ_CNS};
	walk.usual_order = true;
	walk.cns_word = false;
	unsigned int last_bit = 0;
	for (unsigned int i = 0; i < walk.nfields; ++i) {
		const unsigned int kind = walk.field[i].kind;
		if (kind == FIELD_SKIP)
			continue;
		if (read_bit[kind] <= last_bit)
			walk.usual_order = false;
		last_bit = read_bit[kind];
		if (kind == FIELD_CNS_WORD)
			walk.cns_word = true;
	}
	for (unsigned int k = 0; k < walk.cycle; ++k) {
		hw_ostc_due_t &due = walk.due[k];
		hw_ostc_plan_t &plan = walk.plan[k];
		due.nread = 0;
		plan = {};
		unsigned int size = 0;
		for (unsigned int i = 0; i < walk.nfields; ++i) {
			const hw_ostc_field_t &field = walk.field[i];
			if (k % field.divisor != 0)
				continue;
			if (field.kind != FIELD_SKIP) {
				due.kind[due.nread] = field.kind;
				due.at[due.nread++] = size;
				plan.reads |= read_bit[field.kind];
				if (field.kind == FIELD_TEMPERATURE) {
					plan.temperature = size;
				} else if (field.kind == FIELD_DECO) {
					plan.deco = size;
				} else if (read_bit[field.kind] == READ_PPO2) {
					const unsigned int step = field.kind == FIELD_PPO2 ? 1 : 3;
					for (unsigned int n = 0; n < 3; ++n)
						plan.ppo2[n] = size + n * step;
				} else {
					plan.cns = size;
				}
			}
			size += field.size;
		}
		plan.size = size;
	}
	// Gathering the manual gas mixes for the header fields hands nothing out: no call a value.
	if (callback)
		return ostc3 ? hw_ostc_walk_samples<true, true>(parser, walk, callback, userdata)
			     : hw_ostc_walk_samples<true, false>(parser, walk, callback, userdata);
	return ostc3 ? hw_ostc_walk_samples<false, true>(parser, walk, nullptr, nullptr)
		     : hw_ostc_walk_samples<false, false>(parser, walk, nullptr, nullptr);
}
