#ifndef QT_MODELS_YEARSTATISTICSITEM_H
#define QT_MODELS_YEARSTATISTICSITEM_H

// One row of the yearly statistics: a year, month, trip, dive mode or one of their groups.
#include <QString>

#include "core/statistics.h"
#include "qt-models/treeitem.h"

class YearStatisticsItem : public TreeItem
{
      public:
	enum Column {
		YEAR,
		DIVES,
		TOTAL_TIME,
		AVERAGE_TIME,
		SHORTEST_TIME,
		LONGEST_TIME,
		AVG_DEPTH,
		MIN_DEPTH,
		MAX_DEPTH,
		AVG_SAC,
		MIN_SAC,
		MAX_SAC,
		AVG_TEMP,
		MIN_TEMP,
		MAX_TEMP,
		COLUMNS
	};

	explicit YearStatisticsItem(const stats_t &interval);
	QVariant data(int column, int role) const override;

	// The record's own texts are not kept: its location belongs to the statistics arrays or to
	// a trip, either of which may go while the row lives.
	stats_t stats_interval;
	QString location;

      private:
	QVariant cell(int column) const;
};

#endif
