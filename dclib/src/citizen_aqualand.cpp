/*
 * Downloads the one stored dive over a serial line and hands it to the caller. Open creates the
 * device record and its port, which the other methods use until close. Dump raises DTR, sends two
 * command bytes and then collects 32-byte blocks, answering each with 0xFF, until a block ends in
 * 0xFF. Foreach runs dump into a temporary buffer and calls back unless the stored fingerprint
 * matches the one inside the dive.
 */
#include "citizen_aqualand.h"

#include "context-private.h"
#include "driver-common.h"
#include "device-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cstring>

namespace
{

const unsigned int SZ_BLOCK = 32;
// Bytes 5 to 12 of the dive cover the date and time of day that the parser reads, which is what
// identifies a dive.
const unsigned int FP_OFFSET = 5;
const unsigned int FP_SIZE = 8;

struct citizen_aqualand_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t citizen_aqualand_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size);
dc_status_t citizen_aqualand_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t citizen_aqualand_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata);
dc_status_t citizen_aqualand_device_close(dc_device_t *abstract);

const dc_device_vtable_t citizen_aqualand_device_vtable = {
    sizeof(citizen_aqualand_device_t),
    DC_FAMILY_CITIZEN_AQUALAND,
    citizen_aqualand_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    citizen_aqualand_device_dump,
    citizen_aqualand_device_foreach,
    nullptr, // timesync
    citizen_aqualand_device_close,
};

dc_status_t send(citizen_aqualand_device_t *device, unsigned char command)
{
	dc_status_t rc = dc_serial_write(device->port, &command, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to send the command.");
	return rc;
}

dc_status_t citizen_aqualand_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						    unsigned int size)
{
	return driver_set_fingerprint(driver_record<citizen_aqualand_device_t>(abstract)->fingerprint,
				      FP_SIZE, data, size);
}

// Blocks are appended whole, so a successful dump holds at least 32 bytes; foreach relies on that
// to reach the fingerprint. A null buffer already fails at the clear.
dc_status_t citizen_aqualand_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	citizen_aqualand_device_t *device = driver_record<citizen_aqualand_device_t>(abstract);
	dc_context_t *context = abstract->context;
	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_serial_set_dtr(device->port, 1);
	dc_status_t rc = send(device, 0x7F);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	dc_serial_sleep(device->port, 1200);
	rc = send(device, 0xFF);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	// The computer streams until a block ends with 0xFF; a line that never says so must not keep
	// the download (and its memory) growing.
	for (;;) {
		// Tested before each read, so the buffer tops out at 65536 bytes, or 2048 blocks. A dive
		// whose last block fills it exactly is still accepted, because the loop ends before this
		// test runs again.
		if (dc_buffer_get_size(buffer) >= CITIZEN_AQUALAND_MAX_DUMP) {
			ERROR(context, "No end of the dive after %u bytes.", CITIZEN_AQUALAND_MAX_DUMP);
			return DC_STATUS_DATAFORMAT;
		}
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;

		unsigned char block[SZ_BLOCK] = {0};
		rc = dc_serial_read(device->port, block, sizeof(block), nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			return rc;
		}
		if (!dc_buffer_append(buffer, block, sizeof(block))) {
			ERROR(context, "Insufficient buffer space available.");
			return DC_STATUS_NOMEMORY;
		}
		// The last block is answered too, since the end test comes after the send.
		rc = send(device, 0xFF);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// Only the final byte of a block counts: 0xFF elsewhere is data, such as the marker that
		// closes the temperatures in the parser.
		if (block[SZ_BLOCK - 1] == 0xFF)
			break;
	}
	dc_serial_set_dtr(device->port, 0);
	return DC_STATUS_SUCCESS;
}

// With a null callback the download still runs and its status is returned. The bytes given to the
// callback belong to the temporary buffer and are gone once this returns. With a single dive there
// is nothing to stop, so the callback's result is not used.
dc_status_t citizen_aqualand_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					    void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_status_t rc = citizen_aqualand_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS && callback) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		const unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
		// At least one block: the fingerprint lies inside it.
		if (memcmp(data + FP_OFFSET, driver_record<citizen_aqualand_device_t>(abstract)->fingerprint,
			   FP_SIZE) != 0)
			callback(data, size, data + FP_OFFSET, FP_SIZE, userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t citizen_aqualand_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<citizen_aqualand_device_t>(abstract)->port);
}

} // namespace

// Writes out only once the port is open; on failure the record is released and out keeps its
// value.
extern "C" dc_status_t citizen_aqualand_device_open(dc_device_t **out, dc_context_t *context,
						    const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &citizen_aqualand_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	citizen_aqualand_device_t *device = driver_record<citizen_aqualand_device_t>(abstract);

	driver_line_t line{4800};
	line.settle = 300;
	line.purge = true;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(abstract);
		return rc;
	}
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
