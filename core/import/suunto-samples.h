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

// What the records of a first byte no layout is known for are taken as.
enum class suunto_unknown_records {
	sixteen_bytes, // records of 16 bytes, as the databases hold them
	refused,       // none: a layout not known is not guessed
};

// The samples of a blob of records, whose first byte tells their layout. 2 to 4: records of 19,
// 23 and 26 bytes (the first byte part of the first), a sample every interval seconds while it
// fits the duration. 5: that byte, then records of 30 bytes, each timed by its own step after the
// one before, while they are within the duration. A record the blob does not hold ends the
// samples. For another first byte *refused (when given) tells whether it was refused.
std::vector<suunto_sample>
suunto_record_samples(const suunto_blob &blob, int duration, int interval,
		      suunto_unknown_records unknown = suunto_unknown_records::sixteen_bytes,
		      bool *refused = nullptr);
// Per value: float depths (without them every sample is at maxdepth_mm), byte temperatures and
// int32 pressures, the last two only when their first byte is non-zero. A short depth blob ends
// the samples; a short temperature or pressure blob only leaves the value out.
std::vector<suunto_sample> suunto_value_samples(const suunto_blob &profile, const suunto_blob &temperature,
						const suunto_blob &pressure, int duration, int interval,
						int maxdepth_mm);

// suunto:samples(records, profile, temperatures, pressures, interval, duration, maxdepth[, when]):
// the sample elements of the program's format for the blobs of the XML export (base64 texts,
// empty for none), from the records when they give any, else from the values. Records of a
// layout not known give none and a message naming the dive by when; only a profile blob then
// gives samples (not one every interval at the maximum depth).
void suunto_samples_function(xmlXPathParserContextPtr ctxt, int nargs);

#endif
