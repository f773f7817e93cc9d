// The dive and cylinder wrappers: every text the pages show of a dive.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QGuiApplication>
#include <QRegularExpression>

#include <cstring>
#include <future>

#include "tests/core/divelog_helpers.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/equipment.h"
#include "core/file-read.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"
#include "core/tolvenmark-qt/diveobjecthelper.h"
#include "core/translation.h"

namespace
{

// 2017-03-14 10:20:00 as wall-clock time stored as UTC.
constexpr timestamp_t MARCH_14_2017 = 1489486800;

// Gives each test an empty log and restores the preferences afterwards, since the wrappers read
// both from global state.
class DiveObjectHelperTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		clear_dive_file_data();
		copy_prefs(&prefs, &saved);
	}
	void TearDown() override
	{
		clear_dive_file_data();
		copy_prefs(&saved, &prefs);
	}
	// A dive that belongs to the log.
	struct dive *logged(timestamp_t when, int duration = 0, int maxdepth = 0)
	{
		// The dive belongs to the log from here on and is released when TearDown clears it. Tests
		// may change it through the pointer but must not free it.
		struct dive *d = new_dive(when, duration, maxdepth);
		add_single_dive(-1, d);
		return d;
	}
	// Fills one cylinder slot with a fixed size and working pressure. A null description stays
	// null and stands for a cylinder without a name. An oxygen share of 0 means air. The text is
	// duplicated because the dive owns it.
	static void set_cylinder(struct dive *d, int i, const char *description, int o2_permille, int start,
				 int end)
	{
		cylinder_t &c = d->cylinder[i];
		c.type.description = description ? strdup(description) : nullptr;
		c.type.size.mliter = 11100;
		c.type.workingpressure.mbar = 207000;
		c.gasmix.o2.permille = o2_permille;
		c.start.mbar = start;
		c.end.mbar = end;
	}

	// The order of these members matters: the application keeps references to argc and argv, which
	// must exist before it and outlive it. Members are built in the order of declaration and
	// destroyed in reverse.
	int argc = 1;
	char name[16] = "test";
	char *argv[2] = {name, nullptr};
	QGuiApplication app{argc, argv};
	struct preferences saved = {};
};

TEST_F(DiveObjectHelperTest, ValuesFollowTheCoreFormattersInBothUnitSystems)
{
	struct dive *d = logged(MARCH_14_2017, 2710, 23456);
	d->airtemp.mkelvin = 293150;
	d->weightsystem[0].weight.grams = 3000;
	d->weightsystem[1].weight.grams = 1500;
	// Only the start pressure from the samples is set, so startPressure() has to fall back to it.
	d->cylinder[0].sample_start.mbar = 180000;
	d->cylinder[0].end.mbar = 50000;
	d->sac = 15000;
	// One wrapper serves both unit systems: it must work out its texts on each call, or the second
	// round would still show metric values.
	DiveObjectHelper h(d);
	struct Case {
		// 15000 ml are 15.0 litres, or 15 / 28.317 = 0.53 cubic feet.
		struct units units;
		const char *sac;
	} cases[] = {{SI_units, "15.0\u2113"}, {IMPERIAL_units, "0.53cuft"}};
	for (const Case &c : cases) {
		prefs.units = c.units;
		SCOPED_TRACE(c.sac);
		EXPECT_EQ(h.duration(), get_dive_duration_string(2710, "h", "min", "sec", ":", false));
		EXPECT_EQ(h.depth(), get_depth_string(23456, true, true));
		EXPECT_EQ(h.airTemp(), get_temperature_string(d->airtemp, true));
		// Two empty strings would pass the comparison above, so the text is also required to be
		// there.
		EXPECT_FALSE(h.airTemp().isEmpty());
		EXPECT_EQ(h.waterTemp(), "");
		weight_t sum;
		sum.grams = 4500;
		EXPECT_EQ(h.sumWeight(), get_weight_string(sum, true));
		EXPECT_EQ(h.startPressure(), get_pressure_string(d->cylinder[0].sample_start, true));
		EXPECT_EQ(h.endPressure(), get_pressure_string(d->cylinder[0].end, true));
		EXPECT_EQ(h.sac().toStdString(), c.sac);
	}
	// The time is wall-clock time stored as UTC; converting it to the local zone would shift the
	// expected texts.
	QDateTime when = QDateTime::fromSecsSinceEpoch(MARCH_14_2017, Qt::UTC);
	EXPECT_EQ(h.date(), getLocale().toString(when.date(), QString::fromUtf8(prefs.date_format_short)));
	EXPECT_EQ(h.time(), getLocale().toString(when.time(), QString::fromUtf8(prefs.time_format)));
	EXPECT_EQ(h.timestamp(), (int)MARCH_14_2017);
	EXPECT_FALSE(h.noDive());

	struct dive *empty = logged(MARCH_14_2017 + 7200);
	DiveObjectHelper e(empty);
	// Values that were not recorded give empty texts instead of zeros.
	EXPECT_EQ(e.sac(), "");
	EXPECT_EQ(e.startPressure(), "");
	EXPECT_EQ(e.endPressure(), "");
	EXPECT_TRUE(e.noDive());
	empty->dc.duration.seconds = 60; // only the dive computer has a duration
	EXPECT_FALSE(e.noDive());
}

TEST_F(DiveObjectHelperTest, SitesGiveLocationAndCoordinates)
{
	prefs.coordinates_traditional = true;
	struct dive *none = logged(MARCH_14_2017);
	struct dive *origin = logged(MARCH_14_2017 + 3600);
	// A position of 0, 0 counts as none, so this site has a name but no coordinates.
	origin->dive_site_uuid = create_dive_site_with_gps("X", degrees_t{0}, degrees_t{0}, origin->when);
	struct dive *placed = logged(MARCH_14_2017 + 7200);
	placed->dive_site_uuid =
	    create_dive_site_with_gps("Reef <b>", degrees_t{47500000}, degrees_t{8250000}, placed->when);
	struct Case {
		struct dive *d;
		// The name comes back as stored, markup characters included; location() does not escape
		// it.
		const char *location, *gps_decimal;
	} cases[] = {{none, "", ""}, {origin, "X", ""}, {placed, "Reef <b>", "47.500000 8.250000"}};
	for (const Case &c : cases) {
		DiveObjectHelper h(c.d);
		SCOPED_TRACE(c.location);
		EXPECT_EQ(h.location(), c.location);
		EXPECT_EQ(h.gps_decimal(), c.gps_decimal);
		EXPECT_EQ(h.gps().isEmpty(), c.d != placed);
		// gps_decimal() gives decimal degrees even while the traditional style is chosen, and has
		// to leave that preference as it found it.
		EXPECT_TRUE(prefs.coordinates_traditional);
	}
	EXPECT_NE(DiveObjectHelper(placed).gps(), "47.500000 8.250000"); // the traditional style
}

TEST_F(DiveObjectHelperTest, CylindersAndWeights)
{
	prefs.units = SI_units;
	struct dive *d = logged(MARCH_14_2017, 3000);
	set_cylinder(d, 0, nullptr, 0, 200000, 60000);
	// Slot 1 stays unused, so the lists have to skip it and their positions no longer match the
	// slots: cylinders()[1] describes slot 2.
	set_cylinder(d, 2, "AL80", 320, 210000, 70000);
	d->weightsystem[0].description = strdup("belt");
	d->weightsystem[0].weight.grams = 4000;
	d->weightsystem[1].description = strdup("trim");
	d->weightsystem[1].weight.grams = 1000;
	DiveObjectHelper h(d);

	ASSERT_EQ(h.cylinders().size(), 2);
	EXPECT_TRUE(h.cylinders()[0].startsWith("unknown, ")) << h.cylinders()[0].toStdString();
	// The start pressure is a bare number because the unit follows once, after the end pressure.
	EXPECT_EQ(h.cylinders()[1], QString("AL80, %1, %2, 210.0 - %3, EAN32")
					.arg(get_volume_string(d->cylinder[2].type.size, true),
					     get_pressure_string(d->cylinder[2].type.workingpressure, true),
					     get_pressure_string(d->cylinder[2].end, true)));
	// The first cylinder has no description, so this is empty. For the same reason
	// cylinderObjects() holds one entry where cylinders() holds two.
	EXPECT_EQ(h.getCylinder(), "");
	EXPECT_EQ(h.firstGas(), "AIR");
	ASSERT_EQ(h.cylinderObjects().size(), 1);
	EXPECT_EQ(h.cylinderObjects()[0]->description(), "AL80");
	EXPECT_EQ(h.cylinderObjects()[0]->gasMix(), "EAN32");
	// Indexes outside the slots, negative ones included, give an empty text.
	EXPECT_EQ(h.cylinder(20), "");
	EXPECT_EQ(h.cylinder(-1), "");

	// The joined text ends with a separator after the last weight; the list form has none.
	EXPECT_EQ(h.weightList(), "belt, 4.0kg; trim, 1.0kg; ");
	EXPECT_EQ(h.weights(), QStringList({"belt, 4.0kg", "trim, 1.0kg"}));
	EXPECT_FALSE(h.singleWeight());
	EXPECT_EQ(h.weight(6), "");

	QStringList list = h.cylinderList();
	EXPECT_TRUE(list.contains("AL80"));
	EXPECT_TRUE(list.contains(QString::fromUtf8(tank_info[1].name)));
	EXPECT_FALSE(list.contains(""));
	// removeDuplicates() changes the list and returns how many entries it dropped. With 0 the list
	// is unchanged and the sort check below still sees the original.
	EXPECT_EQ(list.removeDuplicates(), 0);
	QStringList sorted = list;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(list, sorted);
}

// An entry is left out when the text so far already contains it, so the order counts: "EAN32"
// after "AL80 EAN32" adds nothing, while "AL80 EAN32" after "EAN32" is listed.
TEST_F(DiveObjectHelperTest, GasListsEachDistinctEntryOnce)
{
	struct Cyl {
		const char *description;
		int o2;
	};
	struct Case {
		Cyl first, second;
		const char *gas;
	} cases[] = {
	    {{"AL80", 0}, {"AL80", 0}, "AL80 air"},
	    {{nullptr, 320}, {"AL80", 320}, "EAN32 / AL80 EAN32"},
	    {{"AL80", 320}, {nullptr, 320}, "AL80 EAN32"},
	    {{"D12", 0}, {"Stage", 1000}, "D12 air / Stage oxygen"},
	};
	timestamp_t when = MARCH_14_2017;
	for (const Case &c : cases) {
		// Each dive starts two hours after the last, which keeps them separate in the log.
		struct dive *d = logged(when += 7200, 3000);
		set_cylinder(d, 0, c.first.description, c.first.o2, 200000, 100000);
		set_cylinder(d, 1, c.second.description, c.second.o2, 200000, 100000);
		EXPECT_EQ(DiveObjectHelper(d).gas(), c.gas);
	}
}

TEST_F(DiveObjectHelperTest, ChoiceListsOfTheLog)
{
	struct Case {
		// Names are split at a comma followed by a space. "Ann, Bob" gives two entries, while
		// "Ann,Bob" stays one name.
		const char *buddy, *suit;
	} cases[] = {{"Ann, Bob", "7mm"}, {"Ann,Bob", "7mm"}, {"Cleo", nullptr}, {nullptr, "Dry"}};
	timestamp_t when = MARCH_14_2017;
	struct dive *d = nullptr;
	for (const Case &c : cases) {
		d = logged(when += 7200);
		d->buddy = c.buddy ? strdup(c.buddy) : nullptr;
		d->suit = c.suit ? strdup(c.suit) : nullptr;
	}
	DiveObjectHelper h(d);
	// The lists cover the whole log and not just the wrapped dive, which has no buddy itself. They
	// are sorted and free of repeats, and the buddy list also has the placeholder.
	EXPECT_EQ(h.buddyList(), QStringList({"Ann", "Ann,Bob", "Bob", "Cleo", "Multiple Buddies"}));
	EXPECT_EQ(h.suitList(), QStringList({"7mm", "Dry"}));
	EXPECT_EQ(h.divemasterList(), QStringList());

	// the form's copies: each list built once; a new dive's without the placeholder and the tank table
	const int builds = DiveObjectHelper::hintListBuilds();
	const QVariantMap edit = DiveObjectHelper::hintLists(false);
	// The counter runs on through the whole process, so only the difference from the starting
	// value means anything.
	EXPECT_EQ(DiveObjectHelper::hintListBuilds() - builds, 5);
	const QVariantMap added = DiveObjectHelper::hintLists(true);
	EXPECT_EQ(DiveObjectHelper::hintListBuilds() - builds, 10);
	EXPECT_EQ(edit.value("buddies").toStringList(), h.buddyList());
	EXPECT_EQ(edit.value("suits").toStringList(), h.suitList());
	EXPECT_EQ(edit.value("cylinders").toStringList(), h.cylinderList());
	EXPECT_EQ(added.value("buddies").toStringList(), QStringList({"Ann", "Ann,Bob", "Bob", "Cleo"}));
	EXPECT_EQ(added.value("suits").toStringList(), h.suitList());
	// Empty because no dive here names a cylinder and the tank table is left out for a new dive.
	EXPECT_EQ(added.value("cylinders").toStringList(), QStringList());
	EXPECT_EQ(added.value("locations").toStringList(), h.locationList());
}

// A sync's check reads the server's log into the tables while the log in view steps aside: the
// wrappers of the dives in view answer what they answered before, from what was kept when the job
// began, without reading the tables (debug builds stop a read), and from the tables again once the
// job is taken.
TEST_F(DiveObjectHelperTest, WhileAJobHoldsTheTablesTheTextsAreThoseKept)
{
	prefs.coordinates_traditional = false;
	struct dive *d = logged(MARCH_14_2017);
	d->buddy = strdup("Ann");
	d->suit = strdup("7mm");
	d->dive_site_uuid =
	    create_dive_site_with_gps("Reef", degrees_t{47500000}, degrees_t{8250000}, d->when);
	struct dive *other = logged(MARCH_14_2017 + 7200);
	other->divemaster = strdup("Dan");
	// Created without a position, so that a known site without coordinates can be told from an
	// unknown name.
	other->dive_site_uuid = create_dive_site("Wall", other->when);
	DiveObjectHelper h(d);
	const QStringList before[] = {h.locationList(), h.buddyList(), h.suitList(), h.divemasterList(),
				      h.cylinderList()};
	// Makes sure there is something to compare; two sets of empty lists would also match.
	ASSERT_EQ(before[0], QStringList({"Reef", "Wall"}));
	const QVariantMap hintsBefore = DiveObjectHelper::hintLists(false);
	const QString reef = DiveObjectHelper::sitePosition("Reef");
	EXPECT_EQ(reef, "47.500000 8.250000");

	// Has to run before the job starts: once the tables are swapped there would be nothing to
	// keep.
	DiveObjectHelper::rememberLogTexts();
	// A handshake between the two threads. The job sets swapped when the tables are empty, and the
	// test sets checked when it has finished looking.
	std::promise<void> swapped, checked;
	// The lambda holds this by copy, which a plain future does not allow.
	std::shared_future<void> go_on = checked.get_future().share();
	log_read job([&swapped, go_on] {
		// Copies the table structures, not the dives they point to, so d and other stay valid and
		// the log can be put back by plain assignment.
		struct dive_table dives = dive_table;
		struct dive_site_table sites = dive_site_table;
		dive_table = {};
		dive_site_table = {};
		swapped.set_value();
		go_on.wait();
		dive_table = dives;
		dive_site_table = sites;
		return 0;
	});
	// Without this wait the checks could run before the swap and pass by reading the real tables.
	swapped.get_future().wait();
	EXPECT_EQ(h.location(), "Reef");
	EXPECT_EQ(h.gps_decimal(), "47.500000 8.250000");
	// A wrapper created while the job runs has to find the kept texts too.
	EXPECT_EQ(DiveObjectHelper(other).location(), "Wall");
	const QStringList during[] = {h.locationList(), h.buddyList(), h.suitList(), h.divemasterList(),
				      h.cylinderList()};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(during[i], before[i]) << i;
	const int builds = DiveObjectHelper::hintListBuilds();
	EXPECT_EQ(DiveObjectHelper::hintLists(false), hintsBefore);
	// The same count shows that the lists were taken from what was kept and not built again.
	EXPECT_EQ(DiveObjectHelper::hintListBuilds(), builds);
	// a site picked by name takes its position; a site without one and an unknown name give none
	const std::pair<const char *, QString> sites[] = {
	    {"Reef", reef}, {"Wall", ""}, {"Harbour", ""}, {"", ""}};
	for (const auto &[name, position] : sites)
		EXPECT_EQ(DiveObjectHelper::sitePosition(name), position) << name;
	// Must come before take(), since the job waits for it. The checks above use EXPECT, which
	// carries on after a failure, so the job is released either way.
	checked.set_value();
	ASSERT_EQ(job.take(), 0);

	// the log's own again
	free(get_dive_site_by_uuid(d->dive_site_uuid)->name);
	get_dive_site_by_uuid(d->dive_site_uuid)->name = strdup("Reef North");
	// The name was changed after the job so that a live answer can be told from the kept one,
	// which would still be "Reef".
	EXPECT_EQ(h.location(), "Reef North");
	EXPECT_EQ(h.locationList(), QStringList({"Reef North", "Wall"}));
}

TEST_F(DiveObjectHelperTest, NotesAreShownAsTextWithLineBreaks)
{
	struct Case {
		// A null shown marks the planned dive, whose notes are compared line by line further down.
		const char *model, *notes, *shown;
	} cases[] = {
	    {nullptr, "a\nb", "a<br>b"},
	    {nullptr, "<b>%s</b> & co", "&lt;b&gt;%s&lt;/b&gt; &amp; co"},
	    {"planned dive",
	     "<div><b>Plan</b><br><table><thead><tr><th>depth</th></tr></thead><tbody><tr><td>30m</td></tr>"
	     "<tr><td>5m</td></tr></tbody></table></div>",
	     nullptr},
	};
	timestamp_t when = MARCH_14_2017;
	for (const Case &c : cases) {
		struct dive *d = logged(when += 7200);
		// Ordinary notes are plain text: line breaks become <br> and markup characters are
		// escaped. The notes of a planned dive are already HTML, so their table is turned into
		// lines instead.
		d->notes = strdup(c.notes);
		d->dc.model = c.model ? strdup(c.model) : nullptr;
		QString notes = DiveObjectHelper(d).notes();
		if (c.shown) {
			EXPECT_EQ(notes, c.shown);
			continue;
		}
		EXPECT_FALSE(notes.contains("<td>")) << notes.toStdString();
		EXPECT_FALSE(notes.contains("&#92n")) << notes.toStdString();
		// Empty parts and surrounding blanks are dropped, so the test fixes the lines and their
		// order but not the number of breaks between them.
		QStringList lines = notes.split("<br>", Qt::SkipEmptyParts);
		for (QString &line : lines)
			line = line.trimmed();
		lines.removeAll("");
		EXPECT_EQ(lines, QStringList({"Plan", "depth", "30m", "5m"})) << notes.toStdString();
	}
	EXPECT_EQ(DiveObjectHelper(logged(when + 7200)).notes(), "");
}

TEST_F(DiveObjectHelperTest, TripKeyGroupsTheListPage)
{
	QDateTime march(QDate(2017, 3, 10), QTime(9, 0), Qt::UTC);
	// One dive each in March, April and May, so the heading of the trip has to span "Mar-May
	// 2017".
	struct dive *first = logged(march.toSecsSinceEpoch());
	struct dive *second = logged(march.addMonths(1).toSecsSinceEpoch());
	struct dive *third = logged(march.addMonths(2).toSecsSinceEpoch());
	dive_trip_t *trip = create_and_hookup_trip_from_dive(first);
	add_dive_to_trip(second, trip);
	add_dive_to_trip(third, trip);
	// The parts are a hex number, "++", month and year, "::" and the heading. The number is not
	// known beforehand, so only its form is matched, with or without 0x.
	QRegularExpression key(R"(^(0x)?[0-9a-f]+\+\+Mar@17::Mar-May 2017 \(3 dive\(s\)\)$)");
	EXPECT_TRUE(key.match(DiveObjectHelper(second).tripMeta()).hasMatch())
	    << DiveObjectHelper(second).tripMeta().toStdString();

	// Two one-dive trips that read alike.
	struct dive *a = logged(march.addYears(1).toSecsSinceEpoch());
	struct dive *b = logged(march.addYears(1).addSecs(7200).toSecsSinceEpoch());
	dive_trip_t *tripA = create_and_hookup_trip_from_dive(a);
	dive_trip_t *tripB = create_and_hookup_trip_from_dive(b);
	tripA->location = strdup("Red Sea");
	tripB->location = strdup("Red Sea");
	// With the same place, start and number of dives, the hex part alone keeps the two trips
	// apart. Without it their dives would fall under one heading.
	tripB->when = tripA->when;
	QString keyA = DiveObjectHelper(a).tripMeta(), keyB = DiveObjectHelper(b).tripMeta();
	EXPECT_NE(keyA, keyB);
	// Cutting at "++" removes the hex part and leaves the text that both trips share.
	EXPECT_EQ(keyA.mid(keyA.indexOf("++")).toStdString(), "++Mar@18::Red Sea (1 dive(s))");
	EXPECT_EQ(keyA.mid(keyA.indexOf("++")), keyB.mid(keyB.indexOf("++")));
	trip->location = strdup("Red Sea");
	EXPECT_EQ(DiveObjectHelper(first).trip(), "Red Sea");

	// A dive outside any trip has neither a key nor a trip name.
	struct dive *loose = logged(march.addYears(3).toSecsSinceEpoch());
	EXPECT_EQ(DiveObjectHelper(loose).tripMeta(), "");
	EXPECT_EQ(DiveObjectHelper(loose).trip(), "");
}

} // namespace
