/*
 * Turns a parser into plain text by asking for the date, then the fields in a fixed order, then
 * the samples, writing a line for each item found. Field queries other than the date and the
 * strings go through get(), which settles whether a value may be printed, and lines are formatted
 * by add(). The sample walk calls sample_cb back with a string as its userdata, so the callback
 * needs no other state. The fixed order and fixed number formats let first_difference() compare
 * two dumps line by line.
 */
#include "sim/parserdump.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <vector>

namespace dcsim
{

namespace
{

// The attribute lets the compiler check the arguments from the third on against the format string
// in the second, so a wrong conversion shows up at build time.
void add(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &out, const char *format, ...)
{
	// vsnprintf keeps at most 511 characters and a terminator, so a longer line, such as a big
	// vendor sample in hex, is cut instead of overrunning the buffer.
	char buf[512];
	va_list ap;
	va_start(ap, format);
	vsnprintf(buf, sizeof buf, format, ap);
	va_end(ap);
	out += buf;
	out += '\n';
}

// Returns true only when the parser filled value, so callers print nothing stale on failure. The
// pointer must have the type that the field writes (unsigned int, double or the matching struct),
// since void * hides a mismatch from the compiler.
bool get(dc_parser_t *parser, std::string &out, dc_field_type_t type, unsigned int index, void *value,
	 const char *name)
{
	dc_status_t rc = dc_parser_get_field(parser, type, index, value);
	if (rc == DC_STATUS_SUCCESS)
		return true;
	if (rc != DC_STATUS_UNSUPPORTED)
		add(out, "%s error %d", name, (int)rc);
	return false;
}

const char *divemode_name(unsigned int mode)
{
	// Indexed by the numeric mode, so the order must follow the enum. The bound check is on an
	// unsigned number, so a negative mode cast to it also ends in "?".
	static const char *names[] = {"freedive", "gauge", "oc", "cc"};
	return mode < 4 ? names[mode] : "?";
}

void sample_cb(dc_sample_type_t type, dc_sample_value_t v, void *userdata)
{
	std::string &out = *static_cast<std::string *>(userdata);
	switch (type) {
	// Time lines start at the margin and the other samples are indented by two spaces, so a reader
	// sees which samples follow which time.
	case DC_SAMPLE_TIME:
		add(out, "time %u", v.time);
		break;
	case DC_SAMPLE_DEPTH:
		add(out, "  depth %.2f", v.depth);
		break;
	case DC_SAMPLE_PRESSURE:
		add(out, "  pressure %u %.2f", v.pressure.tank, v.pressure.value);
		break;
	case DC_SAMPLE_TEMPERATURE:
		add(out, "  temperature %.2f", v.temperature);
		break;
	case DC_SAMPLE_EVENT:
		add(out, "  event type %u time %u flags %u value %u%s%s", v.event.type, v.event.time,
		    v.event.flags, v.event.value, v.event.name ? " name " : "",
		    v.event.name ? v.event.name : "");
		break;
	case DC_SAMPLE_RBT:
		add(out, "  rbt %u", v.rbt);
		break;
	case DC_SAMPLE_HEARTBEAT:
		add(out, "  heartbeat %u", v.heartbeat);
		break;
	case DC_SAMPLE_BEARING:
		add(out, "  bearing %u", v.bearing);
		break;
	case DC_SAMPLE_VENDOR: {
		std::string hex;
		static const char digits[] = "0123456789ABCDEF";
		auto *data = static_cast<const unsigned char *>(v.vendor.data);
		// A null data pointer gives no hex digits, though the line still shows the type and size.
		// A byte 0x3F comes out as "3F", high nibble first.
		for (unsigned int i = 0; data && i < v.vendor.size; ++i) {
			hex += digits[data[i] >> 4];
			hex += digits[data[i] & 0x0F];
		}
		add(out, "  vendor %u %u %s", v.vendor.type, v.vendor.size, hex.c_str());
		break;
	}
	case DC_SAMPLE_SETPOINT:
		add(out, "  setpoint %.2f", v.setpoint);
		break;
	case DC_SAMPLE_PPO2:
		add(out, "  ppo2 %.2f", v.ppo2);
		break;
	case DC_SAMPLE_CNS:
		add(out, "  cns %.3f", v.cns);
		break;
	case DC_SAMPLE_DECO:
		add(out, "  deco %u time %u depth %.2f", v.deco.type, v.deco.time, v.deco.depth);
		break;
	case DC_SAMPLE_GASMIX:
		add(out, "  gasmix %u", v.gasmix);
		break;
	default:
		add(out, "  unknown sample %d", (int)type);
		break;
	}
}

} // namespace

std::string dump_parser(dc_parser_t *parser)
{
	std::string out;
	dc_datetime_t dt = {};
	dc_status_t rc = dc_parser_get_datetime(parser, &dt);
	if (rc == DC_STATUS_SUCCESS) {
		// The offset is printed only when the parser knows one, so a dive without a time zone
		// differs visibly from one at offset 0.
		if (dt.timezone == DC_TIMEZONE_NONE)
			add(out, "datetime %04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour,
			    dt.minute, dt.second);
		else
			add(out, "datetime %04d-%02d-%02d %02d:%02d:%02d tz %d", dt.year, dt.month, dt.day,
			    dt.hour, dt.minute, dt.second, dt.timezone);
	} else if (rc != DC_STATUS_UNSUPPORTED) {
		add(out, "datetime error %d", (int)rc);
	}

	unsigned int u = 0;
	double d = 0;
	if (get(parser, out, DC_FIELD_DIVETIME, 0, &u, "divetime"))
		add(out, "divetime %u", u);
	if (get(parser, out, DC_FIELD_MAXDEPTH, 0, &d, "maxdepth"))
		add(out, "maxdepth %.2f", d);
	if (get(parser, out, DC_FIELD_AVGDEPTH, 0, &d, "avgdepth"))
		add(out, "avgdepth %.2f", d);
	unsigned int ngases = 0;
	if (get(parser, out, DC_FIELD_GASMIX_COUNT, 0, &ngases, "gasmix_count"))
		add(out, "gasmix_count %u", ngases);
	// ngases stays 0 when the count query fails, which skips the loop. The cap of 256 bounds the
	// dump if a parser reports a nonsensical count.
	for (unsigned int i = 0; i < ngases && i < 256; ++i) {
		dc_gasmix_t g = {};
		if (get(parser, out, DC_FIELD_GASMIX, i, &g, "gasmix"))
			add(out, "gasmix %u o2 %.3f he %.3f n2 %.3f", i, g.oxygen, g.helium, g.nitrogen);
	}
	dc_salinity_t s = {};
	if (get(parser, out, DC_FIELD_SALINITY, 0, &s, "salinity"))
		add(out, "salinity %s %.1f", s.type == DC_WATER_SALT ? "salt" : "fresh", s.density);
	if (get(parser, out, DC_FIELD_ATMOSPHERIC, 0, &d, "atmospheric"))
		add(out, "atmospheric %.4f", d);
	if (get(parser, out, DC_FIELD_TEMPERATURE_SURFACE, 0, &d, "temperature_surface"))
		add(out, "temperature_surface %.2f", d);
	if (get(parser, out, DC_FIELD_TEMPERATURE_MINIMUM, 0, &d, "temperature_minimum"))
		add(out, "temperature_minimum %.2f", d);
	if (get(parser, out, DC_FIELD_TEMPERATURE_MAXIMUM, 0, &d, "temperature_maximum"))
		add(out, "temperature_maximum %.2f", d);
	unsigned int ntanks = 0;
	if (get(parser, out, DC_FIELD_TANK_COUNT, 0, &ntanks, "tank_count"))
		add(out, "tank_count %u", ntanks);
	for (unsigned int i = 0; i < ntanks && i < 256; ++i) {
		dc_tank_t t = {};
		if (get(parser, out, DC_FIELD_TANK, i, &t, "tank"))
			add(out, "tank %u gasmix %u type %u volume %.2f work %.2f begin %.2f end %.2f", i,
			    t.gasmix, t.type, t.volume, t.workpressure, t.beginpressure, t.endpressure);
	}
	dc_divemode_t mode = DC_DIVEMODE_OC;
	if (get(parser, out, DC_FIELD_DIVEMODE, 0, &mode, "divemode"))
		add(out, "divemode %s", divemode_name((unsigned int)mode));
	// Strings have no count to ask for, so the loop probes upward. It bypasses get(), so the
	// failure that ends the list leaves no error line, and a null desc or value stops it before
	// reaching %s.
	for (unsigned int i = 0; i < 100; ++i) {
		dc_field_string_t f = {};
		if (dc_parser_get_field(parser, DC_FIELD_STRING, i, &f) != DC_STATUS_SUCCESS || !f.desc ||
		    !f.value)
			break;
		add(out, "string %u %s: %s", i, f.desc, f.value);
	}

	// Samples are collected apart because the heading depends on the outcome. A walk that fails
	// midway still shows the samples delivered so far, followed by the error line; an unsupported
	// walk without samples shows nothing.
	std::string samples;
	rc = dc_parser_samples_foreach(parser, sample_cb, &samples);
	if (rc == DC_STATUS_SUCCESS || !samples.empty()) {
		add(out, "samples");
		out += samples;
	}
	if (rc != DC_STATUS_SUCCESS && rc != DC_STATUS_UNSUPPORTED)
		add(out, "samples error %d", (int)rc);
	return out;
}

std::string first_difference(const std::string &expected, const std::string &actual)
{
	if (expected == actual)
		return std::string();
	std::istringstream a(expected), b(actual);
	std::string la, lb;
	for (int line = 1;; ++line) {
		bool ha = (bool)std::getline(a, la);
		bool hb = (bool)std::getline(b, lb);
		// getline drops the line break, so "a" and "a" plus a break read as the same lines;
		// unequal texts that end together here differ only in that.
		if (!ha && !hb)
			return "texts differ only in their final line break";
		if (!ha || !hb || la != lb)
			return "line " + std::to_string(line) + "\n- " + (ha ? la : std::string("<end>")) +
			       "\n+ " + (hb ? lb : std::string("<end>"));
	}
}

} // namespace dcsim
