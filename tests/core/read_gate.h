#ifndef TESTS_CORE_READ_GATE_H
#define TESTS_CORE_READ_GATE_H

// A log read on its worker held at its start until the test lets it go, as a long log or a slow
// phone holds it: install read_gate_hook with set_log_read_hook (core/file-read.h) or the
// controller's set_background_load_hook.

#include <chrono>
#include <condition_variable>
#include <mutex>

class ReadGate
{
      public:
	// The next read stops at the gate.
	void close()
	{
		std::lock_guard<std::mutex> guard(lock_);
		open_ = false;
		reached_ = false;
	}
	void release()
	{
		{
			std::lock_guard<std::mutex> guard(lock_);
			open_ = true;
		}
		changed_.notify_all();
	}
	// A read has reached the gate since it was closed.
	bool wait_reached(int ms = 20000)
	{
		std::unique_lock<std::mutex> guard(lock_);
		return changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return reached_; });
	}
	// On the worker. Bounded: a test that never lets go fails, it does not hang.
	void pass()
	{
		std::unique_lock<std::mutex> guard(lock_);
		reached_ = true;
		changed_.notify_all();
		changed_.wait_for(guard, std::chrono::seconds(60), [this] { return open_; });
	}

      private:
	std::mutex lock_;
	std::condition_variable changed_;
	bool open_ = true;
	bool reached_ = false;
};

inline ReadGate read_gate;

inline void read_gate_hook()
{
	read_gate.pass();
}

#endif
