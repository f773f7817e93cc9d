// The QML profile item: which dive ids it plots, the device pixel ratio it follows, the shift of its
// painting, and the profile it paints in a small page.
#include "mobile-widgets/qmlprofile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/fixup.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "qt-models/profilecolors.h"
#include "profile-widget/profilewidget2.h"
#include "qt-models/diveplotdatamodel.h"
#include "support/qmlharness.h"
#include "support/tempdir.h"
#include "support/testdive.h"

namespace
{

// A 30-minute dive at 18 m with water temperatures, recorded into the log; answers its id.
int record_test_dive()
{
	struct dive *d = new_dive(1500000000, 0, 0);
	d->dc.model = strdup("Perdix");
	d->dc.surface_pressure.mbar = 1013;
	for (const TimeDepth &p : {TimeDepth{0, 0}, {120, 18000}, {1500, 18000}, {1800, 0}}) {
		struct sample *s = add_depth_sample(&d->dc, p.time, p.depth);
		s->temperature.mkelvin = 293150 - p.depth / 10;
	}
	d->cylinder[0].gasmix.o2.permille = 320;
	fixup_dive(d);
	add_single_dive(-1, d);
	return d->id;
}

// The same dive with an 11.1 l cylinder breathed from 200 to 50 bar, which gives it a rate.
int record_breathed_dive()
{
	const int id = record_test_dive();
	struct dive *d = get_dive_by_uniq_id(id);
	d->cylinder[0].type.size.mliter = 11100;
	d->cylinder[0].type.workingpressure.mbar = 207000;
	d->cylinder[0].start.mbar = 200000;
	d->cylinder[0].end.mbar = 50000;
	fixup_dive(d);
	return id;
}

// A window page around the given items, written into dir; empty when it could not be written.
QString write_window_page(const TempDir &dir, const char *items)
{
	const QString page = QString::fromStdString(dir.file("Page.qml"));
	QFile file(page);
	if (!file.open(QIODevice::WriteOnly))
		return QString();
	file.write("import QtQuick 2.12\n"
		   "import QtQuick.Window 2.12\n"
		   "import org.tolvenmarkdivelog.mobile 1.0\n"
		   "Window {\n"
		   "  color: \"white\"\n");
	file.write(items);
	file.write("}\n");
	return page;
}

// The window's picture, saved as a screenshot under name; a null image when it could not be.
QImage window_shot(QQuickWindow *window, const char *name)
{
	const QString shot = save_screenshot(window->contentItem(), name);
	return shot.isEmpty() ? QImage() : QImage(shot);
}

class Profile : public testing::Test
{
      protected:
	Profile()
	{
		ui_application();
		fill_profile_color();
		prefs.animation_speed = 0;
	}
	~Profile() override
	{
		while (dive_table.nr)
			delete_single_dive(0);
		clear_dive(&displayed_dive);
	}
};

TEST(QMLProfileShift, FollowsTheDevicePixelRatio)
{
	const struct {
		double dpr, shift;
	} cases[] = {{1.0, 0},	  {1.29, 0},   {1.3, 0.115},  {1.4, 0.13},   {1.45, 0.1675}, {1.5, 0.175},
		     {2.0, 0.25}, {2.5, 0.29}, {3.0, 0.33},   {3.5, 0.3525}, {6.0, 0.42},    {6.01, 0.42},
		     {0.5, 0},	  {-2, 0},     {1e300, 0.42}, {NAN, 0}};
	for (const auto &c : cases)
		EXPECT_NEAR(QMLProfile::shiftFactor(c.dpr), c.shift, 1e-9) << c.dpr;
}

TEST_F(Profile, PlotsOnlyADiveOfTheLog)
{
	const int id = record_test_dive();
	const int deleted = record_test_dive();
	delete_single_dive(get_divenr(get_dive_by_uniq_id(deleted)));
	QMLProfile item;
	DivePlotDataModel *model = item.profileWidget()->plotModel();
	for (const QString &text : {QString("0"), QString(""), QString("abc"), QString("-3"),
				    QString::number(id) + "x", QString::number(deleted)}) {
		item.setDiveId(text);
		EXPECT_EQ(item.diveId(), text);
		EXPECT_EQ(model->rowCount(), 0) << text.toStdString();
	}
	item.setDiveId(QString::number(id));
	EXPECT_GT(model->rowCount(), 0);
	EXPECT_EQ(displayed_dive.id, id);
	// An id naming nothing keeps the last plot.
	item.setDiveId("abc");
	EXPECT_GT(model->rowCount(), 0);
	EXPECT_EQ(displayed_dive.id, id);
}

TEST_F(Profile, FollowsTheDevicePixelRatioOnce)
{
	QMLProfile item;
	ProfileWidget2 *view = item.profileWidget();
	EXPECT_TRUE(view->getPrintMode());
	EXPECT_DOUBLE_EQ(view->getFontPrintScale(), 0.8);
	QSignalSpy changed(&item, &QMLProfile::devicePixelRatioChanged);
	item.setDevicePixelRatio(2.5);
	item.setDevicePixelRatio(2.5);
	EXPECT_EQ(changed.count(), 1);
	EXPECT_DOUBLE_EQ(item.devicePixelRatio(), 2.5);
	EXPECT_DOUBLE_EQ(view->getFontPrintScale(), 2.0);
	item.setDevicePixelRatio(1.0);
	EXPECT_EQ(changed.count(), 2);
	EXPECT_DOUBLE_EQ(view->getFontPrintScale(), 0.8);
}

// The item in a small page as the details page uses it: the id set, the margin, a repaint; also
// while the page is hidden, as a details page that was shown is when the diver goes back.
TEST_F(Profile, PaintsTheProfileInAPage)
{
	const int id = record_test_dive();
	QImage shown;
	for (bool hidden : {false, true}) {
		SCOPED_TRACE(hidden ? "hidden first" : "shown");
		TempDir dir;
		const QString page = write_window_page(
		    dir, "  Rectangle { objectName: \"page\"; anchors.fill: parent; color: \"white\"\n"
			 "    QMLProfile { objectName: \"profile\"; anchors.fill: parent }\n"
			 "  }\n");
		ASSERT_FALSE(page.isEmpty());
		QmlHarness h;
		QQuickWindow *window = h.load(QUrl::fromLocalFile(page), 360, 240);
		ASSERT_NE(window, nullptr);
		auto *item = qobject_cast<QMLProfile *>(h.find_item("profile"));
		ASSERT_NE(item, nullptr);
		QQuickItem *pageItem = h.find_item("page");
		if (hidden)
			pageItem->setVisible(false);
		item->setMargin(10);
		item->setProperty("diveId", QString::number(id));
		item->update();
		if (hidden) {
			// frames go by while it is hidden
			QTest::qWait(100);
			pageItem->setVisible(true);
		}
		const QImage image = window_shot(window, hidden ? "QMLProfile-shown-later" : "QMLProfile");
		ASSERT_FALSE(image.isNull());
		// The depth curve and its fill lie in the upper part of the item, between the axes.
		int drawn = 0;
		for (int y = image.height() / 10; y < image.height() * 6 / 10; y += 2)
			for (int x = image.width() / 10; x < image.width() * 9 / 10; x += 2)
				drawn += QColor(image.pixel(x, y)) != QColor(Qt::white);
		EXPECT_GT(drawn, 200);
		// shown later, it is the same picture
		if (hidden)
			EXPECT_TRUE(image == shown);
		else
			shown = image;
	}
}

// The profiles of the details pages share one displayed dive. Each paints its own dive (here the
// pressure curve's colours, taken against its dive's mean rate), whichever page plotted last.
TEST_F(Profile, EachPagePaintsItsOwnDive)
{
	const int breathed = record_breathed_dive();
	const int other = record_test_dive();
	ASSERT_GT(get_dive_by_uniq_id(breathed)->sac, 0);
	QImage alone;
	for (bool otherLast : {false, true}) {
		SCOPED_TRACE(otherLast ? "the other page plotted last" : "plotted last");
		TempDir dir;
		const QString page = write_window_page(
		    dir,
		    "  QMLProfile { objectName: \"first\"; width: parent.width / 2; height: parent.height }\n"
		    "  QMLProfile { objectName: \"second\"; x: parent.width / 2; width: parent.width / 2;\n"
		    "    height: parent.height }\n");
		ASSERT_FALSE(page.isEmpty());
		QmlHarness h;
		QQuickWindow *window = h.load(QUrl::fromLocalFile(page), 720, 240);
		ASSERT_NE(window, nullptr);
		auto *first = qobject_cast<QMLProfile *>(h.find_item("first"));
		auto *second = qobject_cast<QMLProfile *>(h.find_item("second"));
		ASSERT_TRUE(first && second);
		if (otherLast) {
			first->setProperty("diveId", QString::number(breathed));
			second->setProperty("diveId", QString::number(other));
		} else {
			second->setProperty("diveId", QString::number(other));
			first->setProperty("diveId", QString::number(breathed));
		}
		first->update();
		second->update();
		const QImage image =
		    window_shot(window, otherLast ? "QMLProfile-two-pages" : "QMLProfile-two-pages-ref");
		ASSERT_FALSE(image.isNull());
		const QImage left = image.copy(0, 0, image.width() / 2, image.height());
		if (otherLast)
			EXPECT_TRUE(left == alone);
		else
			alone = left;
	}
}

} // namespace
