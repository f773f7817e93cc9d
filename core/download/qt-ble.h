// The Bluetooth Low Energy packet transport: the packet members of the Bluetooth custom I/O tables.
// It connects to the device's GATT server, keeps the service that carries the data and queues the
// notifications the device sends. Heinrichs Weikamp devices talk through a terminal service with
// flow-control credits, Shearwater devices put a 2-byte prefix on every packet.
#ifndef CORE_DOWNLOAD_QT_BLE_H
#define CORE_DOWNLOAD_QT_BLE_H

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "dclib/custom_io.h"

struct dc_user_device_t;

// How long the Bluetooth transports wait, in milliseconds. Tests shorten them.
struct bt_wait_budget {
	int ble_ms = 12000;	    // each Low Energy wait (connect, discovery, packet, credit)
	int ble_step_ms = 100;	    // one round of event processing inside it
	int idle_sleep_ms = 10;	    // pause between rounds while nothing arrived
	int rfcomm_ms = 5000;	    // an RFCOMM connection attempt
	int rfcomm_more_ms = 15000; // the extra wait for an attempt that is still connecting
};
extern bt_wait_budget bt_waits;

// Runs the thread's events until done() holds or budget_ms passed; true when done() holds. Needs an
// application object.
bool bt_wait_until(const std::function<bool()> &done, int budget_ms);

// One characteristic of a service as the transport needs it.
struct BleDescriptorInfo {
	QBluetoothUuid uuid;
	QString name;
};
struct BleCharacteristicInfo {
	QBluetoothUuid uuid;
	bool writeWithoutResponse = false;
	QList<BleDescriptorInfo> descriptors;
};

// A GATT service of the remote device. Characteristics and descriptors are addressed by their index
// in characteristics().
class BleService : public QObject
{
	Q_OBJECT
      public:
	enum class State { Other, DiscoveringDetails, Discovered };
	virtual QBluetoothUuid uuid() const = 0;
	virtual State state() const = 0;
	virtual void discoverDetails() = 0;
	virtual QList<BleCharacteristicInfo> characteristics() const = 0;
	virtual void writeCharacteristic(int characteristic, const QByteArray &value, bool withResponse) = 0;
	virtual void writeDescriptor(int characteristic, int descriptor, const QByteArray &value) = 0;
      signals:
	void stateChanged();
	void characteristicChanged(const QBluetoothUuid &characteristic, const QByteArray &value);
	void characteristicWritten(const QBluetoothUuid &characteristic, const QByteArray &value);
	void descriptorWritten(const QBluetoothUuid &descriptor, const QByteArray &value);
};

// The GATT connection to one device.
class BleLink : public QObject
{
	Q_OBJECT
      public:
	enum class State { Unconnected, Connecting, Connected, Discovering, Discovered, Closing };
	virtual State state() const = 0;
	virtual QString errorString() const = 0;
	virtual void connectToDevice() = 0;
	virtual void discoverServices() = 0;
	// A new service object for a discovered service; the caller owns it.
	virtual BleService *createService(const QBluetoothUuid &uuid) = 0;
      signals:
	void serviceDiscovered(const QBluetoothUuid &uuid);
};

// Creates the link for an address (without "LE:"); random: the device uses a random address.
// The default builds it on Qt's GATT controller.
using ble_link_factory_fn = std::function<BleLink *(const QString &address, bool random)>;
extern ble_link_factory_fn ble_link_factory;
BleLink *qt_ble_link(const QString &address, bool random);

class BLEObject : public QObject
{
	Q_OBJECT
      public:
	BLEObject(BleLink *link, dc_user_device_t *device);
	~BLEObject() override;

	BleService *preferredService() const { return services.empty() ? nullptr : services.front(); }
	dc_status_t read(void *data, size_t size, size_t *actual);
	dc_status_t write(const void *data, size_t size, size_t *actual);
	// Processes the thread's events for ms milliseconds, or less once done() holds.
	static void waitFor(int ms, const std::function<bool()> &done = nullptr);

      public slots:
	void addService(const QBluetoothUuid &newService);
	void serviceStateChanged();
	void characteristcStateChanged(const QBluetoothUuid &c, const QByteArray &value);
	void characteristicWritten(const QBluetoothUuid &c, const QByteArray &value);
	void writeCompleted(const QBluetoothUuid &d, const QByteArray &value);
	dc_status_t setupHwTerminalIo(const QList<BleCharacteristicInfo> &characteristics);
	dc_status_t setHwCredit(unsigned int c);

      private:
	bool isVendor(const char *vendor) const;

	std::vector<BleService *> services;
	BleLink *controller;
	QList<QByteArray> receivedPackets;
	bool isCharacteristicWritten = false;
	dc_user_device_t *device;
	unsigned int hw_credit = 0;
	QList<QBluetoothUuid> hwAllCharacteristics;
};

// The packet members of the Bluetooth custom I/O tables.
dc_status_t qt_ble_open(dc_custom_io_t *io, dc_context_t *context, const char *devaddr);
dc_status_t qt_ble_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual);
dc_status_t qt_ble_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual);
dc_status_t qt_ble_close(dc_custom_io_t *io);

#endif
