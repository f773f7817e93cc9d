/*
 * Decodes one dive from its raw bytes: date, summary fields and the sample stream. The model
 * number given at creation selects header and footer size, date format and sample layout through
 * the tables below. Setting new data drops what was derived from the previous dive; the cache step
 * then works out offsets, mode and gas mixes on first need, and both the field lookup and the
 * sample walk begin with it. The field lookup also runs the sample walk once for its statistics,
 * while the date is read straight from the bytes and needs no cache.
 */
#include "oceanic_atom2_parser.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"

#include <cstring>

namespace
{

const double FEET = 0.3048;
const double PSI = 6894.757293168361;
const unsigned int VENDOR_KIND = 5;
const unsigned int NGASMIXES = 6;
// Lies outside the 3-bit range of stored mix indices, so the first sample that carries an index
// counts as a change and is reported.
const unsigned int NOGASMIX = 0xFFFFFFFFu;
// A surface interval record has this length even where regular samples take 8 bytes. The walk also
// uses it as the size of its zero-padded copy, so no sample layout may be longer.
const unsigned int SURFACE_SAMPLE_SIZE = 16;

// Process-wide, not per parser: a value set here affects the decade correction of every parser at
// its next date lookup.
dc_ticks_t g_now = DC_TICKS_INVALID;

// Takes the set by array reference so that its length is deduced; a plain pointer would not
// compile. A model that is absent from a set falls through to the caller's next rule.
template <size_t N> bool in(unsigned int model, const unsigned int (&set)[N])
{
	for (unsigned int m : set) {
		if (m == model)
			return true;
	}
	return false;
}

// Model groups, named after what they share.
const unsigned int FREEDIVE[] = {0x434D, 0x4543, 0x4549, 0x4550, 0x4553, 0x4554};
// For these models the block with start values and oxygen bytes begins at byte 48 instead of 8
// bytes before the end of the header. For 0x4447, with its 88-byte header, the general rule would
// give 80.
const unsigned int HEADER_AT_48[] = {0x4447, 0x4452, 0x4457, 0x4555, 0x4556};
const unsigned int I750[] = {0x454C, 0x4557, 0x455A}; // A300CS, VTX, i750TC
const unsigned int I750_I450[] = {0x454C, 0x4557, 0x455A, 0x4641};
const unsigned int RATE_AT_0x29[] = {0x4549, 0x4554};

// One row gives the sizes shared by count models. A model found in no row keeps the defaults of 72
// and 16 set at creation.
struct sizes_t {
	unsigned int headersize, footersize;
	const unsigned int *models;
	size_t count;
};
const unsigned int SIZES_56_16[] = {0x4344, 0x4345, 0x4347, 0x4348, 0x4353, 0x4359, 0x435A, 0x4441,
				    0x4446, 0x4450, 0x445A, 0x4548, 0x4559, 0x4642, 0x4646};
const unsigned int SIZES_48_0[] = {0x434D, 0x4543, 0x4550, 0x4553};
const unsigned int SIZES_80_0[] = {0x4549, 0x4554};
const unsigned int SIZES_88_16[] = {0x4447, 0x4452};
const unsigned int SIZES_104_16[] = {0x4542};
const unsigned int SIZES_40_16[] = {0x4250};
// The set must be a real array, because sizeof on a pointer would yield a wrong count.
#define SIZES(h, f, set)                                                                                     \
	{                                                                                                    \
		h, f, set, sizeof(set) / sizeof(*(set))                                                      \
	}
// Keep a model in one row at most: the scan at creation does not stop at a match, so a later row
// would win. Footer size 0 belongs to freedive models alone, and the maximum depth lookup depends
// on that.
const sizes_t SIZES_TABLE[] = {
    SIZES(40, 16, SIZES_40_16),	  SIZES(56, 16, SIZES_56_16), SIZES(48, 0, SIZES_48_0),
    SIZES(80, 0, SIZES_80_0),	  SIZES(80, 16, I750_I450),   SIZES(88, 16, SIZES_88_16),
    SIZES(104, 16, SIZES_104_16),
};
#undef SIZES

// Date formats.
const unsigned int DATE_A[] = {0x4258, 0x4259, 0x4347, 0x4348, 0x4353, 0x4359, 0x435A,
			       0x4446, 0x444D, 0x4455, 0x4548, 0x4559, 0x4646};
const unsigned int DATE_C[] = {0x434E, 0x4447, 0x4449, 0x444C, 0x4450, 0x4451, 0x4452,
			       0x4456, 0x4457, 0x454B, 0x4555, 0x4556, 0x4642};
const unsigned int DATE_D[] = {0x4442, 0x444B, 0x4545, 0x4546};

// Sample layouts.
const unsigned int SAMPLE_16[] = {0x434E, 0x4449, 0x4451, 0x454B, 0x4542, 0x454C, 0x4557, 0x455A, 0x4641};
const unsigned int NO_PRESSURE[] = {0x4344, 0x4345, 0x4357, 0x4359, 0x435A, 0x4441,
				    0x4446, 0x4450, 0x445A, 0x4559, 0x4646};
const unsigned int TEMP_B6[] = {0x4250, 0x4344, 0x4345, 0x4357, 0x4441};
const unsigned int TEMP_B3[] = {0x434E, 0x4359, 0x435A, 0x4446, 0x4449, 0x4451,
				0x454B, 0x4559, 0x445A, 0x4641, 0x4646};
const unsigned int TEMP_B1[] = {0x4450, 0x4542};
const unsigned int TEMP_PACKED[] = {0x4447, 0x444C, 0x4452, 0x4456, 0x4457, 0x4555, 0x4556};
// The three sets from here on choose which bit gives the sign of a temperature step. A model in
// none of the temperature sets takes a clear top bit of byte 0 as falling.
const unsigned int TEMP_DOWN_B5_CLEAR[] = {0x444D, 0x4548, 0x4642};
const unsigned int TEMP_DOWN_B5_SET[] = {0x4442, 0x444B, 0x4545, 0x4546};
const unsigned int TEMP_DOWN_B0_SET[] = {0x4257, 0x4342, 0x4350, 0x4443, 0x4444, 0x4453, 0x4458};
const unsigned int PRESSURE_B10[] = {0x434E, 0x4449, 0x4451, 0x454B, 0x4641};
const unsigned int PRESSURE_B0[] = {0x4442, 0x4447, 0x444C, 0x444D, 0x4452, 0x4456,
				    0x4457, 0x4546, 0x4548, 0x4555, 0x4556, 0x4642};
const unsigned int PRESSURE_B4[] = {0x4542, 0x454C, 0x4557, 0x455A};
const unsigned int DEPTH_B4[] = {0x4359, 0x435A, 0x434E, 0x4446, 0x4449, 0x4451,
				 0x454B, 0x445A, 0x4559, 0x4641, 0x4646};
const unsigned int SWITCH_B3[] = {0x4342, 0x4257, 0x4453};
const unsigned int DECO_B5_0FFF[] = {0x4441, 0x444D};
const unsigned int DECO_B5_03FF[] = {0x4456, 0x4555, 0x4556, 0x4642};
const unsigned int DECO_B7[] = {0x434E, 0x4449, 0x4451, 0x454B, 0x4559, 0x4646};
const unsigned int RBT_B8[] = {0x434E, 0x4449, 0x4451, 0x454B, 0x4641};
const unsigned int RBT_B6_03FF[] = {0x4555, 0x4556, 0x4642};
const unsigned int BOOKMARK[] = {0x434E, 0x4449, 0x4451, 0x454B};

// base comes first, so a pointer to it and a pointer to the whole record hold the same address.
// The model, both sizes and the serial stay fixed after creation; the other fields below base
// describe the current dive.
struct oceanic_atom2_parser_t {
	dc_parser_t base;
	unsigned int model;
	unsigned int headersize;
	unsigned int footersize;
	unsigned int serial;
	unsigned int cached; // 0 nothing, 1 header values, 2 sample statistics too
	// Offset of the start values: temperature at +7 and, for most models, pressure at +2 and
	// oxygen at +4.
	unsigned int header;
	// Offset at which the samples end, equal to the data size when the model has no footer.
	unsigned int footer;
	unsigned int mode; // 0 normal, 1 gauge, 2 freedive
	unsigned int ngasmixes;
	// Whole percent, valid below ngasmixes.
	unsigned int oxygen[NGASMIXES];
	unsigned int helium[NGASMIXES];
	unsigned int divetime;
	double maxdepth;
};

dc_status_t oceanic_atom2_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
					  unsigned int size);
dc_status_t oceanic_atom2_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
dc_status_t oceanic_atom2_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					   void *value);
dc_status_t oceanic_atom2_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						 void *userdata);

// The record holds no memory of its own beyond its fields, hence the null destroy entry.
const dc_parser_vtable_t oceanic_atom2_parser_vtable = {
    sizeof(oceanic_atom2_parser_t),
    DC_FAMILY_OCEANIC_ATOM2,
    oceanic_atom2_parser_set_data,
    oceanic_atom2_parser_get_datetime,
    oceanic_atom2_parser_get_field,
    oceanic_atom2_parser_samples_foreach,
    nullptr, // destroy
};

// Runs at creation and whenever new data arrives. Resetting cached is what forces offsets and
// statistics to be derived again; without it, values of the previous dive would be applied to the
// new bytes.
void clear_dive(oceanic_atom2_parser_t *parser)
{
	parser->cached = 0;
	parser->header = 0;
	parser->footer = 0;
	parser->mode = 0;
	parser->ngasmixes = 0;
	memset(parser->oxygen, 0, sizeof(parser->oxygen));
	memset(parser->helium, 0, sizeof(parser->helium));
	parser->divetime = 0;
	parser->maxdepth = 0.0;
}

// Depths are stored in sixteenths of a foot: 160 is 10 feet, or 3.048 metres.
double feet16_to_metres(unsigned int value)
{
	return value / 16.0 * FEET;
}

// Fills the header-derived fields once per dive. Results are gathered in locals and cached is
// raised last, so a failed call leaves stage 0 and the next call tries again.
dc_status_t oceanic_atom2_parser_cache(oceanic_atom2_parser_t *parser)
{
	const unsigned char *data = parser->base.data;
	const unsigned int size = parser->base.size;
	const unsigned int model = parser->model;

	if (parser->cached)
		return DC_STATUS_SUCCESS;
	// This check carries the fixed header offsets used below and keeps the footer subtraction from
	// wrapping. A size equal to the sum passes and describes a dive without samples.
	if (data == nullptr || size < parser->headersize + parser->footersize)
		return DC_STATUS_DATAFORMAT;

	unsigned int header = in(model, HEADER_AT_48) ? 48 : parser->headersize - 8;
	unsigned int footer = size - parser->footersize;

	// The mode comes from the model or from two header bits. For 0x4258, a byte 2 of 0x80 gives 2,
	// a freedive. The two bits can also give 3, which the walk handles like a non-freedive and the
	// dive mode field reports as a format error.
	unsigned int mode = 0;
	if (in(model, FREEDIVE))
		mode = 2;
	else if (model == 0x4258 || model == 0x444D || model == 0x4455)
		mode = (data[2] & 0xC0) >> 6;
	else if (model == 0x4359 || model == 0x435A || model == 0x4450)
		mode = (data[1] & 0x60) >> 5;

	// Where the oxygen bytes lie and how many mixes there are; all inside the header block.
	unsigned int ngasmixes = 3, o2_offset = header + 4, he_offset = 0;
	if (mode == 2) {
		ngasmixes = 0;
	} else if (model == 0x4347 || model == 0x4348) {
		ngasmixes = 1;
		o2_offset = header + 3;
	} else if (in(model, HEADER_AT_48)) {
		ngasmixes = 4;
	} else if (model == 0x454B) {
		ngasmixes = 4;
		o2_offset = 0x28;
	} else if (model == 0x4542) {
		ngasmixes = 6;
		o2_offset = 0x3E;
		he_offset = 0x48;
	} else if (in(model, I750)) {
		unsigned int flags = data[0x39];
		// The lowest of the three flag bits that is set decides, and none of them set means four
		// mixes. Flags of 0x18 give 2, because 0x08 is tested before 0x10.
		ngasmixes = (flags & 0x04) ? 1 : (flags & 0x08) ? 2 : (flags & 0x10) ? 3 : 4;
		o2_offset = 0x2A;
	} else if (model == 0x4641) {
		o2_offset = 0x30;
	} else if (model == 0x4441) {
		ngasmixes = 2;
	}

	for (unsigned int i = 0; i < ngasmixes; ++i) {
		// A stored 0 stands for air and becomes 21 percent.
		parser->oxygen[i] = data[o2_offset + i] ? data[o2_offset + i] : 21;
		// Offset 0 means that the model has no helium bytes, so helium is reported as 0.
		parser->helium[i] = he_offset ? data[he_offset + i] : 0;
	}

	parser->header = header;
	parser->footer = footer;
	parser->mode = mode;
	parser->ngasmixes = ngasmixes;
	parser->cached = 1;
	return DC_STATUS_SUCCESS;
}

// A null callback is allowed; the walk then still runs and checks the data without delivering
// anything.
void emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
	  const dc_sample_value_t &value)
{
	if (callback)
		callback(type, value, userdata);
}

// A block of 0xFF is empty in every mode. A block of zeros counts as empty only outside freedives,
// where it cannot be confused with a freedive sample at depth 0.
bool is_empty(const unsigned char *sample, unsigned int size, unsigned int mode)
{
	return array_isequal(sample, size, 0xFF) || (mode != 2 && array_isequal(sample, size, 0x00));
}

// The bytes of one walk step: a sample, or a surface interval record (16 bytes outside freedives).
unsigned int step_length(const unsigned char *sample, unsigned int samplesize, unsigned int mode)
{
	// In a freedive the first byte belongs to the depth, so 0xBB there is an ordinary value and
	// not a record marker.
	return (mode != 2 && sample[0] == 0xBB) ? SURFACE_SAMPLE_SIZE : samplesize;
}

// Hands out the raw samples of [begin, end) as vendor samples, leaving out empty ones.
void oceanic_atom2_parser_vendor(oceanic_atom2_parser_t *parser, unsigned int begin, unsigned int end,
				 unsigned int samplesize, dc_sample_callback_t callback, void *userdata)
{
	// The range may cover several raw records, for example a tank switch followed by the sample
	// that completes the run. Each goes out separately, and its data pointer refers into the dive
	// buffer, not to a copy.
	const unsigned char *data = parser->base.data;
	unsigned int offset = begin;
	while (offset + samplesize <= end) {
		unsigned int length = step_length(data + offset, samplesize, parser->mode);
		// Cuts a 16-byte record at the end of the range, so that no bytes beyond it are handed
		// out.
		if (length > end - offset)
			length = end - offset;
		if (!is_empty(data + offset, samplesize, parser->mode)) {
			dc_sample_value_t sample = {};
			sample.vendor.type = VENDOR_KIND;
			sample.vendor.size = length;
			sample.vendor.data = data + offset;
			emit(callback, userdata, DC_SAMPLE_VENDOR, sample);
		}
		offset += length;
	}
}

// The year with the decade filled in for models that store one digit of it.
int corrected_year(int year)
{
	// Years after 2009 already carry their decade. Without a usable clock the year is returned as
	// it was read.
	if (year > 2009)
		return year;
	dc_ticks_t ticks = g_now != DC_TICKS_INVALID ? g_now : dc_datetime_now();
	dc_datetime_t now = {};
	if (dc_datetime_localtime(&now, ticks) == nullptr || now.year <= 2009)
		return year;
	int decade = now.year - now.year % 10;
	// A last digit later than today's must belong to the previous decade. With today in 2024, a
	// stored 2007 becomes 2017 and a stored 2003 becomes 2023.
	if (now.year % 10 < year % 10)
		decade -= 10;
	return year + decade - 2000;
}

} // namespace

extern "C" void oceanic_atom2_parser_set_now(dc_ticks_t now)
{
	g_now = now;
}

// Unknown model numbers are accepted and get the default sizes and the fall-through rules. The
// caller must set data before fields or samples can be read.
extern "C" dc_status_t oceanic_atom2_parser_create(dc_parser_t **out, dc_context_t *context,
						   unsigned int model, unsigned int serial)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *parser =
	    driver_record<oceanic_atom2_parser_t>(dc_parser_allocate(context, &oceanic_atom2_parser_vtable));
	if (parser == nullptr)
		return DC_STATUS_NOMEMORY;

	parser->model = model;
	parser->serial = serial;
	parser->headersize = 72;
	parser->footersize = 16;
	for (const sizes_t &row : SIZES_TABLE) {
		for (size_t i = 0; i < row.count; ++i) {
			if (row.models[i] == model) {
				parser->headersize = row.headersize;
				parser->footersize = row.footersize;
			}
		}
	}
	clear_dive(parser);

	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

namespace
{

// The arguments are ignored because later calls read the bytes and size from the base record; here
// only the derived state has to go.
dc_status_t oceanic_atom2_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	clear_dive(driver_record<oceanic_atom2_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

// Does its own size check, so a date can be read even when the data is too short for the profile.
// A null datetime still has the size checked.
dc_status_t oceanic_atom2_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	oceanic_atom2_parser_t *parser = driver_record<oceanic_atom2_parser_t>(abstract);
	const unsigned char *p = abstract->data;
	const unsigned int model = parser->model;

	// Each format reads only bytes it has checked for.
	unsigned int needed = 8;
	if (in(model, FREEDIVE))
		needed = 32;
	else if (model == 0x4542)
		needed = 16;
	else if (in(model, I750_I450))
		needed = 11;
	if (p == nullptr || abstract->size < needed)
		return DC_STATUS_DATAFORMAT;
	if (datetime == nullptr)
		return DC_STATUS_SUCCESS;

	int year, month, day, hour, minute;
	bool pm = p[1] & 0x80;
	if (in(model, DATE_A)) {
		// Bits 5 to 7 of byte 3 are the upper part of the year. Bytes 3 and 4 of 0x25 and 0x32
		// give 2000 + 16 + 2 = 2018, month 3, day 5.
		year = 2000 + ((p[3] & 0xE0) >> 1) + (p[4] & 0x0F);
		month = (p[4] & 0xF0) >> 4;
		day = p[3] & 0x1F;
		hour = bcd2dec(p[1] & 0x1F);
		minute = bcd2dec(p[0]);
	} else if (in(model, FREEDIVE)) {
		year = 2000 + bcd2dec(p[6]);
		month = bcd2dec(p[7]);
		day = bcd2dec(p[8]);
		hour = bcd2dec(p[13] & 0x7F);
		minute = bcd2dec(p[12]);
		pm = p[13] & 0x80;
	} else if (in(model, DATE_C)) {
		// Year and day are split over bytes: 0x40 in both byte 5 and byte 7 gives 2 + 16, so 2018.
		// The top bit of byte 0 adds 16 to the day, which is why the minute below masks it off.
		year = 2000 + ((p[5] & 0xE0) >> 5) + ((p[7] & 0xE0) >> 2);
		month = p[3] & 0x0F;
		day = ((p[0] & 0x80) >> 3) + ((p[3] & 0xF0) >> 4);
		hour = bcd2dec(p[1] & 0x1F);
		minute = bcd2dec(p[0] & 0x7F);
	} else if (in(model, DATE_D)) {
		year = 2000 + (p[3] & 0x1F);
		month = (p[7] & 0xF0) >> 4;
		// The top bit of byte 3 is worth 16 days; with 0x50 in byte 5 the day is 16 + 5 = 21.
		day = ((p[3] & 0x80) >> 3) + ((p[5] & 0xF0) >> 4);
		hour = bcd2dec(p[1] & 0x1F);
		minute = bcd2dec(p[0]);
	} else if (model == 0x4542) {
		year = 2000 + bcd2dec(p[13]);
		month = bcd2dec(p[14]);
		day = bcd2dec(p[15]);
		hour = p[11];
		minute = p[10];
	} else if (in(model, I750_I450)) {
		year = 2000 + p[10];
		month = p[8];
		day = p[9];
		hour = bcd2dec(p[1] & 0x1F);
		minute = bcd2dec(p[0]);
	} else {
		// The tens digit of the year is the top two bits of byte 3 and the units are the low half
		// of byte 4. Values 0x52 and 0x74 form BCD 0x14, so 2014, with month 7 and day 12.
		year = 2000 + bcd2dec(((p[3] & 0xC0) >> 2) + (p[4] & 0x0F));
		month = (p[4] & 0xF0) >> 4;
		day = bcd2dec(p[3] & 0x3F);
		hour = bcd2dec(p[1] & 0x1F);
		minute = bcd2dec(p[0]);
	}

	datetime->year = corrected_year(year);
	datetime->month = month;
	datetime->day = day;
	// The modulo makes 12 am hour 0 and 12 pm hour 12; 3 pm becomes 15.
	datetime->hour = hour % 12 + (pm ? 12 : 0);
	datetime->minute = minute;
	datetime->second = 0;
	datetime->timezone = DC_TIMEZONE_NONE;
	return DC_STATUS_SUCCESS;
}

// The first successful call walks the samples whatever field is asked for, so damaged samples make
// every field fail. Later calls reuse the result until new data is set.
dc_status_t oceanic_atom2_parser_get_field(dc_parser_t *abstract, dc_field_type_t type, unsigned int flags,
					   void *value)
{
	oceanic_atom2_parser_t *parser = driver_record<oceanic_atom2_parser_t>(abstract);
	const unsigned char *data = abstract->data;

	dc_status_t status = oceanic_atom2_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;

	if (parser->cached < 2) {
		sample_statistics_t statistics = SAMPLE_STATISTICS_INITIALIZER;
		// The walk needs only cache stage 1, which is already in place, and does not call back
		// into this method. If it fails, the stage stays at 1 and the next lookup repeats it.
		status = oceanic_atom2_parser_samples_foreach(abstract, sample_statistics_cb, &statistics);
		if (status != DC_STATUS_SUCCESS)
			return status;
		parser->divetime = statistics.divetime;
		parser->maxdepth = statistics.maxdepth;
		parser->cached = 2;
	}

	// A null value succeeds for any field type, supported or not, once the dive has decoded.
	if (value == nullptr)
		return DC_STATUS_SUCCESS;

	const bool freedive = in(parser->model, FREEDIVE);
	switch (type) {
	// Freedive models store the time in the header as BCD: byte 3 of 0x02 and byte 2 of 0x35 make
	// 155 seconds. A freedive made on another model takes the time of the walk.
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) =
		    freedive ? bcd2dec(data[3]) * 60u + bcd2dec(data[2]) : parser->divetime;
		return DC_STATUS_SUCCESS;
	// Freedive models have this value in the header. The rest have a 16-byte footer, so reading at
	// footer + 4 stays inside the data; the upper four bits there are not depth.
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) =
		    feet16_to_metres(freedive ? array_uint16_le(data + 4)
					      : array_uint16_le(data + parser->footer + 4) & 0x0FFF);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = parser->ngasmixes;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX: {
		// Indices start at 0. A freedive has no mixes, so every index is refused.
		if (flags >= parser->ngasmixes)
			return DC_STATUS_INVALIDARGS;
		auto *gasmix = static_cast<dc_gasmix_t *>(value);
		gasmix->oxygen = parser->oxygen[flags] / 100.0;
		gasmix->helium = parser->helium[flags] / 100.0;
		gasmix->nitrogen = 1.0 - gasmix->oxygen - gasmix->helium;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_SALINITY: {
		// The water type bit is read for this group alone; the density stays 0.0 because none is
		// taken from the data.
		if (!in(parser->model, I750))
			return DC_STATUS_UNSUPPORTED;
		auto *salinity = static_cast<dc_salinity_t *>(value);
		salinity->type = (data[0x18] & 0x80) ? DC_WATER_FRESH : DC_WATER_SALT;
		salinity->density = 0.0;
		return DC_STATUS_SUCCESS;
	}
	case DC_FIELD_DIVEMODE:
		switch (parser->mode) {
		case 0:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_OC;
			return DC_STATUS_SUCCESS;
		case 1:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_GAUGE;
			return DC_STATUS_SUCCESS;
		case 2:
			*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_FREEDIVE;
			return DC_STATUS_SUCCESS;
		default:
			return DC_STATUS_DATAFORMAT;
		}
	case DC_FIELD_STRING:
		if (flags != 0)
			return DC_STATUS_UNSUPPORTED;
		return dc_parser_string_fieldf(abstract, static_cast<dc_field_string_t *>(value), "Serial",
					       "%06u", parser->serial);
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// Running values of the sample walk.
struct walk_t {
	// Seconds since the start of the dive, as last reported to the callback.
	unsigned int time = 0;
	// Seconds of surface intervals met so far, added to the timestamps that model 0x4641 stores in
	// its samples.
	unsigned int surftime = 0;
	// Kept between samples because some models store just the change since the previous one.
	int temperature = 0; // °F
	int pressure = 0;    // psi
	int tank = 0;
	unsigned int gasmix = NOGASMIX;
	unsigned int count = 0; // regular samples seen, for the rate
};

// Makes one pass from the end of the header to the footer. Each delivered sample starts with its
// time, followed by the raw vendor records since the last delivery and then the decoded values. An
// error may come after some samples have already been delivered.
dc_status_t oceanic_atom2_parser_samples_foreach(dc_parser_t *abstract, dc_sample_callback_t callback,
						 void *userdata)
{
	oceanic_atom2_parser_t *parser = driver_record<oceanic_atom2_parser_t>(abstract);
	dc_context_t *context = abstract->context;
	const unsigned char *data = abstract->data;
	const unsigned int model = parser->model;

	dc_status_t status = oceanic_atom2_parser_cache(parser);
	if (status != DC_STATUS_SUCCESS)
		return status;
	const unsigned int mode = parser->mode, header = parser->header, footer = parser->footer;

	unsigned int interval = 1, rate = 1;
	if (mode != 2) {
		static const unsigned int intervals[] = {2, 15, 30, 60};
		// The two low bits pick the seconds between samples; a value of 2 gives 30.
		interval = intervals[data[in(model, I750_I450) ? 0x1F : 0x17] & 0x03];
	} else if (in(model, RATE_AT_0x29)) {
		switch (data[0x29] & 0x03) {
		case 0:
			// Four samples share one second here, so the walk delivers samples 0, 4, 8 and so on,
			// and time still advances by whole seconds.
			rate = 4;
			break;
		case 1:
			rate = 2;
			break;
		case 2:
			break;
		default:
			interval = 2;
			break;
		}
		if (rate > 1)
			WARNING(context, "Multiple samples per second are not supported!");
	}

	unsigned int samplesize;
	if (mode == 2)
		samplesize = in(model, FREEDIVE) ? 2 : 4;
	else
		samplesize = in(model, SAMPLE_16) ? 16 : 8;

	const bool have_temperature = mode != 2;
	bool have_pressure = mode != 2 && !in(model, NO_PRESSURE);

	walk_t w;
	w.temperature = data[header + 7];
	w.pressure = (int)array_uint16_le(data + header + (in(model, I750) ? 16 : 2));
	// A start pressure of exactly 10000 turns pressure samples off for the whole dive.
	if (w.pressure == 10000)
		have_pressure = false;

	unsigned int offset = parser->headersize;
	unsigned int run = offset;
	bool complete = true; // the previous sample was delivered: the next one starts a vendor run
	while (offset + samplesize <= footer) {
		const unsigned char *raw = data + offset;
		if (is_empty(raw, samplesize, mode)) {
			// Empty blocks advance neither the time nor the sample count.
			offset += samplesize;
			continue;
		}
		if (complete) {
			run = offset;
			complete = false;
		}

		unsigned int type = mode == 2 ? 0 : raw[0];
		unsigned int length = samplesize;
		if (type == 0xBB) {
			length = SURFACE_SAMPLE_SIZE;
			// The loop condition has vouched for one regular sample only, and this record can be
			// twice as long.
			if (offset + length > footer) {
				ERROR(context, "Buffer overflow detected!");
				return DC_STATUS_DATAFORMAT;
			}
		}
		// Field reads past a short sample see zeros, never bytes of the next sample or the footer.
		unsigned char s[SURFACE_SAMPLE_SIZE] = {0};
		memcpy(s, raw, length);

		dc_sample_value_t sample = {};
		if (type == 0xAA) {
			// Tank switch: a tank number of 0 names no tank; the switch is ignored.
			int tank = 0, pressure;
			if (model == 0x4347 || model == 0x4348) {
				pressure = ((s[7] << 8) + s[6]) & 0x0FFF;
			} else if (in(model, I750)) {
				// Tank numbers are stored from 1, so 2 becomes tank 1 and 0 becomes -1, which the
				// test below drops.
				tank = (s[1] & 0x03) - 1;
				pressure = ((s[7] << 8) + s[6]) & 0x0FFF;
			} else if (in(model, SWITCH_B3)) {
				tank = (s[1] & 0x03) - 1;
				pressure = (((s[3] << 8) + s[4]) & 0x0FFF) * 2;
			} else {
				tank = (s[1] & 0x03) - 1;
				// High byte first, in units of 2 psi: 0x05 and 0xDC make 1500, hence 3000 psi.
				pressure = (((s[4] << 8) + s[5]) & 0x0FFF) * 2;
			}
			if (tank >= 0) {
				w.tank = tank;
				w.pressure = pressure;
			}
		} else if (type == 0xBB) {
			// BCD minutes and seconds: 0x01 and 0x35 are 95 seconds. At a 30-second interval this
			// yields three samples at depth 0 covering 90 seconds.
			unsigned int surftime = bcd2dec(s[1]) * 60u + bcd2dec(s[2]);
			unsigned int steps = surftime / interval;
			for (unsigned int i = 0; i < steps; ++i) {
				w.time += interval;
				sample.time = w.time;
				emit(callback, userdata, DC_SAMPLE_TIME, sample);
				// The raw records go out once, with the first step. When the interval is too short
				// for a step, the run stays open and they go out with the next delivered sample.
				if (i == 0)
					oceanic_atom2_parser_vendor(parser, run, offset + length, samplesize,
								    callback, userdata);
				sample.depth = 0.0;
				emit(callback, userdata, DC_SAMPLE_DEPTH, sample);
			}
			if (steps)
				complete = true;
			w.surftime += surftime;
		} else if (w.count % rate != 0) {
			// A sample dropped for the rate leaves the run open, so its raw bytes still reach the
			// caller with the next delivered one.
			w.count++;
		} else {
			if (model == 0x4641) {
				// This model stores a clock in each sample: bytes 1, 0 and 2 of 0x01, 0x02 and
				// 0x30 are 3600 + 120 + 30 = 3750 seconds, before the surface time is added.
				unsigned int t = bcd2dec(s[1] & 0x0F) * 3600u + bcd2dec(s[0]) * 60u +
						 bcd2dec(s[2]) + w.surftime;
				if (t < w.time) {
					ERROR(context, "Timestamp moved backwards.");
					return DC_STATUS_DATAFORMAT;
				}
				if (t == w.time) {
					WARNING(context,
						"Unexpected sample with the same timestamp ignored.");
					// The step must be taken here because continue bypasses the one at the end of
					// the loop; otherwise the same sample would be read forever.
					offset += length;
					continue;
				}
				w.time = t;
			} else {
				w.time += interval;
			}
			sample.time = w.time;
			emit(callback, userdata, DC_SAMPLE_TIME, sample);

			oceanic_atom2_parser_vendor(parser, run, offset + length, samplesize, callback,
						    userdata);

			if (have_temperature) {
				if (in(model, TEMP_B6)) {
					w.temperature = s[6];
				} else if (in(model, TEMP_B3)) {
					w.temperature = s[3];
				} else if (in(model, TEMP_B1)) {
					w.temperature = s[1];
				} else if (in(model, TEMP_PACKED)) {
					// The byte is gathered from three places: the high half of byte 7 gives bits 0
					// to 3, its bits 2 and 3 give bits 4 and 5, and bits 2 and 3 of byte 5 give
					// the top two. Values 0x64 and 0x04 make 0x56, or 86 °F.
					w.temperature = ((s[7] & 0xF0) >> 4) | ((s[7] & 0x0C) << 2) |
							((s[5] & 0x0C) << 4);
				} else if (in(model, I750)) {
					w.temperature = s[11];
				} else {
					bool down;
					if (in(model, TEMP_DOWN_B5_CLEAR))
						down = (s[5] & 0x04) == 0;
					else if (in(model, TEMP_DOWN_B5_SET))
						down = (s[5] & 0x04) != 0;
					else if (in(model, TEMP_DOWN_B0_SET))
						down = (s[0] & 0x80) != 0;
					else
						down = (s[0] & 0x80) == 0;
					// A step of 0 to 3 °F relative to the previous sample, counted from the start
					// value in the header.
					int delta = (s[7] & 0x0C) >> 2;
					w.temperature += down ? -delta : delta;
				}
				sample.temperature = (w.temperature - 32.0) * 5.0 / 9.0;
				emit(callback, userdata, DC_SAMPLE_TEMPERATURE, sample);
			}

			if (have_pressure) {
				if (in(model, PRESSURE_B10))
					w.pressure = ((s[11] << 8) + s[10]) & 0x0FFF;
				else if (in(model, PRESSURE_B0))
					w.pressure = (((s[0] << 8) + s[1]) & 0x03FF) * 5;
				else if (in(model, PRESSURE_B4))
					w.pressure = array_uint16_le(s + 4);
				else
					w.pressure -= s[1];
				// Pressure above is either absolute or, in the last case, the start value less the
				// drop in byte 1 of every sample so far. In units of 5 psi, bytes 0x02 and 0x58
				// are 600, hence 3000 psi.
				sample.pressure.tank = (unsigned int)w.tank;
				sample.pressure.value = w.pressure * PSI / 100000.0;
				emit(callback, userdata, DC_SAMPLE_PRESSURE, sample);
			}

			unsigned int depth;
			if (mode == 2)
				depth = array_uint16_le(s);
			else if (in(model, DEPTH_B4))
				depth = ((s[5] << 8) + s[4]) & 0x0FFF;
			else if (model == 0x4250)
				depth = s[3] * 16u;
			else
				depth = ((s[3] << 8) + s[2]) & 0x0FFF;
			sample.depth = feet16_to_metres(depth);
			emit(callback, userdata, DC_SAMPLE_DEPTH, sample);

			if (model == 0x4542) {
				unsigned int gasmix = s[0] & 0x07;
				if (gasmix != w.gasmix) {
					// Indices start at 1. The index is checked when it changes, and an unknown one
					// ends the walk, since the caller could not look it up.
					if (gasmix == 0 || gasmix > parser->ngasmixes) {
						ERROR(context, "Invalid gas mix index (%u).", gasmix);
						return DC_STATUS_DATAFORMAT;
					}
					sample.gasmix = gasmix - 1;
					emit(callback, userdata, DC_SAMPLE_GASMIX, sample);
					w.gasmix = gasmix;
				}
			}

			bool have_deco = true;
			unsigned int stop = 0, stoptime = 0;
			if (in(model, I750_I450)) {
				stop = (s[15] & 0x70) >> 4;
				stoptime = array_uint16_le(s + 6) & 0x03FF;
			} else if (in(model, DECO_B5_0FFF)) {
				stop = (s[5] & 0xF0) >> 4;
				stoptime = array_uint16_le(s + 4) & 0x0FFF;
			} else if (model == 0x4542) {
				stop = s[10];
				stoptime = array_uint16_le(s + 6);
			} else if (in(model, DECO_B5_03FF)) {
				stop = (s[5] & 0xF0) >> 4;
				stoptime = array_uint16_le(s + 4) & 0x03FF;
			} else if (in(model, DECO_B7)) {
				stop = (s[7] & 0xF0) >> 4;
				stoptime = array_uint16_le(s + 6) & 0x0FFF;
			} else {
				have_deco = false;
			}
			if (have_deco) {
				// The stop counts tens of feet and the time minutes. A stop of 2 with time 5 is
				// reported as 6.096 metres and 300 seconds; a stop of 0 turns the time into the
				// remaining no-stop time.
				sample.deco.type = stop ? DC_DECO_DECOSTOP : DC_DECO_NDL;
				sample.deco.depth = stop * 10 * FEET;
				sample.deco.time = stoptime * 60;
				emit(callback, userdata, DC_SAMPLE_DECO, sample);
			}

			bool have_rbt = true;
			if (model == 0x4456)
				sample.rbt = array_uint16_le(s + 6) & 0x01FF;
			else if (in(model, RBT_B8))
				sample.rbt = array_uint16_le(s + 8) & 0x01FF;
			else if (in(model, RBT_B6_03FF))
				sample.rbt = array_uint16_le(s + 6) & 0x03FF;
			else
				have_rbt = false;
			if (have_rbt)
				emit(callback, userdata, DC_SAMPLE_RBT, sample);

			// These models all have 16-byte samples, so byte 12 is real data and not padding.
			if (in(model, BOOKMARK) && (s[12] & 0x80)) {
				sample.event.type = SAMPLE_EVENT_BOOKMARK;
				sample.event.time = 0;
				sample.event.name = nullptr;
				sample.event.flags = 0;
				sample.event.value = 0;
				emit(callback, userdata, DC_SAMPLE_EVENT, sample);
			}

			w.count++;
			complete = true;
		}

		offset += length;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace
