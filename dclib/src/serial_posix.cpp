/*
 * Opens, configures and drives a serial port through POSIX terminal calls, unless the context
 * holds a custom I/O table. The table is looked up anew on each diverted call, and the descriptor
 * is used only when there is none. dc_serial_open saves the terminal settings that dc_serial_close
 * puts back, and dc_serial_configure records the rate and bits per character from which a
 * half-duplex write works out how long the echo takes. The descriptor is non-blocking, so reads
 * and writes wait in wait_ready and then retry. FAIL logs errno and maps it to a dc_status_t.
 */
#include "serial.h"

#include "context-private.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

struct dc_serial_t {
	dc_context_t *context;
	int fd; // -1 when a custom I/O table serves the port
	// Milliseconds, used by native reads only; -1 from opening until a timeout is set.
	int timeout;
	// Settings found at opening, written back on close; dc_serial_configure works on its own copy
	// and leaves these alone.
	struct termios tty;
	unsigned int halfduplex;
	// Rate of the last successful native configuration. While it is 0, half-duplex writes skip the
	// echo wait.
	unsigned int baudrate;
	unsigned int nbits;
	unsigned int nodump; // writes log their size only
};

namespace
{

// Maps an errno value; whatever has no case of its own becomes DC_STATUS_IO.
dc_status_t syserror(int errcode)
{
	switch (errcode) {
	case ENOENT:
		return DC_STATUS_NODEVICE;
	case ENOMEM:
		return DC_STATUS_NOMEMORY;
	case EACCES:
	case EBUSY:
		return DC_STATUS_NOACCESS;
	case EINVAL:
		return DC_STATUS_INVALIDARGS;
	default:
		return DC_STATUS_IO;
	}
}

// Logs the current errno at error level and maps it.
#define FAIL(context) fail_errno((context), __FILE__, __LINE__, __func__)
dc_status_t fail_errno(dc_context_t *context, const char *file, unsigned int line, const char *function)
{
	// Saved first, because logging may itself change errno.
	int errcode = errno;
	dc_context_syserror(context, DC_LOGLEVEL_ERROR, file, line, function, errcode);
	return syserror(errcode);
}

// Microseconds of the monotonic clock; wall-clock steps must not stretch or cut a time limit.
bool now_us(int64_t *out)
{
	struct timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
		return false;
	*out = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
	return true;
}

unsigned int dump_size(size_t size)
{
	// A plain cast would drop the high bits: on a 64-bit system 4294967296 bytes would be logged
	// as 0.
	return size > UINT_MAX ? UINT_MAX : (unsigned int)size;
}

// When a custom I/O table serves the port, calls its operation (a null one counts as success),
// stores the result in *status and tells so; otherwise the caller drives the port itself.
template <typename Fn, typename... Args>
bool routed(dc_serial_t *port, Fn dc_custom_io_t::*op, dc_status_t *status, Args... args)
{
	// After a true result the caller must return *status without touching the descriptor, which is
	// -1 for a port opened through a table.
	dc_custom_io_t *io = _dc_context_custom_io(port->context);
	if (io == nullptr)
		return false;
	*status = (io->*op) ? (io->*op)(io, args...) : DC_STATUS_SUCCESS;
	return true;
}

// A table must not claim more bytes than the buffer holds; the count is cut before the dump.
void custom_dump(dc_serial_t *port, unsigned int line, const char *function, const char *prefix,
		 const unsigned char *buf, size_t size, size_t *nbytes)
{
	if (*nbytes > size)
		*nbytes = size;
	// Line and function come from the caller, so the log entry names the read or write and not
	// this helper.
	dc_context_hexdump(port->context, DC_LOGLEVEL_INFO, __FILE__, line, function, prefix, buf,
			   dump_size(*nbytes));
}

struct rate_constant {
	unsigned int rate;
	speed_t speed;
};

// clang-format off
const rate_constant g_rates[] = {
	{0, B0}, {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
	{600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
	{19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
	{460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
	{1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
	{3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}
};
// clang-format on

// Waits until fd is ready for events; timeout_ms as for poll. Returns 1 when ready, 0 when the
// time ran out, -1 with errno on failure. Interrupted waits resume; a deadline (when given)
// recomputes the time left.
int wait_ready(int fd, short events, int timeout_ms, const int64_t *deadline)
{
	for (;;) {
		int ms = timeout_ms;
		if (deadline) {
			int64_t now = 0;
			if (!now_us(&now))
				return -1;
			// The remaining time is rounded up: 1500 microseconds become (1500 + 999) / 1000 = 2
			// ms. Rounding down would end the wait up to a millisecond early. A deadline already
			// passed still polls once with 0, which finds data that is waiting.
			int64_t left = *deadline - now;
			if (left <= 0)
				ms = 0;
			else if (left / 1000 >= INT_MAX)
				ms = INT_MAX;
			else
				ms = (int)((left + 999) / 1000);
		}
		struct pollfd pfd = {fd, events, 0};
		int rc = poll(&pfd, 1, ms);
		// Without a deadline the wait starts over with the full timeout_ms. The callers then pass
		// only 0 or -1, so a signal cannot stretch a limited wait.
		if (rc < 0 && errno == EINTR)
			continue;
		return rc < 0 ? -1 : (rc > 0 ? 1 : 0);
	}
}

} // namespace

extern "C" dc_status_t dc_serial_line_settings(struct termios *tio, unsigned int baudrate,
					       unsigned int databits, dc_parity_t parity,
					       dc_stopbits_t stopbits, dc_flowcontrol_t flowcontrol,
					       dc_serial_line_t *line)
{
	if (tio == nullptr || line == nullptr)
		return DC_STATUS_INVALIDARGS;
	// All changes go into local copies that are stored together at the end, so an early return
	// leaves the caller's structures as they were.
	struct termios t = *tio;
	// Starts as a custom rate; a match in the table below replaces the speed and clears the flag.
	dc_serial_line_t l = {B38400, 1, 0};

	// Raw bytes: no translation, no echo, no signals; a read returns as soon as one byte is there.
	t.c_iflag &= ~(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL);
	t.c_oflag &= ~OPOST;
	t.c_lflag &= ~(ISIG | ICANON | ECHO | IEXTEN);
	// CLOCAL ignores the modem control lines, and CREAD turns the receiver on.
	t.c_cflag |= (CLOCAL | CREAD);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;

	for (const auto &r : g_rates) {
		if (r.rate == baudrate) {
			l.speed = r.speed;
			l.custom = 0;
			break;
		}
	}

	t.c_cflag &= ~CSIZE;
	switch (databits) {
	case 5:
		t.c_cflag |= CS5;
		break;
	case 6:
		t.c_cflag |= CS6;
		break;
	case 7:
		t.c_cflag |= CS7;
		break;
	case 8:
		t.c_cflag |= CS8;
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}

	// Cleared first, so that no parity setting from earlier use of the port survives into the case
	// chosen below.
	t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
	t.c_iflag &= ~(IGNPAR | PARMRK | INPCK);
	switch (parity) {
	case DC_PARITY_NONE:
		t.c_iflag |= IGNPAR;
		break;
	case DC_PARITY_ODD:
		t.c_cflag |= (PARENB | PARODD);
		break;
	case DC_PARITY_EVEN:
		t.c_cflag |= PARENB;
		break;
	// With CMSPAR the parity bit is constant: PARODD makes it 1 (mark), and its absence makes it 0
	// (space).
	case DC_PARITY_MARK:
		t.c_cflag |= (PARENB | PARODD | CMSPAR);
		break;
	case DC_PARITY_SPACE:
		t.c_cflag |= (PARENB | CMSPAR);
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}
	// Checks parity on input. As IGNPAR and PARMRK are both clear in this case, a byte with a
	// parity error is read as 0.
	if (parity != DC_PARITY_NONE)
		t.c_iflag |= INPCK;

	unsigned int nstop = 0;
	switch (stopbits) {
	case DC_STOPBITS_ONE:
		t.c_cflag &= ~CSTOPB;
		nstop = 1;
		break;
	case DC_STOPBITS_TWO:
		t.c_cflag |= CSTOPB;
		nstop = 2;
		break;
	default: // 1.5 stop bits have no terminal setting
		return DC_STATUS_INVALIDARGS;
	}

	// Each accepted case sets or clears both kinds of flow control, since the port may come with
	// either one enabled.
	switch (flowcontrol) {
	case DC_FLOWCONTROL_NONE:
		t.c_cflag &= ~CRTSCTS;
		t.c_iflag &= ~(IXON | IXOFF | IXANY);
		break;
	case DC_FLOWCONTROL_HARDWARE:
		t.c_cflag |= CRTSCTS;
		t.c_iflag &= ~(IXON | IXOFF | IXANY);
		break;
	case DC_FLOWCONTROL_SOFTWARE:
		t.c_cflag &= ~CRTSCTS;
		t.c_iflag |= (IXON | IXOFF);
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}

	// 8 data bits, no parity and one stop bit give 1 + 8 + 1 + 0 = 10; 7 data bits, even parity
	// and two stop bits give 1 + 7 + 2 + 1 = 11.
	l.bits = 1 + databits + nstop + (parity != DC_PARITY_NONE ? 1 : 0);
	*tio = t;
	*line = l;
	return DC_STATUS_SUCCESS;
}

extern "C" void dc_serial_custom_rate(struct serial_struct *ss, unsigned int baudrate)
{
	// A rate of 0 would divide by zero below, so the settings are left alone.
	if (ss == nullptr || baudrate == 0)
		return;
	// Integer division rounds down: a base of 115200 and a rate of 10000 give a divisor of 11. The
	// cap keeps the rate positive when it is cast to int.
	ss->custom_divisor = ss->baud_base / (int)(baudrate > INT_MAX ? INT_MAX : baudrate);
	// The speed bits form one field, so the old choice is cleared before the custom one is set.
	ss->flags &= ~ASYNC_SPD_MASK;
	ss->flags |= ASYNC_SPD_CUST;
}

extern "C" dc_status_t dc_serial_enumerate(dc_serial_callback_t callback, void *userdata)
{
	static const char *const patterns[] = {"ttyS*", "ttyUSB*", "ttyACM*", "rfcomm*"};
	static const char dirname[] = "/dev";

	if (callback == nullptr)
		return DC_STATUS_INVALIDARGS;
	DIR *dir = opendir(dirname);
	if (dir == nullptr)
		return DC_STATUS_IO;

	dc_status_t status = DC_STATUS_SUCCESS;
	struct dirent *entry = nullptr;
	// A failure while building a path sets status, which ends this loop too; the inner break only
	// leaves the pattern loop.
	while (status == DC_STATUS_SUCCESS && (entry = readdir(dir)) != nullptr) {
		for (const char *pattern : patterns) {
			if (fnmatch(pattern, entry->d_name, 0) != 0)
				continue;
			char path[1024];
			int n = snprintf(path, sizeof(path), "%s/%s", dirname, entry->d_name);
			if (n < 0 || (size_t)n >= sizeof(path)) {
				status = DC_STATUS_NOMEMORY;
				break;
			}
			// The path lives in a local buffer and is valid only during the callback. The break
			// after it reports an entry once and skips the remaining patterns.
			callback(path, userdata);
			break;
		}
	}
	closedir(dir);
	return status;
}

extern "C" dc_status_t dc_serial_open(dc_serial_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(context, "Open: name=%s", name ? name : "");

	auto *port = static_cast<dc_serial_t *>(calloc(1, sizeof(dc_serial_t)));
	if (port == nullptr) {
		SYSERROR(context, ENOMEM);
		return DC_STATUS_NOMEMORY;
	}
	port->context = context;
	port->fd = -1;
	// Until a timeout is set, reads wait without limit.
	port->timeout = -1;
	port->halfduplex = 0;
	port->baudrate = 0;
	port->nbits = 0;
	port->nodump = 0;

	dc_status_t status = DC_STATUS_SUCCESS;
	dc_custom_io_t *io = _dc_context_custom_io(context);
	// With a table installed no device file is opened and fd stays -1. A missing serial_open hook
	// counts as success, and a null name is left to the table to judge.
	if (io != nullptr) {
		if (io->serial_open)
			status = io->serial_open(io, context, name);
		if (status != DC_STATUS_SUCCESS)
			goto error_free;
		*out = port;
		return DC_STATUS_SUCCESS;
	}

	if (name == nullptr) {
		status = DC_STATUS_INVALIDARGS;
		goto error_free;
	}
	// O_NOCTTY keeps the port from becoming the controlling terminal. O_NONBLOCK keeps the open
	// from waiting for a carrier and stays in force, which is why reads and writes handle EAGAIN.
	port->fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	if (port->fd == -1) {
		status = FAIL(context);
		goto error_free;
	}
	// Keeps other processes off the line while a download runs.
	if (ioctl(port->fd, TIOCEXCL, NULL) != 0) {
		status = FAIL(context);
		goto error_close;
	}
	// Must come before any change to the line, because these are the settings that close restores.
	if (tcgetattr(port->fd, &port->tty) != 0) {
		status = FAIL(context);
		goto error_close;
	}

	*out = port;
	return DC_STATUS_SUCCESS;

// The labels undo the steps in reverse order: a failure after the open closes the descriptor and
// then frees the record, an earlier one only frees it.
error_close:
	close(port->fd);
error_free:
	free(port);
	return status;
}

extern "C" dc_status_t dc_serial_close(dc_serial_t *port)
{
	if (port == nullptr)
		return DC_STATUS_SUCCESS;

	dc_status_t status = DC_STATUS_SUCCESS;
	dc_custom_io_t *io = _dc_context_custom_io(port->context);
	if (io != nullptr && io->serial_close)
		status = io->serial_close(io);

	// A port opened natively is restored and closed even if a table was installed since.
	if (port->fd != -1) {
		// A failure here is noted but does not stop the close, so the descriptor and the record
		// are still released.
		if (tcsetattr(port->fd, TCSANOW, &port->tty) != 0)
			dc_status_set_error(&status, FAIL(port->context));
		// Lifts the exclusive mode set at opening, while the descriptor is still valid.
		ioctl(port->fd, TIOCNXCL, NULL);
		if (close(port->fd) != 0)
			dc_status_set_error(&status, FAIL(port->context));
	}
	free(port);
	return status;
}

extern "C" dc_status_t dc_serial_configure(dc_serial_t *port, unsigned int baudrate, unsigned int databits,
					   dc_parity_t parity, dc_stopbits_t stopbits,
					   dc_flowcontrol_t flowcontrol)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "Configure: baudrate=%i, databits=%i, parity=%i, stopbits=%i, flowcontrol=%i",
	     (int)baudrate, (int)databits, (int)parity, (int)stopbits, (int)flowcontrol);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_configure, &status, baudrate, databits, parity, stopbits,
		   flowcontrol))
		return status;

	// Starting from the current settings preserves the flags that dc_serial_line_settings does not
	// touch.
	struct termios tty;
	if (tcgetattr(port->fd, &tty) != 0)
		return FAIL(port->context);

	dc_serial_line_t line;
	status = dc_serial_line_settings(&tty, baudrate, databits, parity, stopbits, flowcontrol, &line);
	if (status != DC_STATUS_SUCCESS)
		return status;
	// These calls only edit the local structure; tcsetattr below applies speed and framing to the
	// port together.
	if (cfsetispeed(&tty, line.speed) != 0 || cfsetospeed(&tty, line.speed) != 0)
		return FAIL(port->context);
	if (tcsetattr(port->fd, TCSANOW, &tty) != 0)
		return FAIL(port->context);

	// Linux uses the custom divisor only while the speed is B38400, which the line settings chose
	// for this case and tcsetattr has just applied.
	if (line.custom) {
		struct serial_struct ss;
		if (ioctl(port->fd, TIOCGSERIAL, &ss) != 0)
			return FAIL(port->context);
		dc_serial_custom_rate(&ss, baudrate);
		if (ioctl(port->fd, TIOCSSERIAL, &ss) != 0)
			return FAIL(port->context);
	}

	// Recorded last, so after a failure the values of the previous successful call remain. A call
	// served by a table does not reach this point either.
	port->baudrate = baudrate;
	port->nbits = line.bits;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_set_timeout(dc_serial_t *port, int timeout)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "Timeout: value=%i", timeout);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_set_timeout, &status, timeout))
		return status;

	// Stored only when no table took the call; a table has to keep its own timeout.
	port->timeout = timeout;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_set_halfduplex(dc_serial_t *port, unsigned int value)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_set_halfduplex, &status, value))
		return status;

	port->halfduplex = value;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_set_nodump(dc_serial_t *port, unsigned int value)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;
	port->nodump = value;
	return DC_STATUS_SUCCESS;
}

// Only zero or non-zero matters: 0 asks the driver for low latency, and any other value clears
// that flag without being used as a duration. The other driver settings are read first and written
// back unchanged.
extern "C" dc_status_t dc_serial_set_latency(dc_serial_t *port, unsigned int milliseconds)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	struct serial_struct ss;
	if (ioctl(port->fd, TIOCGSERIAL, &ss) != 0)
		return FAIL(port->context);
	if (milliseconds == 0)
		ss.flags |= ASYNC_LOW_LATENCY;
	else
		ss.flags &= ~ASYNC_LOW_LATENCY;
	if (ioctl(port->fd, TIOCSSERIAL, &ss) != 0)
		return FAIL(port->context);
	return DC_STATUS_SUCCESS;
}

// Collects bytes until size is reached, the time runs out or an error occurs. The timeout covers
// the whole call rather than each byte, because the deadline is set once at the start. On an
// error, *actual still tells how many bytes had arrived before it.
extern "C" dc_status_t dc_serial_read(dc_serial_t *port, void *data, size_t size, size_t *actual)
{
	dc_status_t status = DC_STATUS_SUCCESS;
	size_t nbytes = 0;
	auto *buf = static_cast<unsigned char *>(data);

	if (port == nullptr || (data == nullptr && size != 0)) {
		status = DC_STATUS_INVALIDARGS;
		goto out_noinfo;
	}

	if (dc_custom_io_t *io = _dc_context_custom_io(port->context)) {
		if (io->serial_read)
			status = io->serial_read(io, data, size, &nbytes);
		custom_dump(port, __LINE__, __func__, "Custom Read", buf, size, &nbytes);
		goto out_noinfo;
	}

	{
		// The enclosing braces are needed: C++ does not allow the jumps to the labels below to
		// pass this initialization within the same scope.
		int64_t deadline = 0;
		if (port->timeout > 0) {
			if (!now_us(&deadline)) {
				status = FAIL(port->context);
				goto out;
			}
			deadline += (int64_t)port->timeout * 1000;
		}

		while (nbytes < size) {
			// A negative timeout waits without limit, 0 only polls, and a positive one leaves the
			// limit to the deadline.
			int ready = wait_ready(port->fd, POLLIN, port->timeout < 0 ? -1 : 0,
					       port->timeout > 0 ? &deadline : nullptr);
			if (ready < 0) {
				status = FAIL(port->context);
				goto out;
			}
			if (ready == 0)
				break; // time is up

			ssize_t n = read(port->fd, buf + nbytes, size - nbytes);
			if (n < 0) {
				// The descriptor is non-blocking, so a read may find nothing despite the poll; the
				// loop then waits again within the same deadline.
				if (errno == EINTR || errno == EAGAIN)
					continue;
				status = FAIL(port->context);
				goto out;
			}
			// End of file, as after a hangup, would otherwise make this loop spin; it ends as a
			// short read.
			if (n == 0)
				break;
			nbytes += (size_t)n;
		}
		if (nbytes < size)
			status = DC_STATUS_TIMEOUT;
	}

out:
	HEXDUMP(port->context, DC_LOGLEVEL_INFO, "Read", buf, dump_size(nbytes));
out_noinfo:
	if (actual)
		*actual = nbytes;
	return status;
}

// Writes everything, waits until the output has left and, in half-duplex mode, sleeps for what
// remains of the echo time. The port's timeout plays no part, so a blocked line can hold the call
// without limit. A table takes over the whole operation, including the echo wait.
extern "C" dc_status_t dc_serial_write(dc_serial_t *port, const void *data, size_t size, size_t *actual)
{
	dc_status_t status = DC_STATUS_SUCCESS;
	size_t nbytes = 0;
	const auto *buf = static_cast<const unsigned char *>(data);
	int64_t start = 0, end = 0;

	if (port == nullptr || (data == nullptr && size != 0)) {
		status = DC_STATUS_INVALIDARGS;
		goto out_noinfo;
	}

	if (dc_custom_io_t *io = _dc_context_custom_io(port->context)) {
		if (io->serial_write)
			status = io->serial_write(io, data, size, &nbytes);
		// The count is cut to the buffer here as well, since this branch does not go through
		// custom_dump.
		if (port->nodump) {
			if (nbytes > size)
				nbytes = size;
			INFO(port->context, "Custom Write: size=%u", dump_size(nbytes));
		} else {
			custom_dump(port, __LINE__, __func__, "Custom Write", buf, size, &nbytes);
		}
		goto out_noinfo;
	}

	// Taken before the first byte goes out, so the time spent sending counts towards the echo
	// wait.
	if (port->halfduplex && !now_us(&start)) {
		status = FAIL(port->context);
		goto out;
	}

	while (nbytes < size) {
		if (wait_ready(port->fd, POLLOUT, -1, nullptr) < 0) {
			status = FAIL(port->context);
			goto out;
		}
		ssize_t n = write(port->fd, buf + nbytes, size - nbytes);
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			status = FAIL(port->context);
			goto out;
		}
		if (n == 0)
			break;
		nbytes += (size_t)n;
	}
	// Drivers take success to mean every byte went out.
	if (nbytes < size) {
		ERROR(port->context, "Failed to write all bytes.");
		status = DC_STATUS_IO;
		goto out;
	}

	// write only hands bytes to the kernel; this waits until they have been transmitted, and
	// starts again when a signal interrupts it.
	while (tcdrain(port->fd) != 0) {
		if (errno != EINTR) {
			status = FAIL(port->context);
			goto out;
		}
	}

	if (port->halfduplex) {
		if (!now_us(&end)) {
			status = FAIL(port->context);
			goto out;
		}
		// Without a configured rate there is nothing to wait for.
		if (port->baudrate != 0) {
			// Line time in microseconds plus a margin of 2000: 100 bytes of 10 bits at 9600 baud
			// take 104167, so 106167 are expected.
			double expected =
			    std::round(1000000.0 * port->nbits / port->baudrate * (double)size + 2000.0);
			double elapsed = (double)(end - start);
			if (elapsed < expected) {
				// Rounded up so as not to wake early: with 100000 of 106167 microseconds gone,
				// 6.167 ms become 7. The cap keeps the cast to unsigned int in range.
				double ms = std::ceil((expected - elapsed) / 1000.0);
				status = dc_serial_sleep(port, ms >= (double)UINT_MAX ? UINT_MAX
										      : (unsigned int)ms);
			}
		}
	}

out:
	if (port->nodump)
		INFO(port->context, "Write: size=%u", dump_size(nbytes));
	else
		HEXDUMP(port->context, DC_LOGLEVEL_INFO, "Write", buf, dump_size(nbytes));
out_noinfo:
	if (actual)
		*actual = nbytes;
	return status;
}

extern "C" dc_status_t dc_serial_flush(dc_serial_t *port)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;
	// Nothing is buffered here, and a successful native write has already drained its output, so
	// only the log entry is left to do.
	INFO(port->context, "Flush: none");
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_purge(dc_serial_t *port, dc_direction_t direction)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "Purge: direction=%u", (unsigned int)direction);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_purge, &status, direction))
		return status;

	// tcflush discards data: received but unread bytes for input, written but unsent bytes for
	// output.
	int flags = 0;
	switch (direction) {
	case DC_DIRECTION_INPUT:
		flags = TCIFLUSH;
		break;
	case DC_DIRECTION_OUTPUT:
		flags = TCOFLUSH;
		break;
	case DC_DIRECTION_ALL:
		flags = TCIOFLUSH;
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}
	if (tcflush(port->fd, flags) != 0)
		return FAIL(port->context);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_set_break(dc_serial_t *port, unsigned int level)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "Break: value=%i", (int)level);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_set_break, &status, level))
		return status;

	// The break condition lasts until a later call with level 0 clears it.
	if (ioctl(port->fd, level ? TIOCSBRK : TIOCCBRK, NULL) != 0)
		return FAIL(port->context);
	return DC_STATUS_SUCCESS;
}

namespace
{
// TIOCMBIS and TIOCMBIC change only the bits given in value, so setting DTR leaves RTS alone and
// the reverse.
dc_status_t set_modem_line(dc_serial_t *port, int bit, int level)
{
	int value = bit;
	if (ioctl(port->fd, level ? TIOCMBIS : TIOCMBIC, &value) != 0)
		return FAIL(port->context);
	return DC_STATUS_SUCCESS;
}
} // namespace

extern "C" dc_status_t dc_serial_set_dtr(dc_serial_t *port, int level)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "DTR: value=%i", level);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_set_dtr, &status, level))
		return status;
	return set_modem_line(port, TIOCM_DTR, level);
}

extern "C" dc_status_t dc_serial_set_rts(dc_serial_t *port, int level)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "RTS: value=%i", level);

	dc_status_t status = DC_STATUS_SUCCESS;
	if (routed(port, &dc_custom_io_t::serial_set_rts, &status, level))
		return status;
	return set_modem_line(port, TIOCM_RTS, level);
}

extern "C" dc_status_t dc_serial_get_available(dc_serial_t *port, size_t *available)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_custom_io_t *io = _dc_context_custom_io(port->context);
	if (io != nullptr) {
		// Without this hook the call succeeds and *available keeps the value it had.
		if (io->serial_get_available == nullptr)
			return DC_STATUS_SUCCESS;
		// The caller may not want the count; tables need not check for null.
		size_t count = available ? *available : 0;
		dc_status_t status = io->serial_get_available(io, &count);
		if (available)
			*available = count;
		return status;
	}

	int bytes = 0;
	// FIONREAD counts the bytes received but not yet read, and takes none of them.
	if (ioctl(port->fd, FIONREAD, &bytes) != 0)
		return FAIL(port->context);
	if (available)
		*available = bytes < 0 ? 0 : (size_t)bytes;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_get_lines(dc_serial_t *port, unsigned int *lines)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	// Not diverted to a table: a port opened through one has fd -1, so the ioctl fails and
	// DC_STATUS_IO is returned.
	int status = 0;
	if (ioctl(port->fd, TIOCMGET, &status) != 0)
		return FAIL(port->context);

	// The kernel's TIOCM bits are translated one by one, so callers depend only on the dc_line_t
	// values.
	unsigned int value = 0;
	if (status & TIOCM_CAR)
		value |= DC_LINE_DCD;
	if (status & TIOCM_CTS)
		value |= DC_LINE_CTS;
	if (status & TIOCM_DSR)
		value |= DC_LINE_DSR;
	if (status & TIOCM_RNG)
		value |= DC_LINE_RNG;
	if (lines)
		*lines = value;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_serial_sleep(dc_serial_t *port, unsigned int milliseconds)
{
	if (port == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(port->context, "Sleep: value=%u", milliseconds);

	// The error arrives as a return value and not in errno, so it is logged and mapped directly
	// instead of through FAIL.
	int errcode = dc_context_sleep(port->context, milliseconds);
	if (errcode != 0) {
		SYSERROR(port->context, errcode);
		return syserror(errcode);
	}
	return DC_STATUS_SUCCESS;
}
