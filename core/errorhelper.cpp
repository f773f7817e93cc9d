/*
 * Gathers error messages from several threads into one buffer under a single lock, and classifies
 * a report's text by storage failure. Each report appends, then signals the registered callback;
 * fetching the text drains the buffer.
 */
#include "core/errorhelper.h"

#include <errno.h>
#include <mutex>
#include <stdarg.h>
#include <string.h>

#include "core/membuffer.h"

// The download thread reports while the user interface thread takes the text.
static std::mutex error_lock;
static struct membuffer error_string_buffer;
static void (*error_cb)(void) = nullptr;

int report_error(const char *fmt, ...)
{
	void (*cb)(void);
	{
		std::lock_guard<std::mutex> guard(error_lock);
		if (error_string_buffer.len)
			put_bytes(&error_string_buffer, "\n", 1);
		va_list args;
		va_start(args, fmt);
		put_vformat(&error_string_buffer, fmt, args);
		va_end(args);
		mb_cstring(&error_string_buffer);
		// Copied under the lock because set_error_cb may swap it meanwhile; a replaced callback
		// can therefore still run once.
		cb = error_cb;
	}
	// Outside the lock: the callback may well take the text.
	if (cb)
		cb();
	return -1;
}

int report_message(const char *msg)
{
	// Going through "%s" keeps a percent sign in msg from being read as a conversion.
	return report_error("%s", msg);
}

std::string get_error_string(void)
{
	std::lock_guard<std::mutex> guard(error_lock);
	if (!error_string_buffer.len)
		return std::string();
	std::string result(error_string_buffer.buffer, error_string_buffer.len);
	error_string_buffer.len = 0;
	return result;
}

void set_error_cb(void (*cb)(void))
{
	std::lock_guard<std::mutex> guard(error_lock);
	error_cb = cb;
}

storage_problem storage_problem_in(const std::string &report)
{
	auto names = [&report](std::initializer_list<int> errors) {
		for (int error : errors)
			if (report.find(strerror(error)) != std::string::npos)
				return true;
		return false;
	};
	// Tested first, so a report naming both ENOSPC and EACCES counts as full.
	if (names({ENOSPC, EDQUOT}))
		return storage_problem::full;
	if (names({EROFS, EACCES, EPERM}))
		return storage_problem::not_writable;
	return storage_problem::none;
}
