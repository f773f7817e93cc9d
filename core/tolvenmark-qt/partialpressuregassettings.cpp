/*
 * Reads and changes the partial pressure graph switches and thresholds in prefs.pp_graphs. Each
 * setter hands its tec_keys row to update_pref, which covers both the stored key and the field,
 * and emits only when the result is true. The row alone ties a setter to its field, so a wrong row
 * would still compile when the types match, as with po2graph and pn2graph.
 */
#include "core/tolvenmark-qt/partialpressuregassettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

PartialPressureGasSettings::PartialPressureGasSettings(QObject *parent) : QObject(parent) {}

bool PartialPressureGasSettings::showPo2() const
{
	return prefs.pp_graphs.po2;
}

bool PartialPressureGasSettings::showPn2() const
{
	return prefs.pp_graphs.pn2;
}

bool PartialPressureGasSettings::showPhe() const
{
	return prefs.pp_graphs.phe;
}

double PartialPressureGasSettings::po2ThresholdMin() const
{
	return prefs.pp_graphs.po2_threshold_min;
}

double PartialPressureGasSettings::po2ThresholdMax() const
{
	return prefs.pp_graphs.po2_threshold_max;
}

double PartialPressureGasSettings::pn2Threshold() const
{
	return prefs.pp_graphs.pn2_threshold;
}

double PartialPressureGasSettings::pheThreshold() const
{
	return prefs.pp_graphs.phe_threshold;
}

void PartialPressureGasSettings::setShowPo2(bool value)
{
	if (update_pref(tec_keys::po2graph, value, group))
		emit showPo2Changed(value);
}

void PartialPressureGasSettings::setShowPn2(bool value)
{
	if (update_pref(tec_keys::pn2graph, value, group))
		emit showPn2Changed(value);
}

void PartialPressureGasSettings::setShowPhe(bool value)
{
	if (update_pref(tec_keys::phegraph, value, group))
		emit showPheChanged(value);
}

// Minimum and maximum are written by separate calls, so when a caller moves both, slots of the
// first signal see one new and one old bound.
void PartialPressureGasSettings::setPo2ThresholdMin(double value)
{
	if (update_pref(tec_keys::po2thresholdmin, value, group))
		emit po2ThresholdMinChanged(value);
}

void PartialPressureGasSettings::setPo2ThresholdMax(double value)
{
	if (update_pref(tec_keys::po2thresholdmax, value, group))
		emit po2ThresholdMaxChanged(value);
}

void PartialPressureGasSettings::setPn2Threshold(double value)
{
	if (update_pref(tec_keys::pn2threshold, value, group))
		emit pn2ThresholdChanged(value);
}

void PartialPressureGasSettings::setPheThreshold(double value)
{
	if (update_pref(tec_keys::phethreshold, value, group))
		emit pheThresholdChanged(value);
}
