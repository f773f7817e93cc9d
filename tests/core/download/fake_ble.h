#ifndef TESTS_CORE_DOWNLOAD_FAKE_BLE_H
#define TESTS_CORE_DOWNLOAD_FAKE_BLE_H

// A scripted Bluetooth Low Energy device behind the transport's link interface. Its signals arrive
// through the event queue of the thread that uses the link, as Qt's own do, one notification at a
// time. A device can carry a simulated dive computer's serial line or packet link, so that real
// drivers download over it.
#include "core/download/qt-ble.h"

#include "sim/bytes.h"
#include "sim/transport.h"

#include <QPointer>
#include <deque>
#include <string>
#include <vector>

namespace fakeble
{

inline QBluetoothUuid uuid(const char *text)
{
	return QBluetoothUuid(QString::fromLatin1(text));
}
inline QBluetoothUuid hw_characteristic(int n)
{
	return QBluetoothUuid(QStringLiteral("{0000000%1-0000-1000-8000-008025000000}").arg(n));
}
const QBluetoothUuid cccd(quint16(0x2902));
const QBluetoothUuid hwService = uuid("{0000fefb-0000-1000-8000-00805f9b34fb}");
const QBluetoothUuid vendorService = uuid("{98ae7120-e62e-11e3-badd-0002a5d5c51b}");

inline std::string hex(const QByteArray &b)
{
	return b.toHex().toUpper().toStdString();
}

struct ServiceLayout {
	QBluetoothUuid uuid;
	QList<BleCharacteristicInfo> characteristics;
};

// The Heinrichs Weikamp terminal service: data in, data out, credits, indications.
inline ServiceLayout hw_terminal()
{
	ServiceLayout s{hwService, {}};
	for (int i = 1; i <= 4; i++)
		s.characteristics.append(
		    {hw_characteristic(i), i == 1, {{cccd, "Client Characteristic Configuration"}}});
	return s;
}

// A vendor service with one write and one notify characteristic (its configuration descriptor second).
inline ServiceLayout vendor_serial()
{
	return {vendorService,
		{{uuid("{98ae7120-e62e-11e3-badd-0002a5d5c501}"), true, {}},
		 {uuid("{98ae7120-e62e-11e3-badd-0002a5d5c502}"),
		  false,
		  {{QBluetoothUuid(quint16(0x2901)), "User Description"},
		   {cccd, "Client Characteristic Configuration"}}}}};
}

class Device;

class Service : public BleService
{
      public:
	Service(Device *device, const ServiceLayout &layout) : device(device), layout(layout) {}
	QBluetoothUuid uuid() const override { return layout.uuid; }
	State state() const override { return state_; }
	void discoverDetails() override;
	QList<BleCharacteristicInfo> characteristics() const override { return layout.characteristics; }
	void writeCharacteristic(int characteristic, const QByteArray &value, bool withResponse) override;
	void writeDescriptor(int characteristic, int descriptor, const QByteArray &value) override;

	// Queued, as the radio delivers them.
	void notify(int characteristic, const QByteArray &value)
	{
		QBluetoothUuid c = layout.characteristics[characteristic].uuid;
		QMetaObject::invokeMethod(
		    this, [this, c, value] { emit characteristicChanged(c, value); }, Qt::QueuedConnection);
	}
	void confirm(int characteristic, const QByteArray &value)
	{
		QBluetoothUuid c = layout.characteristics[characteristic].uuid;
		QMetaObject::invokeMethod(
		    this, [this, c, value] { emit characteristicWritten(c, value); }, Qt::QueuedConnection);
	}

	Device *device;
	ServiceLayout layout;
	State state_ = State::Other;
};

// The remote device: what it offers and how it answers. The test owns it; links made by the
// factory refer to it.
class Device
{
      public:
	enum class Connect { Works, Fails, Hangs };
	Connect connect = Connect::Works;
	QString connectError = QStringLiteral("Remote device refused the connection");
	std::vector<ServiceLayout> services;
	bool detailsHang = false;
	bool confirmCredits = true;
	bool shearwaterFraming = false; // packets carry the 2-byte prefix both ways

	// A simulated computer behind the data characteristic: a serial line or a packet link.
	dcsim::SimSerial *line = nullptr;
	dcsim::SimPacket *packets = nullptr;
	size_t chunk = 20; // bytes of the line's answer per notification

	std::vector<std::string> log; // "connect ADDR random", "write 0 ... resp", "descriptor 3.0 0200", ...
	std::vector<QString> addresses;
	unsigned int credits = 0;     // Heinrichs Weikamp: packets the device may still send
	unsigned int sent = 0;	      // notifications delivered
	unsigned int goneAfter = ~0u; // the device falls silent after this many notifications

	// Sends bytes as notifications of the service's notify characteristic.
	void send(const QByteArray &bytes)
	{
		for (int i = 0; i < bytes.size(); i += (int)chunk)
			outgoing.push_back(bytes.mid(i, (int)chunk));
		pump();
	}
	void sendPacket(const QByteArray &packet)
	{
		outgoing.push_back(packet);
		pump();
	}
	bool hw() const { return active && active->layout.uuid == hwService; }
	void on_write(Service *s, int characteristic, const QByteArray &value, bool withResponse);
	void pump();

	QPointer<Service> active;
	std::deque<QByteArray> outgoing;
	bool pumping = false;
};

class Link : public BleLink
{
      public:
	explicit Link(Device *device) : device(device) {}
	State state() const override { return state_; }
	QString errorString() const override { return error_; }
	void connectToDevice() override
	{
		state_ = State::Connecting;
		if (device->connect == Device::Connect::Hangs)
			return;
		QMetaObject::invokeMethod(
		    this,
		    [this] {
			    if (device->connect == Device::Connect::Works) {
				    state_ = State::Connected;
			    } else {
				    state_ = State::Unconnected;
				    error_ = device->connectError;
			    }
		    },
		    Qt::QueuedConnection);
	}
	void discoverServices() override
	{
		state_ = State::Discovering;
		QMetaObject::invokeMethod(
		    this,
		    [this] {
			    for (const ServiceLayout &s : device->services)
				    emit serviceDiscovered(s.uuid);
			    state_ = State::Discovered;
		    },
		    Qt::QueuedConnection);
	}
	BleService *createService(const QBluetoothUuid &uuid) override
	{
		for (const ServiceLayout &s : device->services)
			if (s.uuid == uuid) {
				auto *service = new Service(device, s);
				device->active = service;
				return service;
			}
		return nullptr;
	}

      private:
	Device *device;
	State state_ = State::Unconnected;
	QString error_;
};

inline void Service::discoverDetails()
{
	state_ = State::DiscoveringDetails;
	if (device->detailsHang)
		return;
	QMetaObject::invokeMethod(
	    this,
	    [this] {
		    state_ = State::Discovered;
		    emit stateChanged();
	    },
	    Qt::QueuedConnection);
}

inline void Service::writeCharacteristic(int characteristic, const QByteArray &value, bool withResponse)
{
	device->on_write(this, characteristic, value, withResponse);
}

inline void Service::writeDescriptor(int characteristic, int descriptor, const QByteArray &value)
{
	device->log.push_back("descriptor " + std::to_string(characteristic) + "." +
			      std::to_string(descriptor) + " " + hex(value));
	QBluetoothUuid d = layout.characteristics[characteristic].descriptors[descriptor].uuid;
	QMetaObject::invokeMethod(
	    this, [this, d, value] { emit descriptorWritten(d, value); }, Qt::QueuedConnection);
}

inline void Device::on_write(Service *s, int characteristic, const QByteArray &value, bool withResponse)
{
	if (hw() && characteristic == 2) {
		log.push_back("credit " + hex(value));
		credits += (unsigned char)value[0];
		if (confirmCredits)
			s->confirm(2, value);
		pump();
		return;
	}
	log.push_back("write " + std::to_string(characteristic) + " " + hex(value) +
		      (withResponse ? " resp" : ""));
	QByteArray data = value;
	if (shearwaterFraming) {
		if (!data.startsWith(QByteArray::fromHex("0100")))
			log.push_back("missing prefix");
		data.remove(0, 2);
	}
	if (line) {
		size_t actual = 0;
		line->io()->serial_write(line->io(), data.constData(), data.size(), &actual);
		size_t n = line->pending_input();
		if (n) {
			QByteArray answer((int)n, 0);
			line->io()->serial_read(line->io(), answer.data(), n, &actual);
			send(answer.left((int)actual));
		}
	} else if (packets) {
		size_t actual = 0;
		packets->io()->packet_write(packets->io(), data.constData(), data.size(), &actual);
		while (packets->pending_packets()) {
			unsigned char buffer[512];
			packets->io()->packet_read(packets->io(), buffer, sizeof(buffer), &actual);
			sendPacket(QByteArray(reinterpret_cast<const char *>(buffer), (int)actual));
		}
	}
}

// Delivers the next notification once the one before has been taken, within the credits of a
// Heinrichs Weikamp device.
inline void Device::pump()
{
	if (pumping || outgoing.empty() || !active || (hw() && credits == 0) || sent >= goneAfter)
		return;
	pumping = true;
	QByteArray packet = outgoing.front();
	outgoing.pop_front();
	if (hw())
		credits--;
	if (shearwaterFraming)
		packet.prepend(QByteArray::fromHex("0100"));
	Service *s = active;
	int notifyIndex = hw() ? 1 : s->layout.characteristics.size() - 1;
	QBluetoothUuid c = s->layout.characteristics[notifyIndex].uuid;
	QMetaObject::invokeMethod(
	    s,
	    [this, s, c, packet] {
		    sent++;
		    log.push_back("notify " + std::to_string(sent));
		    pumping = false;
		    emit s->characteristicChanged(c, packet);
		    pump();
	    },
	    Qt::QueuedConnection);
}

// Installs a factory that connects every link to this device.
inline void use(Device &device)
{
	ble_link_factory = [&device](const QString &address, bool random) -> BleLink * {
		device.addresses.push_back(address);
		device.log.push_back("connect " + address.toStdString() + (random ? " random" : ""));
		return new Link(&device);
	};
}

inline void restore()
{
	ble_link_factory = qt_ble_link;
}

// Waits short enough for a test.
struct ShortWaits {
	bt_wait_budget saved = bt_waits;
	ShortWaits(int ble_ms = 300)
	{
		bt_waits.ble_ms = ble_ms;
		bt_waits.ble_step_ms = 5;
		bt_waits.idle_sleep_ms = 1;
		bt_waits.rfcomm_ms = 200;
		bt_waits.rfcomm_more_ms = 200;
	}
	~ShortWaits() { bt_waits = saved; }
};

} // namespace fakeble

#endif
