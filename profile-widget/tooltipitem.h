// The profile's information box: a movable translucent panel that shows the plot details and the
// tissue saturation of the moment under the pointer, and the tool tips of the items there.
#ifndef PROFILE_WIDGET_TOOLTIPITEM_H
#define PROFILE_WIDGET_TOOLTIPITEM_H

#include <QElapsedTimer>
#include <QGraphicsRectItem>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPixmap>
#include <QRectF>
#include <QVector>

#include "core/profile.h"

class DiveCartesianAxis;
class QGraphicsPixmapItem;
class QGraphicsSimpleTextItem;

class ToolTipItem : public QObject, public QGraphicsRectItem
{
	Q_OBJECT
	Q_PROPERTY(QRectF rect READ rect WRITE setRect)
      public:
	enum Status { COLLAPSED, EXPANDED };
	using Entry = QPair<QGraphicsPixmapItem *, QGraphicsSimpleTextItem *>;

	explicit ToolTipItem(QGraphicsItem *parent = nullptr);
	void setPlotInfo(const plot_info &plot);
	void setTimeAxis(DiveCartesianAxis *axis);
	void addToolTip(const QString &toolTip, const QIcon &icon = QIcon(),
			const QPixmap &pixmap = QPixmap());
	void clear();
	void expand();
	void collapse();
	bool isExpanded() const { return status == EXPANDED; }
	// Rebuilds the box for the time at a scene position: at most every 40 ms, and only when the
	// whole second changed.
	void refresh(const QPointF &pos);
	void persistPos();
	void readPos();

	// The extra entries and the plot details entry, for the profile's owner and the tests.
	const QVector<Entry> &entries() const { return toolTips; }
	const Entry &plotDetails() const { return entryToolTip; }
	QGraphicsSimpleTextItem *titleItem() const { return title; }

      public slots:
	void setRect(const QRectF &rect);

      protected:
	void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
	void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;

      private:
	void updateTitlePosition();
	// The tissue bands, the gradient factor, inert gas and tissue lines of one entry.
	static void drawTissues(QPixmap &pixmap, const plot_data *entry);

	QVector<Entry> toolTips;
	Entry entryToolTip = {nullptr, nullptr};
	QGraphicsSimpleTextItem *title;
	Status status = COLLAPSED;
	QRectF rectangle;
	QRectF nextRectangle;
	DiveCartesianAxis *timeAxis = nullptr;
	plot_info pInfo = {};
	int lastTime = -1;
	QElapsedTimer refreshTime;
	QList<QGraphicsItem *> oldSelection;
};

#endif
