/*
 * Builds small dives in memory, runs the fix-up over them and checks which values it derives,
 * clears or leaves alone. Most cases take one path: TestDive makes the dive, add_profile appends
 * samples given as seconds and millimetres, further fields are set by hand, and fixup_dive then
 * rewrites the dive and its computers in place. Whatever the pass should take into account must
 * therefore be stored before the call. A few cases go to force_fixup_dive, per_cylinder_mean_depth
 * or update_setpoint_events directly, and the cubic feet case borrows the global parsing units for
 * a moment.
 */
#include "core/fixup.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/dive.h"
#include "core/parse-xml.h"
#include "divelog_helpers.h"

#include <dclib/parser.h>

namespace
{

const timestamp_t T0 = 1500000000;

TEST(Fixup, DurationAndMeanDepthFromSamples)
{
	TestDive d(T0);
	add_profile(&d->dc, {{0, 0}, {60, 2000}, {120, 2000}, {180, 0}});
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.duration.seconds, 180);
	// Each term is a 60 s segment times the average of its two end depths. The 90 is half the
	// duration, so that the integer division rounds to nearest: 240090 / 180 is 1333.8, cut to
	// 1333.
	EXPECT_EQ(d->dc.meandepth.mm, 1333); // (60000 + 120000 + 60000 + 90) / 180
	EXPECT_EQ(d->duration.seconds, 180);
	EXPECT_EQ(d->meandepth.mm, 1333);
	EXPECT_EQ(d->maxdepth.mm, 2000);
	EXPECT_NE(d->id, 0);
}

// With nothing deeper than 750 mm the samples give no time under water, so the 999 s and 444 mm
// set beforehand must survive instead of being replaced by figures from the profile.
TEST(Fixup, ShallowSamplesKeepStoredDurationAndMeanDepth)
{
	TestDive d(T0);
	d->dc.duration.seconds = 999;
	d->dc.meandepth.mm = 444;
	add_profile(&d->dc, {{0, 0}, {60, 750}, {120, 700}, {180, 0}});
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.duration.seconds, 999);
	EXPECT_EQ(d->dc.meandepth.mm, 444);
	// The test sets no duration on the dive itself, so this value has to come from the computer's
	// kept one.
	EXPECT_EQ(d->duration.seconds, 999);
}

TEST(Fixup, MissingDepthIsInterpolated)
{
	TestDive d(T0);
	// A depth of -1 stands for a missing one. The sample at 20 s lies halfway between 10 s and 30
	// s, so it gets 10000 + (20000 - 10000) × 10 / 20 = 15000.
	add_profile(&d->dc, {{10, 10000}, {20, -1}, {30, 20000}, {40, -1}});
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.sample[1].depth.mm, 15000);
	// No later depth: the previous one carries on.
	EXPECT_EQ(d->dc.sample[3].depth.mm, 20000);
}

// Only a change of temperature stays in the samples; a repeat becomes 0, which means no reading.
// The lowest reading, 289000, becomes the water temperature, and the highest survives as the
// dive's maximum.
TEST(Fixup, RepeatedTemperaturesAreCleared)
{
	TestDive d(T0);
	add_profile(&d->dc, {{0, 1000}, {60, 5000}, {120, 5000}, {180, 1000}});
	const unsigned int temps[] = {290000, 290000, 289000, 289000};
	for (int i = 0; i < 4; i++)
		d->dc.sample[i].temperature.mkelvin = temps[i];
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.sample[0].temperature.mkelvin, 290000u);
	EXPECT_EQ(d->dc.sample[1].temperature.mkelvin, 0u);
	EXPECT_EQ(d->dc.sample[2].temperature.mkelvin, 289000u);
	EXPECT_EQ(d->dc.sample[3].temperature.mkelvin, 0u);
	EXPECT_EQ(d->dc.watertemp.mkelvin, 289000u);
	EXPECT_EQ(d->watertemp.mkelvin, 289000u);
	EXPECT_EQ(d->mintemp.mkelvin, 289000u);
	EXPECT_EQ(d->maxtemp.mkelvin, 290000u);
}

TEST(Fixup, MaximumDepthRules)
{
	// In the first row the samples exceed the computer's 30000 by only 800 mm, so the computer
	// keeps its value, while the dive still takes the largest figure it meets, 30800. In the
	// second row the excess is 1500 mm and both follow the samples.
	struct Case {
		int stored_dc, stored_dive, sample_max, want_dc, want_dive;
	} cases[] = {
	    {30000, 20000, 30800, 30000, 30800}, // within 1 m: the computer keeps its value
	    {30000, 20000, 31500, 31500, 31500},
	    {30000, 35000, 30800, 30000, 35000}, // the dive keeps a larger value
	    {0, 0, 700, 0, 0},			 // at the surface nothing counts
	};
	for (const Case &c : cases) {
		TestDive d(T0);
		d->dc.maxdepth.mm = c.stored_dc;
		d->maxdepth.mm = c.stored_dive;
		add_profile(&d->dc, {{0, 0}, {600, c.sample_max}, {1200, 0}});
		fixup_dive(d.get());
		EXPECT_EQ(d->dc.maxdepth.mm, c.want_dc) << c.sample_max;
		EXPECT_EQ(d->maxdepth.mm, c.want_dive) << c.sample_max;
	}
}

// Zeros before the first real value are turned into -1, so that they cannot be read as a limit
// already reached. The zero in sample 3 follows the 3000 of sample 2 and is kept as a genuine
// zero.
TEST(Fixup, NdlBeforeFirstValueIsNotRecorded)
{
	TestDive d(T0);
	add_profile(&d->dc, {{0, 0}, {10, 3000}, {20, 6000}, {30, 6000}});
	for (int i = 0; i < 4; i++)
		d->dc.sample[i].ndl.seconds = 0;
	d->dc.sample[2].ndl.seconds = 3000;
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.sample[0].ndl.seconds, -1);
	EXPECT_EQ(d->dc.sample[1].ndl.seconds, -1);
	EXPECT_EQ(d->dc.sample[2].ndl.seconds, 3000);
	EXPECT_EQ(d->dc.sample[3].ndl.seconds, 0);
}

// A hand-entered start is dropped, that is set to 0, when it says much the same as the samples.
// Against the 200400 read from them, 200000 and 200900 differ by 400 and 500 mbar and are cleared;
// 201000 and 199000 differ by 600 and 1400 and stay. The end of 50000 is far from 60000 and stays
// in every case.
TEST(Fixup, ManualPressureRepeatingSamplesIsCleared)
{
	struct Case {
		int start, want_start;
	} cases[] = {{200000, 0}, {200900, 0}, {201000, 201000}, {199000, 199000}};
	for (const Case &c : cases) {
		TestDive d(T0);
		d->cylinder[0].type.size.mliter = 12000;
		d->cylinder[0].type.workingpressure.mbar = 232000;
		d->cylinder[0].start.mbar = c.start;
		d->cylinder[0].end.mbar = 50000;
		add_profile(&d->dc, {{0, 0}, {60, 5000}, {1200, 5000}, {1260, 0}});
		// The readings sit on the two samples at 5 m because pressures taken at the surface do not
		// count as a cylinder's first or last.
		add_sample_pressure(&d->dc.sample[1], 0, 200400);
		add_sample_pressure(&d->dc.sample[2], 0, 60000);
		fixup_dive(d.get());
		EXPECT_EQ(d->cylinder[0].sample_start.mbar, 200400);
		EXPECT_EQ(d->cylinder[0].sample_end.mbar, 60000);
		EXPECT_EQ(d->cylinder[0].start.mbar, c.want_start) << c.start;
		EXPECT_EQ(d->cylinder[0].end.mbar, 50000);
	}
}

TEST(Fixup, RepeatedSamplePressuresAreCleared)
{
	TestDive d(T0);
	// The whole profile is at 2 m, so the first reading is also the one the start is taken from,
	// and the later repeats carry nothing that must be kept.
	add_profile(&d->dc, {{0, 2000}, {10, 2000}, {20, 2000}, {30, 2000}});
	const int pressures[] = {200000, 200000, 199000, 199000};
	for (int i = 0; i < 4; i++)
		add_sample_pressure(&d->dc.sample[i], 0, pressures[i]);
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.sample[0].pressure[0].mbar, 200000);
	EXPECT_EQ(d->dc.sample[1].pressure[0].mbar, 0);
	EXPECT_EQ(d->dc.sample[2].pressure[0].mbar, 199000);
	EXPECT_EQ(d->dc.sample[3].pressure[0].mbar, 0);
}

// A start taken from a reading that repeats the one at the surface keeps that reading: the log
// written and read again, or exported, finds the same start in its samples.
TEST(Fixup, TheReadingAStartIsTakenFromStays)
{
	TestDive d(T0);
	add_profile(&d->dc, {{0, 0}, {20, 3000}, {60, 10000}, {120, 20000}, {180, 20000}});
	const int pressures[] = {200000, 200000, 200000, 170000, 170000};
	for (int i = 0; i < 5; i++)
		add_sample_pressure(&d->dc.sample[i], 0, pressures[i]);
	fixup_dive(d.get());
	EXPECT_EQ(d->cylinder[0].sample_start.mbar, 200000);
	// Sample 1 repeats sample 0 but is the first reading below the surface, hence the source of
	// the start, and stays. Samples 2 and 4 are ordinary repeats and go to 0.
	const int kept[] = {200000, 200000, 0, 170000, 0};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(d->dc.sample[i].pressure[0].mbar, kept[i]) << "sample " << i;
	// A second fix-up (the dive edited) keeps them as they are.
	fixup_dive(d.get());
	// Sample 1 must be recognised as the start again although it still equals sample 0. With
	// sample 2 already cleared, losing it would move the start to the 170000 at 120 s.
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(d->dc.sample[i].pressure[0].mbar, kept[i]) << "sample " << i;
}

TEST(Fixup, FirstAndLastPressuresBelowTheSurfacePerCylinder)
{
	TestDive d(T0);
	// The only reading of cylinder 2 belongs to the sample without a depth, so depths have to be
	// filled in before pressures are gathered; otherwise that cylinder would not get its 150000.
	add_profile(&d->dc, {{0, 0}, {60, 5000}, {120, -1}, {180, 20000}, {240, 20000}, {300, 500}});
	// Per sample: (cylinder, mbar) of reading 0 and of reading 1.
	const int readings[][4] = {{0, 210000, 1, 0},	   {0, 200000, 1, 180000}, {2, 150000, 1, 170000},
				   {0, 190000, 0, 185000}, {0, 190000, 0, 185000}, {0, 100000, 1, 90000}};
	for (int i = 0; i < 6; i++) {
		for (int j = 0; j < 2; j++) {
			d->dc.sample[i].sensor[j] = readings[i][2 * j];
			d->dc.sample[i].pressure[j].mbar = readings[i][2 * j + 1];
		}
	}
	// An end that is already stored wins over the samples, whose last reading for cylinder 1 below
	// the surface is 170000.
	d->cylinder[1].sample_end.mbar = 123000;
	fixup_dive(d.get());

	// The missing depth, filled in, is below the surface; the first and last samples are not.
	EXPECT_EQ(d->dc.sample[2].depth.mm, 12500);
	// Cylinder 0 starts at 200000, not at the surface reading of 210000, and ends at the 190000 of
	// sample 4: where one sample has two readings for the same cylinder, reading 0 decides.
	// Cylinder 2 is read once, so start and end are equal, and cylinder 3 has no reading and stays
	// at 0.
	struct {
		int start, end;
	} want[] = {{200000, 190000}, {180000, 123000}, {150000, 150000}, {0, 0}};
	for (int c = 0; c < 4; c++) {
		EXPECT_EQ(d->cylinder[c].sample_start.mbar, want[c].start) << "cylinder " << c;
		EXPECT_EQ(d->cylinder[c].sample_end.mbar, want[c].end) << "cylinder " << c;
	}
	// Repeats are cleared from the samples, after counting as the last pressure.
	EXPECT_EQ(d->dc.sample[3].pressure[0].mbar, 190000);
	EXPECT_EQ(d->dc.sample[4].pressure[0].mbar, 0);
	EXPECT_EQ(d->dc.sample[4].pressure[1].mbar, 0);
}

// The number in a name is the free gas in cubic feet at working pressure: 11.1 l at 207 bar hold
// about 2268 l, which is 80 cubic feet. The letters depend on the pressure, and a pressure that
// fits no standard class leaves the description null.
TEST(Fixup, StandardCylinderNames)
{
	struct Case {
		int ml, mbar;
		const char *want;
	} cases[] = {
	    {11100, 207000, "AL80"},  // 3002 psi
	    {15200, 237300, "HP126"}, // 3442 psi
	    {13000, 182000, "LP82"},  // 2640 psi
	    {10000, 262000, "HP91+"}, // 3800 psi
	    {12000, 232000, nullptr}, // 3365 psi: no standard name
	};
	for (const Case &c : cases) {
		TestDive d(T0);
		d->cylinder[0].type.size.mliter = c.ml;
		d->cylinder[0].type.workingpressure.mbar = c.mbar;
		fixup_dive(d.get());
		if (c.want)
			EXPECT_STREQ(d->cylinder[0].type.description, c.want) << c.ml;
		else
			EXPECT_EQ(d->cylinder[0].type.description, nullptr) << c.ml;
	}
}

TEST(Fixup, ExistingCylinderDescriptionIsKept)
{
	TestDive d(T0);
	// Size and pressure are those that yield AL80 in the table above, so only the existing text
	// keeps that name from being filled in.
	d->cylinder[0].type.size.mliter = 11100;
	d->cylinder[0].type.workingpressure.mbar = 207000;
	d->cylinder[0].type.description = strdup("my tank");
	fixup_dive(d.get());
	EXPECT_STREQ(d->cylinder[0].type.description, "my tank");
}

// An event is redundant when one with the same name and value came at most 60 s before: 100 and
// 160 collapse into one, 100 and 161 do not. The gap needs more than 32 bits, since INT_MAX -
// INT_MIN would wrap to -1 and look like a repeat.
TEST(Fixup, RepeatedEventsWithinAMinuteAreRemoved)
{
	struct Case {
		const char *name;
		int first, second, value, want_events;
	} cases[] = {
	    {"ascent", 100, 130, 0, 1},
	    {"ascent", 100, 160, 0, 1},
	    {"ascent", 100, 161, 0, 2},
	    {"bookmark", 100, 130, 0, 2}, // bookmarks are never redundant
	    {"heading", 100, 130, 0, 2},
	    {"ascent", 100, 130, 1, 2}, // a different value is news
	    {"ascent", -10, 20, 0, 1},	// an event before the start
	    // a damaged log: times at the ends of their range are far apart
	    {"ascent", 10, INT_MIN, 0, 2},
	    {"ascent", INT_MIN, INT_MAX, 0, 2},
	    {"ascent", -1, INT_MAX, 0, 2},
	};
	for (const Case &c : cases) {
		TestDive d(T0);
		add_profile(&d->dc, {{0, 0}, {600, 10000}, {1200, 0}});
		// Times go in as unsigned, so -10 is passed as its wrapped value and has to be read back
		// as signed for the 30 s gap to 20 to be seen.
		add_event(&d->dc, (unsigned)c.first, 0, 0, 0, c.name);
		add_event(&d->dc, (unsigned)c.second, 0, 0, c.value, c.name);
		fixup_dive(d.get());
		EXPECT_EQ(count_events(&d->dc), c.want_events) << c.name << " " << c.first << " " << c.second;
	}
}

// The event value is the oxygen percentage, and the cylinder with the smallest squared distance in
// permille is chosen. For 18 % that is air, with 29 × 29 = 841, against 450 × 450 = 202500 for the
// trimix.
TEST(Fixup, GasChangeWithoutCylinderFindsNearestMix)
{
	TestDive d(T0);
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.description = strdup("air tank");
	d->cylinder[1].gasmix.o2.permille = 320;
	d->cylinder[1].type.size.mliter = 12000;
	d->cylinder[2].gasmix.o2.permille = 180;
	d->cylinder[2].gasmix.he.permille = 450;
	d->cylinder[2].type.size.mliter = 12000;
	add_profile(&d->dc, {{0, 0}, {600, 30000}, {1200, 0}});
	add_event(&d->dc, 300, SAMPLE_EVENT_GASCHANGE, 0, 32, "gaschange");
	add_event(&d->dc, 400, SAMPLE_EVENT_GASCHANGE, 0, 18, "gaschange"); // 18 % without helium
	fixup_dive(d.get());
	const struct event *ev = d->dc.events;
	ASSERT_NE(ev, nullptr);
	EXPECT_EQ(ev->gas.index, 1);
	EXPECT_EQ(ev->value, 32);
	EXPECT_EQ(ev->type, SAMPLE_EVENT_GASCHANGE);
	ev = ev->next;
	ASSERT_NE(ev, nullptr);
	// Nearest is the trimix or air; air (209/0) is nearer to 180/0 than 180/450.
	EXPECT_EQ(ev->gas.index, 0);
	// The value is rewritten from the cylinder that was found: 209 permille rounds to 21 and
	// replaces the 18 of the log.
	EXPECT_EQ(ev->value, 21);
}

// The trimix is picked although an empty slot, which reads as air, would be nearer to 180/0, so
// empty slots are no candidates. The plain type has room for oxygen only; the event therefore
// changes type and carries the helium percentage in its upper 16 bits.
TEST(Fixup, GasChangeToTrimixBecomesTypeWithHelium)
{
	TestDive d(T0);
	d->cylinder[0].gasmix.o2.permille = 180;
	d->cylinder[0].gasmix.he.permille = 450;
	d->cylinder[0].type.size.mliter = 12000;
	add_profile(&d->dc, {{0, 0}, {600, 30000}, {1200, 0}});
	add_event(&d->dc, 300, SAMPLE_EVENT_GASCHANGE, 0, 18, "gaschange");
	fixup_dive(d.get());
	ASSERT_NE(d->dc.events, nullptr);
	EXPECT_EQ(d->dc.events->type, SAMPLE_EVENT_GASCHANGE2);
	EXPECT_EQ(d->dc.events->value, 18 + 45 * 65536);
}

TEST(Fixup, GasChangeMatchingNoCylinderIsDropped)
{
	TestDive d(T0);
	// No cylinder is described, so the gas change has nothing to refer to and is unlinked, which
	// makes the bookmark the head of the list.
	add_profile(&d->dc, {{0, 0}, {600, 30000}, {1200, 0}});
	add_event(&d->dc, 300, SAMPLE_EVENT_GASCHANGE, 0, 50, "gaschange");
	add_event(&d->dc, 310, 0, 0, 0, "bookmark");
	fixup_dive(d.get());
	ASSERT_EQ(count_events(&d->dc), 1);
	EXPECT_STREQ(d->dc.events->name, "bookmark");
}

TEST(Fixup, SalinityAndSurfacePressureMeans)
{
	TestDive d(T0);
	// A value this small is taken as the part above 10000, so 300 becomes 10300.
	d->dc.salinity = 300;
	fixup_dive(d.get());
	EXPECT_EQ(d->dc.salinity, 10300);
	EXPECT_EQ(d->salinity, 10300);

	TestDive two(T0);
	two->dc.salinity = 10000;
	two->dc.surface_pressure.mbar = 1000;
	// calloc leaves the other fields of the second computer at zero, so only the two values set
	// below take part in the means.
	two->dc.next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	two->dc.next->salinity = 10301;
	two->dc.next->surface_pressure.mbar = 1013;
	fixup_dive(two.get());
	EXPECT_EQ(two->salinity, 10151);	     // (20301 + 1) / 2
	EXPECT_EQ(two->surface_pressure.mbar, 1007); // (2013 + 1) / 2
}

TEST(Fixup, AirTemperatureMeanOverComputers)
{
	TestDive d(T0);
	d->dc.airtemp.mkelvin = 300000;
	d->dc.next = (struct divecomputer *)calloc(1, sizeof(struct divecomputer));
	d->dc.next->airtemp.mkelvin = 301001;
	fixup_dive(d.get());
	EXPECT_EQ(dc_airtemp(&d->dc), 300501u);
	EXPECT_EQ(d->airtemp.mkelvin, 300501u);
	// The dive's temperature equals the mean of its computers, (601001 + 1) / 2 = 300501, so it is
	// derived data and is cleared again.
	un_fixup_airtemp(d.get());
	EXPECT_EQ(d->airtemp.mkelvin, 0u);
}

TEST(Fixup, ForceFixupRecomputesFromSamples)
{
	TestDive d(T0);
	add_profile(&d->dc, {{0, 0}, {60, 20000}, {600, 20000}, {660, 0}});
	fixup_dive(d.get());
	ASSERT_EQ(d->maxdepth.mm, 20000);
	// Cut the profile as a split does: the stored values must follow the samples.
	d->dc.samples = 2;
	d->dc.sample[1].depth.mm = 12000;
	// A plain fix-up would not do here: it keeps a larger maximum already stored in the dive, so
	// the old 20000 would remain after the cut.
	force_fixup_dive(d.get());
	EXPECT_EQ(d->maxdepth.mm, 12000);
	EXPECT_EQ(d->dc.maxdepth.mm, 12000);
	EXPECT_EQ(d->duration.seconds, 60);
}

// There are no samples to recompute from, so the stored temperature and duration must come through
// the forced pass unchanged.
TEST(Fixup, ForceFixupRestoresWhatCannotBeDerived)
{
	TestDive d(T0);
	d->dc.watertemp.mkelvin = 288000;
	d->watertemp.mkelvin = 288000;
	d->duration.seconds = 2400;
	force_fixup_dive(d.get());
	EXPECT_EQ(d->dc.watertemp.mkelvin, 288000u);
	EXPECT_EQ(d->watertemp.mkelvin, 288000u);
	EXPECT_EQ(d->duration.seconds, 2400);
}

TEST(Fixup, KeepsAnExistingId)
{
	TestDive d(T0);
	int id = d->id;
	fixup_dive(d.get());
	EXPECT_EQ(d->id, id);
	// Zero stands for no id, so the next fix-up has to hand out a new one.
	d->id = 0;
	fixup_dive(d.get());
	EXPECT_NE(d->id, 0);
}

TEST(Fixup, CubicFeetDocumentGivesWaterCapacity)
{
	struct units saved = xml_parsing_units;
	// The fix-up reads this global to decide whether a size is free gas or water capacity, so it
	// is set before the call and restored before the checks, to keep the other tests unaffected.
	xml_parsing_units.volume = units::CUFT;
	TestDive d(T0);
	d->cylinder[0].type.size.mliter = 80000;	   // 80 cuft of free gas, in thousandths
	d->cylinder[0].type.workingpressure.mbar = 206843; // 3000 psi
	fixup_dive(d.get());
	xml_parsing_units = saved;
	// 80 cubic feet are about 2265 l, and 206.843 bar are 204.1 atm, which gives roughly 11097 ml.
	// The name is looked up from this converted size, so the conversion has to come first.
	EXPECT_NEAR(d->cylinder[0].type.size.mliter, 11100, 20);
	EXPECT_STREQ(d->cylinder[0].type.description, "AL80");
}

TEST(Fixup, PerCylinderMeanDepthFollowsGasChanges)
{
	TestDive d(T0);
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.description = strdup("back gas");
	d->cylinder[1].gasmix.o2.permille = 500;
	d->cylinder[1].type.size.mliter = 7000;
	add_profile(&d->dc, {{0, 0}, {100, 20000}, {200, 20000}, {300, 6000}, {400, 6000}, {500, 0}});
	add_event(&d->dc, 250, SAMPLE_EVENT_GASCHANGE, 0, 50, "gaschange");
	// The fix-up must run before the means are computed, because it gives the gas change its
	// cylinder.
	fixup_dive(d.get());
	int mean[20], duration[20];
	// The gas change falls inside the segment from 200 s to 300 s, which is split at 250 s and an
	// interpolated 13 m: cylinder 0 gets the average of 20 and 13 m, cylinder 1 that of 13 and 6
	// m. Half the duration, 125, is added for rounding.
	per_cylinder_mean_depth(d.get(), &d->dc, mean, duration);
	EXPECT_EQ(duration[0], 250);
	EXPECT_EQ(duration[1], 250);
	// 0-100: 10 m, 100-200: 20 m, 200-250: 16.5 m
	EXPECT_EQ(mean[0], (100 * 10000 + 100 * 20000 + 50 * 16500 + 125) / 250);
	// 250-300: 9.5 m, 300-400: 6 m, 400-500: 3 m
	EXPECT_EQ(mean[1], (50 * 9500 + 100 * 6000 + 100 * 3000 + 125) / 250);
}

// Depth × time passes 32 bits on long deep dives, both summed over many samples and in one step.
TEST(Fixup, PerCylinderMeanDepthOfLongDives)
{
	// Descent and ascent take 60 s each at half the bottom depth. The second row sums to 36000 ×
	// 60000 + 2 × 60 × 30000 = 2163600000, already above INT_MAX, and divided by 36120 s gives
	// 59900.
	struct {
		int step, bottom, end, mean;
	} cases[] = {
	    {60, 50000, 108060, 49972},	  // 30 h at 50 m, a sample a minute
	    {36000, 60000, 36060, 59900}, // 10 h at 60 m between two samples
	};
	for (const auto &c : cases) {
		TestDive d(T0);
		d->cylinder[0].type.size.mliter = 12000;
		add_profile(&d->dc, {{0, 0}});
		for (int t = 60; t <= c.end; t += c.step)
			add_profile(&d->dc, {{t, c.bottom}});
		add_profile(&d->dc, {{c.end + 60, 0}});
		fixup_dive(d.get());
		EXPECT_EQ(d->dc.meandepth.mm, c.mean) << c.step;
		EXPECT_EQ(d->meandepth.mm, c.mean) << c.step;
		int mean[20], duration[20];
		per_cylinder_mean_depth(d.get(), &d->dc, mean, duration);
		EXPECT_EQ(duration[0], c.end + 60) << c.step;
		EXPECT_EQ(mean[0], c.mean) << c.step;
	}
}

// A damaged file may hold depths at the limit of their field: two of them summed pass 32 bits.
TEST(Fixup, MeanDepthOfDepthsAtTheirLimit)
{
	TestDive d(T0);
	d->cylinder[0].type.size.mliter = 12000;
	add_profile(&d->dc, {{0, 0}, {60, INT_MAX}, {120, INT_MAX}, {180, 0}});
	fixup_dive(d.get());
	// (60 × INT_MAX / 2 + 60 × INT_MAX + 60 × INT_MAX / 2 + 90) / 180
	const int mean = 1431655765;
	EXPECT_EQ(d->dc.duration.seconds, 180);
	// This is two thirds of INT_MAX, 1431655764.67, rounded to nearest.
	EXPECT_EQ(d->dc.meandepth.mm, mean);
	EXPECT_EQ(d->dc.maxdepth.mm, INT_MAX);
	int means[20], durations[20];
	per_cylinder_mean_depth(d.get(), &d->dc, means, durations);
	EXPECT_EQ(durations[0], 180);
	EXPECT_EQ(means[0], mean);
}

TEST(Fixup, SetpointEventAtStart)
{
	TestDive d(T0);
	d->dc.divemode = CCR;
	add_profile(&d->dc, {{0, 0}, {600, 10000}, {1200, 0}});
	update_setpoint_events(d.get(), &d->dc);
	ASSERT_NE(d->dc.events, nullptr);
	EXPECT_STREQ(d->dc.events->name, "SP change");
	EXPECT_EQ(d->dc.events->time.seconds, 0);
	EXPECT_EQ(d->dc.events->type, SAMPLE_EVENT_PO2);
	// A second run updates the event instead of adding another.
	d->dc.divemode = OC;
	update_setpoint_events(d.get(), &d->dc);
	EXPECT_EQ(count_events(&d->dc), 1);
	// Open circuit has no setpoint, so the event already there is set to 0 rather than removed.
	EXPECT_EQ(d->dc.events->value, 0);
}

} // namespace
