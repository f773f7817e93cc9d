// Moving, fading and deleting profile items, at once with animations off (as the program runs) and
// over time with them on.
#include "profile-widget/animationfunctions.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include "profile-widget/divelineitem.h"
#include "profile-widget/divetextitem.h"
#include "support/profilescene.h"

namespace
{

// Runs the Animations helpers on real profile items, with each test first setting
// prefs.animation_speed, which decides whether a call acts at once or over time. At speed 0 the
// position and opacity are read straight after the call; at speed 60 wait_until turns the event
// loop until they arrive. Deletion is deferred at both speeds, so the tests deliver the
// DeferredDelete events themselves and watch a QPointer to learn when the item is gone.
class Animation : public ProfileSceneTest
{
      protected:
	static bool wait_until(const std::function<bool()> &done, int ms = 3000)
	{
		QElapsedTimer timer;
		timer.start();
		while (!done() && timer.elapsed() < ms)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		// Asked once more after the loop, so a condition met in the last slice still counts as
		// success even when the time is up.
		return done();
	}
};

TEST_F(Animation, WithoutAnimationEverythingHappensAtOnce)
{
	prefs.animation_speed = 0;
	auto *line = new DiveLineItem;
	auto *text = new DiveTextItem;
	scene.addItem(line);
	scene.addItem(text);
	for (QObject *object : {(QObject *)line, (QObject *)text}) {
		Animations::moveTo(object, 12.5, 40);
		EXPECT_EQ(object->property("pos").toPointF(), QPointF(12.5, 40));
		Animations::hide(object);
		EXPECT_EQ(object->property("opacity").toDouble(), 0.0);
		Animations::show(object);
		EXPECT_EQ(object->property("opacity").toDouble(), 1.0);
	}
	QPointer<DiveLineItem> deleted(line);
	Animations::animDelete(line);
	EXPECT_EQ(line->opacity(), 0.0);
	ASSERT_TRUE(deleted); // deferred
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	EXPECT_FALSE(deleted);
	EXPECT_EQ(scene.items().count(text), 1);
	EXPECT_EQ(scene.items().count(), 1 + 2); // the text and its two paths
}

TEST_F(Animation, WithAnimationItemsMoveAndFadeOverTime)
{
	prefs.animation_speed = 60;
	auto *line = new DiveLineItem;
	scene.addItem(line);
	Animations::moveTo(line, 30, 20);
	EXPECT_EQ(line->pos(), QPointF(0, 0));
	EXPECT_TRUE(wait_until([&] { return line->pos() == QPointF(30, 20); }));

	Animations::hide(line);
	EXPECT_TRUE(wait_until([&] { return line->opacity() == 0.0; }));
	Animations::show(line);
	EXPECT_TRUE(wait_until([&] { return line->opacity() == 1.0; }));

	QPointer<DiveLineItem> deleted(line);
	Animations::animDelete(line);
	EXPECT_TRUE(deleted);
	EXPECT_TRUE(wait_until([&] {
		// processEvents called outside a running event loop leaves DeferredDelete events in the
		// queue, so without this line the wait would time out.
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		return deleted.isNull();
	}));
	EXPECT_TRUE(scene.items().isEmpty());
}

} // namespace
