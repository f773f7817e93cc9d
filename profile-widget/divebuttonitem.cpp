#include "profile-widget/divebuttonitem.h"

#include <QGraphicsSceneMouseEvent>

DiveButtonItem::DiveButtonItem(QObject *parent) : DivePixmapItem(parent) {}

void DiveButtonItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
	DivePixmapItem::mousePressEvent(event);
	// The press is the button's: passed on, it would also open the picture beneath.
	event->accept();
	emit clicked();
}
