// The ruler: a line between two handles on the profile and, below it, the comparison of the two
// moments they sit on (time, depths, speeds, gas used).
#ifndef PROFILE_WIDGET_RULERITEM2_H
#define PROFILE_WIDGET_RULERITEM2_H

#include <QGraphicsLineItem>
#include <QObject>
#include <QString>

#include "core/profile.h"

class DiveCartesianAxis;
class QGraphicsRectItem;
class QGraphicsSimpleTextItem;
class RulerNodeItem2;

class RulerItem2 : public QObject, public QGraphicsLineItem
{
	Q_OBJECT
      public:
	RulerItem2();
	void recalculate();
	void setPlotInfo(const plot_info &info);
	RulerNodeItem2 *sourceNode() const { return source; }
	RulerNodeItem2 *destNode() const { return dest; }
	void setAxis(DiveCartesianAxis *time, DiveCartesianAxis *depth);
	void setVisible(bool visible);
	const QString &comparison() const { return text; }
	QGraphicsSimpleTextItem *textLabel() const { return textItem; }
	QGraphicsRectItem *textBackground() const { return textItemBack; }

      public slots:
	void settingsChanged(bool toggled);

      private:
	plot_info pInfo = {};
	QPointF startPoint;
	QPointF endPoint;
	RulerNodeItem2 *source;
	RulerNodeItem2 *dest;
	QString text;
	DiveCartesianAxis *timeAxis = nullptr;
	DiveCartesianAxis *depthAxis = nullptr;
	QGraphicsRectItem *textItemBack;
	QGraphicsSimpleTextItem *textItem;
};

#endif
