/*
 * Helpers shared by the settings readers and writers of the device families: progress events,
 * access to one numeric member of a record, and checks made before a write. Problems travel as
 * text, where an empty string means none was found. settings_write_problem picks the check by
 * family, and refuse_settings_write turns such a text into a log line and an error status.
 */
#include "core/configuredivecomputer/settings-codecs.h"

#include <QCoreApplication>
#include <QDebug>

#include "core/configuredivecomputer/settings-codecs-private.h"

SettingsProgress::SettingsProgress(dc_device_t *device, dc_event_callback_t callback, void *userdata,
				   unsigned int maximum)
    : device(device), callback(callback), userdata(userdata), progress{0, maximum}
{
}

void SettingsProgress::step()
{
	// The count stops at maximum, so with a maximum of 3 a fourth step reports 3 of 3 again.
	if (progress.current < progress.maximum)
		progress.current++;
	if (callback)
		callback(device, DC_EVENT_PROGRESS, &progress, userdata);
}

long long RecordField::get(const DeviceDetails &d) const
{
	// The first pointer set wins; unumber is followed untested, so a field needs one of the three.
	if (number)
		return d.*number;
	if (flag)
		return d.*flag ? 1 : 0;
	return d.*unumber;
}

void RecordField::set(DeviceDetails &d, long long value) const
{
	if (number)
		d.*number = (int)value;
	else if (flag)
		d.*flag = value != 0;
	else
		d.*unumber = (unsigned int)value;
}

QString settings_range_problem(const SettingRange &range)
{
	if (range.value >= range.minimum && range.value <= range.maximum)
		return QString();
	return QCoreApplication::translate(
		   "DeviceDetails", "The %1 setting %2 cannot be written to this dive computer, which takes "
				    "%3 to %4. Nothing was written.")
	    .arg(QString::fromUtf8(range.label))
	    .arg(range.value)
	    .arg(range.minimum)
	    .arg(range.maximum);
}

QString settings_range_problem(std::initializer_list<SettingRange> ranges)
{
	for (const SettingRange &range : ranges) {
		QString problem = settings_range_problem(range);
		if (!problem.isEmpty())
			return problem;
	}
	return QString();
}

QByteArray utf8_cut(const QString &text, int max_bytes)
{
	QByteArray utf8 = text.toUtf8();
	if (utf8.size() <= max_bytes)
		return utf8;
	// The size test above keeps utf8[cut] in range. For "aé" (61 C3 A9) and 2 bytes, index 2 is a
	// continuation byte, so cut drops to 1 and "a" remains.
	int cut = max_bytes;
	// Never end inside a character: back off over continuation bytes.
	while (cut > 0 && ((unsigned char)utf8[cut] & 0xC0) == 0x80)
		cut--;
	utf8.truncate(cut);
	return utf8;
}

dc_status_t refuse_settings_write(const QString &problem)
{
	qWarning().noquote() << "Dive computer settings not written:" << problem;
	return DC_STATUS_INVALIDARGS;
}

QString settings_write_problem(const DeviceDetails *details, dc_family_t family)
{
	if (!details)
		return QCoreApplication::translate("DeviceDetails", "There are no settings to write.");
	switch (family) {
	case DC_FAMILY_HW_OSTC:
		return ostc_write_problem(details);
	case DC_FAMILY_HW_OSTC3:
		return ostc3_write_problem(details, details->model == "OSTC 4");
	case DC_FAMILY_SUUNTO_VYPER:
		return vyper_write_problem(details);
	// Other families have no check here, so empty does not prove their values fit.
	default:
		return QString();
	}
}
