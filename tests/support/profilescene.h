#ifndef TESTS_SUPPORT_PROFILESCENE_H
#define TESTS_SUPPORT_PROFILESCENE_H

// Tools for tests of the profile scene (see README.md):
//
//   class AxisTest : public ProfileSceneTest {};   // application, colours, a 100 x 100 scene
//   TEST_F(AxisTest, ...) {
//           scene.addItem(axis);
//           EXPECT_TRUE(dumps_match({"TimeAxis pos=(3,89.5) visible=1 z=0 line=(3,89.5)-(97,89.5)", ...},
//                                   item_dump(axis)));
//           save_scene_screenshot(scene, "TimeAxis");   // <build>/screenshots/TimeAxis.png
//   }
#include <gtest/gtest.h>

#include <QEvent>
#include <QGraphicsScene>
#include <QSize>
#include <QStringList>

#include "core/pref.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/profilewidget2.h"

class QApplication;
class QGraphicsItem;

// The process's widgets application under the offscreen platform, created on first use; it lives
// until the process ends. The profile's items are widgets-scene items.
QApplication *widgets_application();

// A test with the application, the colour table filled, animations off (as the program runs) and
// the profile's 100 x 100 scene shown by a (never shown) profile view; the preferences are
// restored afterwards.
class ProfileSceneTest : public testing::Test
{
      protected:
	ProfileSceneTest();
	~ProfileSceneTest() override;

	QApplication *app;
	struct preferences savedPrefs;
	// The colours and animation setting are in place before the view builds its items.
	bool prepared;
	ProfileWidget2 view;
	QGraphicsScene scene;

	// An axis in the scene from 0 to max along the scene's top edge (left to right) or its left
	// edge (top to bottom or bottom to top), so a value maps to max / 100 per scene unit.
	DiveCartesianAxis *addAxis(double max, DiveCartesianAxis::Orientation orientation);
	// A left-button press, move (button held) or release at a scene position, delivered through
	// the scene as if the pointer were over view: items that keep their pixel size move by it.
	void sendMouse(QEvent::Type type, const QPointF &scenePos);
};

// One line per item, depth first in stacking order, children indented by two spaces: class, scene
// position, visibility, z value, then the text of a text item (whose own drawing children are left
// out), or the line, polygon or rectangle of the item in scene coordinates.
QStringList scene_dump(const QGraphicsScene &scene);
QStringList item_dump(const QGraphicsItem *item);

// Compares dumps line by line: numbers within the tolerance (scene units), everything else exactly.
// On a mismatch the message names the first differing line and shows the whole actual dump.
testing::AssertionResult dumps_match(const QStringList &expected, const QStringList &actual,
				     double tolerance = 1e-3);

// Renders the scene's rectangle into an image of the given size on the profile background and
// writes <build>/screenshots/<name>.png; answers the file written, empty on failure.
QString save_scene_screenshot(QGraphicsScene &scene, const QString &name, QSize size = QSize(800, 600));

#endif
