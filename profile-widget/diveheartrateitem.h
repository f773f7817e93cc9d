// The heart rate curve, with a label at each turning point that stands far enough, in beats and in
// time, from the label before it.
#ifndef PROFILE_WIDGET_DIVEHEARTRATEITEM_H
#define PROFILE_WIDGET_DIVEHEARTRATEITEM_H

#include <QString>

#include "profile-widget/diveprofileitem.h"

class DiveHeartrateItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveHeartrateItem();
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;

      private:
	void createTextItem(int sec, int hr);
	QString visibilityKey;
};

#endif
