#ifndef QT_MODELS_DIVETRIPMODEL_H
#define QT_MODELS_DIVETRIPMODEL_H

// The dive log as a tree of trips and their dives, or as a flat list, newest first, with the
// dive values in sixteen columns.
#include <QMap>
#include <QVector>

#include "qt-models/diveitem.h"
#include "qt-models/treemodel.h"

struct dive_trip;
class TripItem;

class DiveTripModel : public TreeModel, public DiveColumns
{
	Q_OBJECT
      public:
	enum ExtraRoles { STAR_ROLE = Qt::UserRole + 1, DIVE_ROLE, TRIP_ROLE, SORT_ROLE, DIVE_IDX };
	enum Layout { TREE, LIST, CURRENT };

	explicit DiveTripModel(QObject *parent = nullptr);
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	Layout layout() const;
	void setLayout(Layout layout);
	int columnWidth(int column) const;
	void setColumnWidth(int column, int width);

      private:
	void setupModelData();

	QMap<struct dive_trip *, TripItem *> trips;
	QVector<int> columnWidthMap;
	Layout currentLayout = TREE;
};

#endif
