#ifndef CORE_DERIVED_H
#define CORE_DERIVED_H

#include "core/units.h"

// Values derived from a dive's first dive computer and its cylinders: SAC, OTU, CNS, and the
// tissue loading left by earlier dives.

struct dive;
struct divecomputer;
struct deco_state;

// SAC, OTU and, while maxcns is 0, CNS of the dive.
void update_cylinder_related_info(struct dive *dive);
int calculate_sac(const struct dive *dive);	  // ml/min
double calculate_airuse(const struct dive *dive); // litres
int calculate_otu(const struct dive *dive);
double calculate_cns_dive(const struct dive *dive); // percent, this dive alone
// Percent including earlier dives of the last 12 hours (same trip); stored in dive->cns.
int calculate_cns(struct dive *dive);
int active_o2(const struct dive *dive, const struct divecomputer *dc, duration_t time); // permille
// Loads the tissues with the earlier dives of the last 48 hours and the surface intervals;
// returns the surface interval before 'dive' in seconds (172800 without an earlier dive,
// negative when dives overlap).
int init_decompression(struct deco_state *ds, const struct dive *dive);
void add_dive_to_deco(struct deco_state *ds, const struct dive *dive);

// Held by a reader while it only appends to the dive table (and changes it in no other way):
// the dives already in the table are indexed by position, so that each new dive finds its trip's
// earlier dives without walking every other trip, and each dive's own CNS is kept for the dives
// after it; the reader's trips, which come in time order, each take their place in the trip list
// from where the one before went. Scopes nest; the index goes with the last.
class dive_table_append_scope
{
      public:
	dive_table_append_scope();
	~dive_table_append_scope();
	dive_table_append_scope(const dive_table_append_scope &) = delete;
	dive_table_append_scope &operator=(const dive_table_append_scope &) = delete;
};

// While one is held on a thread, the dives fixed up there are built away from the log (a download
// on its own thread, which must not read the log): what depends on the log's earlier dives (CNS,
// the tissues before the dive) is left out, their computers are not registered and their event
// kinds and tank and weight types join no list of the log; all happen when the dive is taken into
// the log. Scopes nest.
class dives_away_from_log_scope
{
      public:
	dives_away_from_log_scope();
	~dives_away_from_log_scope();
	dives_away_from_log_scope(const dives_away_from_log_scope &) = delete;
	dives_away_from_log_scope &operator=(const dives_away_from_log_scope &) = delete;
};
// Whether this thread holds one.
bool dives_away_from_log();

#endif
