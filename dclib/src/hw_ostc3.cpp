/*
 * Talks to the dive computer over a serial line in command and answer exchanges, and builds the
 * download, settings, clock, text and flash operations on them. An operation first brings the
 * device into the download or service mode through hw_ostc3_device_init, which also reads the
 * hardware descriptor, and then passes its command to hw_ostc3_transfer. The mode kept in the
 * device record decides which ready byte is expected, so it must be up to date before a transfer
 * starts. A dive download reads the logbook, picks the dives newer than the stored fingerprint and
 * has hw_ostc3_read_dives fetch them, newest first. Closing sends the exit command if a mode was
 * entered.
 */
#include "hw_ostc3.h"
#include "hw_ostc3_private.h"

#include "array.h"
#include "context-private.h"

#include "dclib/buffer.h"
#include "driver-common.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The ready byte ends a completed command. Arriving in place of the echo, the same byte means that
// the command is not supported.
constexpr unsigned char READY = 0x4D;
constexpr unsigned char S_READY = 0x4C;

constexpr unsigned int SZ_DESCRIPTOR = 5;
constexpr unsigned int SZ_VERSION = 64;
constexpr unsigned int SZ_DISPLAY = 16;
// The longest text packet; hw_ostc3_device_text sizes its buffer by it, so a longer text command
// needs this raised.
constexpr unsigned int SZ_CUSTOMTEXT = 60;
constexpr unsigned int SZ_CONFIG = 4;
constexpr unsigned int SZ_HEADER = 256;
// 256 slots of full headers, 65536 bytes; large enough for either logbook layout.
constexpr unsigned int SZ_LOGBOOK = 256 * SZ_HEADER;
constexpr unsigned int SZ_MEMORY = 0x400000;
constexpr unsigned int SZ_PACKET = 64;

// Apart from size, the members are byte offsets into a logbook entry; the notes beside them
// describe the value found at that offset.
struct hw_ostc3_logbook_t {
	unsigned int size;	  // entry size
	unsigned int profile;	  // profile length, little-endian 24-bit
	unsigned int fingerprint; // 5 bytes
	unsigned int number;	  // dive number, little-endian 16-bit
};

// In a compact entry the length is in bytes 0 to 2, the fingerprint in 3 to 7 and the number in 13
// and 14. In a full entry they are in 9 to 11, 12 to 16, and 80 and 81.
const hw_ostc3_logbook_t hw_ostc3_logbook_compact = {16, 0, 3, 13};
const hw_ostc3_logbook_t hw_ostc3_logbook_full = {256, 9, 12, 80};

} // namespace

static dc_status_t hw_ostc3_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
static dc_status_t hw_ostc3_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size);
static dc_status_t hw_ostc3_device_write(dc_device_t *abstract, unsigned int address,
					 const unsigned char data[], unsigned int size);
static dc_status_t hw_ostc3_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
static dc_status_t hw_ostc3_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
static dc_status_t hw_ostc3_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime);
static dc_status_t hw_ostc3_device_close(dc_device_t *abstract);

// Writes through a volatile pointer, so that the compiler cannot drop the stores as dead when the
// memory is not read again. Used for the firmware key on close.
void hw_ostc3_wipe(void *data, size_t size)
{
	volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
	while (size--)
		*p++ = 0;
}

// The initialisers are positional and must follow the member order of dc_device_vtable_t. The
// table's address also identifies the family in the dc_device_isinstance checks.
static const dc_device_vtable_t hw_ostc3_device_vtable = {
    sizeof(hw_ostc3_device_t), DC_FAMILY_HW_OSTC3,	 hw_ostc3_device_set_fingerprint,
    hw_ostc3_device_read,      hw_ostc3_device_write,	 hw_ostc3_device_dump,
    hw_ostc3_device_foreach,   hw_ostc3_device_timesync, hw_ostc3_device_close,
};

// Gives code outside this file, which cannot see the static table, a checked way from the generic
// device to this record. Returns null for a device of another family.
hw_ostc3_device_t *hw_ostc3_device_of(dc_device_t *abstract)
{
	if (!dc_device_isinstance(abstract, &hw_ostc3_device_vtable))
		return nullptr;
	return driver_record<hw_ostc3_device_t>(abstract);
}

// Fills a fixed-width field: "Hi" in a field of 16 becomes 2 letters and 14 spaces, without a
// terminator. A text of exactly size characters fits; a longer one returns -1 and leaves data
// untouched. A null text gives a blank field.
extern "C" int hw_ostc3_strncpy(unsigned char *data, unsigned int size, const char *text)
{
	size_t length = text ? strlen(text) : 0;
	if (length > size)
		return -1;
	// Skipped for length 0, because text may then be null and memcpy must not be given a null
	// pointer.
	if (length)
		memcpy(data, text, length);
	memset(data + length, ' ', size - length);
	return 0;
}

// Keeps the maximum within an unsigned int, not below what is already counted and never 0, so a
// receiver can divide by it. With current at 4096, a maximum of 100 becomes 4096.
extern "C" void hw_ostc3_progress_set_maximum(dc_event_progress_t *progress, unsigned long long maximum)
{
	if (maximum > UINT_MAX)
		maximum = UINT_MAX;
	if (maximum < progress->current)
		maximum = progress->current;
	progress->maximum = maximum ? (unsigned int)maximum : 1;
}

// Adds in 64 bits so that the sum cannot wrap before it is capped at UINT_MAX. If the count passes
// the announced maximum, the maximum grows with it, which keeps current at or below maximum.
extern "C" void hw_ostc3_progress_add(dc_event_progress_t *progress, unsigned long long count)
{
	unsigned long long current = progress->current + count;
	progress->current = current > UINT_MAX ? UINT_MAX : (unsigned int)current;
	if (progress->maximum < progress->current)
		progress->maximum = progress->current;
}

// Fills output completely or fails. With nothing waiting, 4096 bytes arrive as four reads of 1024,
// with a progress event after each if progress is given. A size of 0 succeeds without touching the
// line or output, which may then be null.
extern "C" dc_status_t hw_ostc3_read_answer(dc_device_t *device, dc_serial_t *port,
					    dc_event_progress_t *progress, unsigned char output[],
					    unsigned int size)
{
	unsigned int nbytes = 0;
	while (nbytes < size) {
		// A whole memory takes seconds: a cancel is heard between pieces.
		if (device_is_cancelled(device))
			return DC_STATUS_CANCELLED;
		// Big pieces keep a 64 KiB logbook to a few reads; take all the line holds.
		size_t length = 1024;
		size_t available = 0;
		if (dc_serial_get_available(port, &available) == DC_STATUS_SUCCESS && available > length)
			length = available;
		// Must come after the enlargement to the waiting bytes: those can include the ready byte
		// that follows the answer, and reading it here would overrun output.
		if (length > size - nbytes)
			length = size - nbytes;

		dc_status_t status = dc_serial_read(port, output + nbytes, length, nullptr);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(device->context, "Failed to receive the answer.");
			return status;
		}
		if (progress) {
			hw_ostc3_progress_add(progress, length);
			device_event_emit(device, DC_EVENT_PROGRESS, progress);
		}
		nbytes += length;
	}
	return DC_STATUS_SUCCESS;
}

// The unsupported parameter is an int, so a value outside 0 to 255 matches no byte and turns that
// case off. The echo is compared with cmd first, so a command equal to the unsupported byte still
// counts as accepted.
extern "C" dc_status_t hw_ostc3_read_echo(dc_device_t *device, dc_serial_t *port, unsigned char cmd,
					  int unsupported)
{
	unsigned char echo = 0;
	dc_status_t status = dc_serial_read(port, &echo, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(device->context, "Failed to receive the echo.");
		return status;
	}
	if (echo == cmd)
		return DC_STATUS_SUCCESS;
	if (echo == unsupported) {
		ERROR(device->context, "Unsupported command.");
		return DC_STATUS_UNSUPPORTED;
	}
	ERROR(device->context, "Unexpected echo.");
	return DC_STATUS_PROTOCOL;
}

extern "C" dc_status_t hw_ostc3_read_ready(dc_device_t *device, dc_serial_t *port, unsigned char ready)
{
	unsigned char answer = 0;
	dc_status_t status = dc_serial_read(port, &answer, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(device->context, "Failed to receive the ready byte.");
		return status;
	}
	if (answer != ready) {
		ERROR(device->context, "Unexpected ready byte.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t hw_ostc3_open_line(dc_serial_t **out, dc_context_t *context, const char *name)
{
	return hw_ostc3_open_line_with(out, context, name, 3000, 300);
}

// The purge is requested so that bytes left from earlier traffic are not taken for the first echo.
extern "C" dc_status_t hw_ostc3_open_line_with(dc_serial_t **out, dc_context_t *context, const char *name,
					       int timeout, unsigned int pause)
{
	driver_line_t line{115200};
	line.timeout = timeout;
	// The computer needs a moment after the line opens.
	line.settle = pause;
	line.purge = true;
	return driver_line_open(out, context, name, line);
}

// One complete exchange: command byte, echo, input in packets of at most 64 bytes, osize answer
// bytes, optional wait, ready byte. An input of 130 bytes goes out as 64, 64 and 2. The input
// follows only after the echo has confirmed the command. With progress given, both input and
// answer bytes are counted, but not the command, echo or ready byte.
dc_status_t hw_ostc3_transfer(hw_ostc3_device_t *device, dc_event_progress_t *progress, unsigned char cmd,
			      const unsigned char input[], unsigned int isize, unsigned char output[],
			      unsigned int osize, unsigned int delay)
{
	dc_device_t *abstract = &device->base;
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	// Taken from the current mode, so while a mode is still being entered (state OPEN) the
	// download byte is expected.
	unsigned char ready = device->state == SERVICE ? S_READY : READY;

	dc_status_t status = dc_serial_write(device->port, &cmd, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to send the command.");
		return status;
	}

	status = hw_ostc3_read_echo(abstract, device->port, cmd, ready);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// Flash blocks and firmware parts are logged by size only: the log is no place for the image.
	bool payload = cmd == CMD_FLASH_WRITE || cmd == CMD_FW_UPLOAD;
	for (unsigned int nbytes = 0; nbytes < isize;) {
		unsigned int length = isize - nbytes < SZ_PACKET ? isize - nbytes : SZ_PACKET;
		if (payload)
			dc_serial_set_nodump(device->port, 1);
		status = dc_serial_write(device->port, input + nbytes, length, nullptr);
		// Dumping is switched back on before the status is looked at, so a failed write does not
		// leave it off for later commands.
		if (payload)
			dc_serial_set_nodump(device->port, 0);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(abstract->context, "Failed to send the data packet.");
			return status;
		}
		if (progress) {
			hw_ostc3_progress_add(progress, length);
			device_event_emit(abstract, DC_EVENT_PROGRESS, progress);
		}
		nbytes += length;
	}

	status = hw_ostc3_read_answer(abstract, device->port, progress, output, osize);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// Slow commands: wait until the computer starts answering, at most delay milliseconds.
	for (unsigned int i = 0; i < delay / 100; ++i) {
		size_t available = 0;
		if (dc_serial_get_available(device->port, &available) == DC_STATUS_SUCCESS && available)
			break;
		dc_serial_sleep(device->port, 100);
	}

	// No ready byte is awaited after the exit command; its echo is the last thing read.
	if (cmd == CMD_EXIT)
		return DC_STATUS_SUCCESS;

	return hw_ostc3_read_ready(abstract, device->port, ready);
}

// The hardware descriptor; older firmware knows only the one-byte hardware command, and the oldest
// neither (all zero).
static dc_status_t hw_ostc3_device_id(hw_ostc3_device_t *device, unsigned char data[], unsigned int size)
{
	if (size != SZ_DESCRIPTOR)
		return DC_STATUS_INVALIDARGS;
	// Cleared before each attempt, so that a refused command leaves no partial answer in the
	// descriptor.
	memset(data, 0, size);
	dc_status_t status = hw_ostc3_transfer(device, nullptr, CMD_HARDWARE2, nullptr, 0, data, size, 0);
	if (status == DC_STATUS_UNSUPPORTED) {
		memset(data, 0, size);
		// The single byte goes into data[1], the low byte of the big-endian hardware number: an
		// answer of 0x0A gives the descriptor 00 0A 00 00 00 and hardware 0x000A.
		status = hw_ostc3_transfer(device, nullptr, CMD_HARDWARE, nullptr, 0, data + 1, 1, 0);
		if (status == DC_STATUS_UNSUPPORTED) {
			memset(data, 0, size);
			status = DC_STATUS_SUCCESS;
		}
	}
	return status;
}

// Runs while the state is still OPEN; hw_ostc3_device_init records the new mode only after this
// has succeeded.
static dc_status_t hw_ostc3_device_init_download(hw_ostc3_device_t *device)
{
	return hw_ostc3_transfer(device, nullptr, CMD_INIT, nullptr, 0, nullptr, 0, 0);
}

// Does not use hw_ostc3_transfer because the reply does not echo the first byte: AA AB CD EF is
// answered by 4B AB CD EF, followed by the service ready byte. All five bytes must match,
// otherwise the mode counts as not entered.
static dc_status_t hw_ostc3_device_init_service(hw_ostc3_device_t *device)
{
	dc_context_t *context = device->base.context;
	const unsigned char command[] = {0xAA, 0xAB, 0xCD, 0xEF};
	const unsigned char expected[] = {0x4B, 0xAB, 0xCD, 0xEF, S_READY};
	unsigned char answer[sizeof(expected)] = {0};

	dc_status_t status = dc_serial_write(device->port, command, sizeof(command), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}
	dc_serial_sleep(device->port, 100);
	status = dc_serial_read(device->port, answer, sizeof(answer), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the echo.");
		return status;
	}
	if (memcmp(answer, expected, sizeof(expected)) != 0) {
		ERROR(context, "Failed to verify echo.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Moves from OPEN to DOWNLOAD or SERVICE and is harmless to call again, so each operation can
// start with it. A later step from DOWNLOAD up to SERVICE is refused with DC_STATUS_INVALIDARGS,
// so a service operation needs a device that has not yet been used for downloading.
dc_status_t hw_ostc3_device_init(hw_ostc3_device_t *device, hw_ostc3_state_t state)
{
	dc_status_t status = DC_STATUS_SUCCESS;
	if (device->state == state || (device->state == SERVICE && state == DOWNLOAD)) {
		// Already there; a service mode serves download commands too.
	} else if (device->state != OPEN) {
		return DC_STATUS_INVALIDARGS;
	} else {
		status = state == DOWNLOAD ? hw_ostc3_device_init_download(device)
					   : hw_ostc3_device_init_service(device);
		if (status != DC_STATUS_SUCCESS)
			return status;
		// Set before the descriptor is read, because that transfer takes its ready byte from the
		// state. It also stays set if the descriptor read fails, so close still sends the exit
		// command.
		device->state = state;
	}

	// Read once per opening; a failed read is tried again on the next operation.
	if (device->hardware == UNKNOWN) {
		unsigned char descriptor[SZ_DESCRIPTOR] = {0};
		status = hw_ostc3_device_id(device, descriptor, sizeof(descriptor));
		if (status != DC_STATUS_SUCCESS) {
			ERROR(device->base.context, "Failed to read the hardware descriptor.");
			return status;
		}
		// Bytes 0 and 1 are the hardware, 2 and 3 the feature, both big-endian, and byte 4 the
		// model.
		device->hardware = array_uint16_be(descriptor);
		device->feature = array_uint16_be(descriptor + 2);
		device->model = descriptor[4];
	}
	return DC_STATUS_SUCCESS;
}

// Only opens the line; no command is sent until the first operation enters a mode. On failure *out
// is not written and the record is released here, so the caller has nothing to close.
extern "C" dc_status_t hw_ostc3_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<hw_ostc3_device_t>(dc_device_allocate(context, &hw_ostc3_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// Every field of the record is given a value before the line is opened; OPEN and UNKNOWN make
	// the first operation enter a mode and read the descriptor.
	device->port = nullptr;
	device->hardware = UNKNOWN;
	device->feature = 0;
	device->model = 0;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
	device->state = OPEN;
	memset(device->fwkey, 0, sizeof(device->fwkey));
	device->has_fwkey = false;

	dc_status_t status = hw_ostc3_open_line(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS) {
		dc_device_deallocate(&device->base);
		return status;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

// The exit command is sent only if a mode was entered. Whether or not it succeeds, the port is
// closed and the key wiped.
static dc_status_t hw_ostc3_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<hw_ostc3_device_t>(abstract);
	dc_status_t status = DC_STATUS_SUCCESS;

	if (device->state == DOWNLOAD || device->state == SERVICE) {
		dc_status_t rc = hw_ostc3_transfer(device, nullptr, CMD_EXIT, nullptr, 0, nullptr, 0, 0);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(abstract->context, "Failed to send the command.");
			dc_status_set_error(&status, rc);
		}
	}
	dc_status_set_error(&status, dc_serial_close(device->port));
	hw_ostc3_wipe(device->fwkey, sizeof(device->fwkey));
	device->has_fwkey = false;
	return status;
}

static dc_status_t hw_ostc3_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	auto *device = driver_record<hw_ostc3_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

// The device, entered into the given mode, or null when it is not one of this family's.
static hw_ostc3_device_t *hw_ostc3_device_enter(dc_device_t *abstract, hw_ostc3_state_t state,
						dc_status_t *status)
{
	if (!dc_device_isinstance(abstract, &hw_ostc3_device_vtable)) {
		*status = DC_STATUS_INVALIDARGS;
		return nullptr;
	}
	auto *device = driver_record<hw_ostc3_device_t>(abstract);
	*status = hw_ostc3_device_init(device, state);
	return *status == DC_STATUS_SUCCESS ? device : nullptr;
}

extern "C" dc_status_t hw_ostc3_device_version(dc_device_t *abstract, unsigned char data[], unsigned int size)
{
	if (size != SZ_VERSION || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, &status);
	if (device == nullptr)
		return status;
	return hw_ostc3_transfer(device, nullptr, CMD_VERSION, nullptr, 0, data, size, 0);
}

extern "C" dc_status_t hw_ostc3_device_hardware(dc_device_t *abstract, unsigned char data[],
						unsigned int size)
{
	if ((size != 1 && size != SZ_DESCRIPTOR) || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, &status);
	if (device == nullptr)
		return status;
	unsigned char descriptor[SZ_DESCRIPTOR] = {0};
	status = hw_ostc3_device_id(device, descriptor, sizeof(descriptor));
	if (status != DC_STATUS_SUCCESS)
		return status;
	// The one-byte form returns descriptor[1], the place where hw_ostc3_device_id also puts the
	// answer of the older hardware command. Both firmware generations therefore give the same kind
	// of value.
	if (size == 1)
		data[0] = descriptor[1];
	else
		memcpy(data, descriptor, size);
	return DC_STATUS_SUCCESS;
}

// The text is checked and padded before a mode is entered, so one that is too long is refused
// without any traffic. The size must not exceed SZ_CUSTOMTEXT, the size of the packet.
static dc_status_t hw_ostc3_device_text(dc_device_t *abstract, unsigned char cmd, unsigned int size,
					const char *text)
{
	// Checked here as well as in hw_ostc3_device_enter, because the error path below already uses
	// the device's context.
	if (!dc_device_isinstance(abstract, &hw_ostc3_device_vtable))
		return DC_STATUS_INVALIDARGS;
	unsigned char packet[SZ_CUSTOMTEXT] = {0};
	if (hw_ostc3_strncpy(packet, size, text) != 0) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, &status);
	if (device == nullptr)
		return status;
	return hw_ostc3_transfer(device, nullptr, cmd, packet, size, nullptr, 0, 0);
}

extern "C" dc_status_t hw_ostc3_device_display(dc_device_t *device, const char *text)
{
	return hw_ostc3_device_text(device, CMD_DISPLAY, SZ_DISPLAY, text);
}

extern "C" dc_status_t hw_ostc3_device_customtext(dc_device_t *device, const char *text)
{
	return hw_ostc3_device_text(device, CMD_CUSTOMTEXT, SZ_CUSTOMTEXT, text);
}

// Setting values are exactly 4 bytes on an OSTC 4, 1 to 4 bytes on the others.
static hw_ostc3_device_t *hw_ostc3_device_enter_config(dc_device_t *abstract, const void *data,
						       unsigned int size, dc_status_t *status)
{
	// The mode is entered before the size is checked, because the allowed size depends on the
	// hardware, which is known only after that.
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, status);
	if (device == nullptr)
		return nullptr;
	bool valid = device->hardware == OSTC4 ? size == SZ_CONFIG : size >= 1 && size <= SZ_CONFIG;
	if (!valid || data == nullptr) {
		ERROR(abstract->context, "Invalid parameter specified.");
		*status = DC_STATUS_INVALIDARGS;
		return nullptr;
	}
	return device;
}

extern "C" dc_status_t hw_ostc3_device_config_read(dc_device_t *abstract, unsigned int config,
						   unsigned char data[], unsigned int size)
{
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter_config(abstract, data, size, &status);
	if (device == nullptr)
		return status;
	unsigned char command[1] = {(unsigned char)config};
	return hw_ostc3_transfer(device, nullptr, CMD_READ, command, sizeof(command), data, size, 0);
}

extern "C" dc_status_t hw_ostc3_device_config_write(dc_device_t *abstract, unsigned int config,
						    const unsigned char data[], unsigned int size)
{
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter_config(abstract, data, size, &status);
	if (device == nullptr)
		return status;
	// Setting index first, then the value. The size was limited to SZ_CONFIG above, so the copy
	// fits into the 5 bytes.
	unsigned char command[SZ_CONFIG + 1] = {(unsigned char)config};
	memcpy(command + 1, data, size);
	return hw_ostc3_transfer(device, nullptr, CMD_WRITE, command, size + 1, nullptr, 0, 0);
}

extern "C" dc_status_t hw_ostc3_device_config_reset(dc_device_t *abstract)
{
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, &status);
	if (device == nullptr)
		return status;
	return hw_ostc3_transfer(device, nullptr, CMD_RESET, nullptr, 0, nullptr, 0, 0);
}

// The packet order is hour, minute, second, month, day, year, with the month ahead of the day. The
// year is sent as an offset from 2000, so 2031 goes out as 31.
static dc_status_t hw_ostc3_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime)
{
	if (datetime == nullptr) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, DOWNLOAD, &status);
	if (device == nullptr)
		return status;
	const unsigned char packet[6] = {
	    (unsigned char)datetime->hour,   (unsigned char)datetime->minute,
	    (unsigned char)datetime->second, (unsigned char)datetime->month,
	    (unsigned char)datetime->day,    (unsigned char)(datetime->year - 2000)};
	return hw_ostc3_transfer(device, nullptr, CMD_CLOCK, packet, sizeof(packet), nullptr, 0, 0);
}

// Erases whole blocks from address on. The packet is a 24-bit big-endian address and a block count
// in one byte.
dc_status_t hw_ostc3_firmware_erase(hw_ostc3_device_t *device, unsigned int address, unsigned int size)
{
	// Rounds up, so a single byte beyond two blocks counts as three. Three blocks then allow a
	// wait of 300 ms, polled in steps of 100.
	unsigned int blocks = (size + SZ_FIRMWARE_BLOCK - 1) / SZ_FIRMWARE_BLOCK;
	unsigned char packet[4] = {0};
	array_uint24_be_set(packet, address);
	packet[3] = (unsigned char)blocks;
	// Erasing takes a while per block; the wait ends as soon as the computer answers.
	dc_status_t status = hw_ostc3_transfer(device, nullptr, CMD_FLASH_ERASE, packet, sizeof(packet),
					       nullptr, 0, blocks * 100);
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to erase blocks.");
	return status;
}

// The request holds address and size as 24-bit big-endian numbers. The block must have room for
// size bytes, all of which are expected in the answer.
dc_status_t hw_ostc3_firmware_block_read(hw_ostc3_device_t *device, unsigned int address,
					 unsigned char block[], unsigned int size)
{
	unsigned char packet[6] = {0};
	array_uint24_be_set(packet, address);
	array_uint24_be_set(packet + 3, size);
	dc_status_t status =
	    hw_ostc3_transfer(device, nullptr, CMD_FLASH_READ, packet, sizeof(packet), block, size, 0);
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to read block.");
	return status;
}

// Sends the address and the data as one input. It does not erase; hw_ostc3_device_write erases the
// range before it calls this.
dc_status_t hw_ostc3_firmware_block_write(hw_ostc3_device_t *device, unsigned int address,
					  const unsigned char block[], unsigned int size)
{
	unsigned char packet[3 + SZ_FIRMWARE_BLOCK] = {0};
	// Must come before the copy, since the packet on the stack holds one block at most. Smaller
	// sizes are accepted and sent as they are.
	if (size > SZ_FIRMWARE_BLOCK)
		return DC_STATUS_INVALIDARGS;
	array_uint24_be_set(packet, address);
	memcpy(packet + 3, block, size);
	dc_status_t status =
	    hw_ostc3_transfer(device, nullptr, CMD_FLASH_WRITE, packet, size + 3, nullptr, 0, 0);
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.context, "Failed to write block.");
	return status;
}

// Alignment is checked before the service mode is entered, so a refused range leaves the mode as
// it was. A size of 0 counts as aligned.
static hw_ostc3_device_t *hw_ostc3_device_enter_flash(dc_device_t *abstract, unsigned int address,
						      unsigned int size, dc_status_t *status)
{
	if ((address % SZ_FIRMWARE_BLOCK) != 0 || (size % SZ_FIRMWARE_BLOCK) != 0) {
		ERROR(abstract->context, "Address or size not aligned to the page size!");
		*status = DC_STATUS_INVALIDARGS;
		return nullptr;
	}
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, SERVICE, status);
	// Can be tested only now, since entering the mode is what reads the hardware. The device stays
	// in service mode after the refusal.
	if (device != nullptr && device->hardware == OSTC4) {
		*status = DC_STATUS_UNSUPPORTED;
		return nullptr;
	}
	return device;
}

// Reads block by block and stops at the first failure; the blocks before it are then already in
// data.
static dc_status_t hw_ostc3_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					unsigned int size)
{
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter_flash(abstract, address, size, &status);
	if (device == nullptr)
		return status;
	for (unsigned int nbytes = 0; nbytes < size; nbytes += SZ_FIRMWARE_BLOCK) {
		status =
		    hw_ostc3_firmware_block_read(device, address + nbytes, data + nbytes, SZ_FIRMWARE_BLOCK);
		if (status != DC_STATUS_SUCCESS)
			return status;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc3_device_write(dc_device_t *abstract, unsigned int address,
					 const unsigned char data[], unsigned int size)
{
	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter_flash(abstract, address, size, &status);
	if (device == nullptr)
		return status;
	// Without this, an erase command with a block count of 0 would be sent.
	if (size == 0)
		return DC_STATUS_SUCCESS;
	// The whole range is erased before the first block is written, so a failure later on leaves
	// the rest of the range erased and unwritten.
	status = hw_ostc3_firmware_erase(device, address, size);
	if (status != DC_STATUS_SUCCESS)
		return status;
	for (unsigned int nbytes = 0; nbytes < size; nbytes += SZ_FIRMWARE_BLOCK) {
		status =
		    hw_ostc3_firmware_block_write(device, address + nbytes, data + nbytes, SZ_FIRMWARE_BLOCK);
		if (status != DC_STATUS_SUCCESS)
			return status;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc3_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	if (!dc_buffer_clear(buffer)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	dc_event_progress_t progress = {0, SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t status;
	hw_ostc3_device_t *device = hw_ostc3_device_enter(abstract, SERVICE, &status);
	if (device == nullptr)
		return status;
	// Sized in one step, so the data pointer taken next stays valid for the whole loop. If a block
	// fails, the buffer keeps its full size with only the earlier blocks filled, and the returned
	// status tells the two cases apart.
	if (!dc_buffer_resize(buffer, SZ_MEMORY)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	unsigned char *data = dc_buffer_get_data(buffer);
	for (unsigned int address = 0; address < SZ_MEMORY; address += SZ_FIRMWARE_BLOCK) {
		status = hw_ostc3_firmware_block_read(device, address, data + address, SZ_FIRMWARE_BLOCK);
		if (status != DC_STATUS_SUCCESS)
			return status;
		// Counted here by whole blocks, because the block read passes no progress to the transfer.
		progress.current += SZ_FIRMWARE_BLOCK;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}
	return DC_STATUS_SUCCESS;
}

// The reader handed to hw_ostc3_read_dives. The index is the logbook slot, 0 to 255, and not the
// dive number, so it fits into the one byte sent.
static dc_status_t hw_ostc3_read_dive(dc_device_t *abstract, dc_event_progress_t *progress,
				      unsigned int index, unsigned char data[], unsigned int length)
{
	auto *device = driver_record<hw_ostc3_device_t>(abstract);
	unsigned char number[1] = {(unsigned char)index};
	return hw_ostc3_transfer(device, progress, CMD_DIVE, number, 1, data, length, 0);
}

// Collects the new dives into a list first and reads their profiles afterwards, so the progress
// maximum is exact before the first profile arrives. Until then the memory size serves as the
// maximum.
static dc_status_t hw_ostc3_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<hw_ostc3_device_t>(abstract);
	dc_event_progress_t progress = {0, SZ_MEMORY};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t status = hw_ostc3_device_init(device, DOWNLOAD);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned char version[SZ_VERSION] = {0};
	status = hw_ostc3_transfer(device, nullptr, CMD_VERSION, nullptr, 0, version, sizeof(version), 0);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to read the version.");
		return status;
	}

	dc_event_devinfo_t devinfo;
	// The version answer starts with the serial number, little-endian, followed by two firmware
	// bytes. The bytes 03 0A give 0x030A, but 0x0A03 on an OSTC 4, which sends the low byte first.
	devinfo.serial = array_uint16_le(version);
	devinfo.firmware =
	    device->hardware == OSTC4 ? array_uint16_le(version + 2) : array_uint16_be(version + 2);
	// Hardware 0 comes from firmware that knows neither hardware command; the serial number then
	// decides the model.
	if (device->hardware != 0)
		devinfo.model = device->hardware;
	else
		devinfo.model = devinfo.serial > 10000 ? 18 : 10; // OSTC Sport : OSTC 3
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	const hw_ostc3_logbook_t *logbook = &hw_ostc3_logbook_compact;
	// Allocated for the full layout, although the compact one needs only 16 * 256 = 4096 bytes, so
	// the fallback can reuse it.
	unsigned char *header = static_cast<unsigned char *>(malloc(SZ_LOGBOOK));
	// These variables are declared ahead of the first goto, because C++ does not allow a jump past
	// an initialised variable into its scope. The null pointer also lets the cleanup free dives at
	// any stage.
	hw_ostc3_dive_t *dives = nullptr;
	unsigned int count = 0, newest = 0, ndives = 0;
	unsigned long long total = 0;
	if (header == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	status =
	    hw_ostc3_transfer(device, &progress, CMD_COMPACT, nullptr, 0, header, logbook->size * 256, 0);
	// An unsupported command fails at its echo, before any byte is counted, so the second attempt
	// starts with the progress unchanged.
	if (status == DC_STATUS_UNSUPPORTED) {
		// Older firmware: the full 256-byte entries.
		logbook = &hw_ostc3_logbook_full;
		status = hw_ostc3_transfer(device, &progress, CMD_HEADER, nullptr, 0, header, SZ_LOGBOOK, 0);
	}
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to read the header.");
		goto error;
	}

	{
		// Finds the slot with the highest dive number, where the backward walk starts. Slots
		// filled with 0xFF are empty and not counted. The test for count 0 lets the first entry
		// win even with number 0, and among equal numbers the lowest slot is kept.
		unsigned int maximum = 0;
		for (unsigned int i = 0; i < 256; ++i) {
			const unsigned char *entry = header + i * logbook->size;
			if (array_isequal(entry, logbook->size, 0xFF))
				continue;
			unsigned int number = array_uint16_le(entry + logbook->number);
			if (count == 0 || number > maximum) {
				maximum = number;
				newest = i;
			}
			count++;
		}
	}

	// One element per slot is enough, since the walk below visits at most count slots, which is at
	// most 256.
	dives = static_cast<hw_ostc3_dive_t *>(malloc(256 * sizeof(hw_ostc3_dive_t)));
	if (dives == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		status = DC_STATUS_NOMEMORY;
		goto error;
	}

	for (unsigned int i = 0; i < count; ++i) {
		// The logbook is a ring: with the newest dive in slot 2, the walk visits 2, 1, 0, 255,
		// 254. Adding 256 keeps the unsigned value from going below zero.
		unsigned int idx = (newest + 256 - i) & 0xFF;
		const unsigned char *entry = header + idx * logbook->size;
		if (array_isequal(entry, logbook->size, 0xFF)) {
			WARNING(abstract->context, "Unexpected empty header found.");
			break;
		}
		// The walk goes from newest to oldest, so the first dive already known ends it; those
		// behind it were fetched earlier.
		if (memcmp(entry + logbook->fingerprint, device->fingerprint, sizeof(device->fingerprint)) ==
		    0)
			break;

		// A stored length of 1000 becomes 1253 bytes to read, and 3 is the smallest value that
		// still covers the 256-byte header. The 24-bit value cannot overflow the sum.
		unsigned int length = array_uint24_le(entry + logbook->profile) + 253;
		if (logbook == &hw_ostc3_logbook_full && array_uint16_be(entry + 48) <= 92)
			length -= 3; // firmware 92 and older count the profile 3 bytes longer
		// Every dive starts with its 256-byte header; anything shorter is not a dive, but the
		// older dives behind it still are.
		dives[ndives].index = idx;
		dives[ndives].length = length < SZ_HEADER ? 0 : length;
		dives[ndives].problem = length < SZ_HEADER
					    ? "The logbook gives the dive a length too short for its header."
					    : nullptr;
		if (dives[ndives].length) {
			// The extra byte is the index sent with the dive command, which the transfer counts as
			// input. One dive of 1253 bytes with a compact logbook gives a maximum of 4096 + 1254
			// = 5350.
			total += length + 1;
		}
		ndives++;
	}

	// The logbook, every dive and one index byte per dive command.
	hw_ostc3_progress_set_maximum(&progress, logbook->size * 256ULL + total);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	// Nothing new is a success: status still holds the result of the logbook read, and the shared
	// cleanup below returns it.
	if (ndives == 0)
		goto error;

	// Only full entries can be compared with the 256-byte dive header, so a compact logbook is
	// passed as null. The fingerprint offset is that of the full layout in both cases, since it is
	// applied to the dive's own header.
	status = hw_ostc3_read_dives(abstract, &progress, hw_ostc3_read_dive, dives, ndives,
				     logbook == &hw_ostc3_logbook_full ? header : nullptr,
				     hw_ostc3_logbook_full.fingerprint, callback, userdata);

// Reached on success too; free accepts the null pointer that dives holds until it is allocated.
error:
	free(dives);
	free(header);
	return status;
}

// Reads the listed dives in order and hands each to the callback. A dive with length 0 is reported
// but not read, while a failed read ends the loop with its status; dives delivered before it stay
// delivered. The logbook, if given, must hold 256-byte entries addressed by the dive's index.
extern "C" dc_status_t hw_ostc3_read_dives(dc_device_t *device, dc_event_progress_t *progress,
					   hw_ostc3_dive_read_t read, const hw_ostc3_dive_t dives[],
					   unsigned int ndives, const unsigned char *logbook,
					   unsigned int fingerprint, dc_dive_callback_t callback,
					   void *userdata)
{
	// One buffer for the longest dive serves them all. Starting at 1 avoids malloc(0), which may
	// return null and would look like a lack of memory when every dive is unreadable.
	unsigned int maxlength = 1;
	for (unsigned int i = 0; i < ndives; ++i)
		if (dives[i].length > maxlength)
			maxlength = dives[i].length;

	unsigned char *profile = static_cast<unsigned char *>(malloc(maxlength));
	if (profile == nullptr) {
		ERROR(device->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int i = 0; i < ndives; ++i) {
		unsigned int length = dives[i].length;
		if (length == 0) {
			// A dive that cannot be read is handed over empty, so that the diver hears of it and
			// the older dives still come.
			WARNING(device->context, "%s",
				dives[i].problem ? dives[i].problem : "Unreadable dive.");
			if (callback && !callback(profile, 0, nullptr, 0, userdata))
				break;
			continue;
		}
		status = read(device, progress, dives[i].index, profile, length);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(device->context, "Failed to read the dive.");
			break;
		}
		// The dive's own header is what the parser reads; one that differs from the logbook is
		// still handed over.
		if (logbook && memcmp(profile, logbook + dives[i].index * SZ_HEADER, SZ_HEADER) != 0)
			WARNING(device->context, "Unexpected profile header.");
		// The callback gets pointers into the shared buffer, which the next dive overwrites and
		// the end of the function frees, so it must copy what it wants to keep. If it returns 0
		// the download stops, and the status is still success. Without a callback the dives are
		// read all the same.
		if (callback && !callback(profile, length, profile + fingerprint, SZ_FINGERPRINT, userdata))
			break;
	}
	free(profile);
	return status;
}
