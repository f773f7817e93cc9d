// Event icons on the profile: which events are hidden, which icon and tool tip each kind gets, where
// the icon sits, and events with odd data.
#include "profile-widget/diveeventitem.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/eventnames.h"
#include "core/metrics.h"
#include "profile-widget/divecartesianaxis.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/profilescene.h"

namespace
{

// Type numbers handed to add_event. Gas changes come in two kinds; the GASCHANGE2 rows also use
// flags as a cylinder number and the upper half of value as a second percentage.
enum { GASCHANGE = 11, GASCHANGE2 = 25, BOOKMARK = 8, CEILING = 4, PO2 = 20 };
// The shift leaves the two lowest flag bits free for begin (1) and end (2): severity(4) | 1 is 17,
// which the icon table expects to read as "deco begin".
constexpr int severity(int s)
{
	return s << 2;
}

// A 40-minute dive in displayed_dive with two cylinders (21 % and 32 %) and plot entries at the
// times listed; time 0..2400 s maps to x 0..100, depth 0..40 m to y 0..100.
class Events : public ProfileSceneTest
{
      protected:
	Events()
	{
		dc_number = 0;
		struct divecomputer *dc = &displayed_dive.dc;
		dc->duration.seconds = 2400;
		// Samples and plot entries get the same times. The events tested at 25 s and 2380 s
		// therefore have an entry, so a missing entry cannot be why they are hidden.
		for (int t : {0, 20, 25, 300, 600, 1200, 2380, 2400}) {
			struct sample *s = prepare_sample(dc);
			s->time.seconds = t;
			s->depth.mm = t == 0 || t == 2400 ? 0 : 20000;
			finish_sample(dc);
			plot_data e = {};
			e.sec = t;
			e.depth = s->depth.mm;
			entries.push_back(e);
		}
		displayed_dive.cylinder[0].gasmix.o2.permille = 210;
		displayed_dive.cylinder[1].gasmix.o2.permille = 320;
		// The address of the entries is taken only after the loop, because push_back may move the
		// vector's storage.
		plot_info info = {};
		info.nr = int(entries.size());
		info.entry = entries.data();
		model.setDive(&displayed_dive, info);
		timeAxis = axis(2400, DiveCartesianAxis::LeftToRight);
		depthAxis = axis(40000, DiveCartesianAxis::TopToBottom);
	}
	// The model was given a pointer to displayed_dive, so it is emptied before the dive is
	// cleared. The dive and the list of event names are global and would otherwise carry over into
	// the next test.
	~Events() override
	{
		model.clear();
		clear_dive(&displayed_dive);
		clear_events();
	}
	DiveCartesianAxis *axis(double max, DiveCartesianAxis::Orientation orientation)
	{
		auto *a = new DiveCartesianAxis(&view);
		a->setOrientation(orientation);
		a->setMinimum(0);
		a->setMaximum(max);
		a->setLine(orientation == DiveCartesianAxis::LeftToRight ? QLineF(0, 0, 100, 0)
									 : QLineF(0, 0, 0, 100));
		scene.addItem(a);
		return a;
	}
	// An event of the displayed dive, shown by a fully set-up item.
	DiveEventItem *item(int time, int type, int flags, int value, const char *name)
	{
		struct event *ev = add_event(&displayed_dive.dc, time, type, flags, value, name);
		return itemFor(ev);
	}
	// The event goes in last, when the axes and the model are already set; the tests read icon,
	// tool tip and position straight afterwards. A test that wants odd field values changes ev
	// before calling this.
	DiveEventItem *itemFor(struct event *ev)
	{
		auto *it = new DiveEventItem;
		scene.addItem(it);
		it->setHorizontalAxis(timeAxis);
		it->setVerticalAxis(depthAxis);
		it->setModel(&model);
		it->setEvent(ev);
		return it;
	}

	// Backs the pointer in the plot_info given to the model. Being declared before the model, it
	// is destroyed after it; do not add entries once the constructor is done.
	std::vector<plot_data> entries;
	DivePlotDataModel model;
	DiveCartesianAxis *timeAxis;
	DiveCartesianAxis *depthAxis;
};

TEST_F(Events, WhichEventsAreHidden)
{
	struct Case {
		const char *what;
		int time, type, flags, value;
		const char *name;
		bool shown;
	};
	// A plot entry must match the event's time exactly. Time 30 has none, although 300 begins with
	// the same digits, so a lookup by text prefix would wrongly show that event.
	const Case cases[] = {
	    {"gas change at 0 s", 0, GASCHANGE, 0, 21, "gaschange", false},
	    {"gas change at 600 s", 600, GASCHANGE, 0, 32, "gaschange", true},
	    {"surface at 25 s", 25, 0, 0, 0, "surface", false},
	    {"surface 20 s before the end", 2380, 0, 0, 0, "surface", false},
	    {"surface at 300 s", 300, 0, 0, 0, "surface", true},
	    {"alarm of a kind switched off", 1200, 0, severity(4), 0, "ascent", false},
	    {"alarm of a kind shown", 1200, 0, severity(4), 0, "deco", true},
	    {"no plot entry at its time", 450, BOOKMARK, 0, 0, "bookmark", false},
	    {"no entry starting with its digits", 30, BOOKMARK, 0, 0, "bookmark", false},
	    {"before the dive", -10, BOOKMARK, 0, 0, "bookmark", false},
	    {"after the dive", 5000, BOOKMARK, 0, 0, "bookmark", false},
	};
	// The switch is found by name in ev_namelist, so both names must be in the list before one is
	// turned off. "deco" and "ascent" have the same time and flags, which leaves the switch as the
	// only difference between them.
	remember_event("deco");
	remember_event("ascent");
	for (int i = 0; i < evn_used; i++)
		if (strcmp(ev_namelist[i].ev_name, "ascent") == 0)
			ev_namelist[i].plot_ev = false;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		DiveEventItem *it = item(c.time, c.type, c.flags, c.value, c.name);
		// Hiding concerns visibility only: the hidden rows must have a pixmap too.
		EXPECT_EQ(c.shown, it->isVisible());
		EXPECT_FALSE(it->pixmap().isNull());
	}
}

TEST_F(Events, IconAndToolTipByKind)
{
	const IconMetrics &metrics = defaultIconMetrics();
	struct Case {
		int type, flags, value;
		const char *name;
		const char *icon; // resource, or "blank"
		bool big;
		const char *toolTip;
	};
	// Cylinder numbers in flags count from 1, so 2 means cylinder[1] with 320 permille, giving
	// "EAN32 (cyl. 2)". In (35 << 16) | 21 the low half is oxygen and the high half helium, hence
	// "(21/35)". Set points are in thousandths of a bar: 700 becomes "0.7bar", but only for the
	// exact spelling "SP change"; "sp change" shows the bare number.
	const Case cases[] = {
	    {GASCHANGE2, 2, 32, "gaschange", ":gaschange-ean-icon", true, "gaschange: EAN32 (cyl. 2)"},
	    {GASCHANGE, 0, 21, "gaschange", ":gaschange-air-icon", true, "gaschange: air"},
	    {GASCHANGE2, 0, (35 << 16) | 21, "gaschange", ":gaschange-trimix-icon", true,
	     "gaschange: (21/35)"},
	    {GASCHANGE, 0, 100, "gaschange", ":gaschange-oxygen-icon", true, "gaschange: oxygen"},
	    {GASCHANGE2, 7, 50, "gaschange", ":status-warning-icon", false, "gaschange"}, // no such cylinder
	    {GASCHANGE2, 99, 50, "gaschange", ":gaschange-ean-icon", true, "gaschange: EAN50"},
	    {BOOKMARK, 0, 0, "bookmark", ":dive-bookmark-icon", false, "bookmark"},
	    {0, severity(1), 0, "deco", "blank", false, "deco"},
	    {0, severity(1), 0, "Speed alarm", "blank", false, "Speed alarm"},
	    {0, 0, 0, "HEADING", "blank", false, "HEADING"},
	    {0, severity(2), 5, "deco", ":status-info-icon", false, "deco: 5"},
	    {0, severity(3), 0, "deco", ":status-warning-icon", false, "deco"},
	    {0, severity(4) | 1, 0, "deco", ":status-violation-icon", false, "deco begin"},
	    {0, 2, 0, "speed alarm", ":status-violation-icon", false, "speed alarm end"},
	    {0, 0, 0, "Safety Stop", ":status-info-icon", false, "Safety Stop"},
	    {0, 0, 0, "PO₂ ASCEND ALARM", ":status-violation-icon", false, "PO₂ ASCEND ALARM"},
	    {0, 0, 0, "whatever", ":status-warning-icon", false, "whatever"},
	    {0, 0, 0, "", ":status-warning-icon", false, ""},
	    {PO2, 0, 700, "SP change", ":status-warning-icon", false, "SP change: 0.7bar"},
	    {PO2, 0, 1300, "SP change", ":status-warning-icon", false, "SP change: 1.3bar"},
	    {PO2, 0, 0, "SP change", ":status-warning-icon", false, "SP change:\nManual switch to OC"},
	    {PO2, 0, 700, "sp change", ":status-warning-icon", false, "sp change: 700"},
	    {CEILING, 0, 3, "planned waypoint above ceiling", ":status-warning-icon", false,
	     "planned waypoint above ceiling: 3m"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.toolTip);
		// All rows use 600 s, which has a plot entry and is away from the start, where an "SP
		// change" is treated differently.
		DiveEventItem *it = item(600, c.type, c.flags, c.value, c.name);
		EXPECT_EQ(QString(c.toolTip), it->toolTip());
		const QImage got = it->pixmap().toImage();
		if (QString(c.icon) == "blank") {
			// A blank icon is still a real pixmap, 4 by 20, whose middle pixel has an alpha of at
			// most 3 out of 255.
			EXPECT_EQ(QSize(4, 20), got.size());
			EXPECT_LE(qAlpha(got.pixel(2, 10)), 3);
		} else {
			const int size = c.big ? metrics.sz_big : metrics.sz_small;
			// Compared as images because QPixmap has no equality operator.
			EXPECT_EQ(profile_event_icon(c.icon, size).toImage(), got) << c.icon;
		}
	}
	// An "SP change" at the very start carries no icon of its own.
	EXPECT_EQ(QSize(4, 20), item(0, PO2, 0, 700, "SP change")->pixmap().size());
}

TEST_F(Events, IconsAreDrawnAndTellApart)
{
	const char *icons[] = {":gaschange-air-icon",	 ":gaschange-ean-icon",	  ":gaschange-oxygen-icon",
			       ":gaschange-trimix-icon", ":dive-bookmark-icon",	  ":status-warning-icon",
			       ":status-info-icon",	 ":status-violation-icon"};
	std::vector<QImage> images;
	for (const char *icon : icons) {
		QImage image = profile_event_icon(icon, 32).toImage();
		// Counts nearly solid pixels; more than 100 of the 32 * 32 = 1024 must be, so an icon that
		// failed to draw is caught.
		int opaque = 0;
		for (int y = 0; y < image.height(); y++)
			for (int x = 0; x < image.width(); x++)
				opaque += qAlpha(image.pixel(x, y)) > 200;
		EXPECT_GT(opaque, 100) << icon;
		// Asked again, and at another size (icons are kept once drawn).
		EXPECT_EQ(profile_event_icon(icon, 32).toImage(), image) << icon;
		// The 32 pixel version was drawn just before, so a store keyed by name alone would return
		// the wrong size here.
		EXPECT_EQ(profile_event_icon(icon, 20).size(), QSize(20, 20)) << icon;
		// Each icon is compared with those before it, which covers every pair once.
		for (size_t i = 0; i < images.size(); i++)
			EXPECT_NE(images[i], image) << icon << " looks like " << icons[i];
		images.push_back(image);
	}
	QImage sheet(8 * 40, 40, QImage::Format_ARGB32);
	sheet.fill(Qt::white);
	QGraphicsScene iconScene(0, 0, 8 * 40, 40);
	// Cells are 40 wide with a 32 pixel icon inset by 4, so the last icon spans x 284 to 316.
	for (int i = 0; i < 8; i++)
		iconScene.addPixmap(profile_event_icon(icons[i], 32))->setPos(i * 40 + 4, 4);
	save_scene_screenshot(iconScene, "ProfileEventIcons", QSize(8 * 40, 40));
}

TEST_F(Events, IconSitsOnTheProfileAtTheEventTime)
{
	DiveEventItem *it = item(600, BOOKMARK, 0, 0, "bookmark");
	// x is 600 / 2400 * 100 = 25 and y is 20000 / 40000 * 100 = 50. The single arg call fills both
	// %1 marks.
	EXPECT_TRUE(dumps_match({QString("DiveEventItem pos=(25,50) visible=1 z=0 rect=(25,50) %1x%1")
				     .arg(defaultIconMetrics().sz_small)},
				item_dump(it)));
	// It follows a depth axis that changes its line.
	depthAxis->setLine(QLineF(0, 10, 0, 50));
	// This signal is the cue to reposition. Half of the depth range on a line from 10 to 50 is y
	// 30, while x stays at 25.
	emit depthAxis->sizeChanged();
	EXPECT_EQ(QPointF(25, 30), it->pos());
}

TEST_F(Events, OddEventsStayHiddenOrPlain)
{
	struct event *ev = add_event(&displayed_dive.dc, 600, GASCHANGE2, 2, 32, "gaschange");
	ev->gas.index = 1000000; // a cylinder the dive cannot have: no gas named
	DiveEventItem *gas = itemFor(ev);
	EXPECT_EQ(QString("gaschange"), gas->toolTip());
	EXPECT_EQ(profile_event_icon(":status-warning-icon", defaultIconMetrics().sz_small).toImage(),
		  gas->pixmap().toImage());
	ev = add_event(&displayed_dive.dc, 300, GASCHANGE2, 2, 32, "gaschange");
	ev->gas.index = -7; // no cylinder: the event's own gas
	EXPECT_EQ(QString("gaschange: EAN32"), itemFor(ev)->toolTip());
	// Flags of -1 set every bit at once, and INT_MIN is the most extreme value. Only a finite
	// position is required here, not a particular icon or visibility.
	for (int time : {-1, 0, 2400, 1 << 30}) {
		for (int type : {-1, 0, 999}) {
			DiveEventItem *it = item(time, type, -1, INT_MIN, "");
			EXPECT_TRUE(std::isfinite(it->x()) && std::isfinite(it->y()));
		}
	}
	// Without axes, model or event nothing moves; a null event is ignored.
	auto *bare = new DiveEventItem;
	scene.addItem(bare);
	// The item must cope with calls that arrive before it is set up: getEvent stays null and the
	// position stays at the origin.
	bare->setEvent(nullptr);
	bare->recalculatePos(true);
	EXPECT_EQ(nullptr, bare->getEvent());
	EXPECT_EQ(QPointF(0, 0), bare->pos());
	save_scene_screenshot(scene, "ProfileEvents");
}

} // namespace
