#include "core/derived.h"
#include "core/deco.h"
#include "core/dive.h"
#include "core/divelist.h"

#include <gtest/gtest.h>

#include <math.h>
#include <memory>
#include <vector>

namespace
{

// A dive with a first dive computer built from (time, depth, setpoint) points.
struct TestDive {
	struct dive d = {};
	std::vector<struct sample> samples;

	TestDive(timestamp_t when, std::vector<std::tuple<int, int, int>> points = {})
	{
		d.when = when;
		d.dc.when = when;
		d.surface_pressure.mbar = 1013;
		d.salinity = 10000;
		for (auto [t, depth, setpoint] : points) {
			struct sample s = {};
			s.time.seconds = t;
			s.depth.mm = depth;
			s.setpoint.mbar = setpoint;
			samples.push_back(s);
		}
		d.dc.sample = samples.data();
		d.dc.samples = d.dc.alloc_samples = (int)samples.size();
		if (!samples.empty())
			d.duration.seconds = d.dc.duration.seconds = samples.back().time.seconds;
	}
	~TestDive() { free_events(d.dc.events); }
	TestDive(const TestDive &) = delete;
};

// A closed-circuit stretch at the surface with a fixed setpoint: the pO2 is the setpoint.
std::vector<std::tuple<int, int, int>> ccr(int seconds, int setpoint)
{
	return {{0, 0, setpoint}, {seconds, 0, setpoint}};
}

class TableTest : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		dive_table.dives = saved_dives;
		dive_table.nr = saved_nr;
	}
	void use_table(std::vector<struct dive *> dives)
	{
		table = std::move(dives);
		dive_table.dives = table.data();
		dive_table.nr = (int)table.size();
	}
	std::vector<struct dive *> table;
	struct dive **saved_dives = dive_table.dives;
	int saved_nr = dive_table.nr;
};

TEST(Derived, DiveWithoutSamples)
{
	TestDive t(1000);
	EXPECT_EQ(calculate_otu(&t.d), 0);
	EXPECT_EQ(calculate_cns_dive(&t.d), 0.0);
}

TEST(Derived, SingleDiveCnsUsesTheLimitTable)
{
	struct Case {
		int po2, seconds;
		double cns;
	} cases[] = {
	    {1300, 3600, 3600.0 / 10800 * 100}, // 33.3 %
	    {1450, 1800, 25.0},			// the 1500 row
	    {1500, 1800, 25.0},
	    {1700, 1800, 1800.0 / 2700 * 100}, // above the table: the 1600 row
	    {1600, 2700, 100.0},
	    {550, 1800, 1800.0 / 43200 * 100}, // 500 to 600: the 600 row
	    {500, 1800, 1800.0 / 43200 * 100},
	    {499, 1800, 0.0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "pO2 " << c.po2);
		TestDive t(1000, ccr(c.seconds, c.po2));
		EXPECT_NEAR(calculate_cns_dive(&t.d), c.cns, 1e-9);
	}
	TestDive t(1000, ccr(3600, 1300));
	EXPECT_EQ(calculate_cns(&t.d), 33);
	EXPECT_EQ(t.d.cns, 33);
}

TEST(Derived, Otu)
{
	struct Case {
		int po2, seconds, otu;
	} cases[] = {
	    {1500, 1800, 60}, // one unit per minute at 1.5 bar
	    {1000, 3000, 56}, // 0.5^0.83 * 100 = 56.3
	    {500, 3600, 0},
	    {400, 3600, 0},
	};
	for (const Case &c : cases) {
		TestDive t(1000, ccr(c.seconds, c.po2));
		EXPECT_EQ(calculate_otu(&t.d), c.otu) << "pO2 " << c.po2;
	}
}

TEST(Derived, OpenCircuitOxygenFollowsGasChanges)
{
	// 30 m in fresh water: 1013 + 2943 mbar = 3.905 atm; EAN32 gives 1250 mbar of oxygen (the
	// 1300 row), air 816 mbar (the 900 row). Each interval counts with its later sample.
	TestDive t(1000, {{0, 30000, 0}, {600, 30000, 0}, {1800, 30000, 0}});
	t.d.cylinder[0].gasmix.o2.permille = 320;
	t.d.cylinder[1].gasmix.o2.permille = 0; // air
	struct event *ev = add_event(&t.d.dc, 601, 25, 2, 21, "gaschange");
	ASSERT_NE(ev, nullptr);
	ASSERT_EQ(ev->gas.index, 1);

	duration_t at;
	at.seconds = 600;
	EXPECT_EQ(active_o2(&t.d, &t.d.dc, at), 320);
	at.seconds = 601;
	EXPECT_EQ(active_o2(&t.d, &t.d.dc, at), 209);
	EXPECT_NEAR(calculate_cns_dive(&t.d), 600.0 / 10800 * 100 + 1200.0 / 21600 * 100, 1e-9);
	double otu = pow(0.75, 0.83) * 600 / 30 + pow(0.316, 0.83) * 1200 / 30;
	EXPECT_EQ(calculate_otu(&t.d), (int)lrint(otu));
}

// OTU and CNS summed sample by sample from their definitions: the gas found afresh for each
// sample's time, the exposure of each pO2 computed on its own.
void exposure_by_definition(const struct dive *d, double *otu, double *cns)
{
	static const struct {
		int po2, single;
	} rows[] = {{600, 720 * 60},  {700, 570 * 60},	{800, 450 * 60},  {900, 360 * 60},
		    {1000, 300 * 60}, {1100, 240 * 60}, {1200, 210 * 60}, {1300, 180 * 60},
		    {1400, 150 * 60}, {1500, 120 * 60}, {1600, 45 * 60}};
	*otu = *cns = 0.0;
	for (int i = 1; i < d->dc.samples; i++) {
		const struct sample *s = &d->dc.sample[i];
		int t = s->time.seconds - s[-1].time.seconds;
		int po2 = s->setpoint.mbar;
		if (!po2) {
			struct gasmix gas;
			get_gas_at_time(d, &d->dc, s->time, &gas);
			po2 = (int)lrint(get_o2(&gas) * depth_to_atm(s->depth.mm, d));
		}
		if (po2 < 500)
			continue;
		*otu += pow((po2 - 500) / 1000.0, 0.83) * t / 30.0;
		int single = rows[10].single;
		for (const auto &row : rows) {
			if (row.po2 >= po2) {
				single = row.single;
				break;
			}
		}
		*cns += (double)t / single * 100;
	}
}

TEST(Derived, ExposureEqualsTheSampleBySampleDefinition)
{
	// Gas changes on and between samples, a setpoint stretch, an event that is no gas change,
	// a sample whose time goes back, and depths whose pO2 lies above every tabled one.
	TestDive t(1000, {{0, 0, 0},
			  {20, 6000, 0},
			  {60, 21000, 0},
			  {95, 33000, 0},
			  {160, 40000, 0},
			  {300, 40000, 0},
			  {301, 38123, 0},
			  {420, 30000, 1300},
			  {500, 30000, 1300},
			  {510, 24000, 0},
			  {505, 21000, 0},
			  {700, 21000, 0},
			  {900, 9000, 0},
			  {1000, 6000, 0},
			  {1400, 6000, 0},
			  {1500, 90000, 0},
			  {1600, 3000, 0},
			  {1700, 0, 0}});
	struct {
		int o2, he;
	} mixes[] = {{210, 350}, {0, 0}, {500, 0}, {1000, 0}};
	for (int i = 0; i < 4; i++) {
		t.d.cylinder[i].gasmix.o2.permille = mixes[i].o2;
		t.d.cylinder[i].gasmix.he.permille = mixes[i].he;
	}
	struct {
		int time, cylinder;
		const char *name;
	} events[] = {{0, 0, "gaschange"},   {59, 1, "gaschange"},  {60, 2, "bookmark"},
		      {300, 3, "gaschange"}, {350, 2, "gaschange"}, {506, 3, "gaschange"},
		      {900, 2, "gaschange"}, {1450, 3, "gaschange"}};
	for (const auto &e : events) {
		struct event *ev = add_event(&t.d.dc, e.time, 25, e.cylinder + 1, 0, e.name);
		ASSERT_NE(ev, nullptr);
		ev->gas.index = e.cylinder;
	}
	t.d.salinity = 10300;

	double otu, cns;
	exposure_by_definition(&t.d, &otu, &cns);
	EXPECT_GT(otu, 0.0);
	EXPECT_EQ(calculate_cns_dive(&t.d), cns);
	EXPECT_EQ(calculate_otu(&t.d), (int)lrint(otu));
	update_cylinder_related_info(&t.d);
	EXPECT_EQ(t.d.otu, (int)lrint(otu));
	EXPECT_EQ(t.d.cns, (int)lrint(cns));
	EXPECT_EQ(t.d.maxcns, (int)lrint(cns));

	// Known CNS values are kept while the OTU is computed again.
	t.d.otu = 0;
	t.d.maxcns = 0;
	t.d.cns = 7;
	update_cylinder_related_info(&t.d);
	EXPECT_EQ(t.d.otu, (int)lrint(otu));
	EXPECT_EQ(t.d.maxcns, 7);
}

TEST(Derived, Sac)
{
	TestDive t(1000, {{0, 0, 0}, {3600, 0, 0}});
	t.d.meandepth.mm = 10000;
	cylinder_t *cyl = &t.d.cylinder[0];
	cyl->type.size.mliter = 12000;
	cyl->type.workingpressure.mbar = 232000;
	cyl->start.mbar = 200000;
	cyl->end.mbar = 100000;
	// About 1185 l of air as an ideal gas, a little less as a real one.
	double airuse = calculate_airuse(&t.d);
	EXPECT_GT(airuse, 1050);
	EXPECT_LT(airuse, 1190);
	int sac = calculate_sac(&t.d);
	EXPECT_NEAR(sac, airuse / (1994 / 1013.0) / 60 * 1000, 1); // 10 m of fresh water

	// The pressures seen in the samples stand in for missing entered ones.
	cyl->start.mbar = 0;
	cyl->sample_start.mbar = 200000;
	EXPECT_EQ(calculate_sac(&t.d), sac);

	struct Case {
		const char *what;
		int end, duration, meandepth;
	} zero_cases[] = {
	    {"no end pressure", 0, 3600, 10000},
	    {"end above start", 210000, 3600, 10000},
	    {"no duration", 100000, 0, 10000},
	    {"no mean depth", 100000, 3600, 0},
	};
	for (const Case &c : zero_cases) {
		cyl->end.mbar = c.end;
		t.d.duration.seconds = c.duration;
		t.d.meandepth.mm = c.meandepth;
		EXPECT_EQ(calculate_sac(&t.d), 0) << c.what;
	}
}

TEST(Derived, UpdateKeepsAnExistingMaximumCns)
{
	TestDive t(1000, ccr(3600, 1300));
	t.d.maxcns = 80;
	update_cylinder_related_info(&t.d);
	EXPECT_EQ(t.d.maxcns, 80);
	EXPECT_EQ(t.d.otu, (int)lrint(pow(0.8, 0.83) * 120));

	TestDive u(1000, ccr(3600, 1300));
	update_cylinder_related_info(&u.d);
	EXPECT_EQ(u.d.maxcns, 33);
	EXPECT_EQ(u.d.cns, 33);

	// A dive whose CNS is already known keeps it.
	TestDive v(1000, ccr(3600, 1300));
	v.d.cns = 12;
	EXPECT_EQ(calculate_cns(&v.d), 12);
	update_cylinder_related_info(nullptr);
}

const timestamp_t T0 = 1500000000;

TEST_F(TableTest, CnsOfEarlierDivesDecays)
{
	// 90 minutes at 1.3 bar: 50 %.
	TestDive a(T0, ccr(5400, 1300));
	struct Case {
		const char *what;
		timestamp_t start; // after a's end
		int expected;
	} cases[] = {
	    {"90 minutes later: half", 5400, 25},
	    {"three hours later: a quarter", 10800, 12}, // 12.5 rounds to even
	    {"12 hours later", 43200, 0},		 // 50 / 2^8 = 0.2
	    {"overlapping: no surface time", -1800, 50},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		TestDive b(T0 + 5400 + c.start);
		use_table({&a.d, &b.d});
		EXPECT_EQ(calculate_cns(&b.d), c.expected);
	}

	// 13 hours after a, a dive in between links the chain back to a: 5.56 % of its own
	// alone would give 2.38 after the 6600 s interval, a's remainder lifts it to 2.51.
	TestDive late(T0 + 5400 + 46800);
	TestDive mid(T0 + 5400 + 46800 - 7200, ccr(600, 1300));
	use_table({&mid.d, &late.d});
	EXPECT_EQ(calculate_cns(&late.d), 2);
	late.d.cns = 0;
	use_table({&a.d, &mid.d, &late.d});
	EXPECT_EQ(calculate_cns(&late.d), 3);
}

TEST_F(TableTest, CnsChainStaysInTheTrip)
{
	dive_trip_t trip = {}, other = {};
	TestDive a(T0, ccr(5400, 1300)), b(T0 + 10800);
	use_table({&a.d, &b.d});

	b.d.divetrip = &trip;
	EXPECT_EQ(calculate_cns(&b.d), 0) << "a is in no trip";
	b.d.cns = 0;
	a.d.divetrip = &other;
	EXPECT_EQ(calculate_cns(&b.d), 0) << "a is in another trip";
	b.d.cns = 0;
	a.d.divetrip = &trip;
	EXPECT_EQ(calculate_cns(&b.d), 25);
	// A dive outside any trip counts every earlier dive.
	b.d.cns = 0;
	b.d.divetrip = nullptr;
	EXPECT_EQ(calculate_cns(&b.d), 25);
}

TEST_F(TableTest, CnsOfADiveNotInTheTable)
{
	TestDive a(T0, ccr(5400, 1300)), later(T0 + 30000);
	use_table({&a.d, &later.d});
	TestDive copy(T0 + 10800);
	EXPECT_EQ(calculate_cns(&copy.d), 25);

	// A copy being edited carries the id of its original, which is then left out.
	TestDive b(T0 + 10800, ccr(5400, 1300));
	b.d.id = 4711;
	use_table({&a.d, &b.d});
	TestDive edit(T0 + 10800, ccr(5400, 1300));
	edit.d.id = 4711;
	EXPECT_EQ(calculate_cns(&edit.d), 75);
}

void expect_same_tissues(const struct deco_state &a, const struct deco_state &b)
{
	for (int i = 0; i < TISSUE_COMPARTMENTS; i++) {
		EXPECT_NEAR(a.tissue_n2_sat[i], b.tissue_n2_sat[i], 1e-9) << "compartment " << i;
		EXPECT_NEAR(a.tissue_he_sat[i], b.tissue_he_sat[i], 1e-9) << "compartment " << i;
	}
}

TEST_F(TableTest, FirstDiveStartsAtSurfaceSaturation)
{
	TestDive a(T0, {{0, 0, 0}, {60, 30000, 0}, {1800, 30000, 0}, {2000, 0, 0}});
	use_table({&a.d});
	struct deco_state ds = {}, surface = {};
	EXPECT_EQ(init_decompression(&ds, &a.d), 172800);
	clear_deco(&surface, 1.013);
	expect_same_tissues(ds, surface);
	EXPECT_EQ(init_decompression(&ds, nullptr), 0);
}

TEST_F(TableTest, EarlierDivesLoadTheTissues)
{
	TestDive a(T0, {{0, 0, 0}, {60, 30000, 0}, {1800, 30000, 0}, {2000, 0, 0}});
	TestDive b(T0 + 2000 + 3600, {{0, 0, 0}, {600, 10000, 0}});
	use_table({&a.d, &b.d});

	struct deco_state ds = {}, surface = {};
	clear_deco(&surface, 1.013);
	EXPECT_EQ(init_decompression(&ds, &b.d), 3600);
	for (int i = 0; i < TISSUE_COMPARTMENTS; i++)
		EXPECT_GT(ds.tissue_n2_sat[i], surface.tissue_n2_sat[i]) << "compartment " << i;

	// The same by hand: a's profile, then an hour of air at the surface.
	struct deco_state manual = {};
	clear_deco(&manual, 1.013);
	add_dive_to_deco(&manual, &a.d);
	clear_vpmb_state(&manual);
	static const struct gasmix air = {};
	add_segment(&manual, 1.013, &air, 3600, 0, &b.d, prefs.decosac);
	expect_same_tissues(ds, manual);

	// Dives that overlap stop the loading with the negative interval.
	TestDive overlap(T0 + 1000);
	use_table({&a.d, &overlap.d});
	EXPECT_EQ(init_decompression(&ds, &overlap.d), -1000);

	// Another trip's dive does not count.
	dive_trip_t trip = {};
	b.d.divetrip = &trip;
	use_table({&a.d, &b.d});
	EXPECT_EQ(init_decompression(&ds, &b.d), 172800);
	expect_same_tissues(ds, surface);
}

TEST_F(TableTest, TissueChainReachesBack48Hours)
{
	TestDive a(T0, {{0, 0, 0}, {60, 30000, 0}, {1800, 30000, 0}, {2000, 0, 0}});
	struct Case {
		int hours, expected;
	} cases[] = {{47, 47 * 3600}, {49, 172800}};
	for (const Case &c : cases) {
		TestDive b(T0 + 2000 + c.hours * 3600);
		use_table({&a.d, &b.d});
		struct deco_state ds = {};
		EXPECT_EQ(init_decompression(&ds, &b.d), c.expected) << c.hours << " hours";
	}
}

// Feeding a profile second by second loads the tissues as one segment per stretch of
// constant depth and gas would; a gas change at 300 s takes effect after that second.
TEST(Derived, ProfileFeedingFollowsDepthAndGas)
{
	TestDive flat(T0, {{0, 20000, 0}, {600, 20000, 0}});
	flat.d.cylinder[0].gasmix.o2.permille = 320;
	flat.d.cylinder[1].gasmix.o2.permille = 1000;
	struct deco_state fed = {}, expected = {};
	clear_deco(&fed, 1.013);
	clear_deco(&expected, 1.013);
	add_dive_to_deco(&fed, &flat.d);
	double bar = depth_to_bar(20000, &flat.d);
	add_segment(&expected, bar, &flat.d.cylinder[0].gasmix, 600, 0, &flat.d, 0);
	expect_same_tissues(fed, expected);

	ASSERT_NE(add_event(&flat.d.dc, 300, 25, 2, 100, "gaschange"), nullptr);
	clear_deco(&fed, 1.013);
	clear_deco(&expected, 1.013);
	add_dive_to_deco(&fed, &flat.d);
	add_segment(&expected, bar, &flat.d.cylinder[0].gasmix, 301, 0, &flat.d, 0);
	add_segment(&expected, bar, &flat.d.cylinder[1].gasmix, 299, 0, &flat.d, 0);
	expect_same_tissues(fed, expected);
}

} // namespace
