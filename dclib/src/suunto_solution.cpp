/*
 * Reads the 256-byte memory of a Suunto Solution over a serial line and cuts its profile ring into
 * dives. Opening sets up the line with RTS low; a dump then raises DTR, greets the device and
 * fetches the image byte by byte through Exchange. The foreach path runs a dump into a temporary
 * buffer, announces the serial number, and hands the image to the extractor, which calls back once
 * for each dive it finds. The extractor works on the image alone, so it also runs without a
 * device.
 */
#include "suunto_solution.h"

#include "array.h"
#include "context-private.h"
#include "device-private.h"
#include "ringbuffer.h"
#include "serial.h"

#include "dclib/buffer.h"
#include "driver-common.h"

namespace
{

// The profile ring covers 0x20 up to but not including 0x100, which is 224 bytes. EOP_ADDRESS
// holds a one-byte address into that ring.
enum {
	SZ_MEMORY = 256,
	RB_PROFILE_BEGIN = 0x20,
	RB_PROFILE_END = 0x100,
	RB_PROFILE_SIZE = RB_PROFILE_END - RB_PROFILE_BEGIN,
	EOP_ADDRESS = 0x18,
	SERIAL_ADDRESS = 0x1D,
};

// The port is null from allocation until the line is open; from then on the device owns it and its
// close hook closes it.
struct suunto_solution_device_t {
	dc_device_t base;
	dc_serial_t *port;
};

dc_status_t suunto_solution_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t suunto_solution_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t suunto_solution_device_close(dc_device_t *abstract);

const dc_device_vtable_t suunto_solution_device_vtable = {
    sizeof(suunto_solution_device_t),
    DC_FAMILY_SUUNTO_SOLUTION,
    nullptr, // set_fingerprint
    nullptr, // read
    nullptr, // write
    suunto_solution_device_dump,
    suunto_solution_device_foreach,
    nullptr, // timesync
    suunto_solution_device_close,
};

// The handshake carries on past a wrong byte: the device drives the exchange, and the image is
// checked as a whole afterwards.
void check_byte(dc_context_t *context, unsigned char actual, unsigned char expected)
{
	if (actual != expected)
		WARNING(context, "Unexpected answer byte.");
}

class Exchange
{
      public:
	Exchange(suunto_solution_device_t *device) : device_(device), context_(device->base.context) {}

	void send(const unsigned char data[], unsigned int size)
	{
		dc_serial_write(device_->port, data, size, nullptr);
	}
	void send(unsigned char byte) { send(&byte, 1); }
	dc_status_t receive(unsigned char data[], unsigned int size)
	{
		return dc_serial_read(device_->port, data, size, nullptr);
	}
	// Reads size bytes and compares them with expected.
	dc_status_t expect(const unsigned char expected[], unsigned int size)
	{
		// Size may be at most 3, the length of this array. A differing byte only logs a warning;
		// only a failed read ends the exchange.
		unsigned char answer[3] = {0};
		dc_status_t rc = receive(answer, size);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		for (unsigned int i = 0; i < size; ++i)
			check_byte(context_, answer[i], expected[i]);
		return DC_STATUS_SUCCESS;
	}

      private:
	suunto_solution_device_t *device_;
	dc_context_t *context_;
};

dc_status_t suunto_solution_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<suunto_solution_device_t>(abstract);
	dc_context_t *context = abstract->context;

	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, SZ_MEMORY)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	unsigned char *data = dc_buffer_get_data(buffer);

	// The maximum of 257 is one step for the start command, 255 for the bytes at 1 to 255, and one
	// for the closing exchange.
	dc_event_progress_t progress = {0, SZ_MEMORY + 1};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t rc = dc_serial_set_dtr(device->port, 1);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the DTR line.");
		return rc;
	}

	Exchange line(device);
	const unsigned char hello[] = {0x3F};
	line.send(0xFF);
	if ((rc = line.expect(hello, 1)) != DC_STATUS_SUCCESS)
		return rc;

	const unsigned char start[] = {0x4D, 0x01, 0x01};
	line.send(start, sizeof(start));
	progress.current += 1;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	// The transfer begins at address 1, so byte 0 is filled in here to complete the image.
	data[0] = 0;
	for (unsigned int i = 1; i < SZ_MEMORY; ++i) {
		// Byte by byte at 1200 baud takes seconds: a cancel is seen between bytes.
		if (device_is_cancelled(abstract))
			return DC_STATUS_CANCELLED;
		// Each round brings 0x01, the address and the value. Echoing the address makes the device
		// send the value again; that second copy is stored and compared with the first, and 0x0D
		// ends the round. The sends and reads must keep this order or both sides wait.
		unsigned char answer[3] = {0};
		if ((rc = line.receive(answer, 3)) != DC_STATUS_SUCCESS)
			return rc;
		check_byte(context, answer[0], 0x01);
		check_byte(context, answer[1], (unsigned char)i);
		line.send((unsigned char)i);
		if ((rc = line.receive(data + i, 1)) != DC_STATUS_SUCCESS)
			return rc;
		check_byte(context, data[i], answer[2]);
		line.send(0x0D);
		progress.current += 1;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}

	// After address 255 the device sends this trailer unasked; the 0x80 and 0x20 sent next are
	// each answered by one byte.
	const unsigned char trailer[] = {0x02, 0x00, 0x80};
	if ((rc = line.expect(trailer, 3)) != DC_STATUS_SUCCESS)
		return rc;
	const unsigned char ack[] = {0x80};
	line.send(0x80);
	if ((rc = line.expect(ack, 1)) != DC_STATUS_SUCCESS)
		return rc;
	line.send(0x20);
	if ((rc = line.expect(hello, 1)) != DC_STATUS_SUCCESS)
		return rc;
	progress.current += 1;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	return DC_STATUS_SUCCESS;
}

// Walks forward from the end-of-profile marker; each dive comes out in reverse memory order.
dc_status_t suunto_solution_extract_dives(dc_device_t *abstract, const unsigned char data[],
					  unsigned int size, dc_dive_callback_t callback, void *userdata)
{
	// A null device is allowed and skips the type check, as nothing below needs the device.
	if (abstract != nullptr && !dc_device_isinstance(abstract, &suunto_solution_device_vtable))
		return DC_STATUS_INVALIDARGS;
	// With a full image, each one-byte address and each ring position below is a valid index.
	if (size < SZ_MEMORY)
		return DC_STATUS_DATAFORMAT;

	unsigned int eop = data[EOP_ADDRESS];
	// No upper check is needed, since a byte cannot exceed 0xFF, the last ring position.
	if (eop < RB_PROFILE_BEGIN || data[eop] != 0x82)
		return DC_STATUS_DATAFORMAT;

	unsigned char buffer[RB_PROFILE_SIZE] = {0};
	unsigned int nbytes = 0;
	unsigned int previous = eop;
	unsigned int current = eop;
	// After 224 steps the walk is back at the marker it started from, so at most 223 bytes are
	// stored and the buffer cannot overrun.
	for (unsigned int i = 0; i < RB_PROFILE_SIZE; ++i) {
		current = ringbuffer_increment(current, 1, RB_PROFILE_BEGIN, RB_PROFILE_END);
		if (data[current] == 0x82)
			break;

		nbytes++;
		// Filling from the back puts the byte read last in front, which reverses the memory order
		// without a second pass.
		buffer[RB_PROFILE_SIZE - nbytes] = data[current];

		// A dive ends at current when 0x80 lies two bytes on. With the marker at 0x50 and 0x80 at
		// 0x62, the dive covers 0x51 to 0x60: nbytes and len are 16 and it starts at buffer + 208.
		// Just before the marker, this looks past it to the byte behind.
		unsigned int peek = ringbuffer_increment(current, 2, RB_PROFILE_BEGIN, RB_PROFILE_END);
		if (data[peek] == 0x80) {
			unsigned int len = ringbuffer_distance(previous, current, DC_RINGBUFFER_EMPTY,
							       RB_PROFILE_BEGIN, RB_PROFILE_END);
			if (len > nbytes)
				len = nbytes;
			// The bytes live in the local buffer, so a callback must copy what it wants to keep.
			// Returning zero stops the walk, which still counts as success.
			if (callback &&
			    !callback(buffer + RB_PROFILE_SIZE - nbytes, len, nullptr, 0, userdata))
				return DC_STATUS_SUCCESS;
			previous = current;
		}
	}

	if (data[current] != 0x82)
		return DC_STATUS_DATAFORMAT;
	return DC_STATUS_SUCCESS;
}

dc_status_t suunto_solution_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(SZ_MEMORY);
	if (buffer == nullptr)
		return DC_STATUS_NOMEMORY;

	dc_status_t rc = suunto_solution_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		// The serial number is announced before the first dive callback.
		suunto_emit_bcd_serial(abstract, data + SERIAL_ADDRESS);
		rc = suunto_solution_extract_dives(abstract, data, (unsigned int)dc_buffer_get_size(buffer),
						   callback, userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t suunto_solution_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<suunto_solution_device_t>(abstract);
	return dc_serial_close(device->port);
}

} // namespace

extern "C" void suunto_emit_bcd_serial(dc_device_t *device, const unsigned char bcd[3])
{
	dc_event_devinfo_t devinfo = {0, 0, 0};
	// Each byte holds two decimal digits, highest pair first: 0x12, 0x34, 0x56 gives 120000 + 3400
	// + 56 = 123456. The other two fields stay 0.
	devinfo.serial = bcd2dec(bcd[0]) * 10000u + bcd2dec(bcd[1]) * 100u + bcd2dec(bcd[2]);
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);
}

// The caller owns the port on success. On failure the port is closed here and *out is left
// untouched.
extern "C" dc_status_t suunto_solution_line_open(dc_serial_t **out, dc_context_t *context, const char *name)
{
	dc_serial_t *port = nullptr;
	dc_status_t status = driver_line_open(&port, context, name, {1200, DC_PARITY_NONE, DC_STOPBITS_TWO});
	if (status != DC_STATUS_SUCCESS)
		return status;
	// Not left to the line helper: these families word this failure their own way.
	status = dc_serial_set_rts(port, 0);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the DTR/RTS line.");
		dc_serial_close(port);
		return status;
	}
	*out = port;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t suunto_solution_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<suunto_solution_device_t>(
	    dc_device_allocate(context, &suunto_solution_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	device->port = nullptr;

	dc_status_t status = suunto_solution_line_open(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS) {
		// Only the record needs releasing, because the line helper has already closed a port it
		// could not set up.
		dc_device_deallocate(&device->base);
		return status;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;
}
