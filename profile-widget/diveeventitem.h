// The icon of one dive computer event on the profile: at the event's time on the time axis and the
// depth of the profile there, with a tool tip naming the event and its value.
#ifndef PROFILE_WIDGET_DIVEEVENTITEM_H
#define PROFILE_WIDGET_DIVEEVENTITEM_H

#include "profile-widget/divepixmapitem.h"

class DiveCartesianAxis;
class DivePlotDataModel;
struct event;
struct gasmix;

class DiveEventItem : public DivePixmapItem
{
	Q_OBJECT
      public:
	explicit DiveEventItem(QObject *parent = nullptr);
	~DiveEventItem() override;
	DiveEventItem(const DiveEventItem &) = delete;
	DiveEventItem &operator=(const DiveEventItem &) = delete;
	// A null event is ignored; otherwise the item keeps its own copy.
	void setEvent(struct event *ev);
	struct event *getEvent();
	void eventVisibilityChanged(const QString &eventName, bool visible);
	void setVerticalAxis(DiveCartesianAxis *axis);
	void setHorizontalAxis(DiveCartesianAxis *axis);
	void setModel(DivePlotDataModel *model);
	// On the displayed dive's shown dive computer.
	bool shouldBeHidden();

      public slots:
	void recalculatePos(bool instant = false);

      private:
	void setupToolTipString();
	void setupPixmap();
	// The row of the plot entry at the event's time, -1 when there is none.
	int findRow() const;
	DiveCartesianAxis *vAxis = nullptr;
	DiveCartesianAxis *hAxis = nullptr;
	DivePlotDataModel *dataModel = nullptr;
	struct event *internalEvent = nullptr;
};

// The gas mix a gas change of the displayed dive switches to, or null when it names a cylinder the
// dive does not have.
const struct gasmix *switched_gasmix(const struct event *ev);

// An event icon of the program's resources, rendered at size x size device pixels.
QPixmap profile_event_icon(const QString &resource, int size);

#endif
