/*
 * Reads and changes the general preferences in the global prefs. A setter first compares the new
 * value with the one in prefs and returns when they are equal, then writes the store, then prefs,
 * and emits last, so a slot that reads the getter gets the new value. The early return also ends
 * the echo when two objects set each other through their signals. One setter, for the default
 * file's behaviour, lets a particular value pass the comparison.
 */
#include "core/tolvenmark-qt/generalsettingsobjectwrapper.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

GeneralSettingsObjectWrapper::GeneralSettingsObjectWrapper(QObject *parent) : QObject(parent) {}

QString GeneralSettingsObjectWrapper::defaultFilename() const
{
	return pref_text(prefs.default_filename);
}

QString GeneralSettingsObjectWrapper::defaultCylinder() const
{
	return pref_text(prefs.default_cylinder);
}

short GeneralSettingsObjectWrapper::defaultFileBehavior() const
{
	return prefs.default_file_behavior;
}

bool GeneralSettingsObjectWrapper::useDefaultFile() const
{
	return prefs.use_default_file;
}

int GeneralSettingsObjectWrapper::defaultSetPoint() const
{
	return prefs.defaultsetpoint;
}

int GeneralSettingsObjectWrapper::o2Consumption() const
{
	return prefs.o2consumption;
}

int GeneralSettingsObjectWrapper::pscrRatio() const
{
	return prefs.pscr_ratio;
}

void GeneralSettingsObjectWrapper::setDefaultFilename(const QString &value)
{
	// The field is a C string and the value a QString, hence the text helpers instead of == and
	// plain assignment.
	if (same_pref_text(prefs.default_filename, value))
		return;
	store_setting(group, general_keys::default_filename.key, value);
	replace_pref_text(&prefs.default_filename, value);
	emit defaultFilenameChanged(value);
}

void GeneralSettingsObjectWrapper::setDefaultCylinder(const QString &value)
{
	if (same_pref_text(prefs.default_cylinder, value))
		return;
	store_setting(group, general_keys::default_cylinder.key, value);
	replace_pref_text(&prefs.default_cylinder, value);
	emit defaultCylinderChanged(value);
}

void GeneralSettingsObjectWrapper::setDefaultFileBehavior(short value)
{
	// While the behaviour is undefined every call goes on, so that it gets resolved.
	if (value == prefs.default_file_behavior && value != UNDEFINED_DEFAULT_FILE)
		return;
	store_setting(group, general_keys::default_file_behavior.key, value);
	prefs.default_file_behavior = value;
	// The undefined value is settled here from the filename in prefs: "dives.xml" gives
	// LOCAL_DEFAULT_FILE, null or "" gives NO_DEFAULT_FILE. A caller that changes both must
	// therefore call setDefaultFilename first. The pointer is tested before its first character is
	// read, so a null field is not dereferenced.
	if (value == UNDEFINED_DEFAULT_FILE)
		prefs.default_file_behavior =
		    prefs.default_filename && *prefs.default_filename ? LOCAL_DEFAULT_FILE : NO_DEFAULT_FILE;
	emit defaultFileBehaviorChanged(value);
}

void GeneralSettingsObjectWrapper::setUseDefaultFile(bool value)
{
	if (value == prefs.use_default_file)
		return;
	store_setting(group, general_keys::use_default_file.key, value);
	prefs.use_default_file = value;
	emit useDefaultFileChanged(value);
}

void GeneralSettingsObjectWrapper::setDefaultSetPoint(int value)
{
	if (value == prefs.defaultsetpoint)
		return;
	store_setting(group, general_keys::defaultsetpoint.key, value);
	prefs.defaultsetpoint = value;
	emit defaultSetPointChanged(value);
}

void GeneralSettingsObjectWrapper::setO2Consumption(int value)
{
	if (value == prefs.o2consumption)
		return;
	store_setting(group, general_keys::o2consumption.key, value);
	prefs.o2consumption = value;
	emit o2ConsumptionChanged(value);
}

void GeneralSettingsObjectWrapper::setPscrRatio(int value)
{
	if (value == prefs.pscr_ratio)
		return;
	store_setting(group, general_keys::pscr_ratio.key, value);
	prefs.pscr_ratio = value;
	emit pscrRatioChanged(value);
}
