/*
 * Downloads dives and user data from a recorder over a serial line, and writes user data and
 * parameters back. An exchange begins with a handshake that the host waits for without asking; the
 * two-byte command follows, and the host sends each byte only after reading a prompt. Memory
 * arrives as numbered pages with a CRC, newest first, which the host accepts or asks for again. A
 * dump collects all the pages, while the dive walk searches its growing buffer after each page, so
 * it can stop early at an already known dive or at an erased page.
 */
#include "reefnet_common.h"

#include "context-private.h"
#include "device-private.h"

#include "dclib/buffer.h"

#include "checksum.h"
#include "driver-common.h"

#include <cstring>

namespace
{

const unsigned int SZ_HANDSHAKE = 24;
const unsigned int SZ_PACKET = 512;
// A page on the wire is a two-byte page number, 512 data bytes and a two-byte CRC, 516 bytes in
// all.
const unsigned int SZ_PAGE = 2 + SZ_PACKET + 2;
const unsigned int NPAGES = 4064;
const unsigned int SZ_MEMORY = NPAGES * SZ_PACKET; // 2080768
const unsigned int SZ_USER = 16384;
const unsigned int SZ_SENSE = 6;
// The same value has two meanings: from the recorder it asks for a byte, from the host it accepts
// a page.
const unsigned char PROMPT = 0xA5;
const unsigned char ACCEPT = 0xA5;
const unsigned char REJECT = 0x00;

struct reefnet_sensusultra_device_t {
	reefnet_device_t common;
	unsigned char handshake[SZ_HANDSHAKE];
};

dc_status_t reefnet_sensusultra_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t reefnet_sensusultra_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					       void *userdata);

const dc_device_vtable_t reefnet_sensusultra_device_vtable = {
    sizeof(reefnet_sensusultra_device_t),
    DC_FAMILY_REEFNET_SENSUSULTRA,
    reefnet_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    reefnet_sensusultra_device_dump,
    reefnet_sensusultra_device_foreach,
    nullptr, // timesync
    reefnet_device_close,
};

// Every byte the host sends waits for the recorder's prompt.
dc_status_t reefnet_sensusultra_send_uchar(reefnet_sensusultra_device_t *device, unsigned char value)
{
	dc_context_t *context = device->common.base.context;
	unsigned char prompt = 0;
	dc_status_t rc = dc_serial_read(device->common.port, &prompt, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the prompt byte");
		return rc;
	}
	// Any other byte means that the two sides are out of step, so the value is not sent.
	if (prompt != PROMPT) {
		ERROR(context, "Unexpected answer data.");
		return DC_STATUS_PROTOCOL;
	}
	rc = dc_serial_write(device->common.port, &value, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(context, "Failed to send the value.");
	return rc;
}

// Sends the low byte first, each byte after its own prompt: 0xB421 goes out as 0x21, then 0xB4.
// Higher bits are dropped, so callers must keep the value within 65535.
dc_status_t reefnet_sensusultra_send_ushort(reefnet_sensusultra_device_t *device, unsigned int value)
{
	dc_status_t rc = reefnet_sensusultra_send_uchar(device, value & 0xFF);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	return reefnet_sensusultra_send_uchar(device, (value >> 8) & 0xFF);
}

// Reads size bytes, the last two being a CRC over what lies between the first header bytes and the
// CRC itself. For a page, size 516 and header 2 cover the 512 data bytes, so a wrong page number
// passes here and is left to the caller. The size must be at least header + 2, or the subtraction
// wraps around.
dc_status_t reefnet_sensusultra_packet(reefnet_sensusultra_device_t *device, unsigned char *data,
				       unsigned int size, unsigned int header)
{
	dc_context_t *context = device->common.base.context;
	// Cancelling is noticed between packets: one that is already being read is finished first.
	if (device_is_cancelled(&device->common.base))
		return DC_STATUS_CANCELLED;
	dc_status_t rc = dc_serial_read(device->common.port, data, size, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the packet.");
		return rc;
	}
	if (reefnet_u16(data + size - 2) != checksum_crc_ccitt_uint16(data + header, size - header - 2)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_sensusultra_handshake(reefnet_sensusultra_device_t *device, unsigned int command)
{
	// Leftover input would be taken for the start of the handshake and spoil its CRC, so it is
	// dropped first.
	dc_status_t rc = dc_serial_purge(device->common.port, DC_DIRECTION_ALL);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned char answer[SZ_HANDSHAKE + 2] = {0};
	rc = reefnet_sensusultra_packet(device, answer, sizeof(answer), 0);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The record is changed only after the CRC has matched, so a damaged handshake leaves the last
	// good one in place.
	device->common.devtime = reefnet_u32(answer + 4);
	memcpy(device->handshake, answer, SZ_HANDSHAKE);
	// The first two values are taken in reverse order, byte 1 before byte 0.
	dc_event_devinfo_t devinfo = {answer[1], answer[0], reefnet_u16(answer + 2)};
	reefnet_handshake_events(&device->common.base, device->common.devtime, &device->common.systime,
				 devinfo, device->handshake, SZ_HANDSHAKE);

	return reefnet_sensusultra_send_ushort(device, command);
}

// A retry repeats the handshake together with the command, so the handshake events can go out more
// than once for one command.
dc_status_t reefnet_sensusultra_send(reefnet_sensusultra_device_t *device, unsigned int command)
{
	const unsigned int ntries = 3;
	dc_status_t rc = DC_STATUS_SUCCESS;
	for (unsigned int i = 0; i < ntries; ++i) {
		rc = reefnet_sensusultra_handshake(device, command);
		if (rc == DC_STATUS_SUCCESS)
			return rc;
		// A damaged or late answer gets another try; other errors, cancelling among them, return
		// at once. After the third try there is no pause.
		if ((rc != DC_STATUS_PROTOCOL && rc != DC_STATUS_TIMEOUT) || i + 1 == ntries)
			break;
		dc_context_sleep(device->common.base.context, 250);
	}
	return rc;
}

// The checks the data operations share, then their command.
dc_status_t reefnet_sensusultra_begin(dc_device_t *abstract, const unsigned char *data, unsigned int size,
				      unsigned int minimum, unsigned int command)
{
	// The type test comes first because the last line casts to this driver's record. A call
	// refused here has sent nothing.
	if (!dc_device_isinstance(abstract, &reefnet_sensusultra_device_vtable))
		return DC_STATUS_INVALIDARGS;
	if (data == nullptr || size < minimum) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_INVALIDARGS;
	}
	return reefnet_sensusultra_send(driver_record<reefnet_sensusultra_device_t>(abstract), command);
}

// Fetches one page, asking again when it is damaged. On success data holds all 516 bytes, with the
// payload at offset 2, and the recorder still awaits an answer: the caller sends ACCEPT when it
// wants the next page.
dc_status_t reefnet_sensusultra_page(reefnet_sensusultra_device_t *device, unsigned char *data,
				     unsigned int pagenum)
{
	const unsigned int ntries = 3;
	for (unsigned int i = 0;; ++i) {
		dc_status_t rc = reefnet_sensusultra_packet(device, data, SZ_PAGE, 2);
		// A page that arrived whole but under another number is asked for again, as a damaged one
		// is: failing here would lose every older dive.
		if (rc == DC_STATUS_SUCCESS && reefnet_u16(data) != pagenum) {
			ERROR(device->common.base.context, "Unexpected page number.");
			rc = DC_STATUS_PROTOCOL;
		}
		if (rc == DC_STATUS_SUCCESS)
			return rc;
		// Three bad copies are the limit, with a REJECT after the first and the second. A timeout
		// or a cancel is not retried.
		if (rc != DC_STATUS_PROTOCOL || i + 1 == ntries)
			return rc;
		rc = reefnet_sensusultra_send_uchar(device, REJECT);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
}

// Fetches all 4064 pages, erased ones included, so a successful dump has a fixed size of 2080768
// bytes.
dc_status_t reefnet_sensusultra_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	dc_context_t *context = abstract->context;

	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	dc_event_progress_t progress = {0, SZ_MEMORY};
	reefnet_progress(abstract, progress);

	dc_status_t rc = reefnet_sensusultra_send(device, 0xB421);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned char packet[SZ_PAGE];
	// The two bytes of page number and the CRC are left out of the buffer. After pages 0 and 1 it
	// holds the data of page 1, then that of page 0.
	for (unsigned int page = 0; page < NPAGES; ++page) {
		rc = reefnet_sensusultra_page(device, packet, page);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.current += SZ_PACKET;
		reefnet_progress(abstract, progress);
		// Pages come newest first: the buffer ends with the newest data.
		if (!dc_buffer_prepend(buffer, packet + 2, SZ_PACKET)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		// Sent once the page is stored, because accepting it moves the recorder on to the next.
		rc = reefnet_sensusultra_send_uchar(device, ACCEPT);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	return DC_STATUS_SUCCESS;
}

// State of the backward search between pages. Positions are offsets from the front of the buffer,
// not pointers, because each prepended page shifts the older contents by 512. remaining never
// exceeds previous.
struct reefnet_sensusultra_walk_t {
	unsigned int remaining; // bytes at the front still to be searched for a start marker
	unsigned int previous;	// where the last dive found (or the newest data) begins
	// Set when the known dive is reached or the callback returns zero, so that no more pages are
	// fetched.
	bool ended;
};

bool is_zero4(const unsigned char *p)
{
	return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
}

bool is_ff4(const unsigned char *p)
{
	return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

// Hands out the dives whose start has come into the buffer, newest first, and leaves walk ready
// for the next page. The end marker of a dive must lie whole before previous, or it would be taken
// from a newer dive.
dc_status_t reefnet_sensusultra_parse(reefnet_sensusultra_device_t *device, const unsigned char *data,
				      reefnet_sensusultra_walk_t *walk, dc_dive_callback_t callback,
				      void *userdata)
{
	unsigned int end = walk->remaining;
	for (;;) {
		// The last start marker that lies whole before the search end.
		unsigned int start = end;
		bool found = false;
		// start is one past the four bytes under test, so the bound of 4 keeps the test inside the
		// buffer.
		while (start >= 4) {
			if (is_zero4(data + start - 4)) {
				start -= 4;
				found = true;
				break;
			}
			start--;
		}
		if (!found)
			break;
		// Zero bytes just before the marker belong to the same dive.
		while (start > 0 && data[start - 1] == 0)
			start--;

		// Stepping back over zeros matters when the low byte of the time is zero: with a marker at
		// 100 and a zero at 104, the search hits 101 first, and going back to 100 puts the time at
		// offset 4 again. The sixteen header bytes must then fit before the newer dive.
		if (start + 16 <= walk->previous) {
			unsigned int length = 0;
			for (unsigned int offset = start + 16; offset + 4 <= walk->previous; ++offset) {
				if (is_ff4(data + offset)) {
					// Both markers count: a start at 200 and an end marker at 296 give 296 + 4 -
					// 200 = 100.
					length = offset + 4 - start;
					break;
				}
			}
			// Only the very dive: a clock reset by a battery change gives newer dives earlier
			// times.
			if (device->common.timestamp &&
			    reefnet_u32(data + start + 4) == device->common.timestamp) {
				walk->ended = true;
				return DC_STATUS_SUCCESS;
			}
			// One damaged dive must not hide the older ones: it goes out empty, for the caller
			// to name, and the walk goes on.
			if (length == 0)
				ERROR(device->common.base.context, "No end of dive found.");
			if (callback && !callback(data + start, length, data + start + 4, 4, userdata)) {
				walk->ended = true;
				return DC_STATUS_SUCCESS;
			}
		}
		// All three meet at this start, so older dives are searched for, and bounded, in front of
		// it.
		end = walk->remaining = walk->previous = start;
	}
	// A marker may straddle a page boundary: keep its possible tail for the next page.
	walk->remaining = walk->previous < 3 ? walk->previous : 3;
	return DC_STATUS_SUCCESS;
}

// Runs the search while pages arrive, so recent dives come out without reading the whole memory.
// The pointers given to the callback lead into a buffer that is freed before the return, so the
// callback must copy what it wants to keep.
dc_status_t reefnet_sensusultra_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					       void *userdata)
{
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	dc_context_t *context = abstract->context;

	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_event_progress_t progress = {0, SZ_MEMORY};
	reefnet_progress(abstract, progress);

	dc_status_t rc = reefnet_sensusultra_send(device, 0xB421);
	reefnet_sensusultra_walk_t walk = {0, 0, false};
	unsigned char packet[SZ_PAGE];
	for (unsigned int page = 0; rc == DC_STATUS_SUCCESS && page < NPAGES; ++page) {
		rc = reefnet_sensusultra_page(device, packet, page);
		if (rc != DC_STATUS_SUCCESS)
			break;
		progress.current += SZ_PACKET;
		reefnet_progress(abstract, progress);

		// An erased page after the first marks the end of the recorded data.
		bool erased = true;
		for (unsigned int i = 0; i < SZ_PACKET && erased; ++i)
			erased = packet[2 + i] == 0xFF;
		// Leaving here sends no ACCEPT, so no further page is requested.
		if (erased && page != 0)
			break;

		if (!dc_buffer_prepend(buffer, packet + 2, SZ_PACKET)) {
			ERROR(context, "Insufficient buffer space available.");
			rc = DC_STATUS_NOMEMORY;
			break;
		}
		// Both offsets move with the data. With three bytes kept, remaining becomes 515, so a
		// marker with its first byte at 511 and the rest at 512 to 514 is found.
		walk.remaining += SZ_PACKET;
		walk.previous += SZ_PACKET;
		// The data pointer is fetched anew for each page, since prepending may move the buffer.
		rc = reefnet_sensusultra_parse(device, dc_buffer_get_data(buffer), &walk, callback, userdata);
		if (rc != DC_STATUS_SUCCESS || walk.ended)
			break;
		rc = reefnet_sensusultra_send_uchar(device, ACCEPT);
	}
	// The loop leaves by break, not by return, so success and failure both pass here and free the
	// buffer.
	dc_buffer_free(buffer);
	// The recorded data usually ends long before the memory does.
	if (rc == DC_STATUS_SUCCESS && progress.current < progress.maximum) {
		progress.current = progress.maximum;
		reefnet_progress(abstract, progress);
	}
	return rc;
}

} // namespace

extern "C" dc_status_t reefnet_sensusultra_device_open(dc_device_t **out, dc_context_t *context,
						       const char *name)
{
	return reefnet_device_open(out, context, &reefnet_sensusultra_device_vtable, name, 115200);
}

extern "C" dc_status_t reefnet_sensusultra_device_get_handshake(dc_device_t *abstract, unsigned char data[],
								unsigned int size)
{
	// The type is checked before the cast to this driver's record. The bytes come from the last
	// good handshake, without serial traffic.
	if (!dc_device_isinstance(abstract, &reefnet_sensusultra_device_vtable))
		return DC_STATUS_INVALIDARGS;
	return reefnet_copy_handshake(abstract->context,
				      driver_record<reefnet_sensusultra_device_t>(abstract)->handshake,
				      SZ_HANDSHAKE, data, size);
}

// Reads 16384 / 512 = 32 pages, here in ascending order: page 3 lands at offset 1536. After a
// failure partway, data holds the pages accepted so far.
extern "C" dc_status_t reefnet_sensusultra_device_read_user(dc_device_t *abstract, unsigned char data[],
							    unsigned int size)
{
	dc_status_t rc = reefnet_sensusultra_begin(abstract, data, size, SZ_USER, 0xB420);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	unsigned char packet[SZ_PAGE];
	for (unsigned int page = 0; page < SZ_USER / SZ_PACKET; ++page) {
		rc = reefnet_sensusultra_page(device, packet, page);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		memcpy(data + page * SZ_PACKET, packet + 2, SZ_PACKET);
		rc = reefnet_sensusultra_send_uchar(device, ACCEPT);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	return DC_STATUS_SUCCESS;
}

// Sends the 16384 bytes one by one, each after a prompt, then their CRC, low byte first; hence a
// progress maximum of 16386. Data beyond the first 16384 bytes is ignored. Success means that the
// bytes were written, as no answer is read after the CRC.
extern "C" dc_status_t reefnet_sensusultra_device_write_user(dc_device_t *abstract,
							     const unsigned char data[], unsigned int size)
{
	dc_status_t rc = reefnet_sensusultra_begin(abstract, data, size, SZ_USER, 0xB430);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	dc_event_progress_t progress = {0, SZ_USER + 2};
	reefnet_progress(abstract, progress);
	for (unsigned int i = 0; i < SZ_USER; ++i) {
		rc = reefnet_sensusultra_send_uchar(device, data[i]);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.current += 1;
		reefnet_progress(abstract, progress);
	}
	rc = reefnet_sensusultra_send_ushort(device, checksum_crc_ccitt_uint16(data, SZ_USER));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	progress.current += 2;
	reefnet_progress(abstract, progress);
	return DC_STATUS_SUCCESS;
}

// The parameter number becomes part of the command, so 3 is sent as 0xB413, and the value follows
// in two bytes. Both are checked before any traffic.
extern "C" dc_status_t reefnet_sensusultra_device_write_parameter(dc_device_t *abstract,
								  unsigned int parameter, unsigned int value)
{
	if (!dc_device_isinstance(abstract, &reefnet_sensusultra_device_vtable))
		return DC_STATUS_INVALIDARGS;
	switch (parameter) {
	case 0:
	case 1:
	case 2:
		// The upper limit is what two bytes can carry; a larger value would lose its high bits on
		// the way.
		if (value < 1 || value > 65535)
			return DC_STATUS_INVALIDARGS;
		break;
	case 3:
		if (value != 1 && value != 2 && value != 4)
			return DC_STATUS_INVALIDARGS;
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	dc_status_t rc = reefnet_sensusultra_send(device, 0xB410 + parameter);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	return reefnet_sensusultra_send_ushort(device, value);
}

extern "C" dc_status_t reefnet_sensusultra_device_sense(dc_device_t *abstract, unsigned char data[],
							unsigned int size)
{
	dc_status_t rc = reefnet_sensusultra_begin(abstract, data, size, SZ_SENSE, 0xB440);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	reefnet_sensusultra_device_t *device = driver_record<reefnet_sensusultra_device_t>(abstract);
	// The packet is two bytes longer than the room asked of the caller, so it is read here first.
	// data is written only after the CRC has matched.
	unsigned char packet[SZ_SENSE + 2];
	rc = reefnet_sensusultra_packet(device, packet, sizeof(packet), 0);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	memcpy(data, packet, SZ_SENSE);
	return DC_STATUS_SUCCESS;
}
