// The check lists of tags, people, site names and suits, and the proxy that lets through the dives
// of the trip tree that every list accepts, or the dives of one site.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringListModel>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/tag.h"
#include "qt-models/buddycompletionmodel.h"
#include "qt-models/buddyfiltermodel.h"
#include "qt-models/divemastercompletionmodel.h"
#include "qt-models/divetripmodel.h"
#include "qt-models/locationfiltermodel.h"
#include "qt-models/multifiltersortmodel.h"
#include "qt-models/suitcompletionmodel.h"
#include "qt-models/suitsfiltermodel.h"
#include "qt-models/tagcompletionmodel.h"
#include "qt-models/tagfiltermodel.h"
#include "qt-models/tvmksortfilterproxymodel.h"
#include "support/testdive.h"
#include "support/whole_log.h"
#include "treemodeltest.h"

// Runs the four check lists and the filter proxy against a small log of five dives. The fixture
// fills the global log first, then lays out the trip tree, puts the proxy on top of it, and builds
// and attaches the lists, because their rows are taken from the dives in the log. The tests check
// rows by their text and compare the handles of the dives that still show with the expected ones.
// The log and the tag list are shared by the whole process, so the fixture empties the log before
// and after a test. The models are watched by testers whose complaints go to the captured log and
// are counted at the end.
inline void PrintTo(const QString &s, std::ostream *os)
{
	*os << '"' << s.toStdString() << '"';
}

namespace
{

// Dive number i starts at T + i * DAY, so d1 is the oldest and d5 starts four days later, on
// 2020-01-24.
constexpr timestamp_t T = 1579521600; // 2020-01-20 12:00
constexpr int DAY = 86400;
// These are indexes into the vector that lists() returns, so both must keep the same order.
enum { TAGS, BUDDIES, LOCATIONS, SUITS };

// A null text leaves the dive's field null, while "" stores an allocated empty string. d3 and d5
// differ in just this way for their buddies, and both are expected under "No buddies".
struct DiveSpec {
	const char *name; // the test's own handle
	const char *buddy;
	const char *divemaster;
	const char *suit;
	std::vector<const char *> tags;
	const char *site;
};

// Five dives, the two oldest in a trip; "reef2" is a second site named Reef.
const DiveSpec DIVES[] = {
    {"d1", "Anna, Bo", nullptr, "7mm", {"wreck"}, "Reef"}, {"d2", nullptr, "Carl", nullptr, {}, "Reef North"},
    {"d3", "", "", "Drysuit", {"wreck", "deep"}, nullptr}, {"d4", " Bo ", "Anna", "7mm", {}, "Reef"},
    {"d5", nullptr, nullptr, nullptr, {}, "reef2"},
};

// Members are destroyed in reverse order: the testers go first, then the models they watch, and
// the captured log last. Keep a new tester below its model.
class FilterModels : public testing::Test
{
      protected:
	void SetUp() override
	{
		ensure_gui_application();
		clear_whole_log();
		for (size_t i = 0; i < std::size(DIVES); i++) {
			const DiveSpec &s = DIVES[i];
			struct dive *d = new_dive(T + i * DAY, 2700, 18000);
			// The dive gets heap copies of its own, as the table holds literals. strdup must not
			// be given null, so null is passed on as it is.
			d->buddy = s.buddy ? strdup(s.buddy) : nullptr;
			d->divemaster = s.divemaster ? strdup(s.divemaster) : nullptr;
			d->suit = s.suit ? strdup(s.suit) : nullptr;
			for (const char *tag : s.tags)
				taglist_add_tag(&d->tag_list, tag);
			if (s.site)
				d->dive_site_uuid = siteUuid(s.site);
			add_single_dive(-1, d);
			dives[s.name] = d;
		}
		struct dive_trip *trip = create_and_hookup_trip_from_dive(dives["d1"]);
		add_dive_to_trip(dives["d2"], trip);
		tripModel.setLayout(DiveTripModel::TREE);
		proxy.setSourceModel(&tripModel);
		// A list is filled before it is attached, and the dives must be in the log by then: a
		// rebuild on an empty log leaves just the empty row.
		for (FilterModelBase *list : lists()) {
			list->repopulate();
			proxy.addFilterModel(list);
		}
	}
	void TearDown() override
	{
		// The source is taken away first, so that the proxy has no rows left that point at dives
		// when the log is emptied.
		proxy.setSourceModel(nullptr);
		clear_whole_log();
		// In Warning mode a tester logs a broken model rule and the test carries on. Without this
		// line such a failure would go unnoticed.
		EXPECT_EQ(CapturedLog::testerFailures(), QStringList());
	}
	// Finds the site by its name and creates it on first use, so d1 and d4 share one "Reef". The
	// handle "reef2" needs its own branch, since a lookup by name can't tell the second Reef from
	// the first; its id is kept in the member, where 0 means not created yet.
	uint32_t siteUuid(const char *handle)
	{
		if (!strcmp(handle, "reef2")) {
			if (!reef2)
				reef2 = create_dive_site("Reef", T + 99);
			return reef2;
		}
		uint32_t uuid = get_dive_site_uuid_by_name(handle, nullptr);
		return uuid ? uuid : create_dive_site(handle, T);
	}
	std::vector<FilterModelBase *> lists() { return {&tags, &buddies, &locations, &suits}; }
	// Checks or unchecks a row the way a view does, through setData(). The row is found by its
	// plain text, "Bo" and not "Bo (2)".
	void check(FilterModelBase &list, const QString &text, bool on = true)
	{
		int row = list.stringList().indexOf(text);
		// A text that is not listed gives row -1. The assertion leaves this helper only; the
		// calling test goes on.
		ASSERT_GE(row, 0) << text.toStdString() << " in "
				  << list.stringList().join("|").toStdString();
		EXPECT_TRUE(
		    list.setData(list.index(row), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
	}
	// Asks data() for the check state, so it sees what a view would see. The texts come back in
	// row order.
	QStringList checkedRows(const FilterModelBase &list)
	{
		QStringList rows;
		for (int r = 0; r < list.rowCount(); r++)
			if (list.data(list.index(r), Qt::CheckStateRole).toInt() == Qt::Checked)
				rows << list.stringList().at(r);
		return rows;
	}
	// The handles of the dives the proxy shows, trips opened.
	std::set<std::string> shown(const QModelIndex &parent = QModelIndex())
	{
		std::set<std::string> found;
		for (int r = 0; r < proxy.rowCount(parent); r++) {
			QModelIndex index = proxy.index(r, 0, parent);
			auto d =
			    static_cast<struct dive *>(index.data(DiveTripModel::DIVE_ROLE).value<void *>());
			// A row without a dive is taken for a trip, and its children are collected by calling
			// this method with the row as parent. The search below then finds nothing for it, as a
			// null pointer matches none of the dives.
			if (!d) {
				std::set<std::string> inTrip = shown(index);
				EXPECT_FALSE(inTrip.empty()) << "a trip without shown dives is shown";
				found.insert(inTrip.begin(), inTrip.end());
			}
			for (auto &[name, dive] : dives)
				if (dive == d)
					found.insert(name);
		}
		return found;
	}
	// Reads the flag that filtering leaves in the dives themselves, without asking the proxy for
	// rows. It should agree with shown().
	std::set<std::string> notHidden()
	{
		std::set<std::string> found;
		for (auto &[name, dive] : dives)
			if (!dive->hidden_by_filter)
				found.insert(name);
		return found;
	}

	CapturedLog log;
	// The log owns the dives; these are plain pointers. Looking up an unknown handle with [] would
	// add a null dive, which notHidden() would then dereference.
	std::map<std::string, struct dive *> dives;
	uint32_t reef2 = 0;
	DiveTripModel tripModel;
	MultiFilterSortModel proxy;
	TagFilterModel tags;
	BuddyFilterModel buddies;
	LocationFilterModel locations;
	SuitsFilterModel suits;
	QAbstractItemModelTester tripTester{&tripModel,
					    QAbstractItemModelTester::FailureReportingMode::Warning};
	QAbstractItemModelTester proxyTester{&proxy, QAbstractItemModelTester::FailureReportingMode::Warning};
	QAbstractItemModelTester tagTester{&tags, QAbstractItemModelTester::FailureReportingMode::Warning};
	QAbstractItemModelTester buddyTester{&buddies,
					     QAbstractItemModelTester::FailureReportingMode::Warning};
	QAbstractItemModelTester locationTester{&locations,
						QAbstractItemModelTester::FailureReportingMode::Warning};
	QAbstractItemModelTester suitTester{&suits, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(FilterModels, RowsAndCounts)
{
	// sorted by character code, the empty row last, each with the number of dives it stands for
	EXPECT_EQ(tags.stringList(), QStringList({"deep", "wreck", "Empty tags"}));
	// "Anna, Bo" is split into two names, and the spaces around d4's " Bo " are dropped, so both
	// dives share the row Bo.
	EXPECT_EQ(buddies.stringList(), QStringList({"Anna", "Bo", "Carl", "No buddies"}));
	EXPECT_EQ(locations.stringList(), QStringList({"Reef", "Reef North", "No location set"}));
	EXPECT_EQ(suits.stringList(), QStringList({"7mm", "Drysuit", "No suit set"}));
	auto shownRows = [](const FilterModelBase &list) {
		QStringList rows;
		for (int r = 0; r < list.rowCount(); r++)
			rows << list.data(list.index(r), Qt::DisplayRole).toString();
		return rows;
	};
	EXPECT_EQ(shownRows(tags), QStringList({"deep (1)", "wreck (2)", "Empty tags (3)"}));
	// Anna is a buddy on d1 and the dive master on d4, which makes 2. The counts add up to 7 for
	// five dives, because d1 and d4 each stand in two rows.
	EXPECT_EQ(shownRows(buddies), QStringList({"Anna (2)", "Bo (2)", "Carl (1)", "No buddies (2)"}));
	// the two sites named Reef make one row
	EXPECT_EQ(shownRows(locations), QStringList({"Reef (3)", "Reef North (1)", "No location set (1)"}));
	EXPECT_EQ(shownRows(suits), QStringList({"7mm (2)", "Drysuit (1)", "No suit set (2)"}));

	EXPECT_TRUE(tags.flags(tags.index(0)) & Qt::ItemIsUserCheckable);
	EXPECT_EQ(tags.data(tags.index(0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
	EXPECT_FALSE(tags.data(tags.index(0), Qt::EditRole).isValid());
	// Only the check can be changed through the list, never the name.
	EXPECT_FALSE(tags.setData(tags.index(0), "other", Qt::EditRole));
	EXPECT_EQ(tags.stringList().at(0), "deep");
}

// Within one list a single checked row that fits is enough, but all lists with checks must accept
// the dive. For "two lists", no tags gives d2, d4, d5 and Reef gives d1, d4, d5, so d4 and d5
// remain.
TEST_F(FilterModels, ChecksDecideWhichDivesPass)
{
	struct Case {
		const char *what;
		std::vector<std::pair<int, const char *>> checked; // list (as in lists()) and row
		std::set<std::string> expected;
	};
	const std::set<std::string> all = {"d1", "d2", "d3", "d4", "d5"};
	const Case cases[] = {
	    {"nothing checked", {}, all},
	    {"no buddies", {{BUDDIES, "No buddies"}}, {"d3", "d5"}},
	    // each name of a list counts, as in the row's count
	    {"one of two buddies", {{BUDDIES, "Bo"}}, {"d1", "d4"}},
	    {"buddy or dive master", {{BUDDIES, "Anna"}}, {"d1", "d4"}},
	    {"dive master", {{BUDDIES, "Carl"}}, {"d2"}},
	    {"a tag", {{TAGS, "wreck"}}, {"d1", "d3"}},
	    {"no tags", {{TAGS, "Empty tags"}}, {"d2", "d4", "d5"}},
	    {"a site name, either site", {{LOCATIONS, "Reef"}}, {"d1", "d4", "d5"}},
	    {"no site", {{LOCATIONS, "No location set"}}, {"d3"}},
	    {"a suit or none", {{SUITS, "7mm"}, {SUITS, "No suit set"}}, {"d1", "d2", "d4", "d5"}},
	    {"every list must accept", {{SUITS, "7mm"}, {BUDDIES, "Carl"}}, {}},
	    {"two lists", {{TAGS, "Empty tags"}, {LOCATIONS, "Reef"}}, {"d4", "d5"}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// the outcome is recorded in every dive, also when it passes
		for (auto &[name, d] : dives)
			d->hidden_by_filter = true;
		for (auto &[list, text] : c.checked)
			check(*lists()[list], text);
		// Needed for the first case: with nothing to check, no change would start a refilter, and
		// the flags set to true above would stay.
		proxy.invalidate();
		EXPECT_EQ(shown(), c.expected);
		EXPECT_EQ(notHidden(), c.expected);
		// The cases share one fixture, so the checks must be gone before the next one starts.
		proxy.clearFilter();
		for (FilterModelBase *list : lists()) {
			EXPECT_FALSE(list->anyChecked);
			EXPECT_EQ(checkedRows(*list), QStringList());
		}
		EXPECT_EQ(shown(), all);
	}
}

// d3 wears a Drysuit, so checking 7mm hides it while it is selected, and hiding must also end the
// selection.
TEST_F(FilterModels, ACheckRefiltersAtOnceAndHiddenDivesAreDeselected)
{
	select_dive(get_divenr(dives["d3"]));
	QSignalSpy finished(&proxy, &MultiFilterSortModel::filterFinished);
	check(suits, "7mm");
	// At least one signal is asked for, as the number of filter runs for one check is not part of
	// the rule.
	EXPECT_GE(finished.count(), 1);
	EXPECT_EQ(shown(), std::set<std::string>({"d1", "d4"}));
	EXPECT_FALSE(dives["d3"]->selected);
	check(suits, "7mm", false);
	EXPECT_FALSE(suits.anyChecked);
	EXPECT_EQ(shown().size(), 5u);

	// a list taken away is no longer asked
	check(suits, "7mm");
	// The list still has 7mm checked when it is removed. If the proxy went on asking it, d2, d3
	// and d5 would be missing.
	proxy.removeFilterModel(&suits);
	proxy.invalidate();
	EXPECT_EQ(shown().size(), 5u);
	check(suits, "Drysuit");
	EXPECT_EQ(shown().size(), 5u);
	// nor is one that is gone
	{
		// This list is destroyed at the end of the block while still attached, with a check that
		// lets only d3 through. The proxy has to forget it by itself before the next refilter.
		SuitsFilterModel shortLived;
		shortLived.repopulate();
		proxy.addFilterModel(&shortLived);
		check(shortLived, "Drysuit");
		EXPECT_EQ(shown(), std::set<std::string>({"d3"}));
	}
	proxy.invalidate();
	EXPECT_EQ(shown().size(), 5u);
}

TEST_F(FilterModels, ARebuildKeepsTheChecksOfNamesStillThere)
{
	check(locations, "Reef");
	check(locations, "Reef North");
	check(locations, "No location set");
	// The site must be fetched before the renaming: afterwards a lookup of "Reef North" would find
	// nothing and create a new site.
	struct dive_site *north = get_dive_site_by_uuid(siteUuid("Reef North"));
	free(north->name);
	north->name = strdup("Coral Garden");
	locations.repopulate();
	// The renamed site counts as a new name: it is sorted to the front and comes up unchecked,
	// while the check of "Reef" follows it from row 0 to row 1.
	EXPECT_EQ(locations.stringList(), QStringList({"Coral Garden", "Reef", "No location set"}));
	EXPECT_EQ(checkedRows(locations), QStringList({"Reef", "No location set"}));
	EXPECT_TRUE(locations.anyChecked);

	// the empty row's check stays although its text is new
	buddies.updateList({"Anna", "Bo", "No buddies"});
	check(buddies, "No buddies");
	// The last text handed over is the empty row whatever it says, so the check passes from "No
	// buddies" to "Nobody".
	buddies.updateList({"Bo", "Dan", "Nobody"});
	EXPECT_EQ(checkedRows(buddies), QStringList({"Nobody"}));
	// a name that moved onto the new empty row is not a value any more
	check(buddies, "Dan");
	// Dan is now the last text and so the empty row, which was checked as "Nobody" before.
	buddies.updateList({"Bo", "Dan"});
	EXPECT_EQ(checkedRows(buddies), QStringList({"Dan"}));
	// Without rows there is nothing to carry a check, so the list that follows starts unchecked.
	buddies.updateList({});
	EXPECT_FALSE(buddies.anyChecked);
	buddies.updateList({"Eve", "No buddies"});
	EXPECT_EQ(checkedRows(buddies), QStringList());
}

TEST_F(FilterModels, RenamedAndNewSitesInTheLocationList)
{
	check(locations, "Reef North");
	// The row keeps its place and its check. A rebuild would sort "Coral Garden" before "Reef".
	locations.changeName("Reef North", "Coral Garden");
	EXPECT_EQ(locations.stringList(), QStringList({"Reef", "Coral Garden", "No location set"}));
	EXPECT_EQ(checkedRows(locations), QStringList({"Coral Garden"}));
	// names that are empty, equal or not listed change nothing
	for (auto [from, to] : std::vector<std::pair<QString, QString>>{
		 {"", "X"}, {"Reef", ""}, {"Reef", "Reef"}, {"Nowhere", "X"}, {"No location set", "X"}}) {
		locations.changeName(from, to);
		EXPECT_EQ(locations.stringList(), QStringList({"Reef", "Coral Garden", "No location set"}));
	}
	// renamed onto a listed name: one row, checked as the renamed one was
	locations.changeName("Coral Garden", "Reef");
	EXPECT_EQ(locations.stringList(), QStringList({"Reef", "No location set"}));
	EXPECT_EQ(checkedRows(locations), QStringList({"Reef"}));

	// While a check is active, a new name goes in on top and is checked at once, so that dives at
	// the new site are not filtered out.
	locations.addName("Wreck Point");
	EXPECT_EQ(locations.stringList(), QStringList({"Wreck Point", "Reef", "No location set"}));
	EXPECT_EQ(checkedRows(locations), QStringList({"Wreck Point", "Reef"}));
	locations.addName("Reef");
	locations.addName("");
	EXPECT_EQ(locations.rowCount(), 3);
	// while nothing is checked every dive shows anyway: no row is added
	proxy.clearFilter();
	locations.addName("Blue Hole");
	EXPECT_EQ(locations.rowCount(), 3);
}

TEST_F(FilterModels, TheDivesOfOneSite)
{
	// With this check the lists alone let through d3 only, which shows in each step below whether
	// the lists or the site filter decided.
	check(suits, "Drysuit");
	// a site that does not exist leaves the choice to the lists
	proxy.startFilterDiveSite(0xdeadbeef);
	EXPECT_EQ(proxy.currentDiveSite(), nullptr);
	EXPECT_EQ(shown(), std::set<std::string>({"d3"}));

	// the site's dives and those of another site of the same name; the lists are not asked
	log.lines().clear();
	proxy.startFilterDiveSite(siteUuid("Reef North"));
	ASSERT_NE(proxy.currentDiveSite(), nullptr);
	EXPECT_EQ(shown(), std::set<std::string>({"d2"}));
	// Only d5 has this site's id. d1 and d4 belong to the first Reef and pass because the names
	// are equal, which is also what puts the warning in the log.
	proxy.startFilterDiveSite(reef2);
	EXPECT_EQ(shown(), std::set<std::string>({"d1", "d4", "d5"}));
	EXPECT_TRUE(log.lines().join("\n").contains(
	    QStringLiteral("Warning, two different dive sites with same name have a different id %1 and %2")
		.arg(siteUuid("Reef"))
		.arg(reef2)));

	// a site deleted while its filter is on ends the site filter
	proxy.startFilterDiveSite(siteUuid("Reef North"));
	// The lists decide again after this, so the result goes back to d3 without a call to
	// stopFilterDiveSite().
	delete_dive_site(siteUuid("Reef North"));
	proxy.invalidate();
	EXPECT_EQ(shown(), std::set<std::string>({"d3"}));

	proxy.stopFilterDiveSite();
	EXPECT_EQ(shown(), std::set<std::string>({"d3"}));
}

TEST_F(FilterModels, TagsOnlyFromTheTagListAndNewTagsUnchecked)
{
	check(tags, "wreck");
	// a tag given after the last rebuild has no row, so it is not checked
	taglist_add_tag(&dives["d2"]->tag_list, "cave shark");
	proxy.invalidate();
	EXPECT_EQ(shown(), std::set<std::string>({"d1", "d3"}));
	tags.repopulate();
	EXPECT_EQ(tags.stringList(), QStringList({"cave shark", "deep", "wreck", "Empty tags"}));
	// Checks follow the name, not the row number: "wreck" has moved from row 1 to row 2.
	EXPECT_EQ(checkedRows(tags), QStringList({"wreck"}));
}

TEST_F(FilterModels, NoTagListNoRebuild)
{
	// The log is emptied in the middle of the test, so the proxy lets go of the dives first, and
	// the map of pointers to them is cleared after.
	proxy.setSourceModel(nullptr);
	clear_whole_log();
	dives.clear();
	struct tag_entry *saved = g_tag_list;
	// Without a tag list a rebuild leaves the old rows alone, even though the log is already
	// empty. The pointer is global and must be put back for the code that runs later.
	g_tag_list = nullptr;
	tags.repopulate();
	EXPECT_EQ(tags.stringList(), QStringList({"deep", "wreck", "Empty tags"}));
	g_tag_list = saved;
	tags.repopulate();
	EXPECT_EQ(tags.stringList(), QStringList({"Empty tags"}));
	// an empty log has only the empty rows
	buddies.repopulate();
	EXPECT_EQ(buddies.stringList(), QStringList({"No buddies"}));
	EXPECT_EQ(buddies.data(buddies.index(0), Qt::DisplayRole).toString(), "No buddies (0)");
}

TEST_F(FilterModels, TheFilterProxyAsksItsFunctions)
{
	QStringListModel source({"c", "a", "b", "dd"});
	TvmkSortFilterProxyModel functions;
	QAbstractItemModelTester tester(&functions, QAbstractItemModelTester::FailureReportingMode::Warning);
	functions.setSourceModel(&source);
	// without functions: every row and column, sorted as a plain sort proxy sorts
	functions.sort(0);
	EXPECT_EQ(functions.rowCount(), 4);
	EXPECT_EQ(functions.index(0, 0).data().toString(), "a");

	// Static, so that the lambda can set it without a capture.
	static QAbstractItemModel *seen = nullptr;
	functions.setFilterRow([](QAbstractItemModel *model, int row, const QModelIndex &parent) {
		seen = model;
		// The function is handed the proxy, but row and parent belong to the source model, so the
		// text has to be read from there. "dd" has two characters and is dropped.
		auto proxy = static_cast<QSortFilterProxyModel *>(model);
		return proxy->sourceModel()->index(row, 0, parent).data().toString().size() == 1;
	});
	// The comparison is turned round, so the ascending sort now gives c, b, a.
	functions.setLessThan([](QAbstractItemModel *, const QModelIndex &l, const QModelIndex &r) {
		return l.data().toString() > r.data().toString();
	});
	functions.invalidate();
	EXPECT_EQ(seen, &functions);
	ASSERT_EQ(functions.rowCount(), 3);
	EXPECT_EQ(functions.index(0, 0).data().toString(), "c");
	EXPECT_EQ(functions.index(2, 0).data().toString(), "a");
	functions.setFilterCol([](QAbstractItemModel *, int, const QModelIndex &) { return false; });
	functions.invalidate();
	EXPECT_EQ(functions.columnCount(), 0);
	functions.setSourceModel(nullptr);
}

TEST_F(FilterModels, SingletonsAndCompletionLists)
{
	EXPECT_EQ(TagFilterModel::instance(), TagFilterModel::instance());
	EXPECT_EQ(BuddyFilterModel::instance(), BuddyFilterModel::instance());
	EXPECT_EQ(LocationFilterModel::instance(), LocationFilterModel::instance());
	EXPECT_EQ(SuitsFilterModel::instance(), SuitsFilterModel::instance());
	EXPECT_EQ(MultiFilterSortModel::instance(), MultiFilterSortModel::instance());
	// The fixture filters through a proxy of its own, so the shared one has displayed nothing.
	EXPECT_EQ(MultiFilterSortModel::instance()->divesDisplayed, 0);
	BuddyCompletionModel buddyWords;
	DiveMasterCompletionModel masterWords;
	SuitCompletionModel suitWords;
	TagCompletionModel tagWords;
	for (QStringListModel *words :
	     std::initializer_list<QStringListModel *>{&buddyWords, &masterWords, &suitWords, &tagWords}) {
		EXPECT_EQ(words->rowCount(), 0);
		words->setStringList({"x", "y"});
		EXPECT_EQ(words->rowCount(), 2);
	}
	// The class name comes out right only if the class has its own meta object; otherwise that of
	// a base class would be reported.
	EXPECT_STREQ(tagWords.metaObject()->className(), "TagCompletionModel");
}

} // namespace
