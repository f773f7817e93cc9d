// The dive list with its newest-first proxy, and the GPS fix list, as start-up wires them.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QGuiApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QSortFilterProxyModel>

#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/divelist.h"
#include "tests/core/divelog_helpers.h"
#include "core/qthelper-dates.h"
#include "mobile-widgets/qmlinterface.h"
#include "qt-models/divelistmodel.h"
#include "qt-models/divelistsortmodel.h"
#include "qt-models/gpslistmodel.h"

namespace
{

// Base start time in seconds since the epoch. The tests place dives and fixes at offsets from it,
// so only the differences matter.
constexpr timestamp_t T = 1489486800;

// Builds the application object and the page models anew for each test. The dive log is global, so
// it is cleared both before and after. A logged dive has no row until a test hands it to a model.
class ListModelTest : public testing::Test
{
      protected:
	void SetUp() override
	{
		clear_dive_file_data();
		models = create_page_models(&owner);
		// Asked for only after create_page_models(), so that these are the instances the proxies
		// sit on; the first test checks just that.
		diveModel = DiveListModel::instance();
		gpsModel = GpsListModel::instance();
	}
	void TearDown() override
	{
		// The rows go before the log does, because they hold pointers to its dives, as shownDive()
		// shows.
		diveModel->clear();
		clear_dive_file_data();
	}
	// Puts a dive in the log only. The log keeps it, and the returned pointer is good until
	// clear_dive_file_data(). Showing it takes addAllDives(), addDive() or insertDive() on top.
	struct dive *logged(timestamp_t when, int number = 0)
	{
		struct dive *d = new_dive(when);
		d->number = number;
		add_single_dive(-1, d);
		return d;
	}
	// The dive ids in displayed order, top row first, read through the wrapper object of each row
	// rather than through getDiveId(), so the two ways can be checked against each other.
	QList<int> proxy_ids() const
	{
		QList<int> ids;
		for (int i = 0; i < models.diveProxy->rowCount(); i++)
			ids << qobject_cast<DiveObjectHelper *>(models.diveProxy->index(i, 0)
								    .data(DiveListModel::DiveRole)
								    .value<QObject *>())
				   ->id();
		return ids;
	}

	// QGuiApplication keeps a reference to argc and uses the argv strings for as long as it lives,
	// so these are members declared before it. Members are destroyed in reverse order, so owner in
	// turn goes before the application.
	int argc = 1;
	char name[16] = "test";
	char *argv[2] = {name, nullptr};
	QGuiApplication app{argc, argv};
	QObject owner;
	PageModels models;
	DiveListModel *diveModel = nullptr;
	GpsListModel *gpsModel = nullptr;
};

TEST_F(ListModelTest, StartUpPublishesTheModelsBehindTheirProxies)
{
	auto *diveProxy = qobject_cast<DiveListSortModel *>(models.diveProxy);
	ASSERT_TRUE(diveProxy);
	EXPECT_EQ(diveProxy->sourceModel(), diveModel);
	EXPECT_EQ(models.gpsProxy->sourceModel(), gpsModel);
	// The numbers count up from Qt::UserRole + 1, which is 257. QML delegates reach the values by
	// these names, so a changed name breaks them without a compile error.
	EXPECT_EQ(diveModel->roleNames(), (QHash<int, QByteArray>{{257, "dive"}, {258, "date"}}));
	EXPECT_EQ(gpsModel->roleNames(),
		  (QHash<int, QByteArray>{
		      {257, "date"}, {258, "name"}, {259, "latitude"}, {260, "longitude"}, {261, "when"}}));
}

TEST_F(ListModelTest, DiveRowOperationsKeepTheModelConsistent)
{
	// Both testers watch from the empty list on and abort at the first signal that does not match
	// the rows, so every step below is also a check of the begin/end calls.
	QAbstractItemModelTester tester(diveModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QAbstractItemModelTester proxyTester(models.diveProxy,
					     QAbstractItemModelTester::FailureReportingMode::Fatal);
	QSignalSpy removed(diveModel, &QAbstractItemModel::rowsRemoved);
	QSignalSpy inserted(diveModel, &QAbstractItemModel::rowsInserted);

	// Clearing an empty list, and adding an empty batch further down, must stay silent: there is
	// no valid row range to announce.
	diveModel->clear();
	EXPECT_EQ(removed.count(), 0);
	EXPECT_EQ(diveModel->getDiveId(0), -1);
	EXPECT_EQ(models.diveProxy->rowCount(), 0);
	EXPECT_FALSE(diveModel->data(diveModel->index(0, 0), DiveListModel::DiveRole).isValid());
	diveModel->addDive({});
	EXPECT_EQ(inserted.count(), 0);

	struct dive *a = logged(T), *b = logged(T + 60), *c = logged(T + 120);
	diveModel->addAllDives();
	ASSERT_EQ(diveModel->rowCount(), 3);
	// One past the last row is already outside and answers -1, like an unknown id.
	EXPECT_EQ(diveModel->getDiveId(diveModel->rowCount()), -1);
	EXPECT_EQ(diveModel->getDiveIdx(-5), -1);
	EXPECT_EQ(diveModel->getDiveIdx(b->id), 1);
	EXPECT_FALSE(diveModel->data(diveModel->index(3, 0), DiveListModel::DiveRole).isValid());
	EXPECT_EQ(diveModel->data(diveModel->index(2, 0), DiveListModel::DiveDateRole).toLongLong(), T + 120);
	EXPECT_EQ(diveModel->at(3), nullptr);
	EXPECT_EQ(diveModel->at(-1), nullptr);
	// A flat list: a row has no children, so a valid parent gives 0 and not 3.
	EXPECT_EQ(diveModel->rowCount(diveModel->index(0, 0)), 0);

	// A replaced wrapper stays readable until the event loop runs, then it is gone.
	QPointer<DiveObjectHelper> old = diveModel->at(1);
	removed.clear();
	inserted.clear();
	QList<int> order;
	auto probe = std::make_unique<QObject>();
	// Notes the signals in one list: removal of row n as -n - 1 and insertion as n + 1, so that
	// row 0 would also keep its sign. The probe object is the context of both connections and ends
	// them when it is deleted.
	QObject::connect(diveModel, &QAbstractItemModel::rowsAboutToBeRemoved, probe.get(),
			 [&](const QModelIndex &, int first, int) {
				 order << -first - 1;
				 EXPECT_EQ(old->id(), b->id);
			 });
	QObject::connect(diveModel, &QAbstractItemModel::rowsAboutToBeInserted, probe.get(),
			 [&](const QModelIndex &, int first, int) { order << first + 1; });
	diveModel->updateDive(1, b);
	// Row 1 leaves first (-1 - 1 = -2) and then comes back in the same place (1 + 1 = 2).
	EXPECT_EQ(order, QList<int>({-2, 2}));
	EXPECT_TRUE(old);
	// the row made anew still holds its dive for those that may not read the log
	EXPECT_EQ(diveModel->shownDive(b->id), b);
	// No event loop runs in the test, so deferred deletions have to be delivered by hand.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_FALSE(old);
	// Must come before the next removal: the lambda reads through old, which is null from here on.
	probe.reset();

	diveModel->removeDiveById(a->id);
	// An unknown id and a row past the end are ignored, so only a leaves and two rows remain.
	diveModel->removeDiveById(-5);
	diveModel->removeDive(7);
	EXPECT_EQ(diveModel->rowCount(), 2);
	EXPECT_EQ(diveModel->getDiveIdx(a->id), -1);
	// Takes out b, now the first row, and puts a back in its place. The rows are then a and c.
	diveModel->removeDive(0);
	diveModel->insertDive(0, a);
	EXPECT_EQ(diveModel->getDiveId(0), a->id);
	EXPECT_EQ(diveModel->shownDive(a->id), a);
	EXPECT_EQ(diveModel->shownDive(-5), nullptr);
	EXPECT_EQ(diveModel->getDiveId(1), c->id);
	removed.clear();
	diveModel->clear();
	// Both rows go in one signal, not one for each row.
	EXPECT_EQ(removed.count(), 1);
	EXPECT_EQ(diveModel->rowCount(), 0);
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ListModelTest, ProxyShowsNewestFirstAndKeepsEqualTimesInOrder)
{
	QAbstractItemModelTester proxyTester(models.diveProxy,
					     QAbstractItemModelTester::FailureReportingMode::Fatal);
	auto *proxy = qobject_cast<DiveListSortModel *>(models.diveProxy);
	struct dive *a = logged(T), *b = logged(T + 60), *c = logged(T + 120);
	proxy->addAllDives();
	EXPECT_EQ(proxy_ids(), QList<int>({c->id, b->id, a->id}));
	EXPECT_EQ(proxy->getDiveId(0), c->id);
	EXPECT_EQ(proxy->getDiveId(3), -1);
	EXPECT_EQ(proxy->getIdxForId(a->id), 2);
	EXPECT_EQ(proxy->getIdxForId(-5), -1);

	// Added later: sorted in as it arrives.
	struct dive *d = logged(T + 90);
	// T + 90 falls between c at T + 120 and b at T + 60, so the new row belongs in second place.
	diveModel->addDive({d});
	EXPECT_EQ(proxy_ids(), QList<int>({c->id, d->id, b->id, a->id}));
	// The dates taken for sorting the rows in are not kept past it.
	d->when = T + 30;
	// The dive was changed without telling the model, so a remembered date would still give T + 90
	// here.
	EXPECT_EQ(diveModel->dateKey(diveModel->getDiveIdx(d->id)), T + 30);

	// Clearing through the proxy empties the source model but not the log: c is still logged, yet
	// has no row below.
	proxy->clear();
	struct dive *twin1 = logged(T + 500), *twin2 = logged(T + 500);
	diveModel->addDive({twin1, twin2});
	EXPECT_EQ(proxy_ids(), QList<int>({twin1->id, twin2->id}));
	EXPECT_EQ(proxy->getIdxForId(c->id), -1);
}

// A row's key finds its dive again once the log is read anew (all run-time ids new): by the stored
// identity, which outlives a changed start time, else, for a dive never saved, by its start time.
// A dive gone has none; the closest in time stands in for it.
TEST_F(ListModelTest, ADiveKeyFindsTheSameDiveInALogReadAgain)
{
	auto *proxy = qobject_cast<DiveListSortModel *>(models.diveProxy);
	struct dive *a = logged(T), *b = logged(T + 3600);
	logged(T + 7200);
	// Set by hand to stand for dives that were saved. The third dive keeps identity 0, the mark of
	// one never saved.
	a->identity = 0xa1;
	b->identity = 0xb2;
	proxy->addAllDives();
	// The proxy lists the newest first, so row 2 is a, row 1 is b and row 0 is the dive at T +
	// 7200.
	const QVariantMap keyA = proxy->diveKey(2), keyB = proxy->diveKey(1), keyC = proxy->diveKey(0);
	EXPECT_EQ(keyB.value("id").toInt(), b->id);
	// The identity travels as hexadecimal text without a prefix: 0xb2 becomes "b2".
	EXPECT_EQ(keyB.value("identity").toString(), "b2");
	EXPECT_EQ(keyB.value("timestamp").toLongLong(), T + 3600);
	EXPECT_EQ(keyC.value("identity").toString(), "0");
	EXPECT_TRUE(proxy->diveKey(3).isEmpty());
	EXPECT_EQ(proxy->rowOfDive(keyB), 1);

	// read again: b moved by another device, a gone, c (never saved) where it was, d new
	proxy->clear();
	clear_dive_file_data();
	// b2 starts 3000 seconds earlier than b did, so only the identity can match it, while c2 can
	// only be matched by its start time.
	struct dive *b2 = logged(T + 600), *c2 = logged(T + 7200), *d2 = logged(T - 3600);
	b2->identity = 0xb2;
	proxy->addAllDives();
	EXPECT_EQ(proxy->rowOfDive(keyB), proxy->getIdxForId(b2->id));
	EXPECT_EQ(proxy->rowOfDive(keyC), proxy->getIdxForId(c2->id));
	EXPECT_EQ(proxy->rowOfDive(keyA), -1);
	// Dive a started at T. From there b2 is 600 seconds away, d2 3600 and c2 7200, so b2 is the
	// closest.
	EXPECT_EQ(proxy->rowClosestTo(keyA.value("timestamp").toInt()), proxy->getIdxForId(b2->id));
	// A time before the first dive works too: d2 is 400 seconds away, b2 4600.
	EXPECT_EQ(proxy->rowClosestTo(T - 4000), proxy->getIdxForId(d2->id));
	EXPECT_EQ(proxy->rowOfDive(QVariantMap()), -1);
}

// The list's own date comparison against the proxy's generic one on the same rows: equal times,
// rows listed out of order, wrappers handed in, replaced and asked for before or after the sort.
TEST_F(ListModelTest, ListedOrderIsTheOrderOfTheDateRole)
{
	// A plain proxy that compares the values of the date role. It watches the same source model
	// through the same changes, so any difference in order comes from the list's own comparison.
	QSortFilterProxyModel reference;
	reference.setSourceModel(diveModel);
	reference.setDynamicSortFilter(true);
	reference.setSortRole(DiveListModel::DiveDateRole);
	reference.sort(0, Qt::DescendingOrder);
	auto ids = [this](const QSortFilterProxyModel &proxy) {
		QList<int> out;
		for (int i = 0; i < proxy.rowCount(); i++)
			out << diveModel->getDiveId(proxy.mapToSource(proxy.index(i, 0)).row());
		return out;
	};
	// Three dives share T + 300 and two share T, to show how ties are ordered. The last one is the
	// newest.
	const timestamp_t times[] = {T + 300, T, T + 300, T - 86400, T + 60, T, T + 300, T + 7200};
	QList<dive *> dives;
	for (timestamp_t when : times)
		dives << logged(when);
	// A wrapper asked for before the rows are sorted in is the one the row keeps.
	diveModel->addDive(dives.mid(0, 4));
	DiveObjectHelper *first = diveModel->at(2);
	diveModel->addDive(dives.mid(4));
	EXPECT_EQ(diveModel->at(2), first);
	EXPECT_EQ(ids(*models.diveProxy), ids(reference));
	EXPECT_EQ(ids(*models.diveProxy).first(), dives[7]->id);

	// Goes in at source row 1 although its date belongs elsewhere, and shifts the rows behind it.
	// That is why the next update looks up its row by id.
	diveModel->insertDive(1, logged(T + 120));
	// Turns the oldest dive into the newest, so its row has to travel the whole list.
	dives[3]->when = T + 100000;
	diveModel->updateDive(diveModel->getDiveIdx(dives[3]->id), dives[3]);
	EXPECT_EQ(ids(*models.diveProxy), ids(reference));
	EXPECT_EQ(ids(*models.diveProxy).first(), dives[3]->id);
	for (int i = 0; i < diveModel->rowCount(); i++)
		EXPECT_EQ(diveModel->data(diveModel->index(i, 0), DiveListModel::DiveDateRole).toLongLong(),
			  diveModel->at(i)->timestamp());
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
TEST_F(ListModelTest, StartAddDiveNumbersAndTimesTheNewDive)
{
	QAbstractItemModelTester tester(diveModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
	// Three hours ahead of UTC, without daylight saving.
	setenv("TZ", "XYZ-3", 1);
	// The C library takes up a changed TZ only with this call. In a POSIX zone string the sign
	// counts westward, so -3 lies east of UTC.
	tzset();
	// Taken on both sides of the call, so a clock tick in between cannot fail the test.
	qint64 before = QDateTime::currentSecsSinceEpoch();
	QString id = diveModel->startAddDive();
	qint64 after = QDateTime::currentSecsSinceEpoch();
	// Set back before the first assertion, since a failing ASSERT leaves the test at once and the
	// zone would stay for the tests after it.
	setenv("TZ", "UTC", 1);
	tzset();
	struct dive *d = get_dive_by_uniq_id(id.toInt());
	ASSERT_TRUE(d);
	EXPECT_EQ(d->number, 1);
	EXPECT_STREQ(d->dc.model, "manually added dive");
	// Start times hold local clock time counted as if it were UTC, hence the three hours on top of
	// the current time.
	EXPECT_GE(d->when, before + 3 * 3600);
	EXPECT_LE(d->when, after + 3 * 3600);
	EXPECT_EQ(diveModel->getDiveIdx(d->id), 0);
	diveModel->clear();
	clear_dive_file_data();

	// The highest number is neither last nor equal to the count: the new dive gets 7 + 1 = 8, not
	// 5 + 1 or 3 + 1.
	logged(T, 3);
	logged(T + 3600, 7);
	logged(T + 7200, 5);
	diveModel->addAllDives();
	struct dive *added = get_dive_by_uniq_id(diveModel->startAddDive().toInt());
	ASSERT_TRUE(added);
	EXPECT_EQ(added->number, 8);
	EXPECT_EQ(diveModel->getDiveIdx(added->id), get_idx_by_uniq_id(added->id));
	EXPECT_EQ(diveModel->rowCount(), 4);
}

TEST_F(ListModelTest, GpsFixesShowDegreesNewestFirst)
{
	QAbstractItemModelTester tester(gpsModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QAbstractItemModelTester proxyTester(models.gpsProxy,
					     QAbstractItemModelTester::FailureReportingMode::Fatal);
	QSignalSpy removed(gpsModel, &QAbstractItemModel::rowsRemoved);
	gpsModel->clear();
	EXPECT_EQ(removed.count(), 0);

	gpsTracker older;
	// Positions are whole millionths of a degree: -12345678 reads as -12.345678.
	older.latitude.udeg = -12345678;
	older.longitude.udeg = 98765432;
	older.when = T;
	// The name must come back exactly as stored, with its markup neither escaped nor removed.
	older.name = "<i>boat</i>";
	gpsTracker newer;
	newer.when = T + 600;
	gpsModel->addGpsFix(older);
	gpsModel->addGpsFix(newer);
	// Row 0 of the source is the fix added first, the older one. Only the proxy puts the newer one
	// on top.
	QModelIndex first = gpsModel->index(0, 0);
	EXPECT_EQ(first.data(GpsListModel::GpsLatitudeRole).toString(), "-12.345678");
	EXPECT_EQ(first.data(GpsListModel::GpsLongitudeRole).toString(), "98.765432");
	EXPECT_EQ(first.data(GpsListModel::GpsNameRole).toString(), "<i>boat</i>");
	EXPECT_EQ(first.data(GpsListModel::GpsWhenRole).toLongLong(), T);
	EXPECT_EQ(first.data(GpsListModel::GpsDateRole).toString(), get_short_dive_date_string(T));
	EXPECT_FALSE(gpsModel->data(gpsModel->index(2, 0), GpsListModel::GpsWhenRole).isValid());
	EXPECT_EQ(models.gpsProxy->index(0, 0).data(GpsListModel::GpsWhenRole).toLongLong(), T + 600);

	// The GPS service holds no fixes yet: an update empties the list.
	QSignalSpy reset(gpsModel, &QAbstractItemModel::modelReset);
	gpsModel->update();
	// An update announces itself as a model reset and not as removed rows, unlike clear().
	EXPECT_EQ(reset.count(), 1);
	EXPECT_EQ(gpsModel->rowCount(), 0);
}

TEST_F(ListModelTest, AnEditedDateMovesTheDiveAndTheEditPageFindsItsRow)
{
	QAbstractItemModelTester tester(diveModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QAbstractItemModelTester proxyTester(models.diveProxy,
					     QAbstractItemModelTester::FailureReportingMode::Fatal);
	auto *proxy = qobject_cast<DiveListSortModel *>(models.diveProxy);
	struct dive *a = logged(T), *b = logged(T + 60), *c = logged(T + 120);
	proxy->addAllDives();
	ASSERT_EQ(proxy->getIdxForId(a->id), 2);

	// The controller replaces the row of the edited dive in the source model, as the edit page
	// saves it; the proxy moves the row to its new date.
	a->when = T + 3600;
	// The row is looked up by id in the source model; proxy row numbers differ from source rows
	// and would replace the wrong dive.
	diveModel->updateDive(diveModel->getDiveIdx(a->id), a);
	EXPECT_EQ(proxy_ids(), QList<int>({a->id, c->id, b->id}));
	EXPECT_EQ(proxy->getIdxForId(a->id), 0);
	EXPECT_EQ(proxy->getDiveId(0), a->id);
	EXPECT_EQ(proxy->getDiveId(2), b->id);
	c->when = T - 60;
	diveModel->updateDive(diveModel->getDiveIdx(c->id), c);
	EXPECT_EQ(proxy_ids(), QList<int>({a->id, b->id, c->id}));
	EXPECT_EQ(proxy->getIdxForId(c->id), 2);
	EXPECT_EQ(proxy->getDiveId(-1), -1);

	// Rows leave and return through the source model only.
	diveModel->removeDiveById(b->id);
	EXPECT_EQ(proxy->getIdxForId(b->id), -1);
	EXPECT_EQ(proxy->getIdxForId(c->id), 1);
	// Source row 0 does not decide the place on screen: by its date b still lands between a and c.
	diveModel->insertDive(0, b);
	EXPECT_EQ(proxy_ids(), QList<int>({a->id, b->id, c->id}));
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ListModelTest, SortModelWithoutTheDiveListAnswersNothing)
{
	struct dive *a = logged(T);
	// No source model at all.
	DiveListSortModel lone;
	// Without a source model these calls do nothing, and the lookups below answer -1.
	lone.addAllDives();
	lone.clear();
	EXPECT_EQ(lone.rowCount(), 0);
	EXPECT_EQ(lone.getDiveId(0), -1);
	EXPECT_EQ(lone.getIdxForId(a->id), -1);

	// Another model's rows are not dives.
	gpsTracker fix;
	fix.when = T;
	gpsModel->addGpsFix(fix);
	DiveListSortModel overGps;
	overGps.setSourceModel(gpsModel);
	ASSERT_EQ(overGps.rowCount(), 1);
	// Must not reach past its own source: dive a is logged, but the dive list stays empty, and
	// clear() below leaves the GPS row alone.
	overGps.addAllDives();
	EXPECT_EQ(diveModel->rowCount(), 0);
	EXPECT_EQ(overGps.getDiveId(0), -1);
	EXPECT_EQ(overGps.getIdxForId(a->id), -1);
	overGps.clear();
	EXPECT_EQ(gpsModel->rowCount(), 1);
	gpsModel->clear();
}

TEST_F(ListModelTest, GpsFixesInEveryQuarterAndTheirRemoval)
{
	QAbstractItemModelTester tester(gpsModel, QAbstractItemModelTester::FailureReportingMode::Fatal);
	QAbstractItemModelTester proxyTester(models.gpsProxy,
					     QAbstractItemModelTester::FailureReportingMode::Fatal);
	struct Case {
		int latitude, longitude;
		const char *lat_text, *lon_text;
		// In the order 30, 90, 10, 70, 50, so source order and time order differ.
		int minutes; // after T
	} cases[] = {
	    {47123456, 8500000, "47.123456", "8.500000", 30},
	    {-33856784, 151215297, "-33.856784", "151.215297", 90},
	    {64146582, -21942635, "64.146582", "-21.942635", 10},
	    {-1, -180000000, "-0.000001", "-180.000000", 70},
	    {0, 0, "0.000000", "0.000000", 50},
	};
	// Rows stay in the order the fixes came; the proxy shows the newest first.
	for (const Case &c : cases) {
		gpsTracker fix;
		fix.latitude.udeg = c.latitude;
		fix.longitude.udeg = c.longitude;
		fix.when = T + 60 * c.minutes;
		gpsModel->addGpsFix(fix);
	}
	ASSERT_EQ(gpsModel->rowCount(), 5);
	// Source rows are compared with the cases in order of arrival. The proxy gives 90, 70, 50, 30
	// and 10 minutes, which is 90 - 20 * row. The fourth case checks that the minus sign survives
	// when the whole degrees are 0.
	for (int row = 0; row < 5; row++) {
		SCOPED_TRACE(row);
		QModelIndex index = gpsModel->index(row, 0);
		EXPECT_EQ(index.data(GpsListModel::GpsLatitudeRole).toString(), cases[row].lat_text);
		EXPECT_EQ(index.data(GpsListModel::GpsLongitudeRole).toString(), cases[row].lon_text);
		EXPECT_EQ(models.gpsProxy->index(row, 0).data(GpsListModel::GpsWhenRole).toLongLong(),
			  T + 60 * (90 - 20 * row));
	}
	EXPECT_FALSE(gpsModel->data(gpsModel->index(0, 0), Qt::DisplayRole).isValid());
	EXPECT_FALSE(gpsModel->data(gpsModel->index(0, 0), GpsListModel::GpsWhenRole + 1).isValid());
	EXPECT_FALSE(gpsModel->data(QModelIndex(), GpsListModel::GpsWhenRole).isValid());
	EXPECT_EQ(gpsModel->rowCount(gpsModel->index(0, 0)), 0);

	QSignalSpy removed(gpsModel, &QAbstractItemModel::rowsRemoved);
	gpsModel->clear();
	ASSERT_EQ(removed.count(), 1);
	// Arguments 1 and 2 of rowsRemoved are the first and last row, both inclusive: all five rows
	// go in one signal.
	EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
	EXPECT_EQ(removed.at(0).at(2).toInt(), 4);
	EXPECT_EQ(models.gpsProxy->rowCount(), 0);
}

TEST_F(ListModelTest, TheGpsListConstructedLastIsTheInstance)
{
	EXPECT_EQ(GpsListModel::instance(), gpsModel);
	{
		// A newly built list takes the place of the fixture's one. When it is destroyed the place
		// is left empty and does not fall back to gpsModel, although that one still exists.
		GpsListModel second;
		EXPECT_EQ(GpsListModel::instance(), &second);
	}
	// Gone with the model, never left dangling.
	EXPECT_EQ(GpsListModel::instance(), nullptr);
}

} // namespace
