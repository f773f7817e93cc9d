#ifndef DCLIB_SERIAL_H
#define DCLIB_SERIAL_H

// Serial transport for the drivers. Every operation but sleep, latency, line status, flush and
// enumeration goes to the context's custom I/O table when one is installed; otherwise it drives a
// POSIX terminal.
#include "dclib/common.h"
#include "dclib/context.h"
#include "dclib/custom_io.h"

#include <stddef.h>
#include <termios.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_serial_t dc_serial_t;

// Modem status bits of dc_serial_get_lines.
typedef enum dc_line_t {
	DC_LINE_DCD = 0x01,
	DC_LINE_CTS = 0x02,
	DC_LINE_DSR = 0x04,
	DC_LINE_RNG = 0x08
} dc_line_t;

typedef void (*dc_serial_callback_t)(const char *name, void *userdata);

// Lists /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and /dev/rfcomm*.
dc_status_t dc_serial_enumerate(dc_serial_callback_t callback, void *userdata);

// *out is written only on success.
dc_status_t dc_serial_open(dc_serial_t **out, dc_context_t *context, const char *name);
// Releases the handle whatever happens; a null handle is fine.
dc_status_t dc_serial_close(dc_serial_t *port);
dc_status_t dc_serial_configure(dc_serial_t *port, unsigned int baudrate, unsigned int databits,
				dc_parity_t parity, dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol);
// Milliseconds for later reads: negative waits without limit, 0 takes what is there.
dc_status_t dc_serial_set_timeout(dc_serial_t *port, int timeout);
// Non-zero: after each write, wait until the echo of a shared line has passed.
dc_status_t dc_serial_set_halfduplex(dc_serial_t *port, unsigned int value);
// Non-zero: writes log their size only ("Write: size=%u"), not their bytes, so that a firmware
// image moving to a computer does not fill the log. 0 after opening; never diverted.
dc_status_t dc_serial_set_nodump(dc_serial_t *port, unsigned int value);
dc_status_t dc_serial_set_latency(dc_serial_t *port, unsigned int milliseconds);
// A short read gives DC_STATUS_TIMEOUT with what arrived; *actual (when given) is set in every case.
dc_status_t dc_serial_read(dc_serial_t *port, void *data, size_t size, size_t *actual);
dc_status_t dc_serial_write(dc_serial_t *port, const void *data, size_t size, size_t *actual);
dc_status_t dc_serial_flush(dc_serial_t *port);
dc_status_t dc_serial_purge(dc_serial_t *port, dc_direction_t direction);
dc_status_t dc_serial_set_break(dc_serial_t *port, unsigned int level);
dc_status_t dc_serial_set_dtr(dc_serial_t *port, int level);
dc_status_t dc_serial_set_rts(dc_serial_t *port, int level);
dc_status_t dc_serial_get_available(dc_serial_t *port, size_t *available);
// Bit set of dc_line_t.
dc_status_t dc_serial_get_lines(dc_serial_t *port, unsigned int *lines);
// Always a real wait (through the context's sleep hook in tests).
dc_status_t dc_serial_sleep(dc_serial_t *port, unsigned int milliseconds);

// Line settings as plain computations, so they can be checked without a port.
typedef struct dc_serial_line_t {
	speed_t speed;	   // terminal speed constant
	int custom;	   // no constant for the rate: speed is B38400 and the port needs a divisor
	unsigned int bits; // per character: start bit, data bits, stop bits and parity bit
} dc_serial_line_t;

// Puts *tio into raw mode with the given framing and flow control (the speed fields are left for
// cfsetispeed/cfsetospeed) and fills *line. A refused value gives DC_STATUS_INVALIDARGS and
// leaves both untouched.
dc_status_t dc_serial_line_settings(struct termios *tio, unsigned int baudrate, unsigned int databits,
				    dc_parity_t parity, dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol,
				    dc_serial_line_t *line);

// The driver settings of a port for a custom rate: divisor base / rate, speed bits set to custom.
// The caller has read them with TIOCGSERIAL and writes them back with TIOCSSERIAL.
struct serial_struct;
void dc_serial_custom_rate(struct serial_struct *ss, unsigned int baudrate);

#ifdef __cplusplus
}
#endif

#endif
