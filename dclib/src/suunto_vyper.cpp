/*
 * Talks to the dive computer with short packets closed by an XOR byte. Memory reads and writes go
 * through suunto_vyper_transfer, which sends one request and checks one answer of known length.
 * Dives instead come as a run of packets whose end is known by silence, so suunto_vyper_read_dive
 * sends its request and then reads the line itself. The dive walk first reads the identification
 * block to choose a memory layout, then fetches dives until an empty one, a known fingerprint, a
 * refusal by the callback or an error. Opening the port has to come before all of this.
 */
#include "suunto_vyper.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "serial.h"
#include "suunto_common.h"

#include "dclib/buffer.h"
#include "driver-common.h"

#include <algorithm>
#include <string.h>

namespace
{

enum {
	// The size of a full dump, and the first progress maximum until the layout is known.
	SZ_MEMORY = 8192,
	// The largest data length in one packet. The answer buffers are sized from it, so raising it
	// changes both the requests and the longest dive packet accepted.
	SZ_PACKET = 32,
	ID_ADDRESS = 0x16,
	// The block covers 0x16 to 0x29, just enough for the six bytes at 0x24 that the later layout
	// needs: index 14 to 19.
	SZ_ID = 20,
};

// The dive walk takes the ring bounds and the fingerprint offset from here. The ring holds 0x2000
// - 0x71 = 8079 bytes.
const suunto_common_layout_t suunto_vyper_layout = {
    0x51,   // end-of-profile pointer
    0x71,   // profile ring begin
    0x2000, // profile ring end
    9,	    // fingerprint offset
    5,	    // begin marker distance
};

// The ring starts earlier in this layout and holds 0x2000 - 0x4C = 8116 bytes, and the fingerprint
// sits three bytes nearer the start of the dive.
const suunto_common_layout_t suunto_spyder_layout = {
    0x1C,   // end-of-profile pointer
    0x4C,   // profile ring begin
    0x2000, // profile ring end
    6,	    // fingerprint offset
    3,	    // begin marker distance
};

struct suunto_vyper_device_t {
	suunto_common_device_t base;
	dc_serial_t *port;
};

dc_status_t suunto_vyper_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				     unsigned int size);
dc_status_t suunto_vyper_device_write(dc_device_t *abstract, unsigned int address, const unsigned char data[],
				      unsigned int size);
dc_status_t suunto_vyper_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t suunto_vyper_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t suunto_vyper_device_close(dc_device_t *abstract);

const dc_device_vtable_t suunto_vyper_device_vtable = {
    sizeof(suunto_vyper_device_t),
    DC_FAMILY_SUUNTO_VYPER,
    suunto_common_device_set_fingerprint,
    suunto_vyper_device_read,
    suunto_vyper_device_write,
    suunto_vyper_device_dump,
    suunto_vyper_device_foreach,
    nullptr, // timesync
    suunto_vyper_device_close,
};

// The interface needs a pause before every request and RTS raised while it goes out; the echo of
// the request is dropped afterwards.
dc_status_t suunto_vyper_send(suunto_vyper_device_t *device, const unsigned char command[], unsigned int size)
{
	dc_context_t *context = device->base.base.context;

	// Every request pays this pause and the later one, so small blocks cost far more time than
	// their bytes suggest.
	dc_serial_sleep(device->port, 500);
	dc_status_t rc = dc_serial_set_rts(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the RTS line.");
		return rc;
	}
	rc = dc_serial_write(device->port, command, size, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	// The wait comes before the purge so that the echo has arrived and can be dropped. Whatever is
	// in the input by then is lost, so an answer can be read only if it comes after the purge.
	dc_serial_sleep(device->port, 200);
	dc_serial_purge(device->port, DC_DIRECTION_INPUT);
	rc = dc_serial_set_rts(device->port, 0);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to clear the RTS line.");
		return rc;
	}
	return DC_STATUS_SUCCESS;
}

// answer holds asize bytes: the request's first asize - size - 1 bytes, size data bytes, the XOR.
dc_status_t suunto_vyper_transfer(suunto_vyper_device_t *device, const unsigned char command[],
				  unsigned int csize, unsigned char answer[], unsigned int asize,
				  unsigned int size)
{
	dc_device_t *abstract = &device->base.base;
	dc_context_t *context = abstract->context;

	// Checked before each exchange, so a cancel takes effect between packets and never in the
	// middle of one.
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	dc_status_t rc = suunto_vyper_send(device, command, csize);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	// The compared length follows from the sizes. A read of 32 bytes has asize 37 and size 32, so
	// four header bytes must match; the three-byte prepare exchange compares two.
	if (memcmp(command, answer, asize - size - 1) != 0) {
		ERROR(context, "Unexpected answer start byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	// The XOR covers everything before the last byte, the repeated header included.
	if (answer[asize - 1] != checksum_xor_uint8(answer, asize - 1, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				     unsigned int size)
{
	auto *device = driver_record<suunto_vyper_device_t>(abstract);

	unsigned int nbytes = 0;
	while (nbytes < size) {
		// A request of 40 bytes at 0x71 becomes 32 bytes at 0x71 and 8 bytes at 0x91.
		unsigned int len = std::min(size - nbytes, (unsigned int)SZ_PACKET);
		unsigned int at = address + nbytes;
		// Command, address with the high byte first, length, then the XOR of those four. For 32
		// bytes at 0x71 this is 05 00 71 20 54.
		unsigned char command[5] = {0x05, (unsigned char)(at >> 8), (unsigned char)at,
					    (unsigned char)len, 0};
		command[4] = checksum_xor_uint8(command, 4, 0x00);

		unsigned char answer[SZ_PACKET + 5] = {0};
		dc_status_t rc =
		    suunto_vyper_transfer(device, command, sizeof(command), answer, len + 5, len);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// The data starts after the four header bytes. Blocks before a failed one have already
		// been copied, so on an error the caller's buffer may be partly filled.
		memcpy(data + nbytes, answer + 4, len);
		nbytes += len;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_device_write(dc_device_t *abstract, unsigned int address, const unsigned char data[],
				      unsigned int size)
{
	auto *device = driver_record<suunto_vyper_device_t>(abstract);

	unsigned int nbytes = 0;
	while (nbytes < size) {
		unsigned int len = std::min(size - nbytes, (unsigned int)SZ_PACKET);
		unsigned int at = address + nbytes;

		// Each block needs its own prepare exchange before the write command; one for the whole
		// request would not match the loop's order of packets.
		const unsigned char prepare[3] = {0x07, 0xA5, 0xA2};
		unsigned char ready[3] = {0};
		dc_status_t rc =
		    suunto_vyper_transfer(device, prepare, sizeof(prepare), ready, sizeof(ready), 0);
		if (rc != DC_STATUS_SUCCESS)
			return rc;

		unsigned char command[SZ_PACKET + 5] = {0x06, (unsigned char)(at >> 8), (unsigned char)at,
							(unsigned char)len};
		memcpy(command + 4, data + nbytes, len);
		command[len + 4] = checksum_xor_uint8(command, len + 4, 0x00);

		// The answer to a write repeats the four header bytes and adds their XOR. It carries no
		// data, so it does not show what was stored.
		unsigned char answer[5] = {0};
		rc = suunto_vyper_transfer(device, command, len + 5, answer, sizeof(answer), 0);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		nbytes += len;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	// The buffer gets its full size first, because the read below writes straight into its memory
	// instead of appending.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, SZ_MEMORY)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return device_dump_read(abstract, dc_buffer_get_data(buffer), SZ_MEMORY, SZ_PACKET);
}

// Reads one dive, newest first. The device sends packets until it has nothing more and then falls
// silent; the dive arrives last byte first.
dc_status_t suunto_vyper_read_dive(suunto_vyper_device_t *device, dc_buffer_t *buffer, int first,
				   dc_event_progress_t *progress)
{
	dc_device_t *abstract = &device->base.base;
	dc_context_t *context = abstract->context;

	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;
	dc_buffer_clear(buffer);

	// 0x08 asks for the first dive and 0x09 for each later one, which gives 08 A5 AD and 09 A5 AC
	// with the XOR.
	unsigned char command[3] = {(unsigned char)(first ? 0x08 : 0x09), 0xA5, 0};
	command[2] = checksum_xor_uint8(command, 2, 0x00);
	dc_status_t rc = suunto_vyper_send(device, command, sizeof(command));
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned int nbytes = 0;
	unsigned int npackets = 0;
	size_t received = 0;
	for (;;) {
		unsigned char answer[SZ_PACKET + 3] = {0};
		// Cleared for each packet, so the test after the loop judges the last read alone.
		received = 0;
		rc = dc_serial_read(device->port, answer, 2, &received);
		// Leaving here is the usual end of a dive. Whether it was an end or a failure is decided
		// after the loop.
		if (rc != DC_STATUS_SUCCESS)
			break;
		// The length is checked before it is used, since it decides how many bytes go into the
		// fixed answer buffer.
		if (answer[0] != command[0] || answer[1] > SZ_PACKET) {
			ERROR(context, "Unexpected answer start byte(s).");
			return DC_STATUS_PROTOCOL;
		}

		unsigned int len = answer[1];
		rc = dc_serial_read(device->port, answer + 2, len + 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		if (answer[len + 2] != checksum_xor_uint8(answer, len + 2, 0x00)) {
			ERROR(context, "Unexpected answer checksum.");
			return DC_STATUS_PROTOCOL;
		}

		// An empty packet means success with an empty buffer, which the caller takes as the end of
		// the list. Bytes from earlier packets of this call are dropped.
		if (len == 0) {
			// No more dives.
			dc_buffer_clear(buffer);
			return DC_STATUS_SUCCESS;
		}

		if (progress) {
			// Capped, because the packets received can add up to more than the ring size the
			// maximum was built from.
			progress->current = std::min(progress->current + len, progress->maximum);
			device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
		}
		dc_buffer_append(buffer, answer + 2, len);
		nbytes += len;
		npackets++;
	}

	// Silence ends a dive only after at least one whole packet and with no part of another header.
	// One stray byte, or no packet at all, is an error.
	if (received != 0 || npackets == 0) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	// Appends are not checked one by one; a failed one shows here as a buffer smaller than the
	// count of received bytes.
	if (dc_buffer_get_size(buffer) != nbytes) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	array_reverse_bytes(dc_buffer_get_data(buffer), nbytes);
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_vyper_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<suunto_vyper_device_t>(abstract);
	dc_context_t *context = abstract->context;

	dc_event_progress_t progress = {0, SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	unsigned char id[SZ_ID] = {0};
	dc_status_t rc = suunto_vyper_device_read(abstract, ID_ADDRESS, id, sizeof(id));
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The Spyder keeps its identification at the start of the block, the Vyper further on.
	const unsigned char marker = id[0x24 - ID_ADDRESS];
	// The byte at 0x24 decides the layout. These three values select the one with its information
	// at 0x16; with any other value, the byte itself is taken as the model number.
	const bool spyder = marker == 20 || marker == 30 || marker == 60;
	const suunto_common_layout_t *layout = spyder ? &suunto_spyder_layout : &suunto_vyper_layout;
	const unsigned char *info = spyder ? id : id + (0x24 - ID_ADDRESS);
	const unsigned int ringsize = layout->rb_profile_end - layout->rb_profile_begin;

	// The maximum now becomes the ring plus the block already read, for example 8079 + 20 = 8099.
	progress.maximum = ringsize + SZ_ID;
	progress.current = SZ_ID;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_event_devinfo_t devinfo = {0, 0, 0};
	devinfo.model = info[0];
	devinfo.firmware = info[1];
	// Each byte holds two decimal digits as a plain number: 12, 34, 56, 78 gives 12345678.
	devinfo.serial = ((info[2] * 100u + info[3]) * 100u + info[4]) * 100u + info[5];
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	dc_buffer_t *buffer = dc_buffer_new(ringsize);
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	// Counts down the ring space not yet accounted for. Dives cannot take more than the ring in
	// total, so this also stops a device that keeps sending.
	unsigned int remaining = ringsize;
	for (int first = 1;; first = 0) {
		rc = suunto_vyper_read_dive(device, buffer, first, &progress);
		if (rc != DC_STATUS_SUCCESS)
			break;

		unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
		if (size > remaining) {
			ERROR(context, "Unexpected number of bytes received.");
			rc = DC_STATUS_DATAFORMAT;
			break;
		}
		if (size == 0)
			break;

		const unsigned char *data = dc_buffer_get_data(buffer);
		// A dive too short to hold a fingerprint is still a dive; it just cannot end the walk.
		const bool has_fingerprint = size >= layout->fp_offset + SUUNTO_COMMON_FINGERPRINT_SIZE;
		const unsigned char *fingerprint = has_fingerprint ? data + layout->fp_offset : nullptr;
		// The match ends the walk before the callback runs, so the known dive is not delivered
		// again, and rc is still success.
		if (has_fingerprint &&
		    memcmp(fingerprint, device->base.fingerprint, SUUNTO_COMMON_FINGERPRINT_SIZE) == 0)
			break;
		// The data lives in the one buffer that the next round clears and refills, so a callback
		// that wants to keep it has to copy it.
		if (callback && !callback(data, size, fingerprint,
					  has_fingerprint ? SUUNTO_COMMON_FINGERPRINT_SIZE : 0, userdata))
			break;
		remaining -= size;
	}

	dc_buffer_free(buffer);
	return rc;
}

dc_status_t suunto_vyper_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<suunto_vyper_device_t>(abstract);
	// Closes the port only; the device record is not freed here.
	return dc_serial_close(device->port);
}

} // namespace

extern "C" dc_status_t suunto_vyper_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device =
	    driver_record<suunto_vyper_device_t>(dc_device_allocate(context, &suunto_vyper_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	suunto_common_device_init(&device->base);
	// Gives the field a known value before the port is opened.
	device->port = nullptr;

	driver_line_t line{2400, DC_PARITY_ODD};
	line.dtr = 1;
	// The interface is powered from DTR; give it time to come up, then drop what it sent meanwhile.
	line.settle = 100;
	line.purge = true;
	dc_status_t status = driver_line_open(&device->port, context, name, line);
	if (status != DC_STATUS_SUCCESS) {
		// The record is released here and *out stays untouched, so the caller has nothing to close
		// after a failure.
		dc_device_deallocate(&device->base.base);
		return status;
	}
	*out = &device->base.base;
	return DC_STATUS_SUCCESS;
}
