// The temperature axis: labels in degrees Celsius whatever the unit setting.
#ifndef PROFILE_WIDGET_TEMPERATUREAXIS_H
#define PROFILE_WIDGET_TEMPERATUREAXIS_H

#include "profile-widget/divecartesianaxis.h"

class TemperatureAxis : public DiveCartesianAxis
{
	Q_OBJECT
      public:
	explicit TemperatureAxis(ProfileWidget2 *widget);

      protected:
	QString textForValue(double value) const override;
};

#endif
