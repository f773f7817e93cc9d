/*
 * Carries the byte-level exchange for callers that own a serial port: it sets up the line, sends
 * commands with retries and turns page answers into plain data. The command routine consumes the
 * acknowledgement itself, so the caller goes on to read the rest of the answer and can then unpack
 * its pages. No state is kept here between calls.
 */
#include "oceanic_serial.h"

#include "checksum.h"
#include "context-private.h"
#include "driver-common.h"
#include "oceanic_common.h"

#include <cstring>

extern "C" dc_status_t oceanic_serial_open(dc_serial_t **out, dc_context_t *context, const char *name,
					   unsigned int settle)
{
	driver_line_t line{9600};
	line.timeout = 3000;
	line.dtr = 1;
	line.rts = 1;
	line.settle = settle;
	dc_serial_t *port = nullptr;
	dc_status_t status = driver_line_open(&port, context, name, line);
	if (status != DC_STATUS_SUCCESS)
		return status;
	status = dc_serial_purge(port, DC_DIRECTION_ALL);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to reset the serial port.");
		dc_serial_close(port);
		return status;
	}
	*out = port;
	return DC_STATUS_SUCCESS;
}

namespace
{

constexpr unsigned char ACK = 0x5A;
constexpr unsigned int MAXRETRIES = 2;

dc_status_t oceanic_serial_send(dc_device_t *device, dc_serial_t *port, const unsigned char command[],
				unsigned int csize, int purge)
{
	dc_context_t *context = device->context;

	if (device_is_cancelled(device))
		return DC_STATUS_CANCELLED;

	if (purge)
		dc_serial_purge(port, DC_DIRECTION_INPUT);

	dc_status_t status = dc_serial_write(port, command, csize, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}

	unsigned char ack = 0;
	status = dc_serial_read(port, &ack, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return status;
	}
	if (ack != ACK) {
		ERROR(context, "Unexpected answer start byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

} // namespace

extern "C" dc_status_t oceanic_serial_command(dc_device_t *device, dc_serial_t *port,
					      const unsigned char command[], unsigned int csize, int purge,
					      unsigned int pause)
{
	unsigned int nretries = 0;
	dc_status_t status;
	while ((status = oceanic_serial_send(device, port, command, csize, purge)) != DC_STATUS_SUCCESS) {
		// Other statuses, such as a cancellation, end the loop without another attempt.
		if (status != DC_STATUS_TIMEOUT && status != DC_STATUS_PROTOCOL)
			return status;
		// The counter is compared before it is raised: the first two failures see 0 and 1 and go
		// on, the third sees 2 and returns its own status.
		if (nretries++ >= MAXRETRIES)
			return status;
		if (pause)
			dc_serial_sleep(port, pause);
	}
	return DC_STATUS_SUCCESS;
}

extern "C" int oceanic_serial_page_range(unsigned int address, unsigned int size)
{
	// The sum is widened so that it cannot wrap at 32 bits. The end page may equal 0x10000:
	// address 0xFFFF0 with size 16 passes, as its last page is 0xFFFF. A size of 0 passes too.
	return address % OCEANIC_COMMON_PAGESIZE == 0 && size % OCEANIC_COMMON_PAGESIZE == 0 &&
	       ((unsigned long long)address + size) / OCEANIC_COMMON_PAGESIZE <= 0x10000;
}

extern "C" dc_status_t oceanic_serial_unpack_pages(dc_context_t *context, const unsigned char answer[],
						   unsigned int npages, unsigned char data[])
{
	const unsigned int page = OCEANIC_COMMON_PAGESIZE;
	// All sums are checked before the first copy, so data stays untouched when a page is bad. Page
	// 2, for example, starts at byte 34 and has its sum at byte 50.
	for (unsigned int i = 0; i < npages; ++i) {
		const unsigned char *p = answer + i * (page + 1);
		if (p[page] != checksum_add_uint8(p, page, 0x00)) {
			ERROR(context, "Unexpected answer checksum.");
			return DC_STATUS_PROTOCOL;
		}
	}
	for (unsigned int i = 0; i < npages; ++i)
		memcpy(data + i * page, answer + i * (page + 1), page);
	return DC_STATUS_SUCCESS;
}
