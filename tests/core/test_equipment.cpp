// Cylinders and weights: the tables of known types, emptiness and use of slots, gas names,
// the gas summary of a dive and the real-gas model.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/dive.h"
#include "core/pref.h"
#include "tests/core/dive_helpers.h"

namespace
{

// Both shares are in permille: mix(320, 0) is 32% oxygen. An oxygen value of 0 stands for air, as
// the gas names below show.
struct gasmix mix(int o2, int he)
{
	struct gasmix m;
	m.o2.permille = o2;
	m.he.permille = he;
	return m;
}

// The used part of the table ends at the first null name or at its full size. Returns -1 when the
// name is missing.
int tank_row(const char *name)
{
	for (int i = 0; i < MAX_TANK_INFO && tank_info[i].name; i++) {
		if (!strcmp(tank_info[i].name, name))
			return i;
	}
	return -1;
}

// The number of used rows is also the index of the first free one, or MAX_TANK_INFO when the table
// is full.
int used_tank_rows()
{
	int i = 0;
	while (i < MAX_TANK_INFO && tank_info[i].name)
		i++;
	return i;
}

int ws_row(const char *name)
{
	for (int i = 0; i < MAX_WS_INFO && ws_info[i].name; i++) {
		if (!strcmp(ws_info[i].name, name))
			return i;
	}
	return -1;
}

std::string gas_string(int o2, int he)
{
	char buf[64];
	struct gasmix m = mix(o2, he);
	get_gas_string(&m, buf, sizeof(buf));
	return buf;
}

// The string comes from the heap and is freed here after copying. A null result becomes "(none)",
// so it cannot be mistaken for an empty one.
std::string dive_gas_string(const struct dive *d)
{
	char *s = get_dive_gas_string(d);
	std::string ret = s ? s : "(none)";
	free(s);
	return ret;
}

} // namespace

// Needs the tables as built in. The two tests after it add rows to the same global tables and do
// not take them out again, so this one has to run first.
TEST(KnownTypes, BuiltInRows)
{
	// Row 0 has an empty name, not a null one, so it counts as used and does not end the table.
	EXPECT_STREQ(tank_info[0].name, "");
	EXPECT_STREQ(tank_info[1].name, "10.0\u2113");
	EXPECT_EQ(tank_info[1].ml, 10000);
	int al80 = tank_row("AL80");
	ASSERT_EQ(al80, 7);
	// This row gives its size as cubic feet at a pressure in psi and leaves ml at 0; the metric
	// rows use ml and bar.
	EXPECT_EQ(tank_info[al80].cuft, 80);
	EXPECT_EQ(tank_info[al80].psi, 3000);
	EXPECT_EQ(tank_info[al80].ml, 0);
	int d7 = tank_row("D7 300 bar");
	ASSERT_EQ(d7, 30);
	EXPECT_EQ(tank_info[d7].ml, 14000);
	EXPECT_EQ(tank_info[d7].bar, 300);
	EXPECT_EQ(tank_row("D20 232 bar"), 37);
	// The last built-in row is 37, and rows count from 0.
	EXPECT_EQ(used_tank_rows(), 38);

	const char *ws[] = {"integrated", "belt", "ankle", "backplate", "clip-on"};
	for (int i = 0; i < 5; i++) {
		EXPECT_STREQ(ws_info[i].name, ws[i]);
		EXPECT_EQ(ws_info[i].grams, 0);
	}
	EXPECT_EQ(ws_info[5].name, nullptr);
}

TEST(KnownTypes, DescriptionsExtendTheTables)
{
	// The values are size in millilitres, working pressure in millibar and name. A name already in
	// the table leaves its row as it is, so ml stays 0.
	cylinder_type_t known = {{5000}, {100000}, "AL80"};
	add_cylinder_description(&known);
	EXPECT_EQ(tank_info[7].ml, 0);
	cylinder_type_t none = {{5000}, {100000}, nullptr};
	add_cylinder_description(&none);

	int first_free = used_tank_rows();
	cylinder_type_t steel = {{12000}, {232999}, "Steel 12"};
	add_cylinder_description(&steel);
	ASSERT_EQ(tank_row("Steel 12"), first_free);
	EXPECT_EQ(tank_info[first_free].ml, 12000);
	// Millibar are cut to whole bar, not rounded: 232999 gives 232.
	EXPECT_EQ(tank_info[first_free].bar, 232);
	EXPECT_EQ(tank_info[first_free].cuft, 0);
	EXPECT_EQ(tank_info[first_free].psi, 0);
	EXPECT_NE(tank_info[first_free].name, steel.description); // a copy
	// For cylinders the first size under a name stays, unlike the weights below.
	cylinder_type_t again = {{15000}, {300000}, "Steel 12"};
	add_cylinder_description(&again);
	EXPECT_EQ(tank_info[first_free].ml, 12000);
	EXPECT_EQ(used_tank_rows(), first_free + 1);

	weightsystem_t belt = {{4000}, "belt"};
	// A known weight name takes the new weight, even a built-in one that started at 0.
	add_weightsystem_description(&belt);
	EXPECT_EQ(ws_info[1].grams, 4000);
	weightsystem_t vest = {{2000}, "vest"};
	add_weightsystem_description(&vest);
	EXPECT_EQ(ws_row("vest"), 5);
	EXPECT_EQ(ws_info[5].grams, 2000);
	vest.weight.grams = 2500;
	add_weightsystem_description(&vest);
	EXPECT_EQ(ws_info[5].grams, 2500); // the latest weight wins
	EXPECT_EQ(ws_info[6].name, nullptr);
}

// Fills the remaining rows and then tries three more names, which must be dropped without writing
// past the end.
TEST(KnownTypes, FullTableIgnoresNewNames)
{
	std::vector<std::string> names;
	// The start value is read once, before the first insertion, so i names the row each filler
	// should get. The name lives for one pass only, which works because the table keeps a copy.
	for (int i = used_tank_rows(); i < MAX_TANK_INFO + 3; i++) {
		std::string name = "filler " + std::to_string(i);
		cylinder_type_t t = {{1000}, {1000}, name.c_str()};
		add_cylinder_description(&t);
	}
	EXPECT_EQ(used_tank_rows(), MAX_TANK_INFO);
	EXPECT_EQ(tank_row("filler 101"), -1);
}

TEST(Slots, EmptinessAndWeights)
{
	cylinder_t cyl = {};
	EXPECT_TRUE(cylinder_nodata(&cyl));
	EXPECT_TRUE(cylinder_none(&cyl));
	// Pressures from samples, a depth and a use do not count as cylinder data, so nodata stays
	// true. The stricter cylinder_none sees them.
	cyl.sample_start.mbar = 200000;
	cyl.depth.mm = 30000;
	cyl.cylinder_use = OXYGEN;
	EXPECT_TRUE(cylinder_nodata(&cyl));
	EXPECT_FALSE(cylinder_nosamples(&cyl));
	EXPECT_FALSE(cylinder_none(&cyl));
	cylinder_t gas_only = {};
	// Gas used for decompression alone is data, even a few millilitres.
	gas_only.deco_gas_used.mliter = 10;
	EXPECT_FALSE(cylinder_nodata(&gas_only));

	weightsystem_t ws[MAX_WEIGHTSYSTEMS] = {};
	EXPECT_TRUE(no_weightsystems(ws));
	// An empty description counts as no description, both for emptiness and in comparisons.
	ws[4].description = "";
	EXPECT_TRUE(weightsystem_none(&ws[4]));
	weightsystem_t other[MAX_WEIGHTSYSTEMS] = {};
	EXPECT_TRUE(weightsystems_equal(ws, other)); // "" equals none
	ws[2].weight.grams = 1500;
	ws[2].description = "belt";
	EXPECT_FALSE(no_weightsystems(ws));
	EXPECT_FALSE(weightsystems_equal(ws, other));
	other[2] = ws[2];
	EXPECT_TRUE(one_weightsystem_equal(&ws[2], &other[2]));

	TestDive d;
	EXPECT_EQ(total_weight(nullptr), 0u);
	// Slots 1 to 4 between the two weights are empty; the sum must not stop at the first gap.
	d->weightsystem[0].weight.grams = 2000;
	d->weightsystem[5].weight.grams = 1500;
	EXPECT_EQ(total_weight(d), 3500u);
}

// Each slot is marked by its number: slot i gets 100 + i permille. After removing slot 3, the
// value 104 sits in slot 3 and 119 in slot 18, and the last slot is empty.
TEST(Slots, RemoveMovesLaterSlotsDown)
{
	TestDive d;
	for (int i = 0; i < MAX_CYLINDERS; i++)
		d->cylinder[i].gasmix.o2.permille = 100 + i;
	remove_cylinder(d, 3);
	EXPECT_EQ(d->cylinder[2].gasmix.o2.permille, 102);
	EXPECT_EQ(d->cylinder[3].gasmix.o2.permille, 104);
	EXPECT_EQ(d->cylinder[18].gasmix.o2.permille, 119);
	EXPECT_TRUE(cylinder_none(&d->cylinder[19]));
	// With the last slot there is nothing to move down; it just has to end up empty.
	remove_cylinder(d, 19);
	EXPECT_TRUE(cylinder_none(&d->cylinder[19]));

	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++)
		d->weightsystem[i].weight.grams = 1000 * (i + 1);
	remove_weightsystem(d, 0);
	EXPECT_EQ(d->weightsystem[0].weight.grams, 2000);
	EXPECT_EQ(d->weightsystem[4].weight.grams, 6000);
	EXPECT_EQ(d->weightsystem[5].weight.grams, 0);
}

// Descriptions are owned by their slot. Removal frees the one in the removed slot and moves the
// later pointers down; the vacated slot must become null, or the dive would free one string twice.
TEST(Slots, RemovedSlotsTakeTheirDescriptionAlong)
{
	// The sanitizer's leak check fails the test when a removed description stays allocated.
	struct dive *d = alloc_dive();
	d->cylinder[1].type.description = strdup("D12");
	d->cylinder[2].type.description = strdup("AL80");
	d->weightsystem[0].description = strdup("belt");
	remove_cylinder(d, 1);
	EXPECT_STREQ(d->cylinder[1].type.description, "AL80");
	EXPECT_EQ(d->cylinder[2].type.description, nullptr);
	remove_weightsystem(d, 0);
	EXPECT_EQ(d->weightsystem[0].description, nullptr);
	free_test_dive(d);
}

TEST(Slots, RenumberRewritesSamplesAndGasChangesOfEveryComputer)
{
	struct dive *d = alloc_dive();
	// A second computer, chained by hand, shows that the whole list is walked and not just the
	// first entry.
	d->dc.next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	// Maps old slot numbers to new ones as if slot 2 were merged into slot 0: 0 and 1 stay, 2
	// becomes 0, and higher slots move down by one, so 3 becomes 2.
	int mapping[MAX_CYLINDERS];
	for (int i = 0; i < MAX_CYLINDERS; i++)
		mapping[i] = i == 2 ? 0 : i > 2 ? i - 1 : i;
	for (struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
		struct sample *s = prepare_sample(dc);
		s->sensor[0] = 3;
		s->sensor[1] = 2;
		finish_sample(dc);
		struct event *ev = add_event(dc, 60, 25, 0, 50, "gaschange");
		ev->gas.index = 2;
		ev = add_event(dc, 120, 8, 0, 0, "bookmark");
		ev->gas.index = 2;
	}
	cylinder_renumber(d, mapping);
	for (struct divecomputer *dc = &d->dc; dc; dc = dc->next) {
		EXPECT_EQ(dc->sample[0].sensor[0], 2);
		EXPECT_EQ(dc->sample[0].sensor[1], 0);
		EXPECT_EQ(dc->events->gas.index, 0);
		// Only gas changes name a cylinder.
		EXPECT_EQ(dc->events->next->gas.index, 2);
	}
	free_test_dive(d);
}

TEST(Slots, CylinderInUse)
{
	TestDive d;
	d->cylinder[0].gasmix = mix(320, 0);
	d->cylinder[1].gasmix = mix(500, 0);
	// Slot 2 lost 6 bar and counts as used; slot 3 lost 5 bar and does not, so a drop has to
	// exceed 5 bar. Slot 4 has its 10 bar drop in the sample pressures, which count as well.
	d->cylinder[2].start.mbar = 200000;
	d->cylinder[2].end.mbar = 194000;
	d->cylinder[3].start.mbar = 200000;
	d->cylinder[3].end.mbar = 195000;
	d->cylinder[4].sample_start.mbar = 100000;
	d->cylinder[4].sample_end.mbar = 90000;
	EXPECT_TRUE(is_cylinder_used(d, 0)); // the first gas, nothing says otherwise
	EXPECT_FALSE(is_cylinder_used(d, 1));
	EXPECT_TRUE(is_cylinder_used(d, 2));
	EXPECT_FALSE(is_cylinder_used(d, 3));
	EXPECT_TRUE(is_cylinder_used(d, 4));
	EXPECT_FALSE(is_cylinder_used(d, 5)); // empty slot

	// a gas change to slot 1 at the first sample makes slot 1 the first gas
	add_depth_sample(&d->dc, 0, 0);
	// The event's 2 counts cylinders from one and so names slot 1.
	add_event(&d->dc, 0, 25, 2, 50, "gaschange");
	EXPECT_FALSE(is_cylinder_used(d, 0));
	EXPECT_TRUE(is_cylinder_used(d, 1));

	// a second dive computer that starts on slot 0 uses it
	struct divecomputer *second = (struct divecomputer *)calloc(1, sizeof(*second));
	// The new computer has no gas change of its own, so it begins on slot 0.
	d->dc.next = second;
	EXPECT_TRUE(is_cylinder_used(d, 0));
	EXPECT_TRUE(has_gaschange_event(d, second, 0));
	EXPECT_FALSE(has_gaschange_event(d, &d->dc, 0));

	// closed circuit: the diluent and the oxygen cylinder
	second->divemode = CCR;
	d->cylinder[5].gasmix = mix(210, 0);
	d->cylinder[5].cylinder_use = DILUENT;
	d->cylinder[6].gasmix = mix(1000, 0);
	d->cylinder[6].cylinder_use = OXYGEN;
	EXPECT_TRUE(has_gaschange_event(d, second, 5));
	EXPECT_TRUE(has_gaschange_event(d, second, 6));
	EXPECT_FALSE(has_gaschange_event(d, second, 0));
}

// Oxygen is rounded to whole percent: 205 becomes EAN21 and 995 becomes EAN100, while air and pure
// oxygen get their names from the permille value. Helium with oxygen 0 is written with the 21% of
// air.
TEST(GasNames, SingleMix)
{
	struct {
		int o2, he;
		const char *name;
	} cases[] = {
	    {0, 0, "air"},	   {209, 0, "air"},	{210, 0, "air"},
	    {205, 0, "EAN21"},	   {320, 0, "EAN32"},	{1000, 0, "oxygen"},
	    {180, 450, "(18/45)"}, {0, 350, "(21/35)"}, {995, 0, "EAN100"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(gas_string(c.o2, c.he), c.name) << c.o2 << "/" << c.he;

	// Five bytes hold four characters and the terminator, so "EAN32" is cut to "EAN3".
	char small[5];
	struct gasmix ean32 = mix(320, 0);
	get_gas_string(&ean32, small, sizeof(small));
	EXPECT_STREQ(small, "EAN3");
	get_gas_string(&ean32, small, 0); // nothing written, nothing broken

	struct gasmix tx = mix(180, 450);
	EXPECT_STREQ(gasname(&tx), "(18/45)");
}

// One gas gives a single name; several give a range up to the richest mix, joined by an ellipsis
// character.
TEST(GasNames, GasesOfADive)
{
	TestDive d;
	EXPECT_EQ(dive_gas_string(d), "air"); // nothing used

	d->cylinder[0].gasmix = mix(0, 0);
	d->cylinder[0].type.size.mliter = 12000;
	EXPECT_EQ(dive_gas_string(d), "air");

	d->cylinder[0].gasmix = mix(320, 0);
	EXPECT_EQ(dive_gas_string(d), "32%");

	// slot 1 is breathed after a gas change
	d->cylinder[1].gasmix = mix(500, 0);
	add_event(&d->dc, 1200, 25, 2, 50, "gaschange");
	EXPECT_EQ(dive_gas_string(d), "32\u202650%");
	int o2, he, o2max;
	get_dive_gas(d, &o2, &he, &o2max);
	// o2 and he describe the bottom gas, and o2max is the highest oxygen share of the gases used.
	EXPECT_EQ(o2, 320);
	EXPECT_EQ(he, 0);
	EXPECT_EQ(o2max, 500);

	d->cylinder[0].gasmix = mix(180, 450);
	EXPECT_EQ(dive_gas_string(d), "18/45\u202650%");
	// Two slots with the same mix leave no range to show.
	d->cylinder[1].gasmix = mix(180, 450);
	EXPECT_EQ(dive_gas_string(d), "18/45");

	// With no cylinder used, helium stays at -1, which no real mix can have.
	TestDive none;
	get_dive_gas(none, &o2, &he, &o2max);
	EXPECT_EQ(o2, 0);
	EXPECT_EQ(he, -1);
	EXPECT_EQ(o2max, 0);
}

// Checks the real-gas model by limits and tolerances, since exact values would tie the test to its
// coefficients.
TEST(GasModel, CompressibilityPressureAndDensity)
{
	struct gasmix mixes[] = {mix(0, 0), mix(320, 0), mix(180, 450), mix(1000, 0), mix(0, 790)};
	// At zero pressure every gas behaves ideally, so the factor must be exactly 1.
	for (const auto &m : mixes)
		EXPECT_EQ(gas_compressibility_factor(&m, 0.0), 1.0);
	struct gasmix air = mix(0, 0);
	double z = gas_compressibility_factor(&air, 200.0);
	EXPECT_GT(z, 1.0);
	EXPECT_LT(z, 1.1);

	// With an unchanged volume the pressure has to come back, within 2%.
	for (double p : {1.0, 50.0, 232.0}) {
		for (const auto &m : mixes)
			EXPECT_NEAR(isothermal_pressure(&m, p, 12000, 12000), p, p * 0.02);
	}
	// twice the volume: below half the pressure for a gas with Z > 1 at that pressure
	double half = isothermal_pressure(&air, 200.0, 12000, 24000);
	// An ideal gas would give 200 × 12000 / 24000 = 100 bar. Air at 200 bar has Z above 1, which
	// puts less gas into the cylinder, so the result stays below that.
	EXPECT_LT(half, 100.0);
	EXPECT_GT(half, 95.0);

	// air at the surface weighs about 1.2 g/l, oxygen more, helium-rich mixes less
	EXPECT_NEAR(gas_density(&air, 1013), 1.2, 0.01);
	struct gasmix oxygen = mix(1000, 0), heliox = mix(210, 790);
	EXPECT_NEAR(gas_density(&oxygen, 1013), 1.331, 0.002);
	EXPECT_LT(gas_density(&heliox, 1013), 0.5);
	// 5065 mbar is five times 1013, and density grows almost in step with pressure.
	EXPECT_NEAR(gas_density(&air, 5065) / gas_density(&air, 1013), 5.0, 0.02);
}

TEST(ResetCylinders, FillsDepthsAndClearsUse)
{
	// The limits come from global preferences, which are put back at the end. The checks in
	// between are not fatal, so the last line is reached even after a failure.
	struct preferences saved = prefs;
	prefs.decopo2 = 1600;
	prefs.units.length = units::METERS;
	TestDive d;
	d->surface_pressure.mbar = 1013;
	d->cylinder[0].gasmix = mix(500, 0);
	d->cylinder[0].type.workingpressure.mbar = 232000;
	d->cylinder[0].gas_used.mliter = 1000;
	d->cylinder[0].deco_gas_used.mliter = 200;
	d->cylinder[1].gasmix = mix(320, 0);
	// A depth that is already set must be kept; only a slot with a gas and depth 0 gets a computed
	// one.
	d->cylinder[1].depth.mm = 12345;
	reset_cylinders(d, true);
	// 1600 × 1000 / 500 = 3200 mbar: 21640 mm, in 3 m steps
	EXPECT_EQ(d->cylinder[0].depth.mm, 21000);
	// With true as the second argument the cylinder is refilled: both pressures become the working
	// pressure and the gas used returns to 0.
	EXPECT_EQ(d->cylinder[0].start.mbar, 232000);
	EXPECT_EQ(d->cylinder[0].end.mbar, 232000);
	EXPECT_EQ(d->cylinder[0].gas_used.mliter, 0);
	EXPECT_EQ(d->cylinder[0].deco_gas_used.mliter, 0);
	EXPECT_EQ(d->cylinder[1].depth.mm, 12345);
	EXPECT_TRUE(cylinder_none(&d->cylinder[2]));
	EXPECT_EQ(d->cylinder[2].depth.mm, 0);

	// In feet the steps are 10 ft, or 3048 mm: 21640 / 3048 = 7.1, cut to 7. The depth goes back
	// to 0 first, or it would be kept.
	prefs.units.length = units::FEET;
	d->cylinder[0].depth.mm = 0;
	d->cylinder[0].start.mbar = 100000;
	// With false the pressures stay as they are and just the depth is filled in.
	reset_cylinders(d, false);
	EXPECT_EQ(d->cylinder[0].depth.mm, 21336); // 7 × 3048
	EXPECT_EQ(d->cylinder[0].start.mbar, 100000);
	prefs = saved;
}
