#ifndef QT_MODELS_LOCATIONFILTERMODEL_H
#define QT_MODELS_LOCATIONFILTERMODEL_H

// The site names of the dives as a check list; the empty row stands for dives without a site name.
#include "qt-models/filtermodelbase.h"

class LocationFilterModel : public FilterModelBase
{
	Q_OBJECT
      public:
	static LocationFilterModel *instance();
	explicit LocationFilterModel(QObject *parent = nullptr);

      public slots:
	void repopulate() override;
	// A site was renamed: its row follows, keeping its check.
	void changeName(const QString &oldName, const QString &newName);
	// A site was made while the list filters: it is shown as the first row, checked, so that its
	// dives stay in view.
	void addName(const QString &newName);

      protected:
	int countDives(const char *text) const override;
	bool passes(const struct dive *d) const override;
};

#endif
