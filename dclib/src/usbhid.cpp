/*
 * Gives access to a USB HID device through libusb interrupt transfers, either directly by handle
 * or as a packet table installed in a context. All handles share one counted libusb context:
 * opening takes a reference, and closing or a failed open gives it back. Opening finds the device
 * by vendor and product number, then its HID interface and an interrupt endpoint for each
 * direction, and claims the interface. The table variant stores the handle in a process-wide
 * table, empties old input and sets the timeout for the download.
 */
#include "usbhid.h"

#include "context-private.h"
#include "dclib/custom_io.h"

#include <climits>
#include <cstdlib>
#include <libusb.h>
#include <mutex>

namespace
{

constexpr int hid_class = 3;
constexpr unsigned char transfer_type_mask = 0x03;
constexpr unsigned char direction_in = 0x80;
constexpr size_t report_size = 64;
constexpr int drain_timeout_ms = 10;
constexpr int download_timeout_ms = 5000;
// A device that keeps reporting must not hold the open forever; stale input is a few reports.
constexpr unsigned int max_stale_reports = 1024;

// One libusb context for the whole process, alive while some handle uses it.
std::mutex g_usbhid_mutex;
libusb_context *g_usbhid_ctx = nullptr;
// Read and changed only under the mutex. Outside the lock, g_usbhid_ctx is non-null exactly while
// this is above zero.
unsigned int g_usbhid_refcount = 0;

// Folds libusb codes into the library's own. Busy and access denied both become NOACCESS, a
// vanished device and a missing one both become NODEVICE, and codes not listed become a general IO
// error.
dc_status_t usb_status(int rc)
{
	switch (rc) {
	case LIBUSB_SUCCESS:
		return DC_STATUS_SUCCESS;
	case LIBUSB_ERROR_NO_MEM:
		return DC_STATUS_NOMEMORY;
	case LIBUSB_ERROR_TIMEOUT:
		return DC_STATUS_TIMEOUT;
	case LIBUSB_ERROR_BUSY:
	case LIBUSB_ERROR_ACCESS:
		return DC_STATUS_NOACCESS;
	case LIBUSB_ERROR_NOT_FOUND:
	case LIBUSB_ERROR_NO_DEVICE:
		return DC_STATUS_NODEVICE;
	case LIBUSB_ERROR_INVALID_PARAM:
		return DC_STATUS_INVALIDARGS;
	default:
		return DC_STATUS_IO;
	}
}

// Takes a reference on the process-wide context, creating it for the first user.
int usb_context_ref(libusb_context **out)
{
	std::lock_guard<std::mutex> lock(g_usbhid_mutex);
	if (g_usbhid_refcount == 0) {
		int rc = libusb_init(&g_usbhid_ctx);
		if (rc < 0) {
			// The count stays at zero after a failure, so the next open tries to create the
			// context again.
			g_usbhid_ctx = nullptr;
			return rc;
		}
	}
	++g_usbhid_refcount;
	*out = g_usbhid_ctx;
	return LIBUSB_SUCCESS;
}

void usb_context_unref()
{
	std::lock_guard<std::mutex> lock(g_usbhid_mutex);
	// An extra call does nothing; without this test the unsigned count would wrap round to a huge
	// value.
	if (g_usbhid_refcount == 0)
		return;
	if (--g_usbhid_refcount == 0) {
		libusb_exit(g_usbhid_ctx);
		g_usbhid_ctx = nullptr;
	}
}

// The first alternate setting of class HID, walking interfaces and their settings in order.
const libusb_interface_descriptor *find_hid_setting(const libusb_config_descriptor *config)
{
	if (config->interface == nullptr)
		return nullptr;
	for (unsigned int i = 0; i < config->bNumInterfaces; ++i) {
		const libusb_interface &interface = config->interface[i];
		// An interface without settings is passed over, and the search goes on with the next one.
		if (interface.altsetting == nullptr)
			continue;
		for (int j = 0; j < interface.num_altsetting; ++j) {
			if (interface.altsetting[j].bInterfaceClass == hid_class)
				return &interface.altsetting[j];
		}
	}
	return nullptr;
}

// The first interrupt endpoint of each direction; false when one is missing.
bool find_interrupt_endpoints(const libusb_interface_descriptor *setting, unsigned char *in,
			      unsigned char *out)
{
	bool have_in = false, have_out = false;
	for (unsigned int i = 0; setting->endpoint != nullptr && i < setting->bNumEndpoints; ++i) {
		const libusb_endpoint_descriptor &endpoint = setting->endpoint[i];
		// The low two bits of the attributes hold the transfer type; the other bits must not
		// affect the comparison.
		if ((endpoint.bmAttributes & transfer_type_mask) != LIBUSB_TRANSFER_TYPE_INTERRUPT)
			continue;
		// The top bit of the address gives the direction: 0x81 is input and 0x01 is output on the
		// same endpoint number. The address is kept whole, since the transfers need that bit.
		if (endpoint.bEndpointAddress & direction_in) {
			// Later endpoints of the same direction do not replace the first.
			if (!have_in)
				*in = endpoint.bEndpointAddress;
			have_in = true;
		} else {
			if (!have_out)
				*out = endpoint.bEndpointAddress;
			have_out = true;
		}
	}
	return have_in && have_out;
}

int transfer_length(size_t size)
{
	// libusb takes the length as an int. A larger request is cut to INT_MAX, and the caller learns
	// from the returned count how much was moved.
	return size > (size_t)INT_MAX ? INT_MAX : (int)size;
}

// The count libusb reports, never more than the buffer it was given.
size_t transferred_count(int transferred, int length)
{
	if (transferred < 0)
		return 0;
	// A report of 70 for a 64-byte buffer counts as 64, so the hex dump and the caller never go
	// past the buffer.
	return (size_t)(transferred > length ? length : transferred);
}

dc_status_t packet_close(dc_custom_io_t *io)
{
	auto *usbhid = static_cast<dc_usbhid_t *>(io->userdata);
	// True before the first open and after a close, so a second close is an error here and not a
	// second release.
	if (usbhid == nullptr)
		return DC_STATUS_IO;
	// The table outlives the device; it must not point at the freed handle.
	io->userdata = nullptr;
	return dc_usbhid_close(usbhid);
}

dc_status_t packet_read(dc_custom_io_t *io, void *data, size_t size, size_t *actual)
{
	auto *usbhid = static_cast<dc_usbhid_t *>(io->userdata);
	if (usbhid == nullptr)
		return DC_STATUS_IO;
	return dc_usbhid_read(usbhid, data, size, actual);
}

dc_status_t packet_write(dc_custom_io_t *io, const void *data, size_t size, size_t *actual)
{
	auto *usbhid = static_cast<dc_usbhid_t *>(io->userdata);
	if (usbhid == nullptr)
		return DC_STATUS_IO;
	return dc_usbhid_write(usbhid, data, size, actual);
}

// One table serves the whole process, so it holds one handle at a time, in userdata. That field
// stays null until dc_usbhid_custom_io sets it.
dc_custom_io_t g_usbhid_io = [] {
	dc_custom_io_t io = {};
	io.packet_size = (int)report_size;
	io.packet_close = packet_close;
	io.packet_read = packet_read;
	io.packet_write = packet_write;
	return io;
}();

} // namespace

// Writes *out only on success. On each failure path it frees what it had acquired, so the caller
// has nothing to close.
extern "C" dc_status_t dc_usbhid_open(dc_usbhid_t **out, dc_context_t *context, unsigned int vid,
				      unsigned int pid)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	INFO(context, "Open: vid=%04x, pid=%04x", vid, pid);
	auto *usbhid = static_cast<dc_usbhid_t *>(calloc(1, sizeof(dc_usbhid_t)));
	if (usbhid == nullptr) {
		ERROR(context, "Out of memory.");
		return DC_STATUS_NOMEMORY;
	}
	usbhid->context = context;

	// Declared before the first goto, because C++ does not let a jump to the label pass over their
	// initialisation. The null values also tell the cleanup what has been acquired.
	dc_status_t status = DC_STATUS_SUCCESS;
	libusb_context *usb = nullptr;
	libusb_device **devices = nullptr;
	libusb_device *device = nullptr;
	libusb_config_descriptor *config = nullptr;
	const libusb_interface_descriptor *setting = nullptr;
	ssize_t ndevices = 0;

	int rc = usb_context_ref(&usb);
	if (rc < 0) {
		ERROR(context, "Failed to initialize usb support (%s).", libusb_error_name(rc));
		// Handled apart from the common cleanup, which would give back a reference that was never
		// taken.
		free(usbhid);
		return usb_status(rc);
	}

	ndevices = libusb_get_device_list(usb, &devices);
	if (ndevices < 0) {
		ERROR(context, "Failed to enumerate the usb devices (%s).", libusb_error_name((int)ndevices));
		status = usb_status((int)ndevices);
		// Cleared so that the cleanup does not try to free a list that was never returned.
		devices = nullptr;
		goto error;
	}

	for (ssize_t i = 0; i < ndevices && devices[i] != nullptr; ++i) {
		libusb_device_descriptor descriptor;
		rc = libusb_get_device_descriptor(devices[i], &descriptor);
		if (rc < 0) {
			ERROR(context, "Failed to get the device descriptor (%s).", libusb_error_name(rc));
			status = usb_status(rc);
			// A descriptor that cannot be read ends the search, even if the wanted device comes
			// later in the list.
			goto error;
		}
		// The first match wins; with two equal devices attached, the order of the list decides.
		if (descriptor.idVendor == vid && descriptor.idProduct == pid) {
			device = devices[i];
			break;
		}
	}
	if (device == nullptr) {
		ERROR(context, "No matching USB device (%04x:%04x) found.", vid, pid);
		status = DC_STATUS_NODEVICE;
		goto error;
	}

	rc = libusb_get_active_config_descriptor(device, &config);
	if (rc < 0) {
		ERROR(context, "Failed to get the configuration descriptor (%s).", libusb_error_name(rc));
		status = usb_status(rc);
		config = nullptr;
		goto error;
	}

	setting = find_hid_setting(config);
	if (setting == nullptr) {
		ERROR(context, "No HID interface found.");
		status = DC_STATUS_IO;
		goto error;
	}
	if (!find_interrupt_endpoints(setting, &usbhid->endpoint_in, &usbhid->endpoint_out)) {
		ERROR(context, "No interrupt endpoints found.");
		status = DC_STATUS_IO;
		goto error;
	}
	// The number from the descriptor and not the loop index, since claiming and releasing go by
	// that number.
	usbhid->interface = setting->bInterfaceNumber;
	// Zero means that reads wait without limit until dc_usbhid_set_timeout is called.
	usbhid->timeout = 0;
	INFO(context, "Open: interface=%u, endpoints=%02x,%02x", (unsigned int)usbhid->interface,
	     (unsigned int)usbhid->endpoint_in, (unsigned int)usbhid->endpoint_out);

	rc = libusb_open(device, &usbhid->handle);
	if (rc < 0) {
		ERROR(context, "Failed to open the usb device (%s).", libusb_error_name(rc));
		status = usb_status(rc);
		usbhid->handle = nullptr;
		goto error;
	}
	rc = libusb_claim_interface(usbhid->handle, usbhid->interface);
	if (rc < 0) {
		ERROR(context, "Failed to claim the usb interface (%s).", libusb_error_name(rc));
		status = usb_status(rc);
		// Closed on the spot, as the common cleanup does not touch the handle.
		libusb_close(usbhid->handle);
		goto error;
	}

	// From here on setting is no longer valid, as it points into the descriptor; what is needed
	// from it has been copied. The open handle keeps its own reference to the device, so the list
	// can go too.
	libusb_free_config_descriptor(config);
	libusb_free_device_list(devices, 1);
	*out = usbhid;
	return DC_STATUS_SUCCESS;

error:
	if (config)
		libusb_free_config_descriptor(config);
	if (devices)
		libusb_free_device_list(devices, 1);
	// Comes after the list and descriptor are freed, because this may shut the libusb context
	// down.
	usb_context_unref();
	free(usbhid);
	return status;
}

extern "C" dc_status_t dc_usbhid_close(dc_usbhid_t *usbhid)
{
	if (usbhid == nullptr)
		return DC_STATUS_SUCCESS;
	// The order matters: the interface is released while the handle is open, and the handle is
	// closed before the context it belongs to may be shut down.
	libusb_release_interface(usbhid->handle, usbhid->interface);
	libusb_close(usbhid->handle);
	usb_context_unref();
	free(usbhid);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_usbhid_set_timeout(dc_usbhid_t *usbhid, int timeout)
{
	if (usbhid == nullptr)
		return DC_STATUS_INVALIDARGS;
	INFO(usbhid->context, "Timeout: value=%i", timeout);
	// A USB transfer cannot return at once; libusb's 0 means no limit.
	if (timeout == 0)
		return DC_STATUS_UNSUPPORTED;
	// A negative value asks for no limit, which libusb writes as 0. The value applies to reads
	// only; writes pass their own 0.
	usbhid->timeout = timeout < 0 ? 0 : timeout;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_usbhid_read(dc_usbhid_t *usbhid, void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (usbhid == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_status_t status = DC_STATUS_SUCCESS;
	int length = transfer_length(size);
	int transferred = 0;
	int rc =
	    libusb_interrupt_transfer(usbhid->handle, usbhid->endpoint_in, static_cast<unsigned char *>(data),
				      length, &transferred, (unsigned int)usbhid->timeout);
	// Counted before the result is checked, because a transfer that timed out may still have
	// delivered some bytes. Callers can therefore get an error together with a non-zero count.
	size_t nbytes = transferred_count(transferred, length);
	if (rc != LIBUSB_SUCCESS) {
		ERROR(usbhid->context, "Usb read interrupt transfer failed (%s).", libusb_error_name(rc));
		status = usb_status(rc);
	}

	HEXDUMP(usbhid->context, DC_LOGLEVEL_INFO, "Read", static_cast<const unsigned char *>(data),
		(unsigned int)nbytes);
	if (actual)
		*actual = nbytes;
	return status;
}

extern "C" dc_status_t dc_usbhid_write(dc_usbhid_t *usbhid, const void *data, size_t size, size_t *actual)
{
	if (actual)
		*actual = 0;
	if (usbhid == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_status_t status = DC_STATUS_SUCCESS;
	auto *bytes = static_cast<const unsigned char *>(data);
	size_t nbytes = 0;
	// An empty write succeeds without a transfer, and the first byte is not looked at.
	if (size > 0) {
		// A leading 0x00 is the report number: not part of the transfer, but counted as sent.
		size_t report_number = bytes[0] == 0x00 ? 1 : 0;
		// A 65-byte buffer that begins with 0x00 sends 64 bytes and reports 65. A buffer that
		// begins with any other value is sent whole.
		int length = transfer_length(size - report_number);
		int transferred = 0;
		int rc = libusb_interrupt_transfer(usbhid->handle, usbhid->endpoint_out,
						   const_cast<unsigned char *>(bytes + report_number), length,
						   &transferred, 0);
		nbytes = transferred_count(transferred, length);
		if (rc != LIBUSB_SUCCESS) {
			ERROR(usbhid->context, "Usb write interrupt transfer failed (%s).",
			      libusb_error_name(rc));
			status = usb_status(rc);
		} else {
			// Added only on success, so after a failure the count covers just the bytes libusb
			// reported.
			nbytes += report_number;
		}
	}

	HEXDUMP(usbhid->context, DC_LOGLEVEL_INFO, "Write", bytes, (unsigned int)nbytes);
	if (actual)
		*actual = nbytes;
	return status;
}

// On success the handle belongs to the installed table and is closed through packet_close, not by
// the caller. On failure the context keeps whatever table it had.
extern "C" dc_status_t dc_usbhid_custom_io(dc_context_t *context, unsigned int vid, unsigned int pid)
{
	dc_usbhid_t *usbhid = nullptr;
	dc_status_t status = dc_usbhid_open(&usbhid, context, vid, pid);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// Stored before the table is installed, so the context never sees a table without its handle.
	g_usbhid_io.userdata = usbhid;
	dc_context_set_custom_io(context, &g_usbhid_io, nullptr);

	// Reports the device queued before this open belong to nobody.
	dc_usbhid_set_timeout(usbhid, drain_timeout_ms);
	unsigned char report[report_size];
	for (unsigned int i = 0; i < max_stale_reports; ++i) {
		size_t got = 0;
		// A quiet device normally ends this with a timeout after 10 ms, so a failed read is no
		// reason to fail the open. The reports read here are thrown away.
		if (dc_usbhid_read(usbhid, report, sizeof(report), &got) != DC_STATUS_SUCCESS || got == 0)
			break;
	}
	// Replaces the short limit; with 10 ms left in place, ordinary pauses in a download would
	// count as timeouts.
	dc_usbhid_set_timeout(usbhid, download_timeout_ms);
	return DC_STATUS_SUCCESS;
}

extern "C" unsigned int dc_usbhid_context_refcount(void)
{
	// The lock gives a settled count even while another thread opens or closes a handle, but the
	// value may be out of date once returned.
	std::lock_guard<std::mutex> lock(g_usbhid_mutex);
	return g_usbhid_refcount;
}
