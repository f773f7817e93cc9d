/*
 * Defines libusb functions that work on the devices listed in one shared FakeUsb, so code linked
 * against them runs without hardware. A call leaves a line in the trace, asks fault whether a
 * scripted failure is due, and otherwise does its work; reads are served from the reports held by
 * FakeUsb. What is handed out is counted up and what is given back is counted down, and leaks puts
 * whatever remains into words. Tests therefore set up devices, reports and faults first, run the
 * code, and then look at the trace, the written data and the leaks.
 */
#include "sim/fakeusb.h"

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

// The opaque libusb objects, as this stand-in keeps them.
struct libusb_context {
	int unused;
};
// Holds a position in devices() and not a pointer, so device_at can tell when the entry is no
// longer there.
struct libusb_device {
	size_t index;
};
// Transfers do not consult the index: reports come from one shared supply, whichever device was
// opened.
struct libusb_device_handle {
	size_t index;
};

namespace dcsim
{

namespace
{

// A configuration descriptor and the arrays it points into.
struct Config {
	libusb_config_descriptor config;
	std::vector<libusb_interface> interfaces;
	std::vector<std::vector<libusb_interface_descriptor>> settings;
	std::vector<std::vector<std::vector<libusb_endpoint_descriptor>>> endpoints;
};

// Keyed by the address handed to the caller, so that freeing a descriptor finds the Config that
// owns its arrays.
std::map<const libusb_config_descriptor *, std::unique_ptr<Config>> &configs()
{
	static std::map<const libusb_config_descriptor *, std::unique_ptr<Config>> held;
	return held;
}

std::string ids(const FakeUsbDevice &device)
{
	char text[16];
	snprintf(text, sizeof(text), "%04x:%04x", device.vid, device.pid);
	return text;
}

// Works from the inside out, because a descriptor holds raw pointers into the vectors of the level
// below. Each pointer is taken only once its vector has stopped growing, as a push_back may move
// the elements.
std::unique_ptr<Config> build_config(const FakeUsbDevice &device)
{
	auto held = std::make_unique<Config>();
	const size_t n = device.interfaces.size();
	// Sized up front, so the inner vectors stay in place while they are filled.
	held->settings.resize(n);
	held->endpoints.resize(n);
	for (size_t i = 0; i < n; ++i) {
		const FakeInterface &interface = device.interfaces[i];
		held->endpoints[i].resize(interface.size());
		for (size_t j = 0; j < interface.size(); ++j) {
			for (const FakeEndpoint &e : interface[j].endpoints) {
				libusb_endpoint_descriptor ed;
				memset(&ed, 0, sizeof(ed));
				ed.bLength = LIBUSB_DT_ENDPOINT_SIZE;
				ed.bDescriptorType = LIBUSB_DT_ENDPOINT;
				ed.bEndpointAddress = e.address;
				ed.bmAttributes = e.attributes;
				ed.wMaxPacketSize = 64;
				held->endpoints[i][j].push_back(ed);
			}
			libusb_interface_descriptor id;
			memset(&id, 0, sizeof(id));
			id.bLength = LIBUSB_DT_INTERFACE_SIZE;
			id.bDescriptorType = LIBUSB_DT_INTERFACE;
			id.bInterfaceNumber = interface[j].interface_number;
			// The alternate setting's number is its position in the interface's list, whereas the
			// interface number comes from the test's data.
			id.bAlternateSetting = (uint8_t)j;
			id.bNumEndpoints = (uint8_t)interface[j].endpoints.size();
			id.bInterfaceClass = interface[j].interface_class;
			// This setting's endpoints are complete by now, so the pointer stays valid; a setting
			// without endpoints gets null.
			id.endpoint = held->endpoints[i][j].empty() ? nullptr : held->endpoints[i][j].data();
			held->settings[i].push_back(id);
		}
	}
	// A second pass, since settings[i] had to be complete before its address could be taken.
	for (size_t i = 0; i < n; ++i) {
		libusb_interface in;
		in.altsetting = held->settings[i].empty() ? nullptr : held->settings[i].data();
		in.num_altsetting = (int)held->settings[i].size();
		held->interfaces.push_back(in);
	}
	memset(&held->config, 0, sizeof(held->config));
	held->config.bLength = LIBUSB_DT_CONFIG_SIZE;
	held->config.bDescriptorType = LIBUSB_DT_CONFIG;
	held->config.bNumInterfaces = (uint8_t)n;
	held->config.bConfigurationValue = 1;
	held->config.interface = held->interfaces.empty() ? nullptr : held->interfaces.data();
	// Moving the unique_ptr leaves the Config where it is, so the pointers inside it hold.
	return held;
}

const FakeUsbDevice *device_at(size_t index)
{
	const auto &devices = fake_usb().devices();
	// The pointer goes into the devices vector and is good only until that vector changes.
	return index < devices.size() ? &devices[index] : nullptr;
}

} // namespace

FakeUsb &fake_usb()
{
	// Built on first use and shared by the libusb functions and the tests, so state carries over
	// from test to test until reset.
	static FakeUsb usb;
	return usb;
}

// The counters that leaks reads are not touched, so an object held across a reset keeps showing
// there until it is freed.
void FakeUsb::reset()
{
	devices_.clear();
	faults_.clear();
	calls_.clear();
	reports_.clear();
	endless_.clear();
	trace_.clear();
	written_.clear();
}

void FakeUsb::fail(Call call, int rc, unsigned int skip, int transferred)
{
	// skip counts from the calls already made: after two opens, skip 1 stores index 3, so the
	// third open works and the fourth fails.
	faults_.push_back({call, calls(call) + skip, rc, transferred});
}

unsigned int FakeUsb::calls(Call call) const
{
	size_t i = (size_t)call;
	// calls_ grows only when fault sees a call, so a kind not called yet counts as 0.
	return i < calls_.size() ? calls_[i] : 0;
}

bool FakeUsb::fault(Call call, int *rc, int *transferred)
{
	size_t i = (size_t)call;
	if (calls_.size() <= i)
		calls_.resize(i + 1, 0);
	// The call is counted whether or not a fault is due, which keeps the indexes stored by fail in
	// step.
	unsigned int index = calls_[i]++;
	for (auto it = faults_.begin(); it != faults_.end(); ++it) {
		if (it->call == call && it->skip == index) {
			*rc = it->rc;
			if (transferred)
				*transferred = it->transferred;
			// A fault fires once and is then gone. Of two set for the same call, the one added
			// first is used.
			faults_.erase(it);
			return true;
		}
	}
	return false;
}

// Queued reports go first, and once they run out the endless one is copied again and again. False
// means there is nothing to read, which the transfers report as a timeout.
bool FakeUsb::next_report(bytes *report)
{
	if (!reports_.empty()) {
		*report = reports_.front();
		reports_.pop_front();
		return true;
	}
	if (!endless_.empty()) {
		*report = endless_;
		return true;
	}
	return false;
}

std::vector<std::string> FakeUsb::trace(const std::string &prefix) const
{
	std::vector<std::string> out;
	// An empty prefix matches every line and so returns the whole trace.
	for (const auto &line : trace_)
		if (line.compare(0, prefix.size(), prefix) == 0)
			out.push_back(line);
	return out;
}

std::string FakeUsb::leaks() const
{
	std::string out;
	auto add = [&out](int count, const char *what) {
		// Only zero is left out, so a negative count, more given back than handed out, is listed
		// as well.
		if (count == 0)
			return;
		if (!out.empty())
			out += ", ";
		out += std::to_string(count) + " " + what;
	};
	add(contexts, "context");
	add(lists, "device list");
	add(configs, "config descriptor");
	add(handles, "device handle");
	add(claims, "claimed interface");
	return out;
}

} // namespace dcsim

using dcsim::fake_usb;
using Call = dcsim::FakeUsb::Call;

extern "C" {

int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
	auto &usb = fake_usb();
	usb.note("init");
	int rc = 0;
	// A fault scripted with rc 0 is used up here without effect, and the call carries on as usual.
	if (usb.fault(Call::Init, &rc, nullptr) && rc != 0)
		return rc;
	*ctx = new libusb_context{0};
	// Counted only after the fault check, so a failed call leaves nothing for leaks to report.
	++usb.contexts;
	return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
	auto &usb = fake_usb();
	usb.note("exit");
	// A null context still leaves its trace line but must not lower the count.
	if (ctx == nullptr)
		return;
	delete ctx;
	--usb.contexts;
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *ctx, libusb_device ***list)
{
	auto &usb = fake_usb();
	usb.note("get_device_list");
	int rc = 0;
	if (usb.fault(Call::GetDeviceList, &rc, nullptr) && rc != 0)
		return rc;
	size_t n = usb.devices().size();
	// The extra slot holds the null that libusb_free_device_list needs to find the end.
	auto **devices = new libusb_device *[n + 1];
	for (size_t i = 0; i < n; ++i)
		devices[i] = new libusb_device{i};
	devices[n] = nullptr;
	*list = devices;
	++usb.lists;
	return (ssize_t)n;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
	auto &usb = fake_usb();
	usb.note("free_device_list");
	if (list == nullptr)
		return;
	// The devices are deleted whatever unref_devices says, so none of them may be used after this
	// call.
	for (size_t i = 0; list[i] != nullptr; ++i)
		delete list[i];
	delete[] list;
	--usb.lists;
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *dev, struct libusb_device_descriptor *desc)
{
	auto &usb = fake_usb();
	usb.note("get_device_descriptor");
	int rc = 0;
	if (usb.fault(Call::GetDeviceDescriptor, &rc, nullptr) && rc != 0)
		return rc;
	const dcsim::FakeUsbDevice *device = dcsim::device_at(dev->index);
	if (device == nullptr)
		return LIBUSB_ERROR_NO_DEVICE;
	memset(desc, 0, sizeof(*desc));
	desc->bLength = LIBUSB_DT_DEVICE_SIZE;
	desc->bDescriptorType = LIBUSB_DT_DEVICE;
	desc->idVendor = device->vid;
	desc->idProduct = device->pid;
	desc->bNumConfigurations = 1;
	return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device *dev,
						    struct libusb_config_descriptor **config)
{
	auto &usb = fake_usb();
	const dcsim::FakeUsbDevice *device = dcsim::device_at(dev->index);
	// This test comes before the trace and the fault check, so a device that is gone leaves no
	// line and uses up no fault.
	if (device == nullptr)
		return LIBUSB_ERROR_NO_DEVICE;
	usb.note("get_active_config_descriptor " + dcsim::ids(*device));
	int rc = 0;
	if (usb.fault(Call::GetActiveConfigDescriptor, &rc, nullptr) && rc != 0)
		return rc;
	auto held = dcsim::build_config(*device);
	*config = &held->config;
	// std::move is only a cast, so held still owns the Config when the key is worked out. The map
	// then keeps it alive until libusb_free_config_descriptor.
	dcsim::configs()[&held->config] = std::move(held);
	++usb.configs;
	return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
	auto &usb = fake_usb();
	usb.note("free_config_descriptor");
	if (config == nullptr)
		return;
	// Erasing destroys the Config with its arrays; a pointer that is not in the map leaves the
	// count alone.
	if (dcsim::configs().erase(config) == 1)
		--usb.configs;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **dev_handle)
{
	auto &usb = fake_usb();
	const dcsim::FakeUsbDevice *device = dcsim::device_at(dev->index);
	if (device == nullptr)
		return LIBUSB_ERROR_NO_DEVICE;
	usb.note("open " + dcsim::ids(*device));
	int rc = 0;
	if (usb.fault(Call::Open, &rc, nullptr) && rc != 0)
		return rc;
	*dev_handle = new libusb_device_handle{dev->index};
	++usb.handles;
	return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *dev_handle)
{
	auto &usb = fake_usb();
	usb.note("close");
	if (dev_handle == nullptr)
		return;
	delete dev_handle;
	--usb.handles;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *dev_handle, int interface_number)
{
	auto &usb = fake_usb();
	usb.note("claim " + std::to_string(interface_number));
	int rc = 0;
	if (usb.fault(Call::ClaimInterface, &rc, nullptr) && rc != 0)
		return rc;
	// Claims are only counted, not told apart by interface; the interface numbers can be read from
	// the trace.
	++usb.claims;
	return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *dev_handle, int interface_number)
{
	auto &usb = fake_usb();
	usb.note("release " + std::to_string(interface_number));
	--usb.claims;
	return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
					  unsigned char *data, int length, int *actual_length,
					  unsigned int timeout)
{
	auto &usb = fake_usb();
	char head[32];
	snprintf(head, sizeof(head), "interrupt %02x ", endpoint);
	// The top bit of the endpoint address gives the direction: 0x81 reads and 0x01 writes.
	const bool in = (endpoint & LIBUSB_ENDPOINT_IN) != 0;
	if (in)
		usb.note(head + ("size=" + std::to_string(length)) + " timeout=" + std::to_string(timeout));
	else
		usb.note(head + ("data=" + dcsim::to_hex(data, (size_t)length)) +
			 " timeout=" + std::to_string(timeout));

	int rc = 0, transferred = 0;
	// Unlike in libusb_open, rc 0 takes effect here, so a test can script a transfer that succeeds
	// with an odd count. With transferred 200 and length 64, 64 bytes are filled but 200 is
	// reported; a negative count fills nothing.
	if (usb.fault(in ? Call::InterruptIn : Call::InterruptOut, &rc, &transferred)) {
		if (in) {
			// Whatever the count claims, only the buffer is written.
			memset(data, 0x5A, (size_t)std::min(std::max(transferred, 0), length));
		}
		*actual_length = transferred;
		return rc;
	}
	if (!in) {
		usb.add_written(dcsim::bytes(data, data + length));
		*actual_length = length;
		return LIBUSB_SUCCESS;
	}
	dcsim::bytes report;
	// Returns at once without waiting; the timeout argument only goes into the trace.
	if (!usb.next_report(&report)) {
		*actual_length = 0;
		return LIBUSB_ERROR_TIMEOUT;
	}
	// A report longer than the buffer overflows, as a real interrupt transfer does.
	size_t n = std::min(report.size(), (size_t)length);
	memcpy(data, report.data(), n);
	*actual_length = (int)n;
	// The part that did not fit is lost: an 80-byte report read into 64 bytes delivers 64 and
	// drops 16.
	return report.size() > (size_t)length ? LIBUSB_ERROR_OVERFLOW : LIBUSB_SUCCESS;
}

libusb_device_handle *LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context *ctx, uint16_t vendor_id,
								  uint16_t product_id)
{
	auto &usb = fake_usb();
	char text[40];
	snprintf(text, sizeof(text), "open_vid_pid %04x:%04x", vendor_id, product_id);
	usb.note(text);
	int rc = 0;
	// This function has no way to return a code, so a fault means null whatever its rc.
	if (usb.fault(Call::OpenVidPid, &rc, nullptr))
		return nullptr;
	const auto &devices = usb.devices();
	for (size_t i = 0; i < devices.size(); ++i) {
		// The first device in list order wins when several share the same ids.
		if (devices[i].vid == vendor_id && devices[i].pid == product_id) {
			++usb.handles;
			return new libusb_device_handle{i};
		}
	}
	return nullptr;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *dev_handle, uint8_t request_type,
					uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
					unsigned char *data, uint16_t wLength, unsigned int timeout)
{
	auto &usb = fake_usb();
	char text[96];
	snprintf(text, sizeof(text), "control %02x %02x %u %u size=%u timeout=%u", request_type, bRequest,
		 wValue, wIndex, wLength, timeout);
	usb.note(text);
	int rc = 0;
	// rc is returned as it is, so a scripted 0 or positive count also ends the call here, before
	// anything is recorded.
	if (usb.fault(Call::Control, &rc, nullptr))
		return rc;
	// Only requests towards the device are recorded, and of those just the bRequest byte; data is
	// not read.
	if ((request_type & LIBUSB_ENDPOINT_IN) == 0)
		usb.add_written(dcsim::bytes{bRequest});
	return 0; // no data stage moved
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *dev_handle, unsigned char endpoint,
				     unsigned char *data, int length, int *actual_length,
				     unsigned int timeout)
{
	auto &usb = fake_usb();
	char head[32];
	snprintf(head, sizeof(head), "bulk %02x ", endpoint);
	usb.note(head + ("size=" + std::to_string(length)) + " timeout=" + std::to_string(timeout));
	int rc = 0, transferred = 0;
	// The endpoint's direction is not examined: a bulk transfer is handled as a read.
	if (usb.fault(Call::BulkIn, &rc, &transferred)) {
		memset(data, 0x5A, (size_t)std::min(std::max(transferred, 0), length));
		*actual_length = transferred;
		return rc;
	}
	dcsim::bytes report;
	if (!usb.next_report(&report)) {
		*actual_length = 0;
		return LIBUSB_ERROR_TIMEOUT;
	}
	size_t n = std::min(report.size(), (size_t)length);
	memcpy(data, report.data(), n);
	*actual_length = (int)n;
	// Bulk data is treated as a stream, so the rest goes back for the next read: a 100-byte report
	// read 64 bytes at a time arrives as 64 and 36.
	if (n < report.size())
		usb.requeue_front(dcsim::bytes(report.begin() + (long)n, report.end()));
	return LIBUSB_SUCCESS;
}

// Returns string literals, so the caller has nothing to free.
const char *LIBUSB_CALL libusb_error_name(int errcode)
{
	switch (errcode) {
	case LIBUSB_SUCCESS:
		return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
	case LIBUSB_ERROR_IO:
		return "LIBUSB_ERROR_IO";
	case LIBUSB_ERROR_INVALID_PARAM:
		return "LIBUSB_ERROR_INVALID_PARAM";
	case LIBUSB_ERROR_ACCESS:
		return "LIBUSB_ERROR_ACCESS";
	case LIBUSB_ERROR_NO_DEVICE:
		return "LIBUSB_ERROR_NO_DEVICE";
	case LIBUSB_ERROR_NOT_FOUND:
		return "LIBUSB_ERROR_NOT_FOUND";
	case LIBUSB_ERROR_BUSY:
		return "LIBUSB_ERROR_BUSY";
	case LIBUSB_ERROR_TIMEOUT:
		return "LIBUSB_ERROR_TIMEOUT";
	case LIBUSB_ERROR_OVERFLOW:
		return "LIBUSB_ERROR_OVERFLOW";
	case LIBUSB_ERROR_PIPE:
		return "LIBUSB_ERROR_PIPE";
	case LIBUSB_ERROR_INTERRUPTED:
		return "LIBUSB_ERROR_INTERRUPTED";
	case LIBUSB_ERROR_NO_MEM:
		return "LIBUSB_ERROR_NO_MEM";
	case LIBUSB_ERROR_NOT_SUPPORTED:
		return "LIBUSB_ERROR_NOT_SUPPORTED";
	case LIBUSB_ERROR_OTHER:
		return "LIBUSB_ERROR_OTHER";
	default:
		return "**UNKNOWN**";
	}
}

} // extern "C"
