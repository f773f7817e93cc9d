// The ambient pressure line of the tissue graph; rows without a value leave no point.
#ifndef PROFILE_WIDGET_DIVEAMBPRESSUREITEM_H
#define PROFILE_WIDGET_DIVEAMBPRESSUREITEM_H

#include <QString>

#include "profile-widget/diveprofileitem.h"

class DiveAmbPressureItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveAmbPressureItem();
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;

      private:
	QString visibilityKey;
};

#endif
