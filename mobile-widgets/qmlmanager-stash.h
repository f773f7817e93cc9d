#ifndef MOBILE_WIDGETS_QMLMANAGER_STASH_H
#define MOBILE_WIDGETS_QMLMANAGER_STASH_H

// The log in memory moved aside while another one is read into the global tables; shared by the
// controller's files that read a log.
#include <string>

#include "core/dive.h"
#include "core/divesite.h"

// The log in memory, moved out of the global tables while another one is read into them, so that
// a failed read never costs the log on screen.
class StashedLog
{
      public:
	StashedLog();
	~StashedLog();
	StashedLog(const StashedLog &) = delete;
	StashedLog &operator=(const StashedLog &) = delete;

	// The read failed: whatever it left goes, the old log comes back.
	void restore();
	// The read succeeded: the old log is freed, the new one stays.
	void release();
	// The old log came back (restore, also by the destructor).
	bool restored() const { return done && !released; }

      private:
	// Frees the log in the global tables, the tables' own arrays included.
	static void drop_tables();
	void put_back();
	void dive_table_swap();

	struct dive_table dives;
	struct dive_trip *trips;
	struct dive_site_table sites;
	int selected;
	unsigned int amount;
	std::string gitId;
	bool done = false;
	bool released = false;
};

#endif
