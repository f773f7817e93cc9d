/*
 * Downloads dives over an infrared socket. Opening has a fixed order: open the socket, discover a
 * device by its name, connect to the address found, then shake hands; a failure at one step undoes
 * the earlier ones. Commands and answers cross the socket as bare bytes through
 * uwatec_smart_transfer, and the bulk data is gathered by receive_dives. The handshake, the
 * fingerprint, the dump and the dive iteration are shared code that is handed these functions and
 * the state in the device record.
 */
#include "uwatec_smart.h"

#include "context-private.h"
#include "device-private.h"
#include "irda.h"
#include "uwatec_common.h"
#include "driver-common.h"

#include <cstring>

namespace
{

struct uwatec_smart_device_t {
	dc_device_t base;
	dc_irda_t *socket;
	unsigned int address; // found by discovery; 0 = none
	uwatec_common_state_t state;
};

const unsigned int LSAP = 1;
const unsigned int CHUNK = 32;

dc_status_t uwatec_smart_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size);
dc_status_t uwatec_smart_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t uwatec_smart_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t uwatec_smart_device_close(dc_device_t *abstract);

const dc_device_vtable_t uwatec_smart_device_vtable = {
    sizeof(uwatec_smart_device_t),
    DC_FAMILY_UWATEC_SMART,
    uwatec_smart_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    uwatec_smart_device_dump,
    uwatec_smart_device_foreach,
    nullptr, // timesync
    uwatec_smart_device_close,
};

// Callback of dc_irda_discover, with the device record as userdata. A matching name stores its
// address, and a later match replaces an earlier one; other names leave the address alone, so it
// stays 0 when nothing matches.
void uwatec_smart_discovery(unsigned int address, const char *name, unsigned int, unsigned int,
			    void *userdata)
{
	auto *device = static_cast<uwatec_smart_device_t *>(userdata);
	if (device == nullptr || name == nullptr)
		return;

	const char *prefixes[] = {"UWATEC Galileo Sol", "Uwatec Smart"};
	// strstr is case-sensitive, hence both spellings of each word. A part may stand anywhere in
	// the name, a prefix only at its start.
	const char *parts[] = {"Uwatec", "UWATEC", "Aladin",  "ALADIN",
			       "Smart",	 "SMART",  "Galileo", "GALILEO"};
	bool match = false;
	for (const char *prefix : prefixes)
		match = match || strncmp(name, prefix, strlen(prefix)) == 0;
	for (const char *part : parts)
		match = match || strstr(name, part) != nullptr;
	if (match)
		device->address = address;
}

dc_status_t uwatec_smart_transfer(dc_device_t *abstract, const unsigned char command[], unsigned int csize,
				  unsigned char answer[], unsigned int asize)
{
	auto *device = driver_record<uwatec_smart_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// No length, echo or checksum surrounds the bytes, so csize and asize must be the exact
	// lengths of the command and of its answer.
	dc_status_t rc = dc_irda_write(device->socket, command, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	rc = dc_irda_read(device->socket, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	return DC_STATUS_SUCCESS;
}

// Reads in pieces of what the socket holds (at least 32 bytes), never past the data wanted.
dc_status_t receive_dives(dc_device_t *abstract, unsigned char data[], unsigned int size,
			  dc_event_progress_t *progress)
{
	auto *device = driver_record<uwatec_smart_device_t>(abstract);

	unsigned int received = 0;
	while (received < size) {
		// The dives of a full memory take many seconds: a cancel is seen between reads.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		// With 100 bytes waiting and 60 still wanted, 60 are read. With 10 waiting, or when the
		// query fails, the request is for 32 and the read waits for the rest.
		size_t chunk = CHUNK;
		size_t available = 0;
		if (dc_irda_get_available(device->socket, &available) == DC_STATUS_SUCCESS &&
		    available > chunk)
			chunk = available;
		if (chunk > size - received)
			chunk = size - received;

		dc_status_t rc = dc_irda_read(device->socket, data + received, chunk, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(abstract->context, "Failed to receive the answer.");
			return rc;
		}
		// The chunk is at most size - received, so narrowing it to unsigned int loses nothing.
		received += (unsigned int)chunk;
		progress->current += (unsigned int)chunk;
		device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t uwatec_smart_handshake(dc_device_t *abstract)
{
	return uwatec_common_handshake(abstract, uwatec_smart_transfer);
}

dc_status_t uwatec_smart_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size)
{
	auto *device = driver_record<uwatec_smart_device_t>(abstract);
	// The fingerprint lives in the shared state, where the dump, given the same state, finds it.
	return uwatec_common_set_fingerprint(&device->state, data, size);
}

dc_status_t uwatec_smart_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<uwatec_smart_device_t>(abstract);
	// The shared dump sends its commands through the first function and collects the dive data
	// through the second.
	return uwatec_common_dump(abstract, &device->state, buffer, uwatec_smart_transfer, receive_dives);
}

dc_status_t uwatec_smart_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	return uwatec_common_foreach(abstract, uwatec_smart_device_dump, callback, userdata);
}

dc_status_t uwatec_smart_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<uwatec_smart_device_t>(abstract);
	// Closes the socket only; the record is not freed here.
	return dc_irda_close(device->socket);
}

} // namespace

extern "C" dc_status_t uwatec_smart_device_open(dc_device_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device =
	    driver_record<uwatec_smart_device_t>(dc_device_allocate(context, &uwatec_smart_device_vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	device->socket = nullptr;
	// Must be 0 before discovery, since 0 is what tells afterwards that no name matched.
	device->address = 0;
	uwatec_common_state_init(&device->state);

	dc_status_t status = dc_irda_open(&device->socket, context);
	// Nothing is connected yet and there is no socket to close, so this failure frees the record
	// directly instead of using error_close.
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open the irda socket.");
		dc_device_deallocate(&device->base);
		return status;
	}

	// The record is passed as userdata so that the callback can leave the address in it.
	status = dc_irda_discover(device->socket, uwatec_smart_discovery, device);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to discover the device.");
		goto error_close;
	}
	if (device->address == 0) {
		ERROR(context, "No dive computer found.");
		// Discovery itself succeeded, so status still says success and has to be set before the
		// jump.
		status = DC_STATUS_IO;
		goto error_close;
	}

	status = dc_irda_connect_lsap(device->socket, device->address, LSAP);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to connect the device.");
		goto error_close;
	}

	// The handshake talks over the socket, so it can only follow the connect.
	status = uwatec_smart_handshake(&device->base);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to handshake with the device.");
		goto error_close;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;

// Shared by the failures after the socket was opened. The socket is closed first because its
// pointer is held in the record.
error_close:
	dc_irda_close(device->socket);
	dc_device_deallocate(&device->base);
	return status;
}
