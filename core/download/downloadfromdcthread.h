// The download parameters the pages see and the thread that runs one download with them.
#ifndef CORE_DOWNLOAD_DOWNLOADFROMDCTHREAD_H
#define CORE_DOWNLOAD_DOWNLOADFROMDCTHREAD_H

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>

#include "core/dive.h"
#include "core/download/dclib-import.h"
#include "core/download/known-dives.h"
#include "core/download/wait-for-log.h"
#include "core/qthelper-dates.h"

// A dive computer that Bluetooth discovery recognised, as the preselection queries need it.
struct detected_dc {
	const dc_descriptor_t *descriptor = nullptr;
	QString address;
	int vendorIdx = -1;
	int productIdx = -1;
};
// Where the preselection queries find the recognised computers, in discovery order. Discovery
// installs its own; the default finds none.
extern QList<detected_dc> (*detected_dive_computers)();

// The one download parameter record, exposed to QML. Texts are kept as UTF-8 heap copies. A
// download works on a copy made when it starts, so the page may change these while it runs.
class DCDeviceData : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString vendor READ vendor WRITE setVendor)
	Q_PROPERTY(QString product READ product WRITE setProduct)
	Q_PROPERTY(bool bluetoothMode READ bluetoothMode WRITE setBluetoothMode)
	Q_PROPERTY(QString devName READ devName WRITE setDevName)
	Q_PROPERTY(QString devBluetoothName READ devBluetoothName WRITE setDevBluetoothName)
	Q_PROPERTY(QString descriptor READ descriptor)
	Q_PROPERTY(bool forceDownload READ forceDownload WRITE setForceDownload)
	Q_PROPERTY(bool createNewTrip READ createNewTrip WRITE setCreateNewTrip)
	Q_PROPERTY(int deviceId READ deviceId WRITE setDeviceId)
	Q_PROPERTY(int diveId READ diveId WRITE setDiveId)
	Q_PROPERTY(bool saveDump READ saveDump WRITE setSaveDump)
	Q_PROPERTY(bool saveLog READ saveLog WRITE setSaveLog)
      public:
	explicit DCDeviceData(QObject *parent = nullptr);
	~DCDeviceData() override;
	// The first instance; one without a parent is made when none exists.
	static DCDeviceData *instance();
	device_data_t *internalData() { return &data; }

	QString vendor() const;
	QString product() const;
	bool bluetoothMode() const { return data.bluetooth_mode; }
	QString devName() const;
	QString devBluetoothName() const { return m_devBluetoothName; }
	QString descriptor() const { return QString(); }
	bool forceDownload() const { return data.force_download; }
	bool createNewTrip() const { return data.create_new_trip; }
	int deviceId() const { return (int)data.deviceid; }
	int diveId() const { return (int)data.diveid; }
	bool saveDump() const { return data.dclib_dump; }
	bool saveLog() const { return data.dclib_log; }

	Q_INVOKABLE QStringList getProductListFromVendor(const QString &vendor);
	Q_INVOKABLE int getMatchingAddress(const QString &vendor, const QString &product);
	Q_INVOKABLE int getDetectedVendorIndex();
	Q_INVOKABLE int getDetectedProductIndex(const QString &currentVendorText);
	Q_INVOKABLE QString getDetectedDeviceAddress(const QString &currentProductText);

      public slots:
	void setVendor(const QString &vendor);
	void setProduct(const QString &product);
	void setBluetoothMode(bool mode) { data.bluetooth_mode = mode; }
	void setDevName(const QString &name);
	void setDevBluetoothName(const QString &name) { m_devBluetoothName = name; }
	void setForceDownload(bool force) { data.force_download = force; }
	void setCreateNewTrip(bool create) { data.create_new_trip = create; }
	void setDeviceId(int id) { data.deviceid = (uint32_t)id; }
	void setDiveId(int id) { data.diveid = (uint32_t)id; }
	void setSaveDump(bool save) { data.dclib_dump = save; }
	void setSaveLog(bool save) { data.dclib_log = save; }

      private:
	device_data_t data{};
	QString m_devBluetoothName;
	static DCDeviceData *m_instance;
};

// Runs one download with the parameter record on its own thread; finished() tells the page that
// the download table is ready and error holds what went wrong. Quitting the program, or destroying
// the thread with its page, cancels a running download and waits for its end.
class DownloadThread : public QThread
{
	Q_OBJECT
	Q_PROPERTY(DCDeviceData *deviceData MEMBER m_data NOTIFY deviceDataChanged)
	Q_PROPERTY(QString error MEMBER error)
	// Started while the log is read on a worker: the download begins once the read is over.
	Q_PROPERTY(bool waitingForLog READ waitingForLog NOTIFY waitingForLogChanged)
      public:
	explicit DownloadThread(QObject *parent = nullptr);
	~DownloadThread() override;
	bool waitingForLog() const { return m_waitForLog.waiting(); }
	// Cancels the download, running or waiting for the log, and waits for its thread; the dives
	// it brought are not taken in.
	void stop();
	// stop() for every download thread: before the program ends, or what they report to goes.
	static void stopAll();
	Q_INVOKABLE DCDeviceData *data() { return m_data; }
	// Why a Bluetooth connection cannot be used now (no adapter, or it is switched off), in words
	// for the page; empty when it can.
	Q_INVOKABLE QString bluetoothProblem() const;
	QString error;

      public slots:
	// Clears the cancel flag before the thread runs, so that a cancel pressed while the thread is
	// still starting stops the download instead of being wiped by it, and copies what the walk
	// needs of the dives already in the log and the parameters of the download; while the log is
	// read on a worker, that copy and the start wait for the read to be taken. Does nothing while
	// a download runs or waits.
	void start();
	// A download still waiting for the log is dropped, the table emptied as at a start, and
	// notStarted() follows; a running one is left to the cancel flag.
	void cancelWaiting();

      signals:
	// lets the pages bind to the record's queries
	void deviceDataChanged();
	void waitingForLogChanged();
	// Cancelled while it waited for the log: the computer was never asked, error says so.
	void notStarted();

      protected:
	void run() override;

      private:
	void startNow();
	// Empties the download table and error, as every download begins.
	void forgetLastDownload();
	void rememberDevice();
	DCDeviceData *m_data;
	WaitForLog m_waitForLog;
	// The device of the last run, written by the run and read on the user-interface thread once
	// it has finished: the finished signal crosses in Qt's event queue, which the thread sanitizer
	// cannot see, so it goes under a lock of its own.
	std::mutex m_lastLock;
	// The run asked the computer: its device is the one to remember.
	bool m_remember = false;
	// The running download's own copies, made by start().
	device_data_t m_run{};
	QString m_runBluetoothName;
	known_dives m_knownDives;
	date_formats m_dateFormats;
	cylinder_type_t m_defaultCylinder{};
	// Written to the settings on the user-interface thread.
	QString m_lastVendor, m_lastProduct, m_lastDevice, m_lastDeviceName;
};

// printf-style formatting into a QString.
QString str_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Fills the %s placeholders of an import message with the device name, vendor and product, in this
// order; the message is never used as a printf format, and other percent signs stay as they are.
QString fill_import_message(const QString &message, const QString &devname, const QString &vendor,
			    const QString &product);

#endif
