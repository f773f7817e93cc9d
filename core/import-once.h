// Taking the dives of another log into the log once. That log is read on top of the dive table's
// preexisting dives; of what it brought, the dives the log already holds or took before are
// dropped again. Dives are known by their identities, as a sync with another device knows them:
// a dive keeps its identity through edits, so a changed dive is still the dive taken.
#ifndef CORE_IMPORT_ONCE_H
#define CORE_IMPORT_ONCE_H

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

struct dive_site;

struct dive_site_copy_deleter {
	void operator()(struct dive_site *ds) const;
};

// What the log held before a read on top of it. The reader takes a site of a uuid the log holds
// and writes what it read over it: the copies put the log's own back.
struct log_before_read {
	int dives = 0;
	std::set<uint32_t> sites;
	std::vector<std::unique_ptr<struct dive_site, dive_site_copy_deleter>> siteCopies;
};

// Marks the dives there are now as the dive table's preexisting ones.
log_before_read mark_log_before_read();
// The identities of the dives read since the mark, in table order.
std::vector<uint64_t> identities_read_since(const log_before_read &mark);
// Drops each dive read since the mark whose identity a dive of the log before holds or `taken`
// lists, with the trips and the sites that came with the read and no dive uses any more; the sites
// the log held are as they were, also for the dives kept. The number of dives dropped.
int drop_known_dives_read(const log_before_read &mark, const std::set<uint64_t> &taken);
// Drops everything read since the mark: a read that failed half-way leaves the log as it was.
void drop_dives_read(const log_before_read &mark);

#endif
