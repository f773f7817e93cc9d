// The dive profile of one dive computer of one dive as a graphics scene of 100 x 100 units: depth,
// temperature, cylinder pressure and partial pressure curves, the gas bar, event icons, the dive
// computer's name and the axes. plotDive computes the dive's plot data, sets the axis ranges and
// fills the plot data model every item reads.
#ifndef PROFILE_WIDGET_PROFILEWIDGET2_H
#define PROFILE_WIDGET_PROFILEWIDGET2_H

#include <QAction>
#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QLineF>
#include <QPointF>

#include "core/profile.h"

class AbstractProfilePolygonItem;
class DepthAxis;
class DiveCartesianAxis;
class DiveEventItem;
class DiveGasPressureItem;
class DiveMeanDepthItem;
class DivePictureItem;
class DivePixmapItem;
class DivePlotDataModel;
class DiveProfileItem;
class DiveReportedCeiling;
class DiveTemperatureItem;
class DiveTextItem;
class PartialGasPressureAxis;
class PartialPressureGasItem;
class QGraphicsSimpleTextItem;
class TankItem;
class TemperatureAxis;
class TimeAxis;
struct dive;

// Named positions of the profile's items in scene units: a position has an on and an off point, an
// axis also its line (relative to its position) in three sizes.
struct _Pos {
	QPointF on;
	QPointF off;
};
struct _Axis {
	_Pos pos;
	QLineF shrinked;
	QLineF expanded;
	QLineF intermediate;
};
struct _ItemPos {
	_Pos background;
	_Pos dcLabel;
	_Pos tankBar;
	_Axis depth;
	_Axis partialPressure;
	_Axis partialPressureTissue;
	_Axis partialPressureWithTankBar;
	_Axis percentage;
	_Axis percentageWithTankBar;
	_Axis time;
	_Axis cylinder;
	_Axis temperature;
	_Axis temperatureAll;
	_Axis heartBeat;
	_Axis heartBeatWithTankBar;
};

class ProfileWidget2 : public QGraphicsView
{
	Q_OBJECT
      public:
	enum State { EMPTY, PROFILE, EDIT, ADD, PLAN, INVALID };

	explicit ProfileWidget2(QWidget *parent = nullptr);
	~ProfileWidget2() override;
	ProfileWidget2(const ProfileWidget2 &) = delete;
	ProfileWidget2 &operator=(const ProfileWidget2 &) = delete;

	// Draws d, or the selected dive when d is null; the same dive again only with force.
	void plotDive(struct dive *d = nullptr, bool force = false);
	void setPrintMode(bool mode, bool grayscale = false);
	bool getPrintMode() const;
	void setFontPrintScale(double scale);
	// The scale applies in print mode only.
	double getFontPrintScale() const;
	bool isPlanner() const;
	bool isAddOrPlanner() const;
	// The first plot entry at or after the time at pos, else the last; null without entries.
	struct plot_data *getEntryFromPos(QPointF pos);
	void recalcCeiling() {}
	void resetZoom();
	State state() const { return currentState; }

	// Whether the program was started with dive log files on its command line; start-up installs
	// its own answer, none answers false.
	static void setFilesOnCommandLineQuery(bool (*query)());
	static bool startedWithFiles();
	// The tick interval of the time axis for a time axis end in seconds.
	static long long timeTickInterval(int maxtime);

	// The scene's parts, for the profile item and the tests.
	DivePlotDataModel *plotModel() const { return dataModel; }
	const struct plot_info &plotData() const { return plotInfo; }
	int maxTime() const { return maxtime; }
	int maxDepth() const { return maxdepth; }
	TimeAxis *timeAxisItem() const { return timeAxis; }
	DepthAxis *depthAxisItem() const { return profileYAxis; }
	TemperatureAxis *temperatureAxisItem() const { return temperatureAxis; }
	DiveCartesianAxis *cylinderPressureAxisItem() const { return cylinderPressureAxis; }
	PartialGasPressureAxis *partialPressureAxisItem() const { return gasYAxis; }
	// pN2, pHe, pO2, setpoint, sensors 1 to 3.
	QList<PartialPressureGasItem *> partialPressureItems() const;
	// The depth area, temperature, mean depth, cylinder pressures, reported ceiling and the partial
	// pressures.
	QList<AbstractProfilePolygonItem *> curveItems() const;
	const QList<DiveEventItem *> &events() const { return eventItems; }
	DiveTextItem *diveComputerLabel() const { return diveComputerText; }
	TankItem *tankBar() const { return tankItem; }

      signals:
	void fontPrintScaleChanged(double scale);
	void enableToolbar(bool enable);
	void enableShortcuts();
	void disableShortcuts(bool paste);
	void refreshDisplay(bool recreateDivelist);
	void updateDiveInfo(bool clear);
	void editCurrentDive();
	void dateTimeChangedItems();

      public slots:
	void dateTimeChanged();
	void settingsChanged();
	void actionRequestedReplot(bool triggered);
	void setEmptyState();
	void setProfileState();
	void plotPictures();
	void setReplot(bool state);
	void replot(struct dive *d);
	void replot() { replot(nullptr); }

      protected:
	void resizeEvent(QResizeEvent *event) override;
	void dragEnterEvent(QDragEnterEvent *event) override;
	void dragMoveEvent(QDragMoveEvent *event) override;
	void dropEvent(QDropEvent *event) override;

      private:
	void fixBackgroundPos();
	void setupItemSizes();
	void setupItemOnScene();
	void setupSceneAndFlags();
	void addItemsToScene();
	void disconnectTemporaryConnections();
	void setupPartialPressureItem(PartialPressureGasItem *item, int column, double *thresholdMin,
				      double *thresholdMax, int normal, int alert);
	void plotEvents(struct divecomputer *dc);
	void setComputerLabel(const struct divecomputer *dc);

	State currentState = INVALID;
	DivePlotDataModel *dataModel;
	int zoomLevel = 0;
	double zoomFactor = 1.15;
	DivePixmapItem *background;
	QString backgroundFile;
	bool isPlotZoomed;
	bool replotEnabled = false;
	// The plot data model's: its entries are the model's until it lets go of them.
	struct plot_info plotInfo = {};
	DepthAxis *profileYAxis;
	PartialGasPressureAxis *gasYAxis;
	TemperatureAxis *temperatureAxis;
	TimeAxis *timeAxis;
	DiveProfileItem *diveProfileItem;
	DiveTemperatureItem *temperatureItem;
	DiveMeanDepthItem *meanDepthItem;
	DiveCartesianAxis *cylinderPressureAxis;
	DiveGasPressureItem *gasPressureItem;
	QList<DiveEventItem *> eventItems;
	DiveTextItem *diveComputerText;
	DiveReportedCeiling *reportedCeiling;
	PartialPressureGasItem *pn2GasItem;
	PartialPressureGasItem *pheGasItem;
	PartialPressureGasItem *po2GasItem;
	PartialPressureGasItem *o2SetpointGasItem;
	PartialPressureGasItem *ccrsensor1GasItem;
	PartialPressureGasItem *ccrsensor2GasItem;
	PartialPressureGasItem *ccrsensor3GasItem;
	bool isGrayscale = false;
	bool printMode = false;
	QList<QGraphicsSimpleTextItem *> gases;
	QList<DivePictureItem *> pictures;
	QHash<Qt::Key, QAction *> actionsForKeys;
	bool shouldCalculateMaxTime = true;
	bool shouldCalculateMaxDepth = true;
	int maxtime = 0;
	int maxdepth = 0;
	double fontPrintScale = 1.0;
	TankItem *tankItem;
};

extern struct _ItemPos itemPos;

#endif
