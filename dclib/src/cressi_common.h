#ifndef DCLIB_CRESSI_COMMON_H
#define DCLIB_CRESSI_COMMON_H

// What the Cressi Edy, Cressi Leonardo and Zeagle N2iTiON3 drivers share: the line set-up, the
// fingerprint setter and the retry of broken exchanges.
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/parser.h"

#include "serial.h"

// Opens the line at baudrate 8N1, no flow control, 1000 ms timeout; on failure nothing stays open.
// Errors are logged.
dc_status_t cressi_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
			     unsigned int baudrate);

// Size 0 clears the stored fingerprint, fsize stores a copy, any other size is refused.
dc_status_t cressi_set_fingerprint(unsigned char fingerprint[], unsigned int fsize,
				   const unsigned char data[], unsigned int size);

// True (and logged) when the parser's dive is shorter than the header every field needs.
bool cressi_dive_too_short(dc_parser_t *parser, unsigned int header);

// Runs exchange() and, while it fails with a broken answer or a time-out, up to 4 times again after
// a pause of delay ms and a purge of whatever is left of the answer.
template <typename Exchange>
dc_status_t cressi_with_retries(dc_serial_t *port, unsigned int delay, Exchange exchange)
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

#endif
