#ifndef TESTS_DCLIB_SIM_FAKEUSB_H
#define TESTS_DCLIB_SIM_FAKEUSB_H

// A scripted stand-in for the libusb calls of the library's USB transports. fakeusb.cpp defines
// those libusb functions itself; linked into a test executable, its definitions win over the
// shared library's, so the library code under test talks to these simulated devices while other
// test binaries keep the real libusb. Only the calls below exist: a transport that needs another
// one adds it here (and a Call for its faults).
//
//   auto &usb = dcsim::fake_usb();
//   usb.reset();
//   usb.add_device({0x1493, 0x0030, {{{0, 3, {{0x81, 3}, {0x02, 3}}}}}});
//   usb.queue_read(dcsim::hex("3F 01 02"));
//   ... dc_usbhid_open(...) ...
//   EXPECT_EQ(usb.leaks(), "");
#include "sim/bytes.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace dcsim
{

struct FakeEndpoint {
	unsigned char address;	  // bit 0x80: input
	unsigned char attributes; // low 2 bits: transfer type (3 interrupt, 2 bulk)
};

struct FakeAltSetting {
	unsigned char interface_number;
	unsigned char interface_class; // 3: HID
	std::vector<FakeEndpoint> endpoints;
};

// One interface is its list of alternate settings.
using FakeInterface = std::vector<FakeAltSetting>;

struct FakeUsbDevice {
	uint16_t vid;
	uint16_t pid;
	std::vector<FakeInterface> interfaces;
};

class FakeUsb
{
      public:
	enum class Call {
		Init,
		GetDeviceList,
		GetDeviceDescriptor,
		GetActiveConfigDescriptor,
		Open,
		ClaimInterface,
		InterruptIn,
		InterruptOut,
		OpenVidPid,
		Control,
		BulkIn,
	};

	// Forgets devices, scripts, faults and the trace (objects still held stay counted as leaks).
	void reset();
	void add_device(const FakeUsbDevice &device) { devices_.push_back(device); }

	// The (skip + 1)-th call of that kind from now returns rc; a transfer first moves `transferred`
	// bytes (a count larger than the buffer is reported as such, as a faulty stack might).
	void fail(Call call, int rc, unsigned int skip = 0, int transferred = 0);
	// Input reports, one per interrupt IN transfer; with none left a transfer times out, unless an
	// endless report is set, which is then answered every time.
	void queue_read(const bytes &report) { reports_.push_back(report); }
	void set_endless_report(const bytes &report) { endless_ = report; }
	size_t pending_reports() const { return reports_.size(); }

	// Bulk IN transfers take the queued reports too: each answers with up to the buffer's length of
	// the front report and keeps the rest for the next transfer; with none left a transfer times out.
	// Every call in order (also "open_vid_pid 0471:0888", "control 40 01 0 0 size=0 timeout=2000",
	// "bulk 82 size=16 timeout=2000"): "init", "exit", "get_device_list", "free_device_list",
	// "get_device_descriptor", "get_active_config_descriptor 1493:0030", "free_config_descriptor",
	// "open 1493:0030", "claim 0", "release 0", "close", "interrupt 81 size=64 timeout=10",
	// "interrupt 02 data=0102 timeout=0".
	const std::vector<std::string> &trace() const { return trace_; }
	std::vector<std::string> trace(const std::string &prefix) const;
	void clear_trace() { trace_.clear(); }
	// Bytes of every successful OUT transfer.
	const std::vector<bytes> &written() const { return written_; }
	unsigned int calls(Call call) const;

	// What the code under test still holds ("1 context, 1 device list, ..."), empty when nothing.
	std::string leaks() const;

	// Internal to the stand-in functions.
	const std::vector<FakeUsbDevice> &devices() const { return devices_; }
	bool fault(Call call, int *rc, int *transferred);
	void note(const std::string &line) { trace_.push_back(line); }
	bool next_report(bytes *report);
	void requeue_front(const bytes &rest) { reports_.push_front(rest); }
	void add_written(const bytes &data) { written_.push_back(data); }
	int contexts = 0, lists = 0, configs = 0, handles = 0, claims = 0;

      private:
	struct Fault {
		Call call;
		unsigned int skip;
		int rc;
		int transferred;
	};
	std::vector<FakeUsbDevice> devices_;
	std::vector<Fault> faults_;
	std::vector<unsigned int> calls_;
	std::deque<bytes> reports_;
	bytes endless_;
	std::vector<std::string> trace_;
	std::vector<bytes> written_;
};

// The one simulated USB bus of the test binary.
FakeUsb &fake_usb();

} // namespace dcsim

#endif
