// Summaries over the dive log: all dives, per year, month, trip and dive mode, the
// selection, and the gas used by the selected dives.
#ifndef CORE_STATISTICS_H
#define CORE_STATISTICS_H

#include <cstddef>

#include "core/units.h"

struct dive;
struct gasmix;

struct stats_t {
	int period;
	duration_t total_time;
	// Weight of avg_depth: the summed durations of dives with a mean depth.
	duration_t total_average_depth_time;
	duration_t shortest_time;
	duration_t longest_time;
	depth_t max_depth;
	depth_t min_depth;
	depth_t avg_depth;
	volume_t max_sac;
	volume_t min_sac;
	volume_t avg_sac;
	int max_temp;
	int min_temp;
	double combined_temp;
	unsigned int combined_count;
	unsigned int selection_size;
	unsigned int total_sac_time;
	bool is_year;
	bool is_trip;
	char *location;
};

// Each array ends with a cleared bucket after its last used one.
extern stats_t *stats_yearly;
extern stats_t *stats_monthly;
extern stats_t *stats_by_trip;
extern stats_t *stats_by_type;
extern stats_t stats_selection;

void process_all_dives(struct dive *dive, struct dive **prev_dive);
void process_selected_dives();
void process_dive(struct dive *dive, stats_t *stats);
void process_temperatures(struct dive *dp, stats_t *stats);
char *get_minutes(int seconds);
void get_selected_dives_text(char *buffer, size_t size);
void get_ranges(char *buffer, int size);
void get_gas_used(struct dive *dive, volume_t gases[20]);
void get_gas_parts(struct gasmix mix, volume_t vol, int o2_in_topup, volume_t *o2, volume_t *he);
void selected_dives_gas_parts(volume_t *o2_tot, volume_t *he_tot);

#endif
