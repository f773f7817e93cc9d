// An axis of the profile scene: maps data values to scene coordinates along its line and owns its
// tick labels and grid lines. As it stands it is the cylinder pressure axis; the depth, time,
// temperature and partial pressure axes differ in their labels and in how they follow settings.
#ifndef PROFILE_WIDGET_DIVECARTESIANAXIS_H
#define PROFILE_WIDGET_DIVECARTESIANAXIS_H

#include <QColor>
#include <QGraphicsLineItem>
#include <QList>
#include <QObject>
#include <QPen>

#include <cmath>

#include "qt-models/profilecolors.h"

class DiveLineItem;
class DiveTextItem;
class ProfileWidget2;

class DiveCartesianAxis : public QObject, public QGraphicsLineItem
{
	Q_OBJECT
	Q_PROPERTY(QLineF line WRITE setLine READ line)
	Q_PROPERTY(QPointF pos WRITE setPos READ pos)
	Q_PROPERTY(qreal x WRITE setX READ x)
	Q_PROPERTY(qreal y WRITE setY READ y)
      public:
	enum Orientation { TopToBottom, BottomToTop, LeftToRight, RightToLeft };

	explicit DiveCartesianAxis(ProfileWidget2 *widget);
	~DiveCartesianAxis() override;

	void setPrintMode(bool mode);
	void setMinimum(double minimum);
	void setMaximum(double maximum);
	void setTickInterval(double interval);
	void setOrientation(Orientation orientation);
	void setTickSize(double size);
	void setFontLabelScale(double scale);
	void setLineSize(double lineSize);
	void setLine(const QLineF &line);
	void setTextColor(const QColor &color);
	void setColor(const QColor &color);
	void setTextVisible(bool arg1);
	void setLinesVisible(bool arg1);
	void animateChangeLine(const QLineF &newLine);

	double minimum() const;
	double maximum() const;
	double tickInterval() const;
	double tickSize() const;
	double fontLabelScale() const;
	Orientation axisOrientation() const;
	QPen gridPen() const;

	// How values map to scene coordinates while the axis stays as it is: for a curve's many
	// points, which would otherwise ask the item for its line and position point by point.
	class Scale
	{
	      public:
		// Scene coordinate of a value along the axis; always finite.
		double at(double value) const
		{
			double percent = flat ? 0.0 : (value - min) / (max - min);
			if (!std::isfinite(percent))
				percent = 0.0;
			if (reversed)
				percent = 1.0 - percent;
			const double result = start + size * percent;
			// A value far outside the range of a huge dive can overflow the product.
			return std::isfinite(result) ? result : start;
		}

	      private:
		friend class DiveCartesianAxis;
		double min, max, start, size;
		bool flat, reversed;
	};
	Scale scale() const;
	// Scene coordinate of a value along the axis; always finite.
	double posAtValue(double value) const;
	// The inverse, taking the minimum as 0; 0 on an axis without extent.
	double valueAt(const QPointF &p) const;
	double percentAt(const QPointF &p) const;

	const QList<DiveTextItem *> &tickLabels() const { return labels; }
	const QList<DiveLineItem *> &gridLines() const { return lines; }

	// The sameness test of ranges: relative difference of at most one millionth.
	static bool fuzzyEqual(double a, double b);

      public slots:
	virtual void updateTicks(color_indice_t color = TIME_GRID);

      signals:
	void sizeChanged();
	void maxChanged();

      protected:
	virtual QString textForValue(double value) const;
	virtual QColor colorForValue(double value) const;
	// A label value as an int, held inside the int range.
	static int labelInt(double value);

	ProfileWidget2 *profileWidget;
	QList<DiveTextItem *> labels;
	QList<DiveLineItem *> lines;
	double min = 0.0;
	double max = 0.0;
	double interval = 1.0;
	double tick_size = 0.0;
	QColor textColor;
	bool textVisibility = true;
	bool lineVisibility = true;
	double labelScale = 1.0;
	double line_size = 1.0;
	bool changed = true;
	bool printMode = false;
	Orientation orientation = LeftToRight;
};

#endif
