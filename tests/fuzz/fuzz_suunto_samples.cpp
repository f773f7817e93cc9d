// Any bytes as the sample blobs of a Suunto DM4/DM5 log. Byte 0 picks records (even) or values
// (odd), byte 1 the interval, bytes 2-3 the duration in seconds, bytes 4 and 5 the lengths of the
// temperature and pressure blobs of the value form; the rest is the blobs, each an exact copy so
// that a read past one is a read past its heap block.
#include "fuzz/fuzz.h"

#include <vector>

#include "core/import/suunto-samples.h"

namespace
{

struct blob_copy {
	std::vector<unsigned char> bytes;
	suunto_blob blob() const { return {bytes.data(), bytes.size(), !bytes.empty()}; }
};

void check(const std::vector<suunto_sample> &samples, int duration, int interval)
{
	FUZZ_CHECK(samples.size() <= SUUNTO_MAX_SAMPLES, "%zu samples", samples.size());
	for (size_t i = 0; i < samples.size(); i++) {
		FUZZ_CHECK(samples[i].time == (int)i * interval, "sample %zu at %d s", i, samples[i].time);
		FUZZ_CHECK(samples[i].time < duration, "sample %zu past the duration", i);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 6)
		return 0;
	const bool records = !(data[0] & 1);
	const int interval = data[1] % 61; // 0 is a damaged header too
	const int duration = data[2] | data[3] << 8;
	const uint8_t *rest = data + 6;
	size_t left = size - 6;
	if (records) {
		blob_copy all{std::vector<unsigned char>(rest, rest + left)};
		check(suunto_record_samples(all.blob(), duration, interval), duration, interval);
		return 0;
	}
	size_t temperature_size = std::min<size_t>(data[4], left);
	size_t pressure_size = std::min<size_t>(data[5], left - temperature_size);
	blob_copy temperature{std::vector<unsigned char>(rest, rest + temperature_size)};
	blob_copy pressure{
	    std::vector<unsigned char>(rest + temperature_size, rest + temperature_size + pressure_size)};
	const uint8_t *profile_start = rest + temperature_size + pressure_size;
	blob_copy profile{std::vector<unsigned char>(profile_start, data + size)};
	check(suunto_value_samples(profile.blob(), temperature.blob(), pressure.blob(), duration, interval,
				   12345),
	      duration, interval);
	return 0;
}
