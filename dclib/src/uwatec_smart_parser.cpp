/*
 * Decodes dives whose samples are packed as bit codes of varying length. The model number picks
 * header offsets, sample rows and alarm tables; uwatec_smart_parser_cache then reads settings, gas
 * mixes and tanks from the header, and uwatec_smart_parse walks the stream with running values for
 * depth, pressure and the rest. A first walk without a callback collects the mixes and tanks that
 * only the stream holds; a later one hands out samples. The cached field records how far a dive
 * has been analysed, and new data resets it.
 */
#include "uwatec_smart_parser.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

#include <array>
#include <cstring>
#include <iterator>

namespace
{

// Sizes of the fixed arrays in the parser. Ten also covers the ids 0 to 9 that extension records
// can carry.
constexpr unsigned int NGASMIXES = 10;
constexpr unsigned int NTANKS = 10;
// Marks a header field that a layout lacks. UNDEFINED has the same value but stands for a missing
// index or table row, so the two should not be mixed.
constexpr unsigned int UNSUPPORTED = 0xFFFFFFFF;
constexpr unsigned int UNDEFINED = 0xFFFFFFFF;
constexpr unsigned int EPOCH = 946684800; // 2000-01-01 00:00:00 UTC

// Galileo dives are at least this long: byte 43 tells the trimix layout from the plain one.
constexpr unsigned int GALILEO_MINIMUM = 44;

// These numbers are compared with the model given to uwatec_smart_parser_create and choose a row
// of uwatec_smart_models.
constexpr unsigned int SMARTPRO = 0x10;
constexpr unsigned int GALILEO = 0x11;
constexpr unsigned int ALADINTEC = 0x12;
constexpr unsigned int ALADINTEC2G = 0x13;
constexpr unsigned int SMARTCOM = 0x14;
constexpr unsigned int ALADIN2G = 0x15;
constexpr unsigned int ALADINSPORTMATRIX = 0x17;
constexpr unsigned int SMARTTEC = 0x18;
constexpr unsigned int GALILEOTRIMIX = 0x19;
constexpr unsigned int SMARTZ = 0x1C;
constexpr unsigned int MERIDIAN = 0x20;
constexpr unsigned int ALADINSQUARE = 0x22;
constexpr unsigned int CHROMIS = 0x24;
constexpr unsigned int MANTIS2 = 0x26;
constexpr unsigned int G2 = 0x32;

// Offsets of the header fields in the dive record, UNSUPPORTED where a model lacks one; ngases is a
// count, not an offset.
struct uwatec_smart_header_info_t {
	// Two bytes, in centimetres as for fresh water.
	unsigned int maxdepth;
	// Two bytes, in minutes.
	unsigned int divetime;
	// The first of ngases oxygen percentages, two bytes each except on the Aladin Tec 2G, which
	// uses one.
	unsigned int gasmix;
	unsigned int ngases;
	// The temperatures are signed two-byte values in tenths of a degree.
	unsigned int temp_minimum;
	unsigned int temp_maximum;
	unsigned int temp_surface;
	// Four bytes per gas; how begin and end pressures are arranged in them depends on the model.
	unsigned int tankpressure;
	// One signed byte in quarter hours.
	unsigned int timezone;
	// Four bytes of flags for dive mode and water type.
	unsigned int settings;
};

// What a sample row carries. PRESSURE_DEPTH, DEPTH and TIME make samples due; the others only
// change running values or are skipped, so their effect shows in the next sample due.
enum uwatec_smart_sample_kind_t : unsigned int {
	PRESSURE_DEPTH = 0, // pressure and depth deltas in one value
	RBT = 1,
	TEMPERATURE = 2,
	PRESSURE = 3,
	DEPTH = 4,
	HEARTRATE = 5,
	BEARING = 6,
	ALARMS = 7,
	TIME = 8, // the number of samples due
	BLOCK8 = 9,
	EXTENSION = 10,
};

// One row of a type code table. For example {DEPTH, 0, 0, 5, 0, 1} has five type bits, so three
// data bits remain in that byte; one extra byte makes an 11-bit signed depth change.
struct uwatec_smart_sample_info_t {
	unsigned int type;
	// Nonzero: the value replaces the running one. Zero: it is a signed change added to it.
	unsigned int absolute;
	unsigned int index; // tank number of an absolute pressure, event table of an alarm byte
	// Includes the zero bit that ends a leading-ones code.
	unsigned int ntypebits;
	unsigned int ignoretype; // the data bits of the type byte carry nothing
	// Whole data bytes after the type byte, most significant first.
	unsigned int extrabytes;
};

// Kinds of the alarm byte fields. Only the bookmark and the gas mix id change the samples; the
// others are decoded and have no effect.
enum uwatec_smart_event_kind_t : unsigned int {
	EV_ALARM_0 = 0,
	EV_ALARM_1 = 1,
	EV_ALARM_2 = 2,
	EV_ALARM_3 = 3,
	EV_BOOKMARK = 4,
	EV_GASMIX = 5,
	EV_ALARM_6 = 6,
};

// One field of an alarm byte: the value is masked, then shifted down. With mask 0x60 and shift 5,
// the byte 0x40 gives 2.
struct uwatec_smart_event_info_t {
	unsigned int type;
	unsigned int mask;
	unsigned int shift;
};

// The initialisers follow the field order of uwatec_smart_header_info_t.
constexpr uwatec_smart_header_info_t uwatec_smart_pro_header = {
    18, 20, 24, 1, 22, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED, UNSUPPORTED};
constexpr uwatec_smart_header_info_t uwatec_smart_galileo_header = {22, 26, 44, 3, 30, 28, 32, 50, 16, 92};
// No gas mixes or tanks in this header (ngases is 0); they come from extension records in the
// sample stream.
constexpr uwatec_smart_header_info_t uwatec_smart_trimix_header = {22, 26, UNSUPPORTED, 0,  30,
								   28, 32, UNSUPPORTED, 16, 68};
constexpr uwatec_smart_header_info_t uwatec_smart_aladin_tec_header = {22, 24, 30,	    1,	26,
								       28, 32, UNSUPPORTED, 16, 52};
constexpr uwatec_smart_header_info_t uwatec_smart_aladin_tec2g_header = {22, 26, 34,	      3,  30,
									 28, 32, UNSUPPORTED, 16, 60};
constexpr uwatec_smart_header_info_t uwatec_smart_com_header = {
    18, 20, 24, 1, 22, UNSUPPORTED, UNSUPPORTED, 30, UNSUPPORTED, UNSUPPORTED};
constexpr uwatec_smart_header_info_t uwatec_smart_tec_header = {
    18, 20, 28, 3, 22, UNSUPPORTED, UNSUPPORTED, 34, UNSUPPORTED, UNSUPPORTED};

constexpr unsigned int SZ_PRO_HEADER = 92;
constexpr unsigned int SZ_GALILEO_HEADER = 152;
constexpr unsigned int SZ_TRIMIX_HEADER = 84;
constexpr unsigned int SZ_ALADIN_TEC_HEADER = 108;
constexpr unsigned int SZ_ALADIN_TEC2G_HEADER = 116;
constexpr unsigned int SZ_COM_HEADER = 100;
constexpr unsigned int SZ_TEC_HEADER = 132;

// Every header field lies inside the header, so a dive at least as long as its header is read
// without further checks.
constexpr bool inside(unsigned int offset, unsigned int width, unsigned int size)
{
	// The marker is tested first because adding a width to it would wrap to a small number and
	// pass by accident.
	return offset == UNSUPPORTED || offset + width <= size;
}
// The widths are those the parser reads at each offset. gas_width is the size of one oxygen value,
// and the last two tests keep a header's gases within the fixed arrays.
constexpr bool fits(const uwatec_smart_header_info_t &h, unsigned int size, unsigned int gas_width = 2)
{
	return inside(h.maxdepth, 2, size) && inside(h.divetime, 2, size) &&
	       inside(h.gasmix, gas_width * h.ngases, size) && inside(h.temp_minimum, 2, size) &&
	       inside(h.temp_maximum, 2, size) && inside(h.temp_surface, 2, size) &&
	       inside(h.tankpressure, 4 * h.ngases, size) && inside(h.timezone, 1, size) &&
	       inside(h.settings, 4, size) && h.ngases <= NGASMIXES && h.ngases <= NTANKS;
}
// An offset moved outside its header, or a header size set too small, stops the build here.
static_assert(fits(uwatec_smart_pro_header, SZ_PRO_HEADER), "header field outside the header");
static_assert(fits(uwatec_smart_galileo_header, SZ_GALILEO_HEADER), "header field outside the header");
static_assert(fits(uwatec_smart_trimix_header, SZ_TRIMIX_HEADER), "header field outside the header");
static_assert(fits(uwatec_smart_aladin_tec_header, SZ_ALADIN_TEC_HEADER), "header field outside the header");
// Width 1, because this model stores each oxygen percentage in a single byte.
static_assert(fits(uwatec_smart_aladin_tec2g_header, SZ_ALADIN_TEC2G_HEADER, 1),
	      "header field outside the header");
static_assert(fits(uwatec_smart_com_header, SZ_COM_HEADER), "header field outside the header");
static_assert(fits(uwatec_smart_tec_header, SZ_TEC_HEADER), "header field outside the header");

// Appends b after a at compile time. Order matters: the position of a row is the number of leading
// ones in its type code, so the first row of b must be the code with N ones.
template <size_t N, size_t M>
constexpr std::array<uwatec_smart_sample_info_t, N + M>
join(const std::array<uwatec_smart_sample_info_t, N> &a, const std::array<uwatec_smart_sample_info_t, M> &b)
{
	std::array<uwatec_smart_sample_info_t, N + M> out{};
	for (size_t i = 0; i < N; ++i)
		out[i] = a[i];
	for (size_t i = 0; i < M; ++i)
		out[N + i] = b[i];
	return out;
}

// The Smart Pro has the first eight rows of the Aladin table.
constexpr std::array<uwatec_smart_sample_info_t, 8> uwatec_smart_pro_samples = {{
    {DEPTH, 0, 0, 1, 0, 0},	  // 0ddddddd
    {TEMPERATURE, 0, 0, 2, 0, 0}, // 10dddddd
    {TIME, 1, 0, 3, 0, 0},	  // 110ddddd
    {ALARMS, 1, 0, 4, 0, 0},	  // 1110dddd
    {DEPTH, 0, 0, 5, 0, 1},	  // 11110ddd dddddddd
    {TEMPERATURE, 0, 0, 6, 0, 1}, // 111110dd dddddddd
    {DEPTH, 1, 0, 7, 1, 2},	  // 1111110x dddddddd dddddddd
    {TEMPERATURE, 1, 0, 8, 0, 2}, // 11111110 dddddddd dddddddd
}};
// The ninth row is reached by eight ones and a zero at the start of the next byte. It selects
// alarm table 1.
constexpr auto uwatec_smart_aladin_samples =
    join(uwatec_smart_pro_samples, std::array<uwatec_smart_sample_info_t, 1>{{
				       {ALARMS, 1, 1, 9, 0, 0}, // 11111111 0ddddddd
				   }});

// The Smart Com and Tec tables share their first nine rows.
constexpr std::array<uwatec_smart_sample_info_t, 9> uwatec_smart_com_tec_rows = {{
    {PRESSURE_DEPTH, 0, 0, 1, 0, 1}, // 0ddddddd dddddddd
    {RBT, 0, 0, 2, 0, 0},	     // 10dddddd
    {TEMPERATURE, 0, 0, 3, 0, 0},    // 110ddddd
    {PRESSURE, 0, 0, 4, 0, 1},	     // 1110dddd dddddddd
    {DEPTH, 0, 0, 5, 0, 1},	     // 11110ddd dddddddd
    {TEMPERATURE, 0, 0, 6, 0, 1},    // 111110dd dddddddd
    {ALARMS, 1, 0, 7, 1, 1},	     // 1111110x dddddddd
    {TIME, 1, 0, 8, 0, 1},	     // 11111110 dddddddd
    {DEPTH, 1, 0, 9, 1, 2},	     // 11111111 0xxxxxxx dddddddd dddddddd
}};
// From the tenth row on the Com and Tec codes differ: 11111111 10 is an absolute pressure here but
// a temperature on the Tec.
constexpr auto uwatec_smart_com_samples =
    join(uwatec_smart_com_tec_rows, std::array<uwatec_smart_sample_info_t, 3>{{
					{PRESSURE, 1, 0, 10, 1, 2},    // 11111111 10xxxxxx dddddddd dddddddd
					{TEMPERATURE, 1, 0, 11, 1, 2}, // 11111111 110xxxxx dddddddd dddddddd
					{RBT, 1, 0, 12, 1, 1},	       // 11111111 1110xxxx dddddddd
				    }});
// The three absolute pressure rows differ in their index, which is the tank number 0 to 2.
constexpr auto uwatec_smart_tec_samples =
    join(uwatec_smart_com_tec_rows, std::array<uwatec_smart_sample_info_t, 5>{{
					{TEMPERATURE, 1, 0, 10, 1, 2}, // 11111111 10xxxxxx dddddddd dddddddd
					{PRESSURE, 1, 0, 11, 1, 2},    // 11111111 110xxxxx dddddddd dddddddd
					{PRESSURE, 1, 1, 12, 1, 2},    // 11111111 1110xxxx dddddddd dddddddd
					{PRESSURE, 1, 2, 13, 1, 2},    // 11111111 11110xxx dddddddd dddddddd
					{RBT, 1, 0, 14, 1, 1},	       // 11111111 111110xx dddddddd
				    }});

// The order must match uwatec_galileo_identify: rows 0 to 6 are the short codes, and row 7 + n
// belongs to byte 0xF0 + n. The last row is 18, for 0xFB; the bytes 0xFC to 0xFF lead past the end
// and are rejected.
const uwatec_smart_sample_info_t uwatec_smart_galileo_samples[] = {
    {DEPTH, 0, 0, 1, 0, 0},	  // 0ddddddd
    {RBT, 0, 0, 3, 0, 0},	  // 100ddddd
    {PRESSURE, 0, 0, 4, 0, 0},	  // 1010dddd
    {TEMPERATURE, 0, 0, 4, 0, 0}, // 1011dddd
    {TIME, 1, 0, 4, 0, 0},	  // 1100dddd
    {HEARTRATE, 0, 0, 4, 0, 0},	  // 1101dddd
    {ALARMS, 1, 0, 4, 0, 0},	  // 1110dddd
    {ALARMS, 1, 1, 8, 0, 1},	  // 11110000 dddddddd
    {DEPTH, 1, 0, 8, 0, 2},	  // 11110001 dddddddd dddddddd
    {RBT, 1, 0, 8, 0, 1},	  // 11110010 dddddddd
    {TEMPERATURE, 1, 0, 8, 0, 2}, // 11110011 dddddddd dddddddd
    {PRESSURE, 1, 0, 8, 0, 2},	  // 11110100 dddddddd dddddddd
    {PRESSURE, 1, 1, 8, 0, 2},	  // 11110101 dddddddd dddddddd
    {PRESSURE, 1, 2, 8, 0, 2},	  // 11110110 dddddddd dddddddd
    {HEARTRATE, 1, 0, 8, 0, 1},	  // 11110111 dddddddd
    {BEARING, 1, 0, 8, 0, 2},	  // 11111000 dddddddd dddddddd
    {ALARMS, 1, 2, 8, 0, 1},	  // 11111001 dddddddd
    {BLOCK8, 1, 0, 8, 0, 0},	  // 11111010
    {EXTENSION, 1, 0, 8, 0, 1},	  // 11111011 dddddddd (length)
};

const uwatec_smart_event_info_t uwatec_smart_tec_events_0[] = {
    {EV_ALARM_0, 0x01, 0}, {EV_ALARM_1, 0x02, 1}, {EV_ALARM_3, 0x04, 2},
    {EV_ALARM_2, 0x38, 3}, {EV_ALARM_6, 0xC0, 6},
};
// Bit 2 is a bookmark here, while the Tec table above has an alarm in that place.
const uwatec_smart_event_info_t uwatec_smart_aladintec_events_0[] = {
    {EV_ALARM_0, 0x01, 0}, {EV_ALARM_1, 0x02, 1}, {EV_BOOKMARK, 0x04, 2}, {EV_ALARM_6, 0x08, 3}};
// The Aladin Tec 2G reads its first alarm byte as the Aladin Tec does.
const auto &uwatec_smart_aladintec2g_events_0 = uwatec_smart_aladintec_events_0;
const uwatec_smart_event_info_t uwatec_smart_aladintec2g_events_1[] = {{EV_ALARM_6, 0x07, 0},
								       {EV_GASMIX, 0x18, 3}};
const uwatec_smart_event_info_t uwatec_smart_galileo_events_0[] = {
    {EV_ALARM_0, 0x01, 0}, {EV_ALARM_1, 0x02, 1}, {EV_ALARM_3, 0x04, 2}, {EV_BOOKMARK, 0x08, 3}};
// The byte 0x45 splits into EV_ALARM_2 = 5, gas mix 2 and both EV_ALARM_6 fields 0.
const uwatec_smart_event_info_t uwatec_smart_galileo_events_1[] = {
    {EV_ALARM_2, 0x07, 0}, {EV_ALARM_6, 0x18, 3}, {EV_GASMIX, 0x60, 5}, {EV_ALARM_6, 0x80, 7}};
const uwatec_smart_event_info_t uwatec_smart_galileo_events_2[] = {{EV_ALARM_6, 0xFF, 0}};
// Here the high nibble names the gas mix, where the plain Galileo layout has an alarm across the
// whole byte.
const uwatec_smart_event_info_t uwatec_smart_trimix_events_2[] = {{EV_ALARM_6, 0x0F, 0},
								  {EV_GASMIX, 0xF0, 4}};

struct uwatec_smart_event_table_t {
	const uwatec_smart_event_info_t *rows;
	unsigned int count;
};

// Takes the row count from the array type, so a table can grow without a count to keep in step.
template <size_t N> constexpr uwatec_smart_event_table_t table(const uwatec_smart_event_info_t (&rows)[N])
{
	return {rows, (unsigned int)N};
}
constexpr uwatec_smart_event_table_t NO_EVENTS = {nullptr, 0};

// What a model number selects.
struct uwatec_smart_model_t {
	// Key of the row; find_model returns the first match.
	unsigned int model;
	const uwatec_smart_header_info_t *header;
	unsigned int headersize;
	const uwatec_smart_sample_info_t *samples;
	unsigned int nsamples;
	// Selected by the index of an alarm row in the sample table. An entry without rows makes such
	// a record an error.
	uwatec_smart_event_table_t events[3];
	// Nonzero: an absolute pressure carries its tank number in the top four bits instead of taking
	// it from the row.
	unsigned int trimix;
};

#define SAMPLES(rows) std::data(rows), (unsigned int)std::size(rows)
#define GALILEO_EVENTS                                                                                       \
	{                                                                                                    \
		table(uwatec_smart_galileo_events_0), table(uwatec_smart_galileo_events_1),                  \
		    table(uwatec_smart_galileo_events_2)                                                     \
	}
#define TEC_EVENTS                                                                                           \
	{                                                                                                    \
		table(uwatec_smart_tec_events_0), NO_EVENTS, NO_EVENTS                                       \
	}

// For GALILEO and GALILEOTRIMIX the header, its size, the third alarm table and the trimix flag
// are only starting values, replaced for each dive by uwatec_smart_parser_cache. The other models
// keep what their row says. A model listed with the Galileo samples must also be listed in
// is_galileo_coded, or its type codes would be read by the wrong rule.
const uwatec_smart_model_t uwatec_smart_models[] = {
    {SMARTPRO, &uwatec_smart_pro_header, SZ_PRO_HEADER, SAMPLES(uwatec_smart_pro_samples), TEC_EVENTS, 0},
    {GALILEO, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {ALADINTEC,
     &uwatec_smart_aladin_tec_header,
     SZ_ALADIN_TEC_HEADER,
     SAMPLES(uwatec_smart_aladin_samples),
     {table(uwatec_smart_aladintec_events_0), NO_EVENTS, NO_EVENTS},
     0},
    {ALADINTEC2G,
     &uwatec_smart_aladin_tec2g_header,
     SZ_ALADIN_TEC2G_HEADER,
     SAMPLES(uwatec_smart_aladin_samples),
     {table(uwatec_smart_aladintec2g_events_0), table(uwatec_smart_aladintec2g_events_1), NO_EVENTS},
     0},
    {SMARTCOM, &uwatec_smart_com_header, SZ_COM_HEADER, SAMPLES(uwatec_smart_com_samples), TEC_EVENTS, 0},
    {ALADIN2G, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {ALADINSPORTMATRIX,
     &uwatec_smart_trimix_header,
     SZ_TRIMIX_HEADER,
     SAMPLES(uwatec_smart_galileo_samples),
     {table(uwatec_smart_galileo_events_0), table(uwatec_smart_galileo_events_1),
      table(uwatec_smart_trimix_events_2)},
     1},
    {SMARTTEC, &uwatec_smart_tec_header, SZ_TEC_HEADER, SAMPLES(uwatec_smart_tec_samples), TEC_EVENTS, 0},
    {GALILEOTRIMIX, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {SMARTZ, &uwatec_smart_tec_header, SZ_TEC_HEADER, SAMPLES(uwatec_smart_tec_samples), TEC_EVENTS, 0},
    {MERIDIAN, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {ALADINSQUARE, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {CHROMIS, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {MANTIS2, &uwatec_smart_galileo_header, SZ_GALILEO_HEADER, SAMPLES(uwatec_smart_galileo_samples),
     GALILEO_EVENTS, 0},
    {G2,
     &uwatec_smart_trimix_header,
     SZ_TRIMIX_HEADER,
     SAMPLES(uwatec_smart_galileo_samples),
     {table(uwatec_smart_galileo_events_0), table(uwatec_smart_galileo_events_1),
      table(uwatec_smart_trimix_events_2)},
     1},
};

#undef SAMPLES
#undef GALILEO_EVENTS
#undef TEC_EVENTS

// The id is the number used inside the dive, which can differ from the position in the list. If
// slot 0 is empty and slot 1 holds 32 percent, the list has one entry, at index 0 with id 1.
// Callers see the index, the sample stream uses the id.
struct uwatec_smart_gasmix_t {
	unsigned int id;
	unsigned int oxygen; // percent
	unsigned int helium; // percent
};

// Tanks have ids in the same way as gas mixes; gasmix is already a list index.
struct uwatec_smart_tank_t {
	unsigned int id;
	unsigned int beginpressure; // 1/128 bar
	unsigned int endpressure;   // 1/128 bar
	unsigned int gasmix;	    // index into the gas mixes, UNDEFINED for none
};

// The base must stay the first member, because a pointer to it is cast to this type and back. From
// samples to trimix the fields describe the layout in use; from cached on they hold the results
// for the current dive.
struct uwatec_smart_parser_t {
	dc_parser_t base;
	unsigned int model;
	unsigned int devtime;
	dc_ticks_t systime;
	const uwatec_smart_sample_info_t *samples;
	unsigned int nsamples;
	const uwatec_smart_header_info_t *header;
	unsigned int headersize;
	const uwatec_smart_event_info_t *events[3];
	unsigned int nevents[3];
	unsigned int trimix;
	// Rises from 0 to 2 in that order and goes back to 0 when new data is set. It moves only after
	// a complete step, so a failed one is tried again on the next call.
	unsigned int cached; // 0 nothing, 1 header analysed, 2 sample stream walked
	unsigned int ngasmixes;
	uwatec_smart_gasmix_t gasmix[NGASMIXES];
	unsigned int ntanks;
	uwatec_smart_tank_t tank[NTANKS];
	dc_water_t watertype;
	dc_divemode_t divemode;
};

dc_status_t uwatec_smart_parser_set_data(dc_parser_t *abstract, const unsigned char *data, unsigned int size);
dc_status_t uwatec_smart_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t uwatec_smart_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value);
dc_status_t uwatec_smart_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata);

const dc_parser_vtable_t uwatec_smart_parser_vtable = {
    sizeof(uwatec_smart_parser_t),
    DC_FAMILY_UWATEC_SMART,
    uwatec_smart_parser_set_data,
    uwatec_smart_parser_get_datetime,
    uwatec_smart_parser_get_field,
    uwatec_smart_parser_samples_foreach,
    nullptr, // destroy
};

// The result points into the constant table and is not to be freed; null means an unknown model.
const uwatec_smart_model_t *find_model(unsigned int model)
{
	for (const auto &row : uwatec_smart_models) {
		if (row.model == model)
			return &row;
	}
	return nullptr;
}

// The models whose sample stream uses one-byte type codes.
bool is_galileo_coded(unsigned int model)
{
	switch (model) {
	case GALILEO:
	case ALADIN2G:
	case ALADINSPORTMATRIX:
	case GALILEOTRIMIX:
	case MERIDIAN:
	case ALADINSQUARE:
	case CHROMIS:
	case MANTIS2:
	case G2:
		return true;
	// These models use codes of leading ones, which may run on into a second byte.
	default:
		return false;
	}
}

// The layout is copied into the parser so that a single dive can change it without touching the
// shared table.
void use_model(uwatec_smart_parser_t *parser, const uwatec_smart_model_t &m)
{
	parser->header = m.header;
	parser->headersize = m.headersize;
	parser->samples = m.samples;
	parser->nsamples = m.nsamples;
	for (unsigned int i = 0; i < 3; ++i) {
		parser->events[i] = m.events[i].rows;
		parser->nevents[i] = m.events[i].count;
	}
	parser->trimix = m.trimix;
}

// Forgets the results of a dive but keeps the layout. That is enough because the header analysis
// chooses the layout again for the two models whose dives can differ in it.
void reset(uwatec_smart_parser_t *parser)
{
	parser->cached = 0;
	parser->ngasmixes = 0;
	parser->ntanks = 0;
	memset(parser->gasmix, 0, sizeof(parser->gasmix));
	memset(parser->tank, 0, sizeof(parser->tank));
	parser->watertype = DC_WATER_FRESH;
	parser->divemode = DC_DIVEMODE_OC;
}

// Depths are recorded as if in fresh water.
double salinity_factor(const uwatec_smart_parser_t *parser)
{
	// Depths are divided by this, since denser water gives the same pressure at a smaller depth:
	// 10.25 m recorded in salt water become 10.0 m.
	return parser->watertype == DC_WATER_SALT ? 1.025 : 1.0;
}

// The index of the first gas mix (tank) with this id, or the count when there is none.
unsigned int uwatec_smart_find_gasmix(const uwatec_smart_parser_t *parser, unsigned int id)
{
	unsigned int i = 0;
	while (i < parser->ngasmixes && parser->gasmix[i].id != id)
		++i;
	return i;
}

// The ids come from the stream, so callers have to compare the result with ntanks before using it.
unsigned int uwatec_smart_find_tank(const uwatec_smart_parser_t *parser, unsigned int id)
{
	unsigned int i = 0;
	while (i < parser->ntanks && parser->tank[i].id != id)
		++i;
	return i;
}

int signed_byte(unsigned int value)
{
	// Only the low eight bits count: 0xFF gives -1, 0x80 gives -128 and 0x7F stays 127.
	value &= 0xFF;
	return value >= 0x80 ? (int)value - 0x100 : (int)value;
}

int signed_word(unsigned int value)
{
	// The same for 16 bits: 0xFFF6 gives -10.
	value &= 0xFFFF;
	return value >= 0x8000 ? (int)value - 0x10000 : (int)value;
}

// Analyses the header once per dive: picks the layout, checks the size, then reads settings, gas
// mixes and tanks. Results are built in locals and stored together at the end, so a failure leaves
// the parser without half a result.
dc_status_t uwatec_smart_parser_cache(uwatec_smart_parser_t *parser)
{
	if (parser->cached)
		return DC_STATUS_SUCCESS;

	const unsigned char *data = parser->base.data;
	// Without data the size counts as 0, so the size tests below fail before a byte is read.
	const unsigned int size = data ? parser->base.size : 0;

	if (parser->model == GALILEO || parser->model == GALILEOTRIMIX) {
		// Byte 43 decides on the layout and must exist before the size of the chosen header can be
		// checked.
		if (size < GALILEO_MINIMUM) {
			ERROR(parser->base.context, "Unexpected size of the dive.");
			return DC_STATUS_DATAFORMAT;
		}
		// Both layouts serve both models; the dive says which one it uses.
		if (data[43] & 0x80) {
			// The third alarm table changes with the header, because only the trimix form carries
			// a gas mix in it. The first two tables and the sample rows are the same for both
			// layouts.
			parser->trimix = 1;
			parser->header = &uwatec_smart_trimix_header;
			parser->headersize = SZ_TRIMIX_HEADER;
			parser->events[2] = uwatec_smart_trimix_events_2;
			parser->nevents[2] = (unsigned int)std::size(uwatec_smart_trimix_events_2);
		} else {
			// Everything is set back explicitly, because the previous dive in this parser may have
			// used the other layout.
			parser->trimix = 0;
			parser->header = &uwatec_smart_galileo_header;
			parser->headersize = SZ_GALILEO_HEADER;
			parser->events[2] = uwatec_smart_galileo_events_2;
			parser->nevents[2] = (unsigned int)std::size(uwatec_smart_galileo_events_2);
		}
	}

	// After this, each header offset can be read unchecked; the static_asserts guarantee that it
	// lies inside the header.
	if (size < parser->headersize) {
		ERROR(parser->base.context, "Unexpected size of the dive.");
		return DC_STATUS_DATAFORMAT;
	}

	const uwatec_smart_header_info_t *header = parser->header;
	dc_divemode_t divemode = DC_DIVEMODE_OC;
	dc_water_t watertype = DC_WATER_FRESH;
	if (header->settings != UNSUPPORTED) {
		// The flags combine: 0x101080 is a freedive in salt water on a Galileo, as freedive wins
		// over gauge. On an Aladin Tec the same value is a gauge dive in salt water.
		const unsigned int settings = array_uint32_le(data + header->settings);
		// Freedives have the gauge bit too; the Aladin Tec and Tec 2G use the freedive bit otherwise.
		const bool freedive =
		    parser->model != ALADINTEC && parser->model != ALADINTEC2G && (settings & 0x80) != 0;
		const bool gauge = (settings & 0x1000) != 0;
		if (freedive)
			divemode = DC_DIVEMODE_FREEDIVE;
		else if (gauge)
			divemode = DC_DIVEMODE_GAUGE;
		if (settings & 0x100000)
			watertype = DC_WATER_SALT;
	}

	unsigned int ngasmixes = 0;
	unsigned int ntanks = 0;
	uwatec_smart_gasmix_t gasmix[NGASMIXES] = {};
	uwatec_smart_tank_t tank[NTANKS] = {};
	if (header->gasmix != UNSUPPORTED) {
		const bool galileo = is_galileo_coded(parser->model);
		// The slot number i becomes the id of both the mix and its tank, and the id keeps its
		// value even when earlier slots are empty.
		for (unsigned int i = 0; i < header->ngases; ++i) {
			const unsigned int oxygen = parser->model == ALADINTEC2G
							? data[header->gasmix + i]
							: array_uint16_le(data + header->gasmix + 2 * i);
			unsigned int idx = UNDEFINED;
			// An oxygen value of 0 marks an empty slot. A tank in that slot is still kept, with
			// UNDEFINED as its mix.
			if (oxygen != 0) {
				gasmix[ngasmixes] = {i, oxygen, 0};
				idx = ngasmixes++;
			}

			unsigned int beginpressure = 0;
			unsigned int endpressure = 0;
			// For freedives both pressures stay 0, so the test below adds no tank.
			if (header->tankpressure != UNSUPPORTED && divemode != DC_DIVEMODE_FREEDIVE) {
				const unsigned char *p = data + header->tankpressure;
				if (galileo) {
					// Galileo headers list the end pressures of all gases, then the begin
					// pressures: with three gases from byte 50, the ends are at 50, 52 and 54 and
					// the begins at 56, 58 and 60.
					endpressure = array_uint16_le(p + 2 * i);
					beginpressure = array_uint16_le(p + 2 * i + 2 * header->ngases);
				} else {
					// The other models store begin and end side by side for each gas: on the Tec,
					// from byte 34, the second tank has its begin at 38 and its end at 40.
					beginpressure = array_uint16_le(p + 4 * i);
					endpressure = array_uint16_le(p + 4 * i + 2);
				}
			}
			// Two zeros or a 0xFFFF on either side mean that no tank was recorded. One zero is
			// allowed, so a tank breathed empty is kept.
			if ((beginpressure != 0 || endpressure != 0) && beginpressure != 0xFFFF &&
			    endpressure != 0xFFFF)
				tank[ntanks++] = {i, beginpressure, endpressure, idx};
		}
	}

	parser->ngasmixes = ngasmixes;
	memcpy(parser->gasmix, gasmix, sizeof(gasmix));
	parser->ntanks = ntanks;
	memcpy(parser->tank, tank, sizeof(tank));
	parser->watertype = watertype;
	parser->divemode = divemode;
	// Set last, as it declares everything above valid.
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

// Row of a leading-ones type code: the number of one bits before the first zero, counted across
// bytes; a stream of ones to its end has no row.
unsigned int uwatec_smart_identify(const unsigned char data[], unsigned int size)
{
	// 0xF5 is 11110101, four ones, so row 4. 0xFF 0x3F has eight ones before the zero that opens
	// the second byte, so row 8.
	unsigned int count = 0;
	for (unsigned int i = 0; i < size; ++i) {
		for (unsigned int bit = 0x80; bit != 0; bit >>= 1) {
			if ((data[i] & bit) == 0)
				return count;
			++count;
		}
	}
	// Larger than each row count, so the caller rejects it as invalid type bits.
	return UNDEFINED;
}

// Row of a one-byte Galileo type code.
unsigned int uwatec_galileo_identify(unsigned char value)
{
	if ((value & 0x80) == 0)
		return 0; // 0ddddddd
	if ((value & 0xE0) == 0x80)
		return 1; // 100ddddd
	// Bytes 0x80 to 0x9F were taken by the test above, so bits 4 to 6 give 2 for 0xA0 up to 6 for
	// 0xE0.
	if ((value & 0xF0) != 0xF0)
		return (value & 0x70) >> 4; // 1010dddd to 1110dddd
	// 0xF0 gives 7 and 0xFB gives 18; larger codes are caught by the caller's comparison with
	// nsamples.
	return (value & 0x0F) + 7;	    // 1111xxxx
}

// The value as a two's complement number of `nbits` bits.
int uwatec_smart_fixsignbit(unsigned int value, unsigned int nbits)
{
	// A row with no data bits reads as 0, and this also keeps the shift below within the width of
	// the type.
	if (nbits == 0 || nbits > 32)
		return 0;
	if (nbits == 32)
		return (int)value;
	const unsigned int signbit = 1u << (nbits - 1);
	const unsigned int mask = signbit | (signbit - 1);
	value &= mask;
	// Seven bits 0x7D: the sign bit 0x40 is set, so 125 - 128 = -3. The subtraction is done in
	// long long because unsigned arithmetic would wrap instead of going negative.
	if (value & signbit)
		return (int)((long long)value - ((long long)mask + 1));
	return (int)value;
}

// Absolute rows set a value and mark it present, relative rows add to it.
template <typename T>
void update(const uwatec_smart_sample_info_t &row, T &target, bool &present, T absolute, T delta)
{
	if (row.absolute) {
		target = absolute;
		present = true;
	} else {
		// The present flag is left alone: changes that arrive before the first absolute value are
		// summed up but not yet reported.
		target += delta;
	}
}

dc_status_t incomplete(dc_context_t *context)
{
	ERROR(context, "Incomplete sample data.");
	return DC_STATUS_DATAFORMAT;
}

// An extension record's gas mix and tank; `p` points at its subtype byte.
dc_status_t add_gasmix_and_tank(uwatec_smart_parser_t *parser, dc_context_t *context, unsigned int id,
				const unsigned char *p)
{
	// Reads p[1] to p[8]. The caller has made sure that the record is long enough.
	const unsigned int oxygen = array_uint16_le(p + 1);
	const unsigned int helium = array_uint16_le(p + 3);
	const unsigned int beginpressure = array_uint16_le(p + 5);
	const unsigned int endpressure = array_uint16_le(p + 7);

	// The stream is walked more than once, so a known id is left as it is. Without this lookup
	// each walk would add the same mixes and tanks again.
	unsigned int idx = uwatec_smart_find_gasmix(parser, id);
	if (idx >= parser->ngasmixes) {
		// No oxygen and no helium means no mix. A tank may still follow, with UNDEFINED as its
		// mix.
		if (oxygen == 0 && helium == 0) {
			idx = UNDEFINED;
		} else if (parser->ngasmixes >= NGASMIXES) {
			ERROR(context, "Maximum number of gas mixes reached.");
			return DC_STATUS_NOMEMORY;
		} else {
			parser->gasmix[parser->ngasmixes] = {id, oxygen, helium};
			idx = parser->ngasmixes++;
		}
	}

	// The same rule as for header tanks, plus the lookup that keeps a tank from being added twice.
	if ((beginpressure != 0 || endpressure != 0) && beginpressure != 0xFFFF && endpressure != 0xFFFF &&
	    uwatec_smart_find_tank(parser, id) >= parser->ntanks) {
		if (parser->ntanks >= NTANKS) {
			ERROR(context, "Maximum number of tanks reached.");
			return DC_STATUS_NOMEMORY;
		}
		parser->tank[parser->ntanks++] = {id, beginpressure, endpressure, idx};
	}
	return DC_STATUS_SUCCESS;
}

// Walks the sample stream; with a callback, every due sample is handed out. Gas mixes and tanks of
// extension records are added to the lists on the way. Failures are logged to `context` (none: not
// logged).
dc_status_t uwatec_smart_parse(uwatec_smart_parser_t *parser, dc_sample_callback_t callback, void *userdata,
			       dc_context_t *context)
{
	const unsigned char *data = parser->base.data;
	const unsigned int size = parser->base.size;
	const bool galileo = is_galileo_coded(parser->model);
	const double salinity = salinity_factor(parser);
	// Seconds between samples: one for freedives, four for all other modes.
	const unsigned int interval = parser->divemode == DC_DIVEMODE_FREEDIVE ? 1 : 4;

	unsigned int time = 0;
	// Stands until the stream gives a value. It can reach the caller, since the value is also
	// reported once a pressure is known.
	int rbt = 99;
	unsigned int tank = 0;
	unsigned int gasmix = 0;
	// Differs from the starting mix 0, so the first sample due reports its gas mix when the dive
	// has mixes.
	unsigned int gasmix_previous = UNDEFINED;
	double depth = 0.0, depth_calibration = 0.0;
	bool calibrated = false;
	double temperature = 0.0;
	double pressure = 0.0;
	int heartrate = 0;
	unsigned int bearing = 0;
	unsigned int bookmark = 0;
	// A quantity is handed out only after its first absolute value; before that the running number
	// has no reference point.
	bool have_depth = false, have_temperature = false, have_pressure = false, have_rbt = false,
	     have_heartrate = false, have_bearing = false;

	auto emit = [&](dc_sample_type_t type, const dc_sample_value_t &sample) {
		if (callback)
			callback(type, sample, userdata);
	};

	unsigned int offset = parser->headersize;
	while (offset < size) {
		const unsigned int id = galileo ? uwatec_galileo_identify(data[offset])
						: uwatec_smart_identify(data + offset, size - offset);
		// This is also the bounds check for the row lookup that follows.
		if (id >= parser->nsamples) {
			ERROR(context, "Invalid type bits.");
			return DC_STATUS_DATAFORMAT;
		}
		const uwatec_smart_sample_info_t &row = parser->samples[id];

		// The type bits, then the data bits that share their last byte.
		offset += row.ntypebits / 8;
		// On an Aladin, 0xF1 0x2C has four leading ones, so row 4 with five type bits. The three
		// bits left give 1, the extra byte makes it 0x12C = 300 in 11 bits, and at 1/50 m per step
		// the depth grows by 6 m.
		unsigned int value = 0;
		unsigned int nbits = 0;
		const unsigned int n = row.ntypebits % 8;
		if (n != 0) {
			if (offset >= size)
				return incomplete(context);
			// Filler bits stay out of both value and nbits; counted in, they would shift the place
			// of the sign bit.
			if (!row.ignoretype) {
				nbits = 8 - n;
				value = data[offset] & ((1u << nbits) - 1);
			}
			offset++;
		}

		// The first test keeps size - offset from wrapping in the second.
		if (offset > size || row.extrabytes > size - offset)
			return incomplete(context);
		for (unsigned int i = 0; i < row.extrabytes; ++i) {
			value = (value << 8) | data[offset++];
			nbits += 8;
		}

		// Changes use the signed svalue. Most absolute rows use the plain value, but an absolute
		// temperature can be negative and uses svalue too.
		const int svalue = uwatec_smart_fixsignbit(value, nbits);
		unsigned int nsamples = 0;
		switch (row.type) {
		// The row has 15 data bits, pressure in the upper seven and depth in the lower eight.
		// Extending the sign from bit 14 turns the upper part into a full signed byte: 0x7F0A
		// becomes -246, whose second byte 0xFF is -0.25 bar and whose low byte 10 is +0.2 m.
		case PRESSURE_DEPTH:
			pressure += signed_byte((unsigned int)svalue >> 8) / 4.0;
			depth += signed_byte((unsigned int)svalue) / 50.0;
			nsamples = 1;
			break;
		case RBT:
			update(row, rbt, have_rbt, (int)value, svalue);
			break;
		case TEMPERATURE:
			// Steps of 0.4 degrees in both forms, so 50 gives 20 degrees.
			update(row, temperature, have_temperature, svalue / 2.5, svalue / 2.5);
			break;
		case PRESSURE:
			if (row.absolute) {
				if (parser->trimix) {
					// The value 0x1320 is tank 1 with 0x320 = 800 quarter bar, which is 200 bar.
					tank = (value & 0xF000) >> 12;
					pressure = (value & 0x0FFF) / 4.0;
				} else {
					tank = row.index;
					pressure = value / 4.0;
				}
				have_pressure = true;
				// Gas mixes and tanks share their ids, so a pressure from another tank also
				// switches the gas. A gas mix field in a later alarm byte can override this.
				gasmix = tank;
			} else {
				pressure += svalue / 4.0;
			}
			break;
		case DEPTH:
			if (row.absolute) {
				depth = value / 50.0;
				// The first absolute depth is the surface the others are measured from.
				if (!calibrated) {
					// An absolute depth of 10 m at the start becomes the zero level, so a later 30
					// m is handed out as 20 m, before the salinity correction.
					calibrated = true;
					depth_calibration = depth;
				}
				have_depth = true;
			} else {
				depth += svalue / 50.0;
			}
			nsamples = 1;
			break;
		case HEARTRATE:
			update(row, heartrate, have_heartrate, (int)value, svalue);
			break;
		case BEARING:
			bearing = value;
			have_bearing = true;
			break;
		case ALARMS: {
			const unsigned int idx = row.index;
			// Sample tables can be shared by models with different alarm tables. The Aladin Tec,
			// for one, can meet the row with index 1 but has no table for it, and ends here
			// instead of following a null pointer.
			if (idx >= 3 || parser->events[idx] == nullptr) {
				ERROR(context, "Unexpected event index.");
				return DC_STATUS_DATAFORMAT;
			}
			for (unsigned int i = 0; i < parser->nevents[idx]; ++i) {
				const uwatec_smart_event_info_t &event = parser->events[idx][i];
				const unsigned int field = (value & event.mask) >> event.shift;
				// The bookmark keeps its value between samples: it is reported with each one due
				// until another alarm byte with that field clears it.
				if (event.type == EV_BOOKMARK)
					bookmark = field;
				else if (event.type == EV_GASMIX)
					gasmix = field;
			}
			break;
		}
		case TIME:
			// Repeats the running values for this many intervals; 0 makes no sample due.
			nsamples = value;
			break;
		case BLOCK8:
			if (8 > size - offset)
				return incomplete(context);
			// The block is stepped over undecoded, so that the next type code is found.
			offset += 8;
			break;
		case EXTENSION: {
			// A length byte n, then n - 1 bytes of which the first is a subtype.
			const unsigned int length = value;
			// Zero has to be refused because length - 1 would wrap, both here and where the offset
			// moves on.
			if (length == 0 || length - 1 > size - offset)
				return incomplete(context);
			if (length >= 2) {
				const unsigned int subtype = data[offset];
				// Subtypes 32 to 41 give the ids 0 to 9. Other subtypes are skipped by their
				// length.
				if (subtype >= 32 && subtype <= 41) {
					if (length < 16)
						return incomplete(context);
					dc_status_t rc =
					    add_gasmix_and_tank(parser, context, subtype - 32, data + offset);
					if (rc != DC_STATUS_SUCCESS)
						return rc;
				}
			}
			// Passes the whole record whatever was read from it: for length 16 that is 15 bytes
			// after the length byte.
			offset += length - 1;
			break;
		}
		default:
			WARNING(context, "Unknown sample type.");
			break;
		}

		// Each sample opens with its time, and the values that follow belong to it. The running
		// values carry over from one sample to the next.
		for (unsigned int i = 0; i < nsamples; ++i) {
			dc_sample_value_t sample;

			memset(&sample, 0, sizeof(sample));
			sample.time = time;
			emit(DC_SAMPLE_TIME, sample);

			// Dives without mixes skip this, so the default id 0 is no error there. Otherwise the
			// id must be known, which is why mixes from records further on have to be collected by
			// an earlier walk.
			if (parser->ngasmixes > 0 && gasmix != gasmix_previous) {
				const unsigned int idx = uwatec_smart_find_gasmix(parser, gasmix);
				if (idx >= parser->ngasmixes) {
					ERROR(context, "Invalid gas mix index.");
					return DC_STATUS_DATAFORMAT;
				}
				memset(&sample, 0, sizeof(sample));
				sample.gasmix = idx;
				emit(DC_SAMPLE_GASMIX, sample);
				gasmix_previous = gasmix;
			}

			if (have_temperature) {
				memset(&sample, 0, sizeof(sample));
				sample.temperature = temperature;
				emit(DC_SAMPLE_TEMPERATURE, sample);
			}

			if (bookmark) {
				memset(&sample, 0, sizeof(sample));
				sample.event.type = SAMPLE_EVENT_BOOKMARK;
				emit(DC_SAMPLE_EVENT, sample);
			}

			// A known pressure is enough to report this value, even when only the starting 99 and
			// changes to it are at hand.
			if (have_rbt || have_pressure) {
				memset(&sample, 0, sizeof(sample));
				sample.rbt = (unsigned int)rbt;
				emit(DC_SAMPLE_RBT, sample);
			}

			if (have_pressure) {
				const unsigned int idx = uwatec_smart_find_tank(parser, tank);
				// A pressure for an unlisted tank is dropped without an error, unlike an unknown
				// gas mix. What is handed out is the index in the list, not the id.
				if (idx < parser->ntanks) {
					memset(&sample, 0, sizeof(sample));
					sample.pressure.tank = idx;
					sample.pressure.value = pressure;
					emit(DC_SAMPLE_PRESSURE, sample);
				}
			}

			if (have_heartrate) {
				memset(&sample, 0, sizeof(sample));
				sample.heartbeat = (unsigned int)heartrate;
				emit(DC_SAMPLE_HEARTBEAT, sample);
			}

			if (have_bearing) {
				memset(&sample, 0, sizeof(sample));
				sample.bearing = bearing;
				emit(DC_SAMPLE_BEARING, sample);
				// A bearing belongs to one sample only and is not repeated until the stream gives
				// another.
				have_bearing = false;
			}

			if (have_depth) {
				memset(&sample, 0, sizeof(sample));
				// Changes in depth are already part of the running value, so the zero level is
				// taken off only here.
				sample.depth = (depth - depth_calibration) / salinity;
				emit(DC_SAMPLE_DEPTH, sample);
			}

			time += interval;
		}
	}

	// Reached only when the stream was walked to its end; after damage the value stays at 1.
	parser->cached = 2;
	return DC_STATUS_SUCCESS;
}

// The header, and the stream once so that the gas mixes and tanks of extension records are known.
dc_status_t analyse(uwatec_smart_parser_t *parser)
{
	dc_status_t rc = uwatec_smart_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// A damaged stream makes this fail, and the fields with it. The state stays at 1, so the next
	// call walks and fails again.
	if (parser->cached < 2)
		return uwatec_smart_parse(parser, nullptr, nullptr, parser->base.context);
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_smart_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	// The bytes are read later through the base record, so here it is enough to forget the results
	// of the previous dive.
	reset(driver_record<uwatec_smart_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_smart_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	auto *parser = driver_record<uwatec_smart_parser_t>(abstract);
	// The header analysis picks the layout of a Galileo dive before its size is judged, so the
	// answer does not depend on what was asked before.
	dc_status_t rc = uwatec_smart_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// A null pointer gets success once the header has been accepted, so it serves as a check of
	// the dive.
	if (datetime == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *data = abstract->data;
	// Bytes 8 to 11 count half seconds from the epoch: 1000 is 500 seconds after it.
	const dc_ticks_t ticks = array_uint32_le(data + 8) / 2 + (dc_ticks_t)EPOCH;
	if (parser->header->timezone != UNSUPPORTED) {
		// Quarter hours to seconds: 4 gives 3600, and 0xFC, which is -4, gives -3600.
		const int offset = signed_byte(data[parser->header->timezone]) * 900;
		// The offset is added before the conversion, so the broken-down time is the local time of
		// the dive, and the offset is returned beside it.
		if (dc_datetime_gmtime(datetime, ticks + offset) == nullptr)
			return DC_STATUS_DATAFORMAT;
		datetime->timezone = offset;
	} else {
		// With no zone in the header, the time zone of the host decides.
		if (dc_datetime_localtime(datetime, ticks) == nullptr)
			return DC_STATUS_DATAFORMAT;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_smart_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					  void *value)
{
	auto *parser = driver_record<uwatec_smart_parser_t>(abstract);
	// The whole stream is walked before the first answer, so that counts and lists include what
	// extension records add.
	dc_status_t rc = analyse(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const unsigned char *data = abstract->data;
	const uwatec_smart_header_info_t *header = parser->header;
	const double salinity = salinity_factor(parser);
	auto temperature = [&](unsigned int offset) {
		return signed_word(array_uint16_le(data + offset)) / 10.0;
	};

	switch (type) {
	// Stored in minutes and returned in seconds: 42 gives 2520.
	case DC_FIELD_DIVETIME:
		*(unsigned int *)value = array_uint16_le(data + header->divetime) * 60;
		break;
	// Stored in centimetres: 1025 in salt water is 10.25 / 1.025 = 10.0 m.
	case DC_FIELD_MAXDEPTH:
		*(double *)value = array_uint16_le(data + header->maxdepth) / 100.0 / salinity;
		break;
	case DC_FIELD_GASMIX_COUNT:
		*(unsigned int *)value = parser->ngasmixes;
		break;
	case DC_FIELD_GASMIX: {
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = (dc_gasmix_t *)value;
		gasmix->helium = parser->gasmix[flags].helium / 100.0;
		gasmix->oxygen = parser->gasmix[flags].oxygen / 100.0;
		// Nitrogen is the remainder: 18 percent oxygen and 45 percent helium leave 0.37.
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		break;
	}
	case DC_FIELD_SALINITY: {
		// Without settings the water type is only a default, so it is not passed off as a recorded
		// value.
		if (header->settings == UNSUPPORTED)
			return DC_STATUS_UNSUPPORTED;
		auto *water = (dc_salinity_t *)value;
		water->type = parser->watertype;
		water->density = 1000.0 * salinity;
		break;
	}
	case DC_FIELD_TEMPERATURE_SURFACE:
		if (header->temp_surface == UNSUPPORTED)
			return DC_STATUS_UNSUPPORTED;
		*(double *)value = temperature(header->temp_surface);
		break;
	case DC_FIELD_TEMPERATURE_MINIMUM:
		*(double *)value = temperature(header->temp_minimum);
		break;
	case DC_FIELD_TEMPERATURE_MAXIMUM:
		if (header->temp_maximum == UNSUPPORTED)
			return DC_STATUS_UNSUPPORTED;
		*(double *)value = temperature(header->temp_maximum);
		break;
	case DC_FIELD_TANK_COUNT:
		*(unsigned int *)value = parser->ntanks;
		break;
	case DC_FIELD_TANK: {
		if (flags >= parser->ntanks)
			return DC_STATUS_INVALIDARGS;
		auto *tank = (dc_tank_t *)value;
		// UNDEFINED when the tank has no mix, so callers must compare it with the gas mix count
		// before using it as an index.
		tank->gasmix = parser->tank[flags].gasmix;
		tank->type = 0;
		tank->volume = 0.0;
		tank->workpressure = 0.0;
		// Units of 1/128 bar: 25600 is 200 bar.
		tank->beginpressure = parser->tank[flags].beginpressure / 128.0;
		tank->endpressure = parser->tank[flags].endpressure / 128.0;
		break;
	}
	case DC_FIELD_DIVEMODE:
		if (header->settings == UNSUPPORTED)
			return DC_STATUS_UNSUPPORTED;
		*(dc_divemode_t *)value = parser->divemode;
		break;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_smart_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						void *userdata)
{
	auto *parser = driver_record<uwatec_smart_parser_t>(abstract);
	dc_status_t rc = uwatec_smart_parser_cache(parser);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// A damaged stream still hands out the samples before the damage: the walk with the callback
	// meets the same fault and reports it once.
	if (parser->cached < 2)
		uwatec_smart_parse(parser, nullptr, nullptr, nullptr);
	// Mixes and tanks from the first walk are found by id and not added again. What a walk
	// collected before damage is kept, so samples up to that point can name their gas.
	return uwatec_smart_parse(parser, callback, userdata, parser->base.context);
}

} // namespace

extern "C" dc_status_t uwatec_smart_parser_create(dc_parser_t **out, dc_context_t *context,
						  unsigned int model, unsigned int devtime,
						  dc_ticks_t systime)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	// An unknown model is refused before anything is allocated, so there is nothing to clean up.
	const uwatec_smart_model_t *m = find_model(model);
	if (m == nullptr) {
		ERROR(context, "Unknown model number 0x%02x.", model);
		return DC_STATUS_INVALIDARGS;
	}

	auto *parser = (uwatec_smart_parser_t *)dc_parser_allocate(context, &uwatec_smart_parser_vtable);
	if (parser == nullptr)
		return DC_STATUS_NOMEMORY;
	parser->model = model;
	parser->devtime = devtime;
	parser->systime = systime;
	// The layout has to be in place before data is parsed; reset then sets the results to empty
	// without touching it.
	use_model(parser, *m);
	reset(parser);
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}
