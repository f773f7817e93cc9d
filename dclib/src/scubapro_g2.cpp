/*
 * Talks to the dive computer in packets, over either the caller's packet_open hook or USB HID
 * selected by model. Opening allocates the record, opens the transport, shakes hands and only then
 * hands the device out. Dumping and iterating run in the shared uwatec code, which calls back into
 * the transfer and receive functions here. A command goes out as one packet, while an answer is
 * gathered from length-prefixed packets until the requested count is reached. The transport is
 * fetched from the context at each use, so it has to stay installed there while the device is
 * open.
 */
#include "scubapro_g2.h"

#include "context-private.h"
#include "device-private.h"
#include "usbhid.h"
#include "uwatec_common.h"
#include "driver-common.h"

#include <cstring>

namespace
{

// The vtable carries the size of this record for the allocation. With base as the first member,
// the record and its dc_device_t share one address; keep it first, since the handlers go from one
// to the other through driver_record.
struct scubapro_g2_device_t {
	dc_device_t base;
	uwatec_common_state_t state;
};

struct usb_id {
	unsigned int model;
	unsigned short vendor;
	unsigned short product;
};

// The Aladin Sport Matrix has no row: it only speaks Bluetooth, through the caller's transport.
const usb_id model_to_usb[] = {
    {0x32, 0x2E6C, 0x3201}, // G2
    {0x22, 0xC251, 0x2006}, // Aladin Square
};

// Besides sizing the receive buffer, this is the packet_size from which a transport gets the USB
// framing.
const unsigned int PACKET_MAX = 64;
const unsigned int COMMAND_MAX = 31;
// Report number, length byte and up to 31 command bytes: 1 + 1 + 31 = 33.
const unsigned int REPORT_SIZE = 33;
const unsigned int SPORT_MATRIX = 0x17;

dc_status_t scubapro_g2_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					       unsigned int size);
dc_status_t scubapro_g2_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t scubapro_g2_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t scubapro_g2_device_close(dc_device_t *abstract);

const dc_device_vtable_t scubapro_g2_device_vtable = {
    sizeof(scubapro_g2_device_t),
    DC_FAMILY_UWATEC_G2,
    scubapro_g2_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    scubapro_g2_device_dump,
    scubapro_g2_device_foreach,
    nullptr, // timesync
    scubapro_g2_device_close,
};

// The result points into the static table and needs no release; null means that the model has no
// USB row.
const usb_id *get_usb_id(unsigned int model)
{
	for (const auto &row : model_to_usb) {
		if (row.model == model)
			return &row;
	}
	return nullptr;
}

dc_custom_io_t *packet_io(dc_device_t *abstract)
{
	return _dc_context_custom_io(abstract->context);
}

// Collects size payload bytes from as many packets as it takes; byte 0 of each packet is its
// payload length.
dc_status_t receive_data(dc_device_t *abstract, unsigned char data[], unsigned int size,
			 dc_event_progress_t *progress)
{
	dc_context_t *context = abstract->context;
	dc_custom_io_t *io = packet_io(abstract);

	// A request for zero bytes succeeds without reading a packet.
	while (size > 0) {
		// The dives of a full memory take many seconds: a cancel is seen between packets.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		unsigned char packet[PACKET_MAX];
		memset(packet, 0, sizeof(packet));
		size_t transferred = 0;
		dc_status_t rc = io && io->packet_read
				     ? io->packet_read(io, packet, sizeof(packet), &transferred)
				     : DC_STATUS_IO;
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "read interrupt transfer failed");
			return DC_STATUS_IO;
		}
		if (transferred == 0) {
			ERROR(context, "incomplete read interrupt transfer (got empty packet)");
			return DC_STATUS_IO;
		}
		unsigned int length = packet[0];
		// One byte of the packet is the length itself, so at most 63 payload bytes fit; a larger
		// value would make the copy below read past the packet.
		if (length >= PACKET_MAX) {
			ERROR(context, "read interrupt transfer returns impossible packet size (%d)",
			      (int)length);
			return DC_STATUS_IO;
		}
		// The transport must have delivered the length byte and the whole payload: a length of 10
		// needs at least 11 bytes.
		if (transferred < length + 1u) {
			ERROR(context, "small packet read (got %zu, expected at least %d)", transferred,
			      (int)length + 1);
			return DC_STATUS_IO;
		}
		HEXDUMP(context, DC_LOGLEVEL_DEBUG, "rcv", packet + 1, length);
		// The caller's buffer sets the limit. With 5 bytes still wanted and 8 received, the first
		// 5 are stored, the other 3 are dropped and the loop ends with success.
		if (length > size) {
			ERROR(context, "receive result buffer too small - truncating");
			length = size;
		}
		memcpy(data, packet + 1, length);
		data += length;
		size -= length;
		// Progress moves by the bytes stored, after any cut. Command answers pass null and report
		// nothing.
		if (progress) {
			progress->current += length;
			device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t scubapro_g2_transfer(dc_device_t *abstract, const unsigned char command[], unsigned int csize,
				 unsigned char answer[], unsigned int asize)
{
	dc_context_t *context = abstract->context;
	dc_custom_io_t *io = packet_io(abstract);

	// This limit keeps both copies below inside the packet: 2 + 31 bytes fill all 33 of it.
	if (csize > COMMAND_MAX) {
		ERROR(context, "command too big (%d)", (int)csize);
		return DC_STATUS_INVALIDARGS;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "cmd", command, csize);

	// USB HID reports carry a report number first and are always the full size; the Bluetooth
	// framing sends only the length byte and the command.
	unsigned char packet[REPORT_SIZE];
	memset(packet, 0, sizeof(packet));
	size_t length = 0;
	// A 3-byte command becomes 0, 3 and the command, padded with zeros to 33 bytes, in the USB
	// framing; otherwise it is 3 and the command, 4 bytes in all. Without a transport the second
	// form is built, but the write step then gives DC_STATUS_IO.
	if (io && io->packet_size >= (int)PACKET_MAX) {
		packet[1] = (unsigned char)csize;
		memcpy(packet + 2, command, csize);
		length = REPORT_SIZE;
	} else {
		packet[0] = (unsigned char)csize;
		memcpy(packet + 1, command, csize);
		length = csize + 1;
	}
	dc_status_t rc =
	    io && io->packet_write ? io->packet_write(io, packet, length, nullptr) : DC_STATUS_IO;
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}

	rc = receive_data(abstract, answer, asize, nullptr);
	// A cancel has to reach the caller as such, not turned into an I/O error.
	if (rc == DC_STATUS_CANCELLED)
		return rc;
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return DC_STATUS_IO;
	}
	return DC_STATUS_SUCCESS;
}

// Receives the bulk dive data for uwatec_common_dump. Unlike a transfer it sends nothing first,
// and it passes the progress record on so that each packet is reported.
dc_status_t receive_dives(dc_device_t *abstract, unsigned char data[], unsigned int size,
			  dc_event_progress_t *progress)
{
	dc_status_t rc = receive_data(abstract, data, size, progress);
	if (rc == DC_STATUS_CANCELLED)
		return rc;
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Received an unexpected size.");
		return DC_STATUS_IO;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t scubapro_g2_handshake(dc_device_t *abstract, unsigned int model)
{
	// The Sport Matrix talks at once.
	if (model == SPORT_MATRIX)
		return DC_STATUS_SUCCESS;
	return uwatec_common_handshake(abstract, scubapro_g2_transfer);
}

dc_status_t scubapro_g2_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					       unsigned int size)
{
	auto *device = driver_record<scubapro_g2_device_t>(abstract);
	return uwatec_common_set_fingerprint(&device->state, data, size);
}

dc_status_t scubapro_g2_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<scubapro_g2_device_t>(abstract);
	return uwatec_common_dump(abstract, &device->state, buffer, scubapro_g2_transfer, receive_dives);
}

dc_status_t scubapro_g2_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	// The shared code obtains the memory image through the dump function passed here.
	return uwatec_common_foreach(abstract, scubapro_g2_device_dump, callback, userdata);
}

// Closes the transport only; the device record is released separately, as the error path of the
// open function shows. A transport without a close hook counts as closed.
dc_status_t scubapro_g2_device_close(dc_device_t *abstract)
{
	dc_custom_io_t *io = packet_io(abstract);
	if (io == nullptr || io->packet_close == nullptr)
		return DC_STATUS_SUCCESS;
	return io->packet_close(io);
}

} // namespace

extern "C" dc_status_t scubapro_g2_device_open(dc_device_t **out, dc_context_t *context, const char *name,
					       unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device =
	    driver_record<scubapro_g2_device_t>(dc_device_allocate(context, &scubapro_g2_device_vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	uwatec_common_state_init(&device->state);

	dc_status_t status = DC_STATUS_SUCCESS;
	dc_custom_io_t *io = _dc_context_custom_io(context);
	// A table without packet_open, such as one that only serves serial ports, falls through to
	// USB.
	if (io != nullptr && io->packet_open != nullptr) {
		status = io->packet_open(io, context, name);
	} else {
		// Model 0x17 has no row, so without a packet_open hook it ends here with DC_STATUS_IO. No
		// transport is open yet, and only the record has to be released.
		const usb_id *id = get_usb_id(model);
		if (id == nullptr) {
			ERROR(context, "Unknown USB ID for Scubapro model %#04x", model);
			dc_device_deallocate(&device->base);
			return DC_STATUS_IO;
		}
		status = dc_usbhid_custom_io(context, id->vendor, id->product);
	}
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open Scubapro G2 device");
		dc_device_deallocate(&device->base);
		return status;
	}

	status = scubapro_g2_handshake(&device->base, model);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to handshake with the device.");
		// From here on the transport is open and must be closed before the record goes. The
		// handshake error is returned, whatever the close gives.
		scubapro_g2_device_close(&device->base);
		dc_device_deallocate(&device->base);
		return status;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;
}
