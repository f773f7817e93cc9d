#ifndef MOBILE_STANDINS_H
#define MOBILE_STANDINS_H

// Stand-in with the real name for Bluetooth discovery, which lands later. It goes when its real
// class arrives; nothing else may grow here.
#include <QBluetoothLocalDevice>
#include <QObject>

// Bluetooth discovery: follows the real local adapter, finds nothing and counts the rescans asked.
class BTDiscovery : public QObject
{
	Q_OBJECT
      public:
	explicit BTDiscovery(QObject *parent = nullptr);
	static BTDiscovery *instance();
	void BTDiscoveryReDiscover() { reDiscoverCalls++; }
	bool btAvailable() const { return false; }

	QBluetoothLocalDevice localBtDevice;
	int reDiscoverCalls = 0;
};

#endif
