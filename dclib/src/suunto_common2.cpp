/*
 * Speaks the framed packet protocol to the dive computer and turns its memory into dives. Version,
 * reset, read and write each build a command frame and pass it to suunto_common2_transfer, which
 * calls the driver's packet operation and repeats it on a time-out or protocol fault. The dump and
 * the dive walk sit on top of the memory reads and use the layout and version kept in the device
 * record. Both must therefore be filled in after suunto_common2_device_init and before a dump or
 * walk, which refuse to run while the layout is null.
 */
#include "suunto_common2.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "rbstream.h"
#include "ringbuffer.h"
#include "driver-common.h"

#include <cstdlib>
#include <cstring>

// Eight bytes here hold four little-endian 16-bit values: newest dive, dive count, end of data and
// oldest dive. They end at 0x0198, just below the profile ring at 0x019A.
#define HEADER 0x0190
// Counts all attempts, the first one included.
#define MAXRETRIES 3

// Values are memory size, fingerprint offset, serial address, then ring begin and end. The ring
// here is 0x7FFE - 0x019A = 32356 bytes; its end address is already outside it.
extern "C" const suunto_common2_layout_t suunto_vyper2_layout = {0x8000, 0x11, 0x23, 0x019A, 0x7FFE};
extern "C" const suunto_common2_layout_t suunto_helo2_layout = {0x8000, 0x17, 0x23, 0x019A, 0x7FFE};
extern "C" const suunto_common2_layout_t suunto_d9_layout = {0x8000, 0x11, 0x23, 0x019A, 0x7FFE};
// The memory fills the whole 16-bit address space, but the ring stops at 0xEBF0, so it holds 59990
// bytes.
extern "C" const suunto_common2_layout_t suunto_d9tx_layout = {0x10000, 0x13, 0x24, 0x019A, 0xEBF0};
extern "C" const suunto_common2_layout_t suunto_dx_layout = {0x10000, 0x17, 0x24, 0x019A, 0xEBF0};

namespace
{

// Pointers read from the device pass this test before they enter any ring arithmetic. The end
// address itself is refused, since the ring wraps to the beginning there.
bool in_ring(unsigned int address, const suunto_common2_layout_t *layout)
{
	return address >= layout->rb_profile_begin && address < layout->rb_profile_end;
}

// Addresses are 16 bits on the wire: a range past the top would silently wrap to 0.
dc_status_t check_range(dc_device_t *device, unsigned int address, const void *data, unsigned int size)
{
	// A null pointer is accepted together with size 0; the read and write loops then do nothing
	// and report success.
	if (device == nullptr || (size && data == nullptr))
		return DC_STATUS_INVALIDARGS;
	// The sum is widened first, because an address near the top of unsigned int would otherwise
	// wrap to a small number and pass. Address 0xFFF0 with 16 bytes reaches exactly 0x10000 and is
	// allowed; 17 bytes are refused.
	if ((unsigned long long)address + size > 0x10000) {
		ERROR(device->context, "Invalid address range (0x%04x %u).", address, size);
		return DC_STATUS_INVALIDARGS;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

// Resets just the fields added to the base record, which the allocation has already set up.
extern "C" void suunto_common2_device_init(suunto_common2_device_t *device)
{
	if (device == nullptr)
		return;
	device->layout = nullptr;
	memset(device->version, 0, sizeof(device->version));
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
}

// An answer is the command byte, a two-byte length, the repeated parameters, the data and a
// checksum. A 120-byte read has asize 127 and size 120, which leaves 127 - 120 - 4 = 3 parameter
// bytes to compare: address high, address low and count.
extern "C" dc_status_t suunto_common2_receive_answer(dc_serial_t *port, dc_context_t *context,
						     const unsigned char command[], unsigned int csize,
						     unsigned char answer[], unsigned int asize,
						     unsigned int size)
{
	// The second test must come before the third, whose subtraction would wrap if asize were
	// smaller. The third makes sure the command is long enough for the parameter comparison below.
	if (csize < 3 || asize < size + 4 || csize < 3 + (asize - size - 4))
		return DC_STATUS_INVALIDARGS;

	dc_status_t rc = dc_serial_read(port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}

	if (answer[0] != command[0]) {
		ERROR(context, "Unexpected answer header.");
		return DC_STATUS_PROTOCOL;
	}
	// The length field leaves out the command byte, itself and the checksum, four bytes together.
	// An 8-byte version answer therefore carries the length 4.
	if (array_uint16_be(answer + 1) + 4 != asize) {
		ERROR(context, "Unexpected answer size.");
		return DC_STATUS_PROTOCOL;
	}
	if (memcmp(command + 3, answer + 3, asize - size - 4) != 0) {
		ERROR(context, "Unexpected answer parameters.");
		return DC_STATUS_PROTOCOL;
	}
	// The last byte is the XOR of all bytes before it.
	if (checksum_xor_uint8(answer, asize - 1, 0x00) != answer[asize - 1]) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_common2_transfer(suunto_common2_device_t *device, const unsigned char command[],
					       unsigned int csize, unsigned char answer[], unsigned int asize,
					       unsigned int size)
{
	if (device == nullptr || asize < size + 4)
		return DC_STATUS_INVALIDARGS;
	// The cast relies on the device having been allocated with the larger table, whose first
	// member is the common one. With a plain common table, packet would be read from beyond its
	// end.
	const auto *vtable = reinterpret_cast<const suunto_common2_device_vtable_t *>(device->base.vtable);
	if (vtable->packet == nullptr)
		return DC_STATUS_UNSUPPORTED;

	// A flaky cable loses or garbles a packet now and then: try again before giving up.
	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int attempt = 0; attempt < MAXRETRIES; ++attempt) {
		status = vtable->packet(&device->base, command, csize, answer, asize, size);
		// Success, cancellation and other errors end the loop at once. After a third failure the
		// caller gets the status of that last attempt. Each attempt sends the whole command again,
		// so a repeated write puts the same bytes at the same address.
		if (status != DC_STATUS_TIMEOUT && status != DC_STATUS_PROTOCOL)
			break;
	}
	return status;
}

extern "C" dc_status_t suunto_common2_line_open(dc_serial_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	driver_line_t line{9600};
	line.timeout = 3000;
	line.dtr = 1;
	dc_serial_t *port = nullptr;
	dc_status_t status = driver_line_open(&port, context, name, line);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// The pause comes before the purge so that bytes arriving while the line settles are dropped
	// as well and cannot be taken for the start of an answer.
	dc_serial_sleep(port, 100);
	status = dc_serial_purge(port, DC_DIRECTION_ALL);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to reset IO state.");
		dc_serial_close(port);
		return status;
	}

	*out = port;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_common2_device_set_fingerprint(dc_device_t *abstract,
							     const unsigned char data[], unsigned int size)
{
	suunto_common2_device_t *device = driver_record<suunto_common2_device_t>(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

// The result goes to the caller's array only; device->version changes only if the caller passes
// that array, as the D9 driver does while it looks for the line speed.
extern "C" dc_status_t suunto_common2_device_version(dc_device_t *abstract, unsigned char data[],
						     unsigned int size)
{
	suunto_common2_device_t *device = driver_record<suunto_common2_device_t>(abstract);
	if (device == nullptr || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (size < SUUNTO_COMMON2_VERSION_SIZE) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_INVALIDARGS;
	}

	// A command without parameters: its length is 0, so the checksum equals the command byte.
	const unsigned char command[4] = {0x0F, 0x00, 0x00, 0x0F};
	unsigned char answer[SUUNTO_COMMON2_VERSION_SIZE + 4] = {0};
	dc_status_t rc = suunto_common2_transfer(device, command, sizeof(command), answer, sizeof(answer), 4);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// The version follows the command byte and the two length bytes.
	memcpy(data, answer + 3, SUUNTO_COMMON2_VERSION_SIZE);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_common2_device_reset_maxdepth(dc_device_t *abstract)
{
	if (abstract == nullptr)
		return DC_STATUS_INVALIDARGS;
	const unsigned char command[4] = {0x20, 0x00, 0x00, 0x20};
	// Neither parameters nor data come back, just the command byte, a zero length and the
	// checksum.
	unsigned char answer[4] = {0};
	return suunto_common2_transfer(driver_record<suunto_common2_device_t>(abstract), command,
				       sizeof(command), answer, sizeof(answer), 0);
}

// Splits the range into packets of at most 120 bytes: 300 bytes are fetched as 120, 120 and 60. If
// a packet fails, the data of the earlier ones stays in the caller's array.
extern "C" dc_status_t suunto_common2_device_read(dc_device_t *abstract, unsigned int address,
						  unsigned char data[], unsigned int size)
{
	dc_status_t status = check_range(abstract, address, data, size);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		unsigned int len = size - nbytes;
		if (len > SUUNTO_COMMON2_PACKET_SIZE)
			len = SUUNTO_COMMON2_PACKET_SIZE;

		// The length 3 covers the address, high byte first, and the count byte.
		unsigned char command[7] = {0x05,
					    0x00,
					    0x03,
					    (unsigned char)((address >> 8) & 0xFF),
					    (unsigned char)(address & 0xFF),
					    (unsigned char)len,
					    0};
		command[6] = checksum_xor_uint8(command, 6, 0x00);
		// Seven framing bytes surround the data: six before it, which is why the copy starts at
		// offset 6, and the checksum after it.
		unsigned char answer[SUUNTO_COMMON2_PACKET_SIZE + 7];
		dc_status_t rc = suunto_common2_transfer(driver_record<suunto_common2_device_t>(abstract),
							 command, sizeof(command), answer, len + 7, len);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		memcpy(data + nbytes, answer + 6, len);

		nbytes += len;
		// The address may reach 0x10000 after the last packet, but the loop ends before that value
		// would be put into a command.
		address += len;
	}
	return DC_STATUS_SUCCESS;
}

// Works in the same steps as the read. A failure part way leaves the earlier packets written to
// the device.
extern "C" dc_status_t suunto_common2_device_write(dc_device_t *abstract, unsigned int address,
						   const unsigned char data[], unsigned int size)
{
	dc_status_t status = check_range(abstract, address, data, size);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		unsigned int len = size - nbytes;
		if (len > SUUNTO_COMMON2_PACKET_SIZE)
			len = SUUNTO_COMMON2_PACKET_SIZE;

		// The length counts two address bytes, the count byte and the data. It is at most 123, so
		// the high length byte stays 0.
		unsigned char command[SUUNTO_COMMON2_PACKET_SIZE + 7] = {
		    0x06,
		    0x00,
		    (unsigned char)(len + 3),
		    (unsigned char)((address >> 8) & 0xFF),
		    (unsigned char)(address & 0xFF),
		    (unsigned char)len};
		memcpy(command + 6, data + nbytes, len);
		command[len + 6] = checksum_xor_uint8(command, len + 6, 0x00);
		// The device confirms with address and count but no data, so size is 0 and those three
		// bytes are compared as parameters.
		unsigned char answer[7];
		dc_status_t rc = suunto_common2_transfer(driver_record<suunto_common2_device_t>(abstract),
							 command, len + 7, answer, sizeof(answer), 0);
		if (rc != DC_STATUS_SUCCESS)
			return rc;

		nbytes += len;
		address += len;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_common2_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	suunto_common2_device_t *device = driver_record<suunto_common2_device_t>(abstract);
	if (device == nullptr || buffer == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (device->layout == nullptr) {
		ERROR(abstract->context, "Unknown memory layout.");
		return DC_STATUS_INVALIDARGS;
	}

	// The buffer is brought to the full memory size first, since the read below takes its length
	// from the buffer.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, device->layout->memsize)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);

	return device_dump_read(abstract, dc_buffer_get_data(buffer), dc_buffer_get_size(buffer),
				SUUNTO_COMMON2_PACKET_SIZE);
}

// Reports version, serial number and progress, then follows the links from the newest dive to the
// oldest. Dives are handed out during the walk, so the callback may already have received some
// when an error is returned.
extern "C" dc_status_t suunto_common2_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						     void *userdata)
{
	suunto_common2_device_t *device = driver_record<suunto_common2_device_t>(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = abstract->context;
	const suunto_common2_layout_t *layout = device->layout;
	if (layout == nullptr) {
		ERROR(context, "Unknown memory layout.");
		return DC_STATUS_INVALIDARGS;
	}
	const unsigned int rb_begin = layout->rb_profile_begin;
	const unsigned int rb_end = layout->rb_profile_end;
	const unsigned int rb_size = rb_end - rb_begin;

	// A provisional maximum: the whole ring plus 8 bytes of serial number and 8 of header. It
	// shrinks once the amount of data in use is known.
	dc_event_progress_t progress = {0, rb_size + 16};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);

	unsigned char serial[8] = {0};
	dc_status_t rc = suunto_common2_device_read(abstract, layout->serial, serial, sizeof(serial));
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the memory header.");
		return rc;
	}
	progress.current += sizeof(serial);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_event_devinfo_t devinfo;
	devinfo.model = device->version[0];
	devinfo.firmware = array_uint24_be(device->version + 1);
	devinfo.serial = 0;
	// Each byte holds two decimal digits: 12, 34, 56, 78 become 12345678. The other four bytes
	// read are not used here.
	for (unsigned int i = 0; i < 4; ++i)
		devinfo.serial = devinfo.serial * 100 + serial[i];
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	unsigned char header[8] = {0};
	rc = suunto_common2_device_read(abstract, HEADER, header, sizeof(header));
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the memory header.");
		return rc;
	}
	const unsigned int last = array_uint16_le(header + 0);
	const unsigned int count = array_uint16_le(header + 2);
	const unsigned int end = array_uint16_le(header + 4);
	const unsigned int begin = array_uint16_le(header + 6);
	if (!in_ring(last, layout) || !in_ring(end, layout) || !in_ring(begin, layout)) {
		ERROR(context, "Invalid ringbuffer pointer detected (0x%04x 0x%04x 0x%04x %u).", begin, last,
		      end, count);
		return DC_STATUS_DATAFORMAT;
	}

	// In full mode equal pointers mean a full ring, not an empty one, so the empty log has to be
	// recognised by its count.
	unsigned int remaining = 0;
	if (count != 0)
		remaining = ringbuffer_distance(begin, end, DC_RINGBUFFER_FULL, rb_begin, rb_end);
	progress.maximum = remaining + 16;
	progress.current += sizeof(header);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_rbstream_t *rbstream = nullptr;
	unsigned char *buffer = nullptr;
	dc_status_t status = DC_STATUS_SUCCESS;
	// The dive being read begins at current and ends where previous points, which is the start of
	// the next newer dive or, at first, the end of the data.
	unsigned int current = last;
	unsigned int previous = end;

	// The stream starts at the end of the data and delivers the ring backwards, matching the order
	// of the walk.
	rc = dc_rbstream_new(&rbstream, abstract, 1, SUUNTO_COMMON2_PACKET_SIZE, rb_begin, rb_end, end);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		return rc;
	}

	buffer = static_cast<unsigned char *>(malloc(rb_size));
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		status = DC_STATUS_NOMEMORY;
		goto error;
	}

	while (remaining) {
		// The distance accounts for the wrap. In a ring from 0x019A to 0x7FFE, a dive from 0x7F00
		// to 0x0200 has 254 + 102 = 356 bytes.
		unsigned int size =
		    ringbuffer_distance(current, previous, DC_RINGBUFFER_FULL, rb_begin, rb_end);
		// Four bytes are needed for the two links, and a size above remaining would make the
		// subtraction below wrap and the buffer offset run out of bounds. As each dive takes at
		// least four bytes, the loop also must end.
		if (size < 4 || size > remaining) {
			ERROR(context, "Unexpected profile size (%u %u).", size, remaining);
			status = DC_STATUS_DATAFORMAT;
			goto error;
		}
		remaining -= size;

		// The buffer fills from its used end towards its start, so each dive lies in one piece
		// even if it wraps in the ring.
		rc = dc_rbstream_read(rbstream, &progress, buffer + remaining, size);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the dive.");
			status = rc;
			goto error;
		}

		unsigned char *record = buffer + remaining;
		unsigned int prev = array_uint16_le(record + 0);
		unsigned int next = array_uint16_le(record + 2);
		if (!in_ring(prev, layout) || !in_ring(next, layout)) {
			ERROR(context, "Invalid ringbuffer pointer detected (0x%04x 0x%04x).", prev, next);
			status = DC_STATUS_DATAFORMAT;
			goto error;
		}
		// The forward link must lead to the newer dive just handled. A link to the dive itself is
		// let through, to be treated as unfinished below.
		if (next != previous && next != current) {
			ERROR(context, "Profiles are not continuous (0x%04x 0x%04x 0x%04x).", current, next,
			      previous);
			status = DC_STATUS_DATAFORMAT;
			goto error;
		}

		// A dive that fills the whole ring points at itself and at the walk's end alike: complete.
		if (next == current && next != previous) {
			// Never finished (the battery ran out, say): the older dives are still good.
			ERROR(context, "Skipping incomplete dive (0x%04x 0x%04x 0x%04x).", current, next,
			      previous);
			// The walk goes on, but the status is kept, so the caller gets the older dives
			// together with a data format error.
			status = DC_STATUS_DATAFORMAT;
		} else {
			const unsigned char *dive = record + 4;
			unsigned int length = size - 4;
			// A dive too short to hold a fingerprint is handed out without one.
			const unsigned char *fp = nullptr;
			unsigned int fsize = 0;
			if (layout->fingerprint <= length &&
			    length - layout->fingerprint >= SUUNTO_COMMON2_FINGERPRINT_SIZE) {
				fp = dive + layout->fingerprint;
				fsize = SUUNTO_COMMON2_FINGERPRINT_SIZE;
			}
			// A stored fingerprint of zeros means none.
			if (fp && !array_isequal(device->fingerprint, sizeof(device->fingerprint), 0) &&
			    memcmp(fp, device->fingerprint, fsize) == 0)
				goto error;
			// A matching fingerprint above and a zero return from the callback both stop the walk
			// without setting an error. The dive pointer refers to the local buffer and is valid
			// only during the call.
			if (callback && !callback(dive, length, fp, fsize, userdata))
				goto error;
		}

		previous = current;
		current = prev;
	}

// Normal completion arrives here too. The buffer may still be null, which free accepts.
error:
	free(buffer);
	dc_rbstream_free(rbstream);
	return status;
}
