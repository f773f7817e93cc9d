/*
 * Answers questions about breathing gas: which mix or cylinder is in use at a moment, how far
 * apart two mixes are, how deep a mix may go, and what partial pressures and volumes result. An
 * oxygen value of 0 stands for air, and calculations read it through get_o2. Gas change events
 * lead to cylinders through get_cylinder_index, which falls back on the nearest mix. The walk in
 * get_gasmix relies on the caller passing back its event cursor and mix, with times that do not go
 * backwards.
 */
#include "core/gas.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/pref.h"

int get_o2(const struct gasmix *mix)
{
	// The result is never 0, so gas_mod can divide by it. A negative value from a damaged log
	// still passes through.
	return mix->o2.permille ? mix->o2.permille : O2_IN_AIR;
}

int get_he(const struct gasmix *mix)
{
	return mix->he.permille;
}

bool gasmix_is_air(const struct gasmix *mix)
{
	int o2 = mix->o2.permille;
	return mix->he.permille == 0 && (o2 == 0 || (o2 >= O2_IN_AIR - 1 && o2 <= O2_IN_AIR + 1));
}

bool same_gasmix(const struct gasmix *a, const struct gasmix *b)
{
	if (gasmix_is_air(a) && gasmix_is_air(b))
		return true;
	return a->o2.permille == b->o2.permille && a->he.permille == b->he.permille;
}

int gasmix_distance(const struct gasmix *a, const struct gasmix *b)
{
	// A corrupt file may give any permille: square without overflow and cap.
	double delta_o2 = (double)get_o2(a) - get_o2(b);
	// The distance is squared permille: 180/450 against 210/350 gives 30² + 100² = 10900.
	double delta_he = (double)get_he(a) - get_he(b);
	double distance = delta_o2 * delta_o2 + delta_he * delta_he;
	return distance > INT_MAX ? INT_MAX : (int)distance;
}

// Plain air is normalised to oxygen 0; an impossible mix is cleared as a whole and so reads as air
// afterwards.
void sanitize_gasmix(struct gasmix *mix)
{
	// Unsigned copies turn negative values into huge ones, so the upper bounds below reject them
	// too.
	unsigned int o2 = mix->o2.permille;
	unsigned int he = mix->he.permille;
	if (!he) {
		if (!o2)
			return;
		if (gasmix_is_air(mix)) {
			mix->o2.permille = 0;
			return;
		}
	}
	if (o2 <= 1000 && he <= 1000 && o2 + he <= 1000)
		return;
	fprintf(stderr, "Odd gasmix: %u O2 %u He\n", o2, he);
	memset(mix, 0, sizeof(*mix));
}

// Oxygen (air rule applied) and helium as usable fractions: each within 0..1000 and helium
// at most what the oxygen leaves, so that nitrogen is never negative.
static void usable_fractions(const struct gasmix *mix, int *o2, int *he)
{
	int o = get_o2(mix);
	o = o < 0 ? 0 : o > 1000 ? 1000 : o;
	int h = get_he(mix);
	// Oxygen takes precedence: 300 oxygen with 800 helium becomes 300/700.
	h = h < 0 ? 0 : h > 1000 - o ? 1000 - o : h;
	*o2 = o;
	*he = h;
}

int get_cylinder_idx_by_use(const struct dive *dive, enum cylinderuse cylinder_use_type)
{
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (dive->cylinder[i].cylinder_use == cylinder_use_type)
			return i;
	}
	return -1;
}

// Bits set in used exclude slots. On a tie the lowest slot wins; -1 means no candidate, which
// includes a distance capped at INT_MAX, as it is not below the starting score.
int find_best_gasmix_match(const struct gasmix *mix, const cylinder_t *array, unsigned int used)
{
	int best = -1, score = INT_MAX;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *match = array + i;
		if ((used & (1u << i)) || cylinder_nodata(match))
			continue;
		int distance = gasmix_distance(mix, &match->gasmix);
		if (distance < score) {
			best = i;
			score = distance;
		}
	}
	return best;
}

// Finds another cylinder with the same mix, cylid itself being skipped; check_unused also admits
// cylinders the dive did not use.
int same_gasmix_cylinder(const cylinder_t *cyl, int cylid, const struct dive *dive, bool check_unused)
{
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		if (i == cylid || cylinder_none(&dive->cylinder[i]))
			continue;
		if (gasmix_distance(&cyl->gasmix, &dive->cylinder[i].gasmix))
			continue;
		if (is_cylinder_used(dive, i) || check_unused)
			return i;
	}
	return -1;
}

int get_cylinder_index(const struct dive *dive, const struct event *ev)
{
	// An index beyond the slots (a damaged log) is treated like a missing one.
	if (ev->gas.index >= 0 && ev->gas.index < MAX_CYLINDERS)
		return ev->gas.index;
	fprintf(stderr, "Still looking up cylinder based on gas mix in get_cylinder_index()!\n");
	int best = find_best_gasmix_match(&ev->gas.mix, dive->cylinder, 0);
	// Falling back on slot 0 lets callers index the cylinder array without a check.
	return best < 0 ? 0 : best;
}

int explicit_first_cylinder(const struct dive *dive, const struct divecomputer *dc)
{
	if (!dc)
		return 0;
	const struct event *ev = get_next_event(dc->events, "gaschange");
	// A change counts as the starting gas if it falls on the first sample or within the first
	// second, since a log's first sample need not be at time 0.
	if (ev && ((dc->samples > 0 && dc->sample && ev->time.seconds == dc->sample[0].time.seconds) ||
		   ev->time.seconds <= 1))
		return get_cylinder_index(dive, ev);
	if (dc->divemode == CCR) {
		int idx = get_cylinder_idx_by_use(dive, DILUENT);
		return idx < 0 ? 0 : idx;
	}
	return 0;
}

// The pointer refers into the dive, the event or a static mix, so it must not be freed or outlive
// them.
const struct gasmix *get_gasmix_from_event(const struct dive *dive, const struct event *ev)
{
	static const struct gasmix air = {};
	if (ev && event_is_gaschange(ev)) {
		int index = ev->gas.index;
		if (index >= 0 && index < MAX_CYLINDERS)
			return &dive->cylinder[index].gasmix;
		return &ev->gas.mix;
	}
	return &air;
}

// Start with a null gasmix, then pass the returned mix and the same evp for each later time.
const struct gasmix *get_gasmix(const struct dive *dive, const struct divecomputer *dc, int time,
				const struct event **evp, const struct gasmix *gasmix)
{
	const struct event *ev = *evp;
	if (!gasmix) {
		int cyl = explicit_first_cylinder(dive, dc);
		gasmix = &dive->cylinder[cyl].gasmix;
		ev = dc ? get_next_event(dc->events, "gaschange") : NULL;
	}
	// A change takes effect only after its own second: with a change at 600, time 600 still gives
	// the old mix and 601 the new one.
	while (ev && ev->time.seconds < time) {
		gasmix = get_gasmix_from_event(dive, ev);
		ev = get_next_event(ev->next, "gaschange");
	}
	*evp = ev;
	return gasmix;
}

void get_gas_at_time(const struct dive *dive, const struct divecomputer *dc, duration_t time,
		     struct gasmix *out)
{
	*out = dive->cylinder[0].gasmix;
	for (const struct event *ev = dc ? dc->events : NULL; ev; ev = ev->next) {
		// Stopping here relies on events sorted by time. A change exactly at the requested time
		// counts, unlike in get_gasmix.
		if (ev->time.seconds > time.seconds)
			break;
		if (!strcmp(ev->name, "gaschange"))
			*out = dive->cylinder[get_cylinder_index(dive, ev)].gasmix;
	}
}

// On success the caller owns the copied description and must free it; on false the type is left
// untouched.
bool default_cylinder_type(cylinder_type_t *type)
{
	const char *name = prefs.default_cylinder;
	if (!name)
		return false;
	const tank_info_t *ti = NULL;
	for (int i = 0; i < MAX_TANK_INFO; i++) {
		if (tank_info[i].name && !strcmp(tank_info[i].name, name)) {
			ti = &tank_info[i];
			break;
		}
	}
	if (!ti)
		return false;
	*type = cylinder_type_t{};
	type->description = copy_string(name);
	if (ti->ml) {
		type->size.mliter = ti->ml;
		type->workingpressure.mbar = ti->bar * 1000;
	} else {
		type->workingpressure.mbar = psi_to_mbar(ti->psi);
		// Converts free gas to water capacity: 80 cuft at 3000 psi is about 2265 l over 204 atm,
		// or 11.1 l. Without a pressure the size stays 0, avoiding a division by zero.
		if (ti->psi)
			type->size.mliter =
			    lrint(cuft_to_l(ti->cuft) * 1000 / mbar_to_atm(type->workingpressure.mbar));
	}
	return true;
}

void fill_cylinder_type(const struct dive *dive, cylinder_t *cyl, const cylinder_type_t *type)
{
	// The old description is freed before the new one is copied, so type must not point at this
	// cylinder's own type.
	free((void *)cyl->type.description);
	cyl->type.description = copy_string(type->description);
	if (type->size.mliter)
		cyl->type.size = type->size;
	cyl->type.workingpressure = type->workingpressure;
	pressure_t pO2 = {1600};
	// The depth follows from the mix, so gasmix must be set before this call.
	cyl->depth = gas_mod(&cyl->gasmix, pO2, dive, 1);
}

void fill_default_cylinder(const struct dive *dive, cylinder_t *cyl)
{
	cylinder_type_t type;
	if (!default_cylinder_type(&type))
		return;
	fill_cylinder_type(dive, cyl, &type);
	free((void *)type.description);
}

static int round_to(int depth, int roundto)
{
	if (roundto <= 0)
		return depth;
	return (int)lrint((double)depth / roundto) * roundto;
}

depth_t gas_mod(const struct gasmix *mix, pressure_t po2_limit, const struct dive *dive, int roundto)
{
	// The product is formed in 64 bits. A 1600 mbar limit with 320 permille oxygen allows 5000
	// mbar ambient.
	int mbar = (int)((int64_t)po2_limit.mbar * 1000 / get_o2(mix));
	depth_t depth = {round_to(mbar_to_depth(mbar, dive), roundto)};
	return depth;
}

depth_t gas_mnd(const struct gasmix *mix, depth_t end, const struct dive *dive, int roundto)
{
	int o2, he;
	usable_fractions(mix, &o2, &he);
	depth_t depth = {0};
	if (he >= 1000)
		return depth; // nothing narcotic to limit: no sensible depth
	// Everything but helium counts as narcotic: an end pressure of 4000 mbar with 500 permille
	// helium allows 8000 mbar.
	int mbar = (int)lrint(depth_to_mbar(end.mm, dive) / (1.0 - he / 1000.0));
	depth.mm = round_to(mbar_to_depth(mbar, dive), roundto);
	return depth;
}

fraction_t best_o2(depth_t depth, const struct dive *dive)
{
	fraction_t fo2;
	int mbar = depth_to_mbar(depth.mm, dive);
	// Integer division rounds down to whole percent: 1400 at 4500 mbar gives 31, hence 310
	// permille.
	fo2.permille = prefs.bottompo2 * 100 / (mbar > 0 ? mbar : 1) * 10;
	if (fo2.permille > 1000)
		fo2.permille = 1000;
	return fo2;
}

fraction_t best_he(depth_t depth, const struct dive *dive)
{
	fraction_t fhe;
	int mbar = depth_to_mbar(depth.mm, dive);
	// The truncated quotient rounds helium up to whole percent: 4000 over 7000 mbar gives 57,
	// hence 430 permille. Depths shallower than bestmixend go negative and end at 0.
	fhe.permille = (100 - depth_to_mbar(prefs.bestmixend.mm, dive) * 100 / (mbar > 0 ? mbar : 1)) * 10;
	if (fhe.permille < 0)
		fhe.permille = 0;
	return fhe;
}

void fill_pressures(struct gas_pressures *pressures, double amb_pressure, const struct gasmix *mix,
		    double po2, enum dive_comp_type divemode)
{
	int o2, he;
	usable_fractions(mix, &o2, &he);
	// A non-zero po2 is a setpoint and overrides divemode. It cannot exceed ambient pressure,
	// where the loop holds pure oxygen.
	if (po2) {
		if (po2 >= amb_pressure) {
			pressures->o2 = amb_pressure;
			pressures->n2 = pressures->he = 0.0;
			return;
		}
		pressures->o2 = po2;
		if (o2 == 1000) {
			pressures->n2 = pressures->he = 0.0;
		} else {
			// Helium and nitrogen share the remainder in their supply ratio: 210/350 at 4.0 bar
			// with setpoint 1.3 leaves 2.7 bar, of which 350/790, about 1.2 bar, is helium.
			pressures->he = he * (amb_pressure - po2) / (1000 - o2);
			pressures->n2 = amb_pressure - po2 - pressures->he;
		}
		return;
	}
	if (divemode == PSCR) {
		pressures->o2 = o2 / 1000.0 * amb_pressure;
		int64_t dump = (int64_t)prefs.bottomsac * prefs.pscr_ratio;
		// Without a SAC or dump ratio there is no known drop: the loop breathes the supply gas.
		if (dump > 0)
			pressures->o2 -= prefs.o2consumption * (1.0 - o2 / 1000.0) / (dump / 1000.0);
		if (pressures->o2 < 0)
			pressures->o2 = 0.0;
		// Pure oxygen has no inert share, and the division below would be by zero.
		if (o2 == 1000) {
			pressures->n2 = pressures->he = 0.0;
		} else {
			double rest = amb_pressure - pressures->o2;
			pressures->he = he * rest / (1000 - o2);
			pressures->n2 = (1000 - o2 - he) * rest / (1000 - o2);
		}
		return;
	}
	pressures->o2 = o2 / 1000.0 * amb_pressure;
	pressures->he = he / 1000.0 * amb_pressure;
	pressures->n2 = (1000 - o2 - he) / 1000.0 * amb_pressure;
}

int gas_volume(const cylinder_t *cyl, pressure_t p)
{
	// Real gas is denser or thinner than ideal, so the ideal volume is divided by the
	// compressibility factor at this pressure.
	double bar = p.mbar / 1000.0;
	double z_factor = gas_compressibility_factor(&cyl->gasmix, bar);
	return (int)lrint(cyl->type.size.mliter * bar_to_atm(bar) / z_factor);
}
