// Stand-in with the real name for the planner points model, which lands later: only what the
// profile view asks of it. It goes when its real class arrives; nothing else may grow here.
#ifndef PROFILE_WIDGET_STANDINS_H
#define PROFILE_WIDGET_STANDINS_H

#include <QAbstractTableModel>

#include "core/deco.h"

// The planner's way points: no plan is ever made, so the final deco state stays all zero.
class DivePlannerPointsModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	static DivePlannerPointsModel *instance();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

	struct deco_state final_deco_state = {};

      signals:
	void cylinderModelEdited();

      private:
	DivePlannerPointsModel() = default;
};

#endif
