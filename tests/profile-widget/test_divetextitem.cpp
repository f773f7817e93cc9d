// Text labels of the profile: size from the application font and the print font scale, placement by
// alignment, and when the outline paths are rebuilt.
#include "profile-widget/divetextitem.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsPathItem>

#include "qt-models/profilecolors.h"
#include "support/profilescene.h"

namespace
{

class TextItem : public ProfileSceneTest
{
      protected:
	static QGraphicsPathItem *glyphs(DiveTextItem *item)
	{
		return qgraphicsitem_cast<QGraphicsPathItem *>(item->childItems().value(1));
	}
	static QGraphicsPathItem *halo(DiveTextItem *item)
	{
		return qgraphicsitem_cast<QGraphicsPathItem *>(item->childItems().value(0));
	}
	// The application font's size, scaled, in the unit the font is specified in.
	static double fontSize(const QFont &font)
	{
		return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
	}
};

TEST_F(TextItem, FontFollowsTheViewsPrintScaleTimesTheLabelScale)
{
	const double base = fontSize(QApplication::font());
	ASSERT_GT(base, 0);
	view.setPrintMode(true);
	view.setFontPrintScale(0.8);

	auto *early = new DiveTextItem; // text set before it is in the scene
	early->setText("5");
	early->setScale(0.7);
	scene.addItem(early);
	EXPECT_NEAR(fontSize(early->font()), base * 0.7, 0.5);

	auto *label = new DiveTextItem;
	scene.addItem(label);
	label->setScale(0.7);
	label->setText("10");
	EXPECT_NEAR(fontSize(label->font()), base * 0.56, 0.5);

	// The early label follows once a different text is set while it is in the scene.
	early->setText("5");
	EXPECT_NEAR(fontSize(early->font()), base * 0.7, 0.5);
	early->setText("6");
	EXPECT_NEAR(fontSize(early->font()), base * 0.56, 0.5);

	view.setFontPrintScale(1.0);
	EXPECT_NEAR(fontSize(label->font()), base * 0.7, 0.5);
	EXPECT_NEAR(fontSize(early->font()), base * 0.7, 0.5);
}

TEST_F(TextItem, AlignmentPlacesTheTextAroundThePosition)
{
	const double tolerance = 2.0; // device pixels: glyph bearings
	struct Case {
		int flags;
		const char *name;
	};
	const Case cases[] = {
	    {Qt::AlignLeft | Qt::AlignVCenter, "left | vertical centre"},
	    {Qt::AlignBottom | Qt::AlignHCenter, "bottom | horizontal centre"},
	    {Qt::AlignRight | Qt::AlignTop, "right | top"},
	    {Qt::AlignHCenter | Qt::AlignVCenter, "centre"},
	};
	double y = 20;
	for (const Case &c : cases) {
		auto *item = new DiveTextItem;
		scene.addItem(item);
		item->setPos(50, y);
		// a cross at the position, for the screenshot
		scene.addLine(48, y, 52, y, QPen(Qt::red, 0));
		scene.addLine(50, y - 3, 50, y + 3, QPen(Qt::red, 0));
		y += 20;
		item->setBrush(QBrush(Qt::black));
		item->setAlignment(c.flags);
		item->setText("20:00");
		const QRectF r = glyphs(item)->path().boundingRect(); // item coordinates, device pixels
		ASSERT_FALSE(r.isEmpty()) << c.name;
		if (c.flags & Qt::AlignLeft) {
			EXPECT_NEAR(r.right(), 0, tolerance) << c.name << ": ends at the position";
		}
		if (c.flags & Qt::AlignRight) {
			EXPECT_NEAR(r.left(), 0, tolerance) << c.name << ": starts at the position";
		}
		if (c.flags & Qt::AlignHCenter) {
			EXPECT_NEAR(r.center().x(), 0, tolerance) << c.name << ": centred on the position";
		}
		if (c.flags & Qt::AlignBottom) {
			EXPECT_GE(r.top(), -tolerance) << c.name << ": below the position";
		}
		if (c.flags & Qt::AlignTop) {
			EXPECT_LE(r.bottom(), tolerance) << c.name << ": above the position";
		}
		if (c.flags & Qt::AlignVCenter) {
			EXPECT_NEAR(r.center().y(), 0, r.height() / 2) << c.name << ": across the position";
		}
		EXPECT_TRUE(halo(item)->path().boundingRect().contains(r))
		    << c.name << ": halo around the glyphs";
	}
	save_scene_screenshot(scene, "TextItemAlignments", QSize(400, 300));
}

TEST_F(TextItem, PathsChangeOnlyWithADifferentText)
{
	auto *item = new DiveTextItem;
	scene.addItem(item);
	item->setText("12");
	const QPainterPath first = glyphs(item)->path();

	item->setScale(2.0); // takes effect at the next rebuild
	item->setText("12");
	EXPECT_EQ(glyphs(item)->path(), first);

	item->setText("123");
	EXPECT_GT(glyphs(item)->path().boundingRect().width(), 2.5 * first.boundingRect().width());

	// An emptied label draws nothing rather than its old text.
	item->setText("");
	EXPECT_TRUE(glyphs(item)->path().isEmpty());
	EXPECT_TRUE(halo(item)->path().isEmpty());
}

// Painting rebuilds the outlines from what changed since they were built: alignment or font.
TEST_F(TextItem, PaintingPicksUpAlignmentAndPrintScale)
{
	auto *item = new DiveTextItem;
	scene.addItem(item);
	item->setPos(50, 50);
	item->setAlignment(Qt::AlignRight | Qt::AlignBottom);
	item->setText("42");
	const QRectF first = glyphs(item)->path().boundingRect();
	ASSERT_FALSE(first.isEmpty());

	save_scene_screenshot(scene, "TextItemRepainted", QSize(300, 200));
	EXPECT_EQ(glyphs(item)->path().boundingRect(), first) << "nothing changed";

	item->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
	save_scene_screenshot(scene, "TextItemRepainted", QSize(300, 200));
	const QRectF left = glyphs(item)->path().boundingRect();
	EXPECT_NEAR(left.right(), 0, 2.0) << "ends at the position";
	EXPECT_TRUE(halo(item)->path().boundingRect().contains(left));

	const double width = left.width();
	view.setFontPrintScale(2.0);
	save_scene_screenshot(scene, "TextItemRepainted", QSize(300, 200));
	EXPECT_NEAR(glyphs(item)->path().boundingRect().width(), 2 * width, 2.0);
	view.setFontPrintScale(1.0);
}

TEST_F(TextItem, PaintingPicksUpScaleAndColours)
{
	auto *item = new DiveTextItem;
	scene.addItem(item);
	item->setPos(50, 50);
	item->setBrush(QBrush(Qt::blue));
	item->setText("42");
	const double width = glyphs(item)->path().boundingRect().width();
	item->setScale(2.0);
	ASSERT_FALSE(save_scene_screenshot(scene, "TextItemScaled", QSize(300, 200)).isEmpty());
	EXPECT_NEAR(glyphs(item)->path().boundingRect().width(), 2 * width, 2.0);
	EXPECT_EQ(glyphs(item)->brush().color(), QColor(Qt::blue));
	EXPECT_EQ(halo(item)->brush().color(), getColor(TEXT_BACKGROUND, false));
	EXPECT_TRUE(item->flags() & QGraphicsItem::ItemIgnoresTransformations);
}

} // namespace
