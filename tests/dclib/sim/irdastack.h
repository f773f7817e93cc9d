#ifndef TESTS_DCLIB_SIM_IRDASTACK_H
#define TESTS_DCLIB_SIM_IRDASTACK_H

// A stand-in IrDA stack for the library's IrDA transport. While a SimIrda lives, the transport's
// "IrDA socket" is one end of a local socket pair; the stand-in answers the device enumeration
// and records connects, and the test plays the dive computer on the other end (peer()), directly
// or from a thread started with play(). Waits, receives, sends and FIONREAD are the system's own.
//
//   dcsim::SimIrda irda;
//   irda.add_device({0x12345678, "Aladin Smart Com", 0x00, {0x82, 0x04}});
//   irda.play([](int fd) { ... read the command, write the answer ... });
//   dc_irda_open(&handle, ctx);  dc_irda_discover(...);  dc_irda_connect_lsap(handle, 0x12345678, 1);
#include "sim/bytes.h"

#include <functional>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <vector>

namespace dcsim
{

struct IrdaDevice {
	unsigned int address;
	std::string nickname; // up to 22 bytes, copied without terminator
	unsigned char charset;
	unsigned char hints[2];
};

struct IrdaConnect {
	unsigned short family;
	unsigned int address;
	unsigned int lsap;
	std::string name;
};

class SimIrda
{
      public:
	SimIrda();  // installs the stand-in calls
	~SimIrda(); // restores the system's calls, joins the device thread, closes the device's end
	SimIrda(const SimIrda &) = delete;
	SimIrda &operator=(const SimIrda &) = delete;

	// The next socket() fails with this errno.
	void fail_socket(int errcode) { socket_errno_ = errcode; }
	// The next connect() fails with this errno.
	void fail_connect(int errcode) { connect_errno_ = errcode; }

	// Enumeration queries take the scripted answers first, then list the devices added (an empty
	// list while there are none).
	void answer_empty(unsigned int queries = 1);
	void answer_error(int errcode);
	// An answer laid out by the test: the bytes copied into the caller's buffer and the length
	// reported back (for lists whose count disagrees with their size).
	void answer_raw(const bytes &list, unsigned int length);
	void add_device(const IrdaDevice &device) { devices_.push_back(device); }
	static bytes device_list(const std::vector<IrdaDevice> &devices);

	unsigned int queries() const { return queries_; }
	const std::vector<IrdaConnect> &connects() const { return connects_; }
	int socket_domain() const { return domain_; }
	int socket_type() const { return type_; }

	// The dive computer's end of the connection (-1 before the transport opened its socket).
	int peer() const { return peer_; }
	// Runs the dive computer in a thread with the peer's descriptor, started at the next socket().
	// The thread leaves the descriptor open (shutdown(fd, SHUT_WR) ends the stream early).
	void play(std::function<void(int fd)> device) { device_ = std::move(device); }
	// Waits for the device thread to finish.
	void join();
	// Closes the device's end: reads on the transport's end then see the end of the stream.
	void hang_up();

      private:
	struct Answer {
		int errcode; // non-zero: the query fails with it
		bytes list;
		unsigned int length;
	};
	static int on_socket(int domain, int type, int protocol);
	static int on_getsockopt(int fd, int level, int optname, void *optval, socklen_t *optlen);
	static int on_connect(int fd, const struct sockaddr *address, socklen_t length);

	std::vector<Answer> answers_;
	std::vector<IrdaDevice> devices_;
	std::vector<IrdaConnect> connects_;
	unsigned int queries_ = 0;
	int socket_errno_ = 0;
	int connect_errno_ = 0;
	int domain_ = -1;
	int type_ = -1;
	int peer_ = -1;
	std::function<void(int)> device_;
	std::thread thread_;
};

} // namespace dcsim

#endif
