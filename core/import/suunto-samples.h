#ifndef CORE_IMPORT_SUUNTO_SAMPLES_H
#define CORE_IMPORT_SUUNTO_SAMPLES_H

// The samples of a dive as Suunto's desktop tools DM4 and DM5 store them, in their databases and
// in their XML export alike: one blob of fixed-size records (DM5), or one blob per value (DM4).

#include <libxml/xpathInternals.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct suunto_blob {
	const unsigned char *bytes;
	size_t size;
	bool present;
};

// Values left 0 were not recorded.
struct suunto_sample {
	int time;
	int depth_mm;
	int pressure_mbar;
	uint32_t temperature_mk;
};

// No real dive holds more samples; a larger count only costs memory.
#define SUUNTO_MAX_SAMPLES 100000

// The samples every interval seconds while they fit the duration. Records: the blob's first
// byte gives their size; a record the blob does not hold ends the samples.
std::vector<suunto_sample> suunto_record_samples(const suunto_blob &blob, int duration, int interval);
// Per value: float depths (without them every sample is at maxdepth_mm), byte temperatures and
// int32 pressures, the last two only when their first byte is non-zero. A short depth blob ends
// the samples; a short temperature or pressure blob only leaves the value out.
std::vector<suunto_sample> suunto_value_samples(const suunto_blob &profile, const suunto_blob &temperature,
						const suunto_blob &pressure, int duration, int interval,
						int maxdepth_mm);

// suunto:samples(records, profile, temperatures, pressures, interval, duration, maxdepth): the
// sample elements of the program's format for the blobs of the XML export (base64 texts, empty
// for none), from the records when they give any, else from the values.
void suunto_samples_function(xmlXPathParserContextPtr ctxt, int nargs);

#endif
