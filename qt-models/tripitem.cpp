/*
 * Answers for a trip row from the live trip list, looking the trip up at each request.
 */
#include "qt-models/tripitem.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/qthelper-dates.h"
#include "qt-models/divetripmodel.h"

TripItem::TripItem(struct dive_trip *t) : trip(t) {}

// Compares addresses only, since the kept pointer may outlive its trip and must not be
// dereferenced before it is found in the list.
const struct dive_trip *TripItem::liveTrip() const
{
	assert_log_tables_read();
	// The trip goes with its last dive; the row stays until the next rebuild.
	for (const struct dive_trip *t = dive_trip_list; t; t = t->next) {
		if (t == trip)
			return t;
	}
	return nullptr;
}

QString TripItem::text(const struct dive_trip *t) const
{
	int shown = 0;
	bool oneDay = true;
	// One pass counts the dives the filter leaves visible and checks that all fall on the trip's
	// day.
	for (const struct dive *d = t->dives; d; d = d->next) {
		if (!d->hidden_by_filter)
			shown++;
		if (!is_same_day(t->when, d->when))
			oneDay = false;
	}
	QString shownText;
	// With 3 of 5 dives visible the text ends in "(3 shown)"; with all visible nothing is added.
	if (shown < t->nrdives)
		shownText = tr("(%1 shown)").arg(shown);
	QString dateText = get_trip_date_string(t->when, t->nrdives, oneDay);
	if (t->location && *t->location)
		return QString::fromUtf8(t->location) + ", " + dateText + " " + shownText;
	return dateText + shownText;
}

QVariant TripItem::data(int column, int role) const
{
	const struct dive_trip *t = liveTrip();
	if (!t)
		return QVariant();
	switch (role) {
	case DiveTripModel::TRIP_ROLE:
		return QVariant::fromValue<void *>(trip);
	case DiveTripModel::SORT_ROLE:
		// The raw start time, so that trips sort by date and not by their text.
		return (qulonglong)t->when;
	case Qt::DisplayRole:
		if (column == DiveTripModel::NR)
			return text(t);
		return QVariant();
	default:
		return QVariant();
	}
}
