#ifndef CORE_TOLVENMARK_QT_SETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_SETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/animationssettingsobjectwrapper.h"
#include "core/tolvenmark-qt/cloudstoragesettings.h"
#include "core/tolvenmark-qt/displaysettingsobjectwrapper.h"
#include "core/tolvenmark-qt/divecomputersettings.h"
#include "core/tolvenmark-qt/diveplannersettings.h"
#include "core/tolvenmark-qt/facebooksettings.h"
#include "core/tolvenmark-qt/generalsettingsobjectwrapper.h"
#include "core/tolvenmark-qt/geocodingpreferences.h"
#include "core/tolvenmark-qt/languagesettingsobjectwrapper.h"
#include "core/tolvenmark-qt/locationservicesettingsobjectwrapper.h"
#include "core/tolvenmark-qt/partialpressuregassettings.h"
#include "core/tolvenmark-qt/proxysettings.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "core/tolvenmark-qt/unitssettings.h"
#include "core/tolvenmark-qt/updatemanagersettings.h"

#include <QObject>

// The one settings object: the fifteen group objects that expose prefs to the pages. Every group
// getter reads prefs; every setter writes the settings store, then prefs, then signals.
class SettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(TechnicalDetailsSettings *techical_details MEMBER techDetails CONSTANT)
	Q_PROPERTY(PartialPressureGasSettings *pp_gas MEMBER pp_gas CONSTANT)
	Q_PROPERTY(FacebookSettings *facebook MEMBER facebook CONSTANT)
	Q_PROPERTY(GeocodingPreferences *geocoding MEMBER geocoding CONSTANT)
	Q_PROPERTY(ProxySettings *proxy MEMBER proxy CONSTANT)
	Q_PROPERTY(CloudStorageSettings *cloud_storage MEMBER cloud_storage CONSTANT)
	Q_PROPERTY(DivePlannerSettings *planner MEMBER planner_settings CONSTANT)
	Q_PROPERTY(UnitsSettings *units MEMBER unit_settings CONSTANT)
	Q_PROPERTY(GeneralSettingsObjectWrapper *general MEMBER general_settings CONSTANT)
	Q_PROPERTY(DisplaySettingsObjectWrapper *display MEMBER display_settings CONSTANT)
	Q_PROPERTY(LanguageSettingsObjectWrapper *language MEMBER language_settings CONSTANT)
	Q_PROPERTY(AnimationsSettingsObjectWrapper *animation MEMBER animation_settings CONSTANT)
	Q_PROPERTY(LocationServiceSettingsObjectWrapper *Location MEMBER location_settings CONSTANT)
	Q_PROPERTY(UpdateManagerSettings *update MEMBER update_manager_settings CONSTANT)
	Q_PROPERTY(DiveComputerSettings *dive_computer MEMBER dive_computer_settings CONSTANT)
      public:
	// The one instance, created on first use from any thread; it lives on the application's
	// thread when there is an application object.
	static SettingsObjectWrapper *instance();
	SettingsObjectWrapper(QObject *parent = nullptr);

	TechnicalDetailsSettings *techDetails;
	PartialPressureGasSettings *pp_gas;
	FacebookSettings *facebook;
	GeocodingPreferences *geocoding;
	ProxySettings *proxy;
	CloudStorageSettings *cloud_storage;
	DivePlannerSettings *planner_settings;
	UnitsSettings *unit_settings;
	GeneralSettingsObjectWrapper *general_settings;
	DisplaySettingsObjectWrapper *display_settings;
	LanguageSettingsObjectWrapper *language_settings;
	AnimationsSettingsObjectWrapper *animation_settings;
	LocationServiceSettingsObjectWrapper *location_settings;
	UpdateManagerSettings *update_manager_settings;
	DiveComputerSettings *dive_computer_settings;

	// Reads the settings store into prefs; once, at start-up.
	void load();
	// Writes the planner's preferences into the store.
	void sync();
};

// Qt start-up, after the application object exists, the command line has been parsed and prefs
// holds the built-in defaults: names the settings store, loads it into prefs, chooses the
// language and installs the translators (the steps are in core/translation.h).
void init_qt_late();

#endif
