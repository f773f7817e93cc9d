/*
 * Receives the whole memory of a dive computer that sends it over a serial line without being
 * asked, and passes the dives in it to a callback. Foreach allocates a buffer and lets dump fill
 * it, then reports the device, picks a layout by the model byte and leaves the splitting to
 * mares_common_extract_dives. Dump waits for the first byte, locks on to a run of sync bytes and
 * collects 512 packets that hold their data twice. No command goes out during the transfer, so
 * after a failure the diver has to start it again.
 */
#include "mares_common.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "driver-common.h"

#include "dclib/buffer.h"

#include <cstring>

namespace
{

const unsigned int SZ_MEMORY = 0x4000;
const unsigned int SZ_PACKET = 32;
const unsigned int NPACKETS = SZ_MEMORY / SZ_PACKET;
const unsigned int NSYNC = 20;
const unsigned char SYNC = 0xEE;
const unsigned int FP_SIZE = 5;

struct mares_nemo_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t mares_nemo_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size);
dc_status_t mares_nemo_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t mares_nemo_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t mares_nemo_device_close(dc_device_t *abstract);

const dc_device_vtable_t mares_nemo_device_vtable = {
    sizeof(mares_nemo_device_t),
    DC_FAMILY_MARES_NEMO,
    mares_nemo_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    mares_nemo_device_dump,
    mares_nemo_device_foreach,
    nullptr, // timesync
    mares_nemo_device_close,
};

dc_status_t mares_nemo_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size)
{
	return driver_set_fingerprint(driver_record<mares_nemo_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

// Waits until the diver starts the transfer: no time limit, but cancel is polled every 100 ms.
dc_status_t wait_for_data(mares_nemo_device_t *device)
{
	size_t available = 0;
	while (dc_serial_get_available(device->port, &available) == DC_STATUS_SUCCESS && available == 0) {
		if (device_is_cancelled(&device->base))
			return DC_STATUS_CANCELLED;
		device_event_emit(&device->base, DC_EVENT_WAITING, nullptr);
		dc_serial_sleep(device->port, 100);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_nemo_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	mares_nemo_device_t *device = driver_record<mares_nemo_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Emptied first so that offsets in the buffer equal memory addresses, which foreach needs for
	// data[1] and data + 8. Reserving all 16384 bytes here makes a lack of memory show before the
	// wait for the diver.
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	// The sync run counts as 20 units beside the memory bytes, so a full transfer ends at 16404 of
	// 16404.
	dc_event_progress_t progress = {0, NSYNC + SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t rc = wait_for_data(device);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned int nsync = 0;
	while (nsync < NSYNC) {
		unsigned char byte = 0;
		rc = dc_serial_read(device->port, &byte, 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the header.");
			return rc;
		}
		// Only an unbroken run counts: after 19 sync bytes and one stray byte another 20 are
		// needed. Noise ahead of the run is skipped this way.
		nsync = byte == SYNC ? nsync + 1 : 0;
	}
	progress.current += NSYNC;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	for (unsigned int i = 0; i < NPACKETS; ++i) {
		// The memory takes many seconds: a cancel is seen between packets.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		// Two copies of the data, each followed by its 8-bit sum.
		unsigned char packet[(SZ_PACKET + 1) * 2] = {0};
		// One read takes all 66 bytes: data at 0 to 31, its sum at 32, the copy at 33 to 64 and
		// its sum at 65.
		rc = dc_serial_read(device->port, packet, sizeof(packet), nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		const unsigned char *first = packet;
		const unsigned char *second = packet + SZ_PACKET + 1;
		const bool first_ok = checksum_add_uint8(first, SZ_PACKET, 0x00) == first[SZ_PACKET];
		const bool second_ok = checksum_add_uint8(second, SZ_PACKET, 0x00) == second[SZ_PACKET];
		const unsigned char *taken = first;
		// One intact copy is enough. Two copies that both pass but differ end the transfer: a
		// plain sum does not notice swapped bytes, for example, so neither copy can be preferred.
		if (first_ok && second_ok) {
			if (memcmp(first, second, SZ_PACKET) != 0) {
				ERROR(context, "Both packets are not equal.");
				return DC_STATUS_PROTOCOL;
			}
		} else if (first_ok) {
			WARNING(context, "Only the first packet has a correct checksum.");
		} else if (second_ok) {
			WARNING(context, "Only the second packet has a correct checksum.");
			taken = second;
		} else {
			ERROR(context, "Unexpected answer checksum.");
			return DC_STATUS_PROTOCOL;
		}
		if (!dc_buffer_append(buffer, taken, SZ_PACKET)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		progress.current += SZ_PACKET;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_nemo_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t rc = mares_nemo_device_dump(abstract, buffer);
	// After a failed dump the image may be partial, so nothing is read from it; the buffer is
	// freed on both paths.
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		dc_event_devinfo_t devinfo = {data[1], 0, array_uint16_be(data + 8)};
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

		const mares_common_layout_t *layout = &mares_nemo_layout;
		if (data[1] == 0x12) {
			layout = &mares_nemo_apneist_layout;
		} else if (data[1] != 0x00 && data[1] != 0x11) {
			// Only a warning: the dives of an unknown model are still extracted, with the ordinary
			// layout.
			WARNING(abstract->context, "Unsupported model %02x detected!", data[1]);
		}
		rc = mares_common_extract_dives(abstract->context, layout,
						driver_record<mares_nemo_device_t>(abstract)->fingerprint,
						data, callback, userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t mares_nemo_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<mares_nemo_device_t>(abstract)->port);
}

} // namespace

extern "C" dc_status_t mares_nemo_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &mares_nemo_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY;
	mares_nemo_device_t *device = driver_record<mares_nemo_device_t>(abstract);

	dc_status_t rc = mares_common_line_open(&device->port, context, name, 9600, 1);
	if (rc != DC_STATUS_SUCCESS) {
		// No device reaches the caller on this path, so close will not run and the record has to
		// be released here.
		dc_device_deallocate(abstract);
		return rc;
	}
	dc_serial_purge(device->port, DC_DIRECTION_ALL);
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
