/*
 * Both settings' signals end in settingsChanged(), which reads the two preferences afresh and
 * ignores the value the signal carried.
 */
#include "profile-widget/divecalculatedtissue.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"

DiveCalculatedTissue::DiveCalculatedTissue(ProfileWidget2 *widget) : DiveCalculatedCeiling(widget)
{
	DiveCalculatedTissue::settingsChanged();
	TechnicalDetailsSettings *tech = SettingsObjectWrapper::instance()->techDetails;
	connect(tech, &TechnicalDetailsSettings::calcalltissuesChanged, this,
		&DiveCalculatedTissue::setVisible);
	// The base constructor already connected this signal to the plain setVisible, which would show
	// the item even with all tissues off. This slot, connected later, runs after it and has the
	// last word.
	connect(tech, &TechnicalDetailsSettings::calcceilingChanged, this, &DiveCalculatedTissue::setVisible);
}

void DiveCalculatedTissue::setVisible(bool)
{
	settingsChanged();
}

void DiveCalculatedTissue::settingsChanged()
{
	// Unqualified, the call would come back here through this class's setVisible without end.
	AbstractProfilePolygonItem::setVisible(prefs.calcalltissues && prefs.calcceiling);
}
