#include "core/download/known-dives.h"

#include "core/device.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/merge.h"

void copy_known_dives(struct known_dives *out)
{
	out->dives.clear();
	out->dives.reserve((size_t)dive_table.nr);
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *d = dive_table.dives[i];
		if (!d)
			continue;
		known_dive copy;
		copy.when = d->when;
		for (const struct divecomputer *dc = &d->dc; dc; dc = dc->next)
			copy.computers.push_back({dc->model ? dc->model : "", dc->serial ? dc->serial : "",
						  dc->deviceid, dc->diveid, dc->when});
		out->dives.push_back(std::move(copy));
	}
	out->devices.clear();
	call_for_each_dc(
	    &out->devices,
	    [](void *devices, const char *model, uint32_t deviceid, const char *, const char *serial,
	       const char *) {
		    static_cast<std::vector<known_device> *>(devices)->push_back(
			{model ? model : "", serial ? serial : "", deviceid});
	    },
	    false);
}

namespace
{

// The record as the matching rules read it: only what they look at is filled in.
struct divecomputer view_of(const known_computer &c)
{
	struct divecomputer dc = {};
	dc.model = c.model.c_str();
	dc.serial = c.serial.c_str();
	dc.deviceid = c.deviceid;
	dc.diveid = c.diveid;
	dc.when = c.when;
	return dc;
}

bool is_known_dive(const struct divecomputer *a, const known_dive &dive)
{
	// A definite answer from an identifier match wins over the start time.
	for (const known_computer &c : dive.computers) {
		struct divecomputer b = view_of(c);
		int match = match_one_dc(a, &b);
		if (match)
			return match > 0;
	}
	for (const known_computer &c : dive.computers) {
		// The same start time on what may be the same computer (merge's rule).
		struct divecomputer b = view_of(c);
		if (a->when == b.when && might_be_same_device(a, &b))
			return true;
	}
	return false;
}

} // namespace

const struct known_dive *find_known_dive(const struct known_dives *known, const struct divecomputer *dc)
{
	if (!known)
		return nullptr;
	for (auto it = known->dives.rbegin(); it != known->dives.rend(); ++it)
		if (is_known_dive(dc, *it))
			return &*it;
	return nullptr;
}
