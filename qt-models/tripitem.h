#ifndef QT_MODELS_TRIPITEM_H
#define QT_MODELS_TRIPITEM_H

// One trip of the dive trip tree; its dives are its children.
#include <QCoreApplication>

#include "qt-models/treeitem.h"

struct dive_trip;

class TripItem : public TreeItem
{
	Q_DECLARE_TR_FUNCTIONS(TripItem)
      public:
	explicit TripItem(struct dive_trip *trip);
	QVariant data(int column, int role) const override;

	struct dive_trip *trip;

      private:
	const struct dive_trip *liveTrip() const;
	QString text(const struct dive_trip *t) const;
};

#endif
