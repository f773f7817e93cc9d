/*
 * Downloads dives over a serial line with checksummed request and answer packets. Control passes
 * down through layers: foreach owns the dive buffer, fetch_dives runs the download, transfer
 * repeats failed exchanges, packet checks one exchange, and send and receive handle the framing.
 * The model picks the command table, and the firmware in the identify answer may replace it, so
 * that request has to come first. Dives go out newest first until one matches the stored
 * fingerprint or the callback asks to stop.
 */
#include "divesystem_idive.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "driver-common.h"
#include "device-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cstring>

namespace
{

const unsigned char START = 0x55;
const unsigned char ACK = 0x06;
const unsigned char NAK = 0x15;
// Longest payload, as the packet's length field is a single byte.
const unsigned int SZ_PACKET = 255;
const unsigned int MAXRETRIES = 10;
const unsigned int RETRY_DELAY = 100;
// Bytes of noise skipped while waiting for a packet start before the answer counts as broken.
const unsigned int MAX_NOISE = 1024;

const unsigned int ERR_BUSY = 0x60;
const unsigned int ERR_NODIVES = 0x58;
const unsigned int ERR_UNREADABLE = 0x5F;

// The four fingerprint bytes lie in the dive header, where the parser reads the start time.
const unsigned int FP_OFFSET = 7;
const unsigned int FP_SIZE = 4;

// One model line's commands and answer sizes.
struct divesystem_idive_commands_t {
	unsigned int id, id_size;
	unsigned int range, range_size;
	unsigned int header, header_size;
	// sample_size is one stored sample and nsamples how many share an answer. Their product is the
	// answer's data size, 3 * 64 = 192 at most here, and must not pass 253, since the command echo
	// and the status byte use two of the 255 payload bytes.
	unsigned int sample, sample_size, nsamples;
};

const divesystem_idive_commands_t idive = {0x10, 10, 0x98, 4, 0xA0, 50, 0xA8, 42, 1};
const divesystem_idive_commands_t ix3m = {0x11, 26, 0x78, 4, 0x79, 54, 0x7A, 54, 1};
// Differs from ix3m only in the size and number of samples, so it can take over after the identify
// request.
const divesystem_idive_commands_t ix3m_apos4 = {0x11, 26, 0x78, 4, 0x79, 54, 0x7A, 64, 3};

struct divesystem_idive_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[FP_SIZE];
	unsigned int model;
};

dc_status_t divesystem_idive_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size);
dc_status_t divesystem_idive_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata);
dc_status_t divesystem_idive_device_close(dc_device_t *abstract);

const dc_device_vtable_t divesystem_idive_device_vtable = {
    sizeof(divesystem_idive_device_t),
    DC_FAMILY_DIVESYSTEM_IDIVE,
    divesystem_idive_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    nullptr, // dump
    divesystem_idive_device_foreach,
    nullptr, // timesync
    divesystem_idive_device_close,
};

// Frames a command as start byte, length, payload and big-endian CRC. The CRC covers the start and
// length bytes too: the two-byte command 10 ED leaves as 55 02 10 ED and two CRC bytes, six in
// all.
dc_status_t divesystem_idive_send(divesystem_idive_device_t *device, const unsigned char command[],
				  unsigned int csize)
{
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;
	if (csize == 0 || csize > SZ_PACKET)
		return DC_STATUS_INVALIDARGS;

	unsigned char packet[SZ_PACKET + 4] = {START, (unsigned char)csize};
	memcpy(packet + 2, command, csize);
	const unsigned short crc = checksum_crc_ccitt_uint16(packet, csize + 2);
	packet[csize + 2] = (crc >> 8) & 0xFF;
	packet[csize + 3] = crc & 0xFF;
	dc_status_t rc = dc_serial_write(device->port, packet, csize + 4, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to send the command.");
	return rc;
}

// Reads one packet; its payload goes to answer (room for 255 bytes), its length to *asize.
dc_status_t divesystem_idive_receive(divesystem_idive_device_t *device, unsigned char answer[],
				     unsigned int capacity, unsigned int *asize)
{
	dc_context_t *context = device->base.context;
	// The length is known only once the packet arrives, so the buffer must hold the longest one
	// whatever answer is expected.
	if (capacity < SZ_PACKET || asize == nullptr) {
		ERROR(context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}

	unsigned char packet[SZ_PACKET + 4] = {0};
	// Reads byte by byte until a start byte turns up, which drops leftovers on the line. The limit
	// keeps a line that sends endless noise from holding the loop forever.
	for (unsigned int noise = 0;; ++noise) {
		if (noise > MAX_NOISE) {
			ERROR(context, "Failed to receive the packet start byte.");
			return DC_STATUS_PROTOCOL;
		}
		dc_status_t rc = dc_serial_read(device->port, packet, 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the packet start byte.");
			return rc;
		}
		if (packet[0] == START)
			break;
	}
	dc_status_t rc = dc_serial_read(device->port, packet + 1, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the packet length.");
		return rc;
	}
	const unsigned int length = packet[1];
	// The caller looks at the first byte, the command echo, and at the last, the status, so two
	// bytes are the minimum.
	if (length < 2) {
		ERROR(context, "Invalid packet length.");
		return DC_STATUS_PROTOCOL;
	}
	// The two extra bytes are the CRC. With the longest payload, 257 bytes from offset 2 fill the
	// 259-byte array exactly.
	rc = dc_serial_read(device->port, packet + 2, length + 2, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the packet payload and checksum.");
		return rc;
	}
	if (array_uint16_be(packet + 2 + length) != checksum_crc_ccitt_uint16(packet, length + 2)) {
		ERROR(context, "Unexpected packet checksum.");
		return DC_STATUS_PROTOCOL;
	}
	memcpy(answer, packet + 2, length);
	*asize = length;
	return DC_STATUS_SUCCESS;
}

// One request and its answer; the computer's error code (0 when none) goes to *errorcode.
dc_status_t divesystem_idive_packet(divesystem_idive_device_t *device, const unsigned char command[],
				    unsigned int csize, unsigned char answer[], unsigned int asize,
				    unsigned int *errorcode)
{
	// The error code is cleared before anything can fail, because transfer inspects it after a
	// failure and must not see one from an earlier attempt.
	dc_context_t *context = device->base.context;
	*errorcode = 0;
	dc_status_t rc = divesystem_idive_send(device, command, csize);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	unsigned char packet[SZ_PACKET] = {0};
	unsigned int length = 0;
	rc = divesystem_idive_receive(device, packet, sizeof(packet), &length);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The answer repeats the command byte, which tells it from an answer to a different command.
	if (packet[0] != command[0]) {
		ERROR(context, "Unexpected packet header.");
		return DC_STATUS_PROTOCOL;
	}
	const unsigned char status = packet[length - 1];
	if (status != ACK && status != NAK) {
		ERROR(context, "Unexpected ACK/NAK byte.");
		return DC_STATUS_PROTOCOL;
	}
	// An ACK packet holds the echo, asize data bytes and the status, so a 4-byte answer has length
	// 6. A NAK packet holds the echo, an error code and the status.
	if (length != (status == ACK ? asize + 2 : 3)) {
		ERROR(context, "Unexpected packet length.");
		return DC_STATUS_PROTOCOL;
	}
	// A refusal returns the same status as a damaged packet; the nonzero error code is what tells
	// them apart.
	if (status == NAK) {
		*errorcode = packet[1];
		ERROR(context, "Received NAK packet with error code %02x.", *errorcode);
		return DC_STATUS_PROTOCOL;
	}
	memcpy(answer, packet + 1, asize);
	return DC_STATUS_SUCCESS;
}

// A busy computer, a damaged answer or a silent line gets more attempts.
dc_status_t divesystem_idive_transfer(divesystem_idive_device_t *device, const unsigned char command[],
				      unsigned int csize, unsigned char answer[], unsigned int asize,
				      unsigned int *errorcode)
{
	// Makes at most ten attempts with a pause between them. Success, cancellation and other line
	// errors return at once.
	for (unsigned int attempt = 1;; ++attempt) {
		dc_status_t rc = divesystem_idive_packet(device, command, csize, answer, asize, errorcode);
		if (rc != DC_STATUS_PROTOCOL && rc != DC_STATUS_TIMEOUT)
			return rc;
		// A code other than busy is a definite answer, so it goes straight back for the caller to
		// interpret.
		if ((*errorcode != 0 && *errorcode != ERR_BUSY) || attempt >= MAXRETRIES)
			return rc;
		dc_serial_sleep(device->port, RETRY_DELAY);
	}
}

dc_status_t divesystem_idive_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size)
{
	return driver_set_fingerprint(driver_record<divesystem_idive_device_t>(abstract)->fingerprint,
				      FP_SIZE, data, size);
}

// Asks for identity, then the range of dive numbers, then each dive's header and samples. The
// buffer is the caller's and is reused from dive to dive.
dc_status_t fetch_dives(divesystem_idive_device_t *device, dc_buffer_t *buffer, dc_dive_callback_t callback,
			void *userdata)
{
	dc_device_t *abstract = &device->base;
	dc_context_t *context = abstract->context;
	const divesystem_idive_commands_t *commands = device->model > IDIVE_MODEL_LAST_IDIVE ? &ix3m : &idive;

	// The total is unknown until the range arrives, so the maximum is a placeholder that is
	// replaced below.
	dc_event_progress_t progress = {0, 0xFFFFFFFF};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	unsigned char answer[SZ_PACKET] = {0};
	unsigned int errorcode = 0;
	const unsigned char identify[] = {(unsigned char)commands->id, 0xED};
	dc_status_t rc = divesystem_idive_transfer(device, identify, sizeof(identify), answer,
						   commands->id_size, &errorcode);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// These reads take the first 10 bytes of the answer, the whole of the smaller identify answer.
	dc_event_devinfo_t devinfo = {array_uint16_le(answer), array_uint32_le(answer + 2),
				      array_uint32_le(answer + 6)};
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
	// The event points into answer, which the next transfer overwrites; a handler that needs the
	// bytes later must copy them.
	dc_event_vendor_t vendor = {answer, commands->id_size};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);
	if (device->model > IDIVE_MODEL_LAST_IDIVE && devinfo.firmware >= IDIVE_FIRMWARE_APOS4)
		commands = &ix3m_apos4;

	const unsigned char range[] = {(unsigned char)commands->range, 0x8D};
	rc =
	    divesystem_idive_transfer(device, range, sizeof(range), answer, commands->range_size, &errorcode);
	// An empty logbook is reported as an error code but counts as a successful download of no
	// dives.
	if (rc != DC_STATUS_SUCCESS)
		return errorcode == ERR_NODIVES ? DC_STATUS_SUCCESS : rc;
	const unsigned int first = array_uint16_le(answer);
	const unsigned int last = array_uint16_le(answer + 2);
	if (last < first) {
		ERROR(context, "Invalid dive numbers.");
		return DC_STATUS_DATAFORMAT;
	}
	// Both numbers are 16-bit, so count is at most 65536 and the product below fits in 32 bits.
	const unsigned int count = last - first + 1;
	progress.maximum = count * 1000;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	for (unsigned int i = 0; i < count; ++i) {
		// With first 3 and last 7 the order is 7, 6, 5, 4, 3.
		const unsigned int number = last - i;
		const unsigned char header[] = {(unsigned char)commands->header,
						(unsigned char)(number & 0xFF),
						(unsigned char)((number >> 8) & 0xFF)};
		rc = divesystem_idive_transfer(device, header, sizeof(header), answer, commands->header_size,
					       &errorcode);
		if (rc != DC_STATUS_SUCCESS) {
			if (errorcode != ERR_UNREADABLE)
				return rc;
			// It goes out empty, for the caller to name; the older dives follow.
			ERROR(context, "The computer could not read dive %u.", number);
			// Size 0 and a null fingerprint mark such a dive; the pointer leads to the request
			// bytes, not to dive data.
			if (callback && !callback(header, 0, nullptr, 0, userdata))
				break;
			continue;
		}
		// A known dive ends the download before its samples are requested; the older ones after it
		// are taken as known too.
		if (memcmp(answer + FP_OFFSET, device->fingerprint, FP_SIZE) == 0)
			break;

		const unsigned int nsamples = array_uint16_le(answer + 1);
		// A dive spans 1000 progress units, shared by its header and samples. For i = 2 with 9
		// samples, the header brings progress to 2100, the first single sample to 2200 and the
		// last to 3000.
		progress.current = i * 1000 + 1000 / (nsamples + 1);
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

		if (!dc_buffer_clear(buffer) ||
		    !dc_buffer_reserve(buffer, commands->header_size + commands->sample_size * nsamples) ||
		    !dc_buffer_append(buffer, answer, commands->header_size)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}

		// Sample numbers start at 1, so answers of three are requested as 1, 4, 7. The request
		// names no dive, so it has to follow this dive's header request.
		for (unsigned int s = 0; s < nsamples; s += commands->nsamples) {
			const unsigned int sample = s + 1;
			const unsigned char request[] = {(unsigned char)commands->sample,
							 (unsigned char)(sample & 0xFF),
							 (unsigned char)((sample >> 8) & 0xFF)};
			rc =
			    divesystem_idive_transfer(device, request, sizeof(request), answer,
						      commands->sample_size * commands->nsamples, &errorcode);
			if (rc != DC_STATUS_SUCCESS)
				return rc;
			// The answer has full size even when fewer samples remain. With 7 samples in threes,
			// the last answer brings 192 bytes, of which only the first 64 are kept.
			const unsigned int m =
			    nsamples - s < commands->nsamples ? nsamples - s : commands->nsamples;
			progress.current = i * 1000 + (s + m + 1) * 1000 / (nsamples + 1);
			device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
			if (!dc_buffer_append(buffer, answer, m * commands->sample_size)) {
				ERROR(context, "Insufficient buffer space available.");
				return DC_STATUS_NOMEMORY;
			}
		}

		const unsigned char *data = dc_buffer_get_data(buffer);
		// Both pointers lead into the buffer, which is cleared for the next dive, so they are good
		// only during the call. A zero return ends the download with success.
		if (callback && !callback(data, (unsigned int)dc_buffer_get_size(buffer), data + FP_OFFSET,
					  FP_SIZE, userdata))
			break;
	}
	return DC_STATUS_SUCCESS;
}

// Holds the buffer outside fetch_dives, so that each of its many return paths ends in the same
// release.
dc_status_t divesystem_idive_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_status_t rc =
	    fetch_dives(driver_record<divesystem_idive_device_t>(abstract), buffer, callback, userdata);
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t divesystem_idive_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<divesystem_idive_device_t>(abstract)->port);
}

} // namespace

extern "C" dc_status_t divesystem_idive_device_open(dc_device_t **out, dc_context_t *context,
						    const char *name, unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &divesystem_idive_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	divesystem_idive_device_t *device = driver_record<divesystem_idive_device_t>(abstract);
	device->model = model;

	driver_line_t line{115200};
	line.settle = 300;
	line.purge = true;
	// Until the line is open the record belongs to this function, so a failure releases it and
	// leaves *out untouched.
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(abstract);
		return rc;
	}
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
