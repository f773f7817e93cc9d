// One handle of the ruler: a round marker the diver drags along the profile, which snaps to the
// plot entry at or after the pointer's time.
#ifndef PROFILE_WIDGET_RULERNODEITEM2_H
#define PROFILE_WIDGET_RULERNODEITEM2_H

#include <QGraphicsEllipseItem>
#include <QObject>

#include "core/profile.h"

class DiveCartesianAxis;
class RulerItem2;

class RulerNodeItem2 : public QObject, public QGraphicsEllipseItem
{
	Q_OBJECT
	friend class RulerItem2;

      public:
	RulerNodeItem2();
	void setPlotInfo(const plot_info &info);
	void setRuler(RulerItem2 *r);
	void recalculate();
	struct plot_data *plotEntry() const { return entry; }

      protected:
	void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;

      private:
	plot_info pInfo = {};
	struct plot_data *entry = nullptr;
	RulerItem2 *ruler = nullptr;
	DiveCartesianAxis *timeAxis = nullptr;
	DiveCartesianAxis *depthAxis = nullptr;
};

#endif
