/*
 * Hands the QObject owner and the scene parent to their bases.
 */
#include "profile-widget/diverectitem.h"

DiveRectItem::DiveRectItem(QObject *parent, QGraphicsItem *parentItem)
    : QObject(parent), QGraphicsRectItem(parentItem)
{
}
