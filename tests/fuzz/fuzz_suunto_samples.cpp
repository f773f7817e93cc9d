// Any bytes as the sample blobs of a Suunto DM4/DM5 log. Byte 0 picks records (even) or values
// (odd), and for records whether a first byte of no known layout is refused (bit 1), byte 1 the
// interval, bytes 2-3 the duration in seconds, bytes 4 and 5 the lengths of the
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

// Records that carry their own time steps: in order, within the duration.
void check_timed(const std::vector<suunto_sample> &samples, int duration)
{
	FUZZ_CHECK(samples.size() <= SUUNTO_MAX_SAMPLES, "%zu samples", samples.size());
	for (size_t i = 0; i < samples.size(); i++) {
		FUZZ_CHECK(samples[i].time >= (i ? samples[i - 1].time : 0), "sample %zu at %d s", i,
			   samples[i].time);
		FUZZ_CHECK(samples[i].time <= duration, "sample %zu past the duration", i);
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
		const bool refuse = data[0] & 2;
		bool refused = true;
		std::vector<suunto_sample> samples = suunto_record_samples(
		    all.blob(), duration, interval,
		    refuse ? suunto_unknown_records::refused : suunto_unknown_records::sixteen_bytes,
		    &refused);
		const int version = left ? rest[0] : -1;
		FUZZ_CHECK(refused == (refuse && left && (version < 2 || version > 5)),
			   "version %d refused: %d", version, (int)refused);
		FUZZ_CHECK(!refused || samples.empty(), "samples of a refused layout");
		if (version == 5)
			check_timed(samples, duration);
		else
			check(samples, duration, interval);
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
