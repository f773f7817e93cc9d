/*
 * Downloads the 2304-byte memory of a serial dive computer and hands the dives found in it to a
 * callback, and also sends two settings to the device. A download goes through foreach, which
 * dumps the memory into a temporary buffer, reports the serial number found there and lets the
 * shared Suunto code cut the profile ring into dives. The port opened by suunto_eon_device_open is
 * shared by the later calls, so that call must succeed first. The two setting functions are
 * entered directly and not through the vtable, so they check the handle's type themselves.
 */
#include "suunto_eon.h"

#include "checksum.h"
#include "context-private.h"
#include "serial.h"
#include "suunto_common.h"
#include "suunto_solution.h"

#include "dclib/buffer.h"
#include "driver-common.h"

#include <string.h>

namespace
{

enum {
	SZ_MEMORY = 2304,
	SZ_ANSWER = SZ_MEMORY + 1, // the memory and its additive checksum
	SZ_NAME = 20,
	SERIAL_ADDRESS = 0xF4,
};

// The ring fills the memory from 0x100 to its very end, since 0x900 is 2304. Offset 6 is also
// where this family's parser reads the date of a dive.
const suunto_common_layout_t suunto_eon_layout = {
    0,	   // scan for the end-of-profile marker
    0x100, // profile ring begin
    0x900, // profile ring end
    6,	   // fingerprint offset
    3,	   // begin marker distance
};

struct suunto_eon_device_t {
	suunto_common_device_t base;
	dc_serial_t *port;
};

dc_status_t suunto_eon_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t suunto_eon_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t suunto_eon_device_close(dc_device_t *abstract);

const dc_device_vtable_t suunto_eon_device_vtable = {
    sizeof(suunto_eon_device_t),
    DC_FAMILY_SUUNTO_EON,
    suunto_common_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    suunto_eon_device_dump,
    suunto_eon_device_foreach,
    nullptr, // timesync
    suunto_eon_device_close,
};

dc_status_t suunto_eon_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<suunto_eon_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Reserving first makes a lack of memory show up before the device starts to send.
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, SZ_ANSWER};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	const unsigned char command[] = {'P'};
	dc_status_t rc = dc_serial_write(device->port, command, sizeof(command), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}

	// Collected here and copied only after the checksum matches, so a failed transfer leaves the
	// caller's buffer empty.
	unsigned char answer[SZ_ANSWER] = {0};
	unsigned int nbytes = 0;
	while (nbytes < SZ_ANSWER) {
		// The memory takes many seconds at this speed: a cancel is seen between reads.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		// Take whatever is waiting in one go, but never more than the memory still missing.
		size_t len = 64;
		// Stays 0 if the query fails, which leaves the 64-byte request in force.
		size_t available = 0;
		if (dc_serial_get_available(device->port, &available) == DC_STATUS_SUCCESS && available > len)
			len = available;
		// With steady 64-byte reads, 36 of them bring 2304 bytes and the last request shrinks to
		// 1, the checksum.
		if (nbytes + len > SZ_ANSWER)
			len = SZ_ANSWER - nbytes;

		rc = dc_serial_read(device->port, answer + nbytes, len, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		// No count was asked of the read, so success has to mean that all len bytes arrived.
		nbytes += (unsigned int)len;
		progress.current += (unsigned int)len;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}

	if (answer[SZ_MEMORY] != checksum_add_uint8(answer, SZ_MEMORY, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	if (!dc_buffer_append(buffer, answer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_eon_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<suunto_eon_device_t>(abstract);

	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr)
		return DC_STATUS_NOMEMORY;

	dc_status_t rc = suunto_eon_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		// The serial number sits at 0xF4, below the ring, and is reported even when there are no
		// dives.
		suunto_emit_bcd_serial(abstract, data + SERIAL_ADDRESS);
		rc = suunto_common_extract_dives(&device->base, &suunto_eon_layout, data, callback, userdata);
	}
	// data points into buffer, so the buffer can go only after the dives have been extracted.
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t suunto_eon_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<suunto_eon_device_t>(abstract);
	return dc_serial_close(device->port);
}

// No reply is read, so success means only that the port took the bytes.
dc_status_t suunto_eon_send(dc_device_t *abstract, const unsigned char command[], unsigned int size)
{
	auto *device = driver_record<suunto_eon_device_t>(abstract);
	dc_status_t rc = dc_serial_write(device->port, command, size, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(abstract->context, "Failed to send the command.");
	return rc;
}

} // namespace

extern "C" dc_status_t suunto_eon_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device =
	    driver_record<suunto_eon_device_t>(dc_device_allocate(context, &suunto_eon_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	suunto_common_device_init(&device->base);
	device->port = nullptr;

	dc_status_t status = suunto_solution_line_open(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS) {
		// The port is not closed here because opening it failed; *out keeps its old value.
		dc_device_deallocate(&device->base.base);
		return status;
	}

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_eon_device_write_name(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size)
{
	if (!dc_device_isinstance(abstract, &suunto_eon_device_vtable))
		return DC_STATUS_INVALIDARGS;
	if (size > SZ_NAME || (data == nullptr && size != 0))
		return DC_STATUS_INVALIDARGS;

	// The unnamed rest is zero, so a 3-byte name goes out as 'N', 3 bytes and 17 zeros, 21 bytes
	// in every case.
	unsigned char command[1 + SZ_NAME] = {'N'};
	if (size)
		memcpy(command + 1, data, size);
	return suunto_eon_send(abstract, command, sizeof(command));
}

extern "C" dc_status_t suunto_eon_device_write_interval(dc_device_t *abstract, unsigned char interval)
{
	if (!dc_device_isinstance(abstract, &suunto_eon_device_vtable))
		return DC_STATUS_INVALIDARGS;

	const unsigned char command[] = {'T', interval};
	return suunto_eon_send(abstract, command, sizeof(command));
}
