#ifndef TESTS_DCLIB_SIM_CONTEXT_H
#define TESTS_DCLIB_SIM_CONTEXT_H

// A library context for tests: every log line is captured (not printed), and sleeps are recorded
// instead of spent.
#include "dclib/context.h"

#include <functional>
#include <string>
#include <vector>

namespace dcsim
{

struct LogLine {
	dc_loglevel_t level;
	std::string file;
	unsigned int line;
	std::string function;
	std::string message;
};

class Context
{
      public:
	explicit Context(dc_loglevel_t level = DC_LOGLEVEL_ALL);
	~Context();
	Context(const Context &) = delete;
	Context &operator=(const Context &) = delete;

	dc_context_t *get() const { return context_; }
	operator dc_context_t *() const { return context_; }

	const std::vector<LogLine> &log() const { return log_; }
	// Messages of one level, in order.
	std::vector<std::string> messages(dc_loglevel_t level) const;
	// True when some line of that level has exactly this message.
	bool logged(dc_loglevel_t level, const std::string &message) const;
	void clear_log() { log_.clear(); }

	// Milliseconds asked for by each sleep, in order; none of them was waited.
	const std::vector<unsigned int> &sleeps() const { return sleeps_; }
	unsigned long total_sleep_ms() const;
	// Also told of every sleep (the simulated transports put sleeps into their trace).
	void on_sleep_also(std::function<void(unsigned int)> listener)
	{
		sleep_listener_ = std::move(listener);
	}

      private:
	static void on_log(dc_context_t *, dc_loglevel_t, const char *, unsigned int, const char *,
			   const char *, void *);
	static void on_sleep(dc_context_t *, unsigned int, void *);
	dc_context_t *context_ = nullptr;
	std::vector<LogLine> log_;
	std::vector<unsigned int> sleeps_;
	std::function<void(unsigned int)> sleep_listener_;
};

} // namespace dcsim

#endif
