/*
 * Supplies the serial side of a protocol whose commands live in shared code. Reads, writes, dumps
 * and the dive walk are the shared functions, and the packet function in the table carries one
 * request and its answer over this cable. Opening sets the line up, asks for the version and picks
 * the memory layout from it, so a device handed to the caller already has its layout. The two
 * extra calls at the end check the device type before they pass it on.
 */
#include "suunto_vyper2.h"

#include "context-private.h"
#include "serial.h"
#include "suunto_common2.h"
#include "driver-common.h"

namespace
{

// The shared state, with the version bytes and the chosen layout, sits in base; only the port
// belongs to this driver.
struct suunto_vyper2_device_t {
	suunto_common2_device_t base;
	dc_serial_t *port;
};

dc_status_t suunto_vyper2_device_packet(dc_device_t *abstract, const unsigned char command[],
					unsigned int csize, unsigned char answer[], unsigned int asize,
					unsigned int size);
dc_status_t suunto_vyper2_device_close(dc_device_t *abstract);

// The inner table is the general device interface and is what allocation and the type checks use.
// The packet function follows it as the one entry added for the shared code.
const suunto_common2_device_vtable_t suunto_vyper2_device_vtable = {
    {
	sizeof(suunto_vyper2_device_t),
	DC_FAMILY_SUUNTO_VYPER2,
	suunto_common2_device_set_fingerprint,
	suunto_common2_device_read,
	suunto_common2_device_write,
	suunto_common2_device_dump,
	suunto_common2_device_foreach,
	nullptr, // timesync
	suunto_vyper2_device_close,
    },
    suunto_vyper2_device_packet,
};

dc_status_t suunto_vyper2_device_packet(dc_device_t *abstract, const unsigned char command[],
					unsigned int csize, unsigned char answer[], unsigned int asize,
					unsigned int size)
{
	auto *device = driver_record<suunto_vyper2_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// Tested before the pause and before RTS is touched, so a cancelled call leaves the line as it
	// was.
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	// The interface needs a pause between packets, and RTS held while the request goes out.
	dc_serial_sleep(device->port, 600);

	dc_status_t rc = dc_serial_set_rts(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the RTS line.");
		return rc;
	}
	rc = dc_serial_write(device->port, command, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	// RTS has to drop before the answer is read. There is no purge here: the echo is left to the
	// half duplex mode set when the port was opened.
	rc = dc_serial_set_rts(device->port, 0);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to clear the RTS line.");
		return rc;
	}

	// Takes both the command and the expected sizes, since the answer is judged against the
	// request that caused it.
	return suunto_common2_receive_answer(device->port, context, command, csize, answer, asize, size);
}

dc_status_t suunto_vyper2_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<suunto_vyper2_device_t>(abstract);
	return dc_serial_close(device->port);
}

} // namespace

extern "C" dc_status_t suunto_vyper2_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	// Checked first, so nothing has been allocated or opened yet when this returns.
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<suunto_vyper2_device_t>(
	    dc_device_allocate(context, &suunto_vyper2_device_vtable.base));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	suunto_common2_device_init(&device->base);
	device->port = nullptr;

	dc_status_t status = suunto_common2_line_open(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	// The cable carries both directions: every request comes back as an echo to be waited out.
	status = dc_serial_set_halfduplex(device->port, 1);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set half duplex mode.");
		goto error_close;
	}

	// Needs the open port and half duplex mode, because it is already an exchange with the device.
	status = suunto_common2_device_version(&device->base.base, device->base.version,
					       sizeof(device->base.version));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the version info.");
		goto error_close;
	}

	// The first version byte alone chooses the layout: 0x15 selects one and any other value falls
	// to the second, so an unfamiliar model is still opened.
	if (device->base.version[0] == 0x15)
		device->base.layout = &suunto_helo2_layout;
	else
		device->base.layout = &suunto_vyper2_layout;

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;

// A failure after the port was opened enters here and runs on into the release of the record. A
// port that failed to open skips the close.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base.base);
	return status;
}

extern "C" dc_status_t suunto_vyper2_device_version(dc_device_t *device, unsigned char data[],
						    unsigned int size)
{
	// The shared function expects a record of this kind, so a device from another driver is turned
	// away before it gets there.
	if (!dc_device_isinstance(device, &suunto_vyper2_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	return suunto_common2_device_version(device, data, size);
}

extern "C" dc_status_t suunto_vyper2_device_reset_maxdepth(dc_device_t *device)
{
	if (!dc_device_isinstance(device, &suunto_vyper2_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	return suunto_common2_device_reset_maxdepth(device);
}
