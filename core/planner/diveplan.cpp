// Plan points, the planned dive built from them, and the texts of the planner's table.
#include "core/planner/planner.h"
#include "core/fixup.h"

#include <ctype.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <string>

#include "core/derived.h"
#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/gettext.h"
#include "core/parse.h"
#include "core/pref.h"

// ---- Plan points and the planned dive ----

struct divedatapoint *create_dp(int time_incr, int depth, int cylinderid, int po2)
{
	// The zeroed allocation leaves next null, so the point can go straight to the end of a list.
	// The caller never gets null: running out of memory ends the program.
	struct divedatapoint *dp = (struct divedatapoint *)calloc(1, sizeof(struct divedatapoint));
	if (!dp) {
		fprintf(stderr, "Out of memory\n");
		exit(1);
	}
	dp->time = time_incr;
	dp->depth.mm = depth;
	dp->cylinderid = cylinderid;
	dp->setpoint = po2;
	return dp;
}

// Takes ownership of dp. The new run time is the duration plus the largest time found in the list:
// durations of 120 and then 1200 are stored as 120 and 1320. A duration of 0 stays 0, because a
// zero time marks a gas definition.
void add_to_end_of_diveplan(struct diveplan *diveplan, struct divedatapoint *dp)
{
	struct divedatapoint **lastdp = &diveplan->dp;
	struct divedatapoint *ldp = *lastdp;
	int lasttime = 0;
	while (*lastdp) {
		ldp = *lastdp;
		if (ldp->time > lasttime)
			lasttime = ldp->time;
		lastdp = &(*lastdp)->next;
	}
	*lastdp = dp;
	// segments come as durations and are kept as run times
	if (ldp && dp->time != 0)
		dp->time += lasttime;
}

// The returned point stays owned by the plan and dies in free_dps. Gas definitions (duration 0)
// must come before the timed segments, since analyze_gaslist stops reading at the first point with
// a time.
struct divedatapoint *plan_add_segment(struct diveplan *diveplan, int duration, int depth, int cylinderid,
				       int po2, bool entered)
{
	struct divedatapoint *dp = create_dp(duration, depth, cylinderid, po2);
	dp->entered = entered;
	add_to_end_of_diveplan(diveplan, dp);
	return dp;
}

// Frees the points but not the plan itself, which is left empty and can be filled again.
void free_dps(struct diveplan *diveplan)
{
	if (!diveplan)
		return;
	struct divedatapoint *dp = diveplan->dp;
	while (dp) {
		struct divedatapoint *next = dp->next;
		free(dp);
		dp = next;
	}
	diveplan->dp = nullptr;
}

// A plan that holds nothing but gas definitions counts as empty too.
bool diveplan_empty(struct diveplan *diveplan)
{
	if (!diveplan || !diveplan->dp)
		return true;
	for (struct divedatapoint *dp = diveplan->dp; dp; dp = dp->next) {
		if (dp->time)
			return false;
	}
	return true;
}

// The sac is in ml per minute at 1 atm and is scaled by the mean pressure: 20000 ml/min at 2 atm
// for 60 s uses 40000 ml, which takes about 4000 mbar from a 10000 ml cylinder. A negative
// duration gives gas back, as plan_recreational does with its last step.
void update_cylinder_pressure(struct dive *d, int old_depth, int new_depth, int duration, int sac,
			      struct cylinder_t *cyl, bool in_deco)
{
	if (!cyl)
		return;
	int mean_depth = (old_depth + new_depth) / 2;
	double factor = d->dc.divemode == PSCR ? prefs.pscr_ratio : 1000;
	volume_t gas_used;
	gas_used.mliter = (int)lrint(factor * (depth_to_atm(mean_depth, d) * sac / 60 * duration) / 1000);
	cyl->gas_used.mliter += gas_used.mliter;
	if (in_deco)
		cyl->deco_gas_used.mliter += gas_used.mliter;
	// Without a cylinder size there is no pressure to work out, and just the volumes are counted.
	// The compressibility is taken at the pressure before this use.
	if (cyl->type.size.mliter) {
		double z = gas_compressibility_factor(&cyl->gasmix, cyl->end.mbar / 1000.0);
		cyl->end.mbar -= (int)lrint(z * gas_used.mliter * 1000.0 / cyl->type.size.mliter);
	}
}

// When no sample can be had the point is dropped, so callers check dc->samples before they touch
// the last sample.
static void add_plan_sample(struct divecomputer *dc, int time, int depth, int setpoint, bool entered, int sac)
{
	struct sample *sample = prepare_sample(dc);
	if (!sample)
		return;
	sample->time.seconds = time;
	sample->depth.mm = depth;
	sample->setpoint.mbar = setpoint;
	sample->manually_entered = entered;
	sample->sac.mliter = sac;
	finish_sample(dc);
}

void create_dive_from_plan(struct diveplan *diveplan, struct dive *dive, bool track_gas)
{
	if (!diveplan || !diveplan->dp || !dive)
		return;
	struct divecomputer *dc = &dive->dc;
	enum dive_comp_type type = dc->divemode;

	dive->salinity = diveplan->salinity;
	reset_cylinders(dive, track_gas);
	dive->when = dc->when = diveplan->when;
	dc->surface_pressure.mbar = diveplan->surface_pressure;
	dc->salinity = diveplan->salinity;
	// Old samples and events go first, because a plan is turned into the same dive more than once:
	// at its start and again when its ascent is complete.
	free(dc->sample);
	dc->sample = nullptr;
	dc->samples = dc->alloc_samples = 0;
	free_events(dc->events);
	dc->events = nullptr;

	cylinder_t *cyl = &dive->cylinder[0];
	add_plan_sample(dc, 0, 0, 0, true, prefs.bottomsac);
	if (dc->samples && track_gas && cyl->type.workingpressure.mbar)
		dc->sample[0].pressure[0].mbar = cyl->end.mbar;

	int lasttime = 0, lastdepth = 0, oldpo2 = 0, lastcylid = 0;
	for (struct divedatapoint *dp = diveplan->dp; dp; dp = dp->next) {
		if (!dp->time)
			continue; // a gas definition
		int po2 = dp->setpoint;
		int time = dp->time;
		int depth = dp->depth.mm;
		int cylid = dp->cylinderid >= 0 && dp->cylinderid < MAX_CYLINDERS ? dp->cylinderid : 0;
		if (po2)
			type = CCR;
		// A point describes the segment that ends at it, so its setpoint takes effect at the time
		// of the point before.
		if (po2 != oldpo2) {
			add_event(dc, lasttime, 20, 0, po2, "SP change");
			oldpo2 = po2;
		}
		// The switch comes one second into the segment, with a sample of its own at the old depth,
		// so that the previous point still belongs to the old gas.
		if (cylid != lastcylid) {
			add_gas_switch_event(dive, dc, lasttime + 1, cylid);
			lastcylid = cylid;
			cyl = &dive->cylinder[cylid];
			add_plan_sample(dc, lasttime + 1, lastdepth, po2, dp->entered,
					dp->entered ? prefs.bottomsac : prefs.decosac);
		}
		cyl = &dive->cylinder[cylid];
		// tissue_at_end takes the setpoint of a transition from the sample where it begins, so the
		// sample before this one must carry it as well.
		if (dc->samples)
			dc->sample[dc->samples - 1].setpoint.mbar = po2;
		add_plan_sample(dc, time, depth, po2, dp->entered,
				dp->entered ? prefs.bottomsac : prefs.decosac);
		// Segments with a setpoint are not charged to the cylinder.
		if (track_gas && !po2 && dc->samples) {
			update_cylinder_pressure(dive, lastdepth, depth, time - lasttime,
						 dp->entered ? diveplan->bottomsac : diveplan->decosac, cyl,
						 !dp->entered);
			if (cyl->type.workingpressure.mbar) {
				dc->sample[dc->samples - 1].pressure[0].mbar = cyl->end.mbar;
				dc->sample[dc->samples - 1].sensor[0] = cylid;
			}
		}
		lasttime = time;
		lastdepth = depth;
	}
	// One segment with a setpoint makes the whole dive CCR; otherwise the dive keeps the mode it
	// came with.
	dc->divemode = type;
}

// Relies on events sorted by time and counts one at exactly the given time: with a switch at 601
// s, asking for 600 gives the old cylinder and 601 the new one. Cylinder 0 is the start and the
// fallback for an index out of range.
int get_cylinderid_at_time(struct dive *dive, struct divecomputer *dc, duration_t time)
{
	int cylinder = 0;
	for (struct event *ev = dc->events; ev && ev->time.seconds <= time.seconds; ev = ev->next) {
		if (!strcmp(ev->name, "gaschange"))
			cylinder = get_cylinder_index(dive, ev);
	}
	return cylinder >= 0 && cylinder < MAX_CYLINDERS ? cylinder : 0;
}

// start_pass checks the range of this result before using it as an index.
int get_gasidx(struct dive *dive, struct gasmix *mix)
{
	return find_best_gasmix_match(mix, dive->cylinder, 0);
}

// ---- Texts of the planner's table ----

int get_tenths(const char *begin, const char **endp)
{
	// Further decimals are cut off, not rounded: "32" gives 320 and "1.45" gives 14. A point needs
	// a digit after it, so "2." fails. On failure *endp is left untouched.
	const char *p = begin;
	while (isspace((unsigned char)*p))
		p++;
	// a sign is not a digit: negative partial pressures and fractions are not values
	if (!isdigit((unsigned char)*p))
		return -1;
	char *end;
	long value = strtol(p, &end, 10);
	// Checked before the multiplication; strtol turns a number too long for it into LONG_MAX,
	// which is refused here too.
	if (value > INT_MAX / 10)
		return -1;
	value *= 10;
	if (*end == '.') {
		end++;
		if (!isdigit((unsigned char)*end))
			return -1;
		value += *end - '0';
		do
			end++;
		while (isdigit((unsigned char)*end));
	}
	*endp = end;
	return (int)value;
}

// Tenths of a percent are permille, so "32" and "32%" both give 320. After a failure *end may be
// unset and is not read.
int get_permille(const char *begin, const char **end)
{
	int value = get_tenths(begin, end);
	if (value >= 0 && **end == '%')
		(*end)++;
	return value;
}

// Returns 1 and fills gas when the whole text is a valid mix, else 0 with gas unchanged. "18/45"
// gives 180 permille oxygen and 450 helium.
int validate_gas(const char *text, struct gasmix *gas)
{
	int o2, he;
	if (!text)
		return 0;
	while (isspace((unsigned char)*text))
		text++;
	if (!*text)
		return 0;

	const char *air = trGettext("air"), *oxygen = trGettext("oxygen"), *ean = trGettext("ean");
	if (!strcasecmp(text, air)) {
		o2 = O2_IN_AIR;
		he = 0;
		text += strlen(text);
	} else if (!strcasecmp(text, oxygen)) {
		o2 = 1000;
		he = 0;
		text += strlen(text);
	} else if (!strncasecmp(text, ean, 3)) {
		o2 = get_permille(text + 3, &text);
		he = 0;
		if (o2 < 0)
			return 0;
	} else {
		o2 = get_permille(text, &text);
		he = 0;
		if (o2 < 0)
			return 0;
		if (*text == '/') {
			he = get_permille(text + 1, &text);
			if (he < 0)
				return 0;
		}
	}
	while (isspace((unsigned char)*text))
		text++;
	// Leftover text refuses the mix, including a helium part after the "ean" form.
	if (*text)
		return 0;
	// Oxygen and helium must fit in one whole: "60/50" adds up to 1100 and is refused.
	if (o2 < 1 || o2 > 1000 || he < 0 || o2 + he > 1000)
		return 0;
	gas->o2.permille = o2;
	gas->he.permille = he;
	return 1;
}

// Tenths of a bar times 100 are mbar: "1.3" gives 13, then 1300. "0" is accepted and means no
// setpoint to create_dive_from_plan. On failure *mbar_po2 keeps its value.
int validate_po2(const char *text, int *mbar_po2)
{
	if (!text)
		return 0;
	const char *end;
	int po2 = get_tenths(text, &end);
	if (po2 < 0 || po2 > INT_MAX / 100) // no wrap-around into another value
		return 0;
	while (isspace((unsigned char)*end))
		end++;
	if (*end)
		return 0;
	*mbar_po2 = po2 * 100;
	return 1;
}

// The average is weighted by time, with straight lines between points from the surface at time 0.
// Reaching 20000 mm at 120 s and staying until 1320 s gives 25200000 / 1320 = 19090 mm. A null
// plan, or one without timed points, gives 0 for both.
void average_max_depth(const struct diveplan *dive, int *avg_depth, int *max_depth)
{
	// 64 bits: depth × time overflows 32 bits on long deep plans.
	int64_t integral = 0;
	int last_time = 0, last_depth = 0, max = 0;
	for (const struct divedatapoint *dp = dive ? dive->dp : NULL; dp; dp = dp->next) {
		if (!dp->time)
			continue;
		integral += ((int64_t)dp->depth.mm + last_depth) * (dp->time - last_time) / 2;
		last_time = dp->time;
		last_depth = dp->depth.mm;
		if (dp->depth.mm > max)
			max = dp->depth.mm;
	}
	*max_depth = max;
	*avg_depth = last_time ? (int)(integral / last_time) : 0;
}
