// The first Heinrichs Weikamp computers keep their settings in three EEPROM banks of 256 bytes, read
// and written whole; custom functions sit in 4-byte members in the upper half of each bank.
#include "core/configuredivecomputer/settings-codecs.h"

#include <QCoreApplication>

#include <string.h>

#include "core/configuredivecomputer/devicedetails.h"
#include "core/configuredivecomputer/settings-codecs-private.h"
#include "core/le-bytes.h"
#include "dclib/datetime.h"
#include "dclib/hw_config.h"

namespace
{

constexpr unsigned int BANK_SIZE = 256;
constexpr int GAS_FIRST = 33;  // number (1-5) of the first gas
constexpr int DIL_FIRST = 115; // number (1-5) of the first diluent
constexpr int TEXT_SET = 64;   // 1 when a custom text is set
constexpr int TEXT = 65;       // the text, ended by '}'
constexpr int TEXT_MAX = 23;   // bytes of text the display takes
constexpr int TEXT_END = 89;   // zeroed before reading, so a text without '}' still ends
constexpr int MAX_CF = 92;     // highest custom function the firmware knows

// A custom function of the record and its number.
struct OstcCf {
	// Its quotient by 32 picks the bank, its remainder the 4-byte member: 56 is member 24 of bank
	// 1.
	int cf;
	const char *label;
	RecordField field;
};

// Reading, writing and the range check all run over this table, so one new line here adds a
// setting to all three. The order only decides which bad value is reported first.
const OstcCf ostc_cfs[] = {
    {11, "saturation", &DeviceDetails::saturation},
    {12, "desaturation", &DeviceDetails::desaturation},
    {17, "minimum ppO2", &DeviceDetails::ppO2Min},
    {18, "maximum ppO2", &DeviceDetails::ppO2Max},
    {20, "sampling rate", &DeviceDetails::samplingRate},
    {29, "last deco stop", &DeviceDetails::lastDeco},
    {32, "GF low", &DeviceDetails::gfLow},
    {33, "GF high", &DeviceDetails::gfHigh},
    {56, "bottom gas consumption", &DeviceDetails::bottomGasConsumption},
    {57, "deco gas consumption", &DeviceDetails::decoGasConsumption},
    {58, "future TTS", &DeviceDetails::futureTTS},
    {60, "graphical speed indicator", &DeviceDetails::graphicalSpeedIndicator},
    {65, "safety stop", &DeviceDetails::safetyStop},
    {67, "alternative GF low", &DeviceDetails::aGFLow},
    {68, "alternative GF high", &DeviceDetails::aGFHigh},
    {69, "alternative GF selectable", &DeviceDetails::aGFSelectable},
    {70, "safety stop length", &DeviceDetails::safetyStopLength},
    {71, "safety stop start depth", &DeviceDetails::safetyStopStartDepth},
    {72, "safety stop end depth", &DeviceDetails::safetyStopEndDepth},
    {73, "safety stop reset depth", &DeviceDetails::safetyStopResetDepth},
};

void read_cfs(DeviceDetails &d, const unsigned char bank_data[], unsigned int bank)
{
	for (const OstcCf &c : ostc_cfs) {
		if ((unsigned int)c.cf / 32 != bank)
			continue;
		c.field.set(d, read_ostc_cf(bank_data, c.cf));
	}
}

void write_cfs(const DeviceDetails &d, unsigned char bank_data[], unsigned int bank, int max_cf)
{
	for (const OstcCf &c : ostc_cfs) {
		// The cast loses nothing, because ostc_write_problem has already refused values outside 0
		// to 65535.
		if ((unsigned int)c.cf / 32 == bank)
			write_ostc_cf(bank_data, c.cf, max_cf, (unsigned int)c.field.get(d));
	}
}

gas DeviceDetails::*const gases[5] = {&DeviceDetails::gas1, &DeviceDetails::gas2, &DeviceDetails::gas3,
				      &DeviceDetails::gas4, &DeviceDetails::gas5};
gas DeviceDetails::*const dils[5] = {&DeviceDetails::dil1, &DeviceDetails::dil2, &DeviceDetails::dil3,
				     &DeviceDetails::dil4, &DeviceDetails::dil5};
setpoint DeviceDetails::*const setpoints[3] = {&DeviceDetails::sp1, &DeviceDetails::sp2, &DeviceDetails::sp3};

// The number (1-5) of the first slot marked 2, or 1 when none is.
unsigned char first_marked(const DeviceDetails &d, gas DeviceDetails::*const members[5])
{
	for (int i = 0; i < 5; i++) {
		if ((d.*members[i]).type == 2)
			return (unsigned char)(i + 1);
	}
	return 1;
}

void read_bank0(DeviceDetails &d, unsigned char data[])
{
	d.serialNo = QString::number(le16(data));
	d.numberOfDives = le16(data + 2);
	for (int i = 0; i < 5; i++) {
		gas &g = d.*gases[i];
		// Bit i of byte 27 tells whether gas i + 1 is on, and the first gas then overrides it:
		// with byte 27 at 5 and byte 33 at 3, gas 1 gets type 1, gas 3 type 2 and the others 0.
		g = gas(data[6 + 4 * i], data[7 + 4 * i], (data[27] >> i) & 1, data[28 + i]);
		if (data[GAS_FIRST] == i + 1)
			g.type = 2;
	}
	d.salinity = data[26];
	d.decoType = data[34];
	for (int i = 0; i < 3; i++)
		d.*setpoints[i] = setpoint(data[36 + i], 0);
	d.dateFormat = data[91];
	for (int i = 0; i < 5; i++) {
		// Diluents get no on bit here: one is the first or its type is 0, so a type of 1 does not
		// survive a write and a read.
		d.*dils[i] = gas(data[97 + 4 * i], data[98 + 4 * i], data[DIL_FIRST] == i + 1 ? 2 : 0, 0);
	}
	read_cfs(d, data, 0);
	if (data[TEXT_SET] == 1) {
		// This changes the caller's buffer, which the read path can afford as it does not write
		// the bank back. A text of full length has its '}' at 88, so the loop stops at 89 at the
		// latest.
		data[TEXT_END] = 0;
		const char *text = (const char *)data + TEXT;
		int length = 0;
		while (text[length] != '}' && text[length] != 0)
			length++;
		d.customText = QString::fromUtf8(text, length);
	}
}

void write_bank0(const DeviceDetails &d, unsigned char data[])
{
	unsigned char on = 0;
	for (int i = 0; i < 5; i++) {
		const gas &g = d.*gases[i];
		data[6 + 4 * i] = g.oxygen;
		data[7 + 4 * i] = g.helium;
		data[28 + i] = g.depth;
		if (g.type != 0)
			on |= 1 << i;
	}
	data[26] = (unsigned char)d.salinity;
	data[27] = on;
	data[GAS_FIRST] = first_marked(d, gases);
	data[34] = (unsigned char)d.decoType;
	for (int i = 0; i < 3; i++)
		data[36 + i] = (d.*setpoints[i]).sp;

	// An empty text only clears the flag; the old bytes stay but are no longer read.
	if (d.customText.isEmpty()) {
		data[TEXT_SET] = 0;
	} else {
		// Whole characters only, padded with blanks; the '}' right after the text's last byte.
		QByteArray text = utf8_cut(d.customText, TEXT_MAX);
		data[TEXT_SET] = 1;
		memset(data + TEXT, ' ', TEXT_MAX);
		memcpy(data + TEXT, text.constData(), text.size());
		// A text of 5 bytes puts the '}' at 70; one of the full 23 puts it at 88, just before
		// TEXT_END.
		data[TEXT + text.size()] = '}';
	}

	data[91] = (unsigned char)d.dateFormat;
	for (int i = 0; i < 5; i++) {
		data[97 + 4 * i] = (d.*dils[i]).oxygen;
		data[98 + 4 * i] = (d.*dils[i]).helium;
	}
	data[DIL_FIRST] = first_marked(d, dils);
	write_cfs(d, data, 0, data[MAX_CF]);
}

dc_status_t read_bank(dc_device_t *device, unsigned int bank, unsigned char data[],
		      SettingsProgress &progress)
{
	dc_status_t rc = hw_ostc_device_eeprom_read(device, bank, data, BANK_SIZE);
	if (rc == DC_STATUS_SUCCESS)
		progress.step();
	return rc;
}

} // namespace

unsigned int read_ostc_cf(const unsigned char data[], int cf)
{
	return le16(data + 130 + 4 * (cf % 32));
}

void write_ostc_cf(unsigned char data[], int cf, int max_CF, unsigned int value)
{
	if (cf > max_CF)
		return;
	// The value takes the last two bytes of its member, low byte first: 300 is stored as 0x2C,
	// 0x01. The first two bytes stay as read.
	data[130 + 4 * (cf % 32)] = value & 0xFF;
	data[131 + 4 * (cf % 32)] = (value >> 8) & 0xFF;
}

// The checks touch no device. Gas and setpoint values need none, being single bytes already; a
// text that is too long is not refused but cut in write_bank0.
QString ostc_write_problem(const DeviceDetails *details)
{
	const DeviceDetails &d = *details;
	// '}' ends the text on the device, so one inside it would cut the text short on the next read.
	if (d.customText.contains(QLatin1Char('}')))
		return QCoreApplication::translate(
		    "DeviceDetails", "The custom text cannot contain \"}\" on this dive computer. "
				     "Nothing was written.");
	QString problem = settings_range_problem({{"salinity", d.salinity, 0, 255},
						  {"deco model", d.decoType, 0, 255},
						  {"date format", d.dateFormat, 0, 255}});
	for (const OstcCf &c : ostc_cfs) {
		if (problem.isEmpty())
			problem = settings_range_problem({c.label, c.field.get(d), 0, 65535});
	}
	return problem;
}

dc_status_t read_ostc_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
			       dc_event_callback_t progress_cb, void *userdata)
{
	SettingsProgress progress(device, progress_cb, userdata, 3);
	unsigned char data[BANK_SIZE] = {0};
	// The banks share one buffer, so each is converted before the next read replaces it. When a
	// later bank fails, the record keeps what the earlier ones filled in.
	for (unsigned int bank = 0; bank < 3; bank++) {
		dc_status_t rc = read_bank(device, bank, data, progress);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (bank == 0) {
			read_bank0(*m_deviceDetails, data);
		} else {
			if (bank == 1)
				m_deviceDetails->firmwareVersion = QString("%1.%2").arg(data[1]).arg(data[2]);
			read_cfs(*m_deviceDetails, data, bank);
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t write_ostc_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata)
{
	// Checked before the first read, so a refused record leaves the device untouched.
	QString problem = ostc_write_problem(m_deviceDetails);
	if (!problem.isEmpty())
		return refuse_settings_write(problem);

	// Seven steps: a read and a write for each of the three banks and one for the clock, counted
	// even when it is not set.
	SettingsProgress progress(device, progress_cb, userdata, 7);
	unsigned char data[BANK_SIZE] = {0};
	int max_cf = 0;
	for (unsigned int bank = 0; bank < 3; bank++) {
		// Each bank is read first because it is written whole: bytes the record does not cover
		// must go back unchanged.
		dc_status_t rc = read_bank(device, bank, data, progress);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (bank == 0) {
			// The limit is taken from bank 0 only, and the next read overwrites the buffer, so it
			// is kept aside for banks 1 and 2.
			max_cf = data[MAX_CF];
			write_bank0(*m_deviceDetails, data);
		} else {
			write_cfs(*m_deviceDetails, data, bank, max_cf);
		}
		// Banks already written stay written if a later one fails.
		rc = hw_ostc_device_eeprom_write(device, bank, data, sizeof(data));
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.step();
	}

	dc_status_t rc = DC_STATUS_SUCCESS;
	if (m_deviceDetails->syncTime) {
		dc_datetime_t now = {};
		dc_datetime_localtime(&now, dc_datetime_now());
		now.timezone = DC_TIMEZONE_NONE;
		rc = dc_device_timesync(device, &now);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	progress.step();
	return rc;
}
