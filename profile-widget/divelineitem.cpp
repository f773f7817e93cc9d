/*
 * The parent item, when given, owns the line and deletes it.
 */
#include "profile-widget/divelineitem.h"

DiveLineItem::DiveLineItem(QGraphicsItem *parent) : QGraphicsLineItem(parent) {}
