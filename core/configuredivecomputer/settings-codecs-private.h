// What the family codecs share: the progress run, the check of a record's values against what a
// device can store, and texts cut to a device's byte count.
#ifndef CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_PRIVATE_H
#define CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_PRIVATE_H

#include <QByteArray>
#include <QString>

#include <initializer_list>

#include "core/configuredivecomputer/devicedetails.h"
#include "dclib/device.h"

// Raises a run's progress by one step at a time, never past its maximum.
class SettingsProgress
{
      public:
	SettingsProgress(dc_device_t *device, dc_event_callback_t callback, void *userdata,
			 unsigned int maximum);
	void step();

      private:
	dc_device_t *device;
	dc_event_callback_t callback;
	void *userdata;
	dc_event_progress_t progress;
};

// A number, flag or unsigned number of the record, taken and set as an integer (a flag is 0 or 1
// and set by any non-zero value).
struct RecordField {
	int DeviceDetails::*number = nullptr;
	bool DeviceDetails::*flag = nullptr;
	unsigned int DeviceDetails::*unumber = nullptr;

	constexpr RecordField(int DeviceDetails::*field) : number(field) {}
	constexpr RecordField(bool DeviceDetails::*field) : flag(field) {}
	constexpr RecordField(unsigned int DeviceDetails::*field) : unumber(field) {}
	long long get(const DeviceDetails &d) const;
	void set(DeviceDetails &d, long long value) const;
};

// One value of a record and the range its device field holds.
struct SettingRange {
	const char *label; // the setting as a diver knows it
	long long value;
	long long minimum, maximum;
};
// The first value outside its range, told in words; empty when every value fits.
QString settings_range_problem(std::initializer_list<SettingRange> ranges);
QString settings_range_problem(const SettingRange &range);

// The longest start of the text's UTF-8 that ends on a character boundary and fits max_bytes.
QByteArray utf8_cut(const QString &text, int max_bytes);

QString ostc_write_problem(const DeviceDetails *details);
QString ostc3_write_problem(const DeviceDetails *details, bool ostc4);
QString vyper_write_problem(const DeviceDetails *details);

// Logs why a write is refused and answers the status of a refused write.
dc_status_t refuse_settings_write(const QString &problem);

#endif
