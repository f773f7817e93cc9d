#ifndef DCLIB_DRIVER_COMMON_H
#define DCLIB_DRIVER_COMMON_H

// What every driver shares: the serial line set-up, the fingerprint rule, the retry of broken
// exchanges, the short-dive check and the downcast from the base record.
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/parser.h"

#include "device-private.h"
#include "parser-private.h"
#include "serial.h"

// How a driver wants its line: the framing, the read timeout, the modem lines (-1 leaves a line
// as it is) and what happens once it is set up.
struct driver_line_t {
	unsigned int baudrate;
	dc_parity_t parity = DC_PARITY_NONE;
	dc_stopbits_t stopbits = DC_STOPBITS_ONE;
	int timeout = 1000; // ms
	int dtr = -1;
	int rts = -1;
	unsigned int settle = 0;	    // ms to wait once the line is up
	bool purge = false;		    // then drop whatever arrived meanwhile
	bool timeout_refusal_is_io = false; // report a refused timeout as DC_STATUS_IO
};

// Sets up a line that is already open (8 data bits, no flow control); each failure is logged and
// its status returned, the line stays open.
dc_status_t driver_line_setup(dc_serial_t *port, dc_context_t *context, const driver_line_t &line);

// Opens the named line and sets it up; on failure (logged) nothing stays open and *out is untouched.
dc_status_t driver_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
			     const driver_line_t &line);

// The one fingerprint rule: size 0 clears (to blank bytes), fsize bytes behind a non-null pointer
// are stored, anything else is DC_STATUS_INVALIDARGS and leaves the stored fingerprint alone.
dc_status_t driver_set_fingerprint(unsigned char fingerprint[], unsigned int fsize,
				   const unsigned char data[], unsigned int size, unsigned char blank = 0);

// The same rule for a family whose fingerprint is a 4-byte little-endian time: 0 when cleared.
dc_status_t driver_set_timestamp(unsigned int *timestamp, const unsigned char data[], unsigned int size);

// True (and logged) when the parser's dive is shorter than the header every field needs.
bool driver_dive_too_short(dc_parser_t *parser, unsigned int header);

// Runs exchange() and, while it fails with a broken answer or a time-out, up to 4 times again after
// a pause of delay ms and a purge of whatever is left of the answer.
template <typename Exchange>
static inline dc_status_t driver_with_retries(dc_serial_t *port, unsigned int delay, Exchange exchange)
{
	const unsigned int maxretries = 4;
	for (unsigned int retries = 0;; ++retries) {
		dc_status_t rc = exchange();
		if ((rc != DC_STATUS_PROTOCOL && rc != DC_STATUS_TIMEOUT) || retries >= maxretries)
			return rc;
		dc_serial_sleep(port, delay);
		dc_serial_purge(port, DC_DIRECTION_INPUT);
	}
}

// The driver's own record behind a base pointer: every device and parser record begins with its
// base. Internal linkage, so an object module built from one driver source defines no copy.
template <typename Record> static inline Record *driver_record(dc_device_t *abstract)
{
	return reinterpret_cast<Record *>(abstract);
}
template <typename Record> static inline Record *driver_record(dc_parser_t *abstract)
{
	return reinterpret_cast<Record *>(abstract);
}

#endif
