/*
 * Reads a dive computer over a serial line and hands its dives to a callback. Opening makes the
 * device record, opens the port and sends a start command; the other operations are reached
 * through the function table. A memory read is split into packets of up to 64 bytes, and each goes
 * through one exchange routine that checks the echo and the answer frame. The dump and the dive
 * walk rely on shared helpers, which get a buffer or a description of the memory layout.
 */
#include "cressi_edy.h"

#include "checksum.h"
#include "driver-common.h"
#include "context-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cassert>
#include <cstring>

namespace
{

const unsigned int SZ_MEMORY = 0x8000;
const unsigned int SZ_PACKET = 64;
const unsigned int FP_SIZE = 16;
const unsigned int SZ_READ_COMMAND = 13;
const unsigned int SZ_FRAME = 5; // 02, two length bytes, checksum, 03

const unsigned int RB_PROFILE_BEGIN = 0x3FA0;
const unsigned int RB_PROFILE_END = 0x7EC0;
const unsigned int RB_LOGBOOK_ADDRESS = 0x7EC0;

// The allocator learns the size of this record from the function table and returns a dc_device_t,
// so base has to stay the first member.
struct zeagle_n2ition3_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t zeagle_n2ition3_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
dc_status_t zeagle_n2ition3_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size);
dc_status_t zeagle_n2ition3_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t zeagle_n2ition3_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t zeagle_n2ition3_device_close(dc_device_t *abstract);

// Filled by position: the entries must keep the order of the fields in dc_device_vtable_t, with
// nullptr holding the place of an operation this driver does not have.
const dc_device_vtable_t zeagle_n2ition3_device_vtable = {
    sizeof(zeagle_n2ition3_device_t),
    DC_FAMILY_ZEAGLE_N2ITION3,
    zeagle_n2ition3_device_set_fingerprint,
    zeagle_n2ition3_device_read,
    nullptr, // write
    zeagle_n2ition3_device_dump,
    zeagle_n2ition3_device_foreach,
    nullptr, // timesync
    zeagle_n2ition3_device_close,
};

// The checksum that makes the payload add up to 0 modulo 256.
unsigned char frame_checksum(const unsigned char payload[], unsigned int size)
{
	// Negates the sum in two's complement: the one payload byte 0x41 gives 0xBF, the byte before
	// the closing 0x03 in the start command.
	return (unsigned char)(~checksum_add_uint8(payload, size, 0) + 1);
}

// The computer echoes the whole command, then sends its answer frame: asize covers both.
dc_status_t zeagle_n2ition3_packet(zeagle_n2ition3_device_t *device, const unsigned char command[],
				   unsigned int csize, unsigned char answer[], unsigned int asize)
{
	// The answer buffer must hold asize bytes, and asize must be the exact size expected. The
	// minimum keeps every fixed frame position below inside the buffer, even with an empty
	// payload.
	assert(asize >= csize + SZ_FRAME);
	dc_context_t *context = device->base.context;
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;

	dc_status_t rc = dc_serial_write(device->port, command, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}

	if (memcmp(answer, command, csize) != 0) {
		ERROR(context, "Unexpected echo.");
		return DC_STATUS_PROTOCOL;
	}
	const unsigned char *frame = answer + csize;
	const unsigned int fsize = asize - csize;
	if (frame[0] != 0x02 || frame[fsize - 1] != 0x03) {
		ERROR(context, "Unexpected answer header/trailer byte.");
		return DC_STATUS_PROTOCOL;
	}
	// The length has its low byte first and counts the payload only. A 64-byte read expects a
	// 70-byte frame, so the length must be 65: one leading byte and the data. Checking it first
	// keeps the checksum loop inside the frame.
	const unsigned int length = frame[1] | (frame[2] << 8);
	if (length + SZ_FRAME != fsize) {
		ERROR(context, "Unexpected answer size.");
		return DC_STATUS_PROTOCOL;
	}
	if (frame[fsize - 2] != frame_checksum(frame + 3, length)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t zeagle_n2ition3_init(zeagle_n2ition3_device_t *device)
{
	// The payload is the single byte 0x41. The answer is the 6-byte echo and a 13-byte frame,
	// which leaves 8 payload bytes.
	const unsigned char command[] = {0x02, 0x01, 0x00, 0x41, 0xBF, 0x03};
	unsigned char answer[6 + 13] = {0};
	return zeagle_n2ition3_packet(device, command, sizeof(command), answer, sizeof(answer));
}

dc_status_t zeagle_n2ition3_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	return driver_set_fingerprint(driver_record<zeagle_n2ition3_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

// The range is tested by subtraction, so a huge size cannot wrap around: at 0xFFC0 a size of 64 is
// accepted and 65 is refused. A size of 0 succeeds without any traffic. After a failed packet,
// data still holds the packets read before it.
dc_status_t zeagle_n2ition3_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size)
{
	zeagle_n2ition3_device_t *device = driver_record<zeagle_n2ition3_device_t>(abstract);
	// The command carries a 16-bit address.
	if (address > 0xFFFF || size > 0x10000 - address)
		return DC_STATUS_INVALIDARGS;
	unsigned int nbytes = 0;
	while (nbytes < size) {
		// The last packet takes what is left: 150 bytes are read as 64, 64 and 22.
		const unsigned int len = size - nbytes < SZ_PACKET ? size - nbytes : SZ_PACKET;
		const unsigned int at = address + nbytes;
		unsigned char command[SZ_READ_COMMAND] = {0x02,
							  0x08,
							  0x00,
							  0x4D,
							  (unsigned char)(at & 0xFF),
							  (unsigned char)((at >> 8) & 0xFF),
							  (unsigned char)len,
							  0x00,
							  0x00,
							  0x00,
							  0x00,
							  0x00,
							  0x03};
		// Covers the 8 payload bytes from 0x4D at index 3 to index 10, so it can only be set once
		// the address and length are in place.
		command[11] = frame_checksum(command + 3, 8);

		// The echo, 02, the length, one leading payload byte, the data, checksum and 03.
		unsigned char answer[SZ_READ_COMMAND + 1 + 2 + 1 + SZ_PACKET + 2] = {0};
		// Only the part of the buffer this packet needs: 83 bytes for a full packet, 41 for one of
		// 22. Asking for more would wait for bytes that do not come and fail the length check.
		const unsigned int asize = SZ_READ_COMMAND + 1 + 2 + 1 + len + 2;
		dc_status_t rc = zeagle_n2ition3_packet(device, command, sizeof(command), answer, asize);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		memcpy(data + nbytes, answer + SZ_READ_COMMAND + 1 + 2 + 1, len);
		nbytes += len;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t zeagle_n2ition3_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	// The buffer gets its full size before the read, which writes straight into its storage.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, SZ_MEMORY)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return device_dump_read(abstract, dc_buffer_get_data(buffer), SZ_MEMORY, SZ_PACKET);
}

dc_status_t zeagle_n2ition3_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	// Also filled by position. The profile area is 0x3F20 (16160) bytes long, and its end is the
	// logbook address, so the two constants have to change together.
	const cressi_logbook_layout_t layout = {
	    RB_PROFILE_BEGIN,
	    RB_PROFILE_END,
	    RB_LOGBOOK_ADDRESS,
	    2,	 // pointer size
	    0,	 // logbook begin
	    60,	 // logbook end
	    124, // config
	    0,	 // pointers are plain addresses
	    1,
	    1, // page size
	    SZ_PACKET,
	    "Failed to read the configuration data.",
	};
	return cressi_logbook_foreach(abstract, layout, nullptr,
				      driver_record<zeagle_n2ition3_device_t>(abstract)->fingerprint,
				      callback, userdata);
}

dc_status_t zeagle_n2ition3_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<zeagle_n2ition3_device_t>(abstract)->port);
}

} // namespace

extern "C" dc_status_t zeagle_n2ition3_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_device_t *abstract = dc_device_allocate(context, &zeagle_n2ition3_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	zeagle_n2ition3_device_t *device = driver_record<zeagle_n2ition3_device_t>(abstract);
	// Set before anything can fail, so the record never carries a stray port pointer or
	// fingerprint.
	device->port = nullptr;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));

	driver_line_t line{4800};
	line.purge = true;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		// The caller gets no device on failure: out is written only at the end, so the record has
		// to be released here.
		dc_device_deallocate(abstract);
		return rc;
	}

	// The answer is not needed; a computer that does not give it is still read.
	zeagle_n2ition3_init(device);

	*out = abstract;
	return DC_STATUS_SUCCESS;
}
