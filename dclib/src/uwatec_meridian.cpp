/*
 * Downloads dives over a serial line with framed and checksummed messages. Opening allocates the
 * record, opens the line and shakes hands; each command then goes through
 * uwatec_meridian_transfer, which sends a frame, reads back its echo and checks the answer. The
 * bulk dive data arrives differently, as a run of packets that receive_dives joins in the caller's
 * buffer. Handshake, fingerprint, dump and dive iteration are shared code that is given these two
 * functions and the state kept in the device record.
 */
#include "uwatec_meridian.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "device-private.h"
#include "serial.h"
#include "uwatec_common.h"
#include "driver-common.h"

#include <cstring>

namespace
{

struct uwatec_meridian_device_t {
	dc_device_t base;
	dc_serial_t *port;
	uwatec_common_state_t state;
};

const unsigned char preamble[7] = {0xFF, 0xFF, 0xFF, 0xA6, 0x59, 0xBD, 0xC2};
// Preamble 7, length 4 and checksum 1: the bytes a frame has around its command.
const unsigned int FRAME_OVERHEAD = 12;
const unsigned int COMMAND_MAX = 255;
const unsigned char ANSWER_HEADER = 0x11;

dc_status_t uwatec_meridian_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
dc_status_t uwatec_meridian_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t uwatec_meridian_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t uwatec_meridian_device_close(dc_device_t *abstract);

const dc_device_vtable_t uwatec_meridian_device_vtable = {
    sizeof(uwatec_meridian_device_t),
    DC_FAMILY_UWATEC_MERIDIAN,
    uwatec_meridian_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    uwatec_meridian_device_dump,
    uwatec_meridian_device_foreach,
    nullptr, // timesync
    uwatec_meridian_device_close,
};

// Reads the checksum byte after a payload and compares it with the one computed.
dc_status_t receive_checksum(uwatec_meridian_device_t *device, unsigned char expected)
{
	dc_context_t *context = device->base.context;
	unsigned char checksum = 0;
	dc_status_t rc = dc_serial_read(device->port, &checksum, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the checksum.");
		return rc;
	}
	// A mismatch is a protocol error, kept apart from the read errors returned above. The payload
	// is already in the caller's buffer by then and must not be used.
	if (checksum != expected) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_meridian_transfer(dc_device_t *abstract, const unsigned char command[], unsigned int csize,
				     unsigned char answer[], unsigned int asize)
{
	auto *device = driver_record<uwatec_meridian_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Keeps the copy inside the frame buffer, and makes sure that command[0], which the answer
	// header is compared with, exists.
	if (csize == 0 || csize > COMMAND_MAX)
		return DC_STATUS_INVALIDARGS;

	unsigned char frame[FRAME_OVERHEAD + COMMAND_MAX];
	memcpy(frame, preamble, sizeof(preamble));
	array_uint32_le_set(frame + 7, csize);
	memcpy(frame + 11, command, csize);
	// The checksum covers the length and the command but not the preamble. A one-byte command
	// gives a 13-byte frame whose last byte is the XOR of bytes 7 to 11.
	frame[11 + csize] = checksum_xor_uint8(frame + 7, csize + 4, 0x00);
	const unsigned int fsize = FRAME_OVERHEAD + csize;

	dc_status_t rc = dc_serial_write(device->port, frame, fsize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}

	// The sent bytes come back on the line first. They have to be read off, or they would be taken
	// for the answer header.
	unsigned char echo[FRAME_OVERHEAD + COMMAND_MAX];
	rc = dc_serial_read(device->port, echo, fsize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the echo.");
		return rc;
	}
	if (memcmp(echo, frame, fsize) != 0) {
		WARNING(context, "Unexpected echo.");
		return DC_STATUS_PROTOCOL;
	}

	unsigned char header[6];
	rc = dc_serial_read(device->port, header, sizeof(header), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the header.");
		return rc;
	}
	// The answer's length counts the repeated command byte as well as the data: for asize 4 it
	// must be 5. An answer of another length is refused before a byte of it is stored.
	if (header[0] != ANSWER_HEADER || array_uint32_le(header + 1) != asize + 1 ||
	    header[5] != command[0]) {
		WARNING(context, "Unexpected header.");
		return DC_STATUS_PROTOCOL;
	}

	rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the packet.");
		return rc;
	}
	// The sum skips the header's first byte and runs on into the data, with the first result as
	// the seed of the second call.
	unsigned char expected = checksum_xor_uint8(header + 1, 5, 0x00);
	expected = checksum_xor_uint8(answer, asize, expected);
	return receive_checksum(device, expected);
}

// The dive data comes in packets: a 4-byte size p and one more byte, p - 1 data bytes, a checksum.
dc_status_t receive_dives(dc_device_t *abstract, unsigned char data[], unsigned int size,
			  dc_event_progress_t *progress)
{
	auto *device = driver_record<uwatec_meridian_device_t>(abstract);
	dc_context_t *context = abstract->context;

	unsigned int received = 0;
	while (received < size) {
		// The dives of a full memory take many seconds: a cancel is seen between packets.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		unsigned char header[5];
		dc_status_t rc = dc_serial_read(device->port, header, sizeof(header), nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the header.");
			return rc;
		}
		// Compared as a difference so that a huge size cannot wrap past the check.
		const unsigned int packet = array_uint32_le(header);
		// Zero is refused first because packet - 1 would wrap. With 100 bytes still wanted, a
		// packet value of 101 fits exactly and 102 is refused.
		if (packet == 0 || packet - 1 > size - received) {
			WARNING(context, "Unexpected header.");
			return DC_STATUS_PROTOCOL;
		}

		const unsigned int length = packet - 1;
		rc = dc_serial_read(device->port, data + received, length, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the packet.");
			return rc;
		}
		// All five header bytes count here, unlike the answer header of uwatec_meridian_transfer,
		// whose first byte is left out.
		unsigned char expected = checksum_xor_uint8(header, sizeof(header), 0x00);
		expected = checksum_xor_uint8(data + received, length, expected);
		rc = receive_checksum(device, expected);
		if (rc != DC_STATUS_SUCCESS)
			return rc;

		// The position moves on only after the checksum has matched, so reported progress covers
		// verified bytes. The count in progress belongs to the caller and is continued, not
		// restarted.
		received += length;
		progress->current += length;
		device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_meridian_handshake(dc_device_t *abstract)
{
	return uwatec_common_handshake(abstract, uwatec_meridian_transfer);
}

dc_status_t uwatec_meridian_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	auto *device = driver_record<uwatec_meridian_device_t>(abstract);
	return uwatec_common_set_fingerprint(&device->state, data, size);
}

dc_status_t uwatec_meridian_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<uwatec_meridian_device_t>(abstract);
	// Commands use the framed transfer, while the dives themselves come through receive_dives,
	// since their packets have another layout.
	return uwatec_common_dump(abstract, &device->state, buffer, uwatec_meridian_transfer, receive_dives);
}

dc_status_t uwatec_meridian_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	// Passing the dump function lets the shared iteration fetch the memory without knowing this
	// device.
	return uwatec_common_foreach(abstract, uwatec_meridian_device_dump, callback, userdata);
}

dc_status_t uwatec_meridian_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<uwatec_meridian_device_t>(abstract);
	// Closes the line only; the record is not freed here.
	return dc_serial_close(device->port);
}

} // namespace

extern "C" dc_status_t uwatec_meridian_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<uwatec_meridian_device_t>(
	    dc_device_allocate(context, &uwatec_meridian_device_vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	device->port = nullptr;
	// The handshake below works on this record, so its state has to be set up first.
	uwatec_common_state_init(&device->state);

	driver_line_t line{57600};
	line.timeout = 3000;
	line.purge = true;
	// Until this succeeds there is no line to close, so a failure here goes to error_free and
	// later ones to error_close.
	dc_status_t status = driver_line_open(&device->port, context, name, line);
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	status = uwatec_meridian_handshake(&device->base);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to handshake with the device.");
		goto error_close;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;

// Falls through to error_free, so the line is closed while the record that holds its pointer still
// exists. C++ forbids a goto past an initialised local, so new ones belong above the first goto or
// in a block of their own.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base);
	return status;
}
