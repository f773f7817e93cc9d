// The calculated ceiling of the tissues, shown only while both the calculated ceiling and all
// tissues are asked for.
#ifndef PROFILE_WIDGET_DIVECALCULATEDTISSUE_H
#define PROFILE_WIDGET_DIVECALCULATEDTISSUE_H

#include "profile-widget/divecalculatedceiling.h"

class DiveCalculatedTissue : public DiveCalculatedCeiling
{
	Q_OBJECT
      public:
	explicit DiveCalculatedTissue(ProfileWidget2 *widget);
	void settingsChanged() override;

      public slots:
	// Either setting changed: the visibility is the pair of both, whatever was switched.
	void setVisible(bool visible);
};

#endif
