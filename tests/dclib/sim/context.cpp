/*
 * Wraps a library context whose log and sleep callbacks store what they receive instead of
 * printing or waiting. The library hands the object's own address back as userdata, and the static
 * callbacks use it to reach log_ and sleeps_. The query methods then scan those two lists.
 */
#include "sim/context.h"

#include "context-private.h"

#include <cstdlib>

namespace dcsim
{

Context::Context(dc_loglevel_t level)
{
	if (dc_context_new(&context_) != DC_STATUS_SUCCESS)
		abort();
	dc_context_set_loglevel(context_, level);
	dc_context_set_logfunc(context_, on_log, this);
	dc_context_set_sleepfunc(context_, on_sleep, this);
}

Context::~Context()
{
	dc_context_free(context_);
}

void Context::on_log(dc_context_t *, dc_loglevel_t level, const char *file, unsigned int line,
		     const char *function, const char *message, void *userdata)
{
	auto *self = static_cast<Context *>(userdata);
	// The strings are copied, and a null pointer becomes an empty string, because std::string must
	// not be built from null.
	self->log_.push_back(
	    {level, file ? file : "", line, function ? function : "", message ? message : ""});
}

void Context::on_sleep(dc_context_t *, unsigned int milliseconds, void *userdata)
{
	auto *self = static_cast<Context *>(userdata);
	// Recorded before the listener runs, so a listener that looks at sleeps() already finds this
	// one.
	self->sleeps_.push_back(milliseconds);
	if (self->sleep_listener_)
		self->sleep_listener_(milliseconds);
}

std::vector<std::string> Context::messages(dc_loglevel_t level) const
{
	std::vector<std::string> out;
	for (const auto &l : log_)
		if (l.level == level)
			out.push_back(l.message);
	return out;
}

bool Context::logged(dc_loglevel_t level, const std::string &message) const
{
	for (const auto &l : log_)
		if (l.level == level && l.message == message)
			return true;
	return false;
}

unsigned long Context::total_sleep_ms() const
{
	unsigned long total = 0;
	for (unsigned int s : sleeps_)
		total += s;
	return total;
}

} // namespace dcsim
