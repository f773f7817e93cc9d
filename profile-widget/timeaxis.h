// The time axis: labels in minutes, or minutes and seconds on a dive shorter than ten minutes, in
// blue; on a longer dive every second label is hidden.
#ifndef PROFILE_WIDGET_TIMEAXIS_H
#define PROFILE_WIDGET_TIMEAXIS_H

#include "profile-widget/divecartesianaxis.h"

class TimeAxis : public DiveCartesianAxis
{
	Q_OBJECT
      public:
	explicit TimeAxis(ProfileWidget2 *widget);
	void updateTicks(color_indice_t color = TIME_GRID) override;

      protected:
	QString textForValue(double value) const override;
	QColor colorForValue(double value) const override;
};

#endif
