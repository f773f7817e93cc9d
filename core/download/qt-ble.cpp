/*
 * Lets the dive computer library talk to a Bluetooth Low Energy device through blocking open,
 * read, write and close calls, on top of Qt's event-driven GATT classes. Opening connects a link,
 * discovers its services, switches on the device's notifications and leaves a BLEObject in
 * io->userdata, where the other calls find it. Values from the device arrive as signals while
 * bt_wait_until() runs the events, queue up in receivedPackets and leave it one packet per read.
 * One vendor's devices send against credits, granted at the open and topped up as packets come in.
 */
#include "core/download/qt-ble.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QThread>
#include <string.h>

#include "core/download/dclib-import.h"
#include "core/errorhelper.h"
#include "core/gettext.h"

bt_wait_budget bt_waits;
// Makes the link for qt_ble_open(), which owns it until a BLEObject takes it over; null makes the
// open fail with DC_STATUS_IO.
ble_link_factory_fn ble_link_factory = qt_ble_link;

namespace
{

// Packet reads and writes since the last open; the 20th turns Qt's Bluetooth logging off.
int debugCounter = 0;

const QBluetoothUuid hwService(QStringLiteral("{0000fefb-0000-1000-8000-00805f9b34fb}"));
const QBluetoothUuid clientCharacteristicConfiguration(quint16(0x2902));
// The descriptor's value is a 16-bit little-endian number: bit 0 switches notifications on (01
// 00), bit 1 indications (02 00).
const QByteArray notificationsOn = QByteArray::fromHex("0100");
const QByteArray indicationsOn = QByteArray::fromHex("0200");
const QByteArray shearwaterPrefix = QByteArray::fromHex("0100");
// A grant travels as one byte, so 255 is the largest. A top-up at 32 left brings the count back to
// it: 32 + 223 = 255.
const unsigned int hwInitialCredit = 255;
const unsigned int hwCreditLow = 32;
const unsigned int hwCreditTopUp = 223;

// The Qt GATT service behind the transport's service interface.
class QtBleService : public BleService
{
      public:
	// Takes ownership of the Qt service. Its signals are passed on with the UUID in place of Qt's
	// object, so that BLEObject needs no Qt GATT types.
	explicit QtBleService(QLowEnergyService *service) : service(service)
	{
		connect(service, &QLowEnergyService::stateChanged, this, &BleService::stateChanged);
		connect(service, &QLowEnergyService::characteristicChanged, this,
			[this](const QLowEnergyCharacteristic &c, const QByteArray &v) {
				emit characteristicChanged(c.uuid(), v);
			});
		connect(service, &QLowEnergyService::characteristicWritten, this,
			[this](const QLowEnergyCharacteristic &c, const QByteArray &v) {
				emit characteristicWritten(c.uuid(), v);
			});
		connect(service, &QLowEnergyService::descriptorWritten, this,
			[this](const QLowEnergyDescriptor &d, const QByteArray &v) {
				emit descriptorWritten(d.uuid(), v);
			});
	}
	~QtBleService() override { delete service; }

	QBluetoothUuid uuid() const override { return service->serviceUuid(); }
	State state() const override
	{
		switch (service->state()) {
		case QLowEnergyService::DiscoveringServices:
			return State::DiscoveringDetails;
		case QLowEnergyService::ServiceDiscovered:
			return State::Discovered;
		default:
			return State::Other;
		}
	}
	void discoverDetails() override { service->discoverDetails(); }
	// The positions in this list are the indexes that the two write methods take; they index Qt's
	// list afresh, so nothing may be filtered out or reordered here.
	QList<BleCharacteristicInfo> characteristics() const override
	{
		QList<BleCharacteristicInfo> out;
		for (const QLowEnergyCharacteristic &c : service->characteristics()) {
			BleCharacteristicInfo info;
			info.uuid = c.uuid();
			info.writeWithoutResponse =
			    c.properties() & QLowEnergyCharacteristic::WriteNoResponse;
			for (const QLowEnergyDescriptor &d : c.descriptors())
				info.descriptors.append({d.uuid(), d.name()});
			out.append(info);
		}
		return out;
	}
	// An index outside the list writes nothing and reports nothing. Qt confirms only a write with
	// response through characteristicWritten, which setHwCredit() waits for.
	void writeCharacteristic(int characteristic, const QByteArray &value, bool withResponse) override
	{
		QList<QLowEnergyCharacteristic> list = service->characteristics();
		if (characteristic < 0 || characteristic >= list.size())
			return;
		service->writeCharacteristic(list[characteristic], value,
					     withResponse ? QLowEnergyService::WriteWithResponse
							  : QLowEnergyService::WriteWithoutResponse);
	}
	void writeDescriptor(int characteristic, int descriptor, const QByteArray &value) override
	{
		QList<QLowEnergyCharacteristic> list = service->characteristics();
		if (characteristic < 0 || characteristic >= list.size())
			return;
		QList<QLowEnergyDescriptor> descriptors = list[characteristic].descriptors();
		if (descriptor < 0 || descriptor >= descriptors.size())
			return;
		service->writeDescriptor(descriptors[descriptor], value);
	}

      private:
	QLowEnergyService *service;
};

// Qt's GATT controller behind the transport's link interface.
class QtBleLink : public BleLink
{
      public:
	// The address is all that is known of the device here, so name and class stay empty and the
	// low-energy mark is set by hand.
	QtBleLink(const QString &address, bool random)
	{
		QBluetoothDeviceInfo info(QBluetoothAddress(address), QString(), 0);
		info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
		controller = QLowEnergyController::createCentral(info);
		// Qt takes the address as a public one unless told otherwise, and needs to know before
		// connectToDevice().
		if (random)
			controller->setRemoteAddressType(QLowEnergyController::RandomAddress);
		connect(controller, &QLowEnergyController::serviceDiscovered, this,
			&BleLink::serviceDiscovered);
	}
	~QtBleLink() override { delete controller; }

	// States not listed count as Unconnected, which qt_ble_open() reports as a failed connection.
	State state() const override
	{
		switch (controller->state()) {
		case QLowEnergyController::ConnectingState:
			return State::Connecting;
		case QLowEnergyController::ConnectedState:
			return State::Connected;
		case QLowEnergyController::DiscoveringState:
			return State::Discovering;
		case QLowEnergyController::DiscoveredState:
			return State::Discovered;
		case QLowEnergyController::ClosingState:
			return State::Closing;
		default:
			return State::Unconnected;
		}
	}
	QString errorString() const override { return controller->errorString(); }
	void connectToDevice() override { controller->connectToDevice(); }
	void discoverServices() override { controller->discoverServices(); }
	BleService *createService(const QBluetoothUuid &uuid) override
	{
		QLowEnergyService *service = controller->createServiceObject(uuid);
		return service ? new QtBleService(service) : nullptr;
	}

      private:
	QLowEnergyController *controller;
};

// A missing device or vendor text matches no vendor, so such a device gets the general treatment.
bool vendor_is(const dc_user_device_t *device, const char *vendor)
{
	return device && device->vendor && strcmp(device->vendor, vendor) == 0;
}

void count_packet_call()
{
	// Compared for equality, so the logging rule is set once per open, however many packets
	// follow.
	if (++debugCounter == 20) {
		QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = false"));
		qDebug() << "turning off further BT debug output";
	}
}

BLEObject *ble_of(dc_custom_io_t *io)
{
	return io ? static_cast<BLEObject *>(io->userdata) : nullptr;
}

} // namespace

BleLink *qt_ble_link(const QString &address, bool random)
{
	return new QtBleLink(address, random);
}

// True as soon as done() holds, false when the time runs out first; without done it just lets the
// time pass and returns true. Events are handled on the calling thread, so the slots of BLEObject
// can run inside any wait.
bool bt_wait_until(const std::function<bool()> &done, int budget_ms)
{
	QElapsedTimer timer;
	timer.start();
	for (;;) {
		if (done && done())
			return true;
		qint64 left = budget_ms - timer.elapsed();
		if (left <= 0)
			return done ? done() : true;
		// Without an application object there are no events to wait for: only the time passes.
		if (QCoreApplication::instance()) {
			// Returns at once when no events are pending, hence the sleep below, which keeps the
			// loop from spinning. One round handles events for 100 ms at most, or for the time
			// left if that is shorter.
			QCoreApplication::processEvents(QEventLoop::AllEvents,
							(int)std::min<qint64>(left, 100));
			// processEvents() leaves out objects given to deleteLater(), and control may not
			// return to an event loop for the whole download.
			QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
			if (done && done())
				return true;
		}
		// With 4 ms left and an idle sleep of 10, it sleeps 4; an idle sleep of 0 becomes 1.
		QThread::msleep((unsigned long)std::max(1, std::min<int>(bt_waits.idle_sleep_ms, (int)left)));
	}
}

void BLEObject::waitFor(int ms, const std::function<bool()> &done)
{
	bt_wait_until(done, ms);
}

// Takes ownership of the link; the device record stays the caller's.
BLEObject::BLEObject(BleLink *link, dc_user_device_t *d) : controller(link), device(d)
{
	debugCounter = 0;
	// Index i holds the UUID that begins with i + 1: index 1 is 00000002, the data, and index 2 is
	// 00000003, the credits. The writes use the same numbers as positions in the service's list,
	// so both orders must agree.
	for (int i = 1; i <= 4; i++)
		hwAllCharacteristics.append(
		    QBluetoothUuid(QStringLiteral("{0000000%1-0000-1000-8000-008025000000}").arg(i)));
}

BLEObject::~BLEObject()
{
	qDebug() << "Deleting BLE object";
	// The services go before the controller that created them.
	for (BleService *service : services)
		delete service;
	delete controller;
}

bool BLEObject::isVendor(const char *vendor) const
{
	return vendor_is(device, vendor);
}

void BLEObject::addService(const QBluetoothUuid &newService)
{
	qDebug() << "Found service" << newService;
	// This test has to come first: hwService is itself a 16-bit UUID and would be ignored as a
	// standard service below.
	if (isVendor("Heinrichs Weikamp")) {
		if (newService != hwService)
			return;
	} else {
		bool isStandard = false;
		newService.toUInt16(&isStandard);
		if (isStandard) {
			qDebug() << " .. ignoring standard service";
			return;
		}
	}
	BleService *service = controller->createService(newService);
	if (!service)
		return;
	qDebug() << " .. created service object";
	services.push_back(service);
	// Connected before discoverDetails(), so that no change of state is missed.
	connect(service, &BleService::stateChanged, this, &BLEObject::serviceStateChanged);
	connect(service, &BleService::characteristicChanged, this, &BLEObject::characteristcStateChanged);
	connect(service, &BleService::characteristicWritten, this, &BLEObject::characteristicWritten);
	connect(service, &BleService::descriptorWritten, this, &BLEObject::writeCompleted);
	service->discoverDetails();
}

void BLEObject::serviceStateChanged()
{
	auto *service = qobject_cast<BleService *>(sender());
	if (!service)
		return;
	for (const BleCharacteristicInfo &c : service->characteristics())
		qDebug() << "   " << c.uuid;
}

void BLEObject::characteristcStateChanged(const QBluetoothUuid &c, const QByteArray &value)
{
	if (!isVendor("Heinrichs Weikamp")) {
		receivedPackets.append(value);
		return;
	}
	if (c != hwAllCharacteristics[1]) {
		qDebug() << "ignore packet from" << c << value.toHex();
		return;
	}
	// A device that sends beyond its credits must not wrap the count round.
	if (hw_credit)
		hw_credit--;
	// Queued before the top-up: setHwCredit() runs events while it waits, so the next packets can
	// enter this slot meanwhile and must line up behind this one.
	receivedPackets.append(value);
	// Equality asks once per descent. If five more packets arrive during the wait, the count goes
	// to 27 without a second request, and the confirmed grant makes it 250.
	if (hw_credit == hwCreditLow)
		setHwCredit(hwCreditTopUp);
}

void BLEObject::characteristicWritten(const QBluetoothUuid &c, const QByteArray &value)
{
	if (isVendor("Heinrichs Weikamp") && c == hwAllCharacteristics[2]) {
		bool ok = false;
		// Credits count once the write is confirmed, by the byte written: 0xdf reads as "df" and
		// adds 223. Going through hex text keeps bytes above 127 from turning negative.
		unsigned int granted = value.toHex().toUInt(&ok, 16);
		if (ok)
			hw_credit += granted;
		isCharacteristicWritten = true;
		return;
	}
	if (debugCounter < 20)
		qDebug() << "BLEObject::characteristicWritten";
}

void BLEObject::writeCompleted(const QBluetoothUuid &, const QByteArray &)
{
	qDebug() << "BLE write completed";
}

dc_status_t BLEObject::setupHwTerminalIo(const QList<BleCharacteristicInfo> &characteristics)
{
	// The steps below address the characteristics by position, so any other number is refused.
	if (characteristics.size() != 4) {
		qDebug() << "This should not happen. HW/OSTC BT/BLE device without 4 Characteristics";
		return DC_STATUS_IO;
	}
	if (characteristics[3].descriptors.isEmpty() || characteristics[1].descriptors.isEmpty()) {
		qDebug() << "HW/OSTC BT/BLE device without the descriptors to switch on its data";
		return DC_STATUS_IO;
	}
	BleService *service = preferredService();
	// Both switches come before the credit, since the grant is what lets the device start sending.
	service->writeDescriptor(3, 0, indicationsOn);
	service->writeDescriptor(1, 0, notificationsOn);
	return setHwCredit(hwInitialCredit);
}

// Grants c more packets and waits for the confirmation; c must fit in one byte.
dc_status_t BLEObject::setHwCredit(unsigned int c)
{
	BleService *service = preferredService();
	if (!service || service->characteristics().size() < 3)
		return DC_STATUS_IO;
	// Cleared before the write, or the flag left by an earlier grant would end the wait at once.
	isCharacteristicWritten = false;
	service->writeCharacteristic(2, QByteArray(1, (char)c), true);
	if (!bt_wait_until([this] { return isCharacteristicWritten; }, bt_waits.ble_ms))
		return DC_STATUS_TIMEOUT;
	return DC_STATUS_SUCCESS;
}

// Hands out one whole packet and never joins two, so the buffer must hold the largest. On failure
// actual is 0; a wait that runs out gives DC_STATUS_IO.
dc_status_t BLEObject::read(void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (receivedPackets.isEmpty()) {
		BleService *service = preferredService();
		if (!service || service->characteristics().isEmpty())
			return DC_STATUS_IO;
		if (!bt_wait_until([this] { return !receivedPackets.isEmpty(); }, bt_waits.ble_ms))
			return DC_STATUS_IO;
	}
	QByteArray packet = receivedPackets.takeFirst();
	// Drops the two-byte header before the size check: a packet of 20 bytes needs room for 18.
	if (isVendor("Shearwater"))
		packet.remove(0, 2);
	if ((size_t)packet.size() > size)
		return DC_STATUS_NOMEMORY;
	if (packet.size())
		memcpy(data, packet.constData(), packet.size());
	if (actual)
		*actual += packet.size();
	return DC_STATUS_SUCCESS;
}

// Success means that the packet was handed to the service, not that the device confirmed it.
dc_status_t BLEObject::write(const void *data, size_t size, size_t *)
{
	if (!receivedPackets.isEmpty())
		qDebug() << ".. write HIT with still incoming packets in queue";
	BleService *service = preferredService();
	QList<BleCharacteristicInfo> characteristics;
	if (service)
		characteristics = service->characteristics();
	if (characteristics.isEmpty())
		return DC_STATUS_IO;
	QByteArray bytes(static_cast<const char *>(data), (int)size);
	if (isVendor("Shearwater"))
		bytes.prepend(shearwaterPrefix);
	// Asks for a response only where the characteristic cannot be written without one.
	service->writeCharacteristic(0, bytes, !characteristics[0].writeWithoutResponse);
	return DC_STATUS_SUCCESS;
}

dc_status_t qt_ble_open(dc_custom_io_t *io, dc_context_t *, const char *devaddr)
{
	debugCounter = 0;
	QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = true"));
	if (!io || !devaddr)
		return DC_STATUS_INVALIDARGS;
	if (strncmp(devaddr, "LE:", 3) == 0)
		devaddr += 3;
	const QString address = QString::fromUtf8(devaddr);
	const QByteArray addressText = address.toUtf8();
	qputenv("QT_DEFAULT_CENTRAL_SERVICES", "1");

	dc_user_device_t *device = io->user_device;
	BleLink *link = ble_link_factory(address, vendor_is(device, "Shearwater"));
	if (!link)
		return DC_STATUS_IO;
	qDebug() << "qt_ble_open(" << address << ")";
	link->connectToDevice();
	// Waits for the end of Connecting rather than for Connected, so that a refusal ends the wait
	// early; still Connecting afterwards means that the time ran out.
	bt_wait_until([link] { return link->state() != BleLink::State::Connecting; }, bt_waits.ble_ms);
	switch (link->state()) {
	case BleLink::State::Connecting:
		qDebug() << "timeout while trying to connect to the controller " << address;
		report_error(trGettext("Timeout while trying to connect to %s"), addressText.constData());
		delete link;
		return DC_STATUS_IO;
	case BleLink::State::Connected:
		break;
	default: {
		QString error = link->errorString();
		qDebug() << "failed to connect to the controller " << address << "with error" << error;
		report_error(trGettext("Failed to connect to %s: '%s'"), addressText.constData(),
			     error.toUtf8().constData());
		delete link;
		return DC_STATUS_IO;
	}
	}

	// From here on the BLEObject owns the link, so the failure paths below delete only ble.
	BLEObject *ble = new BLEObject(link, device);
	QObject::connect(link, &BleLink::serviceDiscovered, ble, &BLEObject::addService);
	qDebug() << "  .. discovering services";
	link->discoverServices();
	bt_wait_until([link] { return link->state() != BleLink::State::Discovering; }, bt_waits.ble_ms);
	qDebug() << " .. done discovering services";

	BleService *service = ble->preferredService();
	if (service) {
		qDebug() << " .. discovering details";
		bt_wait_until([service] { return service->state() != BleService::State::DiscoveringDetails; },
			      bt_waits.ble_ms);
	}
	// Covers both no service and one whose details did not arrive in time.
	if (!service || service->state() != BleService::State::Discovered) {
		qDebug() << "failed to find suitable service on" << address;
		report_error(trGettext("Failed to find suitable service on '%s'"), addressText.constData());
		delete ble;
		return DC_STATUS_IO;
	}

	qDebug() << " .. enabling notifications";
	QList<BleCharacteristicInfo> characteristics = service->characteristics();
	if (!characteristics.isEmpty()) {
		if (vendor_is(device, "Heinrichs Weikamp")) {
			dc_status_t rc = ble->setupHwTerminalIo(characteristics);
			if (rc != DC_STATUS_SUCCESS) {
				delete ble;
				return rc;
			}
		} else {
			const BleCharacteristicInfo &last = characteristics.last();
			qDebug() << "Descriptor list with" << last.descriptors.size() << "elements";
			// The configuration descriptor is preferred, else the first is taken: in a list where
			// it stands second, chosen is 1; where it is absent, 0.
			int chosen = -1;
			for (int i = 0; i < last.descriptors.size(); i++) {
				qDebug() << "Descriptor:" << last.descriptors[i].name
					 << "uuid:" << last.descriptors[i].uuid;
				if (chosen < 0 &&
				    last.descriptors[i].uuid == clientCharacteristicConfiguration)
					chosen = i;
			}
			if (!last.descriptors.isEmpty()) {
				if (chosen < 0)
					chosen = 0;
				qDebug() << "now writing \"0x0100\" to the descriptor"
					 << last.descriptors[chosen].uuid;
				service->writeDescriptor(characteristics.size() - 1, chosen, notificationsOn);
			}
		}
	}
	// Set only on success, so a failed open leaves no deleted object behind for the other calls.
	io->userdata = ble;
	return DC_STATUS_SUCCESS;
}

dc_status_t qt_ble_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	count_packet_call();
	BLEObject *ble = ble_of(io);
	if (!ble) {
		if (actual)
			*actual = 0;
		return DC_STATUS_INVALIDARGS;
	}
	return ble->read(data, size, actual);
}

dc_status_t qt_ble_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	count_packet_call();
	BLEObject *ble = ble_of(io);
	if (!ble)
		return DC_STATUS_INVALIDARGS;
	return ble->write(data, size, actual);
}

dc_status_t qt_ble_close(dc_custom_io_t *io)
{
	// The pointer is cleared before the object goes, so a later read or write gets
	// DC_STATUS_INVALIDARGS and a second close does nothing.
	BLEObject *ble = ble_of(io);
	if (io)
		io->userdata = nullptr;
	delete ble;
	return DC_STATUS_SUCCESS;
}
