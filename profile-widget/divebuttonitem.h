// A pixmap on the profile that reports a press.
#ifndef PROFILE_WIDGET_DIVEBUTTONITEM_H
#define PROFILE_WIDGET_DIVEBUTTONITEM_H

#include "profile-widget/divepixmapitem.h"

class DiveButtonItem : public DivePixmapItem
{
	Q_OBJECT
      public:
	explicit DiveButtonItem(QObject *parent = nullptr);

      signals:
	void clicked();

      protected:
	void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
};

#endif
