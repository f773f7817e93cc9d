/*
 * Keeps a growing global list of event names, each with its own display flag.
 */
#include "core/eventnames.h"

#include <stdlib.h>
#include <string.h>

struct ev_select *ev_namelist = nullptr;
int evn_allocated = 0;
int evn_used = 0;

void remember_event(const char *eventname)
{
	if (!eventname || !*eventname)
		return;
	size_t len = strlen(eventname);
	for (int i = 0; i < evn_used; i++) {
		// With "deco stop" listed, a new "deco" counts as known; in the opposite order both are
		// stored.
		if (!strncmp(eventname, ev_namelist[i].ev_name, len))
			return;
	}
	if (evn_used == evn_allocated) {
		int alloc = evn_allocated + 10;
		struct ev_select *grown =
		    (struct ev_select *)realloc(ev_namelist, alloc * sizeof(struct ev_select));
		if (!grown)
			return;
		ev_namelist = grown;
		evn_allocated = alloc;
	}
	char *copy = strdup(eventname);
	if (!copy)
		return;
	ev_namelist[evn_used].ev_name = copy;
	ev_namelist[evn_used].plot_ev = true;
	evn_used++;
}

void clear_events(void)
{
	for (int i = 0; i < evn_used; i++)
		free(ev_namelist[i].ev_name);
	// The array and evn_allocated stay, so later names refill the same slots.
	evn_used = 0;
}
