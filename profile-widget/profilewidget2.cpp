/*
 * Draws one dive as a profile: axes, curves, events, pictures and tank bar in a 100 by 100 scene
 * stretched over the view. The constructor builds the lasting items once; plotDive() then copies
 * the dive to displayed_dive, computes plotInfo, hands it to dataModel and sets axis ranges and
 * visibility, after which events and pictures are placed. plotInfo shares its entries with
 * dataModel, so clearing the model empties both. setProfileState() and setEmptyState() switch
 * between a plot and the background picture, and replot() forces a redraw of the same dive.
 */
#include "profile-widget/profilewidget2.h"

#include <QDataStream>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QMimeData>
#include <QPixmap>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/device.h"
#include "core/fakedc.h"
#include "core/pref.h"
#include "dclib/parser.h"
#include "profile-widget/animationfunctions.h"
#include "profile-widget/depthaxis.h"
#include "profile-widget/diveeventitem.h"
#include "profile-widget/divepictureitem.h"
#include "profile-widget/divepixmapitem.h"
#include "profile-widget/diveprofileitem.h"
#include "profile-widget/divetextitem.h"
#include "profile-widget/partialgaspressureaxis.h"
#include "qt-models/profilecolors.h"
#include "qt-models/diveplannermodel.h"
#include "profile-widget/tankitem.h"
#include "profile-widget/temperatureaxis.h"
#include "profile-widget/timeaxis.h"
#include "qt-models/divepicturemodel.h"
#include "qt-models/diveplotdatamodel.h"

// One layout for the whole program; each widget's constructor fills it with the same values.
struct _ItemPos itemPos;

namespace
{

const char imageDropFormat[] = "application/x-tolvenmarkimagedrop";

// A stored picture name is a file name: anything longer cannot name one and is not looked up.
constexpr int maxDroppedNameLength = 4096;

bool noFilesOnCommandLine()
{
	return false;
}

// Never null: setFilesOnCommandLineQuery() puts the default back for a null query, so
// startedWithFiles() calls it unchecked.
bool (*filesOnCommandLine)() = noFilesOnCommandLine;

} // namespace

void ProfileWidget2::setFilesOnCommandLineQuery(bool (*query)())
{
	filesOnCommandLine = query ? query : noFilesOnCommandLine;
}

bool ProfileWidget2::startedWithFiles()
{
	return filesOnCommandLine();
}

ProfileWidget2::ProfileWidget2(QWidget *parent)
    : QGraphicsView(parent), dataModel(new DivePlotDataModel(this)), background(new DivePixmapItem()),
      backgroundFile(QStringLiteral(":poster-icon")), isPlotZoomed(prefs.zoomed_plot),
      profileYAxis(new DepthAxis(this)), gasYAxis(new PartialGasPressureAxis(this)),
      temperatureAxis(new TemperatureAxis(this)), timeAxis(new TimeAxis(this)),
      diveProfileItem(new DiveProfileItem()), temperatureItem(new DiveTemperatureItem()),
      meanDepthItem(new DiveMeanDepthItem()), cylinderPressureAxis(new DiveCartesianAxis(this)),
      gasPressureItem(new DiveGasPressureItem()), diveComputerText(new DiveTextItem()),
      reportedCeiling(new DiveReportedCeiling()), pn2GasItem(new PartialPressureGasItem()),
      pheGasItem(new PartialPressureGasItem()), po2GasItem(new PartialPressureGasItem()),
      o2SetpointGasItem(new PartialPressureGasItem()), ccrsensor1GasItem(new PartialPressureGasItem()),
      ccrsensor2GasItem(new PartialPressureGasItem()), ccrsensor3GasItem(new PartialPressureGasItem()),
      tankItem(new TankItem())
{
	// Whoever clears the model takes plotInfo's entries with it.
	connect(dataModel, &DivePlotDataModel::rowsAboutToBeRemoved, this, [this] {
		plotInfo.nr = 0;
		plotInfo.entry = nullptr;
	});
	// The items have no scene until addItemsToScene(), which needs the one created here; they are
	// configured by then.
	setupSceneAndFlags();
	setupItemSizes();
	setupItemOnScene();
	addItemsToScene();
}

// The scene is a child of this view and is destroyed after this body has run. An item deleted here
// leaves the scene first, so the scene does not delete it again; event items and pictures are left
// for the scene to delete.
ProfileWidget2::~ProfileWidget2()
{
	delete background;
	delete profileYAxis;
	delete gasYAxis;
	delete temperatureAxis;
	delete timeAxis;
	delete diveProfileItem;
	delete temperatureItem;
	delete meanDepthItem;
	delete cylinderPressureAxis;
	delete gasPressureItem;
	delete diveComputerText;
	delete reportedCeiling;
	delete pn2GasItem;
	delete pheGasItem;
	delete po2GasItem;
	delete o2SetpointGasItem;
	delete ccrsensor1GasItem;
	delete ccrsensor2GasItem;
	delete ccrsensor3GasItem;
	delete tankItem;
}

void ProfileWidget2::setupSceneAndFlags()
{
	setScene(new QGraphicsScene(this));
	// Positions are hundredths of the view's width and height, since resizeEvent() stretches this
	// rectangle over the viewport.
	scene()->setSceneRect(0, 0, 100, 100);
	setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
	// Items are painted without a save and restore around each, so an item's paint() must set the
	// pen and brush it needs.
	setOptimizationFlags(QGraphicsView::DontSavePainterState);
	setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
	setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
	setMouseTracking(true);
	background->setFlag(QGraphicsItem::ItemIgnoresTransformations);
}

// The on positions lie in the 100 by 100 scene, the off positions outside it. The pieces are
// fitted to each other: the time axis starts at x 3 and is 94 long, so it ends at 97, where the
// partial pressure axis stands.
void ProfileWidget2::setupItemSizes()
{
	itemPos = _ItemPos();
	itemPos.background.on = QPointF(0, 0);
	itemPos.background.off = QPointF(0, 110);

	itemPos.dcLabel.on = QPointF(3, 100);
	itemPos.dcLabel.off = QPointF(-10, 100);

	itemPos.tankBar.on = QPointF(0, 86.4);

	itemPos.depth.pos.on = QPointF(3, 3);
	itemPos.depth.pos.off = QPointF(-2, 3);
	itemPos.depth.shrinked = QLineF(0, 0, 0, 55);
	itemPos.depth.expanded = QLineF(0, 0, 0, 65);
	itemPos.depth.intermediate = QLineF(0, 0, 0, 65);

	itemPos.time.pos.on = QPointF(3, 89.5);
	itemPos.time.pos.off = QPointF(3, 110);
	itemPos.time.expanded = QLineF(0, 0, 94, 0);

	itemPos.partialPressure.pos.on = QPointF(97, 70);
	itemPos.partialPressure.pos.off = QPointF(110, 63);
	itemPos.partialPressure.expanded = QLineF(0, 0, 0, 20);
	// Copied after the base is filled, so the variant takes over its positions and changes just
	// the length, here 17 in place of 20 to leave room for the tank bar.
	itemPos.partialPressureWithTankBar = itemPos.partialPressure;
	itemPos.partialPressureWithTankBar.expanded = QLineF(0, 0, 0, 17);
	itemPos.partialPressureTissue = itemPos.partialPressure;
	itemPos.partialPressureTissue.pos.on = QPointF(97, 65);
	itemPos.partialPressureTissue.expanded = QLineF(0, 0, 0, 16);

	itemPos.cylinder.pos.on = QPointF(3, 20);
	itemPos.cylinder.pos.off = QPointF(-10, 20);
	itemPos.cylinder.expanded = QLineF(0, 15, 0, 50);
	itemPos.cylinder.shrinked = QLineF(0, 0, 0, 20);
	itemPos.cylinder.intermediate = QLineF(0, 0, 0, 20);

	itemPos.temperature.pos.on = QPointF(3, 51);
	itemPos.temperature.pos.off = QPointF(-10, 40);
	itemPos.temperature.expanded = QLineF(0, 20, 0, 33);
	itemPos.temperature.shrinked = QLineF(0, 2, 0, 12);
	itemPos.temperature.intermediate = QLineF(0, 2, 0, 12);
	itemPos.temperatureAll.pos.on = QPointF(0, 47);

	itemPos.heartBeat.pos.on = QPointF(3, 82);
	itemPos.heartBeat.expanded = QLineF(0, 0, 0, 10);
	itemPos.heartBeatWithTankBar = itemPos.heartBeat;
	itemPos.heartBeatWithTankBar.expanded = QLineF(0, 0, 0, 7);

	itemPos.percentage.pos.on = QPointF(3, 80);
	itemPos.percentage.expanded = QLineF(0, 0, 0, 15);
	itemPos.percentageWithTankBar = itemPos.percentage;
	itemPos.percentageWithTankBar.expanded = QLineF(0, 0, 0, 11.9);
}

namespace
{

void setupCurve(AbstractProfilePolygonItem *item, DiveCartesianAxis *hAxis, DiveCartesianAxis *vAxis,
		DivePlotDataModel *model, int vColumn, int hColumn, double z)
{
	item->setHorizontalAxis(hAxis);
	item->setVerticalAxis(vAxis);
	item->setModel(model);
	item->setVerticalDataColumn(vColumn);
	item->setHorizontalDataColumn(hColumn);
	item->setZValue(z);
}

} // namespace

void ProfileWidget2::setupPartialPressureItem(PartialPressureGasItem *item, int column, double *thresholdMin,
					      double *thresholdMax, int normal, int alert)
{
	setupCurve(item, timeAxis, gasYAxis, dataModel, column, DivePlotDataModel::TIME, 0);
	item->setThreshouldSettingsKey(thresholdMin, thresholdMax);
	item->setColors(getColor(color_indice_t(normal), isGrayscale),
			getColor(color_indice_t(alert), isGrayscale));
	item->settingsChanged();
	// Replaces the 0 given through setupCurve(), which would put the gas curves level with the
	// depth curve; at 99 they lie above the other curves, which have 0 or 1.
	item->setZValue(99);
}

void ProfileWidget2::setupItemOnScene()
{
	background->setZValue(9999);
	tankItem->setZValue(100);

	profileYAxis->setOrientation(DiveCartesianAxis::TopToBottom);
	profileYAxis->setMinimum(0);
	// Depths are in millimetres: a tick every 10 m, or every 30 feet.
	profileYAxis->setTickInterval(prefs.units.length == units::FEET ? feet_to_mm(30) : 10000);
	profileYAxis->setTickSize(0.5);
	profileYAxis->setLineSize(96);

	timeAxis->setLineSize(92);
	timeAxis->setTickSize(-0.5);

	gasYAxis->setOrientation(DiveCartesianAxis::BottomToTop);
	gasYAxis->setTickInterval(1);
	gasYAxis->setTickSize(1);
	gasYAxis->setMinimum(0);
	gasYAxis->setModel(dataModel);
	gasYAxis->setFontLabelScale(0.7);
	gasYAxis->setLineSize(96);

	temperatureAxis->setOrientation(DiveCartesianAxis::BottomToTop);
	temperatureAxis->setTickSize(2);
	temperatureAxis->setTickInterval(300);

	cylinderPressureAxis->setOrientation(DiveCartesianAxis::BottomToTop);
	cylinderPressureAxis->setTickSize(2);
	cylinderPressureAxis->setTickInterval(30000);

	diveComputerText->setAlignment(Qt::AlignRight | Qt::AlignTop);
	diveComputerText->setBrush(getColor(TIME_TEXT, isGrayscale));

	tankItem->setHorizontalAxis(timeAxis);

	setupCurve(diveProfileItem, timeAxis, profileYAxis, dataModel, DivePlotDataModel::DEPTH,
		   DivePlotDataModel::TIME, 0);
	setupCurve(reportedCeiling, timeAxis, profileYAxis, dataModel, DivePlotDataModel::CEILING,
		   DivePlotDataModel::TIME, 1);
	// The gas pressure curve reads the pressures from the model's plot data; the column only tells
	// it that the data changed.
	setupCurve(gasPressureItem, timeAxis, cylinderPressureAxis, dataModel, DivePlotDataModel::TEMPERATURE,
		   DivePlotDataModel::TIME, 1);
	setupCurve(temperatureItem, timeAxis, temperatureAxis, dataModel, DivePlotDataModel::TEMPERATURE,
		   DivePlotDataModel::TIME, 1);
	setupCurve(meanDepthItem, timeAxis, profileYAxis, dataModel, DivePlotDataModel::INSTANT_MEANDEPTH,
		   DivePlotDataModel::TIME, 1);

	// A reference to the global preferences, because the items are handed the addresses of its
	// thresholds; those of a local copy would not outlive this function.
	partial_pressure_graphs_t &pp = prefs.pp_graphs;
	// pn2 and phe have a single, upper threshold, hence the null lower one.
	setupPartialPressureItem(pn2GasItem, DivePlotDataModel::PN2, nullptr, &pp.pn2_threshold, PN2,
				 PN2_ALERT);
	setupPartialPressureItem(pheGasItem, DivePlotDataModel::PHE, nullptr, &pp.phe_threshold, PHE,
				 PHE_ALERT);
	setupPartialPressureItem(po2GasItem, DivePlotDataModel::PO2, &pp.po2_threshold_min,
				 &pp.po2_threshold_max, PO2, PO2_ALERT);
	setupPartialPressureItem(o2SetpointGasItem, DivePlotDataModel::O2SETPOINT, &pp.po2_threshold_min,
				 &pp.po2_threshold_max, PO2_ALERT, PO2_ALERT);
	setupPartialPressureItem(ccrsensor1GasItem, DivePlotDataModel::CCRSENSOR1, &pp.po2_threshold_min,
				 &pp.po2_threshold_max, CCRSENSOR1, PO2_ALERT);
	setupPartialPressureItem(ccrsensor2GasItem, DivePlotDataModel::CCRSENSOR2, &pp.po2_threshold_min,
				 &pp.po2_threshold_max, CCRSENSOR2, PO2_ALERT);
	setupPartialPressureItem(ccrsensor3GasItem, DivePlotDataModel::CCRSENSOR3, &pp.po2_threshold_min,
				 &pp.po2_threshold_max, CCRSENSOR3, PO2_ALERT);

	temperatureAxis->setTextVisible(false);
	temperatureAxis->setLinesVisible(false);
	cylinderPressureAxis->setTextVisible(false);
	cylinderPressureAxis->setLinesVisible(false);
	timeAxis->setLinesVisible(true);
	profileYAxis->setLinesVisible(true);
	gasYAxis->setZValue(timeAxis->zValue() + 1);
	replotEnabled = true;
}

void ProfileWidget2::addItemsToScene()
{
	// The scene takes ownership. Items of equal Z are painted in the order added here, so moving a
	// line can change which curve lies on top.
	QGraphicsScene *s = scene();
	s->addItem(background);
	s->addItem(profileYAxis);
	s->addItem(gasYAxis);
	s->addItem(temperatureAxis);
	s->addItem(timeAxis);
	s->addItem(diveProfileItem);
	s->addItem(cylinderPressureAxis);
	s->addItem(temperatureItem);
	s->addItem(meanDepthItem);
	s->addItem(gasPressureItem);
	// Nothing reads this tag; it marks the label among the scene's items.
	diveComputerText->setData(1, 66);
	s->addItem(diveComputerText);
	s->addItem(reportedCeiling);
	s->addItem(tankItem);
	for (PartialPressureGasItem *item : partialPressureItems())
		s->addItem(item);
}

QList<AbstractProfilePolygonItem *> ProfileWidget2::curveItems() const
{
	QList<AbstractProfilePolygonItem *> items = {diveProfileItem, temperatureItem, meanDepthItem,
						     gasPressureItem, reportedCeiling};
	for (PartialPressureGasItem *item : partialPressureItems())
		items.append(item);
	return items;
}

// addItemsToScene(), plotDive() and setEmptyState() work through this list: a gas curve missing
// from it would not get into the scene or be hidden with the others.
QList<PartialPressureGasItem *> ProfileWidget2::partialPressureItems() const
{
	return {pn2GasItem,	   pheGasItem,	      po2GasItem,	o2SetpointGasItem,
		ccrsensor1GasItem, ccrsensor2GasItem, ccrsensor3GasItem};
}

void ProfileWidget2::setPrintMode(bool mode, bool grayscale)
{
	printMode = mode;
	resetZoom();
	profileYAxis->setPrintMode(mode);
	gasYAxis->setPrintMode(mode);
	temperatureAxis->setPrintMode(mode);
	timeAxis->setPrintMode(mode);
	cylinderPressureAxis->setPrintMode(mode);
	isGrayscale = mode ? grayscale : false;
	// Paper and the touch page paint each plot once: a cache of the curves would only be filled
	// and copied.
	const QGraphicsItem::CacheMode cache =
	    mode ? QGraphicsItem::NoCache : QGraphicsItem::DeviceCoordinateCache;
	for (AbstractProfilePolygonItem *item : curveItems())
		item->setCacheMode(cache);
}

bool ProfileWidget2::getPrintMode() const
{
	return printMode;
}

void ProfileWidget2::setFontPrintScale(double scale)
{
	fontPrintScale = scale;
	emit fontPrintScaleChanged(scale);
}

// The stored scale counts in print mode; labels that ask on screen get 1.0, even after
// setFontPrintScale().
double ProfileWidget2::getFontPrintScale() const
{
	return printMode ? fontPrintScale : 1.0;
}

bool ProfileWidget2::isPlanner() const
{
	return currentState == PLAN;
}

bool ProfileWidget2::isAddOrPlanner() const
{
	return currentState == ADD || currentState == PLAN;
}

void ProfileWidget2::resetZoom()
{
	if (!zoomLevel)
		return;
	// The inverse of zoomFactor to the power of zoomLevel, so that a zoom of level 3 is undone in
	// one step.
	const qreal defScale = 1.0 / std::pow(zoomFactor, (qreal)zoomLevel);
	scale(defScale, defScale);
	zoomLevel = 0;
}

// Finds the first entry at or after the time under pos, relying on entries in ascending time. With
// entries at 0, 10 and 20 seconds, 12 gives the one at 20, and 25 falls past the end and gives the
// last. The pointer leads into the model's data, so it must not be kept once the model is cleared
// or the dive replotted. Null when nothing is plotted.
struct plot_data *ProfileWidget2::getEntryFromPos(QPointF pos)
{
	if (plotInfo.nr <= 0 || !plotInfo.entry)
		return nullptr;
	const double value = timeAxis->valueAt(pos);
	// A position with no usable time counts as 0; the bound keeps the result of llrint() within
	// long long.
	const long long seconds = std::isfinite(value) && std::fabs(value) < 1e15 ? llrint(value) : 0;
	for (int i = 0; i < plotInfo.nr; i++) {
		if (plotInfo.entry[i].sec >= seconds)
			return &plotInfo.entry[i];
	}
	return &plotInfo.entry[plotInfo.nr - 1];
}

// Picks the shortest step that goes into maxtime at most 12 times. For 3000 seconds, 60 goes in 50
// times and 300 goes in 10 times, so ticks are 5 minutes apart.
long long ProfileWidget2::timeTickInterval(int maxtime)
{
	static const int increments[8] = {10, 20, 30, 60, 5 * 60, 10 * 60, 15 * 60, 30 * 60};
	int i = 0;
	while (i < 7 && maxtime / increments[i] > 12)
		i++;
	long long interval = increments[i];
	// Beyond the table the step doubles: 50000 seconds hold 27 half hours, then 13 whole hours, so
	// the step becomes 7200.
	while (maxtime / interval > 12)
		interval *= 2;
	return interval;
}

// While a dive is added or planned, d is ignored and displayed_dive is drawn as it stands.
// Otherwise a null d means the selected dive, and a dive already shown with the same dive computer
// is skipped unless force is set. Data, axes and visibility come first; events and pictures follow
// because they are positioned on the finished axes.
void ProfileWidget2::plotDive(struct dive *d, bool force)
{
	static bool firstCall = true;

	if (!isAddOrPlanner()) {
		if (!d) {
			d = get_dive(selected_dive);
			if (!d)
				return;
		}
		if (d->id == displayed_dive.id && dataModel->dcShown() == (unsigned int)dc_number && !force)
			return;
		// Copying the displayed dive onto itself would clear it first.
		if (d != &displayed_dive)
			copy_dive(d, &displayed_dive);
	}

	// Files from the command line are drawn at once on the first plot, without animations.
	int animSpeedBackup = 0;
	// exchange() clears the flag whether or not files were given, so a later plot keeps its
	// animations. The flag is static and thus shared by all widgets; the returns above leave it
	// set.
	if (std::exchange(firstCall, false) && startedWithFiles()) {
		animSpeedBackup = prefs.animation_speed;
		prefs.animation_speed = 0;
	}

	resetZoom();
	if (currentState == EMPTY)
		setProfileState();

	struct divecomputer *currentdc = select_dc(&displayed_dive);
	assert(currentdc && "currentdc");
	// From here on currentdc may be what fake_dc() returned, so events, dive mode and label come
	// from it too.
	if (!currentdc->samples)
		currentdc = fake_dc(currentdc, false);

	plotInfo = calculate_max_limits_new(&displayed_dive, currentdc);
	create_plot_info_new(&displayed_dive, currentdc, &plotInfo, !shouldCalculateMaxDepth,
			     &DivePlannerPointsModel::instance()->final_deco_state);
	// The core reuses its array at the next calculation anywhere: the model's copy, taken below, is
	// the one kept.
	if (!plotInfo.entry || plotInfo.nr <= 0) {
		plotInfo.nr = 0;
		plotInfo.entry = nullptr;
	}

	const int newMaxtime = get_maxtime(&plotInfo);
	// With shouldCalculateMaxTime off the range can grow but not shrink: after 3600, a plot of
	// 3000 keeps 3600. The depth below works the same way.
	maxtime = shouldCalculateMaxTime ? newMaxtime : std::max(maxtime, newMaxtime);
	const int newMaxDepth = get_maxdepth(&plotInfo);
	maxdepth = shouldCalculateMaxDepth ? newMaxDepth : std::max(maxdepth, newMaxDepth);

	dataModel->beginLayout();
	// Handed over as a copy: the model's clearing first empties plotInfo.
	const plot_info computed = plotInfo;
	dataModel->setDive(&displayed_dive, computed);
	plotInfo = dataModel->data();

	profileYAxis->setMaximum(maxdepth);
	profileYAxis->updateTicks();

	// At least two degrees Celsius, so that a steady temperature draws as a line, not as noise.
	temperatureAxis->setMinimum(plotInfo.mintemp);
	const long long span = (long long)plotInfo.maxtemp - plotInfo.mintemp;
	// A dive from 290000 to 291500 spans 1500, so the axis ends at 292000.
	temperatureAxis->setMaximum(span > 2000 ? (double)plotInfo.maxtemp : plotInfo.mintemp + 2000.0);

	if (shouldCalculateMaxTime)
		timeAxis->setMaximum(maxtime);
	timeAxis->setTickInterval(timeTickInterval(maxtime));
	timeAxis->updateTicks();

	cylinderPressureAxis->setMinimum(plotInfo.minpressure);
	cylinderPressureAxis->setMaximum(plotInfo.maxpressure);

	if (currentdc->divemode == CCR) {
		gasYAxis->setPos(itemPos.partialPressure.pos.on);
		gasYAxis->setLine(itemPos.partialPressure.expanded);
		tankItem->setVisible(false);
		pn2GasItem->setVisible(false);
		po2GasItem->setVisible(prefs.pp_graphs.po2);
		pheGasItem->setVisible(false);
		o2SetpointGasItem->setVisible(prefs.show_ccr_setpoint);
		ccrsensor1GasItem->setVisible(prefs.show_ccr_sensors);
		// With two sensors reported, the second curve can show and the third cannot; the first
		// depends on the preference alone.
		ccrsensor2GasItem->setVisible(prefs.show_ccr_sensors && currentdc->no_o2sensors > 1);
		ccrsensor3GasItem->setVisible(prefs.show_ccr_sensors && currentdc->no_o2sensors > 2);
		temperatureItem->setVisible(false);
	} else {
		tankItem->setVisible(prefs.tankbar);
		// Moved out to x 110, beyond the scene. Hiding it would not last, because its
		// settingsChanged() below sets visibility from the preferences without regard to the dive
		// mode.
		gasYAxis->setPos(itemPos.partialPressure.pos.off);
		for (PartialPressureGasItem *item : partialPressureItems())
			item->setVisible(false);
		// A closed-circuit dive shown before hid it.
		temperatureItem->setVisible(true);
	}

	// Gets the address of plotInfo, so this must come after plotInfo has been taken back from the
	// model.
	tankItem->setData(dataModel, &plotInfo, &displayed_dive);
	// The partial pressure axis follows the data too: set now, its curves need no second pass.
	gasYAxis->settingsChanged();
	dataModel->endLayout();

	plotEvents(currentdc);
	setComputerLabel(currentdc);
	plotPictures();

	// 0 means that nothing was saved, or that the speed was 0 already; neither needs restoring.
	if (animSpeedBackup)
		prefs.animation_speed = animSpeedBackup;
}

void ProfileWidget2::plotEvents(struct divecomputer *dc)
{
	qDeleteAll(eventItems);
	eventItems.clear();
	for (struct event *ev = dc->events; ev; ev = ev->next) {
		if (printMode) {
			// Paper gets only the events a reader of the printed profile needs.
			if (!ev->name[0])
				continue;
			const QByteArray name(ev->name);
			// An "SP change" is printed when it is at second 0, the start of the dive; one at 600
			// is left out.
			if (!(name == "heading" || (name == "SP change" && ev->time.seconds == 0) ||
			      event_is_gaschange(ev) || ev->type == SAMPLE_EVENT_BOOKMARK))
				continue;
		}
		auto *item = new DiveEventItem();
		scene()->addItem(item);
		item->setHorizontalAxis(timeAxis);
		item->setVerticalAxis(profileYAxis);
		item->setModel(dataModel);
		item->setEvent(ev);
		item->setZValue(2);
		eventItems.push_back(item);
	}
	// A second pass, so that shouldBeHidden() is asked once the items of all events exist.
	for (DiveEventItem *item : eventItems)
		item->setVisible(!item->shouldBeHidden());
}

void ProfileWidget2::setComputerLabel(const struct divecomputer *dc)
{
	QString nick = get_dc_nickname(dc->model, dc->deviceid);
	if (nick == QLatin1String("planned dive"))
		nick = tr("Planned dive");
	else if (nick == QLatin1String("manually added dive"))
		nick = tr("Manually added dive");
	else if (nick.isEmpty())
		nick = tr("Unknown dive computer");
	diveComputerText->setText(nick);
}

// Clearing the model empties plotInfo as well, and force gets past plotDive()'s check for the dive
// already shown. If plotDive() finds no dive, the model stays empty.
void ProfileWidget2::replot(struct dive *d)
{
	if (!replotEnabled)
		return;
	dataModel->clear();
	plotDive(d, true);
}

void ProfileWidget2::setReplot(bool state)
{
	replotEnabled = state;
}

void ProfileWidget2::dateTimeChanged()
{
	emit dateTimeChangedItems();
}

void ProfileWidget2::actionRequestedReplot(bool)
{
	settingsChanged();
}

// Adjusts axes and tank bar to the preferences. The costlier replot is made just when calcceiling
// is on or zoomed_plot differs from the value last seen, which isPlotZoomed keeps.
void ProfileWidget2::settingsChanged()
{
	bool needReplot = prefs.calcceiling;
	profileYAxis->animateChangeLine(itemPos.depth.expanded);
	temperatureAxis->setPos(prefs.tankbar ? itemPos.temperatureAll.pos.on : itemPos.temperature.pos.on);
	temperatureAxis->animateChangeLine(itemPos.temperature.expanded);
	cylinderPressureAxis->animateChangeLine(itemPos.cylinder.expanded);
	tankItem->setVisible(prefs.tankbar);
	if (prefs.zoomed_plot != isPlotZoomed) {
		isPlotZoomed = prefs.zoomed_plot;
		needReplot = true;
	}
	if (needReplot)
		replot();
}

void ProfileWidget2::resizeEvent(QResizeEvent *event)
{
	QGraphicsView::resizeEvent(event);
	fitInView(sceneRect(), Qt::IgnoreAspectRatio);
	fixBackgroundPos();
}

void ProfileWidget2::fixBackgroundPos()
{
	// Loaded once, on the first call, and scaled afresh from the full-size picture each time, so
	// repeated resizing does not blur it.
	static const QPixmap toBeScaled(backgroundFile);
	if (currentState != EMPTY || toBeScaled.isNull() || viewport()->height() <= 40)
		return;
	// In a view 440 pixels high the picture becomes 400 high and starts at y 20. A height up to 40
	// is refused above, as nothing would be left for the picture.
	const QPixmap p = toBeScaled.scaledToHeight(viewport()->height() - 40, Qt::SmoothTransformation);
	const int x = viewport()->width() / 2 - p.width() / 2;
	const int y = viewport()->height() / 2 - p.height() / 2;
	background->setPixmap(p);
	background->setX(mapToScene(x, 0).x());
	background->setY(mapToScene(0, y).y());
}

void ProfileWidget2::disconnectTemporaryConnections()
{
	DivePlannerPointsModel *plannerModel = DivePlannerPointsModel::instance();
	// The null slot drops every connection from this signal to this widget, whichever slot it
	// calls.
	disconnect(plannerModel, &DivePlannerPointsModel::dataChanged, this, nullptr);
	disconnect(plannerModel, &DivePlannerPointsModel::cylinderModelEdited, this, nullptr);
	for (QAction *action : qAsConst(actionsForKeys)) {
		action->setShortcut(QKeySequence());
		action->setShortcutContext(Qt::WidgetShortcut);
	}
}

// Shows the axes and places them for a plot. Gas curves and events are not touched: plotDive(),
// which calls this when leaving the empty state, sets them afterwards by dive mode and event list.
void ProfileWidget2::setProfileState()
{
	if (currentState == PROFILE)
		return;
	disconnectTemporaryConnections();
	DivePictureModel *pictureModel = DivePictureModel::instance();
	// These connections outlive a switch to the empty state, as disconnectTemporaryConnections()
	// does not drop them; without UniqueConnection each return would add another and plot the
	// pictures several times.
	connect(pictureModel, &DivePictureModel::dataChanged, this, &ProfileWidget2::plotPictures,
		Qt::UniqueConnection);
	connect(pictureModel, &DivePictureModel::rowsInserted, this, &ProfileWidget2::plotPictures,
		Qt::UniqueConnection);
	connect(pictureModel, &DivePictureModel::rowsRemoved, this, &ProfileWidget2::plotPictures,
		Qt::UniqueConnection);
	emit enableShortcuts();

	currentState = PROFILE;
	emit enableToolbar(true);
	setBackgroundBrush(getColor(BACKGROUND, isGrayscale));
	background->setVisible(false);
	profileYAxis->setVisible(true);
	gasYAxis->setVisible(true);
	timeAxis->setVisible(true);
	temperatureAxis->setVisible(true);
	cylinderPressureAxis->setVisible(true);

	profileYAxis->setPos(itemPos.depth.pos.on);
	profileYAxis->animateChangeLine(itemPos.depth.expanded);
	temperatureAxis->setPos(prefs.tankbar ? itemPos.temperatureAll.pos.on : itemPos.temperature.pos.on);
	temperatureAxis->animateChangeLine(itemPos.temperature.expanded);
	cylinderPressureAxis->animateChangeLine(itemPos.cylinder.expanded);
	timeAxis->setPos(itemPos.time.pos.on);
	timeAxis->setLine(itemPos.time.expanded);
	cylinderPressureAxis->setPos(itemPos.cylinder.pos.on);

	meanDepthItem->setVisible(prefs.show_average_depth);
	diveComputerText->setVisible(true);
	diveComputerText->setPos(itemPos.dcLabel.on);
	reportedCeiling->setVisible(prefs.dcceiling);
	tankItem->setVisible(prefs.tankbar);
	tankItem->setPos(itemPos.tankBar.on);
	for (QGraphicsSimpleTextItem *text : qAsConst(gases))
		text->setVisible(false);
}

void ProfileWidget2::setEmptyState()
{
	if (currentState == EMPTY)
		return;
	disconnectTemporaryConnections();
	setBackgroundBrush(getColor(BACKGROUND, isGrayscale));
	// Also empties plotInfo through the handler set up in the constructor, so getEntryFromPos()
	// returns null until the next plot.
	dataModel->clear();
	// Must precede fixBackgroundPos(), which does nothing in another state.
	currentState = EMPTY;
	emit enableToolbar(false);
	fixBackgroundPos();
	background->setVisible(true);
	profileYAxis->setVisible(false);
	gasYAxis->setVisible(false);
	timeAxis->setVisible(false);
	temperatureAxis->setVisible(false);
	cylinderPressureAxis->setVisible(false);
	diveComputerText->setVisible(false);
	reportedCeiling->setVisible(false);
	tankItem->setVisible(false);
	for (PartialPressureGasItem *item : partialPressureItems())
		item->setVisible(false);
	for (DiveEventItem *item : qAsConst(eventItems))
		item->setVisible(false);
	for (QGraphicsSimpleTextItem *text : qAsConst(gases))
		text->setVisible(false);
}

// Runs after each plot and when the picture model's data or rows change. It depends on the time
// axis having its range, as offsets are turned into x positions with it.
void ProfileWidget2::plotPictures()
{
	// Hidden at once, because deleteLater() leaves the items in the scene until control returns to
	// the event loop.
	for (DivePictureItem *item : qAsConst(pictures)) {
		item->setVisible(false);
		item->deleteLater();
	}
	pictures.clear();
	if (printMode)
		return;

	DivePictureModel *m = DivePictureModel::instance();
	double lastX = -1.0, lastY = 0.0;
	for (int i = 0; i < m->rowCount(); i++) {
		const int offsetSeconds = m->index(i, 1).data(Qt::UserRole).toInt();
		// Pictures taken before the dive sit at 0 and would all pile up at its start.
		if (offsetSeconds == 0)
			continue;
		auto *item = new DivePictureItem();
		item->setPixmap(m->index(i, 0).data(Qt::DecorationRole).value<QPixmap>());
		item->setFileUrl(m->index(i, 1).data().toString());
		const double x = timeAxis->posAtValue(offsetSeconds);
		// A picture less than 4 units from the one before steps down by 3: at x 20, 22 and 30 they
		// get y 10, 13 and 10.
		const double y = i > 0 && std::fabs(x - lastX) < 4 ? lastY + 3 : 10;
		lastX = x;
		lastY = y;
		item->setPos(x, y);
		scene()->addItem(item);
		pictures.push_back(item);
	}
}

namespace
{

void acceptImageDrag(QDropEvent *event, const QObject *view)
{
	if (!event->mimeData()->hasFormat(imageDropFormat)) {
		event->ignore();
		return;
	}
	if (event->source() == view) {
		event->setDropAction(Qt::MoveAction);
		event->accept();
	} else {
		event->acceptProposedAction();
	}
}

} // namespace

void ProfileWidget2::dragEnterEvent(QDragEnterEvent *event)
{
	acceptImageDrag(event, this);
}

void ProfileWidget2::dragMoveEvent(QDragMoveEvent *event)
{
	acceptImageDrag(event, this);
}

void ProfileWidget2::dropEvent(QDropEvent *event)
{
	if (!event->mimeData()->hasFormat(imageDropFormat)) {
		event->ignore();
		return;
	}
	const QByteArray itemData = event->mimeData()->data(imageDropFormat);
	QDataStream dataStream(itemData);
	QString filename;
	QPointF ignored;
	// The name is followed by a point that is not used; reading it checks that the data has both
	// parts.
	dataStream >> filename >> ignored;
	// A drop from another program that does not fit the format is not ours to act on.
	if (dataStream.status() != QDataStream::Ok || filename.isEmpty() ||
	    filename.size() > maxDroppedNameLength) {
		event->ignore();
		return;
	}
	const QPointF mappedPos = mapToScene(event->pos());

	if (struct dive *d = get_dive(selected_dive)) {
		// The name only finds a picture the dive already has; it is never opened.
		const QByteArray name = filename.toUtf8();
		for (struct picture *picture = d->picture_list; picture; picture = picture->next) {
			if (!picture->filename || name != picture->filename)
				continue;
			const double value = timeAxis->valueAt(mappedPos);
			// lrint() and the cast need a value that fits 32 bits: 125.4 becomes 125, 3e9 stops at
			// 2147483647, and a value that is not finite becomes 0.
			const double bounded =
			    std::isfinite(value) ? std::clamp(value, -2147483648.0, 2147483647.0) : 0.0;
			picture->offset.seconds = (int32_t)lrint(bounded);
			mark_divelist_changed(true);
			break;
		}
		// displayed_dive is a separate copy, so it must take over the new offset before the
		// picture model is refreshed.
		copy_dive(d, &displayed_dive);
		DivePictureModel::instance()->updateDivePictures();
	}
	acceptImageDrag(event, this);
}
