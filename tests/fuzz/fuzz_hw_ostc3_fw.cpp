// The OSTC3 family's firmware upgrade on any file: a simulated OSTC 4 and OSTC 3 are offered the
// input. Whatever the file, the upload stays inside it: every part the computer takes is a piece
// of the file, and progress never passes its maximum.
#include "fuzz/fuzz.h"

#include "hw_ostc3.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/hwostc3.h"

#include <algorithm>
#include <string>

namespace
{

void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *)
{
	if (event != DC_EVENT_PROGRESS)
		return;
	const auto *p = static_cast<const dc_event_progress_t *>(data);
	FUZZ_CHECK(p->current <= p->maximum, "progress %u of %u", p->current, p->maximum);
}

void upgrade(const std::string &path, const uint8_t *data, size_t size, bool ostc4)
{
	dcsim::Context context(DC_LOGLEVEL_NONE);
	dcsim::HwSim sim;
	sim.descriptor = dcsim::hex(ostc4 ? "00 3B 00 00 00" : "00 0A 00 00 00");
	sim.flash = dcsim::bytes(0x400000, 0xFF);
	sim.install(context);
	dc_device_t *device = nullptr;
	if (dc_device_open(&device, context, dcsim::find_descriptor("Heinrichs Weikamp", "OSTC 3"),
			   "/dev/ttyACM0") != DC_STATUS_SUCCESS)
		return;
	dc_device_set_events(device, DC_EVENT_PROGRESS, on_event, nullptr);
	const unsigned char key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	hw_ostc3_device_set_fwkey(device, key, sizeof(key));

	hw_ostc3_device_fwupdate(device, path.c_str());
	const uint8_t *end = data + size;
	for (const auto &part : sim.parts) {
		FUZZ_CHECK(part.size() >= 20 && part.size() <= size, "part of %zu bytes", part.size());
		FUZZ_CHECK(std::search(data, end, part.begin(), part.end()) != end, "part not from the file");
	}
	dc_device_close(device);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string path;
	int fd = fuzz::memory_file("fuzz_hw_ostc3_fw", data, size, path);
	if (fd < 0)
		return 0;
	upgrade(path, data, size, true);
	upgrade(path, data, size, false);
	close(fd);
	return 0;
}
