// A bound on the time a git network operation may go without progress: the library has no
// timeout of its own, so a watchdog shuts the operation's connections once it stalls.
#ifndef GIT_NETGUARD_H
#define GIT_NETGUARD_H

// Watches one operation with the remote at url for the scope of the guard; the bound is
// prefs.cloud_sync_timeout seconds without a call of network_progress.
class network_guard
{
      public:
	explicit network_guard(const char *url);
	~network_guard();
	network_guard(const network_guard &) = delete;
	network_guard &operator=(const network_guard &) = delete;
	// The operation stalled and its connections were shut.
	bool timed_out() const;
};

// Data moved: the clock starts over. Callbacks return non-zero (abort) when this returns true.
bool network_progress(void);

#endif
