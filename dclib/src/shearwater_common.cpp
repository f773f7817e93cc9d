/*
 * Carries commands and replies as SLIP frames over a serial line, and builds identifier reads and
 * memory downloads on top of them. The line must be opened first, because transfers use the port
 * kept in the device record. Each command passes through shearwater_common_transfer, which adds a
 * four-byte header, sends the frame and checks and strips the header of the reply. A download is a
 * start request, a run of numbered block requests and a finish request, in that order; compressed
 * data is expanded block by block and then undergoes one XOR pass over the whole buffer.
 */
#include "shearwater_common.h"

#include "context-private.h"
#include "driver-common.h"

#include <cstring>

#define SLIP_END 0xC0
#define SLIP_ESC 0xDB
#define SLIP_ESC_END 0xDC
#define SLIP_ESC_ESC 0xDD

#define STAGE_SIZE 32
// Four header bytes plus the largest payload, before SLIP escaping: 4 + 254 = 258.
#define FRAME_SIZE (4 + SHEARWATER_MAX_PAYLOAD)

extern "C" dc_status_t shearwater_common_open(shearwater_common_device_t *device, dc_context_t *context,
					      const char *name)
{
	driver_line_t line{115200};
	line.timeout = 3000;
	line.timeout_refusal_is_io = true;
	// The computer needs a moment after the line comes up; whatever it sent meanwhile is noise.
	line.settle = 300;
	line.purge = true;
	return driver_line_open(&device->port, context, name, line);
}

extern "C" dc_status_t shearwater_common_device_open(dc_device_t **out, dc_context_t *context,
						     const char *name, const dc_device_vtable_t *vtable)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<shearwater_common_device_t>(dc_device_allocate(context, vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator

	dc_status_t status = shearwater_common_open(device, context, name);
	if (status != DC_STATUS_SUCCESS) {
		// The port did not open, so the record is freed directly instead of going through the
		// driver's close, which may talk to the computer. *out stays untouched.
		dc_device_deallocate(&device->base);
		return status;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t shearwater_common_set_fingerprint(unsigned char fingerprint[4],
							 const unsigned char data[], unsigned int size)
{
	return driver_set_fingerprint(fingerprint, 4, data, size);
}

extern "C" dc_status_t shearwater_common_close(shearwater_common_device_t *device)
{
	dc_status_t status = dc_serial_close(device->port);
	device->port = nullptr;
	return status;
}

// Escapes the frame while copying it into a small stage that is flushed whenever it fills up. A
// data byte 0xC0 goes out as DB DC and 0xDB as DB DD, so a bare 0xC0 on the line can only mean the
// end of a frame.
static dc_status_t shearwater_common_slip_write(shearwater_common_device_t *device,
						const unsigned char data[], unsigned int size)
{
	unsigned char stage[STAGE_SIZE];
	unsigned int staged = 0;

	for (unsigned int i = 0; i < size; ++i) {
		unsigned char encoded[2] = {data[i], 0};
		unsigned int n = 1;
		if (data[i] == SLIP_END) {
			encoded[0] = SLIP_ESC;
			encoded[1] = SLIP_ESC_END;
			n = 2;
		} else if (data[i] == SLIP_ESC) {
			encoded[0] = SLIP_ESC;
			encoded[1] = SLIP_ESC_ESC;
			n = 2;
		}

		// Keep room for the END byte, so that the last write never exceeds the stage.
		if (staged + n + 1 > STAGE_SIZE) {
			// With 30 bytes staged a plain byte still fits (30 + 1 + 1 = 32), but an escaped pair
			// would need 33, so the 30 bytes go out first.
			dc_status_t status = dc_serial_write(device->port, stage, staged, nullptr);
			if (status != DC_STATUS_SUCCESS)
				return status;
			staged = 0;
		}
		memcpy(stage + staged, encoded, n);
		staged += n;
	}

	stage[staged++] = SLIP_END;
	return dc_serial_write(device->port, stage, staged, nullptr);
}

// Reads byte by byte up to the END that closes a non-empty frame, undoing the escapes on the way.
// *actual is set on success only; a read error ends the frame at once.
static dc_status_t shearwater_common_slip_read(shearwater_common_device_t *device, unsigned char data[],
					       unsigned int size, unsigned int *actual)
{
	unsigned int received = 0;

	for (;;) {
		unsigned char c = 0;
		dc_status_t status = dc_serial_read(device->port, &c, 1, nullptr);
		if (status != DC_STATUS_SUCCESS)
			return status;

		if (c == SLIP_END) {
			if (received == 0)
				continue; // leading END bytes
			if (received > size)
				return DC_STATUS_PROTOCOL;
			*actual = received;
			return DC_STATUS_SUCCESS;
		}

		if (c == SLIP_ESC) {
			status = dc_serial_read(device->port, &c, 1, nullptr);
			if (status != DC_STATUS_SUCCESS)
				return status;
			// The restored 0xC0 is stored as data because the END test has already been passed.
			// Any other byte after ESC is kept unchanged.
			if (c == SLIP_ESC_END)
				c = SLIP_END;
			else if (c == SLIP_ESC_ESC)
				c = SLIP_ESC;
		}

		// An overlong frame is read to its end, so that the line stays in step, then refused.
		if (received < size)
			data[received] = c;
		// Counting stops at size + 1, which is enough to mark the frame as overlong.
		if (received <= size)
			received++;
	}
}

extern "C" dc_status_t shearwater_common_transfer(shearwater_common_device_t *device,
						  const unsigned char input[], unsigned int isize,
						  unsigned char output[], unsigned int osize,
						  unsigned int *actual)
{
	dc_context_t *context = device->base.context;

	if (isize > SHEARWATER_MAX_PAYLOAD || osize > SHEARWATER_MAX_PAYLOAD)
		return DC_STATUS_INVALIDARGS;

	// Cancellation is checked once per request, before anything is sent, so it does not cut a
	// frame in half.
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;

	unsigned char packet[FRAME_SIZE];
	packet[0] = 0xFF;
	packet[1] = 0x01;
	// The length counts the payload and the zero byte after it. A three-byte command gives 4 here
	// and a frame of 7 bytes; the largest payload, 254, gives 255 and still fits the byte.
	packet[2] = (unsigned char)(isize + 1);
	packet[3] = 0x00;
	if (isize)
		memcpy(packet + 4, input, isize);

	dc_status_t status = shearwater_common_slip_write(device, packet, isize + 4);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the request packet.");
		return status;
	}

	// Commands without an answer must pass osize 0, otherwise the read below would wait for a
	// frame that does not come.
	if (osize == 0) {
		if (actual)
			*actual = 0;
		return DC_STATUS_SUCCESS;
	}

	unsigned int length = 0;
	status = shearwater_common_slip_read(device, packet, sizeof(packet), &length);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the response packet.");
		return status;
	}

	// A reply carries the first two header bytes in swapped order.
	if (length < 4 || packet[0] != 0x01 || packet[1] != 0xFF || packet[3] != 0x00) {
		ERROR(context, "Invalid packet header.");
		return DC_STATUS_PROTOCOL;
	}

	// The length byte covers all but the first three bytes, so l = 5 means a frame of 8 and a
	// payload of 4. Refusing 0 first keeps l - 1 from wrapping around, and the last test keeps the
	// copy within output.
	unsigned int l = packet[2];
	if (l == 0 || length != l + 3 || l - 1 > osize) {
		ERROR(context, "Invalid packet header.");
		return DC_STATUS_PROTOCOL;
	}

	if (l > 1)
		memcpy(output, packet + 4, l - 1);
	if (actual)
		*actual = l - 1;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t shearwater_common_identifier(shearwater_common_device_t *device, dc_buffer_t *buffer,
						    unsigned int id)
{
	dc_context_t *context = device->base.context;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	// Identifier 0x8010 is sent as 22 80 10. The reply must begin with 62 80 10, and what follows
	// is the value left in buffer.
	const unsigned char request[] = {0x22, (unsigned char)((id >> 8) & 0xFF), (unsigned char)(id & 0xFF)};
	unsigned char response[SHEARWATER_MAX_PAYLOAD];
	unsigned int length = 0;
	dc_status_t status =
	    shearwater_common_transfer(device, request, sizeof(request), response, sizeof(response), &length);
	if (status != DC_STATUS_SUCCESS)
		return status;

	if (length <= 2 || response[0] != 0x62 || response[1] != request[1] || response[2] != request[2]) {
		ERROR(context, "Unexpected response packet.");
		return DC_STATUS_PROTOCOL;
	}

	if (!dc_buffer_append(buffer, response + 3, length - 3)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" void shearwater_common_progress(shearwater_common_device_t *device, dc_event_progress_t *progress)
{
	if (progress->maximum < progress->current)
		progress->maximum = progress->current;
	// A maximum of zero becomes 1, so that a handler can divide by it. Both corrections remain in
	// the caller's struct.
	if (progress->maximum == 0)
		progress->maximum = 1;
	device_event_emit(&device->base, DC_EVENT_PROGRESS, progress);
}

// Appends the 9-bit codes of one block; *isfinal is set at the end code.
static dc_status_t shearwater_common_decompress_lre(const unsigned char data[], unsigned int size,
						    dc_buffer_t *buffer, unsigned int *isfinal)
{
	// Only a multiple of 9 bytes holds whole 9-bit codes, so each block is decoded by itself and
	// no bits carry over to the next.
	unsigned long nbits = (unsigned long)size * 8;
	if (nbits % 9 != 0)
		return DC_STATUS_DATAFORMAT;

	for (unsigned long offset = 0; offset < nbits; offset += 9) {
		unsigned int code = 0;
		for (unsigned int i = 0; i < 9; ++i) {
			unsigned long bit = offset + i;
			code = (code << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
		}

		// Code 0x141 appends the literal byte 0x41, code 0x005 appends five zero bytes, and code 0
		// ends the data; bits after it are ignored.
		if (code & 0x100) {
			unsigned char value = code & 0xFF;
			if (!dc_buffer_append(buffer, &value, 1))
				return DC_STATUS_NOMEMORY;
		} else if (code == 0) {
			*isfinal = 1;
			break;
		} else {
			static const unsigned char zeros[255] = {0};
			if (!dc_buffer_append(buffer, zeros, code))
				return DC_STATUS_NOMEMORY;
		}
	}
	return DC_STATUS_SUCCESS;
}

// Restores data in which each byte was stored as the XOR with the byte 32 positions earlier. Going
// upwards matters, as data[i - 32] must already be restored: 0x10 at 0 and 0x03 at 32 give 0x13,
// and a zero at 64 then gives 0x13 again.
static dc_status_t shearwater_common_decompress_xor(unsigned char data[], unsigned int size)
{
	for (unsigned int i = 32; i < size; ++i)
		data[i] ^= data[i - 32];
	return DC_STATUS_SUCCESS;
}

static void progress_advance(shearwater_common_device_t *device, dc_event_progress_t *progress,
			     unsigned int initial, unsigned long done, unsigned long total)
{
	if (progress == nullptr)
		return;
	// One download spans 10000 units above initial, rounded to the nearest. For size 128 the total
	// is 132, so the 3 bytes of the start reply give (30000 + 66) / 132 = 227.
	progress->current = initial + (unsigned int)((done * 10000 + total / 2) / total);
	shearwater_common_progress(device, progress);
}

extern "C" dc_status_t shearwater_common_download(shearwater_common_device_t *device, dc_buffer_t *buffer,
						  unsigned int address, unsigned int size,
						  unsigned int compression, dc_event_progress_t *progress)
{
	dc_context_t *context = device->base.context;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	unsigned int initial = 0;
	unsigned long done = 0;
	// The extra 4 stand for the three-byte start reply and one step for the finish reply.
	const unsigned long total = (unsigned long)size + 4;
	if (progress) {
		initial = progress->current;
		shearwater_common_progress(device, progress);
	}

	// The address takes four bytes and the size three, both high byte first, so a size above
	// 0xFFFFFF cannot be expressed.
	const unsigned char start[] = {0x35,
				       (unsigned char)(compression ? 0x10 : 0x00),
				       0x34,
				       (unsigned char)((address >> 24) & 0xFF),
				       (unsigned char)((address >> 16) & 0xFF),
				       (unsigned char)((address >> 8) & 0xFF),
				       (unsigned char)(address & 0xFF),
				       (unsigned char)((size >> 16) & 0xFF),
				       (unsigned char)((size >> 8) & 0xFF),
				       (unsigned char)(size & 0xFF)};
	unsigned char response[SHEARWATER_MAX_PAYLOAD];
	unsigned int length = 0;
	dc_status_t status = shearwater_common_transfer(device, start, sizeof(start), response, 3, &length);
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (length != 3 || response[0] != 0x75 || response[1] != 0x10 || response[2] == 0xFF) {
		ERROR(context, "Unexpected response packet.");
		return DC_STATUS_PROTOCOL;
	}
	done += 3;
	progress_advance(device, progress, initial, done, total);

	// Block numbers start at 1 and wrap from 255 to 0; the computer must echo the number in its
	// reply.
	unsigned char block = 1;
	unsigned int received = 0;
	unsigned int isfinal = 0;
	// The count is of bytes received, before any expansion. A plain download ends when size is
	// reached, while a compressed one can end earlier at its end code, which makes size just an
	// upper limit.
	while (received < size && !isfinal) {
		const unsigned char request[] = {0x36, block};
		status = shearwater_common_transfer(device, request, sizeof(request), response,
						    sizeof(response), &length);
		if (status != DC_STATUS_SUCCESS)
			return status;
		if (length < 2 || response[0] != 0x76 || response[1] != block) {
			ERROR(context, "Unexpected response packet.");
			return DC_STATUS_PROTOCOL;
		}

		// An empty block would never finish the download.
		unsigned int n = length - 2;
		if (n == 0 || n > size - received) {
			ERROR(context, "Unexpected packet size.");
			return DC_STATUS_PROTOCOL;
		}

		done += n;
		progress_advance(device, progress, initial, done, total);

		if (compression) {
			if (shearwater_common_decompress_lre(response + 2, n, buffer, &isfinal) !=
			    DC_STATUS_SUCCESS) {
				ERROR(context, "Decompression error (LRE phase).");
				return DC_STATUS_PROTOCOL;
			}
		} else if (!dc_buffer_append(buffer, response + 2, n)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}

		received += n;
		block++;
	}

	// This has to wait for the last block, because the 32-byte distance reaches across block
	// borders.
	if (compression) {
		if (shearwater_common_decompress_xor(dc_buffer_get_data(buffer),
						     dc_buffer_get_size(buffer)) != DC_STATUS_SUCCESS) {
			ERROR(context, "Decompression error (XOR phase).");
			return DC_STATUS_PROTOCOL;
		}
	}

	const unsigned char finish[] = {0x37};
	status = shearwater_common_transfer(device, finish, sizeof(finish), response, 2, &length);
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (length != 2 || response[0] != 0x77 || response[1] != 0x00) {
		ERROR(context, "Unexpected response packet.");
		return DC_STATUS_PROTOCOL;
	}
	done += 1;
	progress_advance(device, progress, initial, done, total);
	return DC_STATUS_SUCCESS;
}
