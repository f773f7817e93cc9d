// The site table with its two create rows, the category names, the map markers and the site
// order and same-position filter.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "qt-models/georeferencingoptionsmodel.h"
#include "qt-models/locationinformationmodel.h"
#include "qt-models/maplocationmodel.h"
#include "qt-models/modelicons.h"
#include "qt-models/tvmksortfilterproxymodel.h"
#include "support/profilescene.h"
#include "support/testdive.h"
#include "support/whole_log.h"
#include "treemodeltest.h"

// Checks the site table model, the same-position filter, the category names and the map marker
// model against the core data. The first fixture works on the global site table: a test adds
// sites, calls update() so that the model counts them, and then reads rows, where 0 and 1 are the
// create rows and site i sits at row i + 2. The map tests need no site table, since they hand
// their markers straight to the model. Both fixtures run an item model tester that logs its
// complaints, and TearDown turns those into test failures. This function lets a failed comparison
// print a QString as readable text.
inline void PrintTo(const QString &s, std::ostream *os)
{
	*os << '"' << s.toStdString() << '"';
}

namespace
{

constexpr timestamp_t T = 1579521600; // 2020-01-20 12:00
// What the second create row answers for editing when it has no longer site name to suggest.
const char *const NOT_A_NAME = "development use only - not a valid dive site name";
using LIM = LocationInformationModel;

// The core state is global, so it is emptied both before and after each test. The members depend
// on their order: each is built after the ones it needs and destroyed before them.
class LocationModels : public testing::Test
{
      protected:
	void SetUp() override
	{
		initModelIcons();
		clear_whole_log();
		// Reset after the log is emptied, so that a later unsaved_changes() tells about the test's
		// own edits.
		mark_divelist_changed(false);
		displayed_dive_site = {};
	}
	void TearDown() override
	{
		clear_whole_log();
		mark_divelist_changed(false);
		displayed_dive_site = {};
		// The tester runs in Warning mode and does not stop a test by itself; without this check a
		// broken model rule would go unnoticed.
		EXPECT_EQ(CapturedLog::testerFailures(), QStringList());
	}
	// Positions are in millionths of a degree: 35000000 is 35 degrees. The default 0, 0 stands for
	// a site without a position. Adding the table size to the time gives sites added one after
	// another different times: T, T + 1 and so on.
	uint32_t site(const char *name, int lat = 0, int lon = 0)
	{
		return create_dive_site_with_gps(name, degrees_t{lat}, degrees_t{lon},
						 T + dive_site_table.nr);
	}
	// Reads the core table and not the model, so a test can compare the two. A missing name comes
	// out as an empty string, because fromUtf8() accepts null.
	QStringList siteNames()
	{
		QStringList names;
		for (int i = 0; i < dive_site_table.nr; i++)
			names << QString::fromUtf8(get_dive_site(i)->name);
		return names;
	}
	QVariant cell(int row, int column, int role = Qt::DisplayRole)
	{
		return model.data(model.index(row, column), role);
	}

	// Members are initialised in the order of their declaration, and a QLineEdit is a widget,
	// which cannot be built before the QApplication exists.
	QApplication *app = widgets_application(); // before the line edit
	CapturedLog log;
	QLineEdit typed;
	LocationInformationModel model;
	// Has to stay below the model: it is given the model's address and must be gone before the
	// model is.
	QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(LocationModels, UpdateSortsTheSiteTableByName)
{
	uint32_t z = site("Zenobia", 35000000, 33000000);
	site("Blue Hole");
	site(nullptr);
	site("blue lagoon");
	QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
	// Four sites are in the table by now, but the model still counts just its create rows until
	// update() is called.
	EXPECT_EQ(model.rowCount(), 2);
	model.update();
	EXPECT_EQ(reset.count(), 1);
	// by character codes: a missing name first, capitals before small letters
	EXPECT_EQ(siteNames(), QStringList({"", "Blue Hole", "Zenobia", "blue lagoon"}));
	ASSERT_EQ(model.rowCount(), 6);
	EXPECT_EQ(model.columnCount(), 10);
	// Two create rows come first, so row 2 is site 0, the one without a name, and row 4 is site 2,
	// Zenobia.
	EXPECT_EQ(cell(2, LIM::UUID).toUInt(), get_dive_site(0)->uuid);
	EXPECT_EQ(cell(3, LIM::NAME).toString(), "Blue Hole");
	EXPECT_EQ(cell(4, LIM::UUID).toUInt(), z);
	EXPECT_EQ(cell(4, LIM::LATITUDE).toInt(), 35000000);
	EXPECT_EQ(cell(4, LIM::LONGITUDE, Qt::EditRole).toInt(), 33000000);
	EXPECT_EQ(cell(4, LIM::NAME, LIM::UUID_ROLE).toUInt(), z);
	EXPECT_EQ(cell(4, LIM::COORDS).toString(), "TODO");
	// the marker of a site with a position
	EXPECT_FALSE(cell(4, LIM::NAME, Qt::DecorationRole).value<QIcon>().isNull());
	// Blue Hole was made at 0, 0 and therefore gets no marker.
	EXPECT_FALSE(cell(3, LIM::NAME, Qt::DecorationRole).isValid());
	EXPECT_FALSE(cell(4, LIM::NAME, Qt::ToolTipRole).isValid());
	EXPECT_FALSE(model.index(6, 0).isValid());

	// The order is strict, as a sort requires: a site is not less than itself. Site 3 is "blue
	// lagoon" and site 2 "Zenobia"; small b has a higher code than capital Z, so the third answer
	// is false as well.
	EXPECT_TRUE(dive_site_less_than(get_dive_site(0), get_dive_site(1)));
	EXPECT_FALSE(dive_site_less_than(get_dive_site(1), get_dive_site(1)));
	EXPECT_FALSE(dive_site_less_than(get_dive_site(3), get_dive_site(2)));
}

TEST_F(LocationModels, TheCreateRowsOfferTheTypedText)
{
	site("Reef");
	site("Reef North");
	model.update();
	// no line edit yet: the empty text
	EXPECT_EQ(cell(0, LIM::NAME).toString(), "");
	// From here on the model reads the text from the line edit whenever it is asked, so the loop
	// below needs no update() after setText().
	model.setFirstRowTextField(&typed);

	struct Case {
		const char *typed;
		const char *row1Shown;
		const char *row1Edit;
	};
	// Row 1 shows the first site name in table order that begins with the typed text. "Ree" finds
	// "Reef" and "Reef N" finds "Reef North". "Reef" finds the site of exactly that name first, so
	// there is nothing to suggest, although "Reef North" begins with it too. Without a suggestion
	// the row shows the typed text itself and its edit value is the placeholder.
	const Case cases[] = {
	    {"Ree", "Reef", "Ree"},	    {"Reef", "Reef", NOT_A_NAME}, {"Reef N", "Reef North", "Reef N"},
	    {"reef", "reef", NOT_A_NAME}, // case-sensitive
	    {"Wreck", "Wreck", NOT_A_NAME},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.typed);
		typed.setText(c.typed);
		EXPECT_EQ(cell(0, LIM::NAME).toString(), c.typed);
		EXPECT_EQ(cell(0, LIM::NAME, Qt::EditRole).toString(), c.typed);
		EXPECT_EQ(cell(1, LIM::DESCRIPTION).toString(), c.row1Shown);
		EXPECT_EQ(cell(1, LIM::NAME, Qt::EditRole).toString(), c.row1Edit);
	}
	// Both create rows answer 1 in place of a site's uuid, so code that reads the uuid has to
	// treat 1 as "create a site" and not look it up.
	for (int row : {0, 1}) {
		EXPECT_EQ(cell(row, LIM::UUID).toInt(), 1);
		EXPECT_EQ(cell(row, LIM::UUID, LIM::UUID_ROLE).toInt(), 1);
		EXPECT_EQ(cell(row, LIM::NAME, Qt::ToolTipRole).toString(),
			  "Create dive site with this name");
		EXPECT_FALSE(cell(row, LIM::NAME, Qt::DecorationRole).value<QIcon>().isNull());
		EXPECT_FALSE(model.flags(model.index(row, LIM::NAME)) & Qt::ItemIsEditable);
	}
	// a line edit that goes away leaves the empty text
	{
		// Destroyed at the end of this block while the model still has it set; the read after the
		// block must not reach the dead widget.
		QLineEdit shortLived;
		shortLived.setText("Blue");
		model.setFirstRowTextField(&shortLived);
		EXPECT_EQ(cell(0, LIM::NAME).toString(), "Blue");
	}
	EXPECT_EQ(cell(0, LIM::NAME).toString(), "");
}

TEST_F(LocationModels, EditsGoToTheirOwnFieldsAsUtf8)
{
	site("Reef");
	model.update();
	struct dive_site *ds = get_dive_site(0);
	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	// 5000 characters of two bytes each, so 10000 bytes in UTF-8: a name must not be cut to some
	// fixed length.
	const QString longName(5000, QChar(0x00e9));
	// The member pointer lets the loop look at the core field directly, so a value written to the
	// wrong field is found even if the model reads it back from there.
	struct Case {
		int column;
		QString value;
		char *dive_site::*field;
	};
	const Case cases[] = {
	    {LIM::NAME, QStringLiteral("Ærø Rev – 北"), &dive_site::name},
	    {LIM::NAME, longName, &dive_site::name},
	    {LIM::NAME, "Reef", &dive_site::name}, // the same name twice is the diver's choice
	    {LIM::DESCRIPTION, QStringLiteral("Säulen"), &dive_site::description},
	    {LIM::NOTES, "Strong current at noon", &dive_site::notes},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.column);
		// Cleared in each round, so that each edit has to set the flag by itself.
		mark_divelist_changed(false);
		ASSERT_TRUE(model.setData(model.index(2, c.column), c.value, Qt::EditRole));
		EXPECT_STREQ(ds->*c.field, c.value.toUtf8().constData());
		EXPECT_EQ(cell(2, c.column).toString(), c.value);
		EXPECT_TRUE(unsaved_changes());
		EXPECT_TRUE(model.flags(model.index(2, c.column)) & Qt::ItemIsEditable);
	}
	// One signal for each of the five accepted edits. The name is still "Reef" from the third
	// case, so the description and notes edits left it alone.
	EXPECT_EQ(changed.count(), 5);
	EXPECT_STREQ(ds->name, "Reef");

	// refused: other columns and roles, the create rows, rows past the table
	changed.clear();
	// Cleared once more, because the checks at the end expect that no refused edit sets the flag
	// or sends dataChanged.
	mark_divelist_changed(false);
	EXPECT_FALSE(model.setData(model.index(2, LIM::UUID), 5, Qt::EditRole));
	EXPECT_FALSE(model.setData(model.index(2, LIM::LATITUDE), 5, Qt::EditRole));
	EXPECT_FALSE(model.setData(model.index(2, LIM::TAXONOMY_1), "x", Qt::EditRole));
	EXPECT_FALSE(model.setData(model.index(2, LIM::NAME), "x", Qt::DisplayRole));
	EXPECT_FALSE(model.setData(model.index(0, LIM::NAME), "x", Qt::EditRole));
	EXPECT_FALSE(model.setData(model.index(1, LIM::NAME), "x", Qt::EditRole));
	EXPECT_FALSE(model.setData(QModelIndex(), "x", Qt::EditRole));
	// a site deleted behind the model's back
	delete_dive_site(ds->uuid);
	// The model has not been updated since the deletion, so its row count is out of date; writing
	// and reading row 2 must both fail and not reach the deleted site.
	EXPECT_FALSE(model.setData(model.index(2, LIM::NAME), "x", Qt::EditRole));
	EXPECT_FALSE(cell(2, LIM::NAME).isValid());
	EXPECT_EQ(changed.count(), 0);
	EXPECT_FALSE(unsaved_changes());
}

TEST_F(LocationModels, RemovingRowsDeletesTheSitesOfThoseRows)
{
	for (const char *name : {"A", "B", "C", "D", "E"})
		site(name);
	model.update();
	QSignalSpy removing(&model, &QAbstractItemModel::rowsAboutToBeRemoved);

	// the create rows, rows past the end and wrong counts are refused
	EXPECT_FALSE(model.removeRows(0, 1));
	// With five sites the rows run from 0 to 6. A range is refused as a whole if part of it is not
	// a site: rows 1 and 2 include a create row, rows 6 and 7 run past the end.
	EXPECT_FALSE(model.removeRows(1, 2));
	EXPECT_FALSE(model.removeRows(6, 2));
	EXPECT_FALSE(model.removeRows(3, 0));
	EXPECT_FALSE(model.removeRows(7, 1));
	// A table has no child rows, so a valid parent is refused even though the row and count would
	// be fine.
	EXPECT_FALSE(model.removeRows(2, 1, model.index(2, 0)));
	EXPECT_EQ(siteNames(), QStringList({"A", "B", "C", "D", "E"}));

	// view row 3 is site B
	EXPECT_TRUE(model.removeRows(3, 1));
	EXPECT_EQ(siteNames(), QStringList({"A", "C", "D", "E"}));
	// After B is gone, A, C, D and E sit at rows 2 to 5, so rows 4 and 5 are D and E.
	EXPECT_TRUE(model.removeRows(4, 2));
	EXPECT_EQ(siteNames(), QStringList({"A", "C"}));
	ASSERT_EQ(removing.count(), 2);
	// The signal carries the parent, the first and the last row. The count of two above also shows
	// that the refused calls announced nothing.
	EXPECT_EQ(removing[1][1].toInt(), 4);
	EXPECT_EQ(removing[1][2].toInt(), 5);
	EXPECT_EQ(model.rowCount(), 4);
	EXPECT_TRUE(unsaved_changes());

	// a site that a dive uses keeps its dives' location
	struct dive *d = new_dive(T, 1800, 10000);
	// Site 1 is C by now. The range below covers A and C, and because C is in use, A stays too:
	// either the whole range goes or nothing does.
	d->dive_site_uuid = get_dive_site(1)->uuid;
	add_single_dive(-1, d);
	EXPECT_FALSE(model.removeRows(2, 2));
	EXPECT_EQ(siteNames(), QStringList({"A", "C"}));
	EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(LocationModels, OtherSitesAtTheDisplayedPosition)
{
	uint32_t here = site("Here", 27100000, 34200000);
	uint32_t twin = site("Twin", 27100000, 34200000);
	// One millionth of a degree away from the other two, which is enough to count as another
	// position.
	site("Near", 27100001, 34200000);
	site("Nowhere");
	site("On the equator", 0, 34200000);
	struct dive_site *shown = get_dive_site_by_uuid(here);
	// The filter compares with this global copy. The uuid is needed as well, because it keeps the
	// displayed site itself out of the result: "Here" has the same position, yet just "Twin" is
	// listed.
	displayed_dive_site.uuid = shown->uuid;
	displayed_dive_site.latitude = shown->latitude;
	displayed_dive_site.longitude = shown->longitude;
	model.update();

	TvmkSortFilterProxyModel sameGps;
	QAbstractItemModelTester proxyTester(&sameGps,
					     QAbstractItemModelTester::FailureReportingMode::Warning);
	sameGps.setFilterRow(filter_same_gps_cb);
	sameGps.setSourceModel(&model);
	ASSERT_EQ(sameGps.rowCount(), 1);
	EXPECT_EQ(sameGps.index(0, LIM::UUID).data().toUInt(), twin);

	// the position itself is compared, not the site table's copy of the displayed site
	displayed_dive_site.latitude.udeg = 27100001;
	// The displayed site is a plain global that sends no signal, so the proxy must be told to
	// filter again. "Here" and "Twin" are now one millionth off and drop out, while "Near"
	// matches.
	sameGps.invalidate();
	ASSERT_EQ(sameGps.rowCount(), 1);
	EXPECT_EQ(sameGps.index(0, LIM::NAME).data().toString(), "Near");
	// without a position nothing matches, not even the sites without one
	displayed_dive_site.latitude.udeg = 0;
	displayed_dive_site.longitude.udeg = 0;
	sameGps.invalidate();
	EXPECT_EQ(sameGps.rowCount(), 0);
	// The proxy and its tester are local, while the model belongs to the fixture; the proxy lets
	// go of the model before it is destroyed.
	sameGps.setSourceModel(nullptr);
}

TEST_F(LocationModels, TheCategoryNames)
{
	GeoReferencingOptionsModel categories;
	QAbstractItemModelTester categoryTester(&categories,
						QAbstractItemModelTester::FailureReportingMode::Warning);
	EXPECT_EQ(categories.stringList(),
		  QStringList({"None", "Ocean", "Country", "State", "County", "Town", "City"}));
	EXPECT_EQ(GeoReferencingOptionsModel::instance()->rowCount(), 7);
	EXPECT_EQ(LocationInformationModel::instance(), LocationInformationModel::instance());
}

// The model takes over the markers it is given, so the tests create them with new and do not
// delete them.
class MapModel : public testing::Test
{
      protected:
	void SetUp() override { widgets_application(); }
	void TearDown() override { EXPECT_EQ(CapturedLog::testerFailures(), QStringList()); }

	CapturedLog log;
	MapLocationModel model;
	QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(MapModel, RowsRolesAndCount)
{
	EXPECT_EQ(model.roleNames().value(MapLocation::RoleUuid), "uuid");
	EXPECT_EQ(model.roleNames().value(MapLocation::RoleCoordinate), "coordinate");
	EXPECT_EQ(model.roleNames().value(MapLocation::RoleName), "name");
	QSignalSpy count(&model, &MapLocationModel::countChanged);
	QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

	// An empty list must not announce rows, since an insertion of no rows would have a last row
	// before its first.
	model.addList({});
	EXPECT_EQ(inserted.count(), 0);
	model.add(new MapLocation(7, QGeoCoordinate(27.1, 34.2), "Blue Hole"));
	model.addList({new MapLocation(8, QGeoCoordinate(-8.5, 115.5), "Tulamben"),
		       new MapLocation(9, QGeoCoordinate(), "Nowhere")});
	// The two markers of the list arrive as a single insertion of rows 1 to 2, not as two
	// insertions.
	ASSERT_EQ(inserted.count(), 2);
	EXPECT_EQ(inserted[1][1].toInt(), 1);
	EXPECT_EQ(inserted[1][2].toInt(), 2);
	EXPECT_EQ(model.rowCount(), 3);
	EXPECT_EQ(model.property("count").toInt(), 3);
	// One signal for each call that added something, each with the new total.
	ASSERT_EQ(count.count(), 2);
	EXPECT_EQ(count[1][0].toInt(), 3);

	QModelIndex second = model.index(1, 0);
	EXPECT_EQ(second.data(MapLocation::RoleUuid).toUInt(), 8u);
	EXPECT_EQ(second.data(MapLocation::RoleCoordinate).value<QGeoCoordinate>(),
		  QGeoCoordinate(-8.5, 115.5));
	EXPECT_EQ(second.data(MapLocation::RoleName).toString(), "Tulamben");
	EXPECT_FALSE(second.data(Qt::DisplayRole).isValid());
	EXPECT_EQ(model.get(2)->property("name").toString(), "Nowhere");
	// An index outside the list gives null, both one past the end and below zero.
	EXPECT_EQ(model.get(3), nullptr);
	EXPECT_EQ(model.get(-1), nullptr);
	EXPECT_EQ(model.getMapLocationForUuid(9), model.get(2));
	EXPECT_EQ(model.getMapLocationForUuid(10), nullptr);
	// the same marker twice would be deleted twice
	model.add(model.get(0));
	EXPECT_EQ(model.rowCount(), 3);

	// A QPointer turns null when its object is deleted, which shows that clear() deletes the
	// markers and does not merely forget them.
	QPointer<MapLocation> kept = model.get(0);
	model.clear();
	EXPECT_TRUE(kept.isNull());
	EXPECT_EQ(model.rowCount(), 0);
	EXPECT_EQ(count.last()[0].toInt(), 0);
}

TEST_F(MapModel, SelectionAndCoordinates)
{
	MapLocation *reef = new MapLocation(42, QGeoCoordinate(10, 20), "Reef");
	model.add(reef);
	QSignalSpy selected(&model, &MapLocationModel::selectedUuidChanged);
	QSignalSpy location(&model, &MapLocationModel::selectedLocationChanged);

	// Without a second argument the call also reports the selected marker, as it does with true.
	model.setSelectedUuid(QVariant(42));
	EXPECT_EQ(model.selectedUuid(), 42u);
	EXPECT_EQ(selected.count(), 1);
	ASSERT_EQ(location.count(), 1);
	EXPECT_EQ(location[0][0].value<MapLocation *>(), reef);
	// With false the uuid changes and is announced, but selectedLocationChanged stays silent.
	model.setSelectedUuid(QVariant(5), false);
	EXPECT_EQ(model.property("selectedUuid").toUInt(), 5u);
	EXPECT_EQ(selected.count(), 2);
	EXPECT_EQ(location.count(), 1);
	model.setSelectedUuid(QVariant(6), true);
	ASSERT_EQ(location.count(), 2);
	// No marker has uuid 6, yet the signal is sent, so its receivers must cope with a null marker.
	EXPECT_EQ(location[1][0].value<MapLocation *>(), nullptr);

	QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
	QSignalSpy moved(reef, &MapLocation::coordinateChanged);
	model.updateMapLocationCoordinates(42, QGeoCoordinate(11, 21));
	EXPECT_EQ(reef->coordinate(), QGeoCoordinate(11, 21));
	// A change made through the model is announced by dataChanged alone; the marker's own signal
	// comes from setCoordinate(), as checked further down.
	EXPECT_EQ(moved.count(), 0);
	ASSERT_EQ(changed.count(), 1);
	EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 0));

	// The next check compares all captured lines, so earlier ones have to go first.
	log.lines().clear();
	model.updateMapLocationCoordinates(43, QGeoCoordinate(1, 1));
	EXPECT_EQ(changed.count(), 1);
	EXPECT_EQ(reef->coordinate(), QGeoCoordinate(11, 21));
	EXPECT_EQ(
	    log.lines(),
	    QStringList(
		{"MapLocationModel::updateMapLocationCoordinates(): cannot find MapLocation for uuid: 43"}));

	reef->setCoordinate(QGeoCoordinate(12, 22));
	EXPECT_EQ(moved.count(), 1);
	MapLocation empty;
	EXPECT_EQ(empty.uuid(), 0u);
	EXPECT_FALSE(empty.coordinate().isValid());
	EXPECT_EQ(empty.getRole(MapLocation::RoleName).toString(), "");
	EXPECT_FALSE(empty.getRole(Qt::DisplayRole).isValid());
}

} // namespace
