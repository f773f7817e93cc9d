// A rectangle on the profile whose shape and position can be animated.
#ifndef PROFILE_WIDGET_DIVERECTITEM_H
#define PROFILE_WIDGET_DIVERECTITEM_H

#include <QGraphicsRectItem>
#include <QObject>

class DiveRectItem : public QObject, public QGraphicsRectItem
{
	Q_OBJECT
	Q_PROPERTY(QRectF rect WRITE setRect READ rect)
	Q_PROPERTY(QPointF pos WRITE setPos READ pos)
	Q_PROPERTY(qreal x WRITE setX READ x)
	Q_PROPERTY(qreal y WRITE setY READ y)
      public:
	explicit DiveRectItem(QObject *parent = nullptr, QGraphicsItem *parentItem = nullptr);
};

#endif
