// The page harness itself: the engine the pages get, and input and screenshots on a small page.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>

#include "support/qmlharness.h"
#include "support/tempdir.h"

namespace
{

// Each type gets a one-line document of its own, so a type that is not registered or not creatable
// fails with its own name and QML error, while the loop goes on to the rest.
TEST(QmlHarness, EveryModuleTypeIsCreatableFromQml)
{
	QmlHarness h;
	for (const char *type :
	     {"QMLManager", "QMLProfile", "DCDeviceData", "DCDownloadThread", "DCImportModel"}) {
		QQmlComponent component(&h.engine());
		component.setData(QByteArray("import org.tolvenmarkdivelog.mobile 1.0\n") + type + " {}\n",
				  QUrl());
		// create() hands the object to the caller. Declared after the component, it is destroyed
		// before the component and the engine.
		std::unique_ptr<QObject> object(component.create());
		EXPECT_NE(object, nullptr) << type << ": " << component.errorString().toStdString();
	}
}

TEST(QmlHarness, InputReachesItemsAndScreenshotsAreWritten)
{
	// Declared before the harness, so the directory outlives the engine that loads Page.qml from
	// it.
	TempDir dir;
	write_file(dir.file("Page.qml"), R"(import QtQuick 2.12
import QtQuick.Window 2.12
Window {
	property int clicks: 0
	property bool held: false
	Rectangle { anchors.fill: parent; color: "white" }
	MouseArea {
		objectName: "area"
		width: 200; height: 100
		onClicked: clicks++
		onPressAndHold: held = true
		Rectangle { anchors.fill: parent; color: "steelblue" }
	}
	TextInput {
		objectName: "input"
		y: 120; width: 200; height: 40
		focus: true
		font.pixelSize: 24
	}
}
)");
	QmlHarness h;
	QQuickWindow *window =
	    h.load(QUrl::fromLocalFile(QString::fromStdString(dir.file("Page.qml"))), 360, 640);
	ASSERT_NE(window, nullptr);
	EXPECT_EQ(window->size(), QSize(360, 640));
	QQuickItem *area = h.find_item("area");
	QQuickItem *input = h.find_item("input");
	ASSERT_NE(area, nullptr);
	ASSERT_NE(input, nullptr);
	EXPECT_EQ(h.find_item("nothing-by-this-name"), nullptr);

	h.click(area);
	EXPECT_TRUE(wait_for([window] { return window->property("clicks").toInt() == 1; }));
	h.press_and_hold(area);
	EXPECT_TRUE(wait_for([window] { return window->property("held").toBool(); }));
	// Key events go to the item with active focus, so the input must have it before the text is
	// typed.
	input->forceActiveFocus();
	h.type_text("Blue Hole");
	EXPECT_TRUE(wait_for([input] { return input->property("text").toString() == "Blue Hole"; }));
	// A condition that stays false must run into the time limit and return false, or the waits
	// above would prove nothing.
	EXPECT_FALSE(wait_for([] { return false; }, 50));

	QString path = save_screenshot(window->contentItem(), "HarnessPage");
	ASSERT_FALSE(path.isEmpty());
	QImage image(path);
	ASSERT_EQ(image.size(), QSize(360, 640));
	// the area is painted: the grab renders, not an empty image
	EXPECT_EQ(image.pixelColor(100, 50), QColor("steelblue"));
	// x 300 is right of the 200 wide items and y 600 is below the input, which ends at 120 + 40 =
	// 160, so only the background is here.
	EXPECT_EQ(image.pixelColor(300, 600), QColor("white"));
	EXPECT_EQ(save_screenshot(nullptr, "Nothing"), QString());
}

} // namespace
