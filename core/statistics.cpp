/*
 * Folds dives into stats_t buckets and turns the selection into text and gas totals. process_dive
 * adds one dive to one bucket; process_all_dives calls it for the year, month, trip and mode
 * arrays in a single walk over dive_table, and process_selected_dives for the one selection
 * bucket. The arrays are globals that process_all_dives frees and allocates anew, so a pointer
 * into them ends with its next run. The gas functions go from cylinder pressures to used volumes,
 * then to the oxygen and helium in them.
 */
#include "core/statistics.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/gettext.h"
#include "core/pref.h"
#include "core/timeconv.h"

static stats_t stats;
stats_t *stats_yearly;
stats_t *stats_monthly;
stats_t *stats_by_trip;
stats_t *stats_by_type;
stats_t stats_selection;

// Bucket 0 sums over the modes; mode m is counted in bucket m + 1.
static const int TYPE_BUCKETS = NUM_DC_TYPE + 1;

void process_temperatures(struct dive *dp, stats_t *stats)
{
	unsigned int min_temp = dp->mintemp.mkelvin;
	unsigned int max_temp = dp->maxtemp.mkelvin;

	// Zero means no reading, in the dive as in the bucket, so a missing value never becomes an
	// extreme.
	if (max_temp && (!stats->max_temp || stats->max_temp < (int)max_temp))
		stats->max_temp = (int)max_temp;
	if (min_temp && (!stats->min_temp || stats->min_temp > (int)min_temp))
		stats->min_temp = (int)min_temp;
	if (!min_temp && !max_temp)
		return;
	unsigned int temp;
	if (min_temp && max_temp)
		temp = (min_temp + max_temp) / 2;
	else
		temp = min_temp ? min_temp : max_temp;
	// The sum is in the unit get_temp_units returns, while the extremes stay in millikelvin. A
	// dive adds one midpoint: 280000 and 290000 mK count as 285000 mK.
	stats->combined_temp += get_temp_units(temp, NULL);
	stats->combined_count++;
}

void process_dive(struct dive *dp, stats_t *stats)
{
	int duration = dp->duration.seconds;
	int old_tadt = stats->total_average_depth_time.seconds;

	stats->total_time.seconds += duration;
	if (duration > stats->longest_time.seconds)
		stats->longest_time.seconds = duration;
	if (!stats->shortest_time.seconds || duration < stats->shortest_time.seconds)
		stats->shortest_time.seconds = duration;
	if (dp->maxdepth.mm > stats->max_depth.mm)
		stats->max_depth = dp->maxdepth;
	if (!stats->min_depth.mm || dp->maxdepth.mm < stats->min_depth.mm)
		stats->min_depth = dp->maxdepth;
	process_temperatures(dp, stats);

	// Means are weighted by duration.
	if (!duration)
		return;
	if (dp->meandepth.mm) {
		// Running mean: 600 s at 10000 mm followed by 1200 s at 16000 mm gives (19200000 +
		// 6000000) / 1800 = 14000 mm. The products are taken in double because they can exceed an
		// int.
		stats->avg_depth.mm = (int)lrint(
		    ((double)duration * dp->meandepth.mm + (double)old_tadt * stats->avg_depth.mm) /
		    (duration + old_tadt));
		stats->total_average_depth_time.seconds += duration;
	}
	// SAC has its own weight, total_sac_time: a dive at 100 ml or less is left out here but still
	// counts for depth.
	if (dp->sac > 100) {
		unsigned int sac_time = stats->total_sac_time + duration;
		stats->avg_sac.mliter = (int)lrint(
		    ((double)duration * dp->sac + (double)stats->total_sac_time * stats->avg_sac.mliter) /
		    sac_time);
		if (dp->sac > stats->max_sac.mliter)
			stats->max_sac.mliter = dp->sac;
		if (!stats->min_sac.mliter || dp->sac < stats->min_sac.mliter)
			stats->min_sac.mliter = dp->sac;
		stats->total_sac_time = sac_time;
	}
}

// Bucket names of the type buckets and of trip bucket 0 are ours; the other trip buckets point
// into their trips.
static void free_buckets()
{
	// The names are reached through the array, so they must be freed before it.
	if (stats_by_type) {
		for (int i = 0; i < TYPE_BUCKETS; i++)
			free(stats_by_type[i].location);
	}
	if (stats_by_trip)
		free(stats_by_trip[0].location);
	free(stats_yearly);
	free(stats_monthly);
	free(stats_by_trip);
	free(stats_by_type);
	stats_yearly = stats_monthly = stats_by_trip = stats_by_type = NULL;
}

void process_all_dives(struct dive *dive, struct dive **prev_dive)
{
	*prev_dive = NULL;
	memset(&stats, 0, sizeof(stats));
	if (dive_table.nr > 0) {
		stats.shortest_time = dive_table.dives[0]->duration;
		stats.min_depth = dive_table.dives[0]->maxdepth;
		stats.selection_size = dive_table.nr;
	}

	free_buckets();
	size_t nr = dive_table.nr > 0 ? dive_table.nr : 0;
	// Each array keeps a cleared bucket after the last one used: one bucket per year or month
	// at most, and for trips bucket 0 plus one per trip.
	stats_yearly = (stats_t *)calloc(nr + 1, sizeof(stats_t));
	stats_monthly = (stats_t *)calloc(nr + 1, sizeof(stats_t));
	stats_by_trip = (stats_t *)calloc(nr + 2, sizeof(stats_t));
	stats_by_type = (stats_t *)calloc(TYPE_BUCKETS, sizeof(stats_t));
	// Arrays that were allocated stay in the globals, and the next run frees them.
	if (!stats_yearly || !stats_monthly || !stats_by_trip || !stats_by_type)
		return;

	stats_yearly[0].is_year = true;
	static const char *type_names[TYPE_BUCKETS] = {
	    QT_TRANSLATE_NOOP("gettextFromC", "All (by type stats)"),
	    QT_TRANSLATE_NOOP("gettextFromC", "OC"),
	    QT_TRANSLATE_NOOP("gettextFromC", "CCR"),
	    QT_TRANSLATE_NOOP("gettextFromC", "pSCR"),
	    QT_TRANSLATE_NOOP("gettextFromC", "Freedive"),
	};
	for (int i = 0; i < TYPE_BUCKETS; i++) {
		stats_by_type[i].location = strdup(trGettext(type_names[i]));
		stats_by_type[i].is_trip = true;
	}

	int year_iter = 0, month_iter = 0, trip_iter = 0;
	int current_year = 0, prev_month = 0, prev_year = 0;
	const struct dive_trip *trip = NULL;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dp = dive_table.dives[i];
		// Matched by start time, not by pointer; if several dives share it, the last one decides
		// *prev_dive.
		if (dive && dp->when == dive->when)
			*prev_dive = i ? dive_table.dives[i - 1] : NULL;
		process_dive(dp, &stats);

		struct tm tm;
		utc_mkdate(dp->when, &tm);
		// A new bucket starts whenever the year differs from the previous dive's, so dive_table
		// must be in date order for a year to have just one.
		if (i == 0) {
			current_year = tm.tm_year;
		} else if (tm.tm_year != current_year) {
			current_year = tm.tm_year;
			year_iter++;
			stats_yearly[year_iter].is_year = true;
		}
		process_dive(dp, &stats_yearly[year_iter]);
		stats_yearly[year_iter].selection_size++;
		stats_yearly[year_iter].period = current_year;

		int mode = dp->dc.divemode;
		// An unknown mode is counted as OC, which also keeps the index below within the array.
		if (mode < 0 || mode >= NUM_DC_TYPE)
			mode = OC;
		process_dive(dp, &stats_by_type[0]);
		stats_by_type[0].selection_size++;
		process_dive(dp, &stats_by_type[mode + 1]);
		stats_by_type[mode + 1].selection_size++;

		if (dp->divetrip) {
			if (!stats_by_trip[0].is_trip) {
				stats_by_trip[0].is_trip = true;
				stats_by_trip[0].location = strdup(
				    trGettext(QT_TRANSLATE_NOOP("gettextFromC", "All (by trip stats)")));
			}
			process_dive(dp, &stats_by_trip[0]);
			stats_by_trip[0].selection_size++;
			// Only a change of trip opens a bucket, and dives without a trip in between do not.
			// The first trip gets bucket 1, as bucket 0 holds the sum.
			if (dp->divetrip != trip) {
				trip = dp->divetrip;
				trip_iter++;
			}
			process_dive(dp, &stats_by_trip[trip_iter]);
			stats_by_trip[trip_iter].selection_size++;
			stats_by_trip[trip_iter].is_trip = true;
			// Borrowed from the trip, so it is valid only as long as the trip keeps this string.
			stats_by_trip[trip_iter].location = dp->divetrip->location;
		}

		int month = tm.tm_mon + 1;
		// The year is compared too, or March of one year followed by March of the next would share
		// a bucket.
		if (i > 0 && (month != prev_month || tm.tm_year != prev_year))
			month_iter++;
		prev_month = month;
		prev_year = tm.tm_year;
		process_dive(dp, &stats_monthly[month_iter]);
		stats_monthly[month_iter].selection_size++;
		stats_monthly[month_iter].period = month;
	}
}

void process_selected_dives()
{
	memset(&stats_selection, 0, sizeof(stats_selection));
	unsigned int nr = 0;
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *dive = dive_table.dives[i];
		if (!dive->selected)
			continue;
		process_dive(dive, &stats_selection);
		nr++;
	}
	stats_selection.selection_size = nr;
}

// Minutes are not split into hours: 3725 gives "62:05". The result is in a static buffer that the
// next call overwrites, so copy it to keep it.
char *get_minutes(int seconds)
{
	static char buf[80];
	unsigned int s = (unsigned int)seconds;
	snprintf(buf, sizeof(buf), "%u:%.2u", s / 60, s % 60);
	return buf;
}

// A translated text with "%d" gets the number put in by hand: translations are not trusted
// as printf formats.
static void put_number_text(char *buffer, size_t size, const char *text, int number)
{
	std::string s(text);
	size_t pos = s.find("%d");
	if (pos != std::string::npos)
		s.replace(pos, 2, std::to_string(number));
	snprintf(buffer, size, "%s", s.c_str());
}

// Collapses runs of consecutive numbers in table order: 1, 2, 3, 5, 6 ends in "1-3, 5, 6". A run
// is written when the next number breaks it, the last one after the loop; a run of two gets a
// comma instead of a dash.
void get_ranges(char *buffer, int size)
{
	if (!buffer || size <= 0)
		return;
	int first = 0, last = 0;
	snprintf(buffer, size, "%s", trGettext("for dives #"));
	auto append = [&](const char *separator, int x) {
		// A text that does not fit is cut, and once the buffer is full nothing more is added.
		size_t len = strlen(buffer);
		if (len + 1 < (size_t)size)
			snprintf(buffer + len, size - len, "%s%d", separator, x);
	};
	for (int i = 0; i < dive_table.nr; i++) {
		const struct dive *dive = dive_table.dives[i];
		if (!dive->selected)
			continue;
		int nr = dive->number;
		// One dive without a positive number makes a list meaningless, so the text written so far
		// is replaced.
		if (nr <= 0) {
			snprintf(buffer, size, "%s", trGettext("for selected dives"));
			return;
		}
		if (!first) {
			append("", nr);
			first = last = nr;
		} else if (nr == last + 1) {
			last = nr;
		} else {
			if (first != last)
				append(first + 1 == last ? ", " : "-", last);
			append(", ", nr);
			first = last = nr;
		}
	}
	if (first && first != last) {
		if (first + 1 == last)
			append(", ", last);
		else
			append("-", last);
	}
}

void get_selected_dives_text(char *buffer, size_t size)
{
	if (!buffer || !size)
		return;
	if (amount_selected == 1) {
		const struct dive *current = get_dive(selected_dive);
		if (current)
			put_number_text(buffer, size, trGettext("for dive #%d"), current->number);
		else
			snprintf(buffer, size, "%s", trGettext("for selected dive"));
	} else if (amount_selected == (unsigned int)dive_table.nr) {
		snprintf(buffer, size, "%s", trGettext("for all dives"));
	} else if (amount_selected == 0) {
		snprintf(buffer, size, "%s", trGettext("(no dives)"));
	} else {
		get_ranges(buffer, (int)size);
		// A full buffer may end in a cut number: end the list with "..." instead.
		if (size > 4 && strlen(buffer) == size - 1) {
			// Starts at the last three characters and backs up over digits, so no number is left
			// half written. With 20 bytes, "for dives #1, 3, 5," becomes "for dives #1, 3,...".
			char *c = buffer + size - 4;
			while (c > buffer && isdigit((unsigned char)*c))
				c--;
			strcpy(c, "...");
		}
	}
}

// Pressures entered for the cylinder win over those from samples. Entries without a usable
// pressure drop are not written, so the caller must pass a zeroed array.
void get_gas_used(struct dive *dive, volume_t gases[MAX_CYLINDERS])
{
	for (int idx = 0; idx < MAX_CYLINDERS; idx++) {
		const cylinder_t *cyl = &dive->cylinder[idx];
		pressure_t start = cyl->start.mbar ? cyl->start : cyl->sample_start;
		pressure_t end = cyl->end.mbar ? cyl->end : cyl->sample_end;
		if (end.mbar && start.mbar > end.mbar)
			gases[idx].mliter = gas_volume(cyl, start) - gas_volume(cyl, end);
	}
}

// Splits a volume into top-up gas, helium and added oxygen, with fractions in per mille. For 1000
// ml of 18% O2 and 45% He with o2_in_topup 209, the top-up is 1000 * 370 / 791 = 468 ml, helium
// 450 ml and oxygen the remaining 82 ml.
void get_gas_parts(struct gasmix mix, volume_t vol, int o2_in_topup, volume_t *o2, volume_t *he)
{
	if (gasmix_is_air(&mix)) {
		o2->mliter = 0;
		he->mliter = 0;
		return;
	}
	int o = get_o2(&mix), h = get_he(&mix);
	int topup_fraction = 1000 - o2_in_topup;
	int air = topup_fraction > 0 ? (int)lrint((double)vol.mliter * (1000 - h - o) / topup_fraction) : 0;
	he->mliter = (int)lrint((double)vol.mliter * h / 1000.0);
	o2->mliter += vol.mliter - he->mliter - air;
}

// Adds to both totals without clearing them, so the caller sets their starting values.
void selected_dives_gas_parts(volume_t *o2_tot, volume_t *he_tot)
{
	for (int i = 0; i < dive_table.nr; i++) {
		struct dive *d = dive_table.dives[i];
		if (!d->selected)
			continue;
		volume_t used[MAX_CYLINDERS] = {};
		get_gas_used(d, used);
		for (int j = 0; j < MAX_CYLINDERS; j++) {
			if (!used[j].mliter)
				continue;
			// Cleared for each cylinder because get_gas_parts adds to the oxygen value it is
			// given.
			volume_t o2 = {}, he = {};
			get_gas_parts(d->cylinder[j].gasmix, used[j], O2_IN_AIR, &o2, &he);
			o2_tot->mliter += o2.mliter;
			he_tot->mliter += he.mliter;
		}
	}
}
