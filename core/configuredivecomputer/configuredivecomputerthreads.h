// The threads that run one long operation on an opened dive computer each: reading its settings,
// writing them, resetting them and updating its firmware. They never open or close the device.
#ifndef CORE_CONFIGUREDIVECOMPUTER_CONFIGUREDIVECOMPUTERTHREADS_H
#define CORE_CONFIGUREDIVECOMPUTER_CONFIGUREDIVECOMPUTERTHREADS_H

#include <QString>
#include <QThread>

#include "core/download/dclib-import.h"

class DeviceDetails;

class DeviceThread : public QThread
{
	Q_OBJECT
      public:
	DeviceThread(QObject *parent, device_data_t *data);
	virtual void progressCB(int percent);
	// The library's event callback of every thread; userdata is the thread.
	static void event_cb(dc_device_t *device, dc_event_type_t event, const void *data, void *userdata);
      signals:
	void error(QString err);
	void progress(int value);

      protected:
	device_data_t *m_data;
};

class ReadSettingsThread : public DeviceThread
{
	Q_OBJECT
      public:
	ReadSettingsThread(QObject *parent, device_data_t *data);
	void run() override;
      signals:
	// The receiver owns the record.
	void devicedetails(DeviceDetails *newDeviceDetails);
};

class WriteSettingsThread : public DeviceThread
{
	Q_OBJECT
      public:
	WriteSettingsThread(QObject *parent, device_data_t *data);
	void setDeviceDetails(DeviceDetails *details);
	void run() override;

      private:
	DeviceDetails *m_deviceDetails = nullptr; // not owned
};

class FirmwareUpdateThread : public DeviceThread
{
	Q_OBJECT
      public:
	FirmwareUpdateThread(QObject *parent, device_data_t *data, QString fileName);
	void run() override;

      private:
	QString m_fileName;
};

class ResetSettingsThread : public DeviceThread
{
	Q_OBJECT
      public:
	ResetSettingsThread(QObject *parent, device_data_t *data);
	void run() override;
};

#endif
