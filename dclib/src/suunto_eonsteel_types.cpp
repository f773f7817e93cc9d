/*
 * Turns the path and format texts of type descriptors into sample kinds, byte sizes and enum
 * texts. One static table ties path suffixes to kinds and is searched both ways, by suffix for a
 * kind and by kind for a suffix. Nothing is kept between calls: desc_free clears the caller's
 * record and lookup_enum writes to the caller's string.
 */
#include "suunto_eonsteel_types.h"

#include <cstdlib>
#include <cstring>

// A size in a format text beyond this is nonsense; capping it keeps group sizes from overflowing.
#define MAXBITS (1u << 24)

namespace suunto_eonsteel
{

// Path suffixes after "sml.DeviceLog.Samples.Sample." and their kinds; "+Time" only names kind 1.
static const struct {
	const char *suffix;
	int kind;
} type_translation[] = {
    {"+Time", ES_TIME},
    {"Depth", ES_DEPTH},
    {"Temperature", ES_TEMP},
    {"NoDecTime", ES_NDL},
    {"Ceiling", ES_CEILING},
    {"TimeToSurface", ES_TTS},
    {"Heading", ES_HEADING},
    {"DeviceInternalAbsPressure", ES_ABSPRESSURE},
    {"GasTime", ES_GASTIME},
    {"Ventilation", ES_VENTILATION},
    {"Cylinders+Cylinder.GasNumber", ES_GASNR},
    {"Cylinders.Cylinder.Pressure", ES_PRESSURE},
    {"Events+State.Type", ES_STATE},
    {"Events.State.Active", ES_STATE_ACTIVE},
    {"Events+Notify.Type", ES_NOTIFY},
    {"Events.Notify.Active", ES_NOTIFY_ACTIVE},
    {"Events+Warning.Type", ES_WARNING},
    {"Events.Warning.Active", ES_WARNING_ACTIVE},
    {"Events+Alarm.Type", ES_ALARM},
    {"Events.Alarm.Active", ES_ALARM_ACTIVE},
    {"Events.Bookmark.Name", ES_BOOKMARK},
    {"Events.GasSwitch.GasNumber", ES_GASSWITCH},
    {"Events.SetPoint.Type", ES_SETPOINT_TYPE},
    {"Events.Events.SetPoint.PO2", ES_SETPOINT_PO2},
    {"Events.SetPoint.Automatic", ES_SETPOINT_AUTOMATIC},
    {"Events.DiveTimer.Active", ES_NONE},
    {"Events.DiveTimer.Time", ES_NONE},
};

bool starts_with(const char *text, const char *prefix)
{
	return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool desc_present(const struct type_desc *desc)
{
	return desc->path || desc->format || desc->modifier;
}

void desc_free(struct type_desc *desc)
{
	// The texts must come from the malloc family. Zeroing the record afterwards makes a second
	// call harmless and desc_present false.
	free(desc->path);
	free(desc->format);
	free(desc->modifier);
	memset(desc, 0, sizeof(*desc));
}

const char *desc_type_name(int kind)
{
	for (const auto &row : type_translation)
		if (row.kind == kind)
			return row.suffix;
	return "Unknown";
}

// The remainder must equal a table suffix in full: "sml.DeviceLog.Samples.Sample.Depth" leaves
// "Depth" and gives ES_DEPTH. The path must not be null.
int lookup_descriptor_type(const char *path)
{
	const char samples[] = "sml.DeviceLog.Samples";
	if (!starts_with(path, samples))
		return ES_NONE;
	const char *rest = path + strlen(samples);
	// Time joins "Samples" with a plus sign, so the ".Sample." test below would reject it.
	if (strcmp(rest, "+Sample.Time") == 0)
		return ES_TIME;
	if (!starts_with(rest, ".Sample."))
		return ES_NONE;
	rest += strlen(".Sample.");
	// The first row only names the time kind.
	for (size_t i = 1; i < sizeof(type_translation) / sizeof(type_translation[0]); i++)
		if (strcmp(rest, type_translation[i].suffix) == 0)
			return type_translation[i].kind;
	return ES_NONE;
}

unsigned int lookup_descriptor_size(const char *format)
{
	if (format == nullptr)
		return 0;
	if (starts_with(format, "bool") || starts_with(format, "enum"))
		return 1;
	// Has to precede the digit scan, which would read the 8 in "utf8" as a width.
	if (starts_with(format, "utf8"))
		return 0;
	// The first run of digits is the width in bits: "uint16" gives 16 / 8 = 2 bytes, and a format
	// without digits gives 0.
	const char *p = format;
	while (*p && (*p < '0' || *p > '9'))
		p++;
	unsigned int bits = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		bits = bits * 10 + (unsigned int)(*p - '0');
		if (bits > MAXBITS)
			bits = MAXBITS;
	}
	return bits / 8;
}

bool lookup_enum(const struct type_desc *desc, unsigned int value, std::string &text)
{
	const char *format = desc->format;
	if (format == nullptr || !starts_with(format, "enum:"))
		return false;
	const char *p = format + strlen("enum:");
	while (*p) {
		if (*p < '0' || *p > '9') {
			p++;
			continue;
		}
		unsigned int number = (unsigned int)(*p++ - '0');
		if (*p >= '0' && *p <= '9')
			number = number * 10 + (unsigned int)(*p++ - '0');
		// Digits inside a text are passed over unless '=' follows. In "enum:0=Off,1=On" value 1
		// yields "On", which has no comma after it and so runs to the end of the string.
		if (number == value && *p == '=') {
			const char *begin = p + 1;
			const char *end = strchr(begin, ',');
			text.assign(begin, end ? (size_t)(end - begin) : strlen(begin));
			return true;
		}
	}
	return false;
}

unsigned int kind_size(int kind)
{
	switch (kind) {
	case ES_GASNR:
	case ES_STATE:
	case ES_STATE_ACTIVE:
	case ES_NOTIFY:
	case ES_NOTIFY_ACTIVE:
	case ES_WARNING:
	case ES_WARNING_ACTIVE:
	case ES_ALARM:
	case ES_ALARM_ACTIVE:
	case ES_SETPOINT_TYPE:
	case ES_SETPOINT_AUTOMATIC:
		return 1;
	case ES_SETPOINT_PO2:
		return 4;
	default:
		// This range test relies on ES_TIME and ES_BOOKMARK being the first and last real kinds of
		// the enum.
		return kind >= ES_TIME && kind <= ES_BOOKMARK ? 2 : 0;
	}
}

} // namespace suunto_eonsteel
