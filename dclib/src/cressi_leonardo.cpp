/*
 * Downloads the memory of a Leonardo family computer over a serial line and cuts it into dives.
 * The usual path is open, then foreach, which dumps all 32000 bytes into a buffer, announces the
 * device and passes the image to cressi_leonardo_extract_dives. That function walks the logbook
 * ring from the newest entry backwards and joins each entry with its samples from the profile
 * ring. Reading by address is a separate path, built on small framed packets that are checked and
 * retried one at a time. The fingerprint in the device record ends the walk at a dive that is
 * already known.
 */
#include "cressi_leonardo.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "driver-common.h"
#include "device-private.h"
#include "ringbuffer.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace
{

const unsigned int SZ_MEMORY = 32000;
const unsigned int SZ_PACKET = 32;
// These five bytes of a logbook entry are the ones the parser reads as year, month, day, hour and
// minute, so a dive is recognised by its start time to the minute.
const unsigned int FP_OFFSET = 8;
const unsigned int FP_SIZE = 5;

const unsigned int RB_LOGBOOK_BEGIN = 0x100;
const unsigned int RB_LOGBOOK_SIZE = 82;
const unsigned int RB_LOGBOOK_COUNT = 60;
const unsigned int RB_LOGBOOK_END = RB_LOGBOOK_BEGIN + RB_LOGBOOK_SIZE * RB_LOGBOOK_COUNT; // 5176
const unsigned int RB_PROFILE_BEGIN = RB_LOGBOOK_END;
const unsigned int RB_PROFILE_END = SZ_MEMORY;
const unsigned int RB_PROFILE_SIZE = RB_PROFILE_END - RB_PROFILE_BEGIN; // 26824

const unsigned char DUMP_COMMAND[] = {'{', '1', '2', '3', 'D', 'B', 'A', '}'};
const unsigned char DUMP_ACK[] = {'{', '!', 'D', '5', 'B', '3', '}'};

// The base must stay the first member, because the generic device pointer and this record are
// converted into each other. The port belongs to the record from a successful open until close.
struct cressi_leonardo_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t cressi_leonardo_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
dc_status_t cressi_leonardo_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size);
dc_status_t cressi_leonardo_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t cressi_leonardo_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t cressi_leonardo_device_close(dc_device_t *abstract);

const dc_device_vtable_t cressi_leonardo_device_vtable = {
    sizeof(cressi_leonardo_device_t),
    DC_FAMILY_CRESSI_LEONARDO,
    cressi_leonardo_device_set_fingerprint,
    cressi_leonardo_device_read,
    nullptr, // write
    cressi_leonardo_device_dump,
    cressi_leonardo_device_foreach,
    nullptr, // timesync
    cressi_leonardo_device_close,
};

// Four hexadecimal digits as a big-endian 16-bit number; false for a character that is no digit.
bool hex16(const unsigned char digits[4], unsigned int *value)
{
	unsigned char raw[2] = {0};
	if (array_convert_hex2bin(digits, 4, raw, sizeof(raw)) != 0)
		return false;
	*value = array_uint16_be(raw);
	return true;
}

// Makes one attempt at a command and its answer. The answer has no length field that is looked at,
// so asize must be the exact size expected, including the 6 bytes of framing: two braces and four
// checksum digits.
dc_status_t cressi_leonardo_packet(cressi_leonardo_device_t *device, const unsigned char command[],
				   unsigned int csize, unsigned char answer[], unsigned int asize)
{
	dc_context_t *context = device->base.context;
	assert(asize >= 6);
	// Tested before anything is sent, so a cancelled download does not start another exchange.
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

	if (answer[0] != '{' || answer[asize - 1] != '}') {
		ERROR(context, "Unexpected answer header/trailer byte.");
		return DC_STATUS_PROTOCOL;
	}
	unsigned int crc = 0;
	// The checksum covers the digits between the opening brace and the checksum itself. For a
	// 70-byte answer these are the 64 bytes from offset 1, with the checksum digits at 65 to 68
	// and the closing brace at 69.
	if (!hex16(answer + asize - 5, &crc) || crc != checksum_crc_ccitt_uint16(answer + 1, asize - 6)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_leonardo_transfer(cressi_leonardo_device_t *device, const unsigned char command[],
				     unsigned int csize, unsigned char answer[], unsigned int asize)
{
	// Each attempt sends the whole command again and overwrites the answer from its start, so no
	// part of a failed answer survives into a good one.
	return driver_with_retries(
	    device->port, 100, [&] { return cressi_leonardo_packet(device, command, csize, answer, asize); });
}

dc_status_t cressi_leonardo_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	return driver_set_fingerprint(driver_record<cressi_leonardo_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

// Splits the range into packets of up to 32 bytes and decodes each straight into the caller's
// buffer. When a later packet fails, the earlier pieces have already been written there.
dc_status_t cressi_leonardo_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size)
{
	// The range test below subtracts instead of adding, so it cannot overflow: at address 0xFFF0 a
	// size of 0x10 is accepted and 0x11 is refused.
	cressi_leonardo_device_t *device = driver_record<cressi_leonardo_device_t>(abstract);
	// The command carries a 16-bit address.
	if (address > 0xFFFF || size > 0x10000 - address)
		return DC_STATUS_INVALIDARGS;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		// A read of 70 bytes goes out as packets of 32, 32 and 6 bytes.
		const unsigned int len = size - nbytes < SZ_PACKET ? size - nbytes : SZ_PACKET;
		const unsigned int at = address + nbytes;
		const unsigned char raw[] = {(unsigned char)((at >> 8) & 0xFF), (unsigned char)(at & 0xFF),
					     (unsigned char)((len >> 8) & 0xFF), (unsigned char)(len & 0xFF)};
		unsigned char command[2 * (sizeof(raw) + 3)] = {0};
		cressi_leonardo_make_ascii(raw, sizeof(raw), command, sizeof(command));

		unsigned char answer[2 * SZ_PACKET + 6] = {0};
		// Each byte comes back as two digits, so 32 bytes need an answer of 70 characters and 6
		// bytes one of 18.
		const unsigned int asize = 2 * len + 6;
		dc_status_t rc = cressi_leonardo_transfer(device, command, sizeof(command), answer, asize);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (array_convert_hex2bin(answer + 1, 2 * len, data + nbytes, len) != 0) {
			ERROR(abstract->context, "Unexpected answer byte.");
			return DC_STATUS_PROTOCOL;
		}
		nbytes += len;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_leonardo_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	cressi_leonardo_device_t *device = driver_record<cressi_leonardo_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// The buffer is given its full size before its data pointer is taken, because a resize may
	// move the storage.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	unsigned char *data = dc_buffer_get_data(buffer);

	dc_event_progress_t progress = {0, SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	// The dump command is sent as it stands, in a single attempt. Its acknowledgement must match
	// byte for byte before the memory is read, or the stream would be taken from the wrong
	// position.
	dc_status_t rc = dc_serial_write(device->port, DUMP_COMMAND, sizeof(DUMP_COMMAND), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	unsigned char ack[sizeof(DUMP_ACK)] = {0};
	rc = dc_serial_read(device->port, ack, sizeof(ack), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	if (memcmp(ack, DUMP_ACK, sizeof(DUMP_ACK)) != 0) {
		ERROR(context, "Unexpected answer byte.");
		return DC_STATUS_PROTOCOL;
	}

	// Read in large pieces, or all the line holds, to keep up with the computer.
	unsigned int nbytes = 0;
	// With nothing extra waiting, this takes 31 reads of 1024 bytes and a last one of 256.
	while (nbytes < SZ_MEMORY) {
		size_t available = 0;
		unsigned int len = 1024;
		if (dc_serial_get_available(device->port, &available) == DC_STATUS_SUCCESS && available > len)
			len = available > SZ_MEMORY ? SZ_MEMORY : (unsigned int)available;
		// The last piece is cut to what is missing. Without this the read would run past the
		// buffer and swallow the checksum digits that follow the memory.
		if (len > SZ_MEMORY - nbytes)
			len = SZ_MEMORY - nbytes;
		rc = dc_serial_read(device->port, data + nbytes, len, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		nbytes += len;
		progress.current += len;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}

	unsigned char digits[4] = {0};
	rc = dc_serial_read(device->port, digits, sizeof(digits), nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	unsigned int crc = 0;
	// Here the checksum is taken over the raw bytes, unlike in packets, where it covers their
	// hexadecimal digits. It comes after the last byte, so no part of the image is known to be
	// good before this point.
	if (!hex16(digits, &crc) || crc != checksum_crc_ccitt_uint16(data, SZ_MEMORY)) {
		ERROR(context, "Unexpected answer bytes.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// The dump has to succeed as a whole before the first dive is reported. The image is freed before
// returning, on success and on failure alike.
dc_status_t cressi_leonardo_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t rc = cressi_leonardo_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		// The first byte is reported as the model and the next three as the serial number, lowest
		// byte first; the firmware is given as 0. The event goes out before the dives so that a
		// listener knows the device first.
		dc_event_devinfo_t devinfo = {data[0], 0, array_uint24_le(data + 1)};
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
		rc = cressi_leonardo_extract_dives(abstract, data, dc_buffer_get_size(buffer), callback,
						   userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t cressi_leonardo_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<cressi_leonardo_device_t>(abstract)->port);
}

bool in_profile_ring(unsigned int address)
{
	// Room for a 2-byte link before the end of the ring.
	return address >= RB_PROFILE_BEGIN && address <= RB_PROFILE_END - 2;
}

// The ring position just past a link: the end of the ring is its beginning.
unsigned int wrap(unsigned int address)
{
	return address == RB_PROFILE_END ? RB_PROFILE_BEGIN : address;
}

} // namespace

extern "C" void cressi_leonardo_make_ascii(const unsigned char raw[], unsigned int rsize,
					   unsigned char ascii[], unsigned int asize)
{
	// Four raw bytes become 14 characters: a brace, 8 digits, 4 checksum digits and a brace.
	assert(asize == 2 * (rsize + 3));
	ascii[0] = '{';
	array_convert_bin2hex(raw, rsize, ascii + 1, 2 * rsize);
	// The checksum is computed over the digits just written, so the conversion must come first.
	const unsigned short crc = checksum_crc_ccitt_uint16(ascii + 1, 2 * rsize);
	const unsigned char crcbytes[2] = {(unsigned char)((crc >> 8) & 0xFF), (unsigned char)(crc & 0xFF)};
	array_convert_bin2hex(crcbytes, sizeof(crcbytes), ascii + 1 + 2 * rsize, 4);
	ascii[asize - 1] = '}';
}

extern "C" dc_status_t cressi_leonardo_extract_dives(dc_device_t *abstract, const unsigned char data[],
						     unsigned int size, dc_dive_callback_t callback,
						     void *userdata)
{
	// The fingerprint is later reached by casting the device to this driver's record, so a device
	// of another kind has to be turned away here.
	if (abstract && !dc_device_isinstance(abstract, &cressi_leonardo_device_vtable))
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = abstract ? abstract->context : nullptr;
	if (data == nullptr || size < SZ_MEMORY) {
		ERROR(context, "Memory image too short (%u bytes).", data ? size : 0);
		return DC_STATUS_DATAFORMAT;
	}

	// The logbook pointer must name the start of a slot: 0x100 is slot 0, 0x152 is slot 1, and
	// 0x153 is refused.
	const unsigned int ptr = array_uint16_le(data + 100);
	if (ptr < RB_LOGBOOK_BEGIN || ptr > RB_LOGBOOK_END ||
	    (ptr - RB_LOGBOOK_BEGIN) % RB_LOGBOOK_SIZE != 0) {
		ERROR(context, "Invalid logbook pointer (0x%04x).", ptr);
		return DC_STATUS_DATAFORMAT;
	}
	// This is the position just past the newest profile. The end of the ring is accepted as well,
	// since wrap() turns it into the beginning.
	unsigned int previous = array_uint16_le(data + 102);
	if (previous < RB_PROFILE_BEGIN || previous > RB_PROFILE_END) {
		ERROR(context, "Invalid profile pointer (0x%04x).", previous);
		return DC_STATUS_DATAFORMAT;
	}

	std::vector<unsigned char> buffer;
	try {
		// Sized once for an entry plus a full profile ring, so no dive can outgrow it and the loop
		// never allocates.
		buffer.resize(RB_LOGBOOK_SIZE + RB_PROFILE_SIZE);
	} catch (const std::bad_alloc &) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	// Bytes of the ring not yet claimed by newer dives. Going backwards, a profile that no longer
	// fits must have been overwritten by them.
	unsigned int remaining = RB_PROFILE_SIZE;
	bool anchored = true; // previous holds where the newer dive's profile starts
	// The pointer may name the slot just past the last one, which is slot 0 again.
	const unsigned int newest = ((ptr - RB_LOGBOOK_BEGIN) / RB_LOGBOOK_SIZE) % RB_LOGBOOK_COUNT;
	for (unsigned int i = 0; i < RB_LOGBOOK_COUNT; ++i) {
		// The slot count is added before subtracting to keep the unsigned value from going below
		// zero: with newest 2 and i 5 the slot is (2 + 60 - 5) % 60 = 57.
		const unsigned int idx = (newest + RB_LOGBOOK_COUNT - i) % RB_LOGBOOK_COUNT;
		const unsigned char *entry = data + RB_LOGBOOK_BEGIN + idx * RB_LOGBOOK_SIZE;
		if (array_isequal(entry, RB_LOGBOOK_SIZE, 0xFF))
			break; // an empty slot: no older dives

		// Both are absolute addresses of 2-byte links that enclose the samples. The link at the
		// start holds the end address and the one at the end holds the start address.
		const unsigned int start = array_uint16_le(entry + 2);
		const unsigned int end = array_uint16_le(entry + 4);
		if (abstract &&
		    memcmp(entry + FP_OFFSET, driver_record<cressi_leonardo_device_t>(abstract)->fingerprint,
			   FP_SIZE) == 0)
			break;
		// The same buffer serves each dive in turn, so a callback that wants to keep the data has
		// to copy it.
		memcpy(buffer.data(), entry, RB_LOGBOOK_SIZE);

		// One damaged entry must not end the walk: a dive whose profile cannot be found goes out
		// empty, one whose profile fails a check goes out with a warning, and the older dives
		// follow.
		if (!in_profile_ring(start) || !in_profile_ring(end)) {
			ERROR(context, "Invalid ringbuffer pointer detected (0x%04x 0x%04x).", start, end);
			if (callback &&
			    !callback(buffer.data(), 0, buffer.data() + FP_OFFSET, FP_SIZE, userdata))
				break;
			anchored = false;
			continue;
		}
		// An older profile should end right where the newer one starts. After an entry with bad
		// pointers that position is unknown, so the test is skipped once.
		if (anchored && wrap(end + 2) != wrap(previous))
			WARNING(context, "Profiles are not continuous (0x%04x 0x%04x 0x%04x).", start, end,
				previous);
		anchored = true;

		unsigned int nsamples = 0;
		// The distance counts the first link but not the last. With start 5176 and end 5378 it is
		// 202: 200 bytes of samples, and 204 bytes taken from the ring.
		const unsigned int length =
		    ringbuffer_distance(start, end, DC_RINGBUFFER_EMPTY, RB_PROFILE_BEGIN, RB_PROFILE_END);
		if (remaining != 0 && remaining >= length + 2) {
			const unsigned int link_end = array_uint16_le(data + end);
			const unsigned int link_start = array_uint16_le(data + start);
			if (length < 2 || link_end != start || link_start != end)
				WARNING(context, "Invalid ringbuffer pointer detected (0x%04x 0x%04x).",
					link_end, link_start);
			// The samples lie between the two links and may wrap around the end of the ring.
			nsamples = length < 2 ? 0 : length - 2;
			// With start 31990 and end 5186 the distance is 20 and there are 18 bytes of samples:
			// 8 from 31992 up to the end of the ring and 10 from its beginning.
			const unsigned int from = wrap(start + 2);
			const unsigned int first =
			    from + nsamples <= RB_PROFILE_END ? nsamples : RB_PROFILE_END - from;
			memcpy(buffer.data() + RB_LOGBOOK_SIZE, data + from, first);
			memcpy(buffer.data() + RB_LOGBOOK_SIZE + first, data + RB_PROFILE_BEGIN,
			       nsamples - first);
			remaining -= length + 2;
		} else {
			// Older profiles have been overwritten: their dives still come, without a profile.
			remaining = 0;
		}

		if (callback && !callback(buffer.data(), RB_LOGBOOK_SIZE + nsamples,
					  buffer.data() + FP_OFFSET, FP_SIZE, userdata))
			break;
		// Set even when the profile itself was gone, so the next older entry is still compared
		// with its neighbour.
		previous = start;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t cressi_leonardo_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_device_t *abstract = dc_device_allocate(context, &cressi_leonardo_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	cressi_leonardo_device_t *device = driver_record<cressi_leonardo_device_t>(abstract);
	device->port = nullptr;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));

	driver_line_t line{115200};
	line.rts = 1;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		// The port is not open at this point, so only the record is released, without passing
		// through the error label.
		dc_device_deallocate(abstract);
		return rc;
	}
	rc = dc_serial_set_dtr(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the DTR line.");
		goto error;
	}
	// A pulse on DTR wakes the interface.
	dc_serial_sleep(device->port, 200);
	rc = dc_serial_set_dtr(device->port, 0);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to clear the DTR line.");
		goto error;
	}
	dc_serial_sleep(device->port, 100);
	// Drops whatever arrived while the line was being switched, so that it is not read as the
	// start of the first answer.
	dc_serial_purge(device->port, DC_DIRECTION_ALL);

	*out = abstract;
	return DC_STATUS_SUCCESS;

error:
	// Reached only with an open port. The port is closed first because its handle lives in the
	// record that is released next.
	dc_serial_close(device->port);
	dc_device_deallocate(abstract);
	return rc;
}
