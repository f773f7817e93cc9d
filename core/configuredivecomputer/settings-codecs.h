// Reading and writing a dive computer's settings record through dclib, one reader and one writer per
// family. Each takes an opened device, the record, a dclib event callback that receives progress
// steps (current ends equal to maximum) and its user data; it answers dclib's status: 0, the status
// of the first failing call (nothing after it is done), -1 when the model cannot be identified, or
// -2 when the record holds a value the device cannot take (checked before anything is written; the
// text of settings_write_problem says which).
#ifndef CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_H
#define CORE_CONFIGUREDIVECOMPUTER_SETTINGS_CODECS_H

#include <QString>

#include "dclib/common.h"
#include "dclib/device.h"

class DeviceDetails;

dc_status_t read_ostc_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
			       dc_event_callback_t progress_cb, void *userdata);
dc_status_t write_ostc_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata);
// Hands an OSTC 4 on to read_ostc4_settings.
dc_status_t read_ostc3_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata);
dc_status_t write_ostc3_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				 dc_event_callback_t progress_cb, void *userdata);
dc_status_t read_ostc4_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				dc_event_callback_t progress_cb, void *userdata);
dc_status_t write_ostc4_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				 dc_event_callback_t progress_cb, void *userdata);
dc_status_t read_suunto_vyper_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
				       dc_event_callback_t progress_cb, void *userdata);
dc_status_t write_suunto_vyper_settings(dc_device_t *device, DeviceDetails *m_deviceDetails,
					dc_event_callback_t progress_cb, void *userdata);

// An OSTC custom function's current value in a 256-byte bank image, and its store, which changes
// nothing when cf is above the firmware's highest custom function max_CF.
unsigned int read_ostc_cf(const unsigned char data[], int cf);
void write_ostc_cf(unsigned char data[], int cf, int max_CF, unsigned int value);

// Why the record cannot be written to a device of this family (an OSTC3-family record whose model
// is "OSTC 4" is checked against the OSTC 4's layout), in words for the diver; empty when it can.
QString settings_write_problem(const DeviceDetails *details, dc_family_t family);

#endif
