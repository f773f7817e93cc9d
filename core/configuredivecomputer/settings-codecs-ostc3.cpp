// The OSTC3 family reads and writes each setting by its id: gases and diluents in 4 bytes, setpoints
// in 2, every other setting in one byte. The OSTC 4 takes exactly 4 bytes for every id, its value
// in the first ones, and uses a few ids for settings of its own.
#include "core/configuredivecomputer/settings-codecs.h"

#include <QCoreApplication>

#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/configuredivecomputer/devicedetails.h"
#include "core/configuredivecomputer/settings-codecs-private.h"
#include "core/download/dclib-import.h"
#include "core/le-bytes.h"
#include "dclib/datetime.h"
#include "dclib/hw_config.h"

namespace
{

// Two bytes of serial number, two of firmware version and up to 60 of custom text; CUSTOMTEXT_MAX
// below is what is left after the first four.
constexpr unsigned int VERSION_SIZE = 64;
constexpr int CUSTOMTEXT_MAX = 60;
// Each block takes five consecutive ids: gases 16 to 20, diluents 21 to 25, setpoints 26 to 30.
// The one-value settings follow from 31 on.
constexpr unsigned int GAS_ID = 0x10, DIL_ID = 0x15, SP_ID = 0x1A;

// A one-value setting by id; signed ones are read as signed bytes.
struct Ostc3Setting {
	unsigned char id;
	const char *label;
	RecordField field;
	bool is_signed = false;
};

const Ostc3Setting ostc3_settings[] = {
    {32, "dive mode", &DeviceDetails::diveMode},
    {42, "saturation", &DeviceDetails::saturation},
    {43, "desaturation", &DeviceDetails::desaturation},
    {44, "last deco stop", &DeviceDetails::lastDeco},
    {45, "brightness", &DeviceDetails::brightness},
    {46, "units", &DeviceDetails::units},
    {47, "sampling rate", &DeviceDetails::samplingRate},
    {48, "salinity", &DeviceDetails::salinity},
    {49, "dive mode colour", &DeviceDetails::diveModeColor},
    {50, "language", &DeviceDetails::language},
    {51, "date format", &DeviceDetails::dateFormat},
    {52, "compass gain", &DeviceDetails::compassGain},
    {54, "safety stop", &DeviceDetails::safetyStop},
    {38, "GF high", &DeviceDetails::gfHigh},
    {37, "GF low", &DeviceDetails::gfLow},
    {35, "minimum ppO2", &DeviceDetails::ppO2Min},
    {34, "maximum ppO2", &DeviceDetails::ppO2Max},
    {36, "future TTS", &DeviceDetails::futureTTS},
    {31, "CCR mode", &DeviceDetails::ccrMode},
    {33, "deco model", &DeviceDetails::decoType},
    {41, "alternative GF selectable", &DeviceDetails::aGFSelectable},
    {40, "alternative GF high", &DeviceDetails::aGFHigh},
    {39, "alternative GF low", &DeviceDetails::aGFLow},
    {55, "calibration gas", &DeviceDetails::calibrationGas},
    {57, "flip screen", &DeviceDetails::flipScreen},
    {56, "setpoint fallback", &DeviceDetails::setPointFallback},
    {58, "left button sensitivity", &DeviceDetails::leftButtonSensitivity},
    {59, "right button sensitivity", &DeviceDetails::rightButtonSensitivity},
    {60, "bottom gas consumption", &DeviceDetails::bottomGasConsumption},
    {61, "deco gas consumption", &DeviceDetails::decoGasConsumption},
    {62, "MOD warning", &DeviceDetails::modWarning},
    {63, "dynamic ascent rate", &DeviceDetails::dynamicAscendRate},
    {64, "graphical speed indicator", &DeviceDetails::graphicalSpeedIndicator},
    {65, "always show ppO2", &DeviceDetails::alwaysShowppO2},
    {67, "safety stop length", &DeviceDetails::safetyStopLength},
    {68, "safety stop start depth", &DeviceDetails::safetyStopStartDepth},
    {69, "safety stop end depth", &DeviceDetails::safetyStopEndDepth},
    {70, "safety stop reset depth", &DeviceDetails::safetyStopResetDepth},
    {53, "pressure sensor offset", &DeviceDetails::pressureSensorOffset, true},
    {66, "temperature sensor offset", &DeviceDetails::tempSensorOffset, true},
};
static_assert(sizeof(ostc3_settings) / sizeof(ostc3_settings[0]) == 40, "the OSTC3 has 40 one-byte settings");

// The OSTC 4 reads a subset in an order of its own, and takes three ids for settings of its own.
const unsigned char ostc4_order[] = {32, 44, 45, 46, 48, 49, 50, 51, 54, 38, 37, 35, 34, 36, 31,
				     33, 40, 39, 41, 56, 58, 60, 61, 62, 65, 67, 68, 53, 66};
// These replace the entries of ostc3_settings with the same ids: id 41 is the alternative GF
// switch on an OSTC3 but VPM conservatism here.
const Ostc3Setting ostc4_own[] = {
    {41, "VPM conservatism", &DeviceDetails::vpmConservatism},
    {58, "button sensitivity", &DeviceDetails::buttonSensitivity},
    {62, "travel gas consumption", &DeviceDetails::travelGasConsumption},
};

// Builds the OSTC 4 list by looking each id up in ostc4_own first and then in ostc3_settings. Each
// id in ostc4_order must be in one of the two, because a failed second search would dereference
// the end of the table.
std::vector<Ostc3Setting> ostc4_settings()
{
	std::vector<Ostc3Setting> settings;
	for (unsigned char id : ostc4_order) {
		auto by_id = [id](const Ostc3Setting &s) { return s.id == id; };
		auto own = std::find_if(std::begin(ostc4_own), std::end(ostc4_own), by_id);
		settings.push_back(
		    own != std::end(ostc4_own)
			? *own
			: *std::find_if(std::begin(ostc3_settings), std::end(ostc3_settings), by_id));
	}
	return settings;
}

// The differences between the two models, so that read_settings and write_settings serve both. The
// OSTC 4 is recognised by the address of its layout: pass ostc4_layout by reference, since a copy
// would be treated as an OSTC3.
struct Layout {
	std::vector<Ostc3Setting> settings;
	unsigned int setpoint_size;
	unsigned int value_size;
	unsigned int read_steps, write_steps;
};
// Reading takes 58 steps: 1 at the start, 5 gases, 1 between, 5 diluents, 5 setpoints, 40 settings
// and 1 for the version. Writing takes 56: 15 slots, 40 settings and 1 for the clock.
const Layout ostc3_layout = {{std::begin(ostc3_settings), std::end(ostc3_settings)}, 2, 1, 58, 56};
// With 29 settings, reading takes 18 + 29 = 47 steps; writing takes 15 + 29 + 2 = 46, as the
// custom text counts as a step here. The list is built at program start and needs the tables above
// it.
const Layout ostc4_layout = {ostc4_settings(), 4, 4, 47, 46};

gas DeviceDetails::*const gases[5] = {&DeviceDetails::gas1, &DeviceDetails::gas2, &DeviceDetails::gas3,
				      &DeviceDetails::gas4, &DeviceDetails::gas5};
gas DeviceDetails::*const dils[5] = {&DeviceDetails::dil1, &DeviceDetails::dil2, &DeviceDetails::dil3,
				     &DeviceDetails::dil4, &DeviceDetails::dil5};
setpoint DeviceDetails::*const setpoints[5] = {&DeviceDetails::sp1, &DeviceDetails::sp2, &DeviceDetails::sp3,
					       &DeviceDetails::sp4, &DeviceDetails::sp5};

dc_status_t read_gases(dc_device_t *device, unsigned int first_id, gas DeviceDetails::*const members[5],
		       DeviceDetails &d, SettingsProgress &progress)
{
	// Collected apart and copied only when all five have arrived, so a failure leaves the record's
	// slots as they were.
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
		// Room for 4 bytes because the OSTC 4 is asked for four and the OSTC3 for two; only the
		// first two are used.
		unsigned char value[4] = {0};
		rc = hw_ostc3_device_config_read(device, SP_ID + i, value, layout.setpoint_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		sps[i] = setpoint(value[0], value[1]);
		progress.step();
	}
	for (int i = 0; i < 5; i++)
		d.*setpoints[i] = sps[i];

	// Unlike the slots above, each setting goes into the record at once, so a failure here leaves
	// it partly updated.
	for (const Ostc3Setting &s : layout.settings) {
		unsigned char value[4] = {0};
		rc = hw_ostc3_device_config_read(device, s.id, value, layout.value_size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// The byte 0xFB is -5 for the two sensor offsets and 251 for a plain number; flags turn
		// true on any non-zero byte.
		s.field.set(d, s.is_signed ? (signed char)value[0] : value[0]);
		progress.step();
	}

	unsigned char version[VERSION_SIZE] = {0};
	rc = hw_ostc3_device_version(device, version, sizeof(version));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	d.serialNo = QString::number(le16(version));
	if (&layout == &ostc4_layout) {
		// The OSTC 4 packs its version into 16 bits: 5 for each of three numbers and the lowest
		// for beta. 2375 gives 2375 / 2048 = 1, 37 % 32 = 5 and 1187 % 32 = 3 with the last bit
		// set, so "1.5.3 beta".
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
	// The text may fill all 60 bytes without a closing zero, so the length is bounded. trimmed()
	// also takes blanks off the front.
	d.customText = QString::fromUtf8(text, (int)strnlen(text, VERSION_SIZE - 4)).trimmed();
	progress.step();
	return DC_STATUS_SUCCESS;
}

dc_status_t write_settings(dc_device_t *device, const DeviceDetails &d, const Layout &layout,
			   dc_event_callback_t progress_cb, void *userdata)
{
	bool ostc4 = &layout == &ostc4_layout;
	// Everything is checked before the first write. After that nothing is undone: a failure leaves
	// the device with the settings sent so far.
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
	// write_steps counts the text for the OSTC 4 only; a step here for the OSTC3 would make 57 of
	// 56.
	if (ostc4)
		progress.step();

	for (const Ostc3Setting &s : layout.settings) {
		// The mask turns a signed offset into its byte, -5 into 251 (0xFB), which read_settings
		// turns back. The range check made sure that no other bits are lost.
		const unsigned char value[4] = {(unsigned char)(s.field.get(d) & 0xFF), 0, 0, 0};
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
	// The limit counts UTF-8 bytes, not characters: 31 letters of two bytes each make 62 and are
	// refused. The text is not shortened here as it is for the first OSTC models.
	int text_bytes = d.customText.toUtf8().size();
	if (text_bytes > CUSTOMTEXT_MAX)
		return QCoreApplication::translate(
			   "DeviceDetails",
			   "The custom text takes %1 bytes; this dive computer shows at most "
			   "%2. Nothing was written.")
		    .arg(text_bytes)
		    .arg(CUSTOMTEXT_MAX);
	// Only the settings this model is sent are checked, so a VPM conservatism of 300 stops a write
	// to an OSTC 4 but not to an OSTC3.
	const Layout &layout = ostc4 ? ostc4_layout : ostc3_layout;
	for (const Ostc3Setting &s : layout.settings) {
		QString problem = s.is_signed ? settings_range_problem({s.label, s.field.get(d), -128, 127})
					      : settings_range_problem({s.label, s.field.get(d), 0, 255});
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
	// The hardware byte, not the caller, decides the layout: a device that turns out to be an OSTC
	// 4 is read as one even through this function. The write functions make no such check; their
	// caller picks the model.
	if (m_deviceDetails->model == "OSTC 4")
		return read_ostc4_settings(device, m_deviceDetails, progress_cb, userdata);
	return read_settings(device, *m_deviceDetails, ostc3_layout, progress_cb, userdata);
}

// Asks for no hardware byte and leaves the model field alone; read_ostc3_settings has filled it
// when it calls this.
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
