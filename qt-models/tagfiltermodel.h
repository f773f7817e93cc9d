#ifndef QT_MODELS_TAGFILTERMODEL_H
#define QT_MODELS_TAGFILTERMODEL_H

// The tags that dives carry, as a check list; the empty row stands for dives without tags.
#include "qt-models/filtermodelbase.h"

class TagFilterModel : public FilterModelBase
{
	Q_OBJECT
      public:
	static TagFilterModel *instance();
	explicit TagFilterModel(QObject *parent = nullptr);

      public slots:
	void repopulate() override;

      protected:
	int countDives(const char *text) const override;
	bool passes(const struct dive *d) const override;
};

#endif
