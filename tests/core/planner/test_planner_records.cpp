// The plan notes, and the records of known plans: stops, points and notes that must stay the same.
#include "core/planner/planner.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/deco.h"
#include "core/dive.h"
#include "core/errorhelper.h"
#include "core/gas.h"
#include "core/pref.h"
#include "support/tempdir.h"
#include "support/testdive.h"

#include "planner-fixture.h"

namespace
{

// ---- notes ----

class Notes : public Planner
{
      protected:
	void SetUp() override
	{
		Planner::SetUp();
		cylinder(0, 320, 0, 12000, 200000);
		plan_.gflow = 30;
		plan_.gfhigh = 75;
		plan_.surface_pressure = 1013;
		plan_.bottomsac = prefs.bottomsac;
		plan_.decosac = prefs.decosac;
	}
	std::string write(int error = 0, bool disclaimer_too = false)
	{
		create_dive_from_plan(&plan_, dive, true);
		add_plan_to_notes(&plan_, dive, disclaimer_too, error);
		return notes();
	}
};

TEST_F(Notes, TitleAndSurfaceInterval)
{
	plan_add_segment(&plan_, 120, 20000, 0, 0, true);
	plan_add_segment(&plan_, 1200, 20000, 0, 0, true);
	plan_add_segment(&plan_, 150, 0, 0, 0, false);
	plan_.surface_interval = 90 * 60;
	std::string n = write();
	EXPECT_NE(n.find("dive plan</b> (surface interval  1:30) created on"), std::string::npos) << n;
	EXPECT_EQ(n.find("DISCLAIMER"), std::string::npos);
	EXPECT_NE(n.find("Runtime: 25min<br></div>"), std::string::npos);
	EXPECT_NE(n.find("ATM pressure: 1013mbar (0m)<br></div>"), std::string::npos);
	EXPECT_NE(n.find("CNS"), std::string::npos);
	EXPECT_EQ(n.substr(n.size() - 6), "</div>");

	plan_.surface_interval = 48 * 3600;
	n = write(0, true);
	EXPECT_EQ(n.find("surface interval"), std::string::npos);
	EXPECT_NE(n.find("dive plan</b> created on"), std::string::npos);
	EXPECT_EQ(
	    n.find("<div><b>DISCLAIMER / WARNING: THIS IS A NEW IMPLEMENTATION OF THE BUHLMANN ALGORITHM"),
	    0u);

	plan_.surface_interval = -1;
	n = write(0, true);
	EXPECT_NE(n.find("dive plan</b> (overlapping dives detected)<br>"), std::string::npos);
	EXPECT_EQ(n.find("Runtime"), std::string::npos);
	EXPECT_EQ(n.substr(n.size() - 4), "<br>");

	n = write(1);
	EXPECT_EQ(n, "<span style='color: red;'>Warning: </span> Decompression calculation aborted due to "
		     "excessive time<br>");
}

TEST_F(Notes, EmptyPlanKeepsNotesButRefreshesDisclaimer)
{
	dive->notes = strdup("mine");
	// the same model twice, the text spoilt in between, then the other model
	for (enum deco_mode mode : {VPMB, VPMB, BUEHLMANN}) {
		disclaimer[0] = 0;
		prefs.display_deco_mode = mode;
		add_plan_to_notes(&plan_, dive, true, 0);
		EXPECT_EQ(notes(), "mine");
		EXPECT_NE(std::string(disclaimer)
			      .find(mode == VPMB ? "OF THE VPM-B ALGORITHM" : "OF THE BUHLMANN ALGORITHM"),
			  std::string::npos);
		EXPECT_LT(strlen(disclaimer), 1000u);
	}
}

TEST_F(Notes, SegmentTableAndAltitude)
{
	prefs.display_duration = true;
	prefs.display_runtime = true;
	prefs.display_transitions = true;
	plan_add_segment(&plan_, 120, 20000, 0, 0, true);
	plan_add_segment(&plan_, 271, 20000, 0, 0, true); // 4:31
	plan_add_segment(&plan_, 150, 0, 0, 0, false);
	plan_.surface_pressure = 900;
	std::string n = write();
	EXPECT_NE(
	    n.find("<table><thead><tr><th></th><th>depth</th><th style='padding-left: 10px;'>duration</th>"
		   "<th style='padding-left: 10px;'>runtime</th>"),
	    std::string::npos);
	EXPECT_NE(n.find("<td style='padding-left: 10px; float: right;'>  5min</td>"), std::string::npos)
	    << n;
	EXPECT_NE(n.find("&#10136;"), std::string::npos); // descent
	EXPECT_NE(n.find("&#10137;"), std::string::npos); // entered level
	EXPECT_NE(n.find("&#10138;"), std::string::npos); // ascent
	EXPECT_NE(n.find("<b>EAN32</b>"), std::string::npos);
	EXPECT_NE(n.find("ATM pressure: 900mbar (922m)"), std::string::npos);
	EXPECT_NE(n.find("</tbody></table><br>"), std::string::npos);
}

TEST_F(Notes, VerbatimLines)
{
	prefs.verbatim_plan = true;
	cylinder(1, 500, 0, 7000, 200000);
	plan_add_segment(&plan_, 120, 30000, 0, 0, true);
	plan_add_segment(&plan_, 600, 30000, 0, 0, true);
	plan_add_segment(&plan_, 200, 21000, 0, 0, false);
	plan_add_segment(&plan_, 300, 21000, 1, 0, false);
	plan_add_segment(&plan_, 200, 0, 1, 0, false);
	std::string n = write();
	EXPECT_EQ(n.find("<table>"), std::string::npos);
	EXPECT_NE(n.find("Transition to 30 m in 2:00 min - runtime 2:00 on EAN32<br>"), std::string::npos)
	    << n;
	EXPECT_NE(n.find("Stay at 30 m for 10:00 min - runtime 12:00 on EAN32<br>"), std::string::npos) << n;
	EXPECT_NE(n.find("Switch gas to EAN50<br>"), std::string::npos) << n;
}

TEST_F(Notes, GasUseAndWarnings)
{
	cylinder(0, 320, 0, 24000, 232000);
	cylinder(1, 1000, 0, 0, 0);			  // no size
	plan_add_segment(&plan_, 120, 40000, 0, 0, true); // EAN32 at 40 m: pO2 1.6 over the bottom limit
	plan_add_segment(&plan_, 300, 40000, 0, 0, true);
	plan_add_segment(&plan_, 240, 6000, 0, 0, false);
	plan_add_segment(&plan_, 60, 6000, 1, 0, false);
	plan_add_segment(&plan_, 60, 0, 1, 0, false);
	std::string n = write();
	EXPECT_NE(n.find("Gas consumption (based on SAC 20|17ℓ/min):"), std::string::npos) << n;
	EXPECT_NE(n.find("in planned ascent)"), std::string::npos);
	EXPECT_NE(n.find("during planned ascent)"),
		  std::string::npos); // the oxygen without a size: no pressures
	EXPECT_NE(n.find("Minimum gas"), std::string::npos);
	EXPECT_NE(n.find("high pO₂ value 1.60 at 2:00 with gas EAN32 at depth 40 m"), std::string::npos) << n;
	EXPECT_NE(n.find("<br><span style='color: red;'>Warning: </span> high pO₂"), std::string::npos);
	// the minimum gas is written into the last bottom point
	struct divedatapoint *bottom = plan_.dp->next;
	EXPECT_GT(bottom->minimum_gas.mbar, 0);

	// a cylinder too small for the plan
	free_dps(&plan_);
	dive->cylinder[0].type.size.mliter = 3000;
	plan_add_segment(&plan_, 120, 30000, 0, 0, true);
	plan_add_segment(&plan_, 1800, 30000, 0, 0, true);
	plan_add_segment(&plan_, 200, 0, 0, 0, false);
	n = write();
	EXPECT_NE(n.find("this is more gas than available in the specified cylinder!"), std::string::npos)
	    << n;
}

// A hypoxic mix in the shallows warns of low oxygen; depths and altitude follow the user's units.
TEST_F(Notes, LowOxygenWarningAndAltitudeInFeet)
{
	cylinder(0, 100, 500, 12000, 200000);
	plan_add_segment(&plan_, 60, 3000, 0, 0, true);
	plan_add_segment(&plan_, 600, 3000, 0, 0, true);
	plan_add_segment(&plan_, 30, 0, 0, 0, false);
	plan_.surface_pressure = 900;
	std::string n = write();
	EXPECT_NE(n.find("low pO₂ value 0.13 at 1:00 with gas (10/50) at depth 3.0 m"), std::string::npos)
	    << n;
	EXPECT_EQ(n.find("high pO₂"), std::string::npos);

	prefs.units = IMPERIAL_units;
	n = write();
	EXPECT_NE(n.find("low pO₂ value 0.13 at 1:00 with gas (10/50) at depth 10 ft"), std::string::npos)
	    << n;
	EXPECT_NE(n.find("ATM pressure: 900mbar (3026ft)"), std::string::npos) << n;
}

} // namespace

namespace
{

// Every stop and the whole notes of a plan, as text.
std::string plan_record(const struct decostop *stops, const struct dive *dive)
{
	std::string out;
	for (int i = 0; i < 60 && stops[i].depth; i++)
		out += "stop " + std::to_string(stops[i].depth) + " mm " + std::to_string(stops[i].time) +
		       " s\n";
	std::string notes = dive->notes ? dive->notes : "";
	// The program's version is not part of the plan.
	size_t open = notes.find(" ("), close = notes.find(") dive plan");
	if (open != std::string::npos && close != std::string::npos && open < close)
		notes.replace(open + 2, close - open - 2, "version");
	return out + "notes:\n" + notes + "\n";
}

// The record in the file must be what the plan gives; TOLVENMARK_WRITE_PLANS=1 writes it anew.
void expect_record(const std::string &path, const std::string &got)
{
	if (getenv("TOLVENMARK_WRITE_PLANS"))
		write_file(path, got);
	std::string want = read_file(path);
	ASSERT_FALSE(want.empty()) << path;
	EXPECT_EQ(got, want);
}

} // namespace

// Faster tissue arithmetic must not move a stop or change a word of the notes: the records of
// these plans were taken before any of it. TOLVENMARK_WRITE_PLANS=1 writes them anew.
TEST_F(Planner, NotesAndStopsOfKnownPlansStayTheSame)
{
	struct Case {
		const char *name;
		enum deco_mode mode;
		bool trimix;
	} cases[] = {
	    {"air-40m-30min-buehlmann", BUEHLMANN, false},
	    {"air-40m-30min-vpmb", VPMB, false},
	    {"trimix-60m-buehlmann", BUEHLMANN, true},
	    {"trimix-60m-vpmb", VPMB, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		start_over();
		prefs.display_deco_mode = c.mode;
		if (c.trimix) {
			cylinder(0, 180, 450, 24000, 232000);
			cylinder(1, 350, 250, 11000, 200000, 36000);
			cylinder(2, 500, 0, 11000, 200000, 21000);
			cylinder(3, 1000, 0, 7000, 200000, 6000);
			square(60000, 18);
			plan_.vpmb_conservatism = 2;
		} else {
			cylinder(0, 0, 0, 24000, 232000);
			square(40000, 30);
			plan_.gfhigh = 70;
		}
		ASSERT_TRUE(run());
		std::string got = plan_record(stops, dive);
		expect_record(std::string(TEST_DATA_DIR) + "/planner/" + c.name + ".txt", got);
	}
}

// The notes in the other units and layouts, with the lines only some plans have: gas switches,
// setpoints, warnings, minimum gas, altitude, surface interval and variations.
TEST_F(Planner, NotesInOtherSettingsStayTheSame)
{
	struct Case {
		const char *name;
		std::function<void()> set_up;
	} cases[] = {
	    {"notes-imperial-verbatim-ean50",
	     [this] {
		     prefs.units = IMPERIAL_units;
		     prefs.verbatim_plan = true;
		     prefs.display_transitions = true;
		     cylinder(0, 210, 0, 24000, 232000);
		     cylinder(1, 500, 0, 11000, 200000, 21000);
		     square(45000, 25);
		     plan_.surface_interval = 2 * 3600 + 17 * 60;
	     }},
	    {"notes-ccr-setpoints-duration",
	     [this] {
		     prefs.display_duration = true;
		     prefs.display_runtime = false;
		     prefs.display_deco_mode = VPMB;
		     dive->dc.divemode = CCR;
		     cylinder(0, 210, 0, 3000, 200000);
		     cylinder(1, 1000, 0, 3000, 200000);
		     plan_.bottomsac = prefs.bottomsac;
		     plan_.decosac = prefs.decosac;
		     plan_.surface_pressure = 1013;
		     plan_.vpmb_conservatism = 2;
		     plan_add_segment(&plan_, 120, 30000, 0, 1300, true);
		     plan_add_segment(&plan_, 2400, 30000, 0, 1200, true);
	     }},
	    {"notes-hypoxic-altitude-warnings",
	     [this] {
		     prefs.units.volume = units::CUFT;
		     prefs.display_transitions = true;
		     prefs.display_variations = true;
		     cylinder(0, 100, 700, 10000, 232000);
		     cylinder(1, 210, 0, 11000, 232000, 6000);
		     square(80000, 15, 0);
		     plan_.surface_pressure = 900;
		     plan_.surface_interval = 50 * 3600;
	     }},
	    {"notes-recreational-no-size",
	     [this] {
		     prefs.display_deco_mode = RECREATIONAL;
		     prefs.units.pressure = units::PSI;
		     cylinder(0, 320, 0, 0, 0);
		     square(25000, 20);
	     }},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		start_over();
		c.set_up();
		// a recreational plan has no stops and says so
		EXPECT_EQ(run(), prefs.display_deco_mode != RECREATIONAL);
		std::string got = plan_record(stops, dive);
		expect_record(std::string(TEST_DATA_DIR) + "/planner/" + c.name + ".txt", got);
	}
}

namespace
{

// The plan's points as text: run time, depth, cylinder, setpoint and whether entered.
std::string points_record(const struct diveplan *plan)
{
	std::string out;
	for (const struct divedatapoint *dp = plan->dp; dp; dp = dp->next)
		out += "point " + std::to_string(dp->time) + " s " + std::to_string(dp->depth.mm) +
		       " mm cyl " + std::to_string(dp->cylinderid) + " sp " + std::to_string(dp->setpoint) +
		       (dp->entered ? " entered\n" : "\n");
	return out;
}

} // namespace

// Profiles that take the other paths of the tissue history and of the stop loop: a multi-level
// bottom (an ascent inside the entered profile), a rebreather, a second plan from the caller's
// tissue cache, imperial stops with oxygen breaks, recreational mode and an altitude lake. Their
// records were taken before the tissue loading was made faster. TOLVENMARK_WRITE_PLANS=1 writes
// them anew.
TEST_F(Planner, PointsStopsAndNotesOfVariedPlansStayTheSame)
{
	enum Shape { MULTILEVEL, REBREATHER, REPLAN, IMPERIAL_BREAKS, RECREATION, LAKE };
	struct Case {
		const char *name;
		enum deco_mode mode;
		Shape shape;
	} cases[] = {
	    {"multilevel-vpmb", VPMB, MULTILEVEL},
	    {"multilevel-buehlmann", BUEHLMANN, MULTILEVEL},
	    {"ccr-vpmb", VPMB, REBREATHER},
	    {"ccr-buehlmann", BUEHLMANN, REBREATHER},
	    {"replan-vpmb", VPMB, REPLAN},
	    {"replan-buehlmann", BUEHLMANN, REPLAN},
	    {"imperial-breaks-buehlmann", BUEHLMANN, IMPERIAL_BREAKS},
	    {"imperial-breaks-vpmb", VPMB, IMPERIAL_BREAKS},
	    {"recreational", RECREATIONAL, RECREATION},
	    {"lake-vpmb", VPMB, LAKE},
	    {"lake-buehlmann", BUEHLMANN, LAKE},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		start_over();
		prefs.display_deco_mode = c.mode;
		auto multilevel = [&]() {
			cylinder(0, 210, 350, 24000, 232000);
			cylinder(1, 500, 0, 11000, 200000, 21000);
			cylinder(2, 1000, 0, 7000, 200000, 6000);
			square(45000, 20);
			plan_.gflow = 40;
			plan_.gfhigh = 80;
			plan_.vpmb_conservatism = 1;
			plan_add_segment(&plan_, 60, 30000, 0, 0, true);
			plan_add_segment(&plan_, 540, 30000, 0, 0, true);
		};
		switch (c.shape) {
		case MULTILEVEL:
			multilevel();
			break;
		case REBREATHER:
			cylinder(0, 100, 500, 3000, 200000);
			cylinder(1, 210, 350, 11000, 200000, 40000);
			plan_.gflow = 50;
			plan_.gfhigh = 70;
			plan_.surface_pressure = 1013;
			plan_.salinity = 10300;
			plan_add_segment(&plan_, 240, 70000, 0, 1300, true);
			plan_add_segment(&plan_, 1260, 70000, 0, 1300, true);
			break;
		case REPLAN:
			multilevel();
			ASSERT_TRUE(run()); // fills the caller's cache
			free_dps(&plan_);
			multilevel();
			plan_.gfhigh = 70;
			break;
		case IMPERIAL_BREAKS:
			prefs.units = IMPERIAL_units;
			prefs.doo2breaks = true;
			prefs.last_stop = true;
			cylinder(0, 180, 450, 24000, 232000);
			cylinder(1, 1000, 0, 11000, 200000, 6096);
			square(54864, 30);
			break;
		case RECREATION:
			cylinder(0, 320, 0, 12000, 200000);
			square(25000, 12);
			break;
		case LAKE:
			cylinder(0, 0, 0, 15000, 232000);
			square(33000, 35);
			plan_.surface_pressure = 780;
			plan_.salinity = 10000;
			break;
		}
		run();
		std::string got = points_record(&plan_) + plan_record(stops, dive);
		expect_record(std::string(TEST_DATA_DIR) + "/plans/" + c.name + ".txt", got);
	}
}

// A plan keeps what loading its entered profile did to the tissues and reuses it for plans of
// the same profile: a plan after others with other settings must come out exactly as on a
// thread that planned nothing before.
TEST_F(Planner, PlanDoesNotDependOnThePlansBeforeIt)
{
	struct Change {
		const char *what;
		std::function<void()> apply;
	};
	std::vector<Change> changes = {
	    {"semi-closed dump ratio", []() { prefs.pscr_ratio = 150; }},
	    {"semi-closed oxygen use", []() { prefs.o2consumption = 900; }},
	    {"bottom SAC", []() { prefs.bottomsac = 25000; }},
	    {"VPM-B", []() { prefs.display_deco_mode = VPMB; }},
	    {"conservatism", [this]() { plan_.vpmb_conservatism = 3; }},
	    {"fresh water", [this]() { plan_.salinity = 10000; }},
	    {"altitude", [this]() { plan_.surface_pressure = 850; }},
	    // the trials of the plan before are answered again only for the same plan
	    {"nothing: the same plan again", []() {}},
	    {"gradient factors",
	     [this]() {
		     plan_.gflow = 50;
		     plan_.gfhigh = 85;
	     }},
	    {"GF high", [this]() { plan_.gfhigh = 40; }},
	    {"ascent rates",
	     []() {
		     prefs.ascrate50 = 100;
		     prefs.ascratestops = 100;
		     prefs.ascratelast6m = 50;
	     }},
	    {"last stop at 6 m", []() { prefs.last_stop = true; }},
	    {"saturation multipliers",
	     []() {
		     buehlmann_config.satmult = 1.1;
		     buehlmann_config.desatmult = 0.9;
	     }},
	};
	auto make = [this](bool semi_closed) {
		cylinder(0, 320, 0, 15000, 232000);
		square(35000, 40);
		if (semi_closed)
			dive->dc.divemode = PSCR;
	};
	for (bool semi_closed : {false, true}) {
		for (const Change &c : changes) {
			SCOPED_TRACE(std::string(c.what) + (semi_closed ? ", semi-closed" : ""));
			start_over();
			struct preferences base = prefs;
			make(semi_closed);
			run(); // fills this thread's kept history with the plain settings
			free_dps(&plan_);
			free(cache);
			cache = nullptr;
			make(semi_closed);
			c.apply();
			run();
			std::string warm = points_record(&plan_) + plan_record(stops, dive);

			std::string cold;
			std::thread fresh([&]() {
				prefs = base; // the same plan, on a thread without history
				free_dps(&plan_);
				free(cache);
				cache = nullptr;
				make(semi_closed);
				c.apply();
				run();
				cold = points_record(&plan_) + plan_record(stops, dive);
			});
			fresh.join();
			EXPECT_EQ(warm, cold);
		}
	}
}
