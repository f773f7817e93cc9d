// Any text as the base64 dive log record of a Uemis Zurich: samples only from whole records
// inside the data, cylinders only where a tank template puts them, events in time order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dive.h"
#include "core/download/uemis.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text((const char *)data, size);
	struct dive *dive = alloc_dive();
	uemis_parse_divelog_binary(text.c_str(), dive);
	// Four characters carry at most three bytes.
	const size_t decoded = text.size() / 4 * 3 + 3;
	const size_t most = decoded > 291 ? (decoded - 291) / 37 : 0;
	FUZZ_CHECK((size_t)dive->dc.samples <= most, "%d samples from %zu characters", dive->dc.samples,
		   text.size());
	for (int i = 3; i < MAX_CYLINDERS; i++)
		FUZZ_CHECK(!dive->cylinder[i].type.size.mliter && !dive->cylinder[i].gasmix.o2.permille,
			   "cylinder %d filled", i);
	for (int i = 1; i < dive->dc.samples; i++)
		FUZZ_CHECK(dive->dc.sample[i].time.seconds >= 0, "sample %d at %d s", i,
			   dive->dc.sample[i].time.seconds);
	for (const struct event *ev = dive->dc.events; ev && ev->next; ev = ev->next)
		FUZZ_CHECK(ev->time.seconds <= ev->next->time.seconds, "events at %d then %d s",
			   ev->time.seconds, ev->next->time.seconds);
	clear_dive(dive);
	free(dive);
	return 0;
}
