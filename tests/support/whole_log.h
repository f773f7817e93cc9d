#ifndef TESTS_SUPPORT_WHOLE_LOG_H
#define TESTS_SUPPORT_WHOLE_LOG_H

// Empties everything a log load fills: dives, trips, sites, known dive computers and the
// settings that travel with the log, so that the next read starts from nothing.

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/errorhelper.h"
#include "core/parse-xml.h"
#include "core/parse.h"
#include "core/pref.h"

#include <stdlib.h>

inline void clear_whole_log()
{
	dive_end();
	trip_end();
	clear_table(&dive_table);
	while (dive_trip_list) {
		dive_trip_t *t = dive_trip_list;
		dive_trip_list = t->next;
		free(t->location);
		free(t->notes);
		free(t);
	}
	while (dive_site_table.nr)
		delete_dive_site(get_dive_site(0)->uuid);
	dcList.dcMap.clear();
	dcList.dcWorkingMap.clear();
	autogroup = 0;
	prefs.save_userid_local = false;
	set_userid("");
	last_xml_version = -1;
	get_error_string();
}

#endif
