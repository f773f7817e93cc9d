/*
 * Downloads dives from a dive computer over USB with libusb. Opening claims the interface and
 * reads a version record, which stays in the device for the later device information event. Each
 * request is a control transfer without data, and its answer arrives on a bulk endpoint with a
 * 16-bit checksum at the end. The walk over the dives asks for the first one and then for the
 * next, using one buffer for them all, until an end marker, a known fingerprint, an error or the
 * callback stops it. The simulation flag only changes which request codes are sent.
 */
#include "atomics_cobalt.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "device-private.h"
#include "driver-common.h"

#include <climits>
#include <cstring>
#include <libusb.h>
#include <vector>

namespace
{

constexpr uint16_t COBALT_VID = 0x0471;
constexpr uint16_t COBALT_PID = 0x0888;
constexpr int COBALT_INTERFACE = 0;
constexpr unsigned char COBALT_ENDPOINT_IN = 0x82;
constexpr unsigned int COBALT_TIMEOUT = 2000;
constexpr unsigned int COBALT_PACKET = 8192;

constexpr unsigned char CMD_VERSION = 0x01;
constexpr unsigned char CMD_FIRST = 0x09;
constexpr unsigned char CMD_NEXT = 0x0A;
constexpr unsigned char CMD_SIM_FIRST = 0x02;
constexpr unsigned char CMD_SIM_NEXT = 0x03;

constexpr unsigned int SZ_VERSION = 14;
constexpr unsigned int SZ_FINGERPRINT = 6;
// Year, month, day, hour and minute of the dive, six bytes in all, serve as its fingerprint.
constexpr unsigned int FP_OFFSET = 20;
constexpr unsigned int SZ_MEMORY_GUESS = 0x1D0002;

// base has to stay the first member, as open casts the allocated dc_device_t to this record and
// hands out a pointer to base.
struct atomics_cobalt_device_t {
	dc_device_t base;
	libusb_context *context;
	libusb_device_handle *handle;
	unsigned int simulation;
	unsigned char fingerprint[SZ_FINGERPRINT];
	// The checked version answer without its checksum: serial digits in bytes 0 to 7, firmware in
	// 8 to 11, model in 12 and 13.
	unsigned char version[SZ_VERSION];
};

dc_status_t atomics_cobalt_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size);
dc_status_t atomics_cobalt_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t atomics_cobalt_device_close(dc_device_t *abstract);

// The size must be that of the whole record, since open treats what dc_device_allocate returns as
// atomics_cobalt_device_t. A null slot is an operation this driver does not provide.
const dc_device_vtable_t atomics_cobalt_device_vtable = {
    sizeof(atomics_cobalt_device_t),
    DC_FAMILY_ATOMICS_COBALT,
    atomics_cobalt_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    nullptr, // dump
    atomics_cobalt_device_foreach,
    nullptr, // timesync
    atomics_cobalt_device_close,
};

dc_status_t usb_status(int rc)
{
	return rc == LIBUSB_ERROR_TIMEOUT ? DC_STATUS_TIMEOUT : DC_STATUS_IO;
}

// Adds to the current value and keeps the maximum at or above it.
void progress_add(dc_event_progress_t *progress, unsigned int count)
{
	// Summed in 64 bits and capped, so the progress can't jump back to a small value.
	unsigned long long current = (unsigned long long)progress->current + count;
	progress->current = current > UINT_MAX ? UINT_MAX : (unsigned int)current;
	if (progress->maximum < progress->current)
		progress->maximum = progress->current;
}

dc_status_t send_command(atomics_cobalt_device_t *device, unsigned char command)
{
	dc_context_t *context = device->base.context;
	int rc = libusb_control_transfer(
	    device->handle, LIBUSB_RECIPIENT_DEVICE | LIBUSB_REQUEST_TYPE_VENDOR | LIBUSB_ENDPOINT_OUT,
	    command, 0, 0, nullptr, 0, COBALT_TIMEOUT);
	// With no data stage a successful transfer returns 0 bytes; errors are negative.
	if (rc != 0) {
		ERROR(context, "Failed to send the command.");
		return usb_status(rc);
	}
	HEXDUMP(context, DC_LOGLEVEL_INFO, "Write", &command, 1);
	return DC_STATUS_SUCCESS;
}

// Undoes open in reverse order: interface, handle, then the context the handle belongs to. Cleared
// pointers let it run on a half-opened device or a second time.
void release_usb(atomics_cobalt_device_t *device)
{
	if (device->handle) {
		libusb_release_interface(device->handle, COBALT_INTERFACE);
		libusb_close(device->handle);
		device->handle = nullptr;
	}
	if (device->context) {
		libusb_exit(device->context);
		device->context = nullptr;
	}
}

dc_status_t atomics_cobalt_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size)
{
	auto *device = driver_record<atomics_cobalt_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

dc_status_t atomics_cobalt_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<atomics_cobalt_device_t>(abstract);

	dc_event_progress_t progress = {0, SZ_MEMORY_GUESS};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);

	dc_event_devinfo_t devinfo;
	devinfo.model = array_uint16_le(device->version + 12);
	// The high word comes first, though each word is little-endian: words 1 and 2 give 0x00010002.
	devinfo.firmware =
	    (array_uint16_le(device->version + 8) << 16) + array_uint16_le(device->version + 10);
	devinfo.serial = 0;
	for (unsigned int i = 0; i < 8; ++i) {
		unsigned char c = device->version[i];
		// Eight decimal digits reach 99999999 at most, which fits; any other character counts as 0
		// and keeps the place of the rest.
		devinfo.serial = devinfo.serial * 10 + (c >= '0' && c <= '9' ? (unsigned int)(c - '0') : 0);
	}
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	// Only the first read gets init = 1; continue also passes through init = 0, so a short dive
	// does not restart the list.
	for (int init = 1;; init = 0) {
		status = atomics_cobalt_read_dive(abstract, buffer, init, &progress);
		if (status != DC_STATUS_SUCCESS)
			break;
		size_t size = dc_buffer_get_size(buffer);
		// An empty buffer with a success status is how atomics_cobalt_read_dive reports the end of
		// the list.
		if (size == 0)
			break;
		const unsigned char *data = dc_buffer_get_data(buffer);
		if (size < FP_OFFSET + SZ_FINGERPRINT) {
			// One damaged dive must not end the walk: it goes out empty, for the caller to
			// name, and the older dives follow.
			ERROR(abstract->context, "Dive too short for its date and time.");
			if (callback && !callback(data, 0, nullptr, 0, userdata))
				break;
			continue;
		}
		// Dives come newest first, so from the known one on nothing is new; it is not delivered
		// itself.
		if (memcmp(data + FP_OFFSET, device->fingerprint, sizeof(device->fingerprint)) == 0)
			break;
		// data points into the shared buffer, which the next read clears, so the callback must
		// copy what it keeps. Returning zero ends the walk with success.
		if (callback &&
		    !callback(data, (unsigned int)size, data + FP_OFFSET, SZ_FINGERPRINT, userdata))
			break;
		// The two checksum bytes of this dive were counted as received, so the estimate grows by
		// as many, unless it would wrap.
		if (progress.maximum <= UINT_MAX - 2)
			progress.maximum += 2;
	}

	dc_buffer_free(buffer);
	return status;
}

dc_status_t atomics_cobalt_device_close(dc_device_t *abstract)
{
	release_usb(driver_record<atomics_cobalt_device_t>(abstract));
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t atomics_cobalt_device_open(dc_device_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = (atomics_cobalt_device_t *)dc_device_allocate(context, &atomics_cobalt_device_vtable);
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	if (libusb_init(&device->context) < 0) {
		// Keeps release_usb from calling libusb_exit on a context that was not created.
		device->context = nullptr;
		ERROR(context, "Failed to initialize usb support.");
		status = DC_STATUS_IO;
	} else if ((device->handle = libusb_open_device_with_vid_pid(device->context, COBALT_VID,
								     COBALT_PID)) == nullptr) {
		ERROR(context, "Failed to open the usb device.");
		status = DC_STATUS_IO;
	} else if (libusb_claim_interface(device->handle, COBALT_INTERFACE) < 0) {
		// Not claimed: only close the handle.
		libusb_close(device->handle);
		device->handle = nullptr;
		ERROR(context, "Failed to claim the usb interface.");
		status = DC_STATUS_IO;
	} else {
		status =
		    atomics_cobalt_device_version(&device->base, device->version, sizeof(device->version));
		if (status != DC_STATUS_SUCCESS)
			ERROR(context, "Failed to identify the dive computer.");
	}

	if (status != DC_STATUS_SUCCESS) {
		release_usb(device);
		dc_device_deallocate(&device->base);
		return status;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t atomics_cobalt_device_version(dc_device_t *abstract, unsigned char data[],
						     unsigned int size)
{
	if (!dc_device_isinstance(abstract, &atomics_cobalt_device_vtable) || data == nullptr ||
	    size < SZ_VERSION)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<atomics_cobalt_device_t>(abstract);
	dc_context_t *context = abstract->context;

	dc_status_t status = send_command(device, CMD_VERSION);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned char answer[SZ_VERSION + 2] = {0};
	int length = 0;
	int rc = libusb_bulk_transfer(device->handle, COBALT_ENDPOINT_IN, answer, sizeof(answer), &length,
				      COBALT_TIMEOUT);
	if (rc != 0 || length != (int)sizeof(answer)) {
		ERROR(context, "Failed to receive the answer.");
		return rc != 0 ? usb_status(rc) : DC_STATUS_IO;
	}
	HEXDUMP(context, DC_LOGLEVEL_INFO, "Read", answer, sizeof(answer));

	unsigned short crc = array_uint16_le(answer + SZ_VERSION);
	unsigned short ccrc = checksum_add_uint16(answer, SZ_VERSION, 0);
	if (crc != ccrc) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}

	// Copied only after the checksum matches, so a failed call leaves the caller's array as it
	// was.
	memcpy(data, answer, SZ_VERSION);
	return DC_STATUS_SUCCESS;
}

// Non-zero makes later atomics_cobalt_read_dive calls use the CMD_SIM codes; nothing is sent to
// the device here.
extern "C" dc_status_t atomics_cobalt_device_set_simulation(dc_device_t *abstract, unsigned int simulation)
{
	if (!dc_device_isinstance(abstract, &atomics_cobalt_device_vtable))
		return DC_STATUS_INVALIDARGS;
	(driver_record<atomics_cobalt_device_t>(abstract))->simulation = simulation;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t atomics_cobalt_read_dive(dc_device_t *abstract, dc_buffer_t *buffer, int init,
						dc_event_progress_t *progress)
{
	if (!dc_device_isinstance(abstract, &atomics_cobalt_device_vtable) || buffer == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<atomics_cobalt_device_t>(abstract);
	dc_context_t *context = abstract->context;

	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	unsigned char command;
	if (device->simulation)
		command = init ? CMD_SIM_FIRST : CMD_SIM_NEXT;
	else
		command = init ? CMD_FIRST : CMD_NEXT;
	dc_status_t status = send_command(device, command);
	if (status != DC_STATUS_SUCCESS)
		return status;

	std::vector<unsigned char> buf(COBALT_PACKET);
	unsigned char *packet = buf.data();
	size_t received = 0;
	// A packet shorter than 8192 bytes ends the dive: 20000 bytes arrive as 8192, 8192 and 3616.
	for (;;) {
		int length = 0;
		int rc = libusb_bulk_transfer(device->handle, COBALT_ENDPOINT_IN, packet, (int)COBALT_PACKET,
					      &length, COBALT_TIMEOUT);
		// A timeout is not an error here: after an answer of an exact multiple of 8192 bytes it
		// may be the only sign of the end. What did arrive is kept, and the checksum below decides
		// whether it is complete.
		if ((rc != 0 && rc != LIBUSB_ERROR_TIMEOUT) || length < 0 || length > (int)COBALT_PACKET) {
			ERROR(context, "Failed to receive the answer.");
			return DC_STATUS_IO;
		}
		HEXDUMP(context, DC_LOGLEVEL_DEBUG, "Read", packet, (unsigned int)length);

		if (progress) {
			progress_add(progress, (unsigned int)length);
			device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
		}

		if (!dc_buffer_append(buffer, packet, (size_t)length)) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		received += (size_t)length;
		if (length != (int)COBALT_PACKET)
			break;
	}

	if (dc_buffer_get_size(buffer) != received) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	// The checksum must be there, as received - 2 would wrap below.
	if (received < 2) {
		ERROR(context, "Data packet is too short.");
		return DC_STATUS_PROTOCOL;
	}

	const unsigned char *data = dc_buffer_get_data(buffer);
	// The end marker has no checksum of its own, so it must be recognized before the comparison
	// below.
	if (received == 2 && data[0] == 0xFF && data[1] == 0xFF) {
		dc_buffer_clear(buffer);
		return DC_STATUS_SUCCESS;
	}

	unsigned short crc = array_uint16_le(data + received - 2);
	unsigned short ccrc = checksum_add_uint16(data, (unsigned int)(received - 2), 0);
	if (crc != ccrc) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}

	// Drops the checksum, so the size passed on is that of the dive alone.
	dc_buffer_slice(buffer, 0, received - 2);
	return DC_STATUS_SUCCESS;
}
