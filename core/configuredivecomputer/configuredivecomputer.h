// The front of dive computer configuration for a user interface: opens and closes the computer,
// runs one operation at a time on its own thread (read, write, reset, firmware update), relays
// their progress, errors and results, and keeps the settings in an XML backup file.
#ifndef CORE_CONFIGUREDIVECOMPUTER_CONFIGUREDIVECOMPUTER_H
#define CORE_CONFIGUREDIVECOMPUTER_CONFIGUREDIVECOMPUTER_H

#include <QObject>
#include <QString>

#include "core/download/dclib-import.h"

class DeviceDetails;
class DeviceThread;
class ReadSettingsThread;
class WriteSettingsThread;
class ResetSettingsThread;
class FirmwareUpdateThread;

class ConfigureDiveComputer : public QObject
{
	Q_OBJECT
      public:
	ConfigureDiveComputer();
	// Waits for a running operation: its thread must not outlive the controller.
	~ConfigureDiveComputer() override;

	enum states {
		OPEN,
		INITIAL,
		READING,
		WRITING,
		RESETTING,
		FWUPDATE,
		CANCELLING,
		CANCELLED,
		ERROR,
		DONE
	};
	Q_ENUM(states)

	// Empty on success, else the error text.
	QString dc_open(device_data_t *data);

	void readSettings(device_data_t *data);
	void saveDeviceDetails(DeviceDetails *details, device_data_t *data);
	void startFirmwareUpdate(const QString &fileName, device_data_t *data);
	void resetSettings(device_data_t *data);

	bool saveXMLBackup(const QString &fileName, DeviceDetails *details, device_data_t *data);
	// Changes details only when the whole file was read without fault.
	bool restoreXMLBackup(const QString &fileName, DeviceDetails *details);

	void setState(states newState);

	QString lastError;
	states currentState = INITIAL;

      signals:
	void progress(int percent);
	void message(QString msg);
	void error(QString err);
	void stateChanged(ConfigureDiveComputer::states newState);
	void deviceDetailsChanged(DeviceDetails *newDetails);

      public slots:
	void dc_close(device_data_t *data);

      private slots:
	void progressEvent(int percent);
	void readThreadFinished();
	void writeThreadFinished();
	void resetThreadFinished();
	void firmwareThreadFinished();
	void setError(QString err);

      private:
	// Starts an operation: false, with an error, while another one still runs on the device.
	bool beginOperation(states state);
	void finishOperation(const QString &success);
	bool operationRunning() const;
	void waitForOperation();
	void connectThread(DeviceThread *thread, void (ConfigureDiveComputer::*finished)());
	// Closes the device, frees the context and closes the log file, each once.
	static void releaseDevice(device_data_t *data);

	ReadSettingsThread *readThread = nullptr;
	WriteSettingsThread *writeThread = nullptr;
	ResetSettingsThread *resetThread = nullptr;
	FirmwareUpdateThread *firmwareThread = nullptr;
};

#endif
