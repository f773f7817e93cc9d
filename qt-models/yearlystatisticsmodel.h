#ifndef QT_MODELS_YEARLYSTATISTICSMODEL_H
#define QT_MODELS_YEARLYSTATISTICSMODEL_H

// The dive statistics by year and month, by trip and by dive mode, as a read-only tree. The
// rows are made once, from the statistics arrays as the caller last built them.
#include "qt-models/statisticscolumns.h"
#include "qt-models/treemodel.h"

class YearlyStatisticsModel : public TreeModel, public StatisticsColumns
{
	Q_OBJECT
      public:
	explicit YearlyStatisticsModel(QObject *parent = nullptr);
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;

      private:
	void update_yearly_stats();
};

#endif
