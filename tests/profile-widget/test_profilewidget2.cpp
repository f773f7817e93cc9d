// The profile view: the scene it lays out for a dive, how it follows the dive's computer, mode and
// events, picture drops, and damaged dives.
#include "profile-widget/profilewidget2.h"

#include <gtest/gtest.h>

#include <QDataStream>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/eventnames.h"
#include "core/fixup.h"
#include "profile-widget/depthaxis.h"
#include "profile-widget/diveeventitem.h"
#include "profile-widget/diveprofileitem.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/partialgaspressureaxis.h"
#include "profile-widget/divepictureitem.h"
#include "profile-widget/tankitem.h"
#include "profile-widget/temperatureaxis.h"
#include "profile-widget/timeaxis.h"
#include "qt-models/divepicturemodel.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"
#include "support/testdive.h"

namespace
{

// Type numbers for add_event in the print mode test. The heading and the set point changes there
// pass 0 instead and are told apart by their names.
enum { GASCHANGE2 = 25, BOOKMARK = 8, DECOSTOP = 1 };

// Time is in seconds, depth in millimetres and temperature in millikelvin: {120, 18000, 292150} is
// 18 m at two minutes, in water of 19 °C. A row without a temperature leaves it 0.
struct Row {
	int time;
	int depth;
	int temperature = 0;
};

// A dive on one computer from sample rows, on a first cylinder of the given oxygen percentage,
// fixed up as a reader leaves it.
TestDive makeDive(const std::vector<Row> &rows, const char *model = "Perdix", int o2 = 21)
{
	TestDive d;
	// A null model has to stay null, since strdup may not be given one; the label test depends on
	// such a dive.
	d->dc.model = model ? strdup(model) : nullptr;
	d->dc.surface_pressure.mbar = 1013;
	for (const Row &r : rows) {
		struct sample *s = add_depth_sample(&d->dc, r.time, r.depth);
		s->temperature.mkelvin = r.temperature;
	}
	// The mix is stored in permille, so 21 percent becomes 210.
	d->cylinder[0].gasmix.o2.permille = o2 * 10;
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].type.workingpressure.mbar = 232000;
	// This comes last, so that the fixup works on the finished samples, cylinder and surface
	// pressure.
	fixup_dive(d.get());
	return d;
}

TestDive squareDive()
{
	// Down to 18 m in two minutes, level until 1500 seconds and back up at half an hour, cooling
	// from 20 °C to 18.5 °C. Several tests rely on these times, such as the entry looked up at 600
	// seconds.
	return makeDive({{0, 0, 293150}, {120, 18000, 292150}, {1500, 18000, 291650}, {1800, 0, 292150}});
}

// Drops go straight to the view, as the window system would deliver them.
class TestView : public ProfileWidget2
{
      public:
	using ProfileWidget2::dropEvent;
};

// The profile as the QML profile item sets it up: profile state, print mode, small print font.
class View : public ProfileSceneTest
{
      protected:
	View()
	{
		dc_number = 0;
		profile.setProfileState();
		profile.setPrintMode(true, false);
		profile.setFontPrintScale(0.8);
	}
	~View() override
	{
		// The displayed dive and the events outlive a test, so they are emptied here for the next
		// one. The destructor's body runs before its members are destroyed, so the view still
		// exists at this point.
		clear_dive(&displayed_dive);
		clear_events();
	}
	QList<bool> sensorsShown() const
	{
		// The sensor curves are picked by their place in the list, 4 to 6 for the first to third
		// sensor. A change to the order of the partial pressure items has to be followed here.
		const QList<PartialPressureGasItem *> items = profile.partialPressureItems();
		return {items[4]->isVisible(), items[5]->isVisible(), items[6]->isVisible()};
	}
	// Declared as TestView rather than ProfileWidget2, so that the drop tests may call dropEvent
	// directly.
	TestView profile;
};

TEST_F(View, PlotsADiveOnceUnlessForced)
{
	EXPECT_EQ(profile.scene()->sceneRect(), QRectF(0, 0, 100, 100));
	EXPECT_EQ(profile.state(), ProfileWidget2::PROFILE);
	TestDive d = squareDive();
	// Each filling of the plot model inserts rows once, so the count of this signal tells how
	// often the dive was really plotted: once for the two unforced calls, a second time for the
	// forced one.
	QSignalSpy inserted(profile.plotModel(), &DivePlotDataModel::rowsInserted);
	profile.plotDive(d.get(), false);
	profile.plotDive(d.get(), false);
	EXPECT_EQ(inserted.count(), 1);
	EXPECT_EQ(displayed_dive.id, d->id);
	profile.plotDive(d.get(), true);
	EXPECT_EQ(inserted.count(), 2);
	EXPECT_GT(profile.plotModel()->rowCount(), 4);

	// No dive and no selection: the scene stays as it was.
	selected_dive = -1;
	profile.plotDive(nullptr, true);
	EXPECT_EQ(inserted.count(), 2);
	EXPECT_EQ(displayed_dive.id, d->id);
}

// The scene's items, each with its children, in an order of their own: without an index the scene
// lists them as their memory happens to lie.
QStringList sortedDump(const QGraphicsScene &scene)
{
	// An item's line starts a block, and the indented lines of its children are joined to it, so
	// that sorting moves a family as a whole. Lines "B", " b", "A" become the blocks "B\n b" and
	// "A", and come back as "A", "B", " b".
	QStringList blocks;
	for (const QString &line : scene_dump(scene)) {
		// An indented line with no block before it starts its own, because last() may not be
		// called on an empty list.
		if (line.startsWith(' ') && !blocks.isEmpty())
			blocks.last() += '\n' + line;
		else
			blocks << line;
	}
	blocks.sort();
	// The blocks are split into single lines again, so that a mismatch can be told by line.
	return blocks.join('\n').split('\n');
}

// Turning from one dive to another ends in the scene that dive alone gives: the curves, labels and
// gas bar follow the new axes, though they are recomputed once, after the axes are set.
TEST_F(View, TurningToADiveGivesItsOwnScene)
{
	// The two dives differ in depth (12 m and 42 m), length (30 and 50 minutes) and temperature,
	// so anything left over from the first dive's axes would show in the second's scene.
	TestDive shallow =
	    makeDive({{0, 0, 293150}, {120, 12000, 292150}, {1500, 12000, 291650}, {1800, 0, 292150}});
	TestDive deep = makeDive({{0, 0, 288150},
				  {180, 42000, 285150},
				  {1200, 40000, 284150},
				  {2400, 6000, 286150},
				  {3000, 0, 286150}});
	profile.plotDive(shallow.get(), true);
	profile.plotDive(deep.get(), true);
	const QStringList turned = sortedDump(*profile.scene());

	// The reference view needs the same settings as the fixture's constructor gives its own; a
	// difference there would show up as a difference between the scenes.
	TestView fresh;
	fresh.setProfileState();
	fresh.setPrintMode(true, false);
	fresh.setFontPrintScale(0.8);
	fresh.plotDive(deep.get(), true);
	EXPECT_TRUE(dumps_match(sortedDump(*fresh.scene()), turned));
	// which shows the dive: its depth, temperature and gas bar
	EXPECT_FALSE(profile.curveItems().value(0)->polygon().isEmpty());
	EXPECT_FALSE(profile.curveItems().value(1)->polygon().isEmpty());
	EXPECT_FALSE(profile.tankBar()->segments().isEmpty());
	// and back
	profile.plotDive(shallow.get(), true);
	fresh.plotDive(shallow.get(), true);
	EXPECT_TRUE(dumps_match(sortedDump(*fresh.scene()), sortedDump(*profile.scene())));
}

TEST_F(View, LaysOutTheAxesOfADive)
{
	prefs.tankbar = true;
	TestDive d = squareDive();
	profile.plotDive(d.get(), true);
	const QStringList dump = scene_dump(*profile.scene());
	// Finds the first dumped line with the given start. Without one it returns an empty string,
	// which fails the comparison instead of ending the test.
	auto line = [&dump](const QString &start) {
		for (const QString &l : dump)
			if (l.startsWith(start))
				return l;
		return QString();
	};
	EXPECT_TRUE(
	    dumps_match({"DepthAxis pos=(3,3) visible=1 z=0 line=(3,3)-(3,68)"}, {line("DepthAxis")}));
	EXPECT_TRUE(
	    dumps_match({"TimeAxis pos=(3,89.5) visible=1 z=0 line=(3,89.5)-(97,89.5)"}, {line("TimeAxis")}));
	EXPECT_TRUE(dumps_match({"DiveTextItem pos=(3,100) visible=1 z=0 text=\"Perdix\""},
				{line("DiveTextItem pos=(3,100)")}));
	EXPECT_TRUE(
	    dumps_match({"TankItem pos=(0,86.4) visible=1 z=100 rect=(0,86.4) 0x0"}, {line("TankItem")}));
	EXPECT_EQ(profile.depthAxisItem()->maximum(), profile.maxDepth());
	EXPECT_EQ(profile.timeAxisItem()->maximum(), profile.maxTime());
	EXPECT_EQ(profile.cylinderPressureAxisItem()->minimum(), profile.plotData().minpressure);
	EXPECT_EQ(profile.cylinderPressureAxisItem()->maximum(), profile.plotData().maxpressure);
	EXPECT_EQ(profile.diveComputerLabel()->alignment(), int(Qt::AlignRight | Qt::AlignTop));
	save_scene_screenshot(*profile.scene(), "ProfileView", QSize(800, 500));
}

TEST_F(View, EntryAtAPositionOfTheTimeAxis)
{
	EXPECT_EQ(profile.getEntryFromPos(QPointF(50, 50)), nullptr); // nothing plotted yet
	TestDive d = squareDive();
	profile.plotDive(d.get(), true);
	const plot_info &info = profile.plotData();
	const double y = profile.timeAxisItem()->pos().y();
	// Turns seconds into a point on the time axis, so that the test doesn't depend on the axis's
	// place or scale.
	auto at = [&](double seconds) { return QPointF(profile.timeAxisItem()->posAtValue(seconds), y); };
	const struct plot_data *entry = profile.getEntryFromPos(at(600));
	ASSERT_NE(entry, nullptr);
	// The entry found is the first at or after the asked time: it lies at 600 seconds or later,
	// and the one before it lies earlier.
	EXPECT_GE(entry->sec, 600);
	EXPECT_LT(entry - info.entry, info.nr);
	EXPECT_LT(entry[-1].sec, 600);
	EXPECT_EQ(profile.getEntryFromPos(at(profile.maxTime())), info.entry + info.nr - 1);
	// Times outside the dive are held to its ends: 100 seconds before the start gives the first
	// entry, and the axis's end gives the last.
	EXPECT_EQ(profile.getEntryFromPos(at(-100)), info.entry);

	// The view's entries are the model's: whoever clears the model takes them with it.
	EXPECT_EQ(info.entry, profile.plotModel()->data().entry);
	profile.plotModel()->clear();
	EXPECT_EQ(profile.plotData().nr, 0);
	EXPECT_EQ(profile.getEntryFromPos(at(600)), nullptr);
	profile.plotDive(d.get(), true);
	EXPECT_EQ(profile.getEntryFromPos(at(600))->sec, entry->sec);
}

TEST_F(View, EmptyStateHidesTheProfileUntilTheNextDive)
{
	TestDive d = squareDive();
	profile.plotDive(d.get(), true);
	// The spy starts after the first plot, so it records just two signals: the toolbar switched
	// off by the empty state, then on again by the next dive.
	QSignalSpy toolbar(&profile, &ProfileWidget2::enableToolbar);
	profile.setEmptyState();
	EXPECT_EQ(profile.state(), ProfileWidget2::EMPTY);
	EXPECT_EQ(profile.plotModel()->rowCount(), 0);
	EXPECT_FALSE(profile.timeAxisItem()->isVisible());
	EXPECT_FALSE(profile.diveComputerLabel()->isVisible());
	profile.plotDive(d.get(), true);
	EXPECT_EQ(profile.state(), ProfileWidget2::PROFILE);
	EXPECT_TRUE(profile.timeAxisItem()->isVisible());
	EXPECT_TRUE(profile.diveComputerLabel()->isVisible());
	ASSERT_EQ(toolbar.count(), 2);
	EXPECT_FALSE(toolbar[0][0].toBool());
	EXPECT_TRUE(toolbar[1][0].toBool());
}

TEST_F(View, TimeAxisTicks)
{
	// The expected steps leave at most twelve whole intervals on the axis: 121 seconds still fit
	// steps of 10, while 130 would need thirteen and go to 20. Zero and negative times get the
	// smallest step listed, 10. For INT_MAX the step is 3600 doubled sixteen times, and twelve of
	// those would no longer fit an int.
	const struct {
		int maxtime;
		long long interval;
	} cases[] = {{540, 60},	  {121, 10},	 {130, 20},	{0, 10},   {-30, 10},
		     {3150, 300}, {14550, 1800}, {25350, 3600}, {720, 60}, {INT_MAX, 235929600}};
	for (const auto &c : cases)
		EXPECT_EQ(ProfileWidget2::timeTickInterval(c.maxtime), c.interval) << c.maxtime;

	// A short dive is labelled in minutes and seconds.
	TestDive d = makeDive({{0, 0}, {60, 5000}, {240, 5000}, {300, 0}});
	profile.plotDive(d.get(), true);
	ASSERT_LT(profile.maxTime(), 600);
	EXPECT_EQ(profile.timeAxisItem()->tickInterval(),
		  ProfileWidget2::timeTickInterval(profile.maxTime()));
	// The check of the second label below would read past the list if there were fewer than two.
	ASSERT_GT(profile.timeAxisItem()->tickLabels().size(), 1);
	EXPECT_EQ(profile.timeAxisItem()->tickLabels()[1]->text(), "1:00");
}

TEST_F(View, TemperatureAxisSpansAtLeastTwoDegrees)
{
	TestDive steady =
	    makeDive({{0, 0, 293150}, {60, 10000, 292150}, {900, 10000, 291650}, {960, 0, 293150}});
	profile.plotDive(steady.get(), true);
	// The samples span 291650 to 293150, only 1500 millikelvin, so the upper end is raised to
	// 293650. The minimum stays at the coldest sample.
	EXPECT_EQ(profile.temperatureAxisItem()->minimum(), 291650);
	EXPECT_EQ(profile.temperatureAxisItem()->maximum(), 291650 + 2000);

	TestDive varied =
	    makeDive({{0, 0, 298150}, {60, 30000, 288150}, {900, 30000, 287150}, {960, 0, 297150}});
	profile.plotDive(varied.get(), true);
	// With 11000 millikelvin between coldest and warmest the span is wide enough, and the axis
	// ends exactly at the samples.
	EXPECT_EQ(profile.temperatureAxisItem()->minimum(), 287150);
	EXPECT_EQ(profile.temperatureAxisItem()->maximum(), 298150);
}

TEST_F(View, PartialPressuresFollowTheDiveMode)
{
	// All of these are switched on first, so that whatever is hidden for the open-circuit dive is
	// hidden because of its mode and not by a preference.
	prefs.show_ccr_sensors = true;
	prefs.show_ccr_setpoint = true;
	prefs.pp_graphs.po2 = true;
	prefs.tankbar = true;

	TestDive oc = squareDive();
	profile.plotDive(oc.get(), true);
	for (PartialPressureGasItem *item : profile.partialPressureItems())
		EXPECT_FALSE(item->isVisible());
	// The scene is 100 units wide, so an axis at x = 110 stands outside it. A closed-circuit dive
	// brings it in to 97.
	EXPECT_EQ(profile.partialPressureAxisItem()->pos(), QPointF(110, 63));
	EXPECT_TRUE(profile.tankBar()->isVisible());

	const struct {
		int sensors;
		QList<bool> shown;
	} cases[] = {{1, {true, false, false}}, {2, {true, true, false}}, {3, {true, true, true}}};
	for (const auto &c : cases) {
		TestDive ccr = squareDive();
		ccr->dc.divemode = CCR;
		ccr->dc.no_o2sensors = c.sensors;
		profile.plotDive(ccr.get(), true);
		EXPECT_EQ(sensorsShown(), c.shown) << c.sensors;
		EXPECT_EQ(profile.partialPressureAxisItem()->pos(), QPointF(97, 70));
		EXPECT_FALSE(profile.tankBar()->isVisible());
	}
	// The same three sensors as in the last case, now with the preference off: the number of
	// sensors alone doesn't show a curve.
	prefs.show_ccr_sensors = false;
	TestDive ccr = squareDive();
	ccr->dc.divemode = CCR;
	ccr->dc.no_o2sensors = 3;
	profile.plotDive(ccr.get(), true);
	EXPECT_EQ(sensorsShown(), (QList<bool>{false, false, false}));

	// The temperature curve a closed-circuit dive hid comes back with the next open-circuit dive.
	profile.plotDive(oc.get(), true);
	QList<DiveTemperatureItem *> curves;
	for (QGraphicsItem *item : profile.scene()->items())
		if (auto *t = dynamic_cast<DiveTemperatureItem *>(item))
			curves << t;
	// Besides guarding the access below, this makes sure that replotting left a single temperature
	// curve in the scene.
	ASSERT_EQ(curves.size(), 1);
	EXPECT_TRUE(curves[0]->isVisible());
}

TEST_F(View, PrintModeShowsOnlySomeEvents)
{
	TestDive d = squareDive();
	// The 50 percent mix that the gas change at 900 seconds gives as its value.
	d->cylinder[1].gasmix.o2.permille = 500;
	// Heading comes before the set point change at 0, out of time order on purpose of the check
	// below, which expects the items sorted by time.
	add_event(&d->dc, 300, 0, 0, 0, "heading");
	add_event(&d->dc, 0, 0, 0, 1300, "SP change");
	add_event(&d->dc, 600, 0, 0, 1200, "SP change");
	add_event(&d->dc, 900, GASCHANGE2, 2, 50, "gaschange");
	add_event(&d->dc, 1000, BOOKMARK, 0, 0, "bookmark");
	add_event(&d->dc, 1200, DECOSTOP, 0, 0, "deco stop");
	profile.plotDive(d.get(), true);
	QStringList shown;
	for (DiveEventItem *item : profile.events())
		shown << QString("%1@%2").arg(item->getEvent()->name).arg(item->getEvent()->time.seconds);
	// Of the six events, the set point change during the dive and the deco stop are left out,
	// while the one at time 0 stays.
	EXPECT_EQ(shown, (QStringList{"SP change@0", "heading@300", "gaschange@900", "bookmark@1000"}));
	// The scene is counted apart from the view's own list, as an item dropped from the list could
	// still be left in the scene.
	int inScene = 0;
	for (QGraphicsItem *item : profile.scene()->items())
		inScene += dynamic_cast<DiveEventItem *>(item) != nullptr;
	EXPECT_EQ(inScene, 4);

	// Outside print mode every event gets an item; replotting replaces them.
	profile.setPrintMode(false);
	profile.plotDive(d.get(), true);
	EXPECT_EQ(profile.events().size(), 6);
	inScene = 0;
	for (QGraphicsItem *item : profile.scene()->items())
		inScene += dynamic_cast<DiveEventItem *>(item) != nullptr;
	// Had the four items of the first plot stayed, there would be ten.
	EXPECT_EQ(inScene, 6);
}

TEST_F(View, DiveComputerLabel)
{
	const struct {
		const char *model;
		const char *label;
	} cases[] = {{"manually added dive", "Manually added dive"},
		     {"planned dive", "Planned dive"},
		     {"", "Unknown dive computer"},
		     {nullptr, "Unknown dive computer"},
		     {"Perdix", "Perdix"}};
	for (const auto &c : cases) {
		TestDive d = makeDive({{0, 0}, {60, 10000}, {600, 10000}, {660, 0}}, c.model);
		profile.plotDive(d.get(), true);
		EXPECT_EQ(profile.diveComputerLabel()->text(), c.label) << (c.model ? c.model : "(none)");
	}
}

TEST_F(View, PicturesNeverAppearInPrintMode)
{
	TestDive d = squareDive();
	profile.plotDive(d.get(), true);
	profile.plotPictures();
	for (QGraphicsItem *item : profile.scene()->items())
		EXPECT_EQ(dynamic_cast<DivePictureItem *>(item), nullptr);
}

// Outside print mode each picture taken during the dive stands at its time; one taken before
// the dive (offset 0) is left out.
TEST_F(View, PicturesStandAtTheirTimeOutsidePrintMode)
{
	TestDive d = squareDive();
	const struct {
		const char *name;
		int offset;
	} pictures[] = {{"/photos/b.png", 1200}, {"/photos/a.png", 600}, {"/photos/before.png", 0}};
	// Each picture is put at the head of the list, which reverses the order of the array: the list
	// runs 0, 600, 1200 seconds.
	for (const auto &p : pictures) {
		struct picture *picture = alloc_picture();
		picture->filename = strdup(p.name);
		picture->offset.seconds = p.offset;
		picture->next = d->picture_list;
		d->picture_list = picture;
	}
	// The dive list takes the dive over, so the TestDive has to let go of it; delete_single_dive
	// at the end disposes of it.
	struct dive *dive = d.release();
	add_single_dive(-1, dive);
	profile.plotDive(dive, true);
	copy_dive(dive, &displayed_dive);
	auto shown = [this] {
		std::vector<double> xs;
		for (QGraphicsItem *item : profile.scene()->items(Qt::AscendingOrder))
			if (dynamic_cast<DivePictureItem *>(item))
				xs.push_back(item->x());
		// Sorted by position, so that the order in which the items are stacked doesn't matter.
		std::sort(xs.begin(), xs.end());
		return xs;
	};
	// The model's refill redraws the pictures: none in print mode.
	DivePictureModel::instance()->updateDivePictures();
	// The model keeps all three pictures, including the one at offset 0. Which of them appear is
	// settled in the view.
	EXPECT_EQ(DivePictureModel::instance()->rowCount(), 3);
	EXPECT_TRUE(shown().empty());

	profile.setPrintMode(false);
	DivePictureModel::instance()->updateDivePictures();
	const TimeAxis *time = profile.timeAxisItem();
	EXPECT_EQ(shown(), (std::vector<double>{time->posAtValue(600), time->posAtValue(1200)}));
	profile.setPrintMode(true);
	delete_single_dive(0);
}

// Damaged and odd dives draw an empty or partial but valid scene: every coordinate a number.
TEST_F(View, OddDivesDrawAValidScene)
{
	struct Case {
		const char *what;
		TestDive dive;
	};
	std::vector<Case> cases;
	{
		TestDive d(0, 1800, 20000); // no samples: the synthetic profile
		d->dc.meandepth.mm = 12000;
		cases.push_back({"no samples", std::move(d)});
	}
	cases.push_back({"no samples, no duration", TestDive()});
	cases.push_back({"one sample", makeDive({{0, 10000}})});
	cases.push_back({"all at the surface", makeDive({{0, 0}, {60, 0}, {600, 0}})});
	cases.push_back(
	    {"a gap of hours", makeDive({{0, 0}, {60, 10000}, {120, 10000}, {20000, 8000}, {20060, 0}})});
	cases.push_back({"a depth of a kilometre", makeDive({{0, 0}, {60, 1000000}, {120, 0}})});
	cases.push_back({"two days long", makeDive({{0, 0}, {60, 10000}, {172800, 10000}, {172860, 0}})});
	cases.push_back({"negative depth", makeDive({{0, 0}, {60, -50000}, {120, 0}})});
	// All cases go through the same view, so each odd dive is also drawn over what the one before
	// it left behind.
	for (Case &c : cases) {
		SCOPED_TRACE(c.what);
		profile.plotDive(c.dive.get(), true);
		// The search covers whole lines, label texts included, so a dive computer's name
		// containing "inf" or "nan" would fail here too.
		for (const QString &line : scene_dump(*profile.scene())) {
			EXPECT_FALSE(line.contains("nan", Qt::CaseInsensitive)) << line.toStdString();
			EXPECT_FALSE(line.contains("inf", Qt::CaseInsensitive)) << line.toStdString();
		}
		// No pixel is compared. Rendering runs the items' painting code, which the dump alone
		// doesn't reach.
		QImage image(400, 400, QImage::Format_ARGB32);
		image.fill(Qt::white);
		QPainter painter(&image);
		profile.scene()->render(&painter);
	}
}

// Picture drops: the payload names a picture of the selected dive; nothing else is acted on.
class Drops : public View
{
      protected:
	Drops()
	{
		TestDive d = squareDive();
		struct picture *pic = alloc_picture();
		pic->filename = strdup("/photos/reef.jpg");
		// The drop tests take 5 as the sign of an untouched picture.
		pic->offset.seconds = 5;
		d->picture_list = pic;
		// The pointer is taken before release() empties the TestDive. From then on the dive list
		// owns the dive.
		dive = d.get();
		add_single_dive(-1, d.release());
		select_dive(0);
		// Given no dive, the view plots the selected one, so the selection has to be made first.
		profile.plotDive(nullptr, true);
	}
	~Drops() override
	{
		// Runs before the destructor of View. The selection is reset along with the dive, or the
		// next test would start with an index to a dive that is gone.
		delete_single_dive(0);
		selected_dive = -1;
		amount_selected = 0;
	}
	bool drop(const QByteArray &payload, const QString &format = "application/x-tolvenmarkimagedrop")
	{
		auto *mime = new QMimeData;
		mime->setData(format, payload);
		QDropEvent event(dropPos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
		// Cleared beforehand, so that a true result can only come from the view's handler.
		event.setAccepted(false);
		profile.dropEvent(&event);
		// The event only points to the mime data and doesn't own it, so it is deleted here, after
		// the handler has returned.
		delete mime;
		return event.isAccepted();
	}
	static QByteArray payload(const QString &name)
	{
		QByteArray data;
		QDataStream stream(&data, QIODevice::WriteOnly);
		// The order is part of the format: first the file name, then a point.
		stream << name << QPointF(3, 4);
		return data;
	}
	int expectedOffset() const
	{
		// Follows the same way as a drop: from the view's pixels to the scene, then to a time on
		// the axis, rounded to whole seconds.
		return int(lrint(profile.timeAxisItem()->valueAt(profile.mapToScene(dropPos.toPoint()))));
	}
	QPointF dropPos{60, 10};
	// Not owned: the dive list holds it until the destructor deletes it.
	struct dive *dive;
};

TEST_F(Drops, MovesTheNamedPictureOfTheSelectedDive)
{
	QSignalSpy refilled(DivePictureModel::instance(), &DivePictureModel::rowsInserted);
	EXPECT_TRUE(drop(payload("/photos/reef.jpg")));
	EXPECT_EQ(dive->picture_list->offset.seconds, expectedOffset());
	// Without this, a drop position that happened to fall on 5 seconds would let the test pass
	// with nothing moved.
	EXPECT_NE(dive->picture_list->offset.seconds, 5);
	// The displayed dive is the selected one again, and the pictures refreshed.
	EXPECT_EQ(displayed_dive.picture_list->offset.seconds, expectedOffset());
	EXPECT_EQ(refilled.count(), 1);
	EXPECT_EQ(DivePictureModel::instance()->rowCount(), 1);
}

TEST_F(Drops, ForeignOrDamagedDropsChangeNothing)
{
	QByteArray truncated = payload("/photos/reef.jpg");
	// The payload has 52 bytes: 4 for the length, 32 for the sixteen characters and 16 for the
	// point. Without the last 20, the point is gone and the name lacks its last two characters.
	truncated.chop(20);
	QByteArray huge;
	{
		QDataStream stream(&huge, QIODevice::WriteOnly);
		stream << quint32(0x7ffffffe); // a name length far beyond the payload
	}
	const struct {
		const char *what;
		QByteArray data;
		QString format;
		bool accepted;
	} cases[] = {
	    {"other format", payload("/photos/reef.jpg"), "text/uri-list", false},
	    {"truncated stream", truncated, "application/x-tolvenmarkimagedrop", false},
	    {"claimed length beyond the data", huge, "application/x-tolvenmarkimagedrop", false},
	    {"overlong name", payload(QString(5000, 'a')), "application/x-tolvenmarkimagedrop", false},
	    {"empty payload", QByteArray(), "application/x-tolvenmarkimagedrop", false},
	    {"no such picture", payload("/photos/other.jpg"), "application/x-tolvenmarkimagedrop", true},
	    {"a path naming it differently", payload("/photos/../photos/reef.jpg"),
	     "application/x-tolvenmarkimagedrop", true},
	};
	// The last two cases are accepted because their payload is well formed, yet they match no
	// picture: names are compared as written, without resolving "..". The others are refused
	// outright.
	for (const auto &c : cases) {
		EXPECT_EQ(drop(c.data, c.format), c.accepted) << c.what;
		EXPECT_EQ(dive->picture_list->offset.seconds, 5) << c.what;
	}
}

TEST_F(Drops, WithoutSelectionNothingChanges)
{
	deselect_dive(0);
	selected_dive = -1;
	// The drop itself is well formed and therefore accepted, but without a selected dive there is
	// no picture to move.
	EXPECT_TRUE(drop(payload("/photos/reef.jpg")));
	EXPECT_EQ(dive->picture_list->offset.seconds, 5);
}

} // namespace
