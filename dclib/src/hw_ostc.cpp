#include "hw_ostc.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "device-private.h"
#include "hw_ostc3.h"
#include "ihex.h"
#include "serial.h"
#include "driver-common.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr unsigned char CMD_DUMP = 0x61;
constexpr unsigned char CMD_MD2HASH = 0x65;
constexpr unsigned char CMD_CLOCK = 0x62;
constexpr unsigned char CMD_RESET = 0x68;
constexpr unsigned char CMD_SCREENSHOT = 0x6C;
constexpr unsigned char CMD_BOOTLOADER = 0xC1;
// Settings banks 0 to 2.
constexpr unsigned char CMD_EEPROM_READ[] = {0x67, 0x6A, 0x6D};
constexpr unsigned char CMD_EEPROM_WRITE[] = {0x64, 0x69, 0x6E};
constexpr unsigned char ACK = 0x4B; // 'K'

constexpr unsigned int SZ_FINGERPRINT = 5;
constexpr unsigned int SZ_HEADER = 266;
constexpr unsigned int SZ_DUMP_SMALL = SZ_HEADER + 32768;
constexpr unsigned int SZ_DUMP_LARGE = SZ_HEADER + 65536;
constexpr unsigned int SZ_MD2HASH = 18;
constexpr unsigned int SZ_EEPROM = 256;
constexpr unsigned int EEPROM_FIRST = 4; // the bank's first bytes are never written
constexpr unsigned int NBANKS = sizeof(CMD_EEPROM_READ);

constexpr unsigned int WIDTH = 320;
constexpr unsigned int HEIGHT = 240;
constexpr unsigned int NPIXELS = WIDTH * HEIGHT;

constexpr unsigned int SZ_BLOCK = 64;
constexpr unsigned int SZ_FIRMWARE = 0x17F40; // 98112 bytes of flash
constexpr unsigned int NBLOCKS = SZ_FIRMWARE / SZ_BLOCK;
constexpr unsigned int SZ_PACKET = 3 + 1 + SZ_BLOCK + 1;
constexpr unsigned int SETUP_RETRIES_SLOW = 2;
constexpr unsigned int SETUP_RETRIES_FAST = 10;
constexpr unsigned int PACKET_RETRIES = 10;

const unsigned char DUMP_PREAMBLE[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x55};
const unsigned char DIVE_START[] = {0xFA, 0xFA};
const unsigned char DIVE_END[] = {0xFD, 0xFD};
constexpr unsigned int DIVE_FINGERPRINT = 3; // after the start marker and the layout version
constexpr unsigned int DIVE_MINIMUM = DIVE_FINGERPRINT + SZ_FINGERPRINT;

struct hw_ostc_device_t {
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[SZ_FINGERPRINT];
};

struct hw_ostc_firmware_t {
	unsigned char data[SZ_FIRMWARE];
	unsigned char bitmap[NBLOCKS]; // non-zero: the file wrote into the block
};

} // namespace

static dc_status_t hw_ostc_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size);
static dc_status_t hw_ostc_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
static dc_status_t hw_ostc_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
static dc_status_t hw_ostc_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime);
static dc_status_t hw_ostc_device_close(dc_device_t *abstract);

static const dc_device_vtable_t hw_ostc_device_vtable = {
    sizeof(hw_ostc_device_t),
    DC_FAMILY_HW_OSTC,
    hw_ostc_device_set_fingerprint,
    nullptr,
    nullptr,
    hw_ostc_device_dump,
    hw_ostc_device_foreach,
    hw_ostc_device_timesync,
    hw_ostc_device_close,
};

// The model of the Mk2, 2N and 2C follows from the serial number ranges.
static unsigned int hw_ostc_model(unsigned int serial)
{
	if (serial > 7000)
		return 3;
	if (serial > 2048)
		return 2;
	if (serial > 300)
		return 1;
	return 0;
}

static dc_status_t hw_ostc_send(hw_ostc_device_t *device, unsigned char command, unsigned int echo)
{
	dc_context_t *context = device->base.context;
	dc_status_t status = dc_serial_write(device->port, &command, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}
	if (echo)
		return hw_ostc3_read_echo(&device->base, device->port, command, -1);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t hw_ostc_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<hw_ostc_device_t>(dc_device_allocate(context, &hw_ostc_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	device->port = nullptr;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));

	dc_status_t status = hw_ostc3_open_line_with(&device->port, context, name, 4000, 100);
	if (status != DC_STATUS_SUCCESS) {
		dc_device_deallocate(&device->base);
		return status;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<hw_ostc_device_t>(abstract);
	return dc_serial_close(device->port);
}

static dc_status_t hw_ostc_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size)
{
	auto *device = driver_record<hw_ostc_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

static dc_status_t hw_ostc_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<hw_ostc_device_t>(abstract);
	dc_context_t *context = abstract->context;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	dc_event_progress_t progress = {0, SZ_DUMP_LARGE};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t status = hw_ostc_send(device, CMD_DUMP, 0);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned char header[SZ_HEADER] = {0};
	status = dc_serial_read(device->port, header, sizeof(header), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the header.");
		return status;
	}
	if (memcmp(header, DUMP_PREAMBLE, sizeof(DUMP_PREAMBLE)) != 0) {
		ERROR(context, "Unexpected answer header.");
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int total = array_uint16_be(header + 264) < 0x015B ? SZ_DUMP_SMALL : SZ_DUMP_LARGE;
	progress.current = SZ_HEADER;
	progress.maximum = total;
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	if (!dc_buffer_resize(buffer, total)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	unsigned char *data = dc_buffer_get_data(buffer);
	memcpy(data, header, SZ_HEADER);
	return hw_ostc3_read_answer(abstract, device->port, &progress, data + SZ_HEADER, total - SZ_HEADER);
}

namespace
{

// One dive of the profile memory: where it starts and how long it is. A dive that the ring wrapped
// has its first part at the end of the memory and the rest at its start.
struct hw_ostc_span_t {
	unsigned int start;
	unsigned int length;
};

// The dive's end time as the computer wrote it (month, day, year, hour, minute after the layout
// byte), in an order that sorts by time.
unsigned long long hw_ostc_time_key(const unsigned char *memory, unsigned int size,
				    const hw_ostc_span_t &span)
{
	unsigned long long key = 0;
	static const unsigned int order[] = {2, 0, 1, 3, 4}; // year, month, day, hour, minute
	for (unsigned int i : order)
		key = key << 8 | memory[(span.start + DIVE_FINGERPRINT + i) % size];
	return key;
}

} // namespace

// Cuts the dives out of a dump and hands them over newest first in time. The memory is a ring:
// dives are written one after the other and, once the end is reached, again from the start, so
// after a wrap the newest dives sit at the start of the memory, one dive may run from the end of the
// memory into its start, and the oldest dives follow the newest in memory order. Within the memory
// the dives are found from the last start marker backwards, each up to the first end marker after
// it; the next search ends where that dive began.
static dc_status_t hw_ostc_extract_dives(dc_device_t *abstract, const unsigned char data[], unsigned int size,
					 dc_dive_callback_t callback, void *userdata)
{
	if (abstract && !dc_device_isinstance(abstract, &hw_ostc_device_vtable))
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<hw_ostc_device_t>(abstract);
	dc_context_t *context = abstract ? abstract->context : nullptr;
	if (size <= SZ_HEADER)
		return DC_STATUS_SUCCESS;

	const unsigned char *memory = data + SZ_HEADER;
	const unsigned int msize = size - SZ_HEADER;
	std::vector<hw_ostc_span_t> spans; // highest address first

	// A start marker with no end marker up to the end of the memory: the dive may go on at its
	// start, before the first start marker there.
	const unsigned char *last = array_search_backward(memory, msize, DIVE_START, sizeof(DIVE_START));
	unsigned int end = msize;
	if (last != nullptr) {
		unsigned int start = (unsigned int)(last - sizeof(DIVE_START) - memory);
		if (!array_search_forward(memory + start, msize - start, DIVE_END, sizeof(DIVE_END))) {
			const unsigned char *first =
			    array_search_forward(memory, msize, DIVE_START, sizeof(DIVE_START));
			unsigned int head = first ? (unsigned int)(first - memory) : msize;
			// Searched across the edge, so that an end marker split by it is found too.
			for (unsigned int i = 0; i + 1 < head + (msize - start); ++i) {
				unsigned int p = (start + i) % msize, q = (start + i + 1) % msize;
				if (i + 1 >= msize - start && memory[p] == DIVE_END[0] &&
				    memory[q] == DIVE_END[1]) {
					spans.push_back({start, i + 2});
					break;
				}
			}
			end = start;
		}
	}
	for (;;) {
		const unsigned char *found =
		    array_search_backward(memory, end, DIVE_START, sizeof(DIVE_START));
		if (found == nullptr)
			break;
		unsigned int start = (unsigned int)(found - sizeof(DIVE_START) - memory);
		const unsigned char *marker =
		    array_search_forward(memory + start, end - start, DIVE_END, sizeof(DIVE_END));
		if (marker != nullptr)
			spans.push_back({start, (unsigned int)(marker + sizeof(DIVE_END) - memory) - start});
		end = start;
	}

	// Newest first by the dates the computer wrote. Memory order is no guide: besides the wrap, the
	// dates fall again wherever the clock was reset by a battery change (dives of 2000 and 2001
	// among newer ones) or an old block was kept between newer ones. Dives of the same date keep
	// their memory order; a dive too short for a date goes last.
	const size_t n = spans.size();
	std::vector<unsigned long long> keys(n, 0);
	for (size_t i = 0; i < n; ++i)
		if (spans[i].length >= DIVE_MINIMUM)
			keys[i] = hw_ostc_time_key(memory, msize, spans[i]) + 1;
	std::vector<size_t> order(n);
	for (size_t i = 0; i < n; ++i)
		order[i] = i;
	std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] > keys[b]; });

	std::vector<unsigned char> copy;
	for (size_t k : order) {
		const hw_ostc_span_t &span = spans[k];
		if (span.length < DIVE_MINIMUM) {
			// No room for the fingerprint: not a dive to hand out.
			WARNING(context, "Skipping a dive of %u bytes without room for its fingerprint.",
				span.length);
			continue;
		}
		const unsigned char *dive = memory + span.start;
		if (span.start + span.length > msize) {
			copy.assign(memory + span.start, memory + msize);
			copy.insert(copy.end(), memory, memory + (span.start + span.length - msize));
			dive = copy.data();
		}
		const unsigned char *fingerprint = dive + DIVE_FINGERPRINT;
		if (device && memcmp(device->fingerprint, fingerprint, sizeof(device->fingerprint)) == 0)
			return DC_STATUS_SUCCESS;
		if (callback && !callback(dive, span.length, fingerprint, SZ_FINGERPRINT, userdata))
			return DC_STATUS_SUCCESS;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr)
		return DC_STATUS_NOMEMORY;

	dc_status_t status = hw_ostc_device_dump(abstract, buffer);
	if (status != DC_STATUS_SUCCESS)
		goto error;

	{
		const unsigned char *data = dc_buffer_get_data(buffer);
		unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
		dc_event_devinfo_t devinfo;
		devinfo.firmware = array_uint16_be(data + 264);
		devinfo.serial = array_uint16_le(data + 6);
		devinfo.model = hw_ostc_model(devinfo.serial);
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

		status = hw_ostc_extract_dives(abstract, data, size, callback, userdata);
	}

error:
	dc_buffer_free(buffer);
	return status;
}

static dc_status_t hw_ostc_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime)
{
	auto *device = driver_record<hw_ostc_device_t>(abstract);
	if (datetime == nullptr) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	dc_status_t status = hw_ostc_send(device, CMD_CLOCK, 1);
	if (status != DC_STATUS_SUCCESS)
		return status;
	const unsigned char packet[6] = {
	    (unsigned char)datetime->hour,   (unsigned char)datetime->minute,
	    (unsigned char)datetime->second, (unsigned char)datetime->month,
	    (unsigned char)datetime->day,    (unsigned char)(datetime->year - 2000)};
	status = dc_serial_write(device->port, packet, sizeof(packet), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to send the data packet.");
		return status;
	}
	return DC_STATUS_SUCCESS;
}

// The device when it is one of this family's, else null.
static hw_ostc_device_t *hw_ostc_device_cast(dc_device_t *abstract)
{
	if (!dc_device_isinstance(abstract, &hw_ostc_device_vtable))
		return nullptr;
	return driver_record<hw_ostc_device_t>(abstract);
}

extern "C" dc_status_t hw_ostc_device_md2hash(dc_device_t *abstract, unsigned char data[], unsigned int size)
{
	hw_ostc_device_t *device = hw_ostc_device_cast(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	if (data == nullptr || size < SZ_MD2HASH) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_INVALIDARGS;
	}
	dc_status_t status = hw_ostc_send(device, CMD_MD2HASH, 0);
	if (status != DC_STATUS_SUCCESS)
		return status;
	status = dc_serial_read(device->port, data, SZ_MD2HASH, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to receive the answer.");
		return status;
	}
	return DC_STATUS_SUCCESS;
}

// The checks shared by reading and writing a settings bank.
static hw_ostc_device_t *hw_ostc_device_bank(dc_device_t *abstract, unsigned int bank, const void *data,
					     bool size_ok)
{
	hw_ostc_device_t *device = hw_ostc_device_cast(abstract);
	if (device == nullptr)
		return nullptr;
	if (bank >= NBANKS) {
		ERROR(abstract->context, "Invalid eeprom bank specified.");
		return nullptr;
	}
	if (data == nullptr || !size_ok) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return nullptr;
	}
	return device;
}

extern "C" dc_status_t hw_ostc_device_eeprom_read(dc_device_t *abstract, unsigned int bank,
						  unsigned char data[], unsigned int size)
{
	hw_ostc_device_t *device = hw_ostc_device_bank(abstract, bank, data, size >= SZ_EEPROM);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_status_t status = hw_ostc_send(device, CMD_EEPROM_READ[bank], 0);
	if (status != DC_STATUS_SUCCESS)
		return status;
	status = dc_serial_read(device->port, data, SZ_EEPROM, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to receive the answer.");
		return status;
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t hw_ostc_device_eeprom_write(dc_device_t *abstract, unsigned int bank,
						   const unsigned char data[], unsigned int size)
{
	hw_ostc_device_t *device = hw_ostc_device_bank(abstract, bank, data, size == SZ_EEPROM);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_status_t status = hw_ostc_send(device, CMD_EEPROM_WRITE[bank], 1);
	for (unsigned int i = EEPROM_FIRST; i < SZ_EEPROM && status == DC_STATUS_SUCCESS; ++i)
		status = hw_ostc_send(device, data[i], 1);
	return status;
}

extern "C" dc_status_t hw_ostc_device_reset(dc_device_t *abstract)
{
	hw_ostc_device_t *device = hw_ostc_device_cast(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	return hw_ostc_send(device, CMD_RESET, 1);
}

extern "C" dc_status_t hw_ostc_device_screenshot(dc_device_t *abstract, dc_buffer_t *buffer,
						 unsigned int format)
{
	hw_ostc_device_t *device = hw_ostc_device_cast(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = abstract->context;

	unsigned int bpp = format == HW_OSTC_FORMAT_RAW ? 0 : (format == HW_OSTC_FORMAT_RGB16 ? 2 : 3);
	bool room = dc_buffer_clear(buffer) &&
		    (bpp == 0 ? dc_buffer_reserve(buffer, 4096) : dc_buffer_resize(buffer, bpp * NPIXELS));
	if (!room) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, NPIXELS};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_status_t status = hw_ostc_send(device, CMD_SCREENSHOT, 1);
	if (status != DC_STATUS_SUCCESS)
		return status;

	unsigned char *image = bpp ? dc_buffer_get_data(buffer) : nullptr;
	unsigned int npixels = 0;
	while (npixels < NPIXELS) {
		unsigned char packet[3] = {0};
		unsigned int nbytes = 1;
		status = dc_serial_read(device->port, packet, 1, nullptr);
		if (status == DC_STATUS_SUCCESS && packet[0] >= 0x80 && packet[0] < 0xC0) {
			nbytes = 3;
			status = dc_serial_read(device->port, packet + 1, 2, nullptr);
		}
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the packet.");
			return status;
		}

		unsigned int count = 0, color = 0;
		if (packet[0] < 0x80) {
			count = (packet[0] & 0x7F) + 1;
			color = 0x0000;
		} else if (packet[0] < 0xC0) {
			count = (packet[0] & 0x3F) + 1;
			color = array_uint16_be(packet + 1);
		} else {
			count = (packet[0] & 0x3F) + 1;
			color = 0xFFFF;
		}
		if (count > NPIXELS - npixels) {
			ERROR(context, "Unexpected number of pixels received.");
			return DC_STATUS_DATAFORMAT;
		}

		if (bpp == 0) {
			if (!dc_buffer_append(buffer, packet, nbytes)) {
				ERROR(context, "Insufficient buffer space available.");
				return DC_STATUS_NOMEMORY;
			}
		} else {
			unsigned char pixel[3];
			if (bpp == 2) {
				pixel[0] = (unsigned char)(color >> 8);
				pixel[1] = (unsigned char)(color & 0xFF);
			} else {
				pixel[0] = (unsigned char)(((color >> 11) & 0x1F) * 255 / 31);
				pixel[1] = (unsigned char)(((color >> 5) & 0x3F) * 255 / 63);
				pixel[2] = (unsigned char)((color & 0x1F) * 255 / 31);
			}
			// Pixels arrive column by column; the image is stored row by row.
			for (unsigned int i = 0; i < count; ++i) {
				unsigned int n = npixels + i;
				unsigned int row = n % HEIGHT, column = n / HEIGHT;
				memcpy(image + (row * WIDTH + column) * bpp, pixel, bpp);
			}
		}

		npixels += count;
		progress.current = npixels;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}
	return DC_STATUS_SUCCESS;
}

// Reads the HEX file into the flash image and marks the blocks it wrote; the whole file is read
// and checked before anything goes to the computer.
static dc_status_t hw_ostc_firmware_readfile(hw_ostc_firmware_t *firmware, dc_context_t *context,
					     const char *filename)
{
	memset(firmware->data, 0xFF, sizeof(firmware->data));
	memset(firmware->bitmap, 0, sizeof(firmware->bitmap));

	dc_ihex_file_t *file = nullptr;
	dc_status_t status = dc_ihex_file_open(&file, context, filename);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open the hex file.");
		return status;
	}

	uint64_t extended = 0;
	dc_ihex_record_t record;
	for (;;) {
		status = dc_ihex_file_read(file, &record);
		if (status == DC_STATUS_DONE)
			break;
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the record.");
			dc_ihex_file_close(file);
			return status;
		}
		if (record.type == 1)
			break;
		if (record.type == 4) {
			extended = array_uint16_be(record.data);
			continue;
		}
		if (record.type != 0) {
			ERROR(context, "Unexpected record type.");
			dc_ihex_file_close(file);
			return DC_STATUS_DATAFORMAT;
		}
		// In 64 bits: near the top of the extended range the end passes 32 bits.
		uint64_t address = extended * 65536 + record.address;
		if (address + record.length > SZ_FIRMWARE) {
			WARNING(context, "Ignoring out of range record (0x%08x,%u).", (unsigned int)address,
				record.length);
			continue;
		}
		memcpy(firmware->data + address, record.data, record.length);
		if (record.length) {
			for (uint64_t block = address / SZ_BLOCK;
			     block <= (address + record.length - 1) / SZ_BLOCK; ++block)
				firmware->bitmap[block] = 1;
		}
	}
	dc_ihex_file_close(file);

	if (!firmware->bitmap[0]) {
		ERROR(context, "No first data block.");
		return DC_STATUS_DATAFORMAT;
	}

	// The bootloader starts the firmware through the last block: the first 8 bytes move there,
	// and the start jumps to the bootloader.
	const unsigned int last = (NBLOCKS - 1) * SZ_BLOCK;
	memset(firmware->data + last, 0xFF, SZ_BLOCK - 8);
	memcpy(firmware->data + SZ_FIRMWARE - 8, firmware->data, 8);
	firmware->bitmap[NBLOCKS - 1] = 1;
	const unsigned char start[4] = {0xA0, 0xEF, 0xBF, 0xF0};
	memcpy(firmware->data, start, sizeof(start));
	return DC_STATUS_SUCCESS;
}

// One attempt to wake the bootloader: 0xC1 answered with "WK".
static dc_status_t hw_ostc_firmware_setup_internal(hw_ostc_device_t *device)
{
	dc_context_t *context = device->base.context;
	dc_status_t status = hw_ostc_send(device, CMD_BOOTLOADER, 0);
	if (status != DC_STATUS_SUCCESS)
		return status;
	unsigned char answer[2] = {0};
	status = dc_serial_read(device->port, answer, sizeof(answer), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the response.");
		return status;
	}
	if (answer[0] != 0x57 || answer[1] != 0x4B) {
		ERROR(context, "Unexpected response.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

static bool hw_ostc_retryable(dc_status_t status)
{
	return status == DC_STATUS_PROTOCOL || status == DC_STATUS_TIMEOUT;
}

static dc_status_t hw_ostc_firmware_setup(hw_ostc_device_t *device, unsigned int retries)
{
	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int i = 0; i < retries; ++i) {
		status = hw_ostc_firmware_setup_internal(device);
		if (!hw_ostc_retryable(status))
			break;
	}
	return status;
}

// One attempt to send a packet: acknowledged with 'K'.
static dc_status_t hw_ostc_firmware_write_internal(hw_ostc_device_t *device, const unsigned char packet[],
						   unsigned int size)
{
	dc_context_t *context = device->base.context;
	dc_status_t status = dc_serial_write(device->port, packet, size, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the packet.");
		return status;
	}
	unsigned char answer = 0;
	status = dc_serial_read(device->port, &answer, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the response.");
		return status;
	}
	if (answer != ACK) {
		ERROR(context, "Unexpected response.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

static dc_status_t hw_ostc_firmware_write(hw_ostc_device_t *device, const unsigned char packet[],
					  unsigned int size)
{
	// Only the size of a firmware packet goes to the log.
	dc_serial_set_nodump(device->port, 1);
	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int i = 0; i < PACKET_RETRIES; ++i) {
		status = hw_ostc_firmware_write_internal(device, packet, size);
		if (!hw_ostc_retryable(status))
			break;
	}
	dc_serial_set_nodump(device->port, 0);
	return status;
}

extern "C" dc_status_t hw_ostc_device_fwupdate(dc_device_t *abstract, const char *filename)
{
	hw_ostc_device_t *device = hw_ostc_device_cast(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = abstract->context;

	auto *firmware = static_cast<hw_ostc_firmware_t *>(malloc(sizeof(hw_ostc_firmware_t)));
	if (firmware == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	static const struct {
		unsigned int baudrate;
		unsigned int retries;
	} rates[] = {{19200, SETUP_RETRIES_SLOW}, {115200, SETUP_RETRIES_FAST}};

	dc_event_progress_t progress = {0, NBLOCKS};
	dc_status_t status = hw_ostc_firmware_readfile(firmware, context, filename);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the firmware file.");
		goto error;
	}

	status = dc_serial_set_timeout(device->port, 300);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		goto error;
	}
	for (const auto &rate : rates) {
		status = dc_serial_configure(device->port, rate.baudrate, 8, DC_PARITY_NONE, DC_STOPBITS_ONE,
					     DC_FLOWCONTROL_NONE);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to set the terminal attributes.");
			goto error;
		}
		status = hw_ostc_firmware_setup(device, rate.retries);
		if (!hw_ostc_retryable(status))
			break;
	}
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to setup the bootloader.");
		goto error;
	}

	status = dc_serial_set_timeout(device->port, 1000);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		goto error;
	}
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	for (unsigned int block = 0; block < NBLOCKS; ++block) {
		if (!firmware->bitmap[block])
			continue;
		unsigned char packet[SZ_PACKET];
		array_uint24_be_set(packet, block * SZ_BLOCK);
		packet[3] = SZ_BLOCK;
		memcpy(packet + 4, firmware->data + block * SZ_BLOCK, SZ_BLOCK);
		packet[SZ_PACKET - 1] = (unsigned char)(0x100 - checksum_add_uint8(packet, SZ_PACKET - 1, 0));

		status = hw_ostc_firmware_write(device, packet, sizeof(packet));
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to send the packet.");
			goto error;
		}
		progress.current = block + 1;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	}

error:
	free(firmware);
	return status;
}
