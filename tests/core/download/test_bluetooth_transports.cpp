// The Bluetooth transports: the byte stream over Low Energy packets against a simulated packet
// link, the Low Energy packet transport against scripted devices of each vendor framing, the
// RFCOMM serial port against a scripted socket, and the paths this machine really takes without
// a Bluetooth adapter.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>

#include "core/download/dclib-import.h"
#include "core/download/qt-ble.h"
#include "core/download/qtserialbluetooth.h"
#include "core/errorhelper.h"
#include "fake_ble.h"
#include "log_capture.h"
#include "sim/bytes.h"
#include "sim/transport.h"

using dcsim::bytes;
using dcsim::hex;

namespace
{

class App : public testing::Environment
{
      public:
	void SetUp() override
	{
		// QCoreApplication keeps references to argc and argv, so both must outlive it; locals of
		// SetUp would be gone once it returns.
		static int argc = 1;
		static char name[] = "test_bluetooth_transports";
		static char *argv[] = {name, nullptr};
		app = new QCoreApplication(argc, argv);
	}
	void TearDown() override { delete app; }
	QCoreApplication *app = nullptr;
};
// Registered during static initialization, so the application exists before the first test body
// runs. Sockets, timers and queued signals need it. GoogleTest takes ownership of the environment.
testing::Environment *const env = testing::AddGlobalTestEnvironment(new App);

using Log = LogCapture;

bool bluetooth_logging_on()
{
	// A category built here takes on the filter rules in force at this moment, so a fresh one per
	// call tells whether debug output under the qt.bluetooth prefix is enabled now.
	QLoggingCategory category("qt.bluetooth.transporttest");
	return category.isDebugEnabled();
}

// The download parameter record of a vendor.
struct Record {
	// All other fields stay zero; the tests tell devices apart by the vendor alone.
	dc_user_device_t data{};
	explicit Record(const char *vendor) { data.vendor = vendor; }
};

// ---- the byte stream over packets -----------------------------------------------------------------

// The stream's serial members over a simulated Low Energy packet link.
struct Stream {
	dcsim::SimPacket link{20};
	// Initialized from link, so link has to stay declared before it.
	dc_custom_io_t *io = link.io();
	// The reset takes no handle: the buffered input lives outside this struct. Without it, bytes
	// left over from an earlier test would be served to this one, and two streams alive at once
	// would share their input.
	Stream() { ble_serial_reset(); }
	dc_status_t write(const bytes &data, size_t *actual = nullptr)
	{
		size_t a = 0;
		dc_status_t rc = ble_serial_write(io, data.data(), data.size(), &a);
		if (actual)
			*actual = a;
		return rc;
	}
	dc_status_t read(size_t size, bytes *out)
	{
		// The filler makes bytes that were counted but never written stand out when a test
		// compares the result; the resize below then cuts it to the reported count.
		out->assign(size, 0xEE);
		size_t actual = 0;
		dc_status_t rc = ble_serial_read(io, out->data(), size, &actual);
		out->resize(actual);
		return rc;
	}
	size_t available()
	{
		// Starts at a value no test expects, so a call that leaves the count untouched does not
		// pass for an empty buffer.
		size_t n = 99;
		EXPECT_EQ(ble_serial_get_available(io, &n), DC_STATUS_SUCCESS);
		return n;
	}
};

bytes counting(size_t n, unsigned char start = 0)
{
	// Values wrap at 256: counting(20, 250) runs 250 to 255 and then 0 to 13.
	bytes out(n);
	for (size_t i = 0; i < n; i++)
		out[i] = (unsigned char)(start + i);
	return out;
}

TEST(BleStream, WritesGoOutInPacketsOfTwentyBytes)
{
	Stream s;
	size_t actual = 0;
	EXPECT_EQ(s.write(counting(45), &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 45u);
	// 45 bytes split as 20 + 20 + 5, the last packet going out short without padding.
	ASSERT_EQ(s.link.packets_written().size(), 3u);
	EXPECT_EQ(s.link.packets_written()[0], counting(20));
	EXPECT_EQ(s.link.packets_written()[1], counting(20, 20));
	EXPECT_EQ(s.link.packets_written()[2], counting(5, 40));

	// a packet that cannot be sent ends the write with what went out before it
	s.link.fail(dcsim::Op::PacketWrite, DC_STATUS_IO, 1);
	// The first packet succeeds and the second fails, so 20 of the 45 bytes are reported along
	// with the error.
	EXPECT_EQ(s.write(counting(45), &actual), DC_STATUS_IO);
	EXPECT_EQ(actual, 20u);
}

TEST(BleStream, ReadsAreServedFromTheHeldPacket)
{
	Stream s;
	s.link.feed(counting(20));
	bytes got;
	EXPECT_EQ(s.read(3, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, counting(3));
	EXPECT_EQ(s.available(), 17u);
	EXPECT_EQ(s.read(17, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, counting(17, 3));
	// Both reads, 3 + 17 bytes, came from one packet; a second call to the link would have waited
	// for data that is not there.
	EXPECT_EQ(s.link.calls(dcsim::Op::PacketRead), 1u);
	EXPECT_EQ(s.available(), 0u);

	// a read across packets, then a write that drops the input not yet read
	s.link.feed(counting(20, 100));
	s.link.feed(counting(20, 120));
	// Takes all 20 bytes of the first packet and 5 of the second, which leaves 15 held.
	EXPECT_EQ(s.read(25, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, counting(25, 100));
	EXPECT_EQ(s.available(), 15u);
	EXPECT_EQ(s.write(hex("AA")), DC_STATUS_SUCCESS);
	EXPECT_EQ(s.available(), 0u);
	// Had the write kept the 15 old bytes, the next read would return 125 to 128 instead of 200 to
	// 203.
	s.link.feed(counting(4, 200));
	EXPECT_EQ(s.read(4, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, counting(4, 200));
}

TEST(BleStream, PacketFailuresAndEmptyPackets)
{
	// An empty packet is an I/O error, whereas no packet at all is a timeout. In the last case two
	// of three bytes do arrive, yet the reported count is 0: a read that fails part way does not
	// announce what it had gathered.
	struct Case {
		const char *name;
		std::vector<bytes> packets;
		bool fail;
		size_t size;
		dc_status_t status;
		size_t actual;
	} cases[] = {
	    {"an empty packet", {bytes()}, false, 3, DC_STATUS_IO, 0},
	    {"the link fails", {}, true, 3, DC_STATUS_TIMEOUT, 0},
	    {"silence after part of a read", {counting(2)}, false, 3, DC_STATUS_TIMEOUT, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new stream for each case, so neither an injected failure nor held bytes carry over
		// into the next.
		Stream s;
		for (const bytes &p : c.packets)
			s.link.feed(p);
		if (c.fail)
			s.link.fail(dcsim::Op::PacketRead, DC_STATUS_TIMEOUT);
		bytes got;
		EXPECT_EQ(s.read(c.size, &got), c.status);
		EXPECT_EQ(got.size(), c.actual);
	}
}

TEST(BleStream, LargeReadsStayInsideTheBuffer)
{
	// 5000 bytes do not fit into the 4096-byte input buffer: they come in pieces, in order
	Stream s;
	bytes all;
	// 260 packets of 20 make 5200 bytes, read back as 10 + 5000 + 190. Each packet starts one
	// value higher than the one before, so a lost, repeated or swapped packet shows in the
	// comparison.
	for (int i = 0; i < 260; i++) {
		bytes p = counting(20, (unsigned char)i);
		s.link.feed(p);
		all.insert(all.end(), p.begin(), p.end());
	}
	s.link.feed(counting(1)); // read a little ahead of the 4090 held bytes
	bytes got;
	// Leaves half of the first packet held, so the large read begins in the middle of a packet and
	// has to join the held bytes to new ones.
	EXPECT_EQ(s.read(10, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(s.read(5000, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, bytes(all.begin() + 10, all.begin() + 5010));
	EXPECT_EQ(s.read(190, &got), DC_STATUS_SUCCESS);
	EXPECT_EQ(got, bytes(all.begin() + 5010, all.end()));
}

// ---- the Low Energy packet transport --------------------------------------------------------------

class BleTransport : public testing::Test
{
      protected:
	void SetUp() override
	{
		fakeble::use(device);
		io = dc_custom_io_t{};
		io.packet_size = 20;
		io.packet_read = qt_ble_read;
		io.packet_write = qt_ble_write;
		io.packet_close = qt_ble_close;
		// Called for its effect, with the result dropped: tests compare the whole error text, and
		// a message pending from an earlier test would spoil that.
		get_error_string();
	}
	void TearDown() override
	{
		// Close while the fake device is still in place, and only then restore the real functions.
		// This also runs after a failed open, when userdata is null.
		qt_ble_close(&io);
		fakeble::restore();
	}
	dc_status_t open(Record &record, const char *address = "LE:00:11:22:33:44:55")
	{
		// The transport gets the vendor through this pointer, and with it the choice of framing:
		// credits for one vendor, a packet prefix for another.
		io.user_device = &record.data;
		return qt_ble_open(&io, nullptr, address);
	}
	dc_status_t read(size_t size, QByteArray *out)
	{
		// fill() also resizes the array to the requested size, giving the read a buffer of exactly
		// that many bytes.
		out->fill(0, (int)size);
		size_t actual = 0;
		dc_status_t rc = qt_ble_read(&io, out->data(), size, &actual);
		out->resize((int)actual);
		return rc;
	}
	// Runs the events until the device has delivered what it has to send.
	void settle()
	{
		bt_wait_until([this] { return device.outgoing.empty() && !device.pumping; }, 1000);
	}

	fakeble::ShortWaits waits;
	fakeble::Device device;
	dc_custom_io_t io;
	// One capture spans the whole test, so in the tests that loop over cases the messages of
	// earlier cases are still present. A text looked for in a later case must not be one that an
	// earlier case logs too.
	Log log;
};

TEST_F(BleTransport, HeinrichsWeikampTerminalServiceAndCredits)
{
	device.services = {{QBluetoothUuid(quint16(0x1800)), {}},
			   {QBluetoothUuid(quint16(0x180A)), {}},
			   fakeble::hw_terminal()};
	Record hw("Heinrichs Weikamp");
	ASSERT_EQ(open(hw, "LE:00:11:22:33:44:55"), DC_STATUS_SUCCESS) << log.all().toStdString();
	EXPECT_EQ(device.addresses, std::vector<QString>{"00:11:22:33:44:55"});
	// only the terminal service is kept, the standard ones silently
	EXPECT_FALSE(log.has(" .. ignoring standard service"));
	// The order matters: both descriptors are written before the first credit is granted, so the
	// device cannot start sending before the host listens. The values are little-endian, 0200
	// switching on indications and 0100 notifications.
	EXPECT_EQ(device.log, (std::vector<std::string>{"connect 00:11:22:33:44:55", "descriptor 3.0 0200",
							"descriptor 1.0 0100", "credit FF"}));

	// 300 packets waiting: after 223 the credit is topped up once, before the next one is queued
	device.log.clear();
	QByteArray stream;
	for (int i = 0; i < 300 * 20; i++)
		stream.append((char)(i % 251));
	device.send(stream);
	QByteArray got, packet;
	for (int i = 0; i < 300; i++) {
		ASSERT_EQ(read(20, &packet), DC_STATUS_SUCCESS) << "packet " << i;
		got.append(packet);
	}
	EXPECT_EQ(got, stream);
	std::vector<std::string> credits;
	size_t credit_at = 0;
	for (size_t i = 0; i < device.log.size(); i++)
		if (device.log[i].rfind("credit", 0) == 0) {
			credits.push_back(device.log[i]);
			credit_at = i;
		}
	// The log is hexadecimal. The opening grant FF is 255 packets; after 223 of them 32 remain,
	// and DF, which is 223, brings the credit back to 255. The remaining 77 of the 300 packets do
	// not reach the next top-up.
	EXPECT_EQ(credits, std::vector<std::string>{"credit DF"});
	// With no credit entry, or one at the very front, credit_at is 0 and the index credit_at - 1
	// below would fall outside the log.
	ASSERT_GT(credit_at, 0u);
	EXPECT_EQ(device.log[credit_at - 1], "notify 223");
	EXPECT_EQ(device.log[credit_at + 1], "notify 224");

	// writes go to the first characteristic, without response as it allows
	EXPECT_EQ(qt_ble_write(&io, "\x01\x02", 2, nullptr), DC_STATUS_SUCCESS);
	EXPECT_EQ(device.log.back(), "write 0 0102");
}

TEST_F(BleTransport, HeinrichsWeikampOpenFailures)
{
	struct Case {
		const char *name;
		bool confirm;
		bool four;
		dc_status_t status;
		const char *logged;
	} cases[] = {
	    {"credit never confirmed", false, true, DC_STATUS_TIMEOUT, "Deleting BLE object"},
	    {"three characteristics", true, false, DC_STATUS_IO,
	     "This should not happen. HW/OSTC BT/BLE device without 4 Characteristics"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		device.log.clear();
		device.confirmCredits = c.confirm;
		// Rebuilt for each case, because removeLast() below changes the device's own list and
		// leaves three characteristics of four.
		device.services = {fakeble::hw_terminal()};
		if (!c.four)
			device.services[0].characteristics.removeLast();
		Record hw("Heinrichs Weikamp");
		EXPECT_EQ(open(hw), c.status);
		// A failed open cleans up after itself and leaves no object behind, which is why the loop
		// needs no close between cases.
		EXPECT_EQ(io.userdata, nullptr);
		EXPECT_TRUE(log.has(c.logged)) << log.all().toStdString();
	}
}

TEST_F(BleTransport, ShearwaterPrefixAndRandomAddress)
{
	device.services = {{QBluetoothUuid(quint16(0x1800)), {}}, fakeble::vendor_serial()};
	Record sw("Shearwater");
	ASSERT_EQ(open(sw), DC_STATUS_SUCCESS) << log.all().toStdString();
	// The address is the one the Heinrichs Weikamp test uses, yet only here is it connected to as
	// a random address: the vendor decides.
	EXPECT_EQ(device.log[0], "connect 00:11:22:33:44:55 random");
	EXPECT_TRUE(log.has(" .. ignoring standard service"));
	// notifications on through the configuration descriptor of the last characteristic
	EXPECT_EQ(device.log[1], "descriptor 1.1 0100");

	QByteArray packet;
	// 22 bytes travel, 2 of prefix and 20 of payload. The read strips the prefix, so a 20-byte
	// buffer is just enough.
	device.sendPacket(QByteArray::fromHex("0100") + QByteArray(20, 'a'));
	EXPECT_EQ(read(20, &packet), DC_STATUS_SUCCESS);
	EXPECT_EQ(packet, QByteArray(20, 'a'));
	device.sendPacket(QByteArray::fromHex("0100") + QByteArray(20, 'b'));
	// The payload of 20 bytes exceeds the 19 offered, and the read refuses it rather than handing
	// over a part.
	EXPECT_EQ(read(19, &packet), DC_STATUS_NOMEMORY);
	// the packet that did not fit is gone: the next read waits in vain
	EXPECT_EQ(read(20, &packet), DC_STATUS_IO);

	EXPECT_EQ(qt_ble_write(&io, "\xFF\x01", 2, nullptr), DC_STATUS_SUCCESS);
	// Two bytes from the caller leave as four, the prefix 0100 put in front.
	EXPECT_EQ(device.log.back(), "write 0 0100FF01");
}

TEST_F(BleTransport, OtherVendorsNeedAServiceOfTheirOwn)
{
	// Both are standard 16-bit services, so nothing is left to talk to once they are ignored,
	// although the connection itself works.
	device.services = {{QBluetoothUuid(quint16(0x1800)), {}}, {QBluetoothUuid(quint16(0x180F)), {}}};
	Record other("Suunto");
	EXPECT_EQ(open(other), DC_STATUS_IO);
	EXPECT_EQ(get_error_string(), "Failed to find suitable service on '00:11:22:33:44:55'");
	EXPECT_EQ(io.userdata, nullptr);
	EXPECT_TRUE(log.has("Deleting BLE object"));
}

TEST_F(BleTransport, ConnectionFailuresAreReported)
{
	// The last case connects but never gets its service details, and so ends with the same message
	// as a device that has no suitable service. Only the first two count as failures to connect.
	struct Case {
		const char *name;
		fakeble::Device::Connect connect;
		bool detailsHang;
		const char *error;
	} cases[] = {
	    {"refused", fakeble::Device::Connect::Fails, false,
	     "Failed to connect to 00:11:22:33:44:55: 'Remote device refused the connection'"},
	    {"never answers", fakeble::Device::Connect::Hangs, false,
	     "Timeout while trying to connect to 00:11:22:33:44:55"},
	    {"service details never come", fakeble::Device::Connect::Works, true,
	     "Failed to find suitable service on '00:11:22:33:44:55'"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		device.connect = c.connect;
		device.detailsHang = c.detailsHang;
		device.services = {fakeble::vendor_serial()};
		Record other("Scubapro");
		QElapsedTimer t;
		// Started anew in each pass, so the limit of 5 seconds holds for every case by itself and
		// not for their sum.
		t.start();
		EXPECT_EQ(open(other), DC_STATUS_IO);
		EXPECT_EQ(get_error_string(), c.error);
		EXPECT_LT(t.elapsed(), 5000);
	}
}

TEST_F(BleTransport, BluetoothLoggingGoesQuietAfterTwentyPacketCalls)
{
	device.services = {fakeble::vendor_serial()};
	Record other("Suunto");
	ASSERT_EQ(open(other), DC_STATUS_SUCCESS);
	EXPECT_TRUE(bluetooth_logging_on());
	// Reads and writes share one count: these 19 writes leave logging on, and the single read
	// below is the twentieth call that turns it off.
	for (int i = 0; i < 19; i++)
		qt_ble_write(&io, "x", 1, nullptr);
	EXPECT_TRUE(bluetooth_logging_on());
	EXPECT_FALSE(log.has("turning off further BT debug output"));
	device.sendPacket("y");
	QByteArray packet;
	EXPECT_EQ(read(20, &packet), DC_STATUS_SUCCESS);
	EXPECT_FALSE(bluetooth_logging_on());
	EXPECT_TRUE(log.has("turning off further BT debug output"));

	// Opening again switches the logging back on, so each connection has its first packets logged.
	qt_ble_close(&io);
	ASSERT_EQ(open(other), DC_STATUS_SUCCESS);
	EXPECT_TRUE(bluetooth_logging_on());
}

// ---- RFCOMM ---------------------------------------------------------------------------------------

// A scripted RFCOMM socket.
class FakeSocket : public BtSocket
{
      public:
	// The outcome of each connection attempt. The error is taken over only when an attempt ends
	// unconnected; a socket that is still connecting reports none.
	struct Script {
		State on_channel1 = State::Connected;
		State on_channel5 = State::Connected;
		QBluetoothSocket::SocketError error = QBluetoothSocket::NoSocketError;
	};
	FakeSocket(Script s, std::vector<int> *channels) : script(s), channels(channels) {}
	void connectToService(const QString &, int channel) override
	{
		// Recorded in a vector of the test, because the list has to remain readable after the
		// socket is gone.
		channels->push_back(channel);
		state_ = channel == 1 ? script.on_channel1 : script.on_channel5;
		if (state_ == State::Unconnected)
			error_ = script.error;
	}
	State state() const override { return state_; }
	QString stateText() const override
	{
		return state_ == State::Connected ? "Connected" : "Unconnected";
	}
	QBluetoothSocket::SocketError error() const override { return error_; }
	QString errorText() const override { return "scripted error"; }
	qint64 read(char *data, qint64 size) override
	{
		// Hands out at most what has arrived and removes it from the front, so a read may return
		// fewer bytes than asked, or 0.
		qint64 n = std::min<qint64>(size, input.size());
		memcpy(data, input.constData(), (size_t)n);
		input.remove(0, (int)n);
		return n;
	}
	qint64 write(const char *data, qint64 size) override
	{
		written.append(data, (int)size);
		return size;
	}
	qint64 bytesAvailable() const override { return input.size(); }
	// Writes count as sent at once, so a caller that waits for the output to drain finds nothing
	// pending.
	qint64 bytesToWrite() const override { return 0; }

	// Events of the line, later on the thread's event queue.
	void arriveLater(const QByteArray &data, int ms)
	{
		// With this as the context object, the timer does nothing if the socket is destroyed
		// first. The data is appended before the signal, so whoever wakes up on readyRead finds it
		// there.
		QTimer::singleShot(ms, this, [this, data] {
			input.append(data);
			emit readyRead();
		});
	}
	void dropLater(int ms)
	{
		// The state changes before the signal goes out, so a reader woken by it already sees the
		// link as down.
		QTimer::singleShot(ms, this, [this] {
			state_ = State::Unconnected;
			emit disconnected();
		});
	}

	Script script;
	std::vector<int> *channels; // every channel tried, kept by the test
	State state_ = State::Unconnected;
	QBluetoothSocket::SocketError error_ = QBluetoothSocket::NoSocketError;
	QByteArray input, written;
};

class Rfcomm : public testing::Test
{
      protected:
	void SetUp() override
	{
		// A copy of the operations, so that setting userdata here does not touch the shared table.
		io = *get_qt_serial_ops();
		io.userdata = nullptr;
		// The script is read when a socket is made, not when the factory is installed, so a test
		// can change it between two opens. The fixture keeps the pointer only to drive the socket
		// and never deletes it.
		bt_socket_factory = [this]() -> BtSocket * {
			return socket = new FakeSocket(script, &channels);
		};
	}
	void TearDown() override
	{
		qt_serial_close(&io);
		// The lambda captures this fixture, so it must not stay installed once the test is over.
		bt_socket_factory = qt_bt_socket;
		// Also covers a test that ends early with the flag set; later reads would otherwise be
		// cancelled.
		import_thread_cancelled = 0;
	}
	fakeble::ShortWaits waits;
	FakeSocket::Script script;
	FakeSocket *socket = nullptr;
	std::vector<int> channels;
	dc_custom_io_t io;
	Log log;
};

TEST_F(Rfcomm, OpenTriesChannelOneThenFiveAndMapsErrors)
{
	using S = BtSocket::State;
	// Channel 5 is tried only after channel 1 has ended unconnected. The last case shows the
	// difference: its first attempt is still connecting, so the open gives up with an I/O error
	// and never uses channel 5, though that would have worked.
	struct Case {
		const char *name;
		S one, five;
		QBluetoothSocket::SocketError error;
		dc_status_t status;
		std::vector<int> channels;
	} cases[] = {
	    {"channel 1",
	     S::Connected,
	     S::Connected,
	     QBluetoothSocket::NoSocketError,
	     DC_STATUS_SUCCESS,
	     {1}},
	    {"channel 5",
	     S::Unconnected,
	     S::Connected,
	     QBluetoothSocket::UnknownSocketError,
	     DC_STATUS_SUCCESS,
	     {1, 5}},
	    {"no such host",
	     S::Unconnected,
	     S::Unconnected,
	     QBluetoothSocket::HostNotFoundError,
	     DC_STATUS_NODEVICE,
	     {1, 5}},
	    {"no such service",
	     S::Unconnected,
	     S::Unconnected,
	     QBluetoothSocket::ServiceNotFoundError,
	     DC_STATUS_NODEVICE,
	     {1, 5}},
	    {"protocol",
	     S::Unconnected,
	     S::Unconnected,
	     QBluetoothSocket::UnsupportedProtocolError,
	     DC_STATUS_PROTOCOL,
	     {1, 5}},
	    {"operation",
	     S::Unconnected,
	     S::Unconnected,
	     QBluetoothSocket::OperationError,
	     DC_STATUS_UNSUPPORTED,
	     {1, 5}},
	    {"network", S::Unconnected, S::Unconnected, QBluetoothSocket::NetworkError, DC_STATUS_IO, {1, 5}},
	    {"still connecting",
	     S::Connecting,
	     S::Connected,
	     QBluetoothSocket::NoSocketError,
	     DC_STATUS_IO,
	     {1}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		script = {c.one, c.five, c.error};
		channels.clear();
		EXPECT_EQ(qt_serial_open(&io, nullptr, "00:11:22:33:44:55"), c.status);
		EXPECT_EQ(channels, c.channels);
		// userdata is set exactly when the open succeeds; the close below is made either way and
		// must cope with null.
		EXPECT_EQ(io.userdata != nullptr, c.status == DC_STATUS_SUCCESS);
		qt_serial_close(&io);
	}
	// Checked after the loop, as the capture holds the messages of all cases; the one still
	// connecting is what causes the longer wait.
	EXPECT_TRUE(log.has("The connection on RFCOMM channel number 1 took more than expected. Wait "
			    "another 15 seconds."));
}

TEST_F(Rfcomm, ReadsWaitForDataTimeoutOrTheEndOfTheLink)
{
	ASSERT_EQ(qt_serial_open(&io, nullptr, "00:11:22:33:44:55"), DC_STATUS_SUCCESS);
	char buffer[16];
	// Starts at a value that cannot be a real count for a 4-byte read, so a read that times out
	// has to write the 0 itself.
	size_t actual = 99;

	// nothing sent within the timeout: no error, nothing read
	ASSERT_EQ(qt_serial_set_timeout(&io, 1000), DC_STATUS_SUCCESS);
	QElapsedTimer t;
	t.start();
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 0u);
	// Qt's coarse timers may fire up to 5 % early.
	EXPECT_GE(t.elapsed(), 900);
	EXPECT_LT(t.elapsed(), 3000);

	// bytes in two parts, then the write goes out whole
	socket->arriveLater("ab", 10);
	socket->arriveLater("cd", 30);
	// Two bytes are there after 10 ms, but the read goes on waiting until the second pair
	// completes the four. The timers can fire only because the read runs the event loop while it
	// waits.
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(std::string(buffer, actual), "abcd");
	size_t available = 9;
	EXPECT_EQ(qt_serial_get_available(&io, &available), DC_STATUS_SUCCESS);
	EXPECT_EQ(available, 0u);
	EXPECT_EQ(qt_serial_write(&io, "xyz", 3, &actual), DC_STATUS_SUCCESS);
	EXPECT_EQ(actual, 3u);
	EXPECT_EQ(socket->written, "xyz");

	// waiting without a time limit: a cancel ends it
	ASSERT_EQ(qt_serial_set_timeout(&io, -1), DC_STATUS_SUCCESS);
	// With no time limit and no data on the way, the flag set after 50 ms is all that can end this
	// read.
	QTimer::singleShot(50, [] { import_thread_cancelled = 1; });
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_CANCELLED);
	// Left set, the flag would cancel the next read before the dropped link could be seen.
	import_thread_cancelled = 0;

	// and so does a link that drops
	socket->arriveLater("z", 10);
	socket->dropLater(40);
	// The time limit is still off, so the drop at 40 ms ends the wait. The byte that came before
	// it is counted even though the status is an error.
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_IO);
	EXPECT_EQ(actual, 1u);
	// Reading on after the drop fails again instead of waiting forever for a link that is gone.
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_IO);
}

TEST_F(Rfcomm, WithoutAConnectionEverythingIsRefused)
{
	char buffer[4];
	size_t actual = 7;
	// userdata is null as no open was made. The count is still set, from 7 to 0, so a caller who
	// looks only at the count sees nothing read.
	EXPECT_EQ(qt_serial_read(&io, buffer, 4, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(actual, 0u);
	EXPECT_EQ(qt_serial_write(&io, buffer, 4, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(qt_serial_purge(&io, DC_DIRECTION_ALL), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(qt_serial_get_available(&io, &actual), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(qt_serial_set_timeout(&io, 10), DC_STATUS_INVALIDARGS);
	// Closing is the exception: with nothing open it succeeds, which lets TearDown close
	// unconditionally.
	EXPECT_EQ(qt_serial_close(&io), DC_STATUS_SUCCESS);
	EXPECT_EQ(qt_serial_get_transmitted(nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(qt_ble_read(&io, buffer, 4, &actual), DC_STATUS_INVALIDARGS);
}

// ---- this machine: no adapter ------------------------------------------------------------------

TEST(NoAdapter, LowEnergyOpenFailsAtOnce)
{
	Log log;
	get_error_string();
	// Uses no fixture, so neither the fake device nor the socket factory is installed and the real
	// Qt code runs. That relies on the fixtures above having restored both in TearDown.
	dc_custom_io_t io = *get_qt_serial_ops();
	QElapsedTimer t;
	t.start();
	EXPECT_EQ(qt_ble_open(&io, nullptr, "LE:00:11:22:33:44:55"), DC_STATUS_IO);
	// The missing adapter has to be reported directly; running into a connection timeout would
	// break this limit.
	EXPECT_LT(t.elapsed(), 2000);
	EXPECT_EQ(get_error_string(), "Failed to connect to 00:11:22:33:44:55: 'Cannot find local adapter'");
	EXPECT_EQ(io.userdata, nullptr);
}

TEST(NoAdapter, RfcommOpenTriesBothChannelsAndFails)
{
	Log log;
	dc_custom_io_t io = *get_qt_serial_ops();
	QElapsedTimer t;
	t.start();
	// Without an adapter both attempts end unconnected, which gives the general I/O error rather
	// than the one for a missing device. The two log texts show that channel 5 was tried before
	// giving up.
	EXPECT_EQ(qt_serial_open(&io, nullptr, "00:11:22:33:44:55"), DC_STATUS_IO);
	EXPECT_LT(t.elapsed(), 5000);
	EXPECT_TRUE(log.has("Connection on channel 1 failed. Trying on channel number 5."))
	    << log.all().toStdString();
	EXPECT_TRUE(log.has("Failed to connect to device 00:11:22:33:44:55. Device state "))
	    << log.all().toStdString();
	EXPECT_EQ(io.userdata, nullptr);
}

} // namespace
