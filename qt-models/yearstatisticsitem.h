#ifndef QT_MODELS_YEARSTATISTICSITEM_H
#define QT_MODELS_YEARSTATISTICSITEM_H

// One row of the yearly statistics: a year, month, trip, dive mode or one of their groups.
#include <QString>

#include "core/statistics.h"
#include "qt-models/statisticscolumns.h"
#include "qt-models/treeitem.h"

class YearStatisticsItem : public TreeItem, public StatisticsColumns
{
      public:
	explicit YearStatisticsItem(const stats_t &interval);
	QVariant data(int column, int role) const override;

	// The record's location text belongs to the statistics arrays or to a trip, either of which
	// may go while the row lives: the row keeps its own copy.
	stats_t stats_interval;
	QString location;

      private:
	QVariant cell(int column) const;
};

#endif
