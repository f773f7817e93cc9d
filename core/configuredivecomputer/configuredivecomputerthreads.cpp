/*
 * Holds the work that runs off the user interface thread: reading, writing and resetting settings
 * and updating firmware. Each run() asks the open device for its family, calls the matching codec
 * or dclib function and reports through signals; a run without an error signal counts as success.
 * The codecs and the firmware update get event_cb with the thread as user data, which turns driver
 * events into percentages. The threads share the device record with the controller and neither
 * open nor close the device.
 */
#include "core/configuredivecomputer/configuredivecomputerthreads.h"

#include <cmath>
#include <cstring>

#include "core/configuredivecomputer/settings-codecs-private.h"
#include "core/configuredivecomputer/settings-codecs.h"
#include "core/configuredivecomputer/devicedetails.h"
#include "dclib/hw_config.h"

namespace
{

const char *const not_yet_available =
    QT_TR_NOOP("This feature is not yet available for the selected dive computer.");

// The connected device decides between the OSTC 3 and OSTC 4 layouts: a record restored from a
// backup file carries no model, and a record read from one computer may be written to another.
bool connected_to_ostc4(device_data_t *data)
{
	unsigned char hardware = 0;
	const char *product = nullptr;
	dc_descriptor_t *found = nullptr;
	// Asks the device itself first. If that fails or the hardware byte matches no descriptor, the
	// descriptor chosen for the connection decides; with neither, the answer is false and the OSTC
	// 3 layout is used.
	if (hw_ostc3_device_hardware(data->device, &hardware, 1) == DC_STATUS_SUCCESS)
		found = get_descriptor(DC_FAMILY_HW_OSTC3, hardware);
	if (found)
		product = dc_descriptor_get_product(found);
	else if (data->descriptor)
		product = dc_descriptor_get_product(data->descriptor);
	// Compared before the free, because product came from found and may not outlive it.
	bool ostc4 = product && strcmp(product, "OSTC 4") == 0;
	dc_descriptor_free(found);
	return ostc4;
}

} // namespace

// Keeps only the pointer: the record and its open device have to stay valid until run() returns.
DeviceThread::DeviceThread(QObject *parent, device_data_t *data) : QThread(parent), m_data(data) {}

void DeviceThread::progressCB(int percent)
{
	emit progress(percent);
}

// Static because the driver takes a plain function; userdata carries the thread to report to. An
// event other than progress goes out as an error, which also holds back the success message.
void DeviceThread::event_cb(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	auto *thread = static_cast<DeviceThread *>(userdata);
	if (event != DC_EVENT_PROGRESS) {
		emit thread->error("Unexpected event recived");
		return;
	}
	const auto *p = static_cast<const dc_event_progress_t *>(data);
	// A driver that does not know its total yet reports a maximum of 0.
	if (!p || p->maximum == 0)
		return;
	// Capping current keeps the result at 100 or less: 150 of 120 counts as 120. Below that it is
	// rounded, so 1 of 3 gives 33 and 2 of 3 gives 67.
	unsigned int current = p->current < p->maximum ? p->current : p->maximum;
	thread->progressCB((int)lrint(100.0 * current / p->maximum));
}

ReadSettingsThread::ReadSettingsThread(QObject *parent, device_data_t *data) : DeviceThread(parent, data) {}

void ReadSettingsThread::run()
{
	// Created without a parent, since an object with a parent cannot be moved to another thread.
	// Every path that does not hand it over deletes it.
	auto *details = new DeviceDetails(nullptr);
	dc_status_t rc;
	dc_family_t family = dc_device_get_type(m_data->device);
	switch (family) {
	case DC_FAMILY_HW_OSTC:
		rc = read_ostc_settings(m_data->device, details, event_cb, this);
		break;
	case DC_FAMILY_HW_OSTC3:
		rc = read_ostc3_settings(m_data->device, details, event_cb, this);
		break;
	case DC_FAMILY_SUUNTO_VYPER:
		rc = read_suunto_vyper_settings(m_data->device, details, event_cb, this);
		break;
	default:
		delete details;
		emit error(tr(not_yet_available));
		return;
	}
	if (rc == DC_STATUS_SUCCESS) {
		// The record outlives this thread: it belongs to the receiver's thread from now on.
		details->moveToThread(thread());
		emit devicedetails(details);
		return;
	}
	delete details;
	// Only for this family does an unsupported status read as a missing feature; for the others it
	// is a plain failure.
	if (rc == DC_STATUS_UNSUPPORTED && family == DC_FAMILY_SUUNTO_VYPER)
		emit error(tr(not_yet_available));
	else
		emit error("Failed!");
}

WriteSettingsThread::WriteSettingsThread(QObject *parent, device_data_t *data) : DeviceThread(parent, data) {}

void WriteSettingsThread::setDeviceDetails(DeviceDetails *details)
{
	m_deviceDetails = details;
}

void WriteSettingsThread::run()
{
	if (!m_deviceDetails) {
		emit error(settings_write_problem(nullptr, DC_FAMILY_NULL));
		return;
	}
	dc_status_t rc;
	QString problem;
	dc_family_t family = dc_device_get_type(m_data->device);
	switch (family) {
	case DC_FAMILY_HW_OSTC:
		rc = write_ostc_settings(m_data->device, m_deviceDetails, event_cb, this);
		// Worked out after every write but used only if the write came back with
		// DC_STATUS_INVALIDARGS, so it cannot turn a success into an error.
		problem = ostc_write_problem(m_deviceDetails);
		break;
	case DC_FAMILY_HW_OSTC3: {
		// Asked once, so that the write and the explanation of a refusal go by the same layout.
		bool ostc4 = connected_to_ostc4(m_data);
		if (ostc4)
			rc = write_ostc4_settings(m_data->device, m_deviceDetails, event_cb, this);
		else
			rc = write_ostc3_settings(m_data->device, m_deviceDetails, event_cb, this);
		problem = ostc3_write_problem(m_deviceDetails, ostc4);
		break;
	}
	case DC_FAMILY_SUUNTO_VYPER:
		rc = write_suunto_vyper_settings(m_data->device, m_deviceDetails, event_cb, this);
		problem = vyper_write_problem(m_deviceDetails);
		break;
	default:
		emit error(tr(not_yet_available));
		return;
	}
	if (rc == DC_STATUS_UNSUPPORTED && family == DC_FAMILY_SUUNTO_VYPER)
		emit error(tr(not_yet_available));
	else if (rc == DC_STATUS_INVALIDARGS && !problem.isEmpty())
		// A value the computer cannot take (a backup file is outside input): refused before
		// anything was written, and the diver learns which.
		emit error(problem);
	else if (rc != DC_STATUS_SUCCESS)
		emit error(tr("Failed!"));
}

FirmwareUpdateThread::FirmwareUpdateThread(QObject *parent, device_data_t *data, QString fileName)
    : DeviceThread(parent, data), m_fileName(std::move(fileName))
{
}

void FirmwareUpdateThread::run()
{
	dc_device_t *device = m_data->device;
	// Registered first, so that a failure here ends the run before any firmware is sent.
	if (dc_device_set_events(device, DC_EVENT_PROGRESS, event_cb, this) != DC_STATUS_SUCCESS) {
		emit error("Error registering the event handler.");
		return;
	}
	// A named copy, because the pointer from constData() must stay valid for the whole update.
	const QByteArray file = m_fileName.toUtf8();
	dc_status_t rc = DC_STATUS_SUCCESS;
	bool supported = true;
	switch (dc_device_get_type(device)) {
	case DC_FAMILY_HW_OSTC:
		rc = hw_ostc_device_fwupdate(device, file.constData());
		break;
	case DC_FAMILY_HW_OSTC3:
		rc = hw_ostc3_device_fwupdate(device, file.constData());
		break;
	default:
		// No early return here: the handler registered above still has to be removed.
		supported = false;
		break;
	}
	// The device outlives this thread, which a later update deletes: it must not call back here.
	dc_device_set_events(device, 0, nullptr, nullptr);
	if (!supported)
		emit error(tr(not_yet_available));
	else if (rc != DC_STATUS_SUCCESS)
		emit error(tr("Firmware update failed!"));
}

ResetSettingsThread::ResetSettingsThread(QObject *parent, device_data_t *data) : DeviceThread(parent, data) {}

void ResetSettingsThread::run()
{
	if (dc_device_get_type(m_data->device) != DC_FAMILY_HW_OSTC3) {
		emit error(tr(not_yet_available));
		return;
	}
	// The reset gets no event handler, so the single step to 100 is all the progress there is.
	if (hw_ostc3_device_config_reset(m_data->device) == DC_STATUS_SUCCESS)
		emit progress(100);
	else
		emit error(tr("Reset settings failed!"));
}
