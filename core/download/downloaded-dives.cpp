#include "core/download/downloaded-dives.h"

#include <string.h>

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/eventnames.h"
#include "core/parse.h"

struct downloaded_sites downloadSites;

namespace
{

void place_dive(struct dive *dive, const struct downloaded_sites *sites)
{
	if (!dive->dive_site_uuid || !sites)
		return;
	const downloaded_site *found = nullptr;
	for (const downloaded_site &site : sites->sites) {
		if (site.uuid == dive->dive_site_uuid) {
			found = &site;
			break;
		}
	}
	if (!found || get_dive_site_by_uuid(found->uuid))
		return;
	struct dive_site *named = nullptr;
	if (!found->name.empty() && get_dive_site_uuid_by_name(found->name.c_str(), &named)) {
		dive->dive_site_uuid = named->uuid;
		return;
	}
	struct dive_site *ds = alloc_or_get_dive_site(found->uuid);
	ds->name = strdup(found->name.c_str());
	ds->latitude = found->latitude;
	ds->longitude = found->longitude;
}

void forget_download(struct downloaded_sites *sites)
{
	if (!sites)
		return;
	sites->sites.clear();
	sites->new_trip = false;
	sites->computer.reset();
}

} // namespace

bool record_downloaded_dives(struct dive_table *table, struct downloaded_sites *sites,
			     const std::vector<bool> &keep)
{
	if (!log_tables_are_mine())
		return false;
	if (sites && sites->computer) {
		const downloaded_computer &c = *sites->computer;
		create_device_node(c.model.c_str(), c.deviceid, c.serial.c_str(), c.firmware.c_str(), "");
	}
	if (!table || table->nr == 0) {
		forget_download(sites);
		return true;
	}
	// What the log holds now counts, not what it held when the download began.
	dive_table.preexisting = dive_table.nr;
	struct dive_trip *trip = nullptr;
	// The whole table: a dive nobody keeps is freed, never dropped.
	for (int i = 0; i < table->nr; i++) {
		struct dive *d = table->dives[i];
		if (d && i < (int)keep.size() && keep[i]) {
			place_dive(d, sites);
			// Built away from the log, the dive brought its event kinds to no list: they join
			// the profile's here (its tank types in the fix-up below).
			for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next)
				for (const struct event *ev = dc->events; ev; ev = ev->next)
					remember_event(ev->name);
			// Fixed up again here, beside the log's dives: its CNS counts the dives before it.
			record_dive(d);
			if (sites && sites->new_trip) {
				if (!trip)
					trip = create_and_hookup_trip_from_dive(d);
				else
					add_dive_to_trip(d, trip);
			}
		} else if (d) {
			discard_dive(d);
		}
		table->dives[i] = nullptr;
	}
	table->nr = 0;
	forget_download(sites);
	process_dives(true, true);
	if (autogroup)
		autogroup_dives();
	return true;
}
