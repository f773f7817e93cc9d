// The Bluetooth custom I/O tables handed to dclib: a serial port over an RFCOMM socket, and a
// serial byte stream carried in Bluetooth Low Energy packets. Both carry the Low Energy packet
// members (core/download/qt-ble.h) with packet size 20.
#ifndef CORE_DOWNLOAD_QTSERIALBLUETOOTH_H
#define CORE_DOWNLOAD_QTSERIALBLUETOOTH_H

#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QList>
#include <QObject>
#include <functional>

#include "dclib/custom_io.h"

// The table that opens RFCOMM connections, or the Low Energy stream for an "LE:" address.
dc_custom_io_t *get_qt_serial_ops();

// Service UUIDs that discovery saw.
extern QList<QBluetoothUuid> registeredUuids;
void addBtUuid(const QBluetoothUuid &uuid);

// The RFCOMM socket as the transport needs it.
class BtSocket : public QObject
{
	Q_OBJECT
      public:
	enum class State { Unconnected, Connecting, Connected, Other };
	virtual void connectToService(const QString &address, int channel) = 0;
	virtual State state() const = 0;
	virtual QString stateText() const = 0;
	virtual QBluetoothSocket::SocketError error() const = 0;
	virtual QString errorText() const = 0;
	virtual qint64 read(char *data, qint64 size) = 0;
	virtual qint64 write(const char *data, qint64 size) = 0;
	virtual qint64 bytesAvailable() const = 0;
	virtual qint64 bytesToWrite() const = 0;
      signals:
	void connected();
	void failed();
	void readyRead();
	void disconnected();
};
// Creates the socket of an RFCOMM connection; the default is Qt's Bluetooth socket.
using bt_socket_factory_fn = std::function<BtSocket *()>;
extern bt_socket_factory_fn bt_socket_factory;
BtSocket *qt_bt_socket();

// An open RFCOMM connection, kept in the table's userdata.
struct qt_serial_t {
	BtSocket *socket;
	long timeout; // milliseconds, -1: wait until everything arrived
};

dc_status_t qt_serial_open(dc_custom_io_t *io, dc_context_t *context, const char *devaddr);
dc_status_t qt_serial_close(dc_custom_io_t *io);
dc_status_t qt_serial_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual);
dc_status_t qt_serial_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual);
dc_status_t qt_serial_purge(dc_custom_io_t *io, dc_direction_t direction);
dc_status_t qt_serial_get_available(dc_custom_io_t *io, size_t *available);
dc_status_t qt_serial_set_timeout(dc_custom_io_t *io, long timeout);
// Bytes still waiting to be sent; -2 without a socket.
int qt_serial_get_transmitted(qt_serial_t *handle);

// The byte stream over the packet members of the table it is called with.
dc_status_t ble_serial_open(dc_custom_io_t *io, dc_context_t *context, const char *devaddr);
dc_status_t ble_serial_close(dc_custom_io_t *io);
dc_status_t ble_serial_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual);
dc_status_t ble_serial_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual);
dc_status_t ble_serial_purge(dc_custom_io_t *io, dc_direction_t direction);
dc_status_t ble_serial_get_available(dc_custom_io_t *io, size_t *available);
dc_status_t ble_serial_set_timeout(dc_custom_io_t *io, long timeout);
// Forgets what the stream holds, as a new connection does.
void ble_serial_reset();

#endif
