/*
 * Gives access to the dive computer fields of prefs from more than one thread. Each getter and
 * setter takes dc_lock for its access to prefs, and the text setters share setText for this.
 * Signals are emitted after the lock is released: the mutex is not recursive, so a directly
 * connected slot that called a getter would otherwise block on it.
 */
#include "core/tolvenmark-qt/divecomputersettings.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

#include <mutex>

// Guards the dive computer texts of prefs between the download thread and the user interface.
static std::mutex dc_lock;

DiveComputerSettings::DiveComputerSettings(QObject *parent) : QObject(parent) {}

QString DiveComputerSettings::dc_vendor() const
{
	// The returned QString is built before the guard is destroyed, so the text cannot be replaced
	// through setText while it is being read.
	std::lock_guard<std::mutex> guard(dc_lock);
	return pref_text(prefs.dive_computer.vendor);
}

QString DiveComputerSettings::dc_product() const
{
	std::lock_guard<std::mutex> guard(dc_lock);
	return pref_text(prefs.dive_computer.product);
}

QString DiveComputerSettings::dc_device() const
{
	std::lock_guard<std::mutex> guard(dc_lock);
	return pref_text(prefs.dive_computer.device);
}

QString DiveComputerSettings::dc_device_name() const
{
	std::lock_guard<std::mutex> guard(dc_lock);
	return pref_text(prefs.dive_computer.device_name);
}

int DiveComputerSettings::downloadMode() const
{
	std::lock_guard<std::mutex> guard(dc_lock);
	return prefs.dive_computer.download_mode;
}

// Compares, stores and replaces under one lock, so no other setter can get in between. Returns
// true only if the text changed, which tells the caller to emit.
bool DiveComputerSettings::setText(const char **field, const char *key, const QString &value)
{
	std::lock_guard<std::mutex> guard(dc_lock);
	if (same_pref_text(*field, value))
		return false;
	store_setting(group, key, value);
	replace_shared_pref_text(field, value);
	return true;
}

void DiveComputerSettings::setVendor(const QString &value)
{
	if (setText(&prefs.dive_computer.vendor, dc_keys::vendor.key, value))
		emit vendorChanged(value);
}

void DiveComputerSettings::setProduct(const QString &value)
{
	if (setText(&prefs.dive_computer.product, dc_keys::product.key, value))
		emit productChanged(value);
}

void DiveComputerSettings::setDevice(const QString &value)
{
	if (setText(&prefs.dive_computer.device, dc_keys::device.key, value))
		emit deviceChanged(value);
}

void DiveComputerSettings::setDeviceName(const QString &value)
{
	if (setText(&prefs.dive_computer.device_name, dc_keys::device_name.key, value))
		emit deviceNameChanged(value);
}

void DiveComputerSettings::setDownloadMode(int value)
{
	// Declared outside the block so that the result outlives the guard and can be tested once the
	// lock is gone.
	bool changed;
	{
		std::lock_guard<std::mutex> guard(dc_lock);
		changed = update_pref(dc_keys::download_mode, value, group);
	}
	if (changed)
		emit downloadModeChanged(value);
}
