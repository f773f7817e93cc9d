/*
 * Finds infrared devices and exchanges bytes with them over a stream socket. A handle is opened
 * first, can then list the devices in range, is connected to one of them by service name or by
 * selector, and after that reads and writes. Both transfer directions share one loop that waits
 * with poll before each step. Failed system calls are logged and turned into a library status in
 * one place.
 */
#include "irda.h"

#include "context-private.h"
#include "irda-compat.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const dc_irda_syscalls_t system_calls = {::socket, ::getsockopt, ::connect};
// The table is shared by all handles. Only these three calls go through it; poll, recv, send,
// ioctl and close reach the system directly, so a replaced socket call has to return a descriptor
// that works with them.
dc_irda_syscalls_t g_syscalls = system_calls;

constexpr unsigned int max_devices = DC_IRDA_MAX_DEVICES;
constexpr unsigned int discover_retries = 4;
constexpr unsigned int discover_pause_ms = 1000;

dc_status_t syserror(int errcode)
{
	switch (errcode) {
	case ENOMEM:
		return DC_STATUS_NOMEMORY;
	case EACCES:
		return DC_STATUS_NOACCESS;
	case EINVAL:
		return DC_STATUS_INVALIDARGS;
	case EAFNOSUPPORT:
		return DC_STATUS_UNSUPPORTED;
	default:
		return DC_STATUS_IO;
	}
}

// Logs the current errno and maps it.
dc_status_t fail(dc_context_t *context)
{
	// errno is saved before logging, which could itself change it.
	int errcode = errno;
	SYSERROR(context, errcode);
	return syserror(errcode);
}

// Entries of an enumeration answer of length bytes: the stated count, bounded by what the buffer
// and the answer can hold.
unsigned int listed_devices(const unsigned char *list, socklen_t length)
{
	const size_t head = offsetof(irda_device_list, dev);
	if (length < head)
		return 0;
	uint32_t count = 0;
	// The length check above guarantees that the count field is there; memcpy is used because a
	// byte buffer need not be aligned for a uint32_t.
	memcpy(&count, list, sizeof(count));
	// Only whole entries count. With a 4-byte head and 36-byte entries, an answer of 76 bytes
	// holds 2, so a stated count of 5 is cut to 2.
	size_t fits = (length - head) / sizeof(irda_device_info);
	return (unsigned int)std::min<size_t>({count, fits, max_devices});
}

} // namespace

// The table is copied, so the caller's need not outlive the call; null restores the system's own
// calls.
extern "C" void dc_irda_set_syscalls(const dc_irda_syscalls_t *calls)
{
	g_syscalls = calls ? *calls : system_calls;
}

extern "C" dc_status_t dc_irda_open(dc_irda_t **out, dc_context_t *context)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = static_cast<dc_irda_t *>(malloc(sizeof(dc_irda_t)));
	if (device == nullptr) {
		SYSERROR(context, ENOMEM);
		return DC_STATUS_NOMEMORY;
	}
	device->context = context;
	// A negative timeout lets reads wait without limit until dc_irda_set_timeout changes it.
	device->timeout = -1;
	device->fd = g_syscalls.socket(AF_IRDA, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (device->fd < 0) {
		// The status is taken before free, so that errno still belongs to the failed socket call.
		dc_status_t status = fail(context);
		free(device);
		return status;
	}
	*out = device;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_irda_close(dc_irda_t *device)
{
	dc_status_t status = DC_STATUS_SUCCESS;
	if (device == nullptr)
		return status;

	// The result is ignored: a socket that was never connected may refuse the shutdown, and it is
	// closed next anyway.
	shutdown(device->fd, SHUT_RD);
	if (close(device->fd) != 0)
		dc_status_set_error(&status, fail(device->context));
	// The memory goes even when close reported an error, so the handle must not be used again
	// whatever the status.
	free(device);
	return status;
}

extern "C" dc_status_t dc_irda_set_timeout(dc_irda_t *device, int timeout)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	INFO(device->context, "Timeout: value=%i", timeout);
	device->timeout = timeout;
	return DC_STATUS_SUCCESS;
}

// Asks up to five times, with a one-second pause between attempts, until at least one device is
// listed. Finding none is still a success; the callback is then simply never called.
extern "C" dc_status_t dc_irda_discover(dc_irda_t *device, dc_irda_callback_t callback, void *userdata)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;

	unsigned char list[offsetof(irda_device_list, dev) + max_devices * sizeof(irda_device_info)];
	unsigned int count = 0;
	for (unsigned int retries = 0;; ++retries) {
		memset(list, 0, sizeof(list));
		// getsockopt overwrites length with the size of its answer, so each attempt has to set it
		// to the full buffer again.
		socklen_t length = sizeof(list);
		if (g_syscalls.getsockopt(device->fd, SOL_IRLMP, IRLMP_ENUMDEVICES, list, &length) == 0) {
			count = listed_devices(list, std::min<socklen_t>(length, sizeof(list)));
			if (count > 0)
				break;
		} else if (errno != EAGAIN) {
			return fail(device->context);
		}
		// Nothing in range yet: a device may take a moment to answer the stack's discovery.
		if (retries >= discover_retries)
			return DC_STATUS_SUCCESS;
		dc_context_sleep(device->context, discover_pause_ms);
	}

	for (unsigned int i = 0; i < count; ++i) {
		irda_device_info info;
		// The entry is copied out because its place in the byte buffer need not be aligned for the
		// struct.
		memcpy(&info, list + offsetof(irda_device_list, dev) + i * sizeof(irda_device_info),
		       sizeof(info));
		// The nickname fills its field without a terminator when it is 22 characters long.
		char name[DC_IRDA_NICKNAME_SIZE + 1];
		memcpy(name, info.info, DC_IRDA_NICKNAME_SIZE);
		name[DC_IRDA_NICKNAME_SIZE] = '\0';
		unsigned int hints = ((unsigned int)info.hints[0] << 8) | info.hints[1];
		INFO(device->context, "Discover: address=%08x, name=%s, charset=%02x, hints=%04x",
		     (unsigned int)info.daddr, name, (unsigned int)info.charset, hints);
		// name lives in this loop pass only, so a callback that wants to keep it must copy it.
		if (callback)
			callback(info.daddr, name, info.charset, hints, userdata);
	}
	return DC_STATUS_SUCCESS;
}

namespace
{

dc_status_t connect_to(dc_irda_t *device, const sockaddr_irda &peer)
{
	if (g_syscalls.connect(device->fd, reinterpret_cast<const sockaddr *>(&peer), sizeof(peer)) != 0)
		return fail(device->context);
	return DC_STATUS_SUCCESS;
}

sockaddr_irda peer_address(unsigned int address)
{
	sockaddr_irda peer;
	// Zeroing leaves whichever of selector and name the caller does not set at 0, and supplies the
	// terminator for names shorter than their field.
	memset(&peer, 0, sizeof(peer));
	peer.sir_family = AF_IRDA;
	peer.sir_addr = address;
	return peer;
}

} // namespace

extern "C" dc_status_t dc_irda_connect_name(dc_irda_t *device, unsigned int address, const char *name)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	INFO(device->context, "Connect: address=%08x, name=%s", address, name ? name : "");

	sockaddr_irda peer = peer_address(address);
	// strnlen keeps the copy inside the 25-byte field; a name that fills it is stored without a
	// terminator.
	if (name)
		memcpy(peer.sir_name, name, strnlen(name, sizeof(peer.sir_name)));
	return connect_to(device, peer);
}

extern "C" dc_status_t dc_irda_connect_lsap(dc_irda_t *device, unsigned int address, unsigned int lsap)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	INFO(device->context, "Connect: address=%08x, lsap=%u", address, lsap);

	sockaddr_irda peer = peer_address(address);
	peer.sir_lsap_sel = (uint8_t)lsap;
	return connect_to(device, peer);
}

extern "C" dc_status_t dc_irda_get_available(dc_irda_t *device, size_t *available)
{
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	int bytes = 0;
	// FIONREAD reports the bytes waiting to be read without consuming them.
	if (ioctl(device->fd, FIONREAD, &bytes) != 0)
		return fail(device->context);
	if (available)
		*available = bytes > 0 ? (size_t)bytes : 0;
	return DC_STATUS_SUCCESS;
}

namespace
{

// Moves bytes until size are done, waiting for the socket before every step: reading waits at
// most the handle's timeout each time (it bounds each wait, not the whole call), writing without
// limit. A short count without an error is a time-out.
template <typename Step>
dc_status_t move_bytes(dc_irda_t *device, bool reading, size_t size, size_t *nbytes, Step step)
{
	// A size of 0 skips the loop and succeeds without touching the socket.
	while (*nbytes < size) {
		pollfd wait = {device->fd, (short)(reading ? POLLIN : POLLOUT), 0};
		int timeout = reading && device->timeout >= 0 ? device->timeout : -1;
		int rc = poll(&wait, 1, timeout);
		if (rc < 0) {
			// An interrupted wait starts over with the full timeout.
			if (errno == EINTR)
				continue;
			return fail(device->context);
		}
		if (rc == 0)
			break;

		// step receives the count done so far and continues at that offset, so a partial transfer
		// is resumed, not repeated.
		ssize_t n = step(*nbytes);
		if (n < 0) {
			if (errno == EINTR || errno == EAGAIN)
				continue;
			return fail(device->context);
		}
		// recv returns 0 once the peer has closed its side. Polling again would report the socket
		// ready at once, so the loop ends here and a short count is reported as a time-out.
		if (n == 0)
			break;
		*nbytes += (size_t)n;
	}
	return *nbytes == size ? DC_STATUS_SUCCESS : DC_STATUS_TIMEOUT;
}

} // namespace

extern "C" dc_status_t dc_irda_read(dc_irda_t *device, void *data, size_t size, size_t *actual)
{
	// The count is cleared before any check, so it is defined on every return; bytes moved before
	// an error or time-out are still reported, such as 6 of 10 with DC_STATUS_TIMEOUT.
	if (actual)
		*actual = 0;
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *bytes = static_cast<unsigned char *>(data);
	size_t nbytes = 0;
	dc_status_t status = move_bytes(device, true, size, &nbytes, [&](size_t done) {
		return recv(device->fd, bytes + done, size - done, 0);
	});
	HEXDUMP(device->context, DC_LOGLEVEL_INFO, "Read", bytes, (unsigned int)nbytes);
	if (actual)
		*actual = nbytes;
	return status;
}

// Returns once all bytes are handed to the socket or an error occurs; the handle's timeout does
// not limit it.
extern "C" dc_status_t dc_irda_write(dc_irda_t *device, const void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *bytes = static_cast<const unsigned char *>(data);
	size_t nbytes = 0;
	// A peer that went away gives an error here, not a signal that ends the program.
	dc_status_t status = move_bytes(device, false, size, &nbytes, [&](size_t done) {
		return send(device->fd, bytes + done, size - done, MSG_NOSIGNAL);
	});
	HEXDUMP(device->context, DC_LOGLEVEL_INFO, "Write", bytes, (unsigned int)nbytes);
	if (actual)
		*actual = nbytes;
	return status;
}
