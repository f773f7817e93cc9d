/*
 * Hands the parent to QObject only, leaving the graphics parent unset.
 */
#include "profile-widget/divepixmapitem.h"

DivePixmapItem::DivePixmapItem(QObject *parent) : QObject(parent) {}
