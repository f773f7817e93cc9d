/*
 * Opens and sets up a serial line, replaces a stored fingerprint, and detects dives shorter than
 * their header.
 */
#include "cressi_common.h"

#include "context-private.h"
#include "parser-private.h"

#include <cstring>

dc_status_t cressi_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
			     unsigned int baudrate)
{
	// The port stays local until all three steps have worked, so out is untouched on failure and
	// the caller has nothing to close.
	dc_serial_t *port = nullptr;
	dc_status_t rc = dc_serial_open(&port, context, name);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open the serial port.");
		return rc;
	}
	rc = dc_serial_configure(port, baudrate, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the terminal attributes.");
		dc_serial_close(port);
		return rc;
	}
	rc = dc_serial_set_timeout(port, 1000);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		dc_serial_close(port);
		return rc;
	}
	*out = port;
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_set_fingerprint(unsigned char fingerprint[], unsigned int fsize,
				   const unsigned char data[], unsigned int size)
{
	// Checked first, so that clearing works with a null data pointer; a null pointer with fsize
	// bytes is refused below.
	if (size == 0) {
		memset(fingerprint, 0, fsize);
		return DC_STATUS_SUCCESS;
	}
	if (size != fsize || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	memcpy(fingerprint, data, fsize);
	return DC_STATUS_SUCCESS;
}

bool cressi_dive_too_short(dc_parser_t *parser, unsigned int header)
{
	if (parser->size >= header)
		return false;
	ERROR(parser->context, "Dive too short for its header (%u bytes).", parser->size);
	return true;
}
