// Moves, fades, scales and deletes profile items, at once when the animation speed preference is 0
// (as the program sets it) or through property animations otherwise. Each object must have the
// property the function animates ("pos", "opacity", "scale").
#ifndef PROFILE_WIDGET_ANIMATIONFUNCTIONS_H
#define PROFILE_WIDGET_ANIMATIONFUNCTIONS_H

#include <QPointF>

class QObject;

namespace Animations
{
void hide(QObject *obj);
void show(QObject *obj);
// The object is deleted later: once the event loop delivers the deferred delete.
void animDelete(QObject *obj);
void moveTo(QObject *obj, double x, double y);
void moveTo(QObject *obj, const QPointF &pos);
void scaleTo(QObject *obj, double scale);
} // namespace Animations

#endif
