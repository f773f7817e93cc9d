// The Suunto Vyper family keeps its settings at fixed addresses of its memory, numbers big-endian,
// depths in 1/128 feet.
#include "core/configuredivecomputer/settings-codecs.h"

#include <QCoreApplication>

#include <math.h>
#include <string.h>

#include "core/be-bytes.h"
#include "core/configuredivecomputer/devicedetails.h"
#include "core/configuredivecomputer/settings-codecs-private.h"
#include "core/download/dclib-import.h"

namespace
{

constexpr unsigned int MAX_DEPTH = 0x1E, TOTAL_TIME = 0x20, NUMBER_OF_DIVES = 0x22, MODEL = 0x24,
		       FIRMWARE = 0x25, SERIAL = 0x26, CUSTOM_TEXT = 0x2C, SAMPLING_RATE = 0x53,
		       ALTITUDE_SAFETY = 0x54, TIME_FORMAT = 0x60, UNITS = 0x62, DIVE_MODE = 0x63,
		       LIGHT = 0x64, ALARM_FLAGS = 0x65, ALARM_TIME = 0x66, ALARM_DEPTH = 0x68;
constexpr int CUSTOM_TEXT_SIZE = 30;

int depth_mm(unsigned int value)
{
	// 304.8 mm to the foot, and the shift divides by 128: 100 is 30480 >> 7 = 238 mm, 12800 (100
	// feet) is 30480 mm. The remainder is dropped, which is what depth_value has to make good.
	return (int)(lrint(304.8 * value) >> 7);
}

// Truncation alone lands one below the device value a depth was read from, so every write of
// unchanged settings would raise the alarm a little; a depth the device can hold exactly is
// written as that value.
long long depth_value(int mm)
{
	long long value = (long long)(mm * 0.00328084 * 128);
	// For 238 mm the product is 99.95 and truncates to 99; depth_mm(100) is 238 again, so 100 is
	// returned. The bound keeps the result within 16 bits.
	if (value >= 0 && value < 65535 && depth_mm((unsigned int)value + 1) == mm)
		return value + 1;
	return value;
}

bool is_stinger(const DeviceDetails &d)
{
	return d.model == "Stinger";
}

// The Stinger keeps its alarm time in seconds, the record in minutes: 5 minutes become 300.
long long alarm_time_value(const DeviceDetails &d)
{
	return is_stinger(d) ? (long long)d.alarmTime * 60 : d.alarmTime;
}

// Reads size bytes at address into value and converts them into the record.
void store(DeviceDetails &d, unsigned int address, const unsigned char value[])
{
	// An address without a case is ignored, so a new entry in read_fields needs one here too.
	switch (address) {
	case MAX_DEPTH:
		d.maxDepth = depth_mm(be16(value));
		break;
	case TOTAL_TIME:
		d.totalTime = be16(value);
		break;
	case NUMBER_OF_DIVES:
		d.numberOfDives = be16(value);
		break;
	case FIRMWARE:
		d.firmwareVersion = QString::number(value[0]) + ".0.0";
		break;
	case SERIAL:
		// Each byte holds two decimal digits: 12, 34, 56 and 78 give 12345678. A leading zero of
		// the first byte is lost.
		d.serialNo =
		    QString::number(value[0] * 1000000 + value[1] * 10000 + value[2] * 100 + value[3]);
		break;
	case CUSTOM_TEXT: {
		// The device pads with blanks; the diver's text ends before them.
		const char *text = (const char *)value;
		QString s = QString::fromUtf8(text, (int)strnlen(text, CUSTOM_TEXT_SIZE));
		while (s.endsWith(QLatin1Char(' ')))
			s.chop(1);
		d.customText = s;
		break;
	}
	case SAMPLING_RATE:
		d.samplingRate = value[0];
		break;
	case ALTITUDE_SAFETY:
		// Two settings share the byte: 0x09 is altitude 1 and personal safety 2.
		d.altitude = value[0] & 0x03;
		d.personalSafety = (value[0] >> 2) & 0x03;
		break;
	case TIME_FORMAT:
		d.timeFormat = value[0] & 0x01;
		break;
	case UNITS:
		d.units = value[0] & 0x01;
		break;
	case DIVE_MODE:
		d.diveMode = value[0] & 0x03;
		break;
	case LIGHT:
		d.light = value[0] & 0x7F;
		d.lightEnabled = (value[0] & 0x80) != 0;
		break;
	case ALARM_FLAGS:
		d.alarmTimeEnabled = (value[0] & 0x01) != 0;
		d.alarmDepthEnabled = (value[0] & 0x02) != 0;
		break;
	case ALARM_TIME:
		// Relies on the model being in the record already, which is why the model byte is read
		// first. Seconds beyond a whole minute are dropped: 90 becomes 1.
		d.alarmTime = is_stinger(d) ? be16(value) / 60 : be16(value);
		break;
	case ALARM_DEPTH:
		d.alarmDepth = depth_mm(be16(value));
		break;
	}
}

struct VyperField {
	unsigned int address;
	unsigned int size;
};

// After the model byte and the maximum depth, a step before each of these.
const VyperField read_fields[] = {
    {TOTAL_TIME, 2},	{NUMBER_OF_DIVES, 2}, {FIRMWARE, 1},	{SERIAL, 4},	  {CUSTOM_TEXT, 30},
    {SAMPLING_RATE, 1}, {ALTITUDE_SAFETY, 1}, {TIME_FORMAT, 1}, {UNITS, 1},	  {DIVE_MODE, 1},
    {LIGHT, 1},		{ALARM_FLAGS, 1},     {ALARM_TIME, 2},	{ALARM_DEPTH, 2},
};

dc_status_t read_field(dc_device_t *device, DeviceDetails &d, unsigned int address, unsigned int size)
{
	// The text is the longest field; a larger size would run past this buffer. The record changes
	// only when the read succeeds.
	unsigned char value[CUSTOM_TEXT_SIZE] = {0};
	dc_status_t rc = dc_device_read(device, address, value, size);
	if (rc == DC_STATUS_SUCCESS)
		store(d, address, value);
	return rc;
}

} // namespace

QString vyper_write_problem(const DeviceDetails *details)
{
	const DeviceDetails &d = *details;
	// The model decides the unit of the alarm time, so without it the value to write cannot be
	// worked out.
	if (d.model.isEmpty())
		return QCoreApplication::translate(
		    "DeviceDetails", "The dive computer model is not known: read the settings from the "
				     "dive computer first. Nothing was written.");
	// The ranges match the bits each field has, so the masks in write_suunto_vyper_settings change
	// no accepted value. The upper alarm limits are 1092 minutes for a Stinger, which is 65520
	// seconds, and 156055 mm.
	return settings_range_problem({
	    {"sampling rate", d.samplingRate, 0, 255},
	    {"altitude", d.altitude, 0, 3},
	    {"personal safety", d.personalSafety, 0, 3},
	    {"time format", d.timeFormat, 0, 1},
	    {"units", d.units, 0, 1},
	    {"dive mode", d.diveMode, 0, 3},
	    {"light", d.light, 0, 127},
	    {is_stinger(d) ? "alarm time in minutes" : "alarm time", d.alarmTime, 0,
	     is_stinger(d) ? 65535 / 60 : 65535},
	    {"alarm depth in millimetres", d.alarmDepth, 0, depth_mm(65535)},
	});
}

dc_status_t read_suunto_vyper_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				       dc_event_callback_t progress_cb, void *userdata)
{
	DeviceDetails &d = *m_deviceDetails;
	// One step after the model, one before each of the 14 fields in read_fields and one at the
	// end; the maximum depth has none of its own.
	SettingsProgress progress(device, progress_cb, userdata, 16);
	unsigned char model = 0;
	// A failed read here does not end the run: the record keeps the model it had, and if that is
	// empty a later write is refused. An unknown model byte does end it.
	if (dc_device_read(device, MODEL, &model, 1) == DC_STATUS_SUCCESS) {
		dc_descriptor_t *descriptor = get_descriptor(DC_FAMILY_SUUNTO_VYPER, model);
		if (!descriptor)
			return DC_STATUS_UNSUPPORTED;
		d.model = QString::fromUtf8(dc_descriptor_get_product(descriptor));
		dc_descriptor_free(descriptor);
	}
	progress.step();

	dc_status_t rc = read_field(device, d, MAX_DEPTH, 2);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	for (const VyperField &f : read_fields) {
		progress.step();
		rc = read_field(device, d, f.address, f.size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	progress.step();
	return DC_STATUS_SUCCESS;
}

dc_status_t write_suunto_vyper_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
					dc_event_callback_t progress_cb, void *userdata)
{
	const DeviceDetails &d = *m_deviceDetails;
	if (d.model.isEmpty())
		return DC_STATUS_UNSUPPORTED;
	QString problem = vyper_write_problem(m_deviceDetails);
	if (!problem.isEmpty())
		return refuse_settings_write(problem);

	// The field is sent whole, so blanks overwrite what is left of a longer old text and an empty
	// text clears it. utf8_cut shortens a long one without splitting a character.
	unsigned char text[CUSTOM_TEXT_SIZE];
	memset(text, ' ', sizeof(text));
	QByteArray utf8 = utf8_cut(d.customText, CUSTOM_TEXT_SIZE);
	memcpy(text, utf8.constData(), utf8.size());
	unsigned int alarm_time = (unsigned int)alarm_time_value(d);
	unsigned int alarm_depth = (unsigned int)depth_value(d.alarmDepth);
	const unsigned char sampling_rate = (unsigned char)d.samplingRate;
	const unsigned char altitude_safety =
	    (unsigned char)((d.personalSafety & 0x03) << 2 | (d.altitude & 0x03));
	const unsigned char time_format = (unsigned char)(d.timeFormat & 0x01);
	const unsigned char units = (unsigned char)(d.units & 0x01);
	const unsigned char dive_mode = (unsigned char)(d.diveMode & 0x03);
	const unsigned char light = (unsigned char)((d.light & 0x7F) | (d.lightEnabled ? 0x80 : 0));
	const unsigned char alarm_flags =
	    (unsigned char)((d.alarmTimeEnabled ? 0x01 : 0) | (d.alarmDepthEnabled ? 0x02 : 0));
	const unsigned char alarm_time_bytes[2] = {(unsigned char)(alarm_time >> 8),
						   (unsigned char)alarm_time};
	const unsigned char alarm_depth_bytes[2] = {(unsigned char)(alarm_depth >> 8),
						    (unsigned char)alarm_depth};

	// The entries point at the locals above, which must outlive the loop. Read-only values such as
	// the serial number and the dive count are not in the list.
	struct {
		unsigned int address;
		const unsigned char *data;
		unsigned int size;
	} writes[] = {
	    {CUSTOM_TEXT, text, CUSTOM_TEXT_SIZE},
	    {SAMPLING_RATE, &sampling_rate, 1},
	    {ALTITUDE_SAFETY, &altitude_safety, 1},
	    {TIME_FORMAT, &time_format, 1},
	    {UNITS, &units, 1},
	    {DIVE_MODE, &dive_mode, 1},
	    {LIGHT, &light, 1},
	    {ALARM_FLAGS, &alarm_flags, 1},
	    {ALARM_TIME, alarm_time_bytes, 2},
	    {ALARM_DEPTH, alarm_depth_bytes, 2},
	};
	SettingsProgress progress(device, progress_cb, userdata, 10);
	for (const auto &w : writes) {
		// The first failure ends the run; the fields before it stay written.
		dc_status_t rc = dc_device_write(device, w.address, w.data, w.size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		progress.step();
	}
	return DC_STATUS_SUCCESS;
}
