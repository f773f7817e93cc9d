/*
 * Downloads a recorder's memory over a serial line, splits it into dives from newest to oldest,
 * and can send the recorder a new interval value. A command is a single byte that goes out right
 * after a handshake, so each command also renews the stored clock and identity. The memory arrives
 * in one piece with a CRC at its end and reaches the caller's buffer once that matches. The
 * splitter works on the downloaded bytes alone and stops at the dive whose time equals the stored
 * timestamp.
 */
#include "reefnet_common.h"

#include "context-private.h"
#include "device-private.h"

#include "dclib/buffer.h"

#include "checksum.h"
#include "driver-common.h"

#include <cstring>
#include <new>

namespace
{

const unsigned int SZ_MEMORY = 56320;
const unsigned int SZ_HANDSHAKE = 10;

struct reefnet_sensuspro_device_t {
	reefnet_device_t common;
	unsigned char handshake[SZ_HANDSHAKE];
};

dc_status_t reefnet_sensuspro_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t reefnet_sensuspro_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					     void *userdata);

// Filled by position, so the entries must keep the order of the table's fields. The shared close
// is used directly, as this driver keeps no state that needs a farewell to the recorder.
const dc_device_vtable_t reefnet_sensuspro_device_vtable = {
    sizeof(reefnet_sensuspro_device_t),
    DC_FAMILY_REEFNET_SENSUSPRO,
    reefnet_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    reefnet_sensuspro_device_dump,
    reefnet_sensuspro_device_foreach,
    nullptr, // timesync
    reefnet_device_close,
};

dc_status_t reefnet_sensuspro_handshake(reefnet_sensuspro_device_t *device)
{
	dc_context_t *context = device->common.base.context;

	// The recorder sends its handshake while the line is held in BREAK.
	dc_serial_set_break(device->common.port, 1);
	unsigned char answer[SZ_HANDSHAKE + 2] = {0};
	dc_status_t rc = dc_serial_read(device->common.port, answer, sizeof(answer), nullptr);
	// The break is released before the result is looked at, so a failed read cannot leave the line
	// held.
	dc_serial_set_break(device->common.port, 0);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the handshake.");
		return rc;
	}
	// Bytes 10 and 11 hold the CRC of bytes 0 to 9. Nothing is stored in the device record until
	// it matches, so a damaged answer leaves the last good handshake in place.
	if (reefnet_u16(answer + SZ_HANDSHAKE) != checksum_crc_ccitt_uint16(answer, SZ_HANDSHAKE)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}

	device->common.devtime = reefnet_u32(answer + 6);
	memcpy(device->handshake, answer, SZ_HANDSHAKE);
	dc_event_devinfo_t devinfo = {answer[0], answer[1], reefnet_u16(answer + 4)};
	reefnet_handshake_events(&device->common.base, device->common.devtime, &device->common.systime,
				 devinfo, device->handshake, SZ_HANDSHAKE);

	dc_context_sleep(context, 10);
	return DC_STATUS_SUCCESS;
}

// The handshake belongs to the command: callers must not run one of their own first.
dc_status_t reefnet_sensuspro_send(reefnet_sensuspro_device_t *device, unsigned char command)
{
	dc_status_t rc = reefnet_sensuspro_handshake(device);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	rc = dc_serial_write(device->common.port, &command, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->common.base.context, "Failed to send the command.");
	return rc;
}

dc_status_t reefnet_sensuspro_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	reefnet_sensuspro_device_t *device = driver_record<reefnet_sensuspro_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Room is reserved before the handshake, so a shortage is reported without any serial traffic.
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, SZ_MEMORY + 2};
	reefnet_progress(abstract, progress);

	dc_status_t rc = reefnet_sensuspro_send(device, 0xB4);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The CRC comes in the same read as the memory but must not reach the caller, hence a block of
	// its own with 56322 bytes. The nothrow form gives null instead of an exception, and the block
	// is freed at the common exit below.
	auto *answer = new (std::nothrow) unsigned char[SZ_MEMORY + 2];
	if (answer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	rc = reefnet_read_blocks(abstract, device->common.port, answer, SZ_MEMORY + 2, 256, &progress);
	if (rc == DC_STATUS_SUCCESS) {
		if (reefnet_u16(answer + SZ_MEMORY) != checksum_crc_ccitt_uint16(answer, SZ_MEMORY)) {
			ERROR(context, "Unexpected answer checksum.");
			rc = DC_STATUS_PROTOCOL;
		} else if (!dc_buffer_append(buffer, answer, SZ_MEMORY)) {
			ERROR(context, "Insufficient buffer space available.");
			rc = DC_STATUS_NOMEMORY;
		}
	}
	delete[] answer;
	return rc;
}

// A dive is four zero bytes, a 16-bit interval at offset 4, the 32-bit time at offset 6, samples
// from offset 10 and two 0xFF bytes. The search runs from the end to the front, and previous marks
// where the newer dive begins, or the end of the data.
dc_status_t reefnet_sensuspro_extract_dives(dc_device_t *abstract, const unsigned char data[],
					    unsigned int size, dc_dive_callback_t callback, void *userdata)
{
	reefnet_sensuspro_device_t *device = driver_record<reefnet_sensuspro_device_t>(abstract);
	const unsigned char header[4] = {0x00, 0x00, 0x00, 0x00};
	unsigned int previous = size;
	// The loop decrements first, so the first position tested is size - 5 and the four-byte
	// compare stays in range. Data of four bytes or fewer yields no dive.
	unsigned int current = size >= 4 ? size - 4 : 0;
	while (current > 0) {
		current--;
		if (memcmp(data + current, header, sizeof(header)) != 0)
			continue;

		// The footer belongs to this dive only when it comes before the next (newer) one.
		unsigned int offset = current + 10;
		bool found = false;
		for (; offset + 2 <= previous; offset++) {
			if (data[offset] == 0xFF && data[offset + 1] == 0xFF) {
				found = true;
				break;
			}
		}
		// A marker too close to the next dive leaves no room for the start time.
		const unsigned char *fp = current + 10 <= previous ? data + current + 6 : nullptr;
		// Only the very dive: a clock reset by a battery change gives newer dives earlier times.
		if (fp && device->common.timestamp && reefnet_u32(fp) == device->common.timestamp)
			return DC_STATUS_SUCCESS;
		unsigned int length = 0;
		if (found) {
			// The footer counts as part of the dive: a marker at 1000 and a footer at 1210 give
			// 1210 + 2 - 1000 = 212.
			length = offset + 2 - current;
		} else {
			// One damaged dive must not hide the older ones: it goes out empty, for the caller
			// to name, and the walk goes on.
			ERROR(device->common.base.context, "No end of dive found.");
		}
		// A callback must expect a null fingerprint of length 0 as well as an empty dive. When it
		// returns zero the walk ends, with success.
		if (callback && !callback(data + current, length, fp, fp ? 4 : 0, userdata))
			return DC_STATUS_SUCCESS;

		previous = current;
		// The next marker must lie whole before this dive, so the search resumes four bytes
		// further down.
		current = current >= 4 ? current - 4 : 0;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_sensuspro_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					     void *userdata)
{
	return reefnet_device_foreach(abstract, SZ_MEMORY, reefnet_sensuspro_extract_dives, callback,
				      userdata);
}

} // namespace

extern "C" dc_status_t reefnet_sensuspro_device_open(dc_device_t **out, dc_context_t *context,
						     const char *name)
{
	return reefnet_device_open(out, context, &reefnet_sensuspro_device_vtable, name, 19200);
}

extern "C" dc_status_t reefnet_sensuspro_device_get_handshake(dc_device_t *abstract, unsigned char data[],
							      unsigned int size)
{
	if (!dc_device_isinstance(abstract, &reefnet_sensuspro_device_vtable))
		return DC_STATUS_INVALIDARGS;
	return reefnet_copy_handshake(abstract->context,
				      driver_record<reefnet_sensuspro_device_t>(abstract)->handshake,
				      SZ_HANDSHAKE, data, size);
}

// Checks type and range before any traffic, then sends the command with its handshake and the
// value as one more byte without a second handshake. Success means that the byte was written; no
// answer is read.
extern "C" dc_status_t reefnet_sensuspro_device_write_interval(dc_device_t *abstract, unsigned char interval)
{
	if (!dc_device_isinstance(abstract, &reefnet_sensuspro_device_vtable))
		return DC_STATUS_INVALIDARGS;
	if (interval < 1 || interval > 127)
		return DC_STATUS_INVALIDARGS;
	reefnet_sensuspro_device_t *device = driver_record<reefnet_sensuspro_device_t>(abstract);
	dc_status_t rc = reefnet_sensuspro_send(device, 0xB5);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	dc_context_sleep(abstract->context, 10);
	rc = dc_serial_write(device->common.port, &interval, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(abstract->context, "Failed to send the data packet.");
	return rc;
}
