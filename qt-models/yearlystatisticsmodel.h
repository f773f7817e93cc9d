#ifndef QT_MODELS_YEARLYSTATISTICSMODEL_H
#define QT_MODELS_YEARLYSTATISTICSMODEL_H

// The dive statistics by year and month, by trip and by dive mode, as a read-only tree. The
// rows are made once, from the statistics arrays as the caller last built them.
#include "qt-models/treemodel.h"

class YearlyStatisticsModel : public TreeModel
{
	Q_OBJECT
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

	explicit YearlyStatisticsModel(QObject *parent = nullptr);
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;

      private:
	void update_yearly_stats();
};

#endif
