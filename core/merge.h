// Merging two records of one dive and splitting a dive at a surface interval.
#ifndef CORE_MERGE_H
#define CORE_MERGE_H

struct dive;
struct divecomputer;

bool likely_same_dive(const struct dive *a, const struct dive *b);
struct dive *try_to_merge(struct dive *a, struct dive *b, bool prefer_downloaded);
struct dive *merge_dives(struct dive *a, struct dive *b, int offset, bool prefer_downloaded);
int split_dive(struct dive *dive);
int split_dive_at(struct dive *dive, int a, int b);
bool might_be_same_device(const struct divecomputer *a, const struct divecomputer *b);
int match_one_dc(const struct divecomputer *a, const struct divecomputer *b);

#endif
