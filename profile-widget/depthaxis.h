// The depth axis: labels in the user's length unit (none at the surface), in red.
#ifndef PROFILE_WIDGET_DEPTHAXIS_H
#define PROFILE_WIDGET_DEPTHAXIS_H

#include "profile-widget/divecartesianaxis.h"

class DepthAxis : public DiveCartesianAxis
{
	Q_OBJECT
      public:
	explicit DepthAxis(ProfileWidget2 *widget);

      public slots:
	// Rebuilds the ticks when the length unit changed since the last call.
	void settingsChanged();

      protected:
	QString textForValue(double value) const override;
	QColor colorForValue(double value) const override;
};

#endif
