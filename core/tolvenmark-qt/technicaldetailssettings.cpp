/*
 * Gives Qt code typed access to the profile and decompression choices kept in the global prefs.
 * The getters read prefs directly and the object caches no values, so a change made elsewhere
 * shows at once but sends no signal. A setter compares first, updates the settings store and
 * prefs, and emits last, so that a slot calling the getter sees the new value. The gradient factor
 * and conservatism setters also hand the value to the decompression model before they emit. The
 * planner's model and the displayed one are separate fields with separate setters.
 */
#include "core/tolvenmark-qt/technicaldetailssettings.h"

#include "core/deco.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

TechnicalDetailsSettings::TechnicalDetailsSettings(QObject *parent) : QObject(parent)
{
	// decoModeChanged() carries a deco_mode, and a queued connection made by signal name fails
	// when the type is not registered by then, so this has to run before anyone can connect.
	register_settings_types();
}

double TechnicalDetailsSettings::modpO2() const
{
	return prefs.modpO2;
}

bool TechnicalDetailsSettings::ead() const
{
	return prefs.ead;
}

bool TechnicalDetailsSettings::mod() const
{
	return prefs.mod;
}

bool TechnicalDetailsSettings::dcceiling() const
{
	return prefs.dcceiling;
}

bool TechnicalDetailsSettings::redceiling() const
{
	return prefs.redceiling;
}

bool TechnicalDetailsSettings::calcceiling() const
{
	return prefs.calcceiling;
}

bool TechnicalDetailsSettings::calcceiling3m() const
{
	return prefs.calcceiling3m;
}

bool TechnicalDetailsSettings::calcalltissues() const
{
	return prefs.calcalltissues;
}

bool TechnicalDetailsSettings::calcndltts() const
{
	return prefs.calcndltts;
}

bool TechnicalDetailsSettings::hrgraph() const
{
	return prefs.hrgraph;
}

bool TechnicalDetailsSettings::tankBar() const
{
	return prefs.tankbar;
}

bool TechnicalDetailsSettings::percentageGraph() const
{
	return prefs.percentagegraph;
}

bool TechnicalDetailsSettings::rulerGraph() const
{
	return prefs.rulergraph;
}

bool TechnicalDetailsSettings::showCCRSetpoint() const
{
	return prefs.show_ccr_setpoint;
}

bool TechnicalDetailsSettings::showCCRSensors() const
{
	return prefs.show_ccr_sensors;
}

bool TechnicalDetailsSettings::zoomedPlot() const
{
	return prefs.zoomed_plot;
}

bool TechnicalDetailsSettings::showSac() const
{
	return prefs.show_sac;
}

bool TechnicalDetailsSettings::displayUnusedTanks() const
{
	return prefs.display_unused_tanks;
}

bool TechnicalDetailsSettings::showAverageDepth() const
{
	return prefs.show_average_depth;
}

bool TechnicalDetailsSettings::showPicturesInProfile() const
{
	return prefs.show_pictures_in_profile;
}

// Reduces the planner's mode to yes or no: any mode but BUEHLMANN answers false, not just VPMB.
bool TechnicalDetailsSettings::buehlmann() const
{
	return prefs.planner_deco_mode == BUEHLMANN;
}

int TechnicalDetailsSettings::gflow() const
{
	return prefs.gflow;
}

int TechnicalDetailsSettings::gfhigh() const
{
	return prefs.gfhigh;
}

short TechnicalDetailsSettings::vpmbConservatism() const
{
	return prefs.vpmb_conservatism;
}

deco_mode TechnicalDetailsSettings::deco() const
{
	return prefs.display_deco_mode;
}

void TechnicalDetailsSettings::setModpO2(double value)
{
	// update_pref() compares and writes, and its answer decides about the signal. Setting the
	// current value again is therefore silent, which also stops a control and this property from
	// updating each other without end.
	if (update_pref(tec_keys::modpO2, value, group))
		emit modpO2Changed(value);
}

void TechnicalDetailsSettings::setEad(bool value)
{
	if (update_pref(tec_keys::ead, value, group))
		emit eadChanged(value);
}

void TechnicalDetailsSettings::setMod(bool value)
{
	if (update_pref(tec_keys::mod, value, group))
		emit modChanged(value);
}

void TechnicalDetailsSettings::setDCceiling(bool value)
{
	if (update_pref(tec_keys::dcceiling, value, group))
		emit dcceilingChanged(value);
}

void TechnicalDetailsSettings::setRedceiling(bool value)
{
	if (update_pref(tec_keys::redceiling, value, group))
		emit redceilingChanged(value);
}

// Touches only its own flag: calcceiling3m and calcalltissues keep their values when this one is
// switched off, so code that wants them to depend on each other has to combine the flags itself.
void TechnicalDetailsSettings::setCalcceiling(bool value)
{
	if (update_pref(tec_keys::calcceiling, value, group))
		emit calcceilingChanged(value);
}

void TechnicalDetailsSettings::setCalcceiling3m(bool value)
{
	if (update_pref(tec_keys::calcceiling3m, value, group))
		emit calcceiling3mChanged(value);
}

void TechnicalDetailsSettings::setCalcalltissues(bool value)
{
	if (update_pref(tec_keys::calcalltissues, value, group))
		emit calcalltissuesChanged(value);
}

void TechnicalDetailsSettings::setCalcndltts(bool value)
{
	if (update_pref(tec_keys::calcndltts, value, group))
		emit calcndlttsChanged(value);
}

void TechnicalDetailsSettings::setHRgraph(bool value)
{
	if (update_pref(tec_keys::hrgraph, value, group))
		emit hrgraphChanged(value);
}

void TechnicalDetailsSettings::setTankBar(bool value)
{
	if (update_pref(tec_keys::tankbar, value, group))
		emit tankBarChanged(value);
}

void TechnicalDetailsSettings::setPercentageGraph(bool value)
{
	if (update_pref(tec_keys::percentagegraph, value, group))
		emit percentageGraphChanged(value);
}

void TechnicalDetailsSettings::setRulerGraph(bool value)
{
	if (update_pref(tec_keys::rulergraph, value, group))
		emit rulerGraphChanged(value);
}

void TechnicalDetailsSettings::setShowCCRSetpoint(bool value)
{
	if (update_pref(tec_keys::show_ccr_setpoint, value, group))
		emit showCCRSetpointChanged(value);
}

void TechnicalDetailsSettings::setShowCCRSensors(bool value)
{
	if (update_pref(tec_keys::show_ccr_sensors, value, group))
		emit showCCRSensorsChanged(value);
}

void TechnicalDetailsSettings::setZoomedPlot(bool value)
{
	if (update_pref(tec_keys::zoomed_plot, value, group))
		emit zoomedPlotChanged(value);
}

void TechnicalDetailsSettings::setShowSac(bool value)
{
	if (update_pref(tec_keys::show_sac, value, group))
		emit showSacChanged(value);
}

void TechnicalDetailsSettings::setDisplayUnusedTanks(bool value)
{
	if (update_pref(tec_keys::display_unused_tanks, value, group))
		emit displayUnusedTanksChanged(value);
}

void TechnicalDetailsSettings::setShowAverageDepth(bool value)
{
	if (update_pref(tec_keys::show_average_depth, value, group))
		emit showAverageDepthChanged(value);
}

void TechnicalDetailsSettings::setShowPicturesInProfile(bool value)
{
	if (update_pref(tec_keys::show_pictures_in_profile, value, group))
		emit showPicturesInProfileChanged(value);
}

void TechnicalDetailsSettings::setBuehlmann(bool value)
{
	// Compares with the yes-or-no view and not with the mode itself: false, passed while the
	// planner is in any mode but BUEHLMANN, returns here and leaves that mode in place.
	if (value == buehlmann())
		return;
	// The store gets the flag and not the mode, under a key separate from the displayed model's.
	store_setting(group, tec_keys::buehlmann, value);
	// Because of the check above, false gets here only from BUEHLMANN and then selects VPMB, while
	// true replaces whatever other mode was set.
	prefs.planner_deco_mode = value ? BUEHLMANN : VPMB;
	emit buehlmannChanged(value);
}

void TechnicalDetailsSettings::setGflow(int value)
{
	// Compared widened, so a value outside 16 bits never counts as unchanged.
	if (value == prefs.gflow)
		return;
	store_setting(group, tec_keys::gflow.key, value);
	prefs.gflow = (short)value;
	// The model takes both factors in one call, so prefs must hold the new low one by now. Setting
	// 40 while the high factor is 80 calls set_gf(40, 80); called before the assignment, it would
	// pass the old low factor again.
	set_gf(prefs.gflow, prefs.gfhigh);
	emit gflowChanged(value);
}

void TechnicalDetailsSettings::setGfhigh(int value)
{
	if (value == prefs.gfhigh)
		return;
	store_setting(group, tec_keys::gfhigh.key, value);
	prefs.gfhigh = (short)value;
	// The counterpart of setGflow(): the low factor comes unchanged from prefs, so setting 85
	// while it is 40 calls set_gf(40, 85).
	set_gf(prefs.gflow, prefs.gfhigh);
	emit gfhighChanged(value);
}

// The model limits the level to 0..4; prefs and the store keep what the user chose.
void TechnicalDetailsSettings::setVpmbConservatism(short value)
{
	if (value == prefs.vpmb_conservatism)
		return;
	store_setting(group, tec_keys::vpmb_conservatism.key, (int)value);
	prefs.vpmb_conservatism = value;
	// The model gets the level as chosen and does its own limiting: for 6, prefs, the store and
	// the signal all carry 6. Without this call the model would go on with the previous level
	// until something else set it.
	set_vpmb_conservatism(value);
	emit vpmbConservatismChanged(value);
}

// The displayed model, not the planner's.
void TechnicalDetailsSettings::setDecoMode(deco_mode value)
{
	if (value == prefs.display_deco_mode)
		return;
	prefs.display_deco_mode = value;
	// Cast to a plain number, which can be saved as it is; a variant holding the enumeration type
	// would need stream operators. The numbers of deco_mode thereby become part of the stored
	// format, so reordering its enumerators changes what existing settings mean.
	store_setting(group, tec_keys::display_deco_mode.key, (int)value);
	emit decoModeChanged(value);
}
