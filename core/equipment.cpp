/*
 * Keeps the tables of known tanks and weights, tells which cylinders and weights of a dive hold
 * anything or were used, and works out gas names and real-gas pressures. An all-empty slot counts
 * as no cylinder, and the functions that go over a dive's cylinders skip it. Use is decided from
 * pressures first and gas changes second, and that decision feeds the gas summary of the dive.
 * Removing a cylinder only shifts the slots; the indices in samples and events are changed
 * separately by cylinder_renumber. The two tables are shared and grow as dives bring new
 * descriptions.
 */
#include "core/equipment.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/derived.h"
#include "core/gas.h"
#include "core/gettext.h"
#include "core/pref.h"

// The litre sign as a string literal, joined to its neighbours by the compiler: "12" L " 232 bar"
// is one name.
#define L "\u2113"

// A tank is given either in cubic feet and psi or in millilitres and bar, with zeros for the other
// pair. Names starting with D are double sets and carry the volume of both tanks: D12 has 24000
// ml. The slots after the last entry are zero, and the first null name ends the list.
tank_info_t tank_info[MAX_TANK_INFO] = {
    {"", 0, 0, 0, 0},
    {"10.0" L, 0, 10000, 0, 0},
    {"11.1" L, 0, 11100, 0, 0},
    {"AL40", 40, 0, 3000, 0},
    {"AL50", 50, 0, 3000, 0},
    {"AL63", 63, 0, 3000, 0},
    {"AL72", 72, 0, 3000, 0},
    {"AL80", 80, 0, 3000, 0},
    {"AL100", 100, 0, 3300, 0},
    {"ALU7", 0, 7000, 0, 200},
    {"LP85", 85, 0, 2640, 0},
    {"LP95", 95, 0, 2640, 0},
    {"LP108", 108, 0, 2640, 0},
    {"LP121", 121, 0, 2640, 0},
    {"HP65", 65, 0, 3442, 0},
    {"HP80", 80, 0, 3442, 0},
    {"HP100", 100, 0, 3442, 0},
    {"HP117", 117, 0, 3442, 0},
    {"HP119", 119, 0, 3442, 0},
    {"HP130", 130, 0, 3442, 0},
    {"3" L " 232 bar", 0, 3000, 0, 232},
    {"3" L " 300 bar", 0, 3000, 0, 300},
    {"10" L " 200 bar", 0, 10000, 0, 200},
    {"10" L " 232 bar", 0, 10000, 0, 232},
    {"10" L " 300 bar", 0, 10000, 0, 300},
    {"12" L " 200 bar", 0, 12000, 0, 200},
    {"12" L " 232 bar", 0, 12000, 0, 232},
    {"12" L " 300 bar", 0, 12000, 0, 300},
    {"15" L " 200 bar", 0, 15000, 0, 200},
    {"15" L " 232 bar", 0, 15000, 0, 232},
    {"D7 300 bar", 0, 14000, 0, 300},
    {"D8.5 232 bar", 0, 17000, 0, 232},
    {"D12 232 bar", 0, 24000, 0, 232},
    {"D13 232 bar", 0, 26000, 0, 232},
    {"D15 232 bar", 0, 30000, 0, 232},
    {"D16 232 bar", 0, 32000, 0, 232},
    {"D18 232 bar", 0, 36000, 0, 232},
    {"D20 232 bar", 0, 40000, 0, 232},
};

// The weights start at 0 and take on the value last used with that name.
ws_info_t ws_info[MAX_WS_INFO] = {
    {QT_TRANSLATE_NOOP("gettextFromC", "integrated"), 0}, {QT_TRANSLATE_NOOP("gettextFromC", "belt"), 0},
    {QT_TRANSLATE_NOOP("gettextFromC", "ankle"), 0},	  {QT_TRANSLATE_NOOP("gettextFromC", "backplate"), 0},
    {QT_TRANSLATE_NOOP("gettextFromC", "clip-on"), 0},
};

void add_cylinder_description(const cylinder_type_t *type)
{
	const char *desc = type->description;
	// The known types belong to the log's thread: a dive built away from the log (a download)
	// brings its own when it is taken in and fixed up there.
	if (!desc || dives_away_from_log())
		return;
	int i;
	// The index is tested before the name, so a full table is not read past its end.
	for (i = 0; i < MAX_TANK_INFO && tank_info[i].name; i++) {
		if (!strcmp(tank_info[i].name, desc))
			return; // a known name keeps its values
	}
	if (i == MAX_TANK_INFO)
		return;
	// The table outlives the dive, so it needs its own copy of the name. Without memory the slot
	// stays free and the list keeps its end.
	char *name = strdup(desc);
	if (!name)
		return;
	tank_info[i].name = name;
	tank_info[i].ml = type->size.mliter;
	// Whole bars, cut off: 202600 mbar becomes 202.
	tank_info[i].bar = type->workingpressure.mbar / 1000;
}

// Adds an unknown name like add_cylinder_description does, but for a known one it updates the
// weight.
void add_weightsystem_description(const weightsystem_t *weightsystem)
{
	const char *desc = weightsystem->description;
	if (!desc || dives_away_from_log())
		return;
	int i;
	for (i = 0; i < MAX_WS_INFO && ws_info[i].name; i++) {
		if (!strcmp(ws_info[i].name, desc)) {
			ws_info[i].grams = weightsystem->weight.grams; // the latest weight wins
			return;
		}
	}
	if (i == MAX_WS_INFO)
		return;
	char *name = strdup(desc);
	if (!name)
		return;
	ws_info[i].name = name;
	ws_info[i].grams = weightsystem->weight.grams;
}

// Leaves out the pressures that come from samples; cylinder_none adds that test. A working
// pressure alone is enough to count as data.
bool cylinder_nodata(const cylinder_t *cyl)
{
	return !cyl->type.size.mliter && !cyl->type.workingpressure.mbar &&
	       same_string(cyl->type.description, "") && !cyl->gasmix.o2.permille &&
	       !cyl->gasmix.he.permille && !cyl->start.mbar && !cyl->end.mbar && !cyl->gas_used.mliter &&
	       !cyl->deco_gas_used.mliter;
}

bool cylinder_nosamples(const cylinder_t *cyl)
{
	return !cyl->sample_start.mbar && !cyl->sample_end.mbar;
}

bool cylinder_none(const cylinder_t *cyl)
{
	return cylinder_nodata(cyl) && cylinder_nosamples(cyl);
}

bool weightsystem_none(const weightsystem_t *ws)
{
	return !ws->weight.grams && same_string(ws->description, "");
}

// Takes the first of MAX_WEIGHTSYSTEMS slots, not a single weight.
bool no_weightsystems(const weightsystem_t *ws)
{
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
		if (!weightsystem_none(ws + i))
			return false;
	}
	return true;
}

bool one_weightsystem_equal(const weightsystem_t *ws1, const weightsystem_t *ws2)
{
	return ws1->weight.grams == ws2->weight.grams && same_string(ws1->description, ws2->description);
}

// Compares slot by slot, so the same weights in another order are not equal.
bool weightsystems_equal(const weightsystem_t *ws1, const weightsystem_t *ws2)
{
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
		if (!one_weightsystem_equal(ws1 + i, ws2 + i))
			return false;
	}
	return true;
}

unsigned int total_weight(const struct dive *dive)
{
	unsigned int total = 0;
	if (dive) {
		for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
			total += dive->weightsystem[i].weight.grams;
	}
	return total;
}

// True when this computer's dive breathed from the cylinder by its gas changes. The first cylinder
// needs no event, as a dive starts on it unless a change at the very start says otherwise. With a
// first sample at 10 seconds and a change to cylinder 1 at 10 seconds, cylinder 1 is used and
// cylinder 0 is not.
bool has_gaschange_event(const struct dive *dive, const struct divecomputer *dc, int idx)
{
	bool first_gas_explicit = false;
	for (const struct event *ev = get_next_event(dc->events, "gaschange"); ev;
	     ev = get_next_event(ev->next, "gaschange")) {
		// A start is time 0 or the time of the first sample; without samples no change counts as
		// one.
		if (dc->sample && dc->samples > 0 &&
		    (ev->time.seconds == 0 || ev->time.seconds == dc->sample[0].time.seconds))
			first_gas_explicit = true;
		if (get_cylinder_index(dive, ev) == idx)
			return true;
	}
	// On a rebreather the diluent and oxygen cylinders are in use without an event, and the rule
	// for cylinder 0 does not apply.
	if (dc->divemode == CCR)
		return idx == get_cylinder_idx_by_use(dive, DILUENT) ||
		       idx == get_cylinder_idx_by_use(dive, OXYGEN);
	return idx == 0 && !first_gas_explicit;
}

// One sign of use is enough: a pressure drop, entered or from samples, or a gas change on one of
// the dive's computers. A drop of exactly 5000 mbar does not count.
bool is_cylinder_used(const struct dive *dive, int idx)
{
	const cylinder_t *cyl = &dive->cylinder[idx];
	if (cylinder_none(cyl))
		return false;
	// a drop of more than 5 bar
	if ((int64_t)cyl->start.mbar - cyl->end.mbar > 5000 ||
	    (int64_t)cyl->sample_start.mbar - cyl->sample_end.mbar > 5000)
		return true;
	for (const struct divecomputer *dc = &dive->dc; dc; dc = dc->next) {
		if (has_gaschange_event(dive, dc, idx))
			return true;
	}
	return false;
}

// The index must be valid. Samples and events still hold the old indices afterwards.
void remove_cylinder(struct dive *dive, int idx)
{
	cylinder_t *cyl = dive->cylinder + idx;
	free((void *)cyl->type.description);
	memmove(cyl, cyl + 1, (MAX_CYLINDERS - 1 - idx) * sizeof(*cyl));
	// The last slot is cleared but its text is not freed, as the slot before it now owns that
	// pointer. For the last index nothing was moved, and this clears the removed cylinder itself.
	memset(dive->cylinder + MAX_CYLINDERS - 1, 0, sizeof(*cyl));
}

void remove_weightsystem(struct dive *dive, int idx)
{
	weightsystem_t *ws = dive->weightsystem + idx;
	free((void *)ws->description);
	memmove(ws, ws + 1, (MAX_WEIGHTSYSTEMS - 1 - idx) * sizeof(*ws));
	memset(dive->weightsystem + MAX_WEIGHTSYSTEMS - 1, 0, sizeof(*ws));
}

// The mapping needs MAX_CYLINDERS entries, the new index at the place of the old one. Taking out
// cylinder 1 of three gives 0, -1, 1, so sensor 2 becomes 1.
void dc_cylinder_renumber(struct divecomputer *dc, const int mapping[])
{
	for (int i = 0; i < dc->samples; i++) {
		struct sample *s = dc->sample + i;
		for (int j = 0; j < 2; j++) {
			int sensor = s->sensor[j];
			// A sensor is stored in an unsigned byte, which cannot hold a negative mapping, so
			// such a sensor keeps its number.
			if (sensor < MAX_CYLINDERS && mapping[sensor] >= 0)
				s->sensor[j] = (uint8_t)mapping[sensor];
		}
	}
	for (struct event *ev = dc->events; ev; ev = ev->next) {
		if (!event_is_gaschange(ev))
			continue;
		// An event that names no cylinder has a negative index, which must not be looked up.
		if (ev->gas.index >= 0 && ev->gas.index < MAX_CYLINDERS)
			ev->gas.index = mapping[ev->gas.index];
	}
}

void cylinder_renumber(struct dive *dive, const int mapping[])
{
	for (struct divecomputer *dc = &dive->dc; dc; dc = dc->next)
		dc_cylinder_renumber(dc, mapping);
}

// Clears the gas use before it is worked out anew. A switch depth that is already set is kept;
// with track_gas start and end both become the working pressure, so the consumption begins at
// zero.
void reset_cylinders(struct dive *dive, bool track_gas)
{
	pressure_t decopo2 = {prefs.decopo2};
	// In mm: 10 feet or 3 metres, so that the depth comes out as a round number in the diver's
	// unit.
	int roundto = prefs.units.length == units::FEET ? 3048 : 3000;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		cylinder_t *cyl = &dive->cylinder[i];
		if (cylinder_none(cyl))
			continue;
		if (!cyl->depth.mm)
			cyl->depth = gas_mod(&cyl->gasmix, decopo2, dive, roundto);
		if (track_gas)
			cyl->start.mbar = cyl->end.mbar = cyl->type.workingpressure.mbar;
		cyl->gas_used.mliter = 0;
		cyl->deco_gas_used.mliter = 0;
	}
}

// Writes a translated one-number pattern such as "EAN%d" with its number. The translation
// is never handed to printf: a pattern without exactly one "%d" (and "%%" for a percent
// sign) falls back to the original.
static void format_one_int(const char *translated, const char *original, int value, char *text, int len)
{
	char number[16];
	snprintf(number, sizeof(number), "%d", value);
	for (const char *pattern : {translated, original}) {
		if (!pattern)
			continue;
		std::string out;
		int conversions = 0;
		bool ok = true;
		for (const char *p = pattern; *p && ok; p++) {
			if (*p != '%') {
				out += *p;
			} else if (p[1] == '%') {
				out += '%';
				p++;
			} else if (p[1] == 'd') {
				out += number;
				conversions++;
				p++;
			} else {
				// Any other conversion spoils the pattern, and so does a percent sign at the very
				// end, where p[1] is the terminating zero.
				ok = false;
			}
		}
		if (ok && conversions == 1) {
			snprintf(text, len, "%s", out.c_str());
			return;
		}
	}
	// Neither pattern was usable, so the bare number is written.
	snprintf(text, len, "%s", number);
}

// Permille are rounded to whole percent: 324 gives 32 and 325 gives 33. A mix with 180 oxygen and
// 450 helium is written "(18/45)".
void get_gas_string(const struct gasmix *gasmix, char *text, int len)
{
	if (!text || len <= 0)
		return;
	int o2 = get_o2(gasmix), he = get_he(gasmix);
	if (gasmix_is_air(gasmix))
		snprintf(text, len, "%s", trGettext("air"));
	else if (he == 0 && o2 < 1000)
		format_one_int(trGettext("EAN%d"), "EAN%d", (o2 + 5) / 10, text, len);
	else if (he == 0 && o2 == 1000)
		snprintf(text, len, "%s", trGettext("oxygen"));
	else
		snprintf(text, len, "(%d/%d)", (o2 + 5) / 10, (he + 5) / 10);
}

const char *gasname(const struct gasmix *gasmix)
{
	// One buffer serves all calls, so the text holds until the next call; copy it before asking
	// for a second gas.
	static char gas[64];
	get_gas_string(gasmix, gas, sizeof(gas));
	return gas;
}

void get_dive_gas(const struct dive *dive, int *o2_p, int *he_p, int *o2max_p)
{
	int maxo2 = -1, maxhe = -1, mino2 = 1000;
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *cyl = dive->cylinder + i;
		if (cylinder_none(cyl) || !is_cylinder_used(dive, i))
			continue;
		int o2 = get_o2(&cyl->gasmix);
		int he = get_he(&cyl->gasmix);
		if (o2 > maxo2)
			maxo2 = o2;
		if (he > maxhe) {
			maxhe = he;
			mino2 = o2;
		}
	}
	// only air, or nothing used
	if ((maxhe == 0 && mino2 == O2_IN_AIR && maxo2 == O2_IN_AIR) ||
	    (maxhe == -1 && maxo2 == -1 && mino2 == 1000))
		mino2 = maxo2 = 0;
	*o2_p = mino2;
	*he_p = maxhe;
	*o2max_p = maxo2;
}

// The caller frees the text and has to expect null when memory runs out. Trimix 18/45 used
// together with EAN50 gives "18/45…50%".
char *get_dive_gas_string(const struct dive *dive)
{
	int o2, he, o2max;
	get_dive_gas(dive, &o2, &he, &o2max);
	o2 = (o2 + 5) / 10;
	// With no cylinder used helium comes in as -1, which becomes (-1 + 5) / 10 = 0, so the dive is
	// written as air.
	he = (he + 5) / 10;
	o2max = (o2max + 5) / 10;
	const int size = 80;
	char *buffer = (char *)malloc(size);
	if (!buffer)
		return NULL;
	if (he) {
		if (o2 != o2max)
			snprintf(buffer, size, "%d/%d\u2026%d%%", o2, he, o2max);
		else
			snprintf(buffer, size, "%d/%d", o2, he);
	} else if (!o2) {
		snprintf(buffer, size, "%s", trGettext("air"));
	} else if (o2 == o2max) {
		snprintf(buffer, size, "%d%%", o2);
	} else {
		snprintf(buffer, size, "%d\u2026%d%%", o2, o2max);
	}
	return buffer;
}

// How far the gas departs from an ideal one at a pressure in bar: 1 means ideal, above 1 it takes
// up more room. The curves have no constant term, so the result is exactly 1 at 0 bar. Pure helium
// at 200 bar comes to about 1.094.
double gas_compressibility_factor(const struct gasmix *gas, double bar)
{
	static const double o2_coefficients[3] = {-7.18092073703e-04, +2.81852572808e-06, -1.50290620492e-09};
	static const double he_coefficients[3] = {+4.87320026468e-04, -8.83632921053e-08, +5.33304543646e-11};
	static const double n2_coefficients[3] = {-2.19260353292e-04, +2.92844845532e-06, -2.07613482075e-09};
	double x1 = bar, x2 = x1 * x1, x3 = x2 * x1;
	int o2 = get_o2(gas), he = get_he(gas), n2 = 1000 - o2 - he;
	double z = o2 * (o2_coefficients[0] * x1 + o2_coefficients[1] * x2 + o2_coefficients[2] * x3) +
		   he * (he_coefficients[0] * x1 + he_coefficients[1] * x2 + he_coefficients[2] * x3) +
		   n2 * (n2_coefficients[0] * x1 + n2_coefficients[1] * x2 + n2_coefficients[2] * x3);
	// The shares are in permille, so the sum is a thousand times too large.
	return 1.0 + 0.001 * z;
}

// The pressure in bar after the gas has gone from volume1 to volume2 at the same temperature;
// volume2 must not be 0. The factor at p1 is taken out to get the ideal pressure, and the factor
// at that ideal pressure is put back, in one step and not by iteration.
double isothermal_pressure(const struct gasmix *gas, double p1, int volume1, int volume2)
{
	double p_ideal = p1 * volume1 / volume2 / gas_compressibility_factor(gas, p1);
	return p_ideal * gas_compressibility_factor(gas, p_ideal);
}

// The pressure is in mbar and the result in grams per litre. 210 permille oxygen with the rest
// nitrogen sums up to 1199860, so at 1013 mbar the density is about 1.2.
double gas_density(const struct gasmix *gas, int pressure)
{
	int o2 = get_o2(gas), he = get_he(gas);
	int density = 1331 * o2 + 166 * he + 1165 * (1000 - o2 - he);
	return (double)density * pressure / gas_compressibility_factor(gas, pressure / 1000.0) / 1013.0 /
	       1000000.0;
}
