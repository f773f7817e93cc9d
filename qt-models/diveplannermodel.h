#ifndef QT_MODELS_DIVEPLANNERMODEL_H
#define QT_MODELS_DIVEPLANNERMODEL_H

// The way points of a dive plan (depth, time, cylinder, closed-circuit setpoint) as an editable
// table. The points become the planner's input; the planner adds the ascent, its stops and gas
// switches, and the finished plan is recorded as a new dive or as a re-planned one.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/deco.h"
#include "core/planner/planner.h"

struct dive;

class DivePlannerPointsModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	enum Sections { REMOVE, DEPTH, DURATION, RUNTIME, GAS, CCSETPOINT, COLUMNS };
	enum Mode { NOTHING, PLAN, ADD };

	// The planner's signature; tests hand in one whose stop tables they choose.
	using PlanFunction = std::function<bool(struct deco_state *, struct diveplan *, struct dive *, int,
						struct decostop *, struct deco_state **, bool, bool)>;

	explicit DivePlannerPointsModel(QObject *parent = nullptr);
	~DivePlannerPointsModel() override;
	// The program's one model; it also answers the cylinder table's and the gas list's calls.
	static DivePlannerPointsModel *instance();

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	void setPlanMode(Mode m);
	bool isPlanner() const;
	Mode currentMode() const;
	bool setRecalc(bool recalc);
	bool recalcQ() const;
	struct diveplan &getDiveplan();
	int size() const;
	struct divedatapoint at(int row) const;
	int lastEnteredPoint() const;
	bool tankInUse(int cylinderid) const;
	void cylinderRenumber(const int mapping[]);
	void gasChange(const QModelIndex &index, int newcylinderid);
	QStringList getGasList() const;
	void removeSelectedPoints(const QVector<int> &rows);
	void clear();
	void createSimpleDive();
	void setupStartTime();
	void setupCylinders();
	QDateTime getStartTime() const { return startTime; }

	void setPlanFunction(PlanFunction f);
	// One variations run on this thread over a copy of the plan; emits variationsComputed unless
	// a newer run started meanwhile.
	void computeVariations(const struct diveplan *original_plan, const struct deco_state *previous_ds);
	// The mean change of total stop time per step, in seconds, from three stop tables.
	static int analyzeVariations(const struct decostop *min, const struct decostop *mid,
				     const struct decostop *max);
	static QString variationsText(int depthValue, const QString &depthUnit, int timeValue);

	struct deco_state final_deco_state = {};

      public slots:
	int addStop(int millimeters = 0, int seconds = 0, int cylinderid_in = -1, int ccpoint = 0,
		    bool entered = true);
	void addCylinder_clicked();
	void setGFHigh(int gfhigh);
	void triggerGFHigh();
	void setGFLow(int gflow);
	void triggerGFLow();
	void setVpmbConservatism(int level);
	void setSurfacePressure(int pressure);
	void setSalinity(int salinity);
	int getSurfacePressure() const;
	void setBottomSac(double sac);
	void setDecoSac(double sac);
	void setStartTime(const QTime &t);
	void setStartDate(const QDate &date);
	void setLastStop6m(bool value);
	void setDropStoneMode(bool value);
	void setVerbatim(bool value);
	void setDisplayRuntime(bool value);
	void setDisplayDuration(bool value);
	void setDisplayTransitions(bool value);
	void setDisplayVariations(bool value);
	void setDecoMode(int mode);
	void setSafetyStop(bool value);
	void savePlan();
	void saveDuplicatePlan();
	void remove(const QModelIndex &index);
	void cancelPlan();
	void createTemporaryPlan();
	void deleteTemporaryPlan();
	void loadFromDive(struct dive *d);
	void emitDataChanged();
	void setRebreatherMode(int mode);
	void setReserveGas(int reserve);
	void setSwitchAtReqStop(bool value);
	void setMinSwitchDuration(int duration);
	void setSacFactor(double factor);
	void setProblemSolvingTime(int minutes);
	void setAscrate75(int rate);
	void setAscrate50(int rate);
	void setAscratestops(int rate);
	void setAscratelast6m(int rate);
	void setDescrate(int rate);

      signals:
	void planCreated();
	void planCanceled();
	void cylinderModelEdited();
	void startTimeChanged(QDateTime);
	void recreationChanged(bool);
	void calculatedPlanNotes();
	void variationsComputed(QString);

      private:
	bool updateMaxDepth();
	void editStop(int row, struct divedatapoint newData);
	void removeDeco();
	void createPlan(bool replanCopy);
	void startVariations(const struct deco_state &ds);
	static void runPendingVariations();
	void keepSelectedNotes(struct dive *selected);
	QString gasText(int cylinderid) const;
	int firstCylinder() const;
	void afterFirstCylinderChange(int oldFirst);
	void moveCylinderFirst(int cylid);

	struct diveplan diveplan = {};
	Mode mode = NOTHING;
	bool recalc = false;
	QVector<divedatapoint> divepoints;
	QDateTime startTime;
	int tempGFHigh = 100;
	int tempGFLow = 100;
	std::atomic<int> instanceCounter{0};
	struct deco_state ds_after_previous_dives = {};
	PlanFunction planFunction;
	bool renumbered = false;
	// Variations runs still on the worker pool; the model waits for them before it goes.
	std::mutex runsLock;
	std::condition_variable runsDone;
	int activeRuns = 0;
};

#endif
