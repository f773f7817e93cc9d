#ifndef QT_MODELS_BUDDYFILTERMODEL_H
#define QT_MODELS_BUDDYFILTERMODEL_H

// The people of the log, buddies and dive masters alike, as a check list; the empty row stands
// for dives with neither.
#include "qt-models/filtermodelbase.h"

class BuddyFilterModel : public FilterModelBase
{
	Q_OBJECT
      public:
	static BuddyFilterModel *instance();
	explicit BuddyFilterModel(QObject *parent = nullptr);

      public slots:
	void repopulate() override;

      protected:
	int countDives(const char *text) const override;
	bool passes(const struct dive *d) const override;
};

#endif
