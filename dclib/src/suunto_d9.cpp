/*
 * Drives the serial cable: opens the port, finds the line speed by asking for the version, and
 * supplies the packet exchange that the shared Suunto functions call through the device table.
 * Opening goes through allocation, line setup, speed detection and the choice of memory layout, in
 * that order, because the layout depends on the version the detection stores. Reads, writes, dumps
 * and the dive walk are the shared functions, which come back here for each packet.
 */
#include "suunto_d9.h"

#include "context-private.h"
#include "serial.h"
#include "suunto_common2.h"
#include "driver-common.h"

#include <cstring>

namespace
{

struct suunto_d9_device_t {
	// Must stay first: the same pointer is used as the base device, the shared record and this
	// record.
	suunto_common2_device_t base;
	dc_serial_t *port;
};

// Requests are at most a write packet: 7 bytes of framing around 120 data bytes.
const unsigned int MAX_REQUEST = 128;

dc_status_t suunto_d9_device_packet(dc_device_t *abstract, const unsigned char command[], unsigned int csize,
				    unsigned char answer[], unsigned int asize, unsigned int size);
dc_status_t suunto_d9_device_close(dc_device_t *abstract);

// The address of the inner common table is what the allocation and the type checks use; the shared
// transfer casts it back to reach the packet function.
const suunto_common2_device_vtable_t suunto_d9_device_vtable = {
    {
	sizeof(suunto_d9_device_t),
	DC_FAMILY_SUUNTO_D9,
	suunto_common2_device_set_fingerprint,
	suunto_common2_device_read,
	suunto_common2_device_write,
	suunto_common2_device_dump,
	suunto_common2_device_foreach,
	nullptr, // timesync
	suunto_d9_device_close,
    },
    suunto_d9_device_packet,
};

// The newer models come up at 115200 baud: try that first for them.
bool prefers_fast_line(unsigned int model)
{
	return (model >= 0x19 && model <= 0x1E) || model == 0x20;
}

// Takes the first speed at which the device answers the version command, and leaves the answer in
// the device record. Each speed gets the full number of attempts of the shared transfer before the
// other is tried.
dc_status_t suunto_d9_device_autodetect(suunto_d9_device_t *device, unsigned int model)
{
	dc_context_t *context = device->base.base.context;
	unsigned int baudrates[2] = {9600, 115200};
	if (prefers_fast_line(model)) {
		baudrates[0] = 115200;
		baudrates[1] = 9600;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int baudrate : baudrates) {
		status = dc_serial_configure(device->port, baudrate, 8, DC_PARITY_NONE, DC_STOPBITS_ONE,
					     DC_FLOWCONTROL_NONE);
		// A port that refuses its settings ends the search, while a missing version answer just
		// moves on to the next speed.
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to set the terminal attributes.");
			return status;
		}
		status = suunto_common2_device_version(&device->base.base, device->base.version,
						       sizeof(device->base.version));
		if (status == DC_STATUS_SUCCESS)
			break;
	}
	return status;
}

const suunto_common2_layout_t *d9_layout(unsigned int model)
{
	// Tested first because 0x1C also lies within the fast range and would otherwise get the other
	// layout.
	if (model == 0x1C)
		return &suunto_dx_layout;
	if (prefers_fast_line(model))
		return &suunto_d9tx_layout;
	return &suunto_d9_layout;
}

dc_status_t suunto_d9_device_packet(dc_device_t *abstract, const unsigned char command[], unsigned int csize,
				    unsigned char answer[], unsigned int asize, unsigned int size)
{
	auto *device = driver_record<suunto_d9_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Checked before each attempt; the shared transfer does not repeat a cancelled packet.
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;
	// Keeps the echo buffer below from overflowing. The longest command, a full write, has 127
	// bytes.
	if (csize > MAX_REQUEST)
		return DC_STATUS_INVALIDARGS;

	// RTS stays low while the request goes out and its echo comes in, and is raised only for the
	// answer.
	dc_status_t rc = dc_serial_set_rts(device->port, 0);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to clear the RTS line.");
		return rc;
	}
	rc = dc_serial_write(device->port, command, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}

	// The cable hands every request back before the answer.
	unsigned char echo[MAX_REQUEST];
	rc = dc_serial_read(device->port, echo, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the echo.");
		return rc;
	}
	// Reported as a protocol fault so that the shared transfer sends the command again.
	if (memcmp(command, echo, csize) != 0) {
		ERROR(context, "Unexpected echo.");
		return DC_STATUS_PROTOCOL;
	}

	rc = dc_serial_set_rts(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the RTS line.");
		return rc;
	}
	return suunto_common2_receive_answer(device->port, context, command, csize, answer, asize, size);
}

dc_status_t suunto_d9_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<suunto_d9_device_t>(abstract);
	return dc_serial_close(device->port);
}

} // namespace

extern "C" dc_status_t suunto_d9_device_open(dc_device_t **out, dc_context_t *context, const char *name,
					     unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device =
	    driver_record<suunto_d9_device_t>(dc_device_allocate(context, &suunto_d9_device_vtable.base));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	suunto_common2_device_init(&device->base);
	device->port = nullptr;

	dc_status_t status = suunto_common2_line_open(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	status = suunto_d9_device_autodetect(device, model);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to identify the protocol variant.");
		goto error_close;
	}

	// Chosen by the model byte the device itself reported; the model argument decides only which
	// speed is tried first.
	device->base.layout = d9_layout(device->base.version[0]);

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;

// The labels fall through: a failed detection closes the port and frees the record, a failed line
// setup only frees it.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base.base);
	return status;
}

extern "C" dc_status_t suunto_d9_device_version(dc_device_t *device, unsigned char data[], unsigned int size)
{
	// The shared function would treat any device as its own record, so a device of another driver
	// must be turned away here.
	if (!dc_device_isinstance(device, &suunto_d9_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	return suunto_common2_device_version(device, data, size);
}

extern "C" dc_status_t suunto_d9_device_reset_maxdepth(dc_device_t *device)
{
	if (!dc_device_isinstance(device, &suunto_d9_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	return suunto_common2_device_reset_maxdepth(device);
}
