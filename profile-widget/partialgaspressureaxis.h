// The partial pressure axis: shown while any partial pressure graph is on, its range following the
// largest partial pressure of the shown graphs in the plot data model.
#ifndef PROFILE_WIDGET_PARTIALGASPRESSUREAXIS_H
#define PROFILE_WIDGET_PARTIALGASPRESSUREAXIS_H

#include "profile-widget/divecartesianaxis.h"

class DivePlotDataModel;

class PartialGasPressureAxis : public DiveCartesianAxis
{
	Q_OBJECT
      public:
	explicit PartialGasPressureAxis(ProfileWidget2 *widget);
	void setModel(DivePlotDataModel *model);

      public slots:
	void settingsChanged();

      private:
	DivePlotDataModel *model = nullptr;
};

#endif
