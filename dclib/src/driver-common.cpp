/*
 * Brings serial lines up in a fixed order and holds small helpers for stored fingerprints and
 * short dives. Opening a line by name runs the same set-up as a line that is already open, and the
 * caller's pointer is written only after every step has succeeded. The timestamp setter goes
 * through the fingerprint setter, so both accept and refuse input by the same test.
 */
#include "driver-common.h"

#include "array.h"
#include "context-private.h"

#include <cstring>

namespace
{

// A negative level leaves the line as it is.
dc_status_t set_modem_line(dc_serial_t *port, dc_context_t *context, int level,
			   dc_status_t (*set)(dc_serial_t *, int), const char *raised, const char *cleared)
{
	if (level < 0)
		return DC_STATUS_SUCCESS;
	dc_status_t rc = set(port, level);
	if (rc != DC_STATUS_SUCCESS)
		ERROR(context, "%s", level ? raised : cleared);
	return rc;
}

} // namespace

dc_status_t driver_line_setup(dc_serial_t *port, dc_context_t *context, const driver_line_t &line)
{
	dc_status_t rc =
	    dc_serial_configure(port, line.baudrate, 8, line.parity, line.stopbits, DC_FLOWCONTROL_NONE);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the terminal attributes.");
		return rc;
	}
	rc = dc_serial_set_timeout(port, line.timeout);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		// The log line is the same either way; the flag changes only the status the caller sees.
		return line.timeout_refusal_is_io ? DC_STATUS_IO : rc;
	}
	rc = set_modem_line(port, context, line.dtr, dc_serial_set_dtr, "Failed to set the DTR line.",
			    "Failed to clear the DTR line.");
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	rc = set_modem_line(port, context, line.rts, dc_serial_set_rts, "Failed to set the RTS line.",
			    "Failed to clear the RTS line.");
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// The wait comes before the purge so that bytes arriving during it are dropped too.
	if (line.settle)
		dc_serial_sleep(port, line.settle);
	if (line.purge)
		dc_serial_purge(port, DC_DIRECTION_ALL);
	return DC_STATUS_SUCCESS;
}

dc_status_t driver_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
			     const driver_line_t &line)
{
	dc_serial_t *port = nullptr;
	dc_status_t rc = dc_serial_open(&port, context, name);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open the serial port.");
		return rc;
	}
	rc = driver_line_setup(port, context, line);
	if (rc != DC_STATUS_SUCCESS) {
		// The set-up leaves a failed port open, so it is closed here, where it was opened.
		dc_serial_close(port);
		return rc;
	}
	*out = port;
	return DC_STATUS_SUCCESS;
}

dc_status_t driver_set_fingerprint(unsigned char fingerprint[], unsigned int fsize,
				   const unsigned char data[], unsigned int size, unsigned char blank)
{
	// Tested before data, so a null pointer with size 0 clears instead of being refused.
	if (size == 0) {
		memset(fingerprint, blank, fsize);
		return DC_STATUS_SUCCESS;
	}
	if (size != fsize || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	memcpy(fingerprint, data, fsize);
	return DC_STATUS_SUCCESS;
}

dc_status_t driver_set_timestamp(unsigned int *timestamp, const unsigned char data[], unsigned int size)
{
	unsigned char fingerprint[4];
	dc_status_t rc = driver_set_fingerprint(fingerprint, sizeof(fingerprint), data, size);
	// Bytes 01 02 00 00 give 0x0201, or 513; on refused input *timestamp keeps its old value.
	if (rc == DC_STATUS_SUCCESS)
		*timestamp = array_uint32_le(fingerprint);
	return rc;
}

bool driver_dive_too_short(dc_parser_t *parser, unsigned int header)
{
	if (parser->size >= header)
		return false;
	ERROR(parser->context, "Dive too short for its header (%u bytes).", parser->size);
	return true;
}
