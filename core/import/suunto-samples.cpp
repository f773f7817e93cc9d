#include "core/import/suunto-samples.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>

#include <QByteArray>

#include <libxml/tree.h>

#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/import/import-sqlite.h"
#include "core/le-bytes.h"
#include "core/qthelper-xslt.h"
#include "core/units.h"

static float float_le(const unsigned char *p)
{
	uint32_t bits = le32(p);
	float value;
	memcpy(&value, &bits, sizeof(value));
	return value;
}

// Depths are stored in metres as floats; the product is rounded in float as they were written.
static int float_m_to_mm(float metres)
{
	float mm = metres * 1000.0f;
	return db_round(mm);
}

// True while sample i fits the dive: a positive interval, inside the duration, and no more
// samples than any real dive has.
static bool sample_fits(long long i, int interval, int duration)
{
	return interval > 0 && i * interval < duration && i < SUUNTO_MAX_SAMPLES;
}

// The fixed records of versions 2 to 4 and of the databases' other first bytes.
static size_t record_size(unsigned char first)
{
	switch (first) {
	case 2:
		return 19;
	case 3:
		return 23;
	case 4:
		return 26;
	default:
		return 16;
	}
}

static std::vector<suunto_sample> fixed_records(const suunto_blob &blob, int duration, int interval)
{
	std::vector<suunto_sample> samples;
	size_t size = record_size(blob.bytes[0]);
	for (long long i = 0; sample_fits(i, interval, duration); i++) {
		size_t at = (size_t)i * size;
		if (at + 12 > blob.size)
			break;
		const unsigned char *record = blob.bytes + at;
		suunto_sample s = {(int)(i * interval), float_m_to_mm(float_le(record + 3)), 0, 0};
		unsigned int pressure = record[7] | record[8] << 8 | record[9] << 16;
		if (pressure <= 349999)
			s.pressure_mbar = (int)pressure;
		// Whole degrees Celsius in the single, signed byte 11 (water can be below freezing);
		// byte 10 is no part of it.
		int temperature = (int8_t)record[11];
		if (temperature >= -10 && temperature <= 49)
			s.temperature_mk = (uint32_t)C_to_mkelvin(temperature);
		samples.push_back(s);
	}
	return samples;
}

// Version 5: after the version byte, 30 bytes a record: the seconds since the record before (the
// first: since the start) as uint16, the depth in metres as a float, an int32 (0x7fffffff
// throughout), the temperature in degrees Celsius as a float (FLT_MAX for none) and four floats
// never seen set. Only depth and temperature are read.
static std::vector<suunto_sample> timed_records(const suunto_blob &blob, int duration)
{
	const size_t size = 30;
	std::vector<suunto_sample> samples;
	long long time = 0;
	for (size_t at = 1; at + size <= blob.size && samples.size() < SUUNTO_MAX_SAMPLES; at += size) {
		const unsigned char *record = blob.bytes + at;
		time += le16(record);
		if (time > duration)
			break;
		float depth = float_le(record + 2);
		// No depth (the marker for none, or nothing a dive reaches): no sample.
		if (!std::isfinite(depth) || depth < -10.0f || depth > 1000.0f)
			continue;
		suunto_sample s = {(int)time, float_m_to_mm(depth), 0, 0};
		float temperature = float_le(record + 10);
		if (std::isfinite(temperature) && temperature >= -10.0f && temperature < 50.0f)
			s.temperature_mk = (uint32_t)C_to_mkelvin(temperature);
		samples.push_back(s);
	}
	return samples;
}

std::vector<suunto_sample> suunto_record_samples(const suunto_blob &blob, int duration, int interval,
						 suunto_unknown_records unknown, bool *refused)
{
	if (refused)
		*refused = false;
	if (!blob.present || blob.size == 0)
		return {};
	unsigned char first = blob.bytes[0];
	if (first == 5)
		return timed_records(blob, duration);
	if ((first < 2 || first > 4) && unknown == suunto_unknown_records::refused) {
		if (refused)
			*refused = true;
		return {};
	}
	return fixed_records(blob, duration, interval);
}

std::vector<suunto_sample> suunto_value_samples(const suunto_blob &profile, const suunto_blob &temperature,
						const suunto_blob &pressure, int duration, int interval,
						int maxdepth_mm)
{
	std::vector<suunto_sample> samples;
	bool use_temperature = temperature.size > 0 && temperature.bytes[0];
	bool use_pressure = pressure.size > 0 && pressure.bytes[0];
	for (long long i = 0; sample_fits(i, interval, duration); i++) {
		size_t at = (size_t)i * 4;
		if (profile.present && at + 4 > profile.size)
			break;
		suunto_sample s = {
		    (int)(i * interval),
		    profile.present ? float_m_to_mm(float_le(profile.bytes + at)) : maxdepth_mm, 0, 0};
		if (use_temperature && (size_t)i < temperature.size)
			s.temperature_mk = (uint32_t)C_to_mkelvin(temperature.bytes[i]);
		if (use_pressure && at + 4 <= pressure.size)
			s.pressure_mbar = (int32_t)le32(pressure.bytes + at);
		samples.push_back(s);
	}
	return samples;
}

// ---- The XML export ----

// Values in the program's own notation: millimetres, millibar and millikelvin as decimals of
// the unit.
static std::string thousandths(long long value, const char *unit)
{
	char buf[48];
	const char *sign = value < 0 ? "-" : "";
	long long magnitude = value < 0 ? -value : value;
	snprintf(buf, sizeof(buf), "%s%lld.%03lld %s", sign, magnitude / 1000, magnitude % 1000, unit);
	return buf;
}

static std::string minutes(int seconds)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%d:%02d min", seconds / 60, seconds % 60);
	return buf;
}

static xmlNodePtr sample_element(xmlDocPtr doc, const suunto_sample &s)
{
	xmlNodePtr node = xmlNewDocNode(doc, nullptr, (const xmlChar *)"sample", nullptr);
	if (!node)
		return nullptr;
	xmlNewProp(node, (const xmlChar *)"time", (const xmlChar *)minutes(s.time).c_str());
	xmlNewProp(node, (const xmlChar *)"depth", (const xmlChar *)thousandths(s.depth_mm, "m").c_str());
	if (s.temperature_mk)
		xmlNewProp(node, (const xmlChar *)"temp",
			   (const xmlChar *)thousandths((long long)s.temperature_mk - ZERO_C_IN_MKELVIN, "C")
			       .c_str());
	if (s.pressure_mbar)
		xmlNewProp(node, (const xmlChar *)"pressure",
			   (const xmlChar *)thousandths(s.pressure_mbar, "bar").c_str());
	return node;
}

static QByteArray pop_base64(xmlXPathParserContextPtr ctxt)
{
	xmlChar *text = xmlXPathPopString(ctxt);
	QByteArray bytes =
	    QByteArray::fromBase64(QByteArray((const char *)(text ? text : (const xmlChar *)"")));
	xmlFree(text);
	return bytes;
}

static suunto_blob blob_of(const QByteArray &bytes)
{
	return {(const unsigned char *)bytes.constData(), (size_t)bytes.size(), !bytes.isEmpty()};
}

// A number argument held to the int range; 0 for none.
static int pop_int(xmlXPathParserContextPtr ctxt)
{
	double value = xmlXPathPopNumber(ctxt);
	return value > -2e9 && value < 2e9 ? (int)lrint(value) : 0;
}

void suunto_samples_function(xmlXPathParserContextPtr ctxt, int nargs)
{
	if (nargs != 7 && nargs != 8) {
		xmlXPathSetArityError(ctxt);
		return;
	}
	// Arguments come off the stack last first.
	std::string when;
	if (nargs == 8) {
		xmlChar *text = xmlXPathPopString(ctxt);
		when = text ? (const char *)text : "";
		xmlFree(text);
	}
	int maxdepth_mm = pop_int(ctxt);
	int duration = pop_int(ctxt);
	int interval = pop_int(ctxt);
	QByteArray pressure = pop_base64(ctxt), temperature = pop_base64(ctxt), profile = pop_base64(ctxt),
		   records = pop_base64(ctxt);
	if (ctxt->error)
		return;
	bool refused = false;
	std::vector<suunto_sample> samples = suunto_record_samples(blob_of(records), duration, interval,
								   suunto_unknown_records::refused, &refused);
	if (samples.empty() && (!refused || !profile.isEmpty()))
		samples = suunto_value_samples(blob_of(profile), blob_of(temperature), blob_of(pressure),
					       duration, interval, maxdepth_mm);
	if (refused && samples.empty())
		report_error(
		    trGettext("The Suunto dive of %s keeps its profile in a form this program does not "
			      "know (version %d): the dive was read without its profile"),
		    when.empty() ? "?" : when.c_str(), (unsigned char)records[0]);

	push_built_elements(ctxt, samples.size(), [&](xmlDocPtr container, size_t i) {
		return sample_element(container, samples[i]);
	});
}
