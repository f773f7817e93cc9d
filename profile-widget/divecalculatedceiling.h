// The ceiling the program calculates, as an area that closes on the surface at both ends.
#ifndef PROFILE_WIDGET_DIVECALCULATEDCEILING_H
#define PROFILE_WIDGET_DIVECALCULATEDCEILING_H

#include "profile-widget/diveprofileitem.h"

class ProfileWidget2;

class DiveCalculatedCeiling : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	explicit DiveCalculatedCeiling(ProfileWidget2 *widget);
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void settingsChanged() override;

      public slots:
	// The ceiling comes with the plot data; nothing to compute here.
	void recalc();

      protected:
	ProfileWidget2 *profileWidget;
	bool is3mIncrement = false;
};

#endif
