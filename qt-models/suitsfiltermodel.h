#ifndef QT_MODELS_SUITSFILTERMODEL_H
#define QT_MODELS_SUITSFILTERMODEL_H

// The suits of the log as a check list; the empty row stands for dives without a suit.
#include "qt-models/filtermodelbase.h"

class SuitsFilterModel : public FilterModelBase
{
	Q_OBJECT
      public:
	static SuitsFilterModel *instance();
	explicit SuitsFilterModel(QObject *parent = nullptr);

      public slots:
	void repopulate() override;

      protected:
	int countDives(const char *text) const override;
	bool passes(const struct dive *d) const override;
};

#endif
