/*
 * Shows a dive event as an icon with a tool tip and keeps it at its place on the profile.
 * setEvent() copies the event, chooses the icon and text from it, and recalculatePos() then looks
 * up the plot row with the event's time and asks the two axes for the coordinates. Axes, model and
 * event may be set in any order: recalculatePos() does nothing until all four are present, and
 * each setter calls it. Gases and dive computer are looked up in the global displayed_dive, so
 * results depend on the dive displayed at the time of the call.
 */
#include "profile-widget/diveeventitem.h"

#include <QHash>
#include <QPainter>
#include <QPair>
#include <QSvgRenderer>
#include <cstdlib>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/equipment.h"
#include "core/eventnames.h"
#include "core/gas.h"
#include "core/metrics.h"
#include "core/pref.h"
#include "core/translation.h"
#include "dclib/parser.h"
#include "profile-widget/animationfunctions.h"
#include "profile-widget/divecartesianaxis.h"
#include "qt-models/diveplotdatamodel.h"

// Q_INIT_RESOURCE must not be used inside a namespace, which is why this function stands outside
// the unnamed one. The initialiser of the static runs it once.
static void init_profile_icons()
{
	static const bool done = [] {
		Q_INIT_RESOURCE(profileicons);
		return true;
	}();
	(void)done;
}

QPixmap profile_event_icon(const QString &resource, int size)
{
	init_profile_icons();
	// An image of size 0 would be a null image, which cannot be painted on.
	size = std::max(size, 1);
	// A handful of icons at one or two sizes, each drawn once rather than for every event of every
	// dive shown; kept as images, since pixmaps must not outlive the application as a static does.
	static QHash<QPair<QString, int>, QImage> rendered;
	const QPair<QString, int> key(resource, size);
	const auto known = rendered.constFind(key);
	if (known != rendered.constEnd())
		return QPixmap::fromImage(*known);
	QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
	// A new QImage holds uninitialised memory, which would show wherever the drawing leaves the
	// background free.
	image.fill(Qt::transparent);
	QSvgRenderer renderer(resource);
	QPainter painter(&image);
	renderer.render(&painter);
	// The painter lets go of the image before it is copied into the cache.
	painter.end();
	rendered.insert(key, image);
	return QPixmap::fromImage(image);
}

namespace
{

enum Severity { SeverityNone, SeverityBlank, SeverityInfo, SeverityWarning, SeverityAlarm };

int severity(const struct event *ev)
{
	// The severity sits in bits 2 to 4: flags of 16 give 4, an alarm. Values 5 to 7 match no
	// enumerator, so setupPixmap() falls back to the event's name for them as it does for 0.
	return (ev->flags >> 2) & 7;
}

bool nameIn(const QString &name, std::initializer_list<const char *> names)
{
	for (const char *n : names) {
		if (name.compare(QString::fromUtf8(n), Qt::CaseInsensitive) == 0)
			return true;
	}
	return false;
}

} // namespace

const struct gasmix *switched_gasmix(const struct event *ev)
{
	const int index = ev->gas.index;
	// Only an index past the cylinders is refused here; a negative one names no cylinder and is
	// left to get_gasmix_from_event().
	if (index >= 0 && (index >= MAX_CYLINDERS || index >= nr_cylinders(&displayed_dive)))
		return nullptr;
	return get_gasmix_from_event(&displayed_dive, ev);
}

DiveEventItem::DiveEventItem(QObject *parent) : DivePixmapItem(parent)
{
	// The icon keeps its size in pixels however far the view is zoomed.
	setFlag(ItemIgnoresTransformations);
}

DiveEventItem::~DiveEventItem()
{
	free(internalEvent);
}

void DiveEventItem::setHorizontalAxis(DiveCartesianAxis *axis)
{
	hAxis = axis;
	recalculatePos(true);
}

void DiveEventItem::setModel(DivePlotDataModel *model)
{
	dataModel = model;
	recalculatePos(true);
}

void DiveEventItem::setVerticalAxis(DiveCartesianAxis *axis)
{
	vAxis = axis;
	recalculatePos(true);
	// On a resized depth axis the icon glides to its new place, since the argument defaults to not
	// instant; the setters place it at once.
	connect(vAxis, &DiveCartesianAxis::sizeChanged, this, [this] { recalculatePos(); });
}

void DiveEventItem::setEvent(struct event *ev)
{
	if (!ev)
		return;
	free(internalEvent);
	internalEvent = clone_event(ev);
	setupPixmap();
	setupToolTipString();
	recalculatePos(true);
}

// The item still owns the returned event: the pointer is invalid after the next setEvent() or once
// the item is gone.
struct event *DiveEventItem::getEvent()
{
	return internalEvent;
}

void DiveEventItem::eventVisibilityChanged(const QString &, bool) {}

// The first match wins. A severity in the flags comes before the lists of names, which serve
// events that carry none.
void DiveEventItem::setupPixmap()
{
	const IconMetrics &metrics = defaultIconMetrics();
	const int small = metrics.sz_small, big = metrics.sz_big;
	const struct event *ev = internalEvent;
	const QString name = QString::fromUtf8(ev->name);
	if (name.isEmpty()) {
		setPixmap(profile_event_icon(":status-warning-icon", small));
	} else if (ev->type == SAMPLE_EVENT_BOOKMARK) {
		setPixmap(profile_event_icon(":dive-bookmark-icon", small));
	} else if (event_is_gaschange(ev)) {
		// Helium is tested before oxygen: a mix with 210 permille oxygen and 350 helium would
		// otherwise get the air icon. An oxygen share of 0 counts as air.
		const struct gasmix *mix = switched_gasmix(ev);
		if (!mix) // no gas to show rather than one the diver did not breathe
			setPixmap(profile_event_icon(":status-warning-icon", small));
		else if (mix->he.permille > 0)
			setPixmap(profile_event_icon(":gaschange-trimix-icon", big));
		else if (mix->o2.permille == 0 || (mix->o2.permille >= 208 && mix->o2.permille <= 210))
			setPixmap(profile_event_icon(":gaschange-air-icon", big));
		else if (mix->o2.permille == 1000)
			setPixmap(profile_event_icon(":gaschange-oxygen-icon", big));
		else
			setPixmap(profile_event_icon(":gaschange-ean-icon", big));
	} else if (severity(ev) == SeverityBlank || nameIn(name, {"heading"}) ||
		   (nameIn(name, {"SP change"}) && ev->time.seconds == 0)) {
		// Nearly invisible, so the tool tip still has something to hover.
		QPixmap transparent(4, 20);
		transparent.fill(QColor::fromRgbF(1, 1, 1, 0.01));
		setPixmap(transparent);
	} else if (severity(ev) == SeverityInfo) {
		setPixmap(profile_event_icon(":status-info-icon", small));
	} else if (severity(ev) == SeverityWarning) {
		setPixmap(profile_event_icon(":status-warning-icon", small));
	} else if (severity(ev) == SeverityAlarm) {
		setPixmap(profile_event_icon(":status-violation-icon", small));
	} else if (nameIn(name, {"violation", "Safety stop violation", "pO₂ ascend alarm", "RGT alert",
				 "Dive time alert", "Low battery alert", "Speed alarm"})) {
		setPixmap(profile_event_icon(":status-violation-icon", small));
	} else if (nameIn(name, {"non stop time", "safety stop", "safety stop (voluntary)",
				 "Tank change suggested", "Marker"})) {
		setPixmap(profile_event_icon(":status-info-icon", small));
	} else {
		setPixmap(profile_event_icon(":status-warning-icon", small));
	}
}

void DiveEventItem::setupToolTipString()
{
	const struct event *ev = internalEvent;
	const QByteArray name(ev->name);
	QString text = gettextFromC::tr(ev->name);
	if (event_is_gaschange(ev)) {
		if (const struct gasmix *mix = switched_gasmix(ev)) {
			text += ": " + QString::fromUtf8(gasname(mix));
			if (ev->gas.index >= 0)
				text += gettextFromC::tr(" (cyl. %1)").arg(ev->gas.index + 1);
		}
	} else if (ev->value) {
		if (ev->type == SAMPLE_EVENT_PO2 && name == "SP change") {
			// The set point is in millibar: 1300 reads as 1.3bar.
			text += QString(": %1bar").arg(ev->value / 1000.0, 0, 'f', 1);
		} else if (ev->type == SAMPLE_EVENT_CEILING && name == "planned waypoint above ceiling") {
			const char *unit = "";
			// Metres become millimetres in 64 bits and are capped at INT_MAX, as a value of
			// 3000000 would overflow an int.
			const double depth = get_depth_units(
			    int(std::min(ev->value * 1000LL, (long long)INT_MAX)), nullptr, &unit);
			text += QString(": %1%2").arg(std::lround(depth)).arg(unit);
		} else {
			text += QString(": %1").arg(ev->value);
		}
	} else if (ev->type == SAMPLE_EVENT_PO2 && name == "SP change") {
		// Reached only with a value of 0, since other set points are handled above.
		text += ":\n" + gettextFromC::tr("Manual switch to OC");
	} else if (ev->flags & SAMPLE_FLAGS_BEGIN) {
		text += gettextFromC::tr(" begin", "Starts with space!");
	} else if (ev->flags & SAMPLE_FLAGS_END) {
		text += gettextFromC::tr(" end", "Starts with space!");
	}
	setToolTip(text);
}

bool DiveEventItem::shouldBeHidden()
{
	const struct event *ev = internalEvent;
	if (!ev)
		return true;
	const QByteArray name(ev->name);
	// May be null, so each use below checks for it.
	const struct divecomputer *dc = get_dive_dc(&displayed_dive, dc_number);
	// A gas change at the very start, at time 0 or at the first sample, just states the gas the
	// dive begins with.
	if (name == "gaschange" &&
	    (ev->time.seconds == 0 ||
	     (dc && dc->samples > 0 && dc->sample && ev->time.seconds == dc->sample[0].time.seconds)))
		return true;
	if (name == "surface") {
		// Surface events in the first or last 30 seconds are hidden: with a duration of 3000, one
		// at 2970 is hidden and one at 2969 is not. Without a dive computer the duration is 0,
		// which hides them all.
		const long long duration = dc ? dc->duration.seconds : 0;
		if (ev->time.seconds <= 30 || (long long)ev->time.seconds + 30 >= duration)
			return true;
	}
	// Last come the event names whose plotting is switched off.
	for (int i = 0; i < evn_used; i++) {
		if (ev_namelist[i].ev_name && name == ev_namelist[i].ev_name && !ev_namelist[i].plot_ev)
			return true;
	}
	return false;
}

int DiveEventItem::findRow() const
{
	// The plot data holds an entry at each event time within the samples; the first of several
	// entries at that time is the one the profile reached the event at.
	const plot_info &info = dataModel->data();
	// The smaller count keeps the index valid for both the model and the plot data.
	const int rows = std::min(dataModel->rowCount(), info.nr);
	for (int i = 0; i < rows; i++) {
		if (info.entry[i].sec == (long long)internalEvent->time.seconds)
			return i;
	}
	return -1;
}

void DiveEventItem::recalculatePos(bool instant)
{
	if (!vAxis || !hAxis || !internalEvent || !dataModel)
		return;
	const int row = findRow();
	if (row < 0) {
		setVisible(false);
		return;
	}
	// An item hidden earlier for lack of a row comes back here once its time is found again.
	if (!isVisible() && !shouldBeHidden())
		setVisible(true);
	const int depth = dataModel->integer(row, DivePlotDataModel::DEPTH);
	const double x = hAxis->posAtValue(internalEvent->time.seconds);
	const double y = vAxis->posAtValue(depth);
	if (instant)
		setPos(x, y);
	else
		Animations::moveTo(this, x, y);
	// Checked again after the move for an item that was visible all along but must now be hidden.
	if (isVisible() && shouldBeHidden())
		setVisible(false);
}
