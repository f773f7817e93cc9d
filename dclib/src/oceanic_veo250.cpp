/*
 * Drives a dive computer over a serial line and plugs it into the shared Oceanic download code
 * through a table of operations. Opening sets up the line, sends the start command, then reads the
 * version text, and closing sends the quit command before the port is released. Page reads, the
 * version request and the keepalive all go through one transfer routine, which handles the
 * acknowledgement and the end byte; sums are checked by its callers. Reads also record the last
 * page they received, which the keepalive sends back.
 */
#include "oceanic_veo250.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "oceanic_common.h"
#include "oceanic_serial.h"
#include "serial.h"
#include "driver-common.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#define C_ARRAY_SIZE(a) (sizeof(a) / sizeof(*(a)))

namespace
{

constexpr unsigned char END = 0xA5; // last byte of every answer
constexpr unsigned int MULTIPAGE = 4;
constexpr unsigned int PAGESIZE = OCEANIC_COMMON_PAGESIZE;
const char INIT_ANSWER[] = "PPS--OK_V2.00";
// Leaves out the string terminator, so 13 bytes are read and compared.
constexpr unsigned int INIT_SIZE = sizeof(INIT_ANSWER) - 1;

// The common record must stay the first member: its own first member is the dc_device_t, so the
// pointer handed to the library and the one to this record share an address.
struct oceanic_veo250_device_t {
	oceanic_common_device_t base;
	dc_serial_t *port;
	unsigned int last; // last page read, for the keepalive
};

dc_status_t oceanic_veo250_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				       unsigned int size);
dc_status_t oceanic_veo250_device_close(dc_device_t *abstract);

// Download and dump come from the common code, which reaches this computer through the read entry.
// The address of the base member also identifies the family: the version and keepalive calls test
// it before they treat a device as this record.
const oceanic_common_device_vtable_t oceanic_veo250_device_vtable = {
    {
	sizeof(oceanic_veo250_device_t),
	DC_FAMILY_OCEANIC_VEO250,
	oceanic_common_device_set_fingerprint,
	oceanic_veo250_device_read,
	nullptr, // write
	oceanic_common_device_dump,
	oceanic_common_device_foreach,
	nullptr, // timesync
	oceanic_veo250_device_close,
    },
    oceanic_common_device_logbook,
    oceanic_common_device_profile,
};

// The command (retried after a time-out or a wrong acknowledgement), then asize answer bytes that
// end in 0xA5. A damaged answer is not asked for again.
dc_status_t oceanic_veo250_transfer(oceanic_veo250_device_t *device, const unsigned char command[],
				    unsigned int csize, unsigned char answer[], unsigned int asize)
{
	dc_context_t *context = device->base.base.context;
	assert(asize > 0);

	dc_status_t status = oceanic_serial_command(&device->base.base, device->port, command, csize, 1, 100);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// The acknowledgement has already been consumed, so answer[0] is the first byte after it. The
	// count asize must include the end byte, or the check below looks at the wrong position.
	status = dc_serial_read(device->port, answer, asize, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return status;
	}
	if (answer[asize - 1] != END) {
		ERROR(context, "Unexpected answer byte.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Bypasses the transfer routine because the reply here is a fixed text, with neither an
// acknowledgement nor an end byte to check.
dc_status_t oceanic_veo250_init(oceanic_veo250_device_t *device)
{
	dc_context_t *context = device->base.base.context;

	const unsigned char command[] = {0x55, 0x00};
	dc_status_t status = dc_serial_write(device->port, command, sizeof(command), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}

	unsigned char answer[INIT_SIZE] = {0};
	// The count separates silence from a broken reply: with 0 bytes the start is accepted, while 5
	// bytes followed by a time-out return that time-out.
	size_t actual = 0;
	status = dc_serial_read(device->port, answer, sizeof(answer), &actual);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		// Some computers stay silent here; the version request that follows decides.
		return actual == 0 ? DC_STATUS_SUCCESS : status;
	}
	if (memcmp(answer, INIT_ANSWER, INIT_SIZE) != 0) {
		ERROR(context, "Unexpected answer byte(s).");
		DEBUG(context, "Answer: %.*s", (int)INIT_SIZE, reinterpret_cast<const char *>(answer));
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// No reply is read after this command; the status covers the write alone.
dc_status_t oceanic_veo250_quit(oceanic_veo250_device_t *device)
{
	const unsigned char command[] = {0x98, 0x00};
	dc_status_t status = dc_serial_write(device->port, command, sizeof(command), nullptr);
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.base.context, "Failed to send the command.");
	return status;
}

dc_status_t oceanic_veo250_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				       unsigned int size)
{
	oceanic_veo250_device_t *device = driver_record<oceanic_veo250_device_t>(abstract);
	dc_context_t *context = abstract->context;
	// A size of 0 passes this check, skips the loop and succeeds without any traffic.
	if (!oceanic_serial_page_range(address, size))
		return DC_STATUS_INVALIDARGS;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		// Address 0x40 with size 96 takes two rounds: pages 4 to 7 in a 69-byte answer, then pages
		// 8 and 9 in a 35-byte one. Both page numbers in the command are inclusive and sent low
		// byte first.
		const unsigned int npages = std::min((size - nbytes) / PAGESIZE, MULTIPAGE);
		const unsigned int first = (address + nbytes) / PAGESIZE;
		const unsigned int last = first + npages - 1;
		const unsigned char command[] = {0x20,
						 (unsigned char)(first & 0xFF),
						 (unsigned char)((first >> 8) & 0xFF),
						 (unsigned char)(last & 0xFF),
						 (unsigned char)((last >> 8) & 0xFF),
						 0x00};
		unsigned char answer[MULTIPAGE * (PAGESIZE + 1) + 1];
		dc_status_t status = oceanic_veo250_transfer(device, command, sizeof(command), answer,
							     npages * (PAGESIZE + 1) + 1);
		if (status != DC_STATUS_SUCCESS)
			return status;
		// Recorded once the answer is complete, even if a page sum then proves wrong. On such a
		// failure, data still holds the pages of earlier rounds.
		device->last = last;

		status = oceanic_serial_unpack_pages(context, answer, npages, data + nbytes);
		if (status != DC_STATUS_SUCCESS)
			return status;
		nbytes += npages * PAGESIZE;
	}
	return DC_STATUS_SUCCESS;
}

// The quit command needs the open port, so it goes first; the port is closed even when that
// command fails.
dc_status_t oceanic_veo250_device_close(dc_device_t *abstract)
{
	oceanic_veo250_device_t *device = driver_record<oceanic_veo250_device_t>(abstract);
	dc_status_t status = DC_STATUS_SUCCESS;
	dc_status_set_error(&status, oceanic_veo250_quit(device));
	dc_status_set_error(&status, dc_serial_close(device->port));
	return status;
}

} // namespace

extern "C" dc_status_t oceanic_veo250_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<oceanic_veo250_device_t>(
	    dc_device_allocate(context, &oceanic_veo250_device_vtable.base));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	oceanic_common_device_init(&device->base);
	// Matches the largest request that fits one answer buffer in the read routine.
	device->base.multipage = MULTIPAGE;
	device->port = nullptr;
	device->last = 0;

	dc_status_t status = oceanic_serial_open(&device->port, context, name, 100);
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	status = oceanic_veo250_init(device);
	if (status != DC_STATUS_SUCCESS)
		goto error_close;
	dc_serial_sleep(device->port, 100);

	// This call checks the device's family and uses its port, so it has to follow both the
	// allocation and the opening of the line. It is also the first exchange that must be answered
	// for the open to succeed.
	status = oceanic_veo250_device_version(&device->base.base, device->base.version,
					       sizeof(device->base.version));
	if (status != DC_STATUS_SUCCESS)
		goto error_close;

	// An unknown version is only reported: the open goes on, and the same layout is used as for a
	// known one.
	if (!oceanic_common_match(device->base.version, oceanic_veo250_version,
				  C_ARRAY_SIZE(oceanic_veo250_version))) {
		WARNING(context, "Unsupported device detected!");
		DEBUG(context, "Version: %.16s", reinterpret_cast<const char *>(device->base.version));
	}
	device->base.layout = &oceanic_veo250_layout;

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;

// The labels fall through, undoing the steps in reverse: a failure after the line is open closes
// the port and frees the record, an earlier one just frees the record.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base.base);
	return status;
}

extern "C" dc_status_t oceanic_veo250_device_version(dc_device_t *abstract, unsigned char data[],
						     unsigned int size)
{
	if (!dc_device_isinstance(abstract, &oceanic_veo250_device_vtable.base) || data == nullptr ||
	    size < OCEANIC_COMMON_VERSION_SIZE)
		return DC_STATUS_INVALIDARGS;

	const unsigned char command[] = {0x90, 0x00};
	// Holds 16 version characters, their sum at index 16 and the end byte at index 17, which the
	// transfer has checked by the time the sum is compared. The caller's buffer is written only
	// after both checks.
	unsigned char answer[PAGESIZE + 2];
	dc_status_t status = oceanic_veo250_transfer(driver_record<oceanic_veo250_device_t>(abstract),
						     command, sizeof(command), answer, sizeof(answer));
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (answer[PAGESIZE] != checksum_add_uint8(answer, PAGESIZE, 0x00)) {
		ERROR(abstract->context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	memcpy(data, answer, OCEANIC_COMMON_VERSION_SIZE);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t oceanic_veo250_device_keepalive(dc_device_t *abstract)
{
	if (!dc_device_isinstance(abstract, &oceanic_veo250_device_vtable.base))
		return DC_STATUS_INVALIDARGS;

	oceanic_veo250_device_t *device = driver_record<oceanic_veo250_device_t>(abstract);
	// The page number goes low byte first: a last page of 0x0123 is sent as 0x23, 0x01. Before any
	// read it is 0.
	const unsigned char command[] = {0x91, (unsigned char)(device->last & 0xFF),
					 (unsigned char)((device->last >> 8) & 0xFF), 0x00};
	unsigned char answer[2];
	dc_status_t status =
	    oceanic_veo250_transfer(device, command, sizeof(command), answer, sizeof(answer));
	if (status != DC_STATUS_SUCCESS)
		return status;
	// The answer is the end byte twice; the transfer has checked the second, which leaves the
	// first.
	if (answer[0] != END) {
		ERROR(abstract->context, "Unexpected answer byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}
