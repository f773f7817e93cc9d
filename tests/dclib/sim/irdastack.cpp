/*
 * Replaces the transport's socket, getsockopt and connect calls with static functions, which find
 * the living SimIrda through one process-wide pointer. Opening a socket makes a local pair: the
 * transport gets one end, and the other is kept for the test or its device thread. Enumeration
 * uses up scripted answers before listing the added devices, and connecting only records the
 * target. A scripted socket or connect error is cleared once delivered.
 */
#include "sim/irdastack.h"

#include "irda-compat.h"
#include "irda.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace dcsim
{

namespace
{

SimIrda *current = nullptr;

} // namespace

SimIrda::SimIrda()
{
	// One stack at a time: the transport's calls are process-wide.
	if (current != nullptr)
		abort();
	current = this;
	dc_irda_syscalls_t calls = {on_socket, on_getsockopt, on_connect};
	dc_irda_set_syscalls(&calls);
}

SimIrda::~SimIrda()
{
	dc_irda_set_syscalls(nullptr);
	current = nullptr;
	join();
	hang_up();
}

void SimIrda::join()
{
	if (thread_.joinable())
		thread_.join();
}

void SimIrda::hang_up()
{
	if (peer_ >= 0)
		close(peer_);
	// With -1 stored, a second call can't close a descriptor number the system has since reused.
	peer_ = -1;
}

void SimIrda::answer_empty(unsigned int queries)
{
	for (unsigned int i = 0; i < queries; ++i) {
		bytes list = device_list({});
		unsigned int length = (unsigned int)list.size();
		answers_.push_back({0, list, length});
	}
}

void SimIrda::answer_error(int errcode)
{
	answers_.push_back({errcode, {}, 0});
}

void SimIrda::answer_raw(const bytes &list, unsigned int length)
{
	answers_.push_back({0, list, length});
}

bytes SimIrda::device_list(const std::vector<IrdaDevice> &devices)
{
	const size_t head = offsetof(irda_device_list, dev);
	bytes list(head + devices.size() * sizeof(irda_device_info), 0);
	uint32_t count = (uint32_t)devices.size();
	memcpy(list.data(), &count, sizeof(count));
	for (size_t i = 0; i < devices.size(); ++i) {
		irda_device_info info;
		memset(&info, 0, sizeof(info));
		info.saddr = 0x00000001;
		info.daddr = devices[i].address;
		// A longer nickname is cut to the field; a shorter one is followed by the zeros set above.
		memcpy(info.info, devices[i].nickname.data(),
		       std::min(devices[i].nickname.size(), sizeof(info.info)));
		info.charset = devices[i].charset;
		info.hints[0] = devices[i].hints[0];
		info.hints[1] = devices[i].hints[1];
		memcpy(list.data() + head + i * sizeof(info), &info, sizeof(info));
	}
	return list;
}

int SimIrda::on_socket(int domain, int type, int protocol)
{
	SimIrda *self = current;
	self->domain_ = domain;
	self->type_ = type;
	if (self->socket_errno_ != 0) {
		errno = self->socket_errno_;
		self->socket_errno_ = 0;
		return -1;
	}
	int pair[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
		return -1;
	// The previous device thread must end before its descriptor is closed and replaced.
	self->join();
	self->hang_up();
	self->peer_ = pair[1];
	if (self->device_) {
		// The thread gets a copy of the function, so every later socket plays the device again.
		self->thread_ = std::thread(self->device_, pair[1]);
	}
	return pair[0];
}

int SimIrda::on_getsockopt(int fd, int level, int optname, void *optval, socklen_t *optlen)
{
	SimIrda *self = current;
	if (level != SOL_IRLMP || optname != IRLMP_ENUMDEVICES || optval == nullptr || optlen == nullptr) {
		errno = ENOPROTOOPT;
		return -1;
	}
	++self->queries_;
	Answer answer;
	if (!self->answers_.empty()) {
		answer = self->answers_.front();
		self->answers_.erase(self->answers_.begin());
	} else {
		answer.errcode = 0;
		answer.list = device_list(self->devices_);
		answer.length = (unsigned int)answer.list.size();
	}
	if (answer.errcode != 0) {
		errno = answer.errcode;
		return -1;
	}
	// Copy and reported length are capped separately: 4 scripted bytes with length 100 and a
	// 64-byte buffer copy 4 and report 64.
	memcpy(optval, answer.list.data(), std::min<size_t>(answer.list.size(), *optlen));
	*optlen = std::min<socklen_t>(answer.length, *optlen);
	return 0;
}

int SimIrda::on_connect(int fd, const struct sockaddr *address, socklen_t length)
{
	SimIrda *self = current;
	sockaddr_irda peer;
	memset(&peer, 0, sizeof(peer));
	memcpy(&peer, address, std::min<size_t>(length, sizeof(peer)));
	// Recorded before the error check, so failed connects are listed too. strnlen is needed
	// because a name may fill its field without a terminator.
	self->connects_.push_back(
	    {peer.sir_family, peer.sir_addr, peer.sir_lsap_sel,
	     std::string(peer.sir_name, strnlen(peer.sir_name, sizeof(peer.sir_name)))});
	if (self->connect_errno_ != 0) {
		errno = self->connect_errno_;
		self->connect_errno_ = 0;
		return -1;
	}
	return 0;
}

} // namespace dcsim
