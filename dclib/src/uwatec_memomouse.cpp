/*
 * Downloads dives through a serial interface that talks in small acknowledged packets, and also
 * supplies the open, close and fingerprint functions that the Aladin driver uses with its own
 * vtable. Reading is layered: one level checks a single packet, the next rejects damaged ones
 * until a good one comes, and the third acknowledges packets and joins them into a transfer. A
 * dump raises DTR, nudges the interface, drops a first transfer, sends the request with the stored
 * timestamp and waits for the diver to start the real one. The result is then cut into dives,
 * which go to the callback newest first. Bytes travel with their bits reversed, so packets and the
 * command are turned around at the port.
 */
#include "uwatec_memomouse.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"

#include "dclib/buffer.h"
#include "dclib/datetime.h"
#include "driver-common.h"

#include <cstring>
#include <vector>

namespace
{

// Both are already in wire order: with the bits reversed they are 0x06 and 0x15, the ASCII ACK and
// NAK. They are therefore sent and compared without array_reverse_bits.
const unsigned char ACK = 0x60;
const unsigned char NAK = 0xA8;
const unsigned int SZ_PACKET = 126; // payload bytes of one packet at most
// Fixed head of a dive; its last two bytes, at offset 16, hold the length of the profile that
// follows, low byte first.
const unsigned int SZ_HEADER = 18;

using uwatec_memomouse_device_t = uwatec_memomouse_common_t;

dc_status_t uwatec_memomouse_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t uwatec_memomouse_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata);

const dc_device_vtable_t uwatec_memomouse_device_vtable = {
    sizeof(uwatec_memomouse_device_t),
    DC_FAMILY_UWATEC_MEMOMOUSE,
    uwatec_memomouse_common_set_fingerprint,
    nullptr, // read
    nullptr, // write
    uwatec_memomouse_device_dump,
    uwatec_memomouse_device_foreach,
    nullptr, // timesync
    uwatec_memomouse_common_close,
};

dc_status_t send_byte(uwatec_memomouse_device_t *device, unsigned char value, const char *failure)
{
	dc_status_t rc = dc_serial_write(device->port, &value, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "%s", failure);
	return rc;
}

// One packet into buffer (length byte, payload, XOR); *length is the payload length. size is the
// room in buffer, so a length byte that does not fit is refused before anything more is read.
dc_status_t uwatec_memomouse_read_packet(uwatec_memomouse_device_t *device, unsigned char *buffer,
					 unsigned int size, unsigned int *length)
{
	dc_context_t *context = device->base.context;
	dc_status_t rc = dc_serial_read(device->port, buffer, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	// The length byte is turned around on its own, because it decides how much is read next.
	array_reverse_bits(buffer, 1);
	const unsigned int n = buffer[0];
	// The two extra bytes are the length byte itself and the XOR, so a full payload of 126 needs
	// 128 bytes of room.
	if (size < n + 2) {
		ERROR(context, "Unexpected answer start byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	rc = dc_serial_read(device->port, buffer + 1, n + 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	// Starts at the second byte; reversing the length byte again would undo the step above and
	// spoil the XOR check.
	array_reverse_bits(buffer + 1, n + 1);
	if (buffer[n + 1] != checksum_xor_uint8(buffer, n + 1, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	*length = n;
	return DC_STATUS_SUCCESS;
}

// A damaged packet is refused and read again for as long as the interface keeps sending.
dc_status_t uwatec_memomouse_read_packet_outer(uwatec_memomouse_device_t *device, unsigned char *buffer,
					       unsigned int size, unsigned int *length)
{
	dc_status_t rc;
	// Only protocol errors are retried. A timeout or another port error leaves the loop and goes
	// to the caller.
	while ((rc = uwatec_memomouse_read_packet(device, buffer, size, length)) == DC_STATUS_PROTOCOL) {
		// A refused length byte leaves the rest of its packet unread; without the purge those
		// bytes would be taken for the start of the repeated packet.
		dc_serial_purge(device->port, DC_DIRECTION_INPUT);
		dc_status_t rc2 = send_byte(device, NAK, "Failed to reject the packet.");
		if (rc2 != DC_STATUS_SUCCESS)
			return rc2;
	}
	return rc;
}

// One transfer: packets whose joined payloads are {N (2 bytes), N bytes, XOR}; buffer gets the N bytes.
dc_status_t uwatec_memomouse_read_packet_inner(uwatec_memomouse_device_t *device, dc_buffer_t *buffer,
					       dc_event_progress_t *progress)
{
	dc_context_t *context = device->base.context;
	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	unsigned char packet[SZ_PACKET + 2];
	// The real total is unknown until the first packet is in, so one full packet is assumed. If
	// that packet announces N = 300, total becomes 303 and full packets arrive as 126, 126 and 51
	// bytes.
	unsigned int total = SZ_PACKET, received = 0;
	while (received < total) {
		// A full memory takes many seconds: a cancel is seen between packets.
		if (received > 0 && device_is_cancelled(&device->base))
			return DC_STATUS_CANCELLED;
		// A later packet may not exceed what is still missing; a larger length byte is treated as
		// damage and rejected.
		unsigned int want = total - received < SZ_PACKET ? total - received : SZ_PACKET;
		unsigned int length = 0;
		dc_status_t rc = uwatec_memomouse_read_packet_outer(device, packet, want + 2, &length);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// From here on the packet counts as accepted, so the errors below end the transfer instead
		// of asking for a repeat.
		rc = send_byte(device, ACK, "Failed to accept the packet.");
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (received == 0) {
			if (length < 2) {
				ERROR(context, "Data packet is too short.");
				return DC_STATUS_PROTOCOL;
			}
			// Adds the two bytes of N and the closing XOR; packet + 1 skips the packet's own
			// length byte.
			total = array_uint16_le(packet + 1) + 3;
			if (!dc_buffer_reserve(buffer, total)) {
				ERROR(context, "Insufficient buffer space available.");
				return DC_STATUS_NOMEMORY;
			}
		}
		if (progress) {
			progress->maximum = total;
			progress->current += length;
			device_event_emit(&device->base, DC_EVENT_PROGRESS, progress);
		}
		if (!dc_buffer_append(buffer, packet + 1, length)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		received += length;
	}

	const unsigned char *data = dc_buffer_get_data(buffer);
	// This XOR covers the joined payloads including the two bytes of N, on top of the check each
	// packet has already passed.
	if (data[total - 1] != checksum_xor_uint8(data, total - 1, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	dc_buffer_slice(buffer, 2, total - 3);
	return DC_STATUS_SUCCESS;
}

// True while the port answers that nothing is waiting.
bool nothing_waiting(uwatec_memomouse_device_t *device)
{
	size_t available = 0;
	// A failed query yields false, so the waiting loops end on a port error instead of spinning.
	return dc_serial_get_available(device->port, &available) == DC_STATUS_SUCCESS && available == 0;
}

dc_status_t uwatec_memomouse_dump_internal(uwatec_memomouse_device_t *device, dc_buffer_t *buffer)
{
	dc_context_t *context = device->base.context;
	dc_event_progress_t progress = {0, 0xFFFFFFFF};
	device_event_emit(&device->base, DC_EVENT_PROGRESS, &progress);

	// The interface speaks once it has been nudged.
	while (nothing_waiting(device)) {
		if (device_is_cancelled(&device->base))
			return DC_STATUS_CANCELLED;
		dc_serial_purge(device->port, DC_DIRECTION_INPUT);
		dc_status_t rc = send_byte(device, NAK, "Failed to reject the packet.");
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// Gives the interface time to answer before the next look, so the nudge is repeated about
		// three times a second.
		dc_serial_sleep(device->port, 300);
	}

	// The identification transfer: read and dropped.
	dc_status_t rc = uwatec_memomouse_read_packet_inner(device, buffer, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned char command[9] = {0x07, 0x05, 0x00, 0x55};
	array_uint32_le_set(command + 4, device->timestamp);
	// The timestamp has to be in place before the XOR is taken. With timestamp 0 the checksum is
	// 07 ^ 05 ^ 00 ^ 55 = 57. The bits are reversed once, outside the loop below, since a second
	// reversal would undo the first.
	command[8] = checksum_xor_uint8(command, 8, 0x00);
	array_reverse_bits(command, sizeof(command));
	dc_serial_sleep(device->port, 50);

	// Preset to NAK so that the command is sent at least once; it is repeated as long as the
	// interface rejects it.
	unsigned char answer = NAK;
	while (answer == NAK) {
		dc_serial_purge(device->port, DC_DIRECTION_INPUT);
		rc = dc_serial_write(device->port, command, sizeof(command), nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to send the command.");
			return rc;
		}
		rc = dc_serial_read(device->port, &answer, 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
	}
	if (answer != ACK) {
		ERROR(context, "Unexpected answer start byte(s).");
		return DC_STATUS_PROTOCOL;
	}

	// The diver starts the transfer on the computer.
	while (nothing_waiting(device)) {
		if (device_is_cancelled(&device->base))
			return DC_STATUS_CANCELLED;
		device_event_emit(&device->base, DC_EVENT_WAITING, nullptr);
		dc_serial_sleep(device->port, 100);
	}

	// Taken when the first byte is waiting and not after the transfer, whose duration would
	// otherwise shift the host time against the device time.
	dc_ticks_t now = dc_datetime_now();
	rc = uwatec_memomouse_read_packet_inner(device, buffer, &progress);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// One leading byte and the four bytes of device time must be there; the dives start behind
	// them, at offset 5.
	if (dc_buffer_get_size(buffer) < 5) {
		ERROR(context, "Data packet is too short.");
		return DC_STATUS_PROTOCOL;
	}
	device->devtime = array_uint32_le(dc_buffer_get_data(buffer) + 1);
	device->systime = now;
	dc_event_clock_t clock = {device->devtime, device->systime};
	device_event_emit(&device->base, DC_EVENT_CLOCK, &clock);
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_memomouse_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<uwatec_memomouse_device_t>(abstract);
	dc_context_t *context = abstract->context;
	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	dc_serial_sleep(device->port, 500);
	dc_status_t rc = dc_serial_set_dtr(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the DTR line.");
		return rc;
	}
	rc = uwatec_memomouse_dump_internal(device, buffer);
	// Runs after success and failure alike, which is why the dialogue with its many early returns
	// sits in a function of its own. If both fail, the error of the DTR line is the one returned.
	dc_status_t rc2 = dc_serial_set_dtr(device->port, 0);
	if (rc2 != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to clear the DTR line.");
		return rc2;
	}
	return rc;
}

dc_status_t uwatec_memomouse_extract_dives(dc_device_t *abstract, const unsigned char data[],
					   unsigned int size, dc_dive_callback_t callback, void *userdata)
{
	// A null device is accepted: the type check and the device event are then skipped, and errors
	// are logged without a context.
	if (abstract && !dc_device_isinstance(abstract, &uwatec_memomouse_device_vtable))
		return DC_STATUS_INVALIDARGS;

	// Dives oldest first; the list ends where a header repeats the one before it.
	std::vector<unsigned int> offsets;
	unsigned int offset = 5;
	bool broken = false;
	while (offset + SZ_HEADER <= size) {
		if (!offsets.empty() && memcmp(data + offsets.back(), data + offset, SZ_HEADER) == 0)
			break;
		unsigned int n = array_uint16_le(data + offset + 16);
		// The loop condition guarantees that the header fits, so the subtraction cannot wrap. With
		// 100 bytes and a header at 5 there is room for a profile of 77.
		if (n > size - offset - SZ_HEADER) {
			// The dives before it are whole: they still go out, after this one, empty.
			ERROR(abstract ? abstract->context : nullptr,
			      "Dive profile beyond the end of the data.");
			// Stored last, so the backward walk meets it first. Nothing behind it can be found,
			// because the next offset depends on its length.
			offsets.push_back(offset);
			broken = true;
			break;
		}
		// Sent once, from the oldest dive, and before any dive reaches the callback.
		if (offsets.empty() && abstract) {
			dc_event_devinfo_t devinfo = {data[offset + 3], 0, array_uint24_be(data + offset)};
			device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
		}
		offsets.push_back(offset);
		// A dive at 5 with a profile of 200 bytes puts the next header at 223.
		offset += SZ_HEADER + n;
	}

	// Records can be located only from front to back, as each length sits in the header; the
	// collected offsets allow the reverse order.
	for (auto it = offsets.rbegin(); it != offsets.rend(); ++it) {
		const unsigned char *dive = data + *it;
		unsigned int length = SZ_HEADER + array_uint16_le(dive + 16);
		if (broken && it == offsets.rbegin())
			length = 0;
		// The fingerprint lies inside the header, so it is readable even for the broken dive that
		// goes out with length 0.
		if (callback && !callback(dive, length, dive + 11, 4, userdata))
			break;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_memomouse_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// The stored timestamp takes effect through the command sent during the dump; the dives are
	// not compared with it afterwards.
	dc_status_t rc = dc_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS)
		rc = uwatec_memomouse_extract_dives(abstract, dc_buffer_get_data(buffer),
						    dc_buffer_get_size(buffer), callback, userdata);
	// Dive and fingerprint pointers given to the callback end here; what is to be kept must be
	// copied during the call.
	dc_buffer_free(buffer);
	return rc;
}

} // namespace

// Expects the four bytes handed to the dive callback as fingerprint; size 0 clears the stored
// value.
dc_status_t uwatec_memomouse_common_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size)
{
	return driver_set_timestamp(&driver_record<uwatec_memomouse_common_t>(abstract)->timestamp, data,
				    size);
}

dc_status_t uwatec_memomouse_common_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<uwatec_memomouse_common_t>(abstract)->port);
}

// The vtable decides which driver the record belongs to. The record is allocated before the port
// is opened and released again if that fails, and *out is written only on success.
dc_status_t uwatec_memomouse_common_open(dc_device_t **out, dc_context_t *context,
					 const dc_device_vtable_t *vtable, const char *name,
					 unsigned int baudrate, int timeout, int dtr)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<uwatec_memomouse_common_t>(dc_device_allocate(context, vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	device->systime = -1;

	driver_line_t line{baudrate};
	line.timeout = timeout;
	line.dtr = dtr;
	line.rts = 0;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(&device->base);
		return rc;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

// DTR starts low here and is raised just for the length of a dump. The purge drops whatever
// arrived before the first dialogue.
extern "C" dc_status_t uwatec_memomouse_device_open(dc_device_t **out, dc_context_t *context,
						    const char *name)
{
	dc_status_t rc =
	    uwatec_memomouse_common_open(out, context, &uwatec_memomouse_device_vtable, name, 9600, 1000, 0);
	if (rc == DC_STATUS_SUCCESS)
		dc_serial_purge(driver_record<uwatec_memomouse_common_t>(*out)->port, DC_DIRECTION_ALL);
	return rc;
}
