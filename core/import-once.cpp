/*
 * Lets another log be read on top of the current one and then takes back the parts that are not
 * wanted. mark_log_before_read() has to run before the read; the drop functions compare the tables
 * with that mark. They treat the dives from index mark.dives onward as the new ones, so the table
 * must not be reordered in between.
 */
#include "core/import-once.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"

void dive_site_copy_deleter::operator()(struct dive_site *ds) const
{
	// Releases what the site holds before the struct itself, which mark_log_before_read()
	// allocated with new.
	clear_dive_site(ds);
	delete ds;
}

namespace
{

void put_sites_back(const log_before_read &mark)
{
	for (const auto &copy : mark.siteCopies)
		if (struct dive_site *ds = get_dive_site_by_uuid(copy->uuid))
			copy_dive_site(copy.get(), ds);
}

// The sites the read added that no dive uses: what a save would drop.
void drop_unused_sites_read(const log_before_read &mark)
{
	// Runs backwards because deleting a site moves the later entries of the table.
	for (int i = dive_site_table.nr - 1; i >= 0; i--) {
		const uint32_t uuid = dive_site_table.dive_sites[i]->uuid;
		if (!mark.sites.count(uuid) && !is_dive_site_used(uuid, false))
			delete_dive_site(uuid);
	}
}

template <typename Drop> int drop_dives_read_if(const log_before_read &mark, Drop drop)
{
	int dropped = 0;
	for (int i = dive_table.nr - 1; i >= mark.dives; i--) {
		if (!drop(dive_table.dives[i]))
			continue;
		delete_single_dive(i);
		dropped++;
	}
	// Sites are looked at after the dives are gone, as a site may lose its last use only then.
	drop_unused_sites_read(mark);
	put_sites_back(mark);
	return dropped;
}

} // namespace

log_before_read mark_log_before_read()
{
	log_before_read mark;
	mark.dives = dive_table.nr;
	dive_table.preexisting = dive_table.nr;
	for (int i = 0; i < dive_site_table.nr; i++) {
		struct dive_site *ds = dive_site_table.dive_sites[i];
		mark.sites.insert(ds->uuid);
		mark.siteCopies.emplace_back(new dive_site{});
		copy_dive_site(ds, mark.siteCopies.back().get());
	}
	return mark;
}

std::vector<uint64_t> identities_read_since(const log_before_read &mark)
{
	std::vector<uint64_t> ids;
	for (int i = mark.dives; i < dive_table.nr; i++)
		if (dive_table.dives[i]->identity)
			ids.push_back(dive_table.dives[i]->identity);
	return ids;
}

int drop_known_dives_read(const log_before_read &mark, const std::set<uint64_t> &taken)
{
	// An identity of 0 means none: such dives are not collected here and are not dropped as known.
	std::set<uint64_t> held;
	for (int i = 0; i < mark.dives && i < dive_table.nr; i++)
		if (dive_table.dives[i]->identity)
			held.insert(dive_table.dives[i]->identity);
	return drop_dives_read_if(mark, [&](const struct dive *d) {
		return d->identity && (held.count(d->identity) || taken.count(d->identity));
	});
}

void drop_dives_read(const log_before_read &mark)
{
	drop_dives_read_if(mark, [](const struct dive *) { return true; });
}
