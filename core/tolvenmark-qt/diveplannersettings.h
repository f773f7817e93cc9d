/*
 * Declares the planner's settings as Qt properties, so that pages can bind to them by name. Each
 * property ties a getter, a setter slot and a change signal together; getters and setters work on
 * the shared prefs, and the object itself holds only the name of the settings group. A write to a
 * property runs the setter, and the signal that follows a change makes bound pages read the getter
 * again.
 */
#ifndef CORE_TOLVENMARK_QT_DIVEPLANNERSETTINGS_H
#define CORE_TOLVENMARK_QT_DIVEPLANNERSETTINGS_H

#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingstypes.h"

#include <QObject>

/* The property names are what pages use, and many differ from the C++ names: last_stop is read by
   lastStop and written by setLastStop. Renaming a property breaks pages that use it without an
   error at build time, as QML looks such names up at run time. */
class DivePlannerSettings : public QObject
{
	Q_OBJECT
	Q_PROPERTY(bool last_stop READ lastStop WRITE setLastStop NOTIFY lastStopChanged)
	Q_PROPERTY(bool verbatim_plan READ verbatimPlan WRITE setVerbatimPlan NOTIFY verbatimPlanChanged)
	Q_PROPERTY(
	    bool display_runtime READ displayRuntime WRITE setDisplayRuntime NOTIFY displayRuntimeChanged)
	Q_PROPERTY(
	    bool display_duration READ displayDuration WRITE setDisplayDuration NOTIFY displayDurationChanged)
	Q_PROPERTY(bool display_transitions READ displayTransitions WRITE setDisplayTransitions NOTIFY
		       displayTransitionsChanged)
	Q_PROPERTY(bool display_variations READ displayVariations WRITE setDisplayVariations NOTIFY
		       displayVariationsChanged)
	Q_PROPERTY(bool doo2breaks READ doo2breaks WRITE setDoo2breaks NOTIFY doo2breaksChanged)
	Q_PROPERTY(bool drop_stone_mode READ dropStoneMode WRITE setDropStoneMode NOTIFY dropStoneModeChanged)
	Q_PROPERTY(bool safetystop READ safetyStop WRITE setSafetyStop NOTIFY safetyStopChanged)
	Q_PROPERTY(bool switch_at_req_stop READ switchAtRequiredStop WRITE setSwitchAtRequiredStop NOTIFY
		       switchAtRequiredStopChanged)
	Q_PROPERTY(int ascrate75 READ ascrate75 WRITE setAscrate75 NOTIFY ascrate75Changed)
	Q_PROPERTY(int ascrate50 READ ascrate50 WRITE setAscrate50 NOTIFY ascrate50Changed)
	Q_PROPERTY(int ascratestops READ ascratestops WRITE setAscratestops NOTIFY ascratestopsChanged)
	Q_PROPERTY(int ascratelast6m READ ascratelast6m WRITE setAscratelast6m NOTIFY ascratelast6mChanged)
	Q_PROPERTY(int descrate READ descrate WRITE setDescrate NOTIFY descrateChanged)
	Q_PROPERTY(int sacfactor READ sacfactor WRITE setSacFactor NOTIFY sacFactorChanged)
	Q_PROPERTY(int problemsolvingtime READ problemsolvingtime WRITE setProblemSolvingTime NOTIFY
		       problemSolvingTimeChanged)
	Q_PROPERTY(int bottompo2 READ bottompo2 WRITE setBottompo2 NOTIFY bottompo2Changed)
	Q_PROPERTY(int decopo2 READ decopo2 WRITE setDecopo2 NOTIFY decopo2Changed)
	Q_PROPERTY(int bestmixend READ bestmixend WRITE setBestmixend NOTIFY bestmixendChanged)
	Q_PROPERTY(int reserve_gas READ reserveGas WRITE setReserveGas NOTIFY reserveGasChanged)
	Q_PROPERTY(int min_switch_duration READ minSwitchDuration WRITE setMinSwitchDuration NOTIFY
		       minSwitchDurationChanged)
	Q_PROPERTY(int bottomsac READ bottomSac WRITE setBottomSac NOTIFY bottomSacChanged)
	Q_PROPERTY(int decosac READ decoSac WRITE setDecoSac NOTIFY decoSacChanged)
	Q_PROPERTY(deco_mode decoMode READ decoMode WRITE setDecoMode NOTIFY decoModeChanged)
      public:
	/* A parent, when given, deletes this object, as usual in Qt; without one the caller owns it. */
	DivePlannerSettings(QObject *parent = nullptr);
	/* The getters read prefs directly, so a call costs no access to the stored settings. */
	bool lastStop() const;
	bool verbatimPlan() const;
	bool displayRuntime() const;
	bool displayDuration() const;
	bool displayTransitions() const;
	bool displayVariations() const;
	bool doo2breaks() const;
	bool dropStoneMode() const;
	bool safetyStop() const;
	bool switchAtRequiredStop() const;
	int ascrate75() const;
	int ascrate50() const;
	int ascratestops() const;
	int ascratelast6m() const;
	int descrate() const;
	int sacfactor() const;
	int problemsolvingtime() const;
	int bottompo2() const;
	int decopo2() const;
	/* In millimetres, as the setter takes it. */
	int bestmixend() const;
	int reserveGas() const;
	int minSwitchDuration() const;
	int bottomSac() const;
	int decoSac() const;
	deco_mode decoMode() const;

      signals:
	/* The signals carry the new value. They are sent once the setter has had the change made, and
	   not when update_pref returns false. */
	void lastStopChanged(bool value);
	void verbatimPlanChanged(bool value);
	void displayRuntimeChanged(bool value);
	void displayDurationChanged(bool value);
	void displayTransitionsChanged(bool value);
	void displayVariationsChanged(bool value);
	void doo2breaksChanged(bool value);
	void dropStoneModeChanged(bool value);
	void safetyStopChanged(bool value);
	void switchAtRequiredStopChanged(bool value);
	void ascrate75Changed(int value);
	void ascrate50Changed(int value);
	void ascratestopsChanged(int value);
	void ascratelast6mChanged(int value);
	void descrateChanged(int value);
	void sacFactorChanged(int value);
	void problemSolvingTimeChanged(int value);
	void bottompo2Changed(int value);
	void decopo2Changed(int value);
	void bestmixendChanged(int value);
	void reserveGasChanged(int value);
	void minSwitchDurationChanged(int value);
	void bottomSacChanged(int value);
	void decoSacChanged(int value);
	/* Carries the enum itself, not the int that is stored. */
	void decoModeChanged(deco_mode value);

      public slots:
	/* Slots, so that a control's signal can be connected to them directly as well as through the
	   property. */
	void setLastStop(bool value);
	void setVerbatimPlan(bool value);
	void setDisplayRuntime(bool value);
	void setDisplayDuration(bool value);
	void setDisplayTransitions(bool value);
	void setDisplayVariations(bool value);
	void setDoo2breaks(bool value);
	void setDropStoneMode(bool value);
	void setSafetyStop(bool value);
	void setSwitchAtRequiredStop(bool value);
	void setAscrate75(int value);
	void setAscrate50(int value);
	void setAscratestops(int value);
	void setAscratelast6m(int value);
	void setDescrate(int value);
	void setSacFactor(int value);
	void setProblemSolvingTime(int value);
	void setBottompo2(int value);
	void setDecopo2(int value);
	void setBestmixend(int value);
	void setReserveGas(int value);
	void setMinSwitchDuration(int value);
	void setBottomSac(int value);
	void setDecoSac(int value);
	/* The one setter that does not go through update_pref; it compares, stores and assigns by
	   itself. */
	void setDecoMode(deco_mode value);

      private:
	/* Passed along with the key whenever a setter stores a value. It is built once per object from
	   the Latin-1 constant, before the constructor's body runs, and is const, so the group stays
	   the same for the object's whole life. */
	const QString group = QString::fromLatin1(planner_keys::group);
};

#endif
