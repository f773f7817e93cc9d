#ifndef CORE_EVENTNAMES_H
#define CORE_EVENTNAMES_H

// The event kinds met so far while reading dives, and whether the profile shows them.

struct ev_select {
	char *ev_name;
	bool plot_ev;
};
extern struct ev_select *ev_namelist;
extern int evn_allocated;
extern int evn_used;

// Adds a kind not met yet (names are compared by the new name's length), shown by default.
void remember_event(const char *eventname);
void clear_events(void);

#endif
