// A line of the profile (an axis's grid line) that Animations can move and fade.
#ifndef PROFILE_WIDGET_DIVELINEITEM_H
#define PROFILE_WIDGET_DIVELINEITEM_H

#include <QGraphicsLineItem>
#include <QObject>

class DiveLineItem : public QObject, public QGraphicsLineItem
{
	Q_OBJECT
	Q_PROPERTY(QPointF pos READ pos WRITE setPos)
	Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
      public:
	explicit DiveLineItem(QGraphicsItem *parent = nullptr);
};

#endif
