/*
 * Drives a dive recorder over a serial line, downloads its whole memory and cuts that memory into
 * dives, newest first. A download begins with a handshake, which stores the recorder's clock and
 * identity and leaves it waiting for a command; the dump command follows, and the framed answer is
 * checked before its payload reaches the caller's buffer. The waiting flag carries that state
 * between calls, so that closing can release a recorder whose command never went out. Splitting
 * needs no port: it walks the downloaded bytes from the end to the front and stops at the dive
 * whose time equals the stored timestamp.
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

const unsigned int SZ_MEMORY = 32768;
const unsigned int SZ_HANDSHAKE = 10;
// The dump answer is the letters DATA, the memory, a two-byte checksum and the letters END: 4 +
// 32768 + 2 + 3 = 32777 bytes.
const unsigned int SZ_ANSWER = 4 + SZ_MEMORY + 2 + 3;

struct reefnet_sensus_device_t {
	reefnet_device_t common;
	unsigned char handshake[SZ_HANDSHAKE];
	// Nonzero from a good handshake until a command or a cancel has gone out; close reads it to
	// decide whether a cancel is due.
	unsigned int waiting;
};

dc_status_t reefnet_sensus_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t reefnet_sensus_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t reefnet_sensus_device_close(dc_device_t *abstract);

// Filled by position, so the entries must keep the order of the table's fields.
const dc_device_vtable_t reefnet_sensus_device_vtable = {
    sizeof(reefnet_sensus_device_t),
    DC_FAMILY_REEFNET_SENSUS,
    reefnet_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    reefnet_sensus_device_dump,
    reefnet_sensus_device_foreach,
    nullptr, // timesync
    reefnet_sensus_device_close,
};

dc_status_t reefnet_sensus_send(reefnet_sensus_device_t *device, unsigned char command)
{
	dc_status_t rc = dc_serial_write(device->common.port, &command, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->common.base.context, "Failed to send the command.");
	return rc;
}

dc_status_t reefnet_sensus_cancel(reefnet_sensus_device_t *device)
{
	dc_status_t rc = reefnet_sensus_send(device, 0x00);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// Cleared after the byte has gone out, so a failed write leaves the recorder marked as
	// waiting.
	device->waiting = 0;
	return DC_STATUS_SUCCESS;
}

// Sends one byte and expects twelve back: the letters OK, then the ten bytes kept as the
// handshake. In the answer, offset 6 holds a 16-bit number and offset 8 the 32-bit device clock.
dc_status_t reefnet_sensus_handshake(reefnet_sensus_device_t *device)
{
	dc_context_t *context = device->common.base.context;
	dc_status_t rc = reefnet_sensus_send(device, 0x0A);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned char answer[2 + SZ_HANDSHAKE] = {0};
	rc = dc_serial_read(device->common.port, answer, sizeof(answer), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the handshake.");
		return rc;
	}
	if (answer[0] != 'O' || answer[1] != 'K') {
		ERROR(context, "Unexpected answer header.");
		return DC_STATUS_PROTOCOL;
	}
	// From here on the recorder waits for a command, and must be told when none comes.
	device->waiting = 1;

	device->common.devtime = reefnet_u32(answer + 8);
	memcpy(device->handshake, answer + 2, SZ_HANDSHAKE);
	// The first two values arrive as ASCII digits: the character '2' (50) minus '0' (48) gives 2.
	dc_event_devinfo_t devinfo = {static_cast<unsigned int>(answer[2] - '0'),
				      static_cast<unsigned int>(answer[3] - '0'), reefnet_u16(answer + 6)};
	reefnet_handshake_events(&device->common.base, device->common.devtime, &device->common.systime,
				 devinfo, device->handshake, SZ_HANDSHAKE);

	dc_context_sleep(context, 10);
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_sensus_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	reefnet_sensus_device_t *device = driver_record<reefnet_sensus_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Room is reserved before anything is sent, so a shortage shows up while the recorder is still
	// idle.
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, SZ_ANSWER};
	reefnet_progress(abstract, progress);

	dc_status_t rc = reefnet_sensus_handshake(device);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	rc = reefnet_sensus_send(device, 0x40);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// The recorder has its command, so a later close sends no cancel, even when the read below
	// fails.
	device->waiting = 0;

	auto *answer = new (std::nothrow) unsigned char[SZ_ANSWER];
	if (answer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	rc = reefnet_read_blocks(abstract, device->common.port, answer, SZ_ANSWER, 128, &progress);
	if (rc == DC_STATUS_SUCCESS) {
		// Offsets in the answer: DATA at 0, memory at 4, checksum at 32772, END at 32774. The
		// caller's buffer stays empty unless all three checks pass.
		if (memcmp(answer, "DATA", 4) != 0 || memcmp(answer + SZ_ANSWER - 3, "END", 3) != 0) {
			ERROR(context, "Unexpected answer start or end byte(s).");
			rc = DC_STATUS_PROTOCOL;
		} else if (reefnet_u16(answer + 4 + SZ_MEMORY) !=
			   checksum_add_uint16(answer + 4, SZ_MEMORY, 0)) {
			ERROR(context, "Unexpected answer checksum.");
			rc = DC_STATUS_PROTOCOL;
		} else if (!dc_buffer_append(buffer, answer + 4, SZ_MEMORY)) {
			ERROR(context, "Insufficient buffer space available.");
			rc = DC_STATUS_NOMEMORY;
		}
	}
	delete[] answer;
	return rc;
}

// Looks for seven-byte headers with 0xFF first and 0xFE last. The variable previous is the start
// of the newer dive found before, or the end of the data, and the current dive's samples may not
// reach past it.
dc_status_t reefnet_sensus_extract_dives(dc_device_t *abstract, const unsigned char data[], unsigned int size,
					 dc_dive_callback_t callback, void *userdata)
{
	reefnet_sensus_device_t *device = driver_record<reefnet_sensus_device_t>(abstract);
	unsigned int previous = size;
	// The loop decrements first, so the first position tested is size - 8: data[current + 6] stays
	// in range and at least one byte follows the header. Data of seven bytes or fewer yields no
	// dive.
	unsigned int current = size >= 7 ? size - 7 : 0;
	while (current > 0) {
		current--;
		if (data[current] != 0xFF || data[current + 6] != 0xFE)
			continue;

		// The dive ends after a run of shallow readings; a sample that does not fit before the
		// next (newer) dive ends the search.
		unsigned int offset = current + 7;
		unsigned int nsamples = 0, shallow = 0;
		bool found = false;
		while (!found) {
			// Samples 0, 6, 12 and so on take two bytes, the others one: six samples fill 7 bytes,
			// seven fill 9.
			unsigned int need = (nsamples % 6 == 0) ? 2 : 1;
			if (offset + need > previous)
				break;
			unsigned int depth = data[offset];
			offset += need;
			nsamples++;
			found = reefnet_sensus_surfaced(depth, &shallow);
		}
		// Only the very dive: a clock reset by a battery change gives newer dives earlier times.
		if (device->common.timestamp && reefnet_u32(data + current + 2) == device->common.timestamp)
			return DC_STATUS_SUCCESS;
		if (!found) {
			// One damaged dive must not hide the older ones: it goes out empty, for the caller
			// to name, and the walk goes on.
			ERROR(device->common.base.context, "No end of dive found.");
			offset = current;
		}
		// The fingerprint is the four time bytes at offset 2 and points into data, so it lives no
		// longer than data does. A callback that returns zero ends the walk, which still counts as
		// success.
		if (callback && !callback(data + current, offset - current, data + current + 2, 4, userdata))
			return DC_STATUS_SUCCESS;

		previous = current;
		current = current >= 7 ? current - 7 : 0;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_sensus_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	return reefnet_device_foreach(abstract, SZ_MEMORY, reefnet_sensus_extract_dives, callback, userdata);
}

dc_status_t reefnet_sensus_device_close(dc_device_t *abstract)
{
	reefnet_sensus_device_t *device = driver_record<reefnet_sensus_device_t>(abstract);
	dc_status_t status = DC_STATUS_SUCCESS;
	if (device->waiting)
		dc_status_set_error(&status, reefnet_sensus_cancel(device));
	// The shared close runs even when the cancel has failed.
	dc_status_set_error(&status, reefnet_device_close(abstract));
	return status;
}

} // namespace

extern "C" dc_status_t reefnet_sensus_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	return reefnet_device_open(out, context, &reefnet_sensus_device_vtable, name, 19200);
}

extern "C" dc_status_t reefnet_sensus_device_get_handshake(dc_device_t *abstract, unsigned char data[],
							   unsigned int size)
{
	if (!dc_device_isinstance(abstract, &reefnet_sensus_device_vtable))
		return DC_STATUS_INVALIDARGS;
	return reefnet_copy_handshake(abstract->context,
				      driver_record<reefnet_sensus_device_t>(abstract)->handshake,
				      SZ_HANDSHAKE, data, size);
}
