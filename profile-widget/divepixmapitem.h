// A pixmap on the profile whose opacity and position can be animated.
#ifndef PROFILE_WIDGET_DIVEPIXMAPITEM_H
#define PROFILE_WIDGET_DIVEPIXMAPITEM_H

#include <QGraphicsPixmapItem>
#include <QObject>

class DivePixmapItem : public QObject, public QGraphicsPixmapItem
{
	Q_OBJECT
	Q_PROPERTY(qreal opacity WRITE setOpacity READ opacity)
	Q_PROPERTY(QPointF pos WRITE setPos READ pos)
	Q_PROPERTY(qreal x WRITE setX READ x)
	Q_PROPERTY(qreal y WRITE setY READ y)
      public:
	explicit DivePixmapItem(QObject *parent = nullptr);
};

#endif
