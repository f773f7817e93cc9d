/*
 * Formats log lines into one buffer inside the context, hands them to a replaceable log function,
 * and does the waiting for the library. dc_context_log and dc_context_hexdump filter by level
 * before any formatting, fill msg and call logfunc; dc_context_syserror turns an error number into
 * text and goes through dc_context_log. A new context logs errors and warnings to stderr, stamped
 * with the time since its creation. The setters replace the level, log function, I/O table or
 * sleep hook.
 */
#include "dclib/context.h"

#include "context-private.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <time.h>

#define DC_MESSAGE_SIZE 8224

struct dc_context_t {
	dc_loglevel_t loglevel;
	dc_log_fn_t logfunc;
	void *userdata;
	// logfunc is given a pointer to this buffer, so the text holds only until the next line is
	// logged on the same context.
	char msg[DC_MESSAGE_SIZE];
	struct timeval timestamp;
	// Borrowed from the caller: dc_context_free does not release it.
	dc_custom_io_t *custom_io;
	dc_sleep_fn_t sleepfunc;
	void *sleep_userdata;
};

namespace
{

// Indexed by dc_loglevel_t, so the order has to follow the enum, with ALL last for the range check
// in loglevel_name.
const char *const loglevels[] = {"NONE", "ERROR", "WARNING", "INFO", "DEBUG", "ALL"};

const char *loglevel_name(dc_loglevel_t level)
{
	if (level < DC_LOGLEVEL_NONE || level > DC_LOGLEVEL_ALL)
		return "UNKNOWN";
	return loglevels[level];
}

void logfunc_stderr(dc_context_t *context, dc_loglevel_t loglevel, const char *file, unsigned int line,
		    const char *function, const char *msg, void *userdata)
{
	struct timeval now, delta;
	gettimeofday(&now, nullptr);
	delta.tv_sec = now.tv_sec - context->timestamp.tv_sec;
	delta.tv_usec = now.tv_usec - context->timestamp.tv_usec;
	// Borrows a second when the microseconds go negative: start 10.900000 and now 12.100000 give 2
	// s and -800000 us, which become 1 s and 200000 us.
	if (delta.tv_usec < 0) {
		delta.tv_sec -= 1;
		delta.tv_usec += 1000000;
	}
	if (loglevel == DC_LOGLEVEL_ERROR || loglevel == DC_LOGLEVEL_WARNING)
		fprintf(stderr, "[%li.%06li] %s: %s [in %s:%d (%s)]\n", (long)delta.tv_sec,
			(long)delta.tv_usec, loglevel_name(loglevel), msg, file, (int)line, function);
	else
		fprintf(stderr, "[%li.%06li] %s: %s\n", (long)delta.tv_sec, (long)delta.tv_usec,
			loglevel_name(loglevel), msg);
}

// A null logfunc silences the context altogether. The level is inclusive: at DC_LOGLEVEL_WARNING,
// warnings still pass.
bool passes(const dc_context_t *context, dc_loglevel_t loglevel)
{
	return context->logfunc != nullptr && loglevel <= context->loglevel;
}

// strerror_r comes in two shapes; both end up as a text or null.
[[maybe_unused]] const char *error_text(int rc, const char *buf)
{
	return rc == 0 ? buf : nullptr;
}
// The GNU strerror_r returns the text itself and may leave buf untouched, so its result is used
// and not buf. The C library declares one of the two forms, so one overload stays uncalled, hence
// maybe_unused.
[[maybe_unused]] const char *error_text(const char *text, const char *)
{
	return text;
}

} // namespace

extern "C" dc_status_t dc_context_new(dc_context_t **out)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *context = static_cast<dc_context_t *>(calloc(1, sizeof(dc_context_t)));
	if (context == nullptr)
		return DC_STATUS_NOMEMORY;
	context->loglevel = DC_LOGLEVEL_WARNING;
	context->logfunc = logfunc_stderr;
	context->userdata = nullptr;
	context->custom_io = nullptr;
	context->sleepfunc = nullptr;
	context->sleep_userdata = nullptr;
	gettimeofday(&context->timestamp, nullptr);
	*out = context;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_free(dc_context_t *context)
{
	free(context);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_set_loglevel(dc_context_t *context, dc_loglevel_t loglevel)
{
	if (context == nullptr)
		return DC_STATUS_INVALIDARGS;
	context->loglevel = loglevel;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_set_logfunc(dc_context_t *context, dc_log_fn_t logfunc, void *userdata)
{
	if (context == nullptr)
		return DC_STATUS_INVALIDARGS;
	context->logfunc = logfunc;
	context->userdata = userdata;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_set_custom_io(dc_context_t *context, dc_custom_io_t *io,
						dc_user_device_t *user_device)
{
	// Without a table there is nothing to write user_device into; refuse rather than crash.
	if (context == nullptr || io == nullptr)
		return DC_STATUS_INVALIDARGS;
	io->user_device = user_device;
	context->custom_io = io;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_custom_io_t *_dc_context_custom_io(dc_context_t *context)
{
	return context ? context->custom_io : nullptr;
}

extern "C" dc_status_t dc_context_log(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
				      unsigned int line, const char *function, const char *format, ...)
{
	if (context == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (!passes(context, loglevel))
		return DC_STATUS_SUCCESS;

	int n = -1;
	if (format) {
		va_list ap;
		va_start(ap, format);
		n = vsnprintf(context->msg, sizeof(context->msg), format, ap);
		va_end(ap);
	}
	// A null format or a failed conversion still delivers a line, with empty text. Text that is
	// too long is cut at 8223 characters.
	if (n < 0)
		context->msg[0] = '\0';
	context->msg[sizeof(context->msg) - 1] = '\0';

	context->logfunc(context, loglevel, file, line, function, context->msg, context->userdata);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_syserror(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
					   unsigned int line, const char *function, int errcode)
{
	char buf[256] = "";
	const char *text = error_text(strerror_r(errcode, buf, sizeof(buf)), buf);
	if (text == nullptr || text[0] == '\0')
		text = "Unknown system error";
	return dc_context_log(context, loglevel, file, line, function, "%s (%d)", text, errcode);
}

extern "C" dc_status_t dc_context_hexdump(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
					  unsigned int line, const char *function, const char *prefix,
					  const unsigned char *data, unsigned int size)
{
	static const char hex[] = "0123456789ABCDEF";

	if (context == nullptr || prefix == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (!passes(context, loglevel))
		return DC_STATUS_SUCCESS;

	const size_t capacity = sizeof(context->msg);
	int n = snprintf(context->msg, capacity, "%s: size=%u, data=", prefix, size);
	if (n < 0) {
		context->msg[0] = '\0';
	} else if ((size_t)n < capacity && data != nullptr) {
		// Only whole bytes that fit, leaving room for the terminator.
		size_t room = (capacity - 1 - (size_t)n) / 2;
		// The size printed stays the full one even when the bytes are cut. With prefix "Read" and
		// size 4 the head "Read: size=4, data=" takes 19 characters, so room is (8223 - 19) / 2 =
		// 4102 bytes.
		size_t count = size < room ? size : room;
		char *p = context->msg + n;
		for (size_t i = 0; i < count; ++i) {
			*p++ = hex[(data[i] >> 4) & 0x0F];
			*p++ = hex[data[i] & 0x0F];
		}
		*p = '\0';
	}
	context->msg[capacity - 1] = '\0';

	context->logfunc(context, loglevel, file, line, function, context->msg, context->userdata);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_context_set_sleepfunc(dc_context_t *context, dc_sleep_fn_t sleepfunc,
						void *userdata)
{
	if (context == nullptr)
		return DC_STATUS_INVALIDARGS;
	context->sleepfunc = sleepfunc;
	context->sleep_userdata = userdata;
	return DC_STATUS_SUCCESS;
}

extern "C" int dc_context_sleep(dc_context_t *context, unsigned int milliseconds)
{
	if (context != nullptr && context->sleepfunc != nullptr) {
		context->sleepfunc(context, milliseconds, context->sleep_userdata);
		return 0;
	}
	struct timespec ts;
	ts.tv_sec = milliseconds / 1000;
	ts.tv_nsec = (long)(milliseconds % 1000) * 1000000L;
	// nanosleep writes the time left back into ts, so after a signal only the remainder is waited
	// for. 1500 ms starts as 1 s and 500000000 ns.
	while (nanosleep(&ts, &ts) != 0) {
		if (errno != EINTR)
			return errno;
	}
	return 0;
}
