// The curves and areas of the profile: each item maps two columns of the plot data model through a
// horizontal (time) and a vertical axis into a polygon in scene coordinates and recomputes it, with
// its value labels, whenever the model, an axis or a setting it follows changes.
#ifndef PROFILE_WIDGET_DIVEPROFILEITEM_H
#define PROFILE_WIDGET_DIVEPROFILEITEM_H

#include <QGraphicsPolygonItem>
#include <QLinearGradient>
#include <QPen>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QVector>

#include <functional>

#include "core/gas.h"

class DiveCartesianAxis;
class DivePlotDataModel;
class DiveTextItem;
struct plot_data;

class AbstractProfilePolygonItem : public QObject, public QGraphicsPolygonItem
{
	Q_OBJECT
	Q_PROPERTY(QPointF pos WRITE setPos READ pos)
	Q_PROPERTY(qreal x WRITE setX READ x)
	Q_PROPERTY(qreal y WRITE setY READ y)
      public:
	AbstractProfilePolygonItem();
	void setVerticalAxis(DiveCartesianAxis *vertical);
	void setHorizontalAxis(DiveCartesianAxis *horizontal);
	void setModel(DivePlotDataModel *model);
	void setHorizontalDataColumn(int column);
	void setVerticalDataColumn(int column);
	const QList<DiveTextItem *> &labels() const { return texts; }
	virtual void clear() {}
	// The polygon's bounds widened by the pen's width, which holds its stroke; found without
	// stroking the whole polygon, which for a long dive costs more than painting it.
	QRectF boundingRect() const override;

      public slots:
	virtual void settingsChanged();
	virtual void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
				      const QModelIndex &bottomRight = QModelIndex());
	virtual void modelDataRemoved(const QModelIndex &parent, int from, int to);
	void setVisible(bool visible);

      protected:
	// Recomputes unless the model is in the layout of a new dive, which ends with a data change.
	void axisChanged();
	// False until both axes, a model with rows and both columns are set.
	bool shouldCalculateStuff(const QModelIndex &topLeft, const QModelIndex &bottomRight) const;
	void deleteLabels();
	// A new label child of the item, kept in texts.
	DiveTextItem *addLabel(const QPointF &pos, int align, const QColor &color, const QString &text,
			       double scale = 1.0);
	// The polygon as an open line in the item's pen; nothing when it is empty.
	void paintPolyline(QPainter *painter);
	// The points of poly worth drawing through the painter (see longlines.h): by their index for a
	// line drawn segment by segment, as a polygon for a line or area drawn as one path.
	static QVector<int> segmentPoints(const QPolygonF &poly, const QPainter *painter,
					  const std::function<bool(int)> &changesAt);
	static QPolygonF drawnPolygon(const QPolygonF &poly, const QPainter *painter);
	double xAt(double t) const;
	double yAt(double v) const;
	// The rows whose vertical value, cut to a whole number, is not 0, as points (time, that number).
	QPolygonF nonZeroPoints() const;
	static QPen cosmeticPen(const QColor &color, double width);
	// A vertical gradient over the polygon's bounding rectangle, from top to bottom.
	static QLinearGradient verticalGradient(const QPolygonF &poly, const QColor &top,
						const QColor &bottom);
	DiveCartesianAxis *hAxis = nullptr;
	DiveCartesianAxis *vAxis = nullptr;
	DivePlotDataModel *dataModel = nullptr;
	int hDataColumn = -1;
	int vDataColumn = -1;
	QList<DiveTextItem *> texts;
};

class DiveProfileItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveProfileItem();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	void settingsChanged() override;
	void plot_depth_sample(struct plot_data *entry, QFlags<Qt::AlignmentFlag> flags, const QColor &color);
	int maxCeiling(int row);

      private slots:
	void settingsToggled(bool);

      private:
	unsigned int show_reported_ceiling = 0;
	unsigned int reported_ceiling_in_red = 0;
	QColor profileColor;
};

class DiveMeanDepthItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveMeanDepthItem();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;

      private:
	void createTextItem();
	double lastRunningSum = 0.0;
	QString visibilityKey;
};

class DiveTemperatureItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveTemperatureItem();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;

      private:
	void createTextItem(int sec, int mkelvin);
};

class DiveGasPressureItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveGasPressureItem();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	// One polygon per cylinder and stretch without a gap of more than 120 s.
	const QVector<QPolygonF> &pressurePolygons() const { return polygons; }
	// The colour of the segment that ends at point k of a polygon: by the SAC of the plot entry
	// its first point came from (by the gas density in the planner).
	QColor segmentColor(int polygon, int k) const;

      private:
	// The plot entry the segment ending at point k of a polygon starts at (none outside the data).
	const plot_data *segmentEntry(int polygon, int k) const;
	// The colour of a segment that starts at the entry.
	static QColor entryColor(const plot_data &e);
	void plotPressureValue(int mbar, int sec, QFlags<Qt::AlignmentFlag> align, double pressure_offset);
	void plotGasValue(int mbar, int sec, struct gasmix gasmix, QFlags<Qt::AlignmentFlag> align,
			  double gasname_offset);
	QVector<QPolygonF> polygons;
	// The plot entry each point of polygons came from, so a segment takes its own entry's colour.
	QVector<QVector<int>> sourceRows;
};

class DiveReportedCeiling : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	DiveReportedCeiling();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
};

class PartialPressureGasItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	PartialPressureGasItem();
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	// Either pointer may be null: no such threshold.
	void setThreshouldSettingsKey(double *prefPointerMin, double *prefPointerMax);
	void setColors(const QColor &normal, const QColor &alert);
	const QVector<QPolygonF> &alerts() const { return alertPolygons; }

      protected:
	QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

      private:
	QVector<QPolygonF> alertPolygons;
	// Data changed while the curve was hidden.
	bool stale = false;
	double *thresholdPtrMin = nullptr;
	double *thresholdPtrMax = nullptr;
	QString visibilityKey;
	QColor normalColor;
	QColor alertColor;
};

#endif
