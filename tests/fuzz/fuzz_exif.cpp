// Any bytes as a picture file for the EXIF reader, and as an EXIF segment on their own.
#include "fuzz/fuzz.h"

#include <vector>

#include "core/pictures/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > UINT32_MAX)
		return 0;
	// An exact copy, so that a read past the end is a read past the heap block.
	std::vector<uint8_t> copy(data, data + size);
	easyexif::EXIFInfo info;
	int code = info.parseFrom(copy.data(), (uint32_t)size);
	FUZZ_CHECK(code == 0 || (code >= 1982 && code <= 1985), "result code %d", code);
	info.epoch();
	easyexif::EXIFInfo again;
	FUZZ_CHECK(again.parseFrom(copy.data(), (uint32_t)size) == code, "second parse differs");
	FUZZ_CHECK(again.DateTime == info.DateTime && again.GeoLocation.Latitude == info.GeoLocation.Latitude,
		   "second parse read other values");
	code = info.parseFromEXIFSegment(copy.data(), (uint32_t)size);
	FUZZ_CHECK(code == 0 || (code >= 1983 && code <= 1985), "segment result code %d", code);
	info.epoch();
	return 0;
}
