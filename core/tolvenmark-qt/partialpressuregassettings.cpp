#include "core/tolvenmark-qt/partialpressuregassettings.h"

#include "core/pref.h"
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
	if (update_pref(prefs.pp_graphs.po2, value, group, "po2graph"))
		emit showPo2Changed(value);
}

void PartialPressureGasSettings::setShowPn2(bool value)
{
	if (update_pref(prefs.pp_graphs.pn2, value, group, "pn2graph"))
		emit showPn2Changed(value);
}

void PartialPressureGasSettings::setShowPhe(bool value)
{
	if (update_pref(prefs.pp_graphs.phe, value, group, "phegraph"))
		emit showPheChanged(value);
}

void PartialPressureGasSettings::setPo2ThresholdMin(double value)
{
	if (update_pref(prefs.pp_graphs.po2_threshold_min, value, group, "po2thresholdmin"))
		emit po2ThresholdMinChanged(value);
}

void PartialPressureGasSettings::setPo2ThresholdMax(double value)
{
	if (update_pref(prefs.pp_graphs.po2_threshold_max, value, group, "po2thresholdmax"))
		emit po2ThresholdMaxChanged(value);
}

void PartialPressureGasSettings::setPn2Threshold(double value)
{
	if (update_pref(prefs.pp_graphs.pn2_threshold, value, group, "pn2threshold"))
		emit pn2ThresholdChanged(value);
}

void PartialPressureGasSettings::setPheThreshold(double value)
{
	if (update_pref(prefs.pp_graphs.phe_threshold, value, group, "phethreshold"))
		emit pheThresholdChanged(value);
}
