/*
 * Either sets the property before returning, when the speed is 0, or starts a QPropertyAnimation
 * that runs on from the event loop. Each animation is a child of the object it changes and deletes
 * itself when it stops. Moves and scalings last as long as the speed preference; the fades keep
 * Qt's default duration.
 */
#include "profile-widget/animationfunctions.h"

#include <QEasingCurve>
#include <QObject>
#include <QPropertyAnimation>

#include "core/pref.h"

namespace Animations
{

namespace
{

void fade(QObject *obj, double from, double to)
{
	QPropertyAnimation *animation = new QPropertyAnimation(obj, "opacity");
	animation->setStartValue(from);
	animation->setEndValue(to);
	animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// The fade starts from full opacity whatever the object has now; the visible flag is not touched.
void hide(QObject *obj)
{
	if (prefs.animation_speed == 0)
		obj->setProperty("opacity", 0);
	else
		fade(obj, 1, 0);
}

void show(QObject *obj)
{
	if (prefs.animation_speed == 0)
		obj->setProperty("opacity", 1);
	else
		fade(obj, 0, 1);
}

void animDelete(QObject *obj)
{
	if (prefs.animation_speed == 0) {
		obj->setProperty("opacity", 0);
		obj->deleteLater();
		return;
	}
	QPropertyAnimation *animation = new QPropertyAnimation(obj, "opacity");
	// Tied to the end of the fade, so the object outlives its last frame.
	QObject::connect(animation, &QPropertyAnimation::finished, obj, &QObject::deleteLater);
	animation->setStartValue(1);
	animation->setEndValue(0);
	animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void moveTo(QObject *obj, double x, double y)
{
	if (prefs.animation_speed == 0) {
		obj->setProperty("pos", QPointF(x, y));
		return;
	}
	QPropertyAnimation *animation = new QPropertyAnimation(obj, "pos");
	animation->setDuration(prefs.animation_speed);
	// Starting from the present position lets a move begun during another go on without a jump.
	animation->setStartValue(obj->property("pos").toPointF());
	animation->setEndValue(QPointF(x, y));
	animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void moveTo(QObject *obj, const QPointF &pos)
{
	moveTo(obj, pos.x(), pos.y());
}

void scaleTo(QObject *obj, double scale)
{
	if (prefs.animation_speed == 0) {
		obj->setProperty("scale", scale);
		return;
	}
	QPropertyAnimation *animation = new QPropertyAnimation(obj, "scale");
	animation->setDuration(prefs.animation_speed);
	animation->setStartValue(obj->property("scale"));
	animation->setEndValue(scale);
	// InCubic starts slowly: half-way in time, a scaling from 1 to 2 has only reached 1.125.
	animation->setEasingCurve(QEasingCurve::InCubic);
	animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace Animations
