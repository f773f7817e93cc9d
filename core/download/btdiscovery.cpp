/*
 * Runs a timed Bluetooth scan and turns each device found into an entry of the connection list. A
 * device passes from the agent's signal to btDeviceDiscovered, which forms its address text, and
 * on to btDeviceDiscoveredMain, which looks up a descriptor by the advertised name. Recognised
 * computers are also collected in btDCs, which other code reads through the
 * detected_dive_computers hook that the single BTDiscovery object installs. The adapter and the
 * agent are reached through bt_discovery, which is filled with defaults on first use.
 */
#include "core/download/btdiscovery.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QDebug>
#include <QPointer>
#include <QTimer>

#include "core/download/connectionlistmodel.h"
#include "core/download/downloadfromdcthread.h"
#include "core/download/downloadlists.h"
#include "core/download/qtserialbluetooth.h"

const int btDiscoveryTime = 3000;
BTDiscovery *BTDiscovery::m_instance = nullptr;
bt_discovery_seam bt_discovery;

namespace
{

// Qt's discovery agent behind the seam.
class QtDiscoveryAgent : public BtDiscoveryAgent
{
      public:
	// The member has this object as its parent, yet is not deleted twice: members are destroyed
	// before the QObject base, and the child leaves its parent then.
	explicit QtDiscoveryAgent(QObject *parent) : agent(this)
	{
		setParent(parent);
		// Signal to signal: the agent's finds are passed on as this class's own.
		connect(&agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this,
			&BtDiscoveryAgent::deviceDiscovered);
	}
	void start() override { agent.start(); }
	void stop() override { agent.stop(); }

      private:
	QBluetoothDeviceDiscoveryAgent agent;
};

QHash<QString, QBluetoothDeviceInfo> btDeviceInfo;

// What the download parameters' preselection queries read: the recognised computers.
QList<detected_dc> (*previous_detected)() = nullptr;
QList<detected_dc> detected_by_discovery()
{
	QList<detected_dc> out;
	if (BTDiscovery *discovery = BTDiscovery::instance())
		for (const BTDiscovery::btVendorProduct &dc : discovery->getBtDcs())
			out.append({dc.dcDescriptor, dc.btpdi.address, dc.vendorIdx, dc.productIdx});
	return out;
}

// The OSTC model by the two characters after "OSTC".
QString ostc_product(const QString &name)
{
	// Characters five and six of the name. A shorter name gives a shorter or empty pair and ends
	// at the last return, as does an unlisted pair.
	const QString pair = name.mid(4, 2);
	if (pair == QLatin1String("3#"))
		return QStringLiteral("OSTC 3");
	if (pair == QLatin1String("3+"))
		return QStringLiteral("OSTC 3+");
	if (pair == QLatin1String("s#") || pair == QLatin1String("s "))
		return QStringLiteral("OSTC Sport");
	if (pair == QLatin1String("4-"))
		return QStringLiteral("OSTC 4");
	if (pair == QLatin1String("2-"))
		return QStringLiteral("OSTC 2N");
	return QStringLiteral("OSTC 3");
}

} // namespace

void reset_bt_discovery_seam()
{
	bt_discovery.adapterValid = [](const QBluetoothLocalDevice &d) { return d.isValid(); };
	bt_discovery.hostMode = [](const QBluetoothLocalDevice &d) { return d.hostMode(); };
	bt_discovery.makeAgent = [](QObject *parent) -> BtDiscoveryAgent * {
		return new QtDiscoveryAgent(parent);
	};
}

// A second object stays inert: it neither scans nor touches the hook or the registered instance.
BTDiscovery::BTDiscovery(QObject *)
{
	if (m_instance) {
		qDebug() << "trying to create an additional BTDiscovery object";
		return;
	}
	m_instance = this;
	// An empty makeAgent marks the seam as unfilled. Whoever replaces only the other two functions
	// loses them to the defaults here.
	if (!bt_discovery.makeAgent)
		reset_bt_discovery_seam();
	// Kept so that the destructor can put the earlier hook back.
	previous_detected = detected_dive_computers;
	detected_dive_computers = detected_by_discovery;
	BTDiscoveryReDiscover();
}

BTDiscovery::~BTDiscovery()
{
	// An inert second object must not undo what the registered one set up.
	if (m_instance != this)
		return;
	m_instance = nullptr;
	if (previous_detected)
		detected_dive_computers = previous_detected;
	delete discoveryAgent;
	discoveryAgent = nullptr;
}

// The first call also starts a scan, through the constructor, which sets m_instance itself.
BTDiscovery *BTDiscovery::instance()
{
	if (!m_instance)
		new BTDiscovery();
	return m_instance;
}

BTDiscovery::Adapter BTDiscovery::adapterState() const
{
	if (!bt_discovery.makeAgent)
		reset_bt_discovery_seam();
	if (!bt_discovery.adapterValid(localBtDevice))
		return Adapter::Missing;
	if (bt_discovery.hostMode(localBtDevice) == QBluetoothLocalDevice::HostPoweredOff)
		return Adapter::Off;
	return Adapter::Ready;
}

// Returns at once; devices arrive later through the signal. Without a ready adapter it only clears
// m_btValid.
void BTDiscovery::BTDiscoveryReDiscover()
{
	if (adapterState() == Adapter::Ready) {
		btPairedDevices.clear();
		qDebug().noquote() << "localDevice " + localBtDevice.name() + " is valid, starting discovery";
		m_btValid = true;
		// An earlier agent stays a child of this object until the object goes.
		discoveryAgent = bt_discovery.makeAgent(this);
		// Connected before the start, so that no early find is missed.
		connect(discoveryAgent, &BtDiscoveryAgent::deviceDiscovered, this,
			&BTDiscovery::btDeviceDiscovered);
		qDebug() << "starting BLE discovery";
		discoveryAgent->start();
		// The timer holds its own guarded pointer, so it stops the agent of this scan even if
		// discoveryAgent has since been replaced, and does nothing if that agent is gone. Having
		// this object as context drops the timer along with it.
		QPointer<BtDiscoveryAgent> agent = discoveryAgent;
		QTimer::singleShot(btDiscoveryTime, this, [agent] {
			if (agent)
				agent->stop();
		});
	} else {
		qDebug() << "localBtDevice isn't valid or not connectable";
		m_btValid = false;
	}
}

// Some systems hide the hardware address and report a UUID instead, which then serves as the
// address text.
QString BTDiscovery::btDeviceAddress(const QBluetoothDeviceInfo *device, bool isBle)
{
	QString address =
	    device->address().isNull() ? device->deviceUuid().toString() : device->address().toString();
	return isBle ? QStringLiteral("LE:") + address : address;
}

// Tested for equality, not for the flag: a device that supports both classic and Low Energy gets
// no prefix.
QString BTDiscovery::markBLEAddress(const QBluetoothDeviceInfo *device)
{
	return btDeviceAddress(device, device->coreConfigurations() ==
					   QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
}

void BTDiscovery::btDeviceDiscovered(const QBluetoothDeviceInfo &device)
{
	// Without address or UUID there is nothing a download could open.
	if (device.address().isNull() && device.deviceUuid().isNull()) {
		qDebug() << "skipping a device without address:" << device.name();
		return;
	}
	btPairedDevice dev{markBLEAddress(&device), device.name()};
	btPairedDevices.append(dev);
	for (const QBluetoothUuid &uuid : device.serviceUuids()) {
		addBtUuid(uuid);
		qDebug() << "Found service uuid" << uuid;
	}
	btDeviceDiscoveredMain(dev);
}

// An unrecognised device is still offered, by address alone, so that the user can choose it.
void BTDiscovery::btDeviceDiscoveredMain(const btPairedDevice &device)
{
	dc_descriptor_t *descriptor = getDeviceType(device.name);
	const QString shown =
	    descriptor ? QString::fromUtf8(dc_descriptor_get_product(descriptor)) : device.name;
	qDebug() << "Found new device:" << shown << device.address;
	if (descriptor) {
		const QString vendor = QString::fromUtf8(dc_descriptor_get_vendor(descriptor));
		qDebug().noquote() << "this could be a " + vendor + " " + shown;
		// indexOf gives -1 when the vendor or product is not in the lists, so readers of btDCs
		// must allow for that index.
		btDCs.append({device, descriptor, vendorList.indexOf(vendor),
			      productList.value(vendor).indexOf(shown)});
		connectionListModel.addAddress(shown + " " + device.address);
	} else {
		connectionListModel.addAddress(device.address);
		qDebug() << "Not recognized as dive computer";
	}
}

dc_descriptor_t *BTDiscovery::getDeviceType(const QString &btName)
{
	QString vendor, product;
	if (btName.startsWith(QLatin1String("OSTC"))) {
		vendor = QStringLiteral("Heinrichs Weikamp");
		product = ostc_product(btName);
	}
	const struct {
		const char *prefix, *vendor, *product;
	} names[] = {
	    {"Petrel", "Shearwater", "Petrel"},
	    {"Perdix", "Shearwater", "Perdix"},
	    {"Predator", "Shearwater", "Predator"},
	    {"EON Steel", "Suunto", "EON Steel"},
	    {"G2", "Scubapro", "G2"},
	    {"Aladin", "Scubapro", "Aladin Sport Matrix"},
	};
	// There is no break, so a later match would win, but no prefix here begins another and at most
	// one row fits.
	for (const auto &n : names) {
		if (btName.startsWith(QLatin1String(n.prefix))) {
			vendor = QLatin1String(n.vendor);
			product = QLatin1String(n.product);
		}
	}
	if (vendor.isEmpty() || product.isEmpty())
		return nullptr;
	// The key is vendor and product joined without a separator. A pair missing from the table
	// gives null, just like an unknown name.
	return descriptorLookup.value(vendor + product, nullptr);
}

// A second save under the same text replaces the first. Lookups need exactly that text, including
// any "LE:" prefix.
void saveBtDeviceInfo(const QString &devaddr, const QBluetoothDeviceInfo &deviceInfo)
{
	btDeviceInfo[devaddr] = deviceInfo;
}

QBluetoothDeviceInfo getBtDeviceInfo(const QString &devaddr)
{
	if (btDeviceInfo.contains(devaddr))
		return btDeviceInfo.value(devaddr);
	qDebug() << "need to scan for" << devaddr;
	// A default-constructed info is invalid, which is how the caller can tell that the device is
	// unknown.
	return QBluetoothDeviceInfo();
}
