/*
 * Moves bytes between dclib and a Bluetooth device, either through an RFCOMM socket or through Low
 * Energy packets regrouped into a byte stream. qt_serial_open picks the route: an address starting
 * with LE: goes to ble_serial_open, which installs a second table in the context, while other
 * addresses are tried on RFCOMM channel 1 and then, if that is refused, on 5. An open RFCOMM
 * connection lives in a handle in io->userdata, which later qt_serial calls fetch and
 * qt_serial_close frees. The Low Energy side keeps its bytes in one global buffer, which each open
 * empties first.
 */
#include "core/download/qtserialbluetooth.h"

#include <QBluetoothAddress>
#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <errno.h>
#include <new>
#include <string.h>

#include "core/download/dclib-import.h"
#include "core/download/qt-ble.h"

QList<QBluetoothUuid> registeredUuids;
bt_socket_factory_fn bt_socket_factory = qt_bt_socket;

// Duplicates are kept, so a UUID added twice is listed twice.
void addBtUuid(const QBluetoothUuid &uuid)
{
	registeredUuids.append(uuid);
}

namespace
{

// Qt's RFCOMM socket behind the transport's socket interface.
class QtBtSocket : public BtSocket
{
      public:
	QtBtSocket() : socket(QBluetoothServiceInfo::RfcommProtocol)
	{
		connect(&socket, &QBluetoothSocket::connected, this, &BtSocket::connected);
		// In QBluetoothSocket, error names both a getter and a signal, so the overload must be
		// picked by its argument. failed() carries no code; the receiver asks error() for it.
		connect(&socket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error), this,
			&BtSocket::failed);
		connect(&socket, &QBluetoothSocket::readyRead, this, &BtSocket::readyRead);
		connect(&socket, &QBluetoothSocket::disconnected, this, &BtSocket::disconnected);
	}
	void connectToService(const QString &address, int channel) override
	{
		socket.connectToService(QBluetoothAddress(address), (quint16)channel,
					QIODevice::ReadWrite | QIODevice::Unbuffered);
	}
	State state() const override
	{
		switch (socket.state()) {
		case QBluetoothSocket::UnconnectedState:
			return State::Unconnected;
		// A service lookup counts as connecting, so wait_for_connection also waits through it.
		case QBluetoothSocket::ServiceLookupState:
		case QBluetoothSocket::ConnectingState:
			return State::Connecting;
		case QBluetoothSocket::ConnectedState:
			return State::Connected;
		default:
			return State::Other;
		}
	}
	QString stateText() const override
	{
		QString text;
		// The temporary QDebug ends with this statement, so the text is complete before it is
		// returned.
		QDebug(&text).nospace().noquote() << socket.state();
		return text;
	}
	QBluetoothSocket::SocketError error() const override { return socket.error(); }
	QString errorText() const override { return socket.errorString(); }
	qint64 read(char *data, qint64 size) override { return socket.read(data, size); }
	qint64 write(const char *data, qint64 size) override { return socket.write(data, size); }
	qint64 bytesAvailable() const override { return socket.bytesAvailable(); }
	qint64 bytesToWrite() const override { return socket.bytesToWrite(); }

      private:
	QBluetoothSocket socket;
};

// The cast holds only for a table whose userdata was set by qt_serial_open. A null io and a closed
// connection both give null.
qt_serial_t *handle_of(dc_custom_io_t *io)
{
	return io ? static_cast<qt_serial_t *>(io->userdata) : nullptr;
}

// Waits for the attempt under way; an attempt that already ended (as without an adapter, where the
// error comes inside the connect call) is not waited for.
void wait_for_connection(BtSocket *socket, int ms)
{
	if (socket->state() != BtSocket::State::Connecting)
		return;
	QEventLoop loop;
	QTimer timer;
	timer.setSingleShot(true);
	// Whichever comes first ends the wait, so the caller must look at the socket's state
	// afterwards. The connections vanish with the local loop, so repeated waits on one socket do
	// not pile up.
	QObject::connect(socket, &BtSocket::connected, &loop, &QEventLoop::quit);
	QObject::connect(socket, &BtSocket::failed, &loop, &QEventLoop::quit);
	QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
	timer.start(ms);
	loop.exec();
}

// Returns with the outcome only in socket->state(). With the default bt_waits one attempt can take
// 5 + 15 = 20 seconds.
void try_channel(BtSocket *socket, const QString &address, int channel)
{
	socket->connectToService(address, channel);
	wait_for_connection(socket, bt_waits.rfcomm_ms);
	if (socket->state() == BtSocket::State::Connecting) {
		qDebug().noquote() << QStringLiteral(
					  "The connection on RFCOMM channel number %1 took more than "
					  "expected. Wait another 15 seconds.")
					  .arg(channel);
		wait_for_connection(socket, bt_waits.rfcomm_more_ms);
	}
}

dc_status_t status_of(QBluetoothSocket::SocketError error)
{
	switch (error) {
	case QBluetoothSocket::HostNotFoundError:
	case QBluetoothSocket::ServiceNotFoundError:
		return DC_STATUS_NODEVICE;
	case QBluetoothSocket::UnsupportedProtocolError:
		return DC_STATUS_PROTOCOL;
	case QBluetoothSocket::OperationError:
		return DC_STATUS_UNSUPPORTED;
	default:
		return DC_STATUS_IO;
	}
}

// The Low Energy stream buffer: one connection at a time.
struct ble_stream {
	int out_bytes;
	// Holds 0 <= in_pos <= in_bytes <= 4096. The unread bytes run from in[in_pos] to in[in_bytes -
	// 1], and equal values mean nothing is left.
	int in_bytes;
	int in_pos;
	unsigned char in[4096];
	unsigned char out[4096];
};
ble_stream stream;

// A read is served in pieces of at most half the input buffer, so that a whole packet always has
// room behind the bytes still held.
const size_t max_piece = sizeof(stream.in) / 2;
const int default_packet_size = 20;

dc_status_t ble_flush(dc_custom_io_t *io)
{
	if (!stream.out_bytes)
		return DC_STATUS_SUCCESS;
	size_t n = (size_t)stream.out_bytes;
	// Cleared before sending, so a chunk that fails is dropped and not sent again by the next
	// flush.
	stream.out_bytes = 0;
	if (!io->packet_write)
		return DC_STATUS_IO;
	return io->packet_write(io, stream.out, n, nullptr);
}

// Hands out exactly size bytes or an error; size must not exceed max_piece. With 20 bytes held, 12
// of them consumed, and size 10, the 8 unread bytes move to the front, a 20-byte packet makes 28,
// 10 are copied and in_pos becomes 10, leaving 18 for the next call.
dc_status_t ble_read_piece(dc_custom_io_t *io, unsigned char *data, size_t size)
{
	// Output has to leave before waiting for input, as the device may be answering it.
	if (stream.in_pos == stream.in_bytes) {
		dc_status_t rc = ble_flush(io);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
	}
	if (stream.in_pos) {
		memmove(stream.in, stream.in + stream.in_pos, (size_t)(stream.in_bytes - stream.in_pos));
		stream.in_bytes -= stream.in_pos;
		stream.in_pos = 0;
	}
	while ((size_t)stream.in_bytes < size) {
		size_t room = sizeof(stream.in) - (size_t)stream.in_bytes;
		size_t got = 0;
		if (!io->packet_read)
			return DC_STATUS_IO;
		dc_status_t rc = io->packet_read(io, stream.in + stream.in_bytes, room, &got);
		// Bytes gathered before the failure stay in the buffer, and the next read starts with
		// them.
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// An empty packet would let this loop spin without progress, and a count above room would
		// break the bounds of the buffer.
		if (got == 0 || got > room)
			return DC_STATUS_IO;
		stream.in_bytes += (int)got;
	}
	memcpy(data, stream.in, size);
	stream.in_pos = (int)size;
	return DC_STATUS_SUCCESS;
}

// The initialisers are positional and must follow the member order of dc_custom_io_t.
// ble_serial_open connects through this one object, so successive connections share it.
dc_custom_io_t ble_serial_ops = {
    nullptr,		      // userdata
    nullptr,		      // user_device
    ble_serial_open,	      //
    ble_serial_close,	      //
    ble_serial_read,	      //
    ble_serial_write,	      //
    ble_serial_purge,	      //
    ble_serial_get_available, //
    ble_serial_set_timeout,   //
    nullptr,		      // configure
    nullptr,		      // dtr
    nullptr,		      // rts
    nullptr,		      // halfduplex
    nullptr,		      // break
    20,			      // packet_size
    qt_ble_open,	      //
    qt_ble_close,	      //
    qt_ble_read,	      //
    qt_ble_write,	      //
};

dc_custom_io_t qt_serial_ops = {
    nullptr,		     // userdata
    nullptr,		     // user_device
    qt_serial_open,	     //
    qt_serial_close,	     //
    qt_serial_read,	     //
    qt_serial_write,	     //
    qt_serial_purge,	     //
    qt_serial_get_available, //
    qt_serial_set_timeout,   //
    nullptr,		     // configure
    nullptr,		     // dtr
    nullptr,		     // rts
    nullptr,		     // halfduplex
    nullptr,		     // break
    20,			     // packet_size
    qt_ble_open,	     //
    qt_ble_close,	     //
    qt_ble_read,	     //
    qt_ble_write,	     //
};

} // namespace

BtSocket *qt_bt_socket()
{
	return new QtBtSocket;
}

// Returns the same table on each call, and its userdata holds the open handle, so close one
// connection before opening the next.
dc_custom_io_t *get_qt_serial_ops()
{
	return &qt_serial_ops;
}

dc_status_t qt_serial_open(dc_custom_io_t *io, dc_context_t *context, const char *devaddr)
{
	if (!io || !devaddr)
		return DC_STATUS_INVALIDARGS;
	if (strncmp(devaddr, "LE:", 3) == 0)
		return ble_serial_open(io, context, devaddr);

	// With timeout -1 reads wait without a time limit until qt_serial_set_timeout is called.
	qt_serial_t *handle = new (std::nothrow) qt_serial_t{nullptr, -1};
	if (!handle)
		return DC_STATUS_NOMEMORY;
	handle->socket = bt_socket_factory();
	if (!handle->socket) {
		delete handle;
		return DC_STATUS_NOMEMORY;
	}
	BtSocket *socket = handle->socket;
	const QString address = QString::fromUtf8(devaddr);
	try_channel(socket, address, 1);
	// Channel 5 is tried only once the first attempt has ended. A socket still connecting after
	// both waits goes straight to the failure path.
	if (socket->state() == BtSocket::State::Unconnected) {
		qDebug() << "Connection on channel 1 failed. Trying on channel number 5.";
		try_channel(socket, address, 5);
	}
	if (socket->state() == BtSocket::State::Connected) {
		// From here the table owns the handle and its socket until qt_serial_close.
		io->userdata = handle;
		return DC_STATUS_SUCCESS;
	}
	qDebug().noquote() << "Failed to connect to device " + address + ". Device state " +
				  socket->stateText() + ". Error: " + socket->errorText();
	// The error has to be read before the socket is deleted.
	dc_status_t rc = status_of(socket->error());
	delete socket;
	delete handle;
	return rc;
}

dc_status_t qt_serial_close(dc_custom_io_t *io)
{
	qt_serial_t *handle = handle_of(io);
	if (!handle)
		return DC_STATUS_SUCCESS;
	delete handle->socket;
	delete handle;
	io->userdata = nullptr;
	return DC_STATUS_SUCCESS;
}

// Collects bytes until size is reached, sleeping in a local event loop whenever the socket has
// none. A timeout still returns success, so the caller must compare *actual with size: 10 bytes
// wanted and 4 received gives success with *actual 4.
dc_status_t qt_serial_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	qt_serial_t *handle = handle_of(io);
	if (actual)
		*actual = 0;
	if (!handle || !handle->socket)
		return DC_STATUS_INVALIDARGS;
	BtSocket *socket = handle->socket;
	char *buffer = static_cast<char *>(data);
	size_t got = 0;
	bool cancelled = false;
	while (got < size && socket->state() == BtSocket::State::Connected) {
		qint64 n = socket->read(buffer + got, (qint64)(size - got));
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			return DC_STATUS_IO;
		}
		if (n > 0) {
			got += (size_t)n;
			continue;
		}
		// Nothing there: wait for data, the timeout, the end of the link or a cancel.
		QEventLoop loop;
		QTimer timer, poll;
		timer.setSingleShot(true);
		QObject::connect(socket, &BtSocket::readyRead, &loop, &QEventLoop::quit);
		QObject::connect(socket, &BtSocket::disconnected, &loop, &QEventLoop::quit);
		QObject::connect(socket, &BtSocket::failed, &loop, &QEventLoop::quit);
		QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
		// The cancel flag emits no signal, so it is polled every 100 ms; other ticks leave the
		// loop running.
		QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
			if (import_thread_cancelled)
				loop.quit();
		});
		// Started anew for each wait, so the timeout limits the silence between arrivals and not
		// the whole read. At 3000 ms, data coming every 2 seconds never runs into it.
		if (handle->timeout >= 0)
			timer.start((int)handle->timeout);
		poll.start(100);
		loop.exec();
		if (import_thread_cancelled) {
			cancelled = true;
			break;
		}
		// An inactive single-shot timer has fired. Data that came in at the same moment is still
		// read by another round.
		if (handle->timeout >= 0 && !timer.isActive() && socket->bytesAvailable() <= 0)
			break;
	}
	if (actual)
		*actual = got;
	if (cancelled)
		return DC_STATUS_CANCELLED;
	// A link that dropped will not bring the rest.
	if (got < size && socket->state() != BtSocket::State::Connected)
		return DC_STATUS_IO;
	return DC_STATUS_SUCCESS;
}

dc_status_t qt_serial_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	qt_serial_t *handle = handle_of(io);
	if (actual)
		*actual = 0;
	if (!handle || !handle->socket)
		return DC_STATUS_INVALIDARGS;
	BtSocket *socket = handle->socket;
	const char *buffer = static_cast<const char *>(data);
	size_t written = 0;
	while (written < size && socket->state() == BtSocket::State::Connected) {
		qint64 n = socket->write(buffer + written, (qint64)(size - written));
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			return DC_STATUS_IO;
		}
		// A socket that accepts nothing ends the loop with success, so *actual tells how much was
		// taken.
		if (n == 0)
			break;
		written += (size_t)n;
	}
	if (actual)
		*actual = written;
	return DC_STATUS_SUCCESS;
}

// Discards nothing; the status only tells whether a connection is open.
dc_status_t qt_serial_purge(dc_custom_io_t *io, dc_direction_t)
{
	qt_serial_t *handle = handle_of(io);
	return handle && handle->socket ? DC_STATUS_SUCCESS : DC_STATUS_INVALIDARGS;
}

dc_status_t qt_serial_get_available(dc_custom_io_t *io, size_t *available)
{
	qt_serial_t *handle = handle_of(io);
	if (!handle || !handle->socket)
		return DC_STATUS_INVALIDARGS;
	// A negative count would turn into a huge size_t, hence the lower bound of 0.
	if (available)
		*available = (size_t)std::max<qint64>(0, handle->socket->bytesAvailable());
	return DC_STATUS_SUCCESS;
}

dc_status_t qt_serial_set_timeout(dc_custom_io_t *io, long timeout)
{
	qt_serial_t *handle = handle_of(io);
	if (!handle)
		return DC_STATUS_INVALIDARGS;
	// Any negative value means no limit, since qt_serial_read starts its timer only from 0
	// upwards.
	handle->timeout = timeout;
	return DC_STATUS_SUCCESS;
}

int qt_serial_get_transmitted(qt_serial_t *handle)
{
	if (!handle || !handle->socket)
		return DC_STATUS_INVALIDARGS;
	return (int)handle->socket->bytesToWrite();
}

void ble_serial_reset()
{
	stream.out_bytes = stream.in_bytes = stream.in_pos = 0;
}

dc_status_t ble_serial_open(dc_custom_io_t *io, dc_context_t *context, const char *devaddr)
{
	// Bytes left from an earlier connection must not reach this one.
	ble_serial_reset();
	// The context must use the Low Energy table before the connection is made through it. The
	// caller's user_device is carried over; if this fails, no connection is tried.
	dc_status_t rc = dc_context_set_custom_io(context, &ble_serial_ops, io ? io->user_device : nullptr);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	return qt_ble_open(&ble_serial_ops, context, devaddr);
}

dc_status_t ble_serial_close(dc_custom_io_t *io)
{
	if (!io)
		return DC_STATUS_SUCCESS;
	// The link is closed even if this flush fails, and the flush status is what the caller gets.
	dc_status_t rc = ble_flush(io);
	if (io->packet_close)
		io->packet_close(io);
	io->userdata = nullptr;
	return rc;
}

dc_status_t ble_serial_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (!io || (!data && size))
		return DC_STATUS_INVALIDARGS;
	unsigned char *buffer = static_cast<unsigned char *>(data);
	size_t done = 0;
	// A read of 0 bytes with nothing held acts as a plain flush.
	if (!size && stream.in_pos == stream.in_bytes)
		return ble_flush(io);
	while (done < size) {
		// A read of 5000 bytes is served as 2048, 2048 and 904. On an error *actual counts only
		// the finished pieces.
		size_t piece = std::min(size - done, max_piece);
		dc_status_t rc = ble_read_piece(io, buffer + done, piece);
		if (rc != DC_STATUS_SUCCESS) {
			if (actual)
				*actual = done;
			return rc;
		}
		done += piece;
	}
	if (actual)
		*actual = done;
	return DC_STATUS_SUCCESS;
}

dc_status_t ble_serial_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (!io || (!data && size))
		return DC_STATUS_INVALIDARGS;
	// Unread input is dropped, so the next read starts with what arrives after this write.
	stream.in_bytes = stream.in_pos = 0;
	// A packet size outside 1 to 4096 falls back to 20, which keeps each chunk within the output
	// buffer.
	const size_t packet = io->packet_size > 0 && io->packet_size <= (int)sizeof(stream.out)
				  ? (size_t)io->packet_size
				  : (size_t)default_packet_size;
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	size_t done = 0;
	while (done < size) {
		size_t chunk = std::min(packet, size - done);
		memcpy(stream.out + stream.out_bytes, bytes + done, chunk);
		stream.out_bytes += (int)chunk;
		// Each chunk goes out as its own packet, 50 bytes as 20, 20 and 10. The flush empties the
		// buffer, so the next chunk starts at offset 0 again.
		dc_status_t rc = ble_flush(io);
		if (rc != DC_STATUS_SUCCESS) {
			if (actual)
				*actual = done;
			return rc;
		}
		done += chunk;
	}
	if (actual)
		*actual = done;
	return DC_STATUS_SUCCESS;
}

// Keeps the held bytes; unread input is dropped by ble_serial_write or ble_serial_reset.
dc_status_t ble_serial_purge(dc_custom_io_t *, dc_direction_t)
{
	return DC_STATUS_SUCCESS;
}

dc_status_t ble_serial_get_available(dc_custom_io_t *, size_t *available)
{
	// Counts only bytes already in the stream buffer, not packets that packet_read has yet to
	// deliver.
	if (available)
		*available = (size_t)(stream.in_bytes - stream.in_pos);
	return DC_STATUS_SUCCESS;
}

// The value is ignored; how long a read waits is up to packet_read.
dc_status_t ble_serial_set_timeout(dc_custom_io_t *, long)
{
	return DC_STATUS_SUCCESS;
}
