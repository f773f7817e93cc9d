// One tissue compartment's stripe: a horizontal band at a fixed height per tissue, each stretch
// coloured by how saturated the tissue is for the gas breathed then.
#ifndef PROFILE_WIDGET_DIVEPERCENTAGEITEM_H
#define PROFILE_WIDGET_DIVEPERCENTAGEITEM_H

#include <QColor>
#include <QString>

#include "profile-widget/diveprofileitem.h"

class DivePercentageItem : public AbstractProfilePolygonItem
{
	Q_OBJECT
      public:
	explicit DivePercentageItem(int i);
	void modelDataChanged(const QModelIndex &topLeft = QModelIndex(),
			      const QModelIndex &bottomRight = QModelIndex()) override;
	void paint(QPainter *painter, const QStyleOptionGraphicsItem *option,
		   QWidget *widget = nullptr) override;
	// The colour of a saturation in percent for a gas with this much inert gas (permille).
	static QColor ColorScale(double value, int inert);

      private:
	QString visibilityKey;
	int tissueIndex;
};

#endif
