#include "uwatec_memomouse.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "ringbuffer.h"

#include "dclib/buffer.h"
#include "dclib/datetime.h"
#include "driver-common.h"

#include <cstring>
#include <utility>

namespace
{

const unsigned int SZ_MEMORY = 2048;
const unsigned int SZ_TRANSFER = SZ_MEMORY + 2;
const unsigned int RB_PROFILE_BEGIN = 4;
const unsigned int RB_PROFILE_END = 4 + 1536;
const unsigned int RB_PROFILE_SIZE = RB_PROFILE_END - RB_PROFILE_BEGIN;
const unsigned int RB_LOGBOOK_BEGIN = 1540;
const unsigned int RB_LOGBOOK_COUNT = 37;
const unsigned int SZ_ENTRY = 12;
const unsigned int SZ_HEADER = 18;
// The sync pattern is awaited in slices so that a cancel request is seen while nothing arrives.
const int SYNC_SLICE_MS = 250;
const unsigned int SZ_PIECE = 128;
const int TRANSFER_TIMEOUT_MS = 3000;

using uwatec_aladin_device_t = uwatec_memomouse_common_t;

dc_status_t uwatec_aladin_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t uwatec_aladin_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);

const dc_device_vtable_t uwatec_aladin_device_vtable = {
    sizeof(uwatec_aladin_device_t),
    DC_FAMILY_UWATEC_ALADIN,
    uwatec_memomouse_common_set_fingerprint,
    nullptr, // read
    nullptr, // write
    uwatec_aladin_device_dump,
    uwatec_aladin_device_foreach,
    nullptr, // timesync
    uwatec_memomouse_common_close,
};

// Waits for the wire bytes 55 55 55 00; a mismatching byte starts the match over.
dc_status_t uwatec_aladin_sync(uwatec_aladin_device_t *device, unsigned char *answer)
{
	dc_context_t *context = device->base.context;
	dc_status_t rc = dc_serial_set_timeout(device->port, SYNC_SLICE_MS);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		return rc;
	}
	unsigned int i = 0;
	while (i < 4) {
		if (device_is_cancelled(&device->base))
			return DC_STATUS_CANCELLED;
		size_t n = 0;
		rc = dc_serial_read(device->port, answer + i, 1, &n);
		if (rc == DC_STATUS_TIMEOUT && n == 0)
			continue; // nothing yet: look at the cancel request again
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		if (answer[i] == (i < 3 ? 0x55 : 0x00)) {
			i++;
		} else {
			i = 0;
			device_event_emit(&device->base, DC_EVENT_WAITING, nullptr);
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_aladin_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<uwatec_aladin_device_t>(abstract);
	dc_context_t *context = abstract->context;

	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	dc_event_progress_t progress = {0, SZ_TRANSFER};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	unsigned char answer[SZ_TRANSFER] = {0};
	dc_status_t rc = uwatec_aladin_sync(device, answer);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	dc_ticks_t now = dc_datetime_now();
	progress.current = 4;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	// The memory follows at once, without pause: read it in pieces, so that a cancel is seen and a
	// computer that stops sending is noticed instead of waited for without end.
	rc = dc_serial_set_timeout(device->port, TRANSFER_TIMEOUT_MS);
	for (unsigned int nbytes = 4; rc == DC_STATUS_SUCCESS && nbytes < SZ_TRANSFER;) {
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		unsigned int len = SZ_TRANSFER - nbytes < SZ_PIECE ? SZ_TRANSFER - nbytes : SZ_PIECE;
		rc = dc_serial_read(device->port, answer + nbytes, len, nullptr);
		if (rc != DC_STATUS_SUCCESS)
			break;
		nbytes += len;
		progress.current = nbytes;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Unexpected EOF in answer.");
		return rc;
	}

	array_reverse_bits(answer, SZ_TRANSFER);
	if (array_uint16_le(answer + SZ_MEMORY) != checksum_add_uint16(answer, SZ_MEMORY, 0)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}

	device->devtime = array_uint32_be(answer + 2044);
	device->systime = now;
	dc_event_clock_t clock = {device->devtime, device->systime};
	device_event_emit(abstract, DC_EVENT_CLOCK, &clock);

	if (!dc_buffer_append(buffer, answer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return DC_STATUS_SUCCESS;
}

// Steps back from the profile ring position current to the previous 0xFF start marker, or to eop.
unsigned int previous_marker(const unsigned char *data, unsigned int current, unsigned int eop)
{
	do {
		current = current == 0 ? RB_PROFILE_SIZE - 1 : current - 1;
	} while (data[RB_PROFILE_BEGIN + current] != 0xFF && current != eop);
	return current;
}

dc_status_t uwatec_aladin_extract_dives(dc_device_t *abstract, const unsigned char data[], unsigned int size,
					dc_dive_callback_t callback, void *userdata)
{
	if (abstract && !dc_device_isinstance(abstract, &uwatec_aladin_device_vtable))
		return DC_STATUS_INVALIDARGS;
	if (size < SZ_MEMORY)
		return DC_STATUS_DATAFORMAT;
	auto *device = driver_record<uwatec_aladin_device_t>(abstract);

	unsigned int dives = array_uint16_be(data + 2038);
	if (dives > RB_LOGBOOK_COUNT)
		dives = RB_LOGBOOK_COUNT;
	// Both values are reduced into their rings, so no later index can leave the image.
	const unsigned int newest = (data[2040] + RB_LOGBOOK_COUNT - 1) % RB_LOGBOOK_COUNT;
	const unsigned int eop = (((data[2042] | (data[2043] & 0x0E) << 7)) + 1) % RB_PROFILE_SIZE;
	unsigned int previous = eop, current = eop;
	bool profiles = true;

	unsigned char record[SZ_HEADER + RB_PROFILE_SIZE];
	for (unsigned int i = 0; i < dives; ++i) {
		unsigned int entry = (newest + RB_LOGBOOK_COUNT - i) % RB_LOGBOOK_COUNT;
		memset(record, 0, sizeof(record));
		memcpy(record, data + 2033, 3);
		record[3] = data[1984];
		memcpy(record + 4, data + RB_LOGBOOK_BEGIN + SZ_ENTRY * entry, SZ_ENTRY);
		std::swap(record[11], record[14]);
		std::swap(record[12], record[13]);

		unsigned int length = 0;
		if (profiles) {
			current = previous_marker(data, current, eop);
			if (data[RB_PROFILE_BEGIN + current] == 0xFF) {
				length = ringbuffer_distance(current, previous, DC_RINGBUFFER_EMPTY, 0,
							     RB_PROFILE_SIZE);
				previous = current;
			}
			if (current == eop)
				profiles = false;
		}
		if (length > 0) {
			// The profile is the bytes after the marker, possibly wrapping the end of the ring.
			unsigned int n = length - 1;
			unsigned int begin = (current + 1) % RB_PROFILE_SIZE;
			unsigned int head = RB_PROFILE_SIZE - begin < n ? RB_PROFILE_SIZE - begin : n;
			memcpy(record + SZ_HEADER, data + RB_PROFILE_BEGIN + begin, head);
			memcpy(record + SZ_HEADER + head, data + RB_PROFILE_BEGIN, n - head);
			length = n;
		}
		record[16] = length & 0xFF;
		record[17] = (length >> 8) & 0xFF;

		// Only the very dive: a clock reset by a battery change gives newer dives earlier times.
		if (device && device->timestamp && device->timestamp == array_uint32_le(record + 11))
			return DC_STATUS_SUCCESS;
		if (callback && !callback(record, SZ_HEADER + length, record + 11, 4, userdata))
			return DC_STATUS_SUCCESS;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_aladin_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_status_t rc = dc_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		dc_event_devinfo_t devinfo = {data[1984], 0, array_uint24_be(data + 2033)};
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
		rc = uwatec_aladin_extract_dives(abstract, data, dc_buffer_get_size(buffer), callback,
						 userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

} // namespace

extern "C" dc_status_t uwatec_aladin_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	// Reads wait without limit; the wait for the sync pattern sets its own slices.
	return uwatec_memomouse_common_open(out, context, &uwatec_aladin_device_vtable, name, 19200, -1, 1);
}
