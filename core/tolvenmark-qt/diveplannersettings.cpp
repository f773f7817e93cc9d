/*
 * Gives the planner's settings to the pages as getters, setters and change signals. The values
 * live in the shared prefs, not in the object, so each getter returns what prefs holds at that
 * moment and two objects of this class agree. Most setters hand the key entry, the new value and
 * the group to update_pref and send their signal only when that returns true. setDecoMode does the
 * work by hand, with its own comparison, store and assignment.
 */
#include "core/tolvenmark-qt/diveplannersettings.h"

#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

// register_settings_types runs before the object can be used, so the types it registers are known
// before a signal is sent from here.
DivePlannerSettings::DivePlannerSettings(QObject *parent) : QObject(parent)
{
	register_settings_types();
}

// Nothing is cached: a value written straight into prefs shows at the next read, but sends no
// signal from here, so bound pages learn of it only when they read again.
bool DivePlannerSettings::lastStop() const
{
	return prefs.last_stop;
}

bool DivePlannerSettings::verbatimPlan() const
{
	return prefs.verbatim_plan;
}

bool DivePlannerSettings::displayRuntime() const
{
	return prefs.display_runtime;
}

bool DivePlannerSettings::displayDuration() const
{
	return prefs.display_duration;
}

bool DivePlannerSettings::displayTransitions() const
{
	return prefs.display_transitions;
}

bool DivePlannerSettings::displayVariations() const
{
	return prefs.display_variations;
}

bool DivePlannerSettings::doo2breaks() const
{
	return prefs.doo2breaks;
}

bool DivePlannerSettings::dropStoneMode() const
{
	return prefs.drop_stone_mode;
}

bool DivePlannerSettings::safetyStop() const
{
	return prefs.safetystop;
}

bool DivePlannerSettings::switchAtRequiredStop() const
{
	return prefs.switch_at_req_stop;
}

int DivePlannerSettings::ascrate75() const
{
	return prefs.ascrate75;
}

int DivePlannerSettings::ascrate50() const
{
	return prefs.ascrate50;
}

int DivePlannerSettings::ascratestops() const
{
	return prefs.ascratestops;
}

int DivePlannerSettings::ascratelast6m() const
{
	return prefs.ascratelast6m;
}

int DivePlannerSettings::descrate() const
{
	return prefs.descrate;
}

int DivePlannerSettings::sacfactor() const
{
	return prefs.sacfactor;
}

int DivePlannerSettings::problemsolvingtime() const
{
	return prefs.problemsolvingtime;
}

int DivePlannerSettings::bottompo2() const
{
	return prefs.bottompo2;
}

int DivePlannerSettings::decopo2() const
{
	return prefs.decopo2;
}

// prefs wraps this depth in a unit type; the page gets the bare number of millimetres.
int DivePlannerSettings::bestmixend() const
{
	return prefs.bestmixend.mm;
}

int DivePlannerSettings::reserveGas() const
{
	return prefs.reserve_gas;
}

int DivePlannerSettings::minSwitchDuration() const
{
	return prefs.min_switch_duration;
}

int DivePlannerSettings::bottomSac() const
{
	return prefs.bottomsac;
}

int DivePlannerSettings::decoSac() const
{
	return prefs.decosac;
}

deco_mode DivePlannerSettings::decoMode() const
{
	return prefs.planner_deco_mode;
}

// The pattern of the setters from here to setDecoSac: the key entry tells update_pref which
// setting is meant, and the signal carries the value just given. A new setting needs its key
// entry, getter, setter and signal together.
void DivePlannerSettings::setLastStop(bool value)
{
	if (update_pref(planner_keys::last_stop, value, group))
		emit lastStopChanged(value);
}

void DivePlannerSettings::setVerbatimPlan(bool value)
{
	if (update_pref(planner_keys::verbatim_plan, value, group))
		emit verbatimPlanChanged(value);
}

void DivePlannerSettings::setDisplayRuntime(bool value)
{
	if (update_pref(planner_keys::display_runtime, value, group))
		emit displayRuntimeChanged(value);
}

void DivePlannerSettings::setDisplayDuration(bool value)
{
	if (update_pref(planner_keys::display_duration, value, group))
		emit displayDurationChanged(value);
}

void DivePlannerSettings::setDisplayTransitions(bool value)
{
	if (update_pref(planner_keys::display_transitions, value, group))
		emit displayTransitionsChanged(value);
}

void DivePlannerSettings::setDisplayVariations(bool value)
{
	if (update_pref(planner_keys::display_variations, value, group))
		emit displayVariationsChanged(value);
}

void DivePlannerSettings::setDoo2breaks(bool value)
{
	if (update_pref(planner_keys::doo2breaks, value, group))
		emit doo2breaksChanged(value);
}

void DivePlannerSettings::setDropStoneMode(bool value)
{
	if (update_pref(planner_keys::drop_stone_mode, value, group))
		emit dropStoneModeChanged(value);
}

void DivePlannerSettings::setSafetyStop(bool value)
{
	if (update_pref(planner_keys::safetystop, value, group))
		emit safetyStopChanged(value);
}

void DivePlannerSettings::setSwitchAtRequiredStop(bool value)
{
	if (update_pref(planner_keys::switch_at_req_stop, value, group))
		emit switchAtRequiredStopChanged(value);
}

// The number is passed on unchanged, so the caller has to give it in the unit prefs uses for this
// rate.
void DivePlannerSettings::setAscrate75(int value)
{
	if (update_pref(planner_keys::ascrate75, value, group))
		emit ascrate75Changed(value);
}

void DivePlannerSettings::setAscrate50(int value)
{
	if (update_pref(planner_keys::ascrate50, value, group))
		emit ascrate50Changed(value);
}

void DivePlannerSettings::setAscratestops(int value)
{
	if (update_pref(planner_keys::ascratestops, value, group))
		emit ascratestopsChanged(value);
}

void DivePlannerSettings::setAscratelast6m(int value)
{
	if (update_pref(planner_keys::ascratelast6m, value, group))
		emit ascratelast6mChanged(value);
}

void DivePlannerSettings::setDescrate(int value)
{
	if (update_pref(planner_keys::descrate, value, group))
		emit descrateChanged(value);
}

void DivePlannerSettings::setSacFactor(int value)
{
	if (update_pref(planner_keys::sacfactor, value, group))
		emit sacFactorChanged(value);
}

void DivePlannerSettings::setProblemSolvingTime(int value)
{
	if (update_pref(planner_keys::problemsolvingtime, value, group))
		emit problemSolvingTimeChanged(value);
}

void DivePlannerSettings::setBottompo2(int value)
{
	if (update_pref(planner_keys::bottompo2, value, group))
		emit bottompo2Changed(value);
}

void DivePlannerSettings::setDecopo2(int value)
{
	if (update_pref(planner_keys::decopo2, value, group))
		emit decopo2Changed(value);
}

// Takes millimetres, the counterpart of bestmixend(), which reads the mm member: 30 m is given as
// 30000.
void DivePlannerSettings::setBestmixend(int value)
{
	if (update_pref(planner_keys::bestmixend, value, group))
		emit bestmixendChanged(value);
}

void DivePlannerSettings::setReserveGas(int value)
{
	if (update_pref(planner_keys::reserve_gas, value, group))
		emit reserveGasChanged(value);
}

void DivePlannerSettings::setMinSwitchDuration(int value)
{
	if (update_pref(planner_keys::min_switch_duration, value, group))
		emit minSwitchDurationChanged(value);
}

void DivePlannerSettings::setBottomSac(int value)
{
	if (update_pref(planner_keys::bottomsac, value, group))
		emit bottomSacChanged(value);
}

void DivePlannerSettings::setDecoSac(int value)
{
	if (update_pref(planner_keys::decosac, value, group))
		emit decoSacChanged(value);
}

// The planner's model; the displayed one belongs to the technical details.
void DivePlannerSettings::setDecoMode(deco_mode value)
{
	// An equal value ends here, without a write or a signal, so a page that sets the value it was
	// just told does not start a loop.
	if (value == prefs.planner_deco_mode)
		return;
	// The enum is stored as its number, so renumbering deco_mode would change the meaning of
	// values already stored.
	store_setting(group, planner_keys::deco.key, (int)value);
	prefs.planner_deco_mode = value;
	// Sent last, so that a slot which calls decoMode() already gets the new value.
	emit decoModeChanged(value);
}
