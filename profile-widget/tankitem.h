// The gas bar of the profile: a thin band along the time axis, one segment per stretch of the dive
// on one gas, filled by the kind of gas and labelled with its name. It rebuilds from the end time of
// the plot entries and the displayed dive's gas changes whenever the model or the time axis changes.
#ifndef PROFILE_WIDGET_TANKITEM_H
#define PROFILE_WIDGET_TANKITEM_H

#include <QBrush>
#include <QGraphicsRectItem>
#include <QList>
#include <QModelIndex>
#include <QObject>

#include "core/dive.h"

class DiveCartesianAxis;
class DivePlotDataModel;
struct plot_info;

class TankItem : public QObject, public QGraphicsRectItem
{
	Q_OBJECT
      public:
	explicit TankItem(QObject *parent = nullptr);
	~TankItem() override;
	TankItem(const TankItem &) = delete;
	TankItem &operator=(const TankItem &) = delete;

	void setHorizontalAxis(DiveCartesianAxis *horizontal);
	// Keeps the time of the last plot entry and copies of d's cylinders, follows the model and
	// rebuilds.
	void setData(DivePlotDataModel *model, struct plot_info *plotInfo, struct dive *d);
	const QList<QGraphicsRectItem *> &segments() const { return rects; }

      public slots:
	virtual void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
				      const QModelIndex &bottomRight = QModelIndex());

      private:
	void createBar(qreal x, qreal w, const struct gasmix *gas);

	DivePlotDataModel *dataModel = nullptr;
	DiveCartesianAxis *hAxis = nullptr;
	int hDataColumn = 0;
	struct dive diveCylinderStore = {};
	// The bar ends at the last plot entry; none without entries.
	bool hasEntries = false;
	int lastSec = 0;
	qreal height = 3;
	QBrush air, nitrox, oxygen, trimix;
	QList<QGraphicsRectItem *> rects;
};

#endif
