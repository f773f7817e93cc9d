/*
 * Turns a downloaded dive into summary fields and samples by walking its SBEM stream, where
 * descriptors define the type numbers that data records use. suunto_eonsteel_parser_set_data makes
 * one walk with traverse_fields, filling the field cache that suunto_eonsteel_parser_get_field
 * answers from. suunto_eonsteel_parser_samples_foreach makes another with traverse_samples, which
 * hands values to the caller's callback as it meets them. Both walks rebuild the one descriptor
 * table, and the sample walk also reads the gas count and setpoints the first walk cached. The
 * data therefore has to be set before fields or samples are asked for.
 */
#include "suunto_eonsteel.h"
#include "suunto_eonsteel_types.h"

#include "array.h"
#include "context-private.h"
#include "parser-private.h"
#include "driver-common.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string>

using namespace suunto_eonsteel;

// Bounds the descriptor table. A descriptor numbered 512 or more is logged and dropped, and data
// records with such an id are stepped over by their length.
#define MAXTYPE 512
#define MAXGASES 16
// Texts beyond this many are dropped without an error, see add_string.
#define MAXSTRINGS 32

// Has to stay plain data, because initialize_field_caches clears it with memset; a member with a
// constructor, such as std::string, would be corrupted by that.
struct field_cache {
	// A field whose bit is clear is reported as unsupported, so code that fills a value must also
	// set its bit. The bit numbers are the enum values, hence the check for 32 in the getter.
	unsigned int initialized; // bit n: dc_field_type_t n is available
	// Counts milliseconds during the walk and is turned into whole seconds when the walk ends.
	unsigned int divetime;
	double maxdepth;
	double avgdepth;
	// Number of used slots in gasmix, tankinfo, tanksize and tankfillpressure, which share one
	// index: gas n and tank n are the same cylinder.
	unsigned int ngases;
	dc_gasmix_t gasmix[MAXGASES];
	dc_salinity_t salinity;
	double surface_pressure;
	dc_divemode_t divemode;
	// Low and high come from the dive header; custom is set during the sample walk and cleared
	// before it.
	double lowsetpoint, highsetpoint, customsetpoint;
	// Filled from the front; a null desc marks the first free slot and ends the list for the
	// getter.
	dc_field_string_t strings[MAXSTRINGS];
	unsigned int tankinfo[MAXGASES];
	double tanksize[MAXGASES];
	double tankfillpressure[MAXGASES];
};

typedef struct suunto_eonsteel_parser_t {
	dc_parser_t base;
	// Indexed by type number. The slots own their texts, which desc_free releases.
	struct type_desc type_desc[MAXTYPE];
	struct field_cache cache;
} suunto_eonsteel_parser_t;

static dc_status_t suunto_eonsteel_parser_set_data(dc_parser_t *abstract, const unsigned char *data,
						   unsigned int size);
static dc_status_t suunto_eonsteel_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime);
static dc_status_t suunto_eonsteel_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
						    unsigned int flags, void *value);
static dc_status_t suunto_eonsteel_parser_samples_foreach(dc_parser_t *abstract,
							  dc_sample_callback_t callback, void *userdata);
static dc_status_t suunto_eonsteel_parser_destroy(dc_parser_t *abstract);

static const dc_parser_vtable_t suunto_eonsteel_parser_vtable = {
    sizeof(suunto_eonsteel_parser_t), DC_FAMILY_SUUNTO_EONSTEEL,
    suunto_eonsteel_parser_set_data,  suunto_eonsteel_parser_get_datetime,
    suunto_eonsteel_parser_get_field, suunto_eonsteel_parser_samples_foreach,
    suunto_eonsteel_parser_destroy,
};

// Called for a data record whose type is described. The data pointer goes straight into the dive's
// bytes, and only len of them belong to the record. A negative result stops the whole walk.
typedef int (*record_fn)(suunto_eonsteel_parser_t *parser, unsigned int id, const struct type_desc *desc,
			 const unsigned char *data, unsigned int len, void *user);

static const char *text_or_empty(const char *text)
{
	return text ? text : "";
}

// A record's text: up to its NUL, never past its length.
static std::string record_text(const unsigned char *data, unsigned int len)
{
	const char *text = reinterpret_cast<const char *>(data);
	return std::string(text, strnlen(text, len));
}

// Log lines quote at most this much of a text taken from the stream.
static int quoted(size_t len)
{
	// The result is an int because the "%.*s" precision takes one; capping it also keeps a huge
	// stream length from being narrowed to a wrong value.
	return len > 200 ? 200 : (int)len;
}

// Dumps at most want bytes, fewer when less data is left, so callers near the end of the stream
// need no check of their own.
static void hexdump(suunto_eonsteel_parser_t *parser, const char *label, const unsigned char *data,
		    size_t avail, unsigned int want)
{
	HEXDUMP(parser->base.context, DC_LOGLEVEL_DEBUG, label, data,
		avail < want ? (unsigned int)avail : want);
}

// traverse_data refills the table right after this call, so a freed slot has to test as not
// present, or a walk would see descriptors from the one before.
static void desc_free_all(suunto_eonsteel_parser_t *parser)
{
	for (auto &desc : parser->type_desc)
		desc_free(&desc);
}

// Builds a group from a path that is a comma-separated list of type numbers. With members of 2
// bytes each, "3,4" gives size 4 and a kinds list holding the kind of type 3, then that of type 4.
// The order matters, since the sample walk reads a record's values by going down this list. The
// descriptor must come in with size and kinds zeroed.
static void fill_in_group_details(suunto_eonsteel_parser_t *parser, struct type_desc *desc)
{
	dc_context_t *context = parser->base.context;
	const char *grp = desc->path;
	const char *p = grp;
	unsigned int count = 0;
	for (;;) {
		char *end = nullptr;
		long index = strtol(p, &end, 10);
		// end == p means no digits were read, as with an empty item after a trailing comma. The
		// range check must come before the index is used on the table.
		if (end == p || index < 0 || index >= MAXTYPE) {
			ERROR(context, "Group type descriptor '%s' does not parse", grp);
			return;
		}
		// Members are looked up in the table as it stands now, so the stream has to describe them
		// before the group that names them.
		const struct type_desc *member = &parser->type_desc[index];
		if (!desc_present(member)) {
			ERROR(context, "Group type descriptor '%s' has undescribed index %ld", grp, index);
			return;
		}
		// A member of unknown size would make the offsets of the values after it impossible to
		// work out.
		if (member->size == 0) {
			ERROR(context, "Group type descriptor '%s' uses unsized sub-entry '%s'", grp,
			      text_or_empty(member->path));
			return;
		}
		if (member->kinds[0] == ES_NONE) {
			ERROR(context, "Group type descriptor '%s' has non-enumerated sub-entry '%s'", grp,
			      text_or_empty(member->path));
			return;
		}
		// A second kind shows that the member is itself a group. Only kinds[0] is copied below, so
		// nesting would lose the rest of its values.
		if (member->kinds[1] != ES_NONE) {
			ERROR(context, "Group type descriptor '%s' has a recursive group sub-entry '%s'", grp,
			      text_or_empty(member->path));
			return;
		}
		// The kinds list keeps a terminating 0.
		if (count >= MAXKINDS - 1) {
			ERROR(context, "Group type descriptor '%s' has too many sub-entries", grp);
			return;
		}
		desc->size += member->size;
		desc->kinds[count++] = member->kinds[0];
		if (*end == '\0')
			return;
		if (*end != ',') {
			ERROR(context, "Group type descriptor '%s' has unparseable index %ld", grp, index);
			return;
		}
		p = end + 1;
	}
}

// A path that starts with a digit is a group's member list; other paths name a single value, whose
// size comes from its format and whose kind comes from its path. A kind of ES_NONE later sends the
// record to the header fields instead of the samples.
static void fill_in_desc_details(suunto_eonsteel_parser_t *parser, struct type_desc *desc)
{
	if (desc->path == nullptr)
		return;
	if (desc->path[0] >= '0' && desc->path[0] <= '9') {
		fill_in_group_details(parser, desc);
		return;
	}
	desc->size = lookup_descriptor_size(desc->format);
	desc->kinds[0] = (unsigned char)lookup_descriptor_type(desc->path);
}

// Takes a descriptor text (lines "<Xyz>value") into the slot of its type number.
static void record_type(suunto_eonsteel_parser_t *parser, unsigned int type, const char *text, size_t size)
{
	dc_context_t *context = parser->base.context;
	struct type_desc desc = {};
	const char *p = text;
	// Stops at a NUL inside the text, and at size when there is none, so the line loop cannot
	// leave the record.
	const char *end = text + strnlen(text, size);
	while (p < end) {
		const char *newline = static_cast<const char *>(memchr(p, '\n', (size_t)(end - p)));
		size_t len = newline ? (size_t)(newline - p) : (size_t)(end - p);
		// Five characters are the smallest valid line: the tag in its brackets with an empty
		// value. The length test comes first so that p[4] is there to read.
		if (len < 5 || p[0] != '<' || p[4] != '>') {
			ERROR(context, "Unexpected type description: %.*s", quoted(len), p);
			desc_free(&desc);
			return;
		}
		char **slot = nullptr;
		// Only the first letter of the tag is checked. 'P' and 'G' share the path slot, and
		// fill_in_desc_details tells them apart by the leading digit.
		switch (p[1]) {
		case 'P':
		case 'G':
			slot = &desc.path;
			break;
		case 'F':
			slot = &desc.format;
			break;
		case 'M':
			slot = &desc.modifier;
			break;
		default:
			ERROR(context, "Unknown type descriptor: %.*s", quoted(len), p);
			desc_free(&desc);
			return;
		}
		// A repeated tag replaces the earlier value. The first time round the slot is null, which
		// free accepts. A line of 8 characters leaves a value of 3 after the five-character tag.
		free(*slot);
		*slot = strndup(p + 5, len - 5);
		if (*slot == nullptr) {
			ERROR(context, "Failed to allocate memory.");
			desc_free(&desc);
			return;
		}
		if (newline == nullptr)
			break;
		p = newline + 1;
	}

	// Tested after the lines are read so that the message can quote them.
	if (type >= MAXTYPE) {
		ERROR(context, "Type out of range (%04x: '%s' '%s' '%s')", type, text_or_empty(desc.path),
		      text_or_empty(desc.format), text_or_empty(desc.modifier));
		desc_free(&desc);
		return;
	}
	// Runs before the old slot is freed, so the new descriptor is complete when it enters the
	// table.
	fill_in_desc_details(parser, &desc);
	// The stream may describe a type again, and the later descriptor wins. The copy that follows
	// hands the texts over to the table, so the local desc must not be freed after it.
	desc_free(&parser->type_desc[type]);
	parser->type_desc[type] = desc;
}

// One entry: a descriptor, then the data records up to the next entry. Gives the bytes it took, or
// false when the walk cannot go on.
static bool traverse_entry(suunto_eonsteel_parser_t *parser, const unsigned char *p, size_t size,
			   record_fn callback, void *user, size_t *taken)
{
	dc_context_t *context = parser->base.context;
	// A zero byte opens an entry. The caller passes more than 4 bytes, so this byte and the length
	// byte after it can be read unchecked.
	if (p[0] != 0) {
		hexdump(parser, "next", p, size, 8);
		ERROR(context, "Bad dive entry (%02x)", p[0]);
		return false;
	}

	size_t head = 2;
	size_t length = p[1];
	// A length byte of 0xFF means that the real length follows in 4 little-endian bytes, which
	// makes the head 6 bytes instead of 2.
	if (length == 0xFF) {
		if (size < 6) {
			ERROR(context, "Dive entry ends inside its descriptor length");
			return false;
		}
		length = array_uint32_le(p + 2);
		head = 6;
	}
	// The length covers the type number, the text and its NUL.
	if (length < 3 || length > size - head) {
		ERROR(context, "Bad descriptor length (%zu, %zu bytes left)", length, size - head);
		return false;
	}
	unsigned int type = array_uint16_le(p + head);
	const char *text = reinterpret_cast<const char *>(p + head + 2);
	// A length of 3 holds only the type number and the NUL, so there would be no first character
	// to test.
	if (length == 3 || text[0] != '<') {
		hexdump(parser, "bad", p, size, 16);
		return false;
	}
	// The text is the length less 2 type bytes and the NUL. With a length byte of 10 the text has
	// 7 bytes, and the data records start at offset 12.
	record_type(parser, type, text, length - 3);

	size_t pos = head + length;
	const unsigned char *last = nullptr;
	// A zero where a record id would stand is the start of the next entry, so it ends this one and
	// is left for traverse_data to read.
	while (pos < size && p[pos] != 0) {
		size_t start = pos;
		size_t len = 0;
		unsigned int id = p[pos++];
		bool whole = true;
		// Ids too large for one byte follow a 0xFF marker as 16 bits; the bytes FF 2C 01 give id
		// 300.
		if (id == 0xFF) {
			whole = size - pos >= 2;
			if (whole) {
				id = array_uint16_le(p + pos);
				pos += 2;
			}
		}
		if (whole) {
			whole = size - pos >= 1;
			if (whole)
				len = p[pos++];
		}
		// The length has its own 0xFF escape, to 32 bits, independent of the id's. A length of
		// exactly 255 therefore needs the long form.
		if (whole && len == 0xFF) {
			hexdump(parser, "len-ff", p + start, size - start, 8);
			whole = size - pos >= 4;
			if (whole) {
				len = array_uint32_le(p + pos);
				pos += 4;
			}
		}
		// Comparing with the bytes left, rather than adding len to pos, cannot overflow even for a
		// huge 32-bit length.
		if (!whole || len > size - pos) {
			ERROR(context, "Dive record runs past the end of the data");
			return false;
		}

		// An id without a descriptor is dumped and stepped over, since its length is known anyway;
		// the walk goes on with the record after it.
		const struct type_desc *desc = id < MAXTYPE ? &parser->type_desc[id] : nullptr;
		if (desc && desc_present(desc)) {
			if (callback(parser, id, desc, p + pos, (unsigned int)len, user) < 0)
				return false;
		} else {
			if (last)
				hexdump(parser, "last", last, size - (size_t)(last - p), 16);
			hexdump(parser, "this", p + start, size - start, 16);
		}
		last = p + start;
		pos += len;
	}
	*taken = pos;
	return true;
}

// Walks every record of the stream, rebuilding the descriptor table as it goes, so that every walk
// sees the same descriptors at the same place.
static void traverse_data(suunto_eonsteel_parser_t *parser, record_fn callback, void *user)
{
	const unsigned char *data = parser->base.data;
	size_t size = parser->base.size;
	desc_free_all(parser);
	// The 4-byte start time stands before the file, which puts the "SBEM" mark at offset 4 and the
	// first entry at 12. Data that is missing, short or unmarked gives an empty table and no
	// callbacks.
	if (data == nullptr || size < 12 || memcmp(data + 4, "SBEM", 4) != 0)
		return;
	size_t pos = 12;
	// More than 4 bytes must be left, which covers the two that traverse_entry reads without
	// checking. The subtraction cannot wrap, as pos grows by no more than the bytes left.
	while (size - pos > 4) {
		size_t taken = 0;
		// A broken entry ends the walk without an error to the caller, so what was gathered up to
		// there is kept.
		if (!traverse_entry(parser, data + pos, size - pos, callback, user, &taken))
			break;
		pos += taken;
	}
}

// Header fields ---------------------------------------------------------------------------------

static void add_string(suunto_eonsteel_parser_t *parser, const char *desc, const char *value)
{
	struct field_cache *cache = &parser->cache;
	cache->initialized |= 1u << DC_FIELD_STRING;
	for (auto &slot : cache->strings) {
		// Slots fill in the order the stream gives the texts, which is the order a caller sees
		// when counting up the index.
		if (slot.desc == nullptr) {
			dc_parser_string_field(&parser->base, &slot, desc, value);
			return;
		}
	}
}

static void add_string_fmt(suunto_eonsteel_parser_t *parser, const char *desc, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static void add_string_fmt(suunto_eonsteel_parser_t *parser, const char *desc, const char *format, ...)
{
	char text[255]; // at most 254 characters
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(text, sizeof(text), format, ap);
	va_end(ap);
	// On a formatting error the buffer's content cannot be relied on, so an empty text is stored.
	if (n < 0)
		text[0] = '\0';
	add_string(parser, desc, text);
}

static double get_le32_float(const unsigned char *data)
{
	unsigned int bits = array_uint32_le(data);
	float value;
	// Copies the bits instead of casting the pointer, which would break the aliasing rules. The
	// bits 0x41200000 come out as 10.0.
	memcpy(&value, &bits, sizeof(value));
	return value;
}

// The gas the latest gas state added, or null before the first.
static int current_gas(const struct field_cache *cache)
{
	// With 3 gases this gives slot 2. Before the first it gives -1, which callers test for before
	// they index an array.
	return cache->ngases ? (int)cache->ngases - 1 : -1;
}

// Opens the slot for a new gas. The oxygen, helium and tank records that follow go to the latest
// slot, so the state record has to come before them.
static void add_gas_type(suunto_eonsteel_parser_t *parser, const struct type_desc *desc, unsigned int value)
{
	struct field_cache *cache = &parser->cache;
	cache->initialized |= (1u << DC_FIELD_GASMIX_COUNT) | (1u << DC_FIELD_TANK_COUNT);
	if (cache->ngases >= MAXGASES)
		return;
	// An unknown or unreadable type keeps this value and still takes a slot. Skipping it would put
	// the gas's later records on the gas before it and shift the numbers that gas switches refer
	// to.
	unsigned int info = 1;
	std::string name;
	if (!lookup_enum(desc, value, name)) {
		DEBUG(parser->base.context, "Unable to look up gas type %u in %s", value,
		      text_or_empty(desc->format));
	} else if (strcasecmp(name.c_str(), "Diluent") == 0) {
		info = 5;
	} else if (strcasecmp(name.c_str(), "Oxygen") == 0) {
		info = 9;
	} else if (strcasecmp(name.c_str(), "None") == 0) {
		info = 0;
	} else if (strcasecmp(name.c_str(), "Primary") == 0) {
		info = 1;
	} else {
		DEBUG(parser->base.context, "Unknown gas type %u (%s)", value, name.c_str());
	}
	unsigned int gas = cache->ngases++;
	cache->tankinfo[gas] = info;
}

// Takes the path after "Gases", so the name starts with '+' or '.'. The '+' form is the one that
// adds a gas; the '.' forms fill in the gas added last.
static void traverse_gas_fields(suunto_eonsteel_parser_t *parser, const char *name,
				const struct type_desc *desc, const unsigned char *data, unsigned int len)
{
	struct field_cache *cache = &parser->cache;
	int gas = current_gas(cache);

	if (strcmp(name, "+Gas.State") == 0) {
		if (len >= 1)
			add_gas_type(parser, desc, data[0]);
	} else if (strcmp(name, ".Gas.Oxygen") == 0 || strcmp(name, ".Gas.Helium") == 0) {
		cache->initialized |= 1u << DC_FIELD_GASMIX;
		if (len >= 1 && gas >= 0) {
			// The sixth character is 'O' or 'H' here, the first letter of the gas. The byte is a
			// percentage: 32 is stored as 0.32.
			if (name[5] == 'O')
				cache->gasmix[gas].oxygen = data[0] / 100.0;
			else
				cache->gasmix[gas].helium = data[0] / 100.0;
		}
	} else if (strcmp(name, ".Gas.TransmitterID") == 0) {
		add_string(parser, "Transmitter ID", record_text(data, len).c_str());
	} else if (strcmp(name, ".Gas.TankSize") == 0) {
		cache->initialized |= 1u << DC_FIELD_TANK;
		if (len >= 4 && gas >= 0)
			cache->tanksize[gas] = get_le32_float(data);
	} else if (strcmp(name, ".Gas.TankFillPressure") == 0) {
		if (len >= 4 && gas >= 0)
			cache->tankfillpressure[gas] = get_le32_float(data);
	} else if (strcmp(name, ".Gas.TransmitterStartBatteryCharge") == 0) {
		// A charge of 0 gives no text.
		if (len >= 1 && data[0])
			add_string_fmt(parser, "Transmitter Battery at start", "%d %%", data[0]);
	} else if (strcmp(name, ".Gas.TransmitterEndBatteryCharge") == 0) {
		if (len >= 1 && data[0])
			add_string_fmt(parser, "Transmitter Battery at end", "%d %%", data[0]);
	}
}

// Seconds as hours and minutes.
static void add_time_string(suunto_eonsteel_parser_t *parser, const char *desc, unsigned int seconds)
{
	// Seconds left over are cut off: 5430 seconds are 1 hour and 90 - 60 = 30 minutes, shown as
	// "1:30".
	add_string_fmt(parser, desc, "%u:%02u", seconds / 3600, seconds / 60 % 60);
}

static void traverse_diving_fields(suunto_eonsteel_parser_t *parser, const char *name,
				   const struct type_desc *desc, const unsigned char *data, unsigned int len)
{
	struct field_cache *cache = &parser->cache;
	if (starts_with(name, "Gases")) {
		traverse_gas_fields(parser, name + strlen("Gases"), desc, data, len);
	} else if (strcmp(name, "SurfacePressure") == 0) {
		if (len >= 4) {
			// Scaled down by 100000, so a stored 101300 becomes 1.013. The setpoints below use the
			// same scale.
			cache->surface_pressure = array_uint32_le(data) / 100000.0;
			cache->initialized |= 1u << DC_FIELD_ATMOSPHERIC;
		}
	} else if (strcmp(name, "Algorithm") == 0) {
		add_string(parser, "Deco algorithm", record_text(data, len).c_str());
	} else if (strcmp(name, "DiveMode") == 0) {
		std::string mode = record_text(data, len);
		// Matches by prefix, so a longer mode name that begins with "CCR" counts as well. For
		// other modes the field bit stays clear, and only the text tells the mode.
		if (starts_with(mode.c_str(), "CCR")) {
			cache->divemode = DC_DIVEMODE_CC;
			cache->initialized |= 1u << DC_FIELD_DIVEMODE;
		}
		add_string(parser, "Dive Mode", mode.c_str());
	} else if (strcmp(name, "Conservatism") == 0) {
		if (len >= 1)
			add_string_fmt(parser, "Personal Adjustment", "P%d", (signed char)data[0]);
	} else if (strcmp(name, "LowSetPoint") == 0) {
		if (len >= 4)
			cache->lowsetpoint = array_uint32_le(data) / 100000.0;
	} else if (strcmp(name, "HighSetPoint") == 0) {
		if (len >= 4)
			cache->highsetpoint = array_uint32_le(data) / 100000.0;
	} else if (strcmp(name, "DesaturationTime") == 0) {
		if (len >= 4)
			add_time_string(parser, "Desaturation Time", array_uint32_le(data));
	} else if (strcmp(name, "SurfaceTime") == 0) {
		if (len >= 4)
			add_time_string(parser, "Surface Time", array_uint32_le(data));
	}
}

static void traverse_header_fields(suunto_eonsteel_parser_t *parser, const char *name,
				   const struct type_desc *desc, const unsigned char *data, unsigned int len)
{
	struct field_cache *cache = &parser->cache;
	if (strcmp(name, "Depth.Max") == 0) {
		// Raises the maximum, but only sampled depths make it a field.
		if (len >= 4) {
			double depth = get_le32_float(data);
			if (depth > cache->maxdepth)
				cache->maxdepth = depth;
		}
	} else if (strcmp(name, "DateTime") == 0) {
		add_string(parser, "Dive ID", record_text(data, len).c_str());
	} else if (starts_with(name, "Diving.")) {
		traverse_diving_fields(parser, name + strlen("Diving."), desc, data, len);
	}
}

static void traverse_device_fields(suunto_eonsteel_parser_t *parser, const char *name,
				   const unsigned char *data, unsigned int len)
{
	static const struct {
		const char *path;
		const char *desc;
	} texts[] = {
	    {"SerialNumber", "Serial"},
	    {"Info.HW", "HW Version"},
	    {"Info.SW", "FW Version"},
	    {"Info.BatteryAtStart", "Battery at start"},
	    {"Info.BatteryAtEnd", "Battery at end"},
	};
	for (const auto &row : texts) {
		if (strcmp(name, row.path) == 0) {
			add_string(parser, row.desc, record_text(data, len).c_str());
			return;
		}
	}
}

// The first of several steps that each strip a path prefix and pass on the rest. A path of
// "sml.DeviceLog.Header.Diving.Gases.Gas.Oxygen" reaches traverse_gas_fields as ".Gas.Oxygen".
// Paths under other prefixes are ignored.
static void traverse_dynamic_fields(suunto_eonsteel_parser_t *parser, const struct type_desc *desc,
				    const unsigned char *data, unsigned int len)
{
	static const char devicelog[] = "sml.DeviceLog.";
	const char *path = desc->path;
	if (path == nullptr || !starts_with(path, devicelog))
		return;
	path += strlen(devicelog);
	if (starts_with(path, "Device."))
		traverse_device_fields(parser, path + strlen("Device."), data, len);
	else if (starts_with(path, "Header."))
		traverse_header_fields(parser, path + strlen("Header."), desc, data, len);
}

// The leading time and depth values of a sample record.
static void traverse_sample_fields(suunto_eonsteel_parser_t *parser, const struct type_desc *desc,
				   const unsigned char *data, unsigned int len)
{
	struct field_cache *cache = &parser->cache;
	unsigned int used = 0;
	for (int i = 0; i < MAXKINDS; i++) {
		int kind = desc->kinds[i];
		// Stops at the first other kind, so time and depth count only when they lead the record.
		// used never passes len, which keeps the unsigned subtraction from wrapping.
		if ((kind != ES_TIME && kind != ES_DEPTH) || len - used < 2)
			return;
		unsigned int value = array_uint16_le(data + used);
		used += 2;
		if (kind == ES_TIME) {
			// Sample times are steps since the previous sample, so their sum is the dive time.
			cache->divetime += value;
		} else if (value != 0xFFFF) {
			double depth = value / 100.0;
			if (depth > cache->maxdepth)
				cache->maxdepth = depth;
			cache->initialized |= 1u << DC_FIELD_MAXDEPTH;
		}
	}
}

static int traverse_fields(suunto_eonsteel_parser_t *parser, unsigned int, const struct type_desc *desc,
			   const unsigned char *data, unsigned int len, void *)
{
	// A descriptor with a known first kind is a sample; one without is looked at by its path.
	if (desc->kinds[0] != ES_NONE)
		traverse_sample_fields(parser, desc, data, len);
	else
		traverse_dynamic_fields(parser, desc, data, len);
	return 0;
}

static void initialize_field_caches(suunto_eonsteel_parser_t *parser)
{
	struct field_cache *cache = &parser->cache;
	// The texts of the string slots belong to the parser base and live as long as the parser.
	memset(cache, 0, sizeof(*cache));
	// Open circuit is assumed until the header says otherwise. This has to follow the memset and
	// come before the walk, which may change it.
	cache->divemode = DC_DIVEMODE_OC;
	cache->initialized = 1u << DC_FIELD_DIVETIME;
	traverse_data(parser, traverse_fields, nullptr);
	// Divided once at the end, so fractions of a second in the single steps are not lost: 1500 +
	// 1500 ms gives 3 seconds, not 2.
	cache->divetime /= 1000;
}

static void show_all_descriptors(suunto_eonsteel_parser_t *parser)
{
	dc_context_t *context = parser->base.context;
	for (int i = 0; i < MAXTYPE; i++) {
		const struct type_desc *desc = &parser->type_desc[i];
		if (desc->path == nullptr)
			continue;
		DEBUG(context, "Descriptor %d: '%s', size %d bytes", i, desc->path, (int)desc->size);
		if (desc->format)
			DEBUG(context, "    format '%s'", desc->format);
		if (desc->modifier)
			DEBUG(context, "    mod '%s'", desc->modifier);
		for (int k = 0; k < MAXKINDS; k++)
			if (desc->kinds[k])
				DEBUG(context, "    %d: %d (%s)", k, desc->kinds[k],
				      desc_type_name(desc->kinds[k]));
	}
}

// Samples ---------------------------------------------------------------------------------------

struct sample_data {
	dc_sample_callback_t callback;
	void *userdata;
	// Summed in milliseconds over all samples and divided only when reported, for the same reason
	// as the dive time.
	unsigned int time; // ms
	// Texts of the latest event types; an empty optional is none.
	bool has_state, has_notify, has_warning, has_alarm;
	std::string state, notify, warning, alarm;
	// Cylinder number from the stream, counted from 1; 0 means none seen yet. It is kept from
	// record to record until another number arrives.
	unsigned int gasnr;
	// Of the current record.
	unsigned int tts;
	int ndl; // -1: none
	double ceiling;
};

static void emit(const sample_data *info, dc_sample_type_t type, const dc_sample_value_t &value)
{
	// A null callback is allowed; the walk then runs without reporting anything.
	if (info->callback)
		info->callback(type, value, info->userdata);
}

static void emit_event(const sample_data *info, unsigned int type, const char *name, unsigned int flags,
		       unsigned int value)
{
	dc_sample_value_t sample = {};
	sample.event.type = type;
	sample.event.time = 0;
	sample.event.name = name;
	sample.event.flags = flags;
	sample.event.value = value;
	emit(info, DC_SAMPLE_EVENT, sample);
}

static void string_event(const sample_data *info, bool has_text, const std::string &text, unsigned int active,
			 unsigned int severity)
{
	if (!has_text)
		return;
	// The severity goes in above the two lowest bits, so an active warning with severity 3 adds 12
	// to the begin flag. An active byte of 0 ends the event.
	unsigned int flags = (active ? SAMPLE_FLAGS_BEGIN : SAMPLE_FLAGS_END) | severity << 2;
	// The name points into the sample_data string, which the next text of that type overwrites, so
	// a callback that keeps it has to copy it.
	emit_event(info, SAMPLE_EVENT_STRING, text.c_str(), flags, 0);
}

static void sample_setpoint_type(suunto_eonsteel_parser_t *parser, const sample_data *info,
				 const struct type_desc *desc, unsigned int value)
{
	dc_context_t *context = parser->base.context;
	std::string type;
	if (!lookup_enum(desc, value, type)) {
		DEBUG(context, "sample_setpoint_type(%u) did not match anything in %s", value,
		      text_or_empty(desc->format));
		return;
	}
	// The stream names the setpoint by a word, and the value comes from the cache: low and high
	// from the header, custom from the latest ES_SETPOINT_PO2 value. That value must come first in
	// the stream to be used here.
	dc_sample_value_t sample = {};
	if (strcasecmp(type.c_str(), "Low") == 0)
		sample.setpoint = parser->cache.lowsetpoint;
	else if (strcasecmp(type.c_str(), "High") == 0)
		sample.setpoint = parser->cache.highsetpoint;
	else if (strcasecmp(type.c_str(), "Custom") == 0)
		sample.setpoint = parser->cache.customsetpoint;
	else {
		DEBUG(context, "sample_setpoint_type(%u) unknown type '%s'", value, type.c_str());
		return;
	}
	emit(info, DC_SAMPLE_SETPOINT, sample);
}

// One value of a kind, whose bytes are known to be there.
static void handle_sample_type(suunto_eonsteel_parser_t *parser, sample_data *info,
			       const struct type_desc *desc, int kind, const unsigned char *data)
{
	dc_sample_value_t sample = {};
	// Only the kind's own bytes are there.
	unsigned int u16 = kind_size(kind) >= 2 ? array_uint16_le(data) : data[0];
	switch (kind) {
	case ES_TIME:
		// Added before the callback, so the reported time is the end of the step: steps of 1500 ms
		// are reported as 1, 3, 4 and 6 seconds.
		info->time += u16;
		sample.time = info->time / 1000;
		emit(info, DC_SAMPLE_TIME, sample);
		break;
	case ES_DEPTH:
		if (u16 != 0xFFFF) {
			sample.depth = u16 / 100.0;
			emit(info, DC_SAMPLE_DEPTH, sample);
		}
		break;
	case ES_TEMP:
		// The value is signed, in tenths of a degree. Anything below -3000 would be colder than
		// -300 degrees, which no reading can be, and is dropped; 215 gives 21.5.
		if ((signed short)u16 >= -3000) {
			sample.temperature = (signed short)u16 / 10.0;
			emit(info, DC_SAMPLE_TEMPERATURE, sample);
		}
		break;
	case ES_NDL:
		// A negative value means that there is no limit to report. It stays in info, where
		// traverse_samples reads it to decide on a decompression stop.
		info->ndl = (signed short)u16;
		if (info->ndl >= 0) {
			sample.deco.type = DC_DECO_NDL;
			sample.deco.time = (unsigned int)info->ndl;
			sample.deco.depth = 0;
			emit(info, DC_SAMPLE_DECO, sample);
		}
		break;
	case ES_CEILING:
		// Only stored: ceiling and ascent time belong to one deco sample, which traverse_samples
		// sends once the whole record is read.
		if (u16 != 0xFFFF)
			info->ceiling = u16 / 100.0;
		break;
	case ES_TTS:
		if (u16 != 0xFFFF)
			info->tts = u16;
		break;
	case ES_HEADING:
		if (u16 != 0xFFFF)
			emit_event(info, SAMPLE_EVENT_HEADING, nullptr, 0, u16);
		break;
	case ES_ABSPRESSURE:
	case ES_GASTIME:
	case ES_VENTILATION:
		break;
	case ES_GASNR:
		info->gasnr = data[0];
		break;
	case ES_PRESSURE:
		// Without a cylinder number there is no tank to give the pressure to.
		if (u16 != 0xFFFF && info->gasnr > 0) {
			sample.pressure.tank = info->gasnr - 1;
			sample.pressure.value = u16 / 100.0;
			emit(info, DC_SAMPLE_PRESSURE, sample);
		}
		break;
	case ES_STATE:
		// Remembers the text only. The matching active value sends the event, so the type has to
		// come first; a failed lookup turns the event off rather than reusing the old text.
		// Notify, warning and alarm work the same way.
		info->has_state = lookup_enum(desc, data[0], info->state);
		break;
	case ES_STATE_ACTIVE:
		string_event(info, info->has_state, info->state, data[0], 1);
		break;
	case ES_NOTIFY:
		info->has_notify = lookup_enum(desc, data[0], info->notify);
		break;
	case ES_NOTIFY_ACTIVE:
		string_event(info, info->has_notify, info->notify, data[0], 2);
		break;
	case ES_WARNING:
		info->has_warning = lookup_enum(desc, data[0], info->warning);
		break;
	case ES_WARNING_ACTIVE:
		string_event(info, info->has_warning, info->warning, data[0], 3);
		break;
	case ES_ALARM:
		info->has_alarm = lookup_enum(desc, data[0], info->alarm);
		break;
	case ES_ALARM_ACTIVE:
		string_event(info, info->has_alarm, info->alarm, data[0], 4);
		break;
	case ES_BOOKMARK:
		emit_event(info, SAMPLE_EVENT_BOOKMARK, nullptr, 0, u16);
		break;
	case ES_GASSWITCH:
		// Gas numbers start at 1. The upper bound keeps the index within the gases the header walk
		// counted, so a caller can pass it to DC_FIELD_GASMIX.
		if (u16 != 0 && u16 <= parser->cache.ngases) {
			sample.gasmix = u16 - 1;
			emit(info, DC_SAMPLE_GASMIX, sample);
		}
		break;
	case ES_SETPOINT_TYPE:
		sample_setpoint_type(parser, info, desc, data[0]);
		break;
	case ES_SETPOINT_PO2:
		// Reads 4 bytes, so kind_size must report at least 4 for this kind. Nothing is sent until
		// a setpoint type asks for the custom value.
		parser->cache.customsetpoint = array_uint32_le(data) / 100000.0;
		break;
	case ES_SETPOINT_AUTOMATIC:
		DEBUG(parser->base.context, "sample_setpoint_automatic(%u)", data[0]);
		break;
	default:
		break;
	}
}

static int traverse_samples(suunto_eonsteel_parser_t *parser, unsigned int, const struct type_desc *desc,
			    const unsigned char *data, unsigned int len, void *user)
{
	dc_context_t *context = parser->base.context;
	auto *info = static_cast<sample_data *>(user);
	const char *path = text_or_empty(desc->path);

	// A short record is logged but not dropped; the values that fit are still used.
	if (len < desc->size)
		ERROR(context, "Got %d bytes of data for '%s' that wants %d bytes", (int)len, path,
		      (int)desc->size);

	// These describe one record only. Without the reset, a stop from an earlier sample would be
	// reported again for records that carry no deco values.
	info->ndl = -1;
	info->tts = 0;
	info->ceiling = 0;

	unsigned int used = 0;
	for (int i = 0; i < MAXKINDS; i++) {
		int kind = desc->kinds[i];
		unsigned int bytes = kind_size(kind);
		// The zero that ends the kinds list has no size, so it ends the loop. A header record
		// leaves at once this way and reports nothing.
		if (bytes == 0)
			break;
		if (len - used < bytes) {
			ERROR(context, "Wanted %d bytes of data, only had %d bytes ('%s' idx %d)", (int)bytes,
			      (int)(len - used), path, i);
			break;
		}
		handle_sample_type(parser, info, desc, kind, data + used);
		used += bytes;
	}

	// Decided after the loop, because the limit, ascent time and ceiling are separate values of
	// the record. With no limit, tts 300 and ceiling 3.0, one stop of depth 3.0 and time 300 is
	// sent. If both are zero, nothing is.
	if (info->ndl < 0 && (info->tts != 0 || info->ceiling != 0)) {
		dc_sample_value_t sample = {};
		sample.deco.type = DC_DECO_DECOSTOP;
		sample.deco.time = info->tts;
		sample.deco.depth = info->ceiling;
		emit(info, DC_SAMPLE_DECO, sample);
	}

	// Requiring used to be nonzero keeps header records, which have no sample kinds, from being
	// logged here.
	if (used && used < len)
		ERROR(context, "Entry for '%s' had %d bytes, only used %d", path, (int)len, (int)used);
	return 0;
}

// The parser operations --------------------------------------------------------------------------

extern "C" dc_status_t suunto_eonsteel_parser_create(dc_parser_t **out, dc_context_t *context, unsigned int)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<suunto_eonsteel_parser_t>(
	    dc_parser_allocate(context, &suunto_eonsteel_parser_vtable));
	if (parser == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	parser->cache.divemode = DC_DIVEMODE_OC;
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

static dc_status_t suunto_eonsteel_parser_destroy(dc_parser_t *abstract)
{
	// Frees the descriptor texts the table owns; the parser record itself is not freed here.
	desc_free_all(driver_record<suunto_eonsteel_parser_t>(abstract));
	return DC_STATUS_SUCCESS;
}

static dc_status_t suunto_eonsteel_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<suunto_eonsteel_parser_t>(abstract);
	// The walk reads the data pointer and size from the parser base, not from the arguments, so
	// the base must already hold the new data when this is called.
	initialize_field_caches(parser);
	// Has to follow the walk, which fills the table being logged.
	show_all_descriptors(parser);
	return DC_STATUS_SUCCESS;
}

static dc_status_t suunto_eonsteel_parser_get_datetime(dc_parser_t *abstract, dc_datetime_t *datetime)
{
	if (abstract->data == nullptr || abstract->size < 4)
		return DC_STATUS_UNSUPPORTED;
	dc_datetime_t dt;
	// The start time is read as seconds since 1970 and broken down without any zone shift, then
	// marked as having no time zone. A null datetime still gets the status of the conversion.
	if (dc_datetime_gmtime(&dt, array_uint32_le(abstract->data)) == nullptr)
		return DC_STATUS_DATAFORMAT;
	dt.timezone = DC_TIMEZONE_NONE;
	if (datetime)
		*datetime = dt;
	return DC_STATUS_SUCCESS;
}

static dc_status_t suunto_eonsteel_parser_get_field(dc_parser_t *abstract, dc_field_type_t type,
						    unsigned int flags, void *value)
{
	auto *parser = driver_record<suunto_eonsteel_parser_t>(abstract);
	const struct field_cache *cache = &parser->cache;

	// Shifting a 32-bit value by 32 or more is undefined, so the type is checked before it is used
	// as a bit number.
	if ((unsigned int)type >= 32 || !(cache->initialized & (1u << type)))
		return DC_STATUS_UNSUPPORTED;
	if (value == nullptr)
		return DC_STATUS_INVALIDARGS;

	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = cache->divetime;
		break;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = cache->maxdepth;
		break;
	case DC_FIELD_AVGDEPTH:
		*static_cast<double *>(value) = cache->avgdepth;
		break;
	case DC_FIELD_GASMIX_COUNT:
	case DC_FIELD_TANK_COUNT:
		*static_cast<unsigned int *>(value) = cache->ngases;
		break;
	case DC_FIELD_GASMIX:
		// For gases and tanks flags is the index, counted from 0. An index past the end is an
		// invalid argument, while a text index past the end is answered as unsupported.
		if (flags >= cache->ngases)
			return DC_STATUS_INVALIDARGS;
		*static_cast<dc_gasmix_t *>(value) = cache->gasmix[flags];
		break;
	case DC_FIELD_SALINITY:
		*static_cast<dc_salinity_t *>(value) = cache->salinity;
		break;
	case DC_FIELD_ATMOSPHERIC:
		*static_cast<double *>(value) = cache->surface_pressure;
		break;
	case DC_FIELD_DIVEMODE:
		*static_cast<dc_divemode_t *>(value) = cache->divemode;
		break;
	case DC_FIELD_TANK: {
		if (flags >= cache->ngases)
			return DC_STATUS_INVALIDARGS;
		auto *tank = static_cast<dc_tank_t *>(value);
		// Tank and gas share a slot, so the tank's gas is its own index.
		tank->gasmix = flags;
		// The type may be raised by one below. With a fill pressure set, a size of 11.1 is 0.1
		// away from a whole number, and type 1 becomes 2; a size of 12.0 keeps type 1. A type of 0
		// has its lowest bit clear and is left alone.
		tank->type = (dc_tankinfo_t)cache->tankinfo[flags];
		tank->volume = cache->tanksize[flags];
		tank->workpressure = cache->tankfillpressure[flags];
		// A metric size that is not a whole number of litres was given in cubic feet.
		if (tank->workpressure != 0 && (cache->tankinfo[flags] & 1) &&
		    fabs(tank->volume - nearbyint(tank->volume)) > 0.001)
			tank->type = (dc_tankinfo_t)(cache->tankinfo[flags] + 1);
		break;
	}
	case DC_FIELD_STRING:
		if (flags >= MAXSTRINGS || cache->strings[flags].desc == nullptr)
			return DC_STATUS_UNSUPPORTED;
		*static_cast<dc_field_string_t *>(value) = cache->strings[flags];
		break;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t suunto_eonsteel_parser_samples_foreach(dc_parser_t *abstract,
							  dc_sample_callback_t callback, void *userdata)
{
	auto *parser = driver_record<suunto_eonsteel_parser_t>(abstract);
	sample_data info;
	info.callback = callback;
	info.userdata = userdata;
	info.time = 0;
	// With no texts remembered, an active value that comes before its type sends no event.
	info.has_state = info.has_notify = info.has_warning = info.has_alarm = false;
	info.gasnr = 0;
	info.tts = 0;
	info.ndl = -1;
	info.ceiling = 0;
	// A custom setpoint holds from where the walk meets it.
	parser->cache.customsetpoint = 0;
	// Uses the gas count and the low and high setpoints that set_data left in the cache, and
	// builds the descriptor table anew. A stream that breaks off still gives success, after the
	// samples that could be read.
	traverse_data(parser, traverse_samples, &info);
	return DC_STATUS_SUCCESS;
}
