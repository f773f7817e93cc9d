// Cylinder pressures between readings. An open-circuit cylinder loses gas in proportion to the
// pressure-time the diver spends (depth × time); a diluent or oxygen cylinder by plain time.
#include "core/gaspressures.h"

#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/profile.h"

#define SURFACE_THRESHOLD 750 // mm

pr_track_t *pr_track_alloc(int start, int t_start)
{
	pr_track_t *pt = (pr_track_t *)malloc(sizeof(pr_track_t));
	if (!pt)
		return nullptr;
	pt->start = start;
	pt->end = 0;
	pt->t_start = pt->t_end = t_start;
	pt->pressure_time = 0;
	pt->next = nullptr;
	return pt;
}

pr_track_t *list_last(pr_track_t *list)
{
	pr_track_t *tail = list;
	if (!tail)
		return nullptr;
	while (tail->next)
		tail = tail->next;
	return tail;
}

pr_track_t *list_add(pr_track_t *list, pr_track_t *element)
{
	pr_track_t *tail = list_last(list);
	if (!tail)
		return element;
	tail->next = element;
	return list;
}

void list_free(pr_track_t *list)
{
	while (list) {
		pr_track_t *next = list->next;
		free(list);
		list = next;
	}
}

int calc_pressure_time(struct dive *dive, struct plot_data *a, struct plot_data *b)
{
	int time = b->sec - a->sec;
	int depth = (int)(((int64_t)a->depth + b->depth) / 2);
	if (depth <= SURFACE_THRESHOLD)
		return 0;
	// a corrupt gap of years would not fit an int
	int64_t pressure_time = (int64_t)depth_to_mbar(depth, dive) * time;
	return pressure_time > INT_MAX ? INT_MAX : pressure_time < INT_MIN ? INT_MIN : (int)pressure_time;
}

void fill_missing_segment_pressures(pr_track_t *list, enum interpolation_strategy strategy)
{
	while (list) {
		// the run of segments up to the first one with a known end
		int start = list->start, end = 0;
		double pt_sum = 0, time_sum = 0;
		pr_track_t *closing = list;
		for (;;) {
			pt_sum += closing->pressure_time;
			time_sum += closing->t_end - closing->t_start;
			end = closing->end;
			if (end)
				break;
			if (!closing->next) {
				end = start;
				break;
			}
			closing = closing->next;
		}
		if (!start)
			start = end;
		list->start = start;
		closing->end = end;

		switch (strategy) {
		case SAC:
		case TIME: {
			// Each segment takes its share of the pressure drop: by pressure-time, or by the time
			// the cylinder was breathed (the time between segments, on another cylinder, not
			// counted).
			double total = strategy == SAC ? pt_sum : time_sum;
			double acc = 0;
			for (;;) {
				acc += strategy == SAC ? list->pressure_time : list->t_end - list->t_start;
				int pressure = start;
				if (total > 0)
					pressure -= (int)lrint((start - end) * acc / total);
				list->end = pressure;
				if (list == closing)
					break;
				list = list->next;
				list->start = pressure;
			}
			break;
		}
		case CONSTANT:
			list->end = start;
			break;
		}
		list = list->next;
	}
}

// First entry at or after the given time; the entries are in time order.
static int first_entry_at(struct plot_info *pi, int sec)
{
	int lo = 0, hi = pi->nr;
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		if (pi->entry[mid].sec < sec)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

pr_interpolate_t get_pr_interpolate_data(pr_track_t *segment, struct plot_info *pi, int cur)
{
	pr_interpolate_t data = {};
	data.start = segment->start;
	data.end = segment->end;
	for (int i = first_entry_at(pi, segment->t_start); i < pi->nr; i++) {
		const struct plot_data *entry = pi->entry + i;
		data.pressure_time += entry->pressure_time;
		if (i <= cur)
			data.acc_pressure_time += entry->pressure_time;
		if (entry->sec >= segment->t_end)
			break;
	}
	return data;
}

void fill_missing_tank_pressures(struct dive *dive, struct plot_info *pi, pr_track_t *track_pr, int cyl)
{
	if (!track_pr)
		return;
	enum interpolation_strategy strategy = dive->cylinder[cyl].cylinder_use == OC_GAS ? SAC : TIME;
	fill_missing_segment_pressures(track_pr, strategy);

	int cur_pr = track_pr->start;
	pr_track_t *last_segment = nullptr;
	pr_track_t *segment = track_pr; // the entries are in time order, so the segment only moves on
	pr_interpolate_t data = {};

	for (int i = 1; i < pi->nr; i++) {
		struct plot_data *entry = pi->entry + i;
		int pressure = entry_pressure(entry, cyl);
		if (pressure) {
			cur_pr = pressure;
			last_segment = nullptr;
			continue;
		}
		while (segment && segment->t_end < entry->sec)
			segment = segment->next;
		if (!segment)
			break;
		if (segment->t_start > entry->sec)
			continue;
		if (!segment->pressure_time) {
			entry->pressure[cyl][SENSOR_PR] = cur_pr;
			continue;
		}
		if (segment != last_segment) {
			data = get_pr_interpolate_data(segment, pi, i);
			last_segment = segment;
		} else {
			data.acc_pressure_time += entry->pressure_time;
		}
		if (strategy == SAC) {
			if (data.pressure_time)
				cur_pr =
				    (int)lrint(data.start + data.acc_pressure_time * (data.end - data.start) /
								data.pressure_time);
		} else if (segment->t_end > segment->t_start) {
			cur_pr = (int)lrint(segment->start + (double)(entry->sec - segment->t_start) *
								 (segment->end - segment->start) /
								 (segment->t_end - segment->t_start));
		}
		entry->pressure[cyl][INTERPOLATED_PR] = cur_pr;
	}
}

void populate_pressure_information(struct dive *dive, struct divecomputer *dc, struct plot_info *pi,
				   int sensor)
{
	const cylinder_t *cylinder = dive->cylinder + sensor;
	if (!cylinder->start.mbar && !cylinder->end.mbar && !cylinder->sample_start.mbar &&
	    !cylinder->sample_end.mbar)
		return;

	int first = -1, last = -1;
	for (int i = 0; i < pi->nr; i++) {
		if (pi->entry[i].pressure[sensor][SENSOR_PR]) {
			if (first < 0)
				first = i;
			last = i;
		}
	}
	if (first == last)
		return;

	struct event *ev = nullptr;
	if (has_gaschange_event(dive, dc, sensor))
		ev = get_next_event(dc->events, "gaschange");

	pr_track_t *track = nullptr, *current = nullptr, *tail = nullptr;
	bool missing_pr = false, dense = false;
	int cyl = sensor;
	for (int i = first; i <= last; i++) {
		struct plot_data *entry = pi->entry + i;
		int pressure = entry->pressure[sensor][SENSOR_PR];

		while (ev && ev->time.seconds <= entry->sec) {
			cyl = get_cylinder_index(dive, ev);
			if (cyl < 0)
				cyl = sensor;
			ev = get_next_event(ev->next, "gaschange");
		}

		if (current) {
			entry->pressure_time = calc_pressure_time(dive, entry - 1, entry);
			int64_t sum = (int64_t)current->pressure_time + entry->pressure_time;
			current->pressure_time = sum > INT_MAX ? INT_MAX : sum < INT_MIN ? INT_MIN : (int)sum;
			current->t_end = entry->sec;
			if (pressure)
				current->end = pressure;
		}

		// another cylinder is breathed: its readings of this sensor are not part of the curve
		if (cyl != sensor) {
			current = nullptr;
			entry->pressure[sensor][SENSOR_PR] = 0;
			continue;
		}
		if (current && !pressure) {
			missing_pr = true;
			dense = false;
			continue;
		}
		if (current && dense)
			continue;

		current = pr_track_alloc(pressure, entry->sec);
		if (!current) {
			report_error("Out of memory");
			break;
		}
		// appended at the remembered tail: a long dive has thousands of segments
		if (tail)
			tail->next = current;
		else
			track = current;
		tail = current;
		dense = true;
	}

	if (missing_pr)
		fill_missing_tank_pressures(dive, pi, track, sensor);
	list_free(track);
}
