// The OSTC3 family reads and writes each setting by its id: gases and diluents in 4 bytes, setpoints
// in 2, every other setting in one byte. The OSTC 4 takes exactly 4 bytes for every id, its value
// in the first ones, and uses a few ids for settings of its own.
#include "core/configuredivecomputer/settings-codecs.h"

#include <QCoreApplication>

#include <string.h>

#include "core/configuredivecomputer/devicedetails.h"
#include "core/configuredivecomputer/settings-codecs-private.h"
#include "core/download/dclib-import.h"
#include "core/le-bytes.h"
#include "dclib/datetime.h"
#include "dclib/hw_config.h"

namespace
{

constexpr unsigned int VERSION_SIZE = 64;
constexpr int CUSTOMTEXT_MAX = 60;
constexpr unsigned int GAS_ID = 0x10, DIL_ID = 0x15, SP_ID = 0x1A;

// A one-byte setting by id: a number (signed ones read as signed bytes), a flag or an unsigned
// number of the record.
struct Ostc3Setting {
	unsigned char id;
	const char *label;
	int DeviceDetails::*number;
	bool DeviceDetails::*flag;
	unsigned int DeviceDetails::*unumber;
	bool is_signed;
};

constexpr Ostc3Setting number(unsigned char id, const char *label, int DeviceDetails::*field)
{
	return {id, label, field, nullptr, nullptr, false};
}
constexpr Ostc3Setting offset(unsigned char id, const char *label, int DeviceDetails::*field)
{
	return {id, label, field, nullptr, nullptr, true};
}
constexpr Ostc3Setting flag(unsigned char id, const char *label, bool DeviceDetails::*field)
{
	return {id, label, nullptr, field, nullptr, false};
}
constexpr Ostc3Setting unumber(unsigned char id, const char *label, unsigned int DeviceDetails::*field)
{
	return {id, label, nullptr, nullptr, field, false};
}

// In the order of transfer.
const Ostc3Setting ostc3_settings[] = {
    number(32, "dive mode", &DeviceDetails::diveMode),
    number(42, "saturation", &DeviceDetails::saturation),
    number(43, "desaturation", &DeviceDetails::desaturation),
    number(44, "last deco stop", &DeviceDetails::lastDeco),
    number(45, "brightness", &DeviceDetails::brightness),
    number(46, "units", &DeviceDetails::units),
    number(47, "sampling rate", &DeviceDetails::samplingRate),
    number(48, "salinity", &DeviceDetails::salinity),
    number(49, "dive mode colour", &DeviceDetails::diveModeColor),
    number(50, "language", &DeviceDetails::language),
    number(51, "date format", &DeviceDetails::dateFormat),
    number(52, "compass gain", &DeviceDetails::compassGain),
    flag(54, "safety stop", &DeviceDetails::safetyStop),
    number(38, "GF high", &DeviceDetails::gfHigh),
    number(37, "GF low", &DeviceDetails::gfLow),
    number(35, "minimum ppO2", &DeviceDetails::ppO2Min),
    number(34, "maximum ppO2", &DeviceDetails::ppO2Max),
    number(36, "future TTS", &DeviceDetails::futureTTS),
    number(31, "CCR mode", &DeviceDetails::ccrMode),
    number(33, "deco model", &DeviceDetails::decoType),
    number(41, "alternative GF selectable", &DeviceDetails::aGFSelectable),
    number(40, "alternative GF high", &DeviceDetails::aGFHigh),
    number(39, "alternative GF low", &DeviceDetails::aGFLow),
    number(55, "calibration gas", &DeviceDetails::calibrationGas),
    flag(57, "flip screen", &DeviceDetails::flipScreen),
    flag(56, "setpoint fallback", &DeviceDetails::setPointFallback),
    number(58, "left button sensitivity", &DeviceDetails::leftButtonSensitivity),
    number(59, "right button sensitivity", &DeviceDetails::rightButtonSensitivity),
    number(60, "bottom gas consumption", &DeviceDetails::bottomGasConsumption),
    number(61, "deco gas consumption", &DeviceDetails::decoGasConsumption),
    flag(62, "MOD warning", &DeviceDetails::modWarning),
    flag(63, "dynamic ascent rate", &DeviceDetails::dynamicAscendRate),
    flag(64, "graphical speed indicator", &DeviceDetails::graphicalSpeedIndicator),
    flag(65, "always show ppO2", &DeviceDetails::alwaysShowppO2),
    unumber(67, "safety stop length", &DeviceDetails::safetyStopLength),
    unumber(68, "safety stop start depth", &DeviceDetails::safetyStopStartDepth),
    unumber(69, "safety stop end depth", &DeviceDetails::safetyStopEndDepth),
    unumber(70, "safety stop reset depth", &DeviceDetails::safetyStopResetDepth),
    offset(53, "pressure sensor offset", &DeviceDetails::pressureSensorOffset),
    offset(66, "temperature sensor offset", &DeviceDetails::tempSensorOffset),
};
static_assert(sizeof(ostc3_settings) / sizeof(ostc3_settings[0]) == 40, "the OSTC3 has 40 one-byte settings");

const Ostc3Setting ostc4_settings[] = {
    number(32, "dive mode", &DeviceDetails::diveMode),
    number(44, "last deco stop", &DeviceDetails::lastDeco),
    number(45, "brightness", &DeviceDetails::brightness),
    number(46, "units", &DeviceDetails::units),
    number(48, "salinity", &DeviceDetails::salinity),
    number(49, "dive mode colour", &DeviceDetails::diveModeColor),
    number(50, "language", &DeviceDetails::language),
    number(51, "date format", &DeviceDetails::dateFormat),
    flag(54, "safety stop", &DeviceDetails::safetyStop),
    number(38, "GF high", &DeviceDetails::gfHigh),
    number(37, "GF low", &DeviceDetails::gfLow),
    number(35, "minimum ppO2", &DeviceDetails::ppO2Min),
    number(34, "maximum ppO2", &DeviceDetails::ppO2Max),
    number(36, "future TTS", &DeviceDetails::futureTTS),
    number(31, "CCR mode", &DeviceDetails::ccrMode),
    number(33, "deco model", &DeviceDetails::decoType),
    number(40, "alternative GF high", &DeviceDetails::aGFHigh),
    number(39, "alternative GF low", &DeviceDetails::aGFLow),
    number(41, "VPM conservatism", &DeviceDetails::vpmConservatism),
    flag(56, "setpoint fallback", &DeviceDetails::setPointFallback),
    number(58, "button sensitivity", &DeviceDetails::buttonSensitivity),
    number(60, "bottom gas consumption", &DeviceDetails::bottomGasConsumption),
    number(61, "deco gas consumption", &DeviceDetails::decoGasConsumption),
    number(62, "travel gas consumption", &DeviceDetails::travelGasConsumption),
    flag(65, "always show ppO2", &DeviceDetails::alwaysShowppO2),
    unumber(67, "safety stop length", &DeviceDetails::safetyStopLength),
    unumber(68, "safety stop start depth", &DeviceDetails::safetyStopStartDepth),
    offset(53, "pressure sensor offset", &DeviceDetails::pressureSensorOffset),
    offset(66, "temperature sensor offset", &DeviceDetails::tempSensorOffset),
};
static_assert(sizeof(ostc4_settings) / sizeof(ostc4_settings[0]) == 29,
	      "the OSTC 4 has 29 one-value settings");

struct Layout {
	const Ostc3Setting *settings;
	size_t count;
	unsigned int setpoint_size;
	unsigned int value_size;
	unsigned int read_steps, write_steps;
};
const Layout ostc3_layout = {ostc3_settings, 40, 2, 1, 58, 56};
const Layout ostc4_layout = {ostc4_settings, 29, 4, 4, 47, 46};

long long setting_value(const DeviceDetails &d, const Ostc3Setting &s)
{
	if (s.number)
		return d.*s.number;
	if (s.flag)
		return d.*s.flag ? 1 : 0;
	return d.*s.unumber;
}

void set_setting(DeviceDetails &d, const Ostc3Setting &s, unsigned char byte)
{
	if (s.number)
		d.*s.number = s.is_signed ? (int)(signed char)byte : byte;
	else if (s.flag)
		d.*s.flag = byte != 0;
	else
		d.*s.unumber = byte;
}

gas DeviceDetails::*const gases[5] = {&DeviceDetails::gas1, &DeviceDetails::gas2, &DeviceDetails::gas3,
				      &DeviceDetails::gas4, &DeviceDetails::gas5};
gas DeviceDetails::*const dils[5] = {&DeviceDetails::dil1, &DeviceDetails::dil2, &DeviceDetails::dil3,
				     &DeviceDetails::dil4, &DeviceDetails::dil5};
setpoint DeviceDetails::*const setpoints[5] = {&DeviceDetails::sp1, &DeviceDetails::sp2, &DeviceDetails::sp3,
					       &DeviceDetails::sp4, &DeviceDetails::sp5};

dc_status_t read_gases(dc_device_t *device, unsigned int first_id, gas DeviceDetails::*const members[5],
		       DeviceDetails &d, SettingsProgress &progress)
{
	gas read[5];
	for (int i = 0; i < 5; i++) {
		unsigned char value[4] = {0};
		dc_status_t rc = hw_ostc3_device_config_read(device, first_id + i, value, sizeof(value));
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		read[i] = gas(value[0], value[1], value[2], value[3]);
		progress.step();
	}
	for (int i = 0; i < 5; i++)
		d.*members[i] = read[i];
	return DC_STATUS_SUCCESS;
}

dc_status_t write_gases(dc_device_t *device, unsigned int first_id, gas DeviceDetails::*const members[5],
			const DeviceDetails &d, SettingsProgress &progress)
{
	for (int i = 0; i < 5; i++) {
		const gas &g = d.*members[i];
		const unsigned char value[4] = {g.oxygen, g.helium, g.type, g.depth};
		dc_status_t rc = hw_ostc3_device_config_write(device, first_id + i, value, sizeof(value));
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.step();
	}
	return DC_STATUS_SUCCESS;
}

// The settings after the hardware check, both models.
dc_status_t read_settings(dc_device_t *device, DeviceDetails &d, const Layout &layout,
			  dc_event_callback_t progress_cb, void *userdata)
{
	SettingsProgress progress(device, progress_cb, userdata, layout.read_steps);
	progress.step();

	dc_status_t rc = read_gases(device, GAS_ID, gases, d, progress);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	progress.step();
	rc = read_gases(device, DIL_ID, dils, d, progress);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	setpoint sps[5];
	for (int i = 0; i < 5; i++) {
		unsigned char value[4] = {0};
		rc = hw_ostc3_device_config_read(device, SP_ID + i, value, layout.setpoint_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		sps[i] = setpoint(value[0], value[1]);
		progress.step();
	}
	for (int i = 0; i < 5; i++)
		d.*setpoints[i] = sps[i];

	for (size_t i = 0; i < layout.count; i++) {
		const Ostc3Setting &s = layout.settings[i];
		unsigned char value[4] = {0};
		rc = hw_ostc3_device_config_read(device, s.id, value, layout.value_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		set_setting(d, s, value[0]);
		progress.step();
	}

	unsigned char version[VERSION_SIZE] = {0};
	rc = hw_ostc3_device_version(device, version, sizeof(version));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	d.serialNo = QString::number(le16(version));
	if (&layout == &ostc4_layout) {
		unsigned int v = le16(version + 2);
		d.firmwareVersion = QString("%1.%2.%3%4")
					.arg(v / 2048)
					.arg((v / 64) % 32)
					.arg((v / 2) % 32)
					.arg(v & 1 ? " beta" : "");
	} else {
		d.firmwareVersion = QString("%1.%2").arg(version[2]).arg(version[3]);
	}
	const char *text = (const char *)version + 4;
	d.customText = QString::fromUtf8(text, (int)strnlen(text, VERSION_SIZE - 4)).trimmed();
	progress.step();
	return DC_STATUS_SUCCESS;
}

dc_status_t write_settings(dc_device_t *device, const DeviceDetails &d, const Layout &layout,
			   dc_event_callback_t progress_cb, void *userdata)
{
	bool ostc4 = &layout == &ostc4_layout;
	QString problem = ostc3_write_problem(&d, ostc4);
	if (!problem.isEmpty())
		return refuse_settings_write(problem);

	SettingsProgress progress(device, progress_cb, userdata, layout.write_steps);
	dc_status_t rc = write_gases(device, GAS_ID, gases, d, progress);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	for (int i = 0; i < 5; i++) {
		const setpoint &sp = d.*setpoints[i];
		const unsigned char value[4] = {sp.sp, sp.depth, 0, 0};
		rc = hw_ostc3_device_config_write(device, SP_ID + i, value, layout.setpoint_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.step();
	}
	rc = write_gases(device, DIL_ID, dils, d, progress);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	rc = hw_ostc3_device_customtext(device, d.customText.toUtf8().constData());
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	if (ostc4)
		progress.step();

	for (size_t i = 0; i < layout.count; i++) {
		const Ostc3Setting &s = layout.settings[i];
		const unsigned char value[4] = {(unsigned char)(setting_value(d, s) & 0xFF), 0, 0, 0};
		rc = hw_ostc3_device_config_write(device, s.id, value, layout.value_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.step();
	}

	if (d.syncTime) {
		dc_datetime_t now = {};
		dc_datetime_localtime(&now, dc_datetime_now());
		rc = dc_device_timesync(device, &now);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	progress.step();
	return DC_STATUS_SUCCESS;
}

} // namespace

QString ostc3_write_problem(const DeviceDetails *details, bool ostc4)
{
	const DeviceDetails &d = *details;
	int text_bytes = d.customText.toUtf8().size();
	if (text_bytes > CUSTOMTEXT_MAX)
		return QCoreApplication::translate(
			   "DeviceDetails",
			   "The custom text takes %1 bytes; this dive computer shows at most "
			   "%2. Nothing was written.")
		    .arg(text_bytes)
		    .arg(CUSTOMTEXT_MAX);
	const Layout &layout = ostc4 ? ostc4_layout : ostc3_layout;
	for (size_t i = 0; i < layout.count; i++) {
		const Ostc3Setting &s = layout.settings[i];
		QString problem = s.is_signed
				      ? settings_range_problem({s.label, setting_value(d, s), -128, 127})
				      : settings_range_problem({s.label, setting_value(d, s), 0, 255});
		if (!problem.isEmpty())
			return problem;
	}
	return QString();
}

dc_status_t read_ostc3_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata)
{
	unsigned char hardware = 0;
	dc_status_t rc = hw_ostc3_device_hardware(device, &hardware, 1);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	dc_descriptor_t *descriptor = get_descriptor(DC_FAMILY_HW_OSTC3, hardware);
	if (!descriptor)
		return DC_STATUS_UNSUPPORTED;
	m_deviceDetails->model = QString::fromUtf8(dc_descriptor_get_product(descriptor));
	dc_descriptor_free(descriptor);
	if (m_deviceDetails->model == "OSTC 4")
		return read_ostc4_settings(device, m_deviceDetails, progress_cb, userdata);
	return read_settings(device, *m_deviceDetails, ostc3_layout, progress_cb, userdata);
}

dc_status_t read_ostc4_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata)
{
	return read_settings(device, *m_deviceDetails, ostc4_layout, progress_cb, userdata);
}

dc_status_t write_ostc3_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				 dc_event_callback_t progress_cb, void *userdata)
{
	return write_settings(device, *m_deviceDetails, ostc3_layout, progress_cb, userdata);
}

dc_status_t write_ostc4_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				 dc_event_callback_t progress_cb, void *userdata)
{
	return write_settings(device, *m_deviceDetails, ostc4_layout, progress_cb, userdata);
}
