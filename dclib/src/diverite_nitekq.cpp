/*
 * Downloads the memory of a Diverite NiTek Q over a serial line and cuts it into dives. Opening
 * performs a handshake that fills the version block, which a later dump reports as vendor data and
 * device information. A dump collects the "U" block and the profile memory into one image; listing
 * the dives takes such a dump first and then walks the logbook in it from the newest dive to the
 * older ones. The commands are single bytes, and closing sends one more before the port is
 * released.
 */
#include "diverite_nitekq.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"
#include "device-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cstring>
#include <vector>

namespace
{

const unsigned int SZ_VERSION = 32;
const unsigned int SZ_PACKET = 256;
const unsigned int SZ_MEMORY = 0x8100; // the "U" block and the profile memory
const unsigned int SZ_LOGBOOK = 6;
const unsigned int NDIVES = 10;

// Offsets within the profile memory, which starts after the "U" block.
const unsigned int MEM_BASE = SZ_PACKET;
// The logbook takes 10 entries of 6 bytes, 800 to 859, and the pointers 10 values of 2 bytes, 900
// to 919. The end pointer fills 998 and 999, right before the ring buffer, whose end RB_END is
// exclusive.
const unsigned int LOGBOOK = 800;
const unsigned int POINTERS = 900;
const unsigned int EOP = 998;
const unsigned int RB_BEGIN = 1000;
const unsigned int RB_END = 0x8000;

// The base has to stay the first member, since the generic code handles the record through a
// dc_device_t pointer. The fingerprint has the size of a logbook entry because the two are
// compared byte for byte.
struct diverite_nitekq_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char version[SZ_VERSION];
	unsigned char fingerprint[SZ_LOGBOOK];
};

// Declared ahead because the table needs these addresses, while foreach in turn needs the address
// of the table.
dc_status_t diverite_nitekq_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
dc_status_t diverite_nitekq_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t diverite_nitekq_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t diverite_nitekq_device_close(dc_device_t *abstract);

const dc_device_vtable_t diverite_nitekq_device_vtable = {
    sizeof(diverite_nitekq_device_t),
    DC_FAMILY_DIVERITE_NITEKQ,
    diverite_nitekq_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    diverite_nitekq_device_dump,
    diverite_nitekq_device_foreach,
    nullptr, // timesync
    diverite_nitekq_device_close,
};

// Does not poll for cancellation, so the handshake and the closing command go out regardless;
// commands during a dump use send instead.
dc_status_t send_byte(diverite_nitekq_device_t *device, unsigned char command)
{
	dc_status_t rc = dc_serial_write(device->port, &command, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to send the command.");
	return rc;
}

dc_status_t send(diverite_nitekq_device_t *device, unsigned char command)
{
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;
	return send_byte(device, command);
}

// A block is followed by two checksum bytes, which the computer sends but nobody has a use for.
dc_status_t receive(diverite_nitekq_device_t *device, unsigned char data[], unsigned int size)
{
	dc_status_t rc = dc_serial_read(device->port, data, size, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(device->base.context, "Failed to receive the answer.");
		return rc;
	}
	unsigned char checksum[2] = {0};
	rc = dc_serial_read(device->port, checksum, sizeof(checksum), nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to receive the checksum.");
	return rc;
}

// The version answer is read directly instead of through receive, as no checksum bytes are read
// after it.
dc_status_t handshake(diverite_nitekq_device_t *device)
{
	dc_status_t rc = send_byte(device, 'H');
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	rc = dc_serial_read(device->port, device->version, SZ_VERSION, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to receive the answer.");
	return rc;
}

dc_status_t diverite_nitekq_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	return driver_set_fingerprint(driver_record<diverite_nitekq_device_t>(abstract)->fingerprint,
				      SZ_LOGBOOK, data, size);
}

// The image has a fixed layout: 256 bytes from "U", then 128 packets of 256 bytes from "B",
// together 0x8100 bytes. If a step fails, the buffer keeps the packets received so far.
dc_status_t diverite_nitekq_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	diverite_nitekq_device_t *device = driver_record<diverite_nitekq_device_t>(abstract);
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SZ_MEMORY)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	dc_event_vendor_t vendor = {device->version, SZ_VERSION};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);
	// The serial number is the big-endian value in bytes 10 to 13 of the version block, so the
	// handshake must have run before.
	dc_event_devinfo_t devinfo = {0, 0, array_uint32_be(device->version + 10)};
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	unsigned char packet[SZ_PACKET] = {0};
	// One command yields one packet. Progress moves only after the packet is stored, so it reaches
	// the maximum of 33024 exactly with the last of the 129 packets.
	auto fetch = [&](unsigned char command) {
		dc_status_t rc = send(device, command);
		if (rc == DC_STATUS_SUCCESS)
			rc = receive(device, packet, SZ_PACKET);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (!dc_buffer_append(buffer, packet, SZ_PACKET)) {
			ERROR(abstract->context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		progress.current += SZ_PACKET;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
		return DC_STATUS_SUCCESS;
	};

	dc_status_t rc = fetch('U');
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// No answer is read for this command; the "B" requests that follow bring the data.
	rc = send(device, 'R');
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	for (unsigned int i = 0; i < (SZ_MEMORY - SZ_PACKET) / SZ_PACKET; ++i) {
		rc = fetch('B');
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	return DC_STATUS_SUCCESS;
}

// Accepts 1000 to 0x7fff. For a 16-bit value the bit test is the same as staying below RB_END, so
// an accepted pointer can index the profile memory directly.
bool valid_pointer(unsigned int pointer)
{
	return pointer >= RB_BEGIN && (pointer & 0x8000) == 0;
}

// Walks the logbook from the newest dive backwards. Only starts are stored, so a dive ends where
// the next newer one begins, and the newest ends at the EOP pointer. A zeroed entry, the
// fingerprint or a callback returning zero stops the walk, still with success.
dc_status_t extract_dives(dc_device_t *abstract, const unsigned char data[], unsigned int size,
			  dc_dive_callback_t callback, void *userdata)
{
	diverite_nitekq_device_t *device = driver_record<diverite_nitekq_device_t>(abstract);
	dc_context_t *context = abstract->context;
	if (size < SZ_MEMORY) {
		ERROR(context, "Memory image too short (%u bytes).", size);
		return DC_STATUS_DATAFORMAT;
	}
	// The size check above covers every access below, since valid pointers stay under RB_END and
	// the image reaches exactly that far.
	const unsigned char *memory = data + MEM_BASE;

	unsigned int end = array_uint16_be(memory + EOP);
	if (!valid_pointer(end)) {
		ERROR(context, "Invalid ringbuffer pointer detected (0x%04x).", end);
		return DC_STATUS_DATAFORMAT;
	}

	// Large enough for an entry plus the whole ring buffer, 6 + 31768 bytes. It is reused for each
	// dive, so the callback must copy what it wants to keep.
	std::vector<unsigned char> record(SZ_LOGBOOK + (RB_END - RB_BEGIN));
	bool anchored = true; // end holds where the newer dive starts
	for (unsigned int i = 0; i < NDIVES; ++i) {
		const unsigned char *entry = memory + LOGBOOK + i * SZ_LOGBOOK;
		if (array_isequal(entry, SZ_LOGBOOK, 0))
			break;
		const unsigned int pointer = array_uint16_be(memory + POINTERS + 2 * i);
		if (memcmp(entry, device->fingerprint, SZ_LOGBOOK) == 0)
			break;

		// A dive whose start, or whose end (the next newer dive's start), is damaged goes out
		// empty, for the caller to name; the walk goes on with the older dives.
		if (!valid_pointer(pointer) || !anchored) {
			if (!valid_pointer(pointer))
				ERROR(context, "Invalid ringbuffer pointer detected (0x%04x).", pointer);
			else
				ERROR(context,
				      "The end of the dive is not known (its newer dive is damaged).");
			// A valid start still serves as the end of the next older dive. If only the second
			// dive's pointer is damaged, the second and third go out empty and the fourth is
			// complete again.
			anchored = valid_pointer(pointer);
			end = pointer;
			if (callback && !callback(entry, 0, entry, SZ_LOGBOOK, userdata))
				break;
			continue;
		}

		memcpy(record.data(), entry, SZ_LOGBOOK);
		unsigned int length = SZ_LOGBOOK;
		// With start 5000 and end 5400 the record is 6 + 400 bytes. With start 32000 and end 1200
		// it wraps: 768 bytes up to RB_END, then 200 from RB_BEGIN. Equal pointers take the
		// wrapping branch and give the full ring.
		if (pointer < end) {
			memcpy(record.data() + length, memory + pointer, end - pointer);
			length += end - pointer;
		} else {
			// The dive wraps: its start lies at the top of the area, its end at the bottom.
			memcpy(record.data() + length, memory + pointer, RB_END - pointer);
			length += RB_END - pointer;
			memcpy(record.data() + length, memory + RB_BEGIN, end - RB_BEGIN);
			length += end - RB_BEGIN;
		}
		end = pointer;

		if (callback && !callback(record.data(), length, record.data(), SZ_LOGBOOK, userdata))
			break;
	}
	return DC_STATUS_SUCCESS;
}

// The instance check also rejects null, which the later uses of abstract rely on. The image is
// freed on return, so pointers given to the callback do not outlive this call.
dc_status_t diverite_nitekq_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	if (!dc_device_isinstance(abstract, &diverite_nitekq_device_vtable))
		return DC_STATUS_INVALIDARGS;
	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_status_t rc = diverite_nitekq_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS)
		rc = extract_dives(abstract, dc_buffer_get_data(buffer),
				   (unsigned int)dc_buffer_get_size(buffer), callback, userdata);
	dc_buffer_free(buffer);
	return rc;
}

// An error from the command takes precedence over one from closing the port. The record itself is
// left to dc_device_close.
dc_status_t diverite_nitekq_device_close(dc_device_t *abstract)
{
	diverite_nitekq_device_t *device = driver_record<diverite_nitekq_device_t>(abstract);
	// Tell the computer to leave its transfer mode, and close the line even when that fails.
	dc_status_t status = send_byte(device, 'D');
	dc_status_t rc = dc_serial_close(device->port);
	return status != DC_STATUS_SUCCESS ? status : rc;
}

} // namespace

// Sets *out only once the handshake has succeeded. Each failure undoes just what was reached: the
// record alone if the line did not open, the port and then the record after a failed handshake.
extern "C" dc_status_t diverite_nitekq_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &diverite_nitekq_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	diverite_nitekq_device_t *device = driver_record<diverite_nitekq_device_t>(abstract);

	driver_line_t line{9600};
	line.settle = 100;
	line.purge = true;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(abstract);
		return rc;
	}
	rc = handshake(device);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to handshake.");
		dc_serial_close(device->port);
		dc_device_deallocate(abstract);
		return rc;
	}
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
