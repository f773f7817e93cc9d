// Bluetooth discovery: finds the dive computers in range, recognises them by the name they
// advertise and offers every device found in the download page's connection list.
#ifndef CORE_DOWNLOAD_BTDISCOVERY_H
#define CORE_DOWNLOAD_BTDISCOVERY_H

#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "dclib/descriptor.h"

// A discovery run on the local adapter.
class BtDiscoveryAgent : public QObject
{
	Q_OBJECT
      public:
	virtual void start() = 0;
	virtual void stop() = 0;
      signals:
	void deviceDiscovered(const QBluetoothDeviceInfo &info);
};

// What discovery asks of the local adapter, and the agent it runs. The defaults are the real
// adapter and Qt's discovery agent; tests replace them.
struct bt_discovery_seam {
	std::function<bool(const QBluetoothLocalDevice &)> adapterValid;
	std::function<QBluetoothLocalDevice::HostMode(const QBluetoothLocalDevice &)> hostMode;
	std::function<BtDiscoveryAgent *(QObject *parent)> makeAgent;
};
extern bt_discovery_seam bt_discovery;
void reset_bt_discovery_seam();

// How long a discovery runs, in milliseconds.
extern const int btDiscoveryTime;

class BTDiscovery : public QObject
{
	Q_OBJECT
      public:
	struct btPairedDevice {
		QString address; // "LE:" in front for Low Energy-only devices
		QString name;
	};
	struct btVendorProduct {
		btPairedDevice btpdi;
		dc_descriptor_t *dcDescriptor;
		int vendorIdx;
		int productIdx;
	};

	explicit BTDiscovery(QObject *parent = nullptr);
	~BTDiscovery() override;
	static BTDiscovery *instance();

	// Whether discovery can run now: the adapter is there and switched on, there is none, or its
	// radio is off. Asked of the adapter at each call, so that it follows the diver's switch.
	enum class Adapter { Ready, Missing, Off };
	Adapter adapterState() const;

	void BTDiscoveryReDiscover();
	bool btAvailable() const { return m_btValid; }
	QList<btVendorProduct> getBtDcs() const { return btDCs; }
	dc_descriptor_t *getDeviceType(const QString &btName);
	static QString btDeviceAddress(const QBluetoothDeviceInfo *device, bool isBle);
	static QString markBLEAddress(const QBluetoothDeviceInfo *device);

	QBluetoothLocalDevice localBtDevice;

      public slots:
	void btDeviceDiscovered(const QBluetoothDeviceInfo &device);
	void btDeviceDiscoveredMain(const btPairedDevice &device);

      signals:
	void dcVendorChanged();
	void dcProductChanged();
	void dcBtChanged();

      private:
	bool m_btValid = false;
	QList<btVendorProduct> btDCs;
	QList<btVendorProduct> btAllDevices;
	QList<btPairedDevice> btPairedDevices;
	BtDiscoveryAgent *discoveryAgent = nullptr;
	static BTDiscovery *m_instance;
};

// Device information by address text; nothing in the program asks for it yet.
void saveBtDeviceInfo(const QString &devaddr, const QBluetoothDeviceInfo &deviceInfo);
QBluetoothDeviceInfo getBtDeviceInfo(const QString &devaddr);

#endif
