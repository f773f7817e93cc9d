// The button that removes the picture under the pointer; it keeps its pixel size whatever the
// profile's scale.
#ifndef PROFILE_WIDGET_CLOSEBUTTONITEM_H
#define PROFILE_WIDGET_CLOSEBUTTONITEM_H

#include "profile-widget/divebuttonitem.h"

class CloseButtonItem : public DiveButtonItem
{
	Q_OBJECT
      public:
	explicit CloseButtonItem(QObject *parent = nullptr);

      public slots:
	void hide();
	void show();
};

#endif
