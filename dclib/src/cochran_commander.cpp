/*
 * Downloads logbook entries and dive profiles from a family of dive computers that differ in
 * memory layout, command format and line speed. Open wakes the computer at 9600 baud, reads its
 * identification and picks a layout row, on which the later steps depend. Foreach reads the
 * configuration pages, then the logbook, and walks the entries from newest to oldest while a ring
 * stream supplies their profiles. Direct memory reads go through a retry wrapper, and each attempt
 * wakes the computer anew.
 */
#include "cochran_commander.h"

#include "context-private.h"
#include "device-private.h"
#include "serial.h"

#include "dclib/buffer.h"

#include "array.h"
#include "rbstream.h"
#include "ringbuffer.h"
#include "driver-common.h"

#include <cstring>
#include <memory>
#include <new>

namespace
{

const unsigned int SZ_ID = 67;
const unsigned int SZ_PAGE = 512;
const unsigned int SZ_FINGERPRINT = 6;
// End pointer of an entry whose dive was not closed; foreach then works out the end from the
// neighbouring data.
const unsigned int UNCLOSED = 0xFFFFFFFF;

// Per-model constants. The cf_ fields are byte offsets into the configuration pages, the rb_
// fields describe the logbook and profile areas by absolute address, and the pt_ fields are byte
// offsets inside one logbook entry. Pointers read from the computer are relative to
// rb_logbook_begin.
struct cochran_device_layout_t {
	unsigned int model;
	// Selects the form of the read command; a value other than 24 or 32 is refused as unsupported.
	unsigned int address_bits;
	// config_uint32 tests this for 2, while the dive count only tests for non-zero, so a further
	// value has to suit both.
	unsigned int endian;
	unsigned int baudrate;
	unsigned int rbstream_size;
	unsigned int cf_dive_count;
	unsigned int cf_last_log;
	unsigned int cf_serial_number;
	unsigned int rb_logbook_begin;
	unsigned int rb_logbook_end;
	unsigned int rb_logbook_entry_size;
	unsigned int rb_logbook_entry_count;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
	unsigned int pt_fingerprint;
	unsigned int fingerprint_size;
	unsigned int pt_profile_pre;
	unsigned int pt_profile_begin;
	unsigned int pt_profile_end;
	unsigned int pt_dive_number;
};

// clang-format off
const cochran_device_layout_t cochran_layouts[] = {
    // model, address bits, endian, rate, stream packet, cf: dive count, last log, serial;
    // logbook begin, end, entry size, entry count; profile begin, end;
    // pt: fingerprint, its size, pre-dive events, first sample, end, dive number
    {COCHRAN_MODEL_COMMANDER_TM, 24, 2, 9600, 1000, 0x146, 0x158, 0x15C,
     0x10000, 0x1232B, 0x5A, 100, 0x1232B, 0x18000, 0x0F, 4, 0, 0, 0x5A, 0x14},
    {COCHRAN_MODEL_COMMANDER_I, 24, 2, 115200, 8000, 0x46, 0x6C, 0xAA,
     0, 0x20000, 0x100, 512, 0x20000, 0x100000, 0x0C, 4, 0x1C, 0, 0x80, 0x44},
    {COCHRAN_MODEL_COMMANDER_II, 24, 2, 115200, 8000, 0x46, 0x6C, 0xAA,
     0, 0x20000, 0x100, 512, 0x20000, 0x100000, 0, 6, 0x1E, 6, 0x80, 0x46},
    {COCHRAN_MODEL_EMC_14, 32, 0, 850000, 8000, 0xD2, 0x13E, 0x1E6,
     0, 0x20000, 0x200, 256, 0x22000, 0x200000, 0, 6, 0x1E, 6, 0x100, 0x56},
    {COCHRAN_MODEL_EMC_16, 32, 0, 850000, 8000, 0xD2, 0x13E, 0x1E6,
     0, 0x80000, 0x200, 1024, 0x94000, 0x800000, 0, 6, 0x1E, 6, 0x100, 0x56},
    {COCHRAN_MODEL_EMC_20H, 32, 0, 850000, 8000, 0xD2, 0x13E, 0x1E6,
     0, 0x80000, 0x200, 1024, 0x94000, 0x1000000, 0, 6, 0x1E, 6, 0x100, 0x56},
};
// clang-format on

struct cochran_model_id_t {
	unsigned char id[3]; // bytes 0x3D-0x3F of the identification
	// Also the index into cochran_layouts, so the rows there must stay in the order of the model
	// numbers.
	unsigned int model;
};

const cochran_model_id_t cochran_model_ids[] = {
    {{0x0A, 0x31, 0x32}, COCHRAN_MODEL_COMMANDER_TM}, {{0x11, 0x32, 0x31}, COCHRAN_MODEL_COMMANDER_I},
    {{0x11, 0x32, 0x32}, COCHRAN_MODEL_COMMANDER_II}, {{0x37, 0x33, 0x30}, COCHRAN_MODEL_EMC_14},
    {{0x37, 0x33, 0x31}, COCHRAN_MODEL_EMC_14},	      {{0x41, 0x33, 0x30}, COCHRAN_MODEL_EMC_16},
    {{0x41, 0x33, 0x31}, COCHRAN_MODEL_EMC_16},	      {{0x32, 0x33, 0x30}, COCHRAN_MODEL_EMC_20H},
    {{0x32, 0x33, 0x31}, COCHRAN_MODEL_EMC_20H},      {{0x40, 0x33, 0x30}, COCHRAN_MODEL_EMC_20H},
};

struct cochran_commander_device_t {
	dc_device_t base;
	dc_serial_t *port;
	// Points into the static table; null until open has identified the model.
	const cochran_device_layout_t *layout;
	unsigned char id[SZ_ID];
	unsigned char fingerprint[SZ_FINGERPRINT];
};

dc_status_t cochran_commander_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						     unsigned int size);
dc_status_t cochran_commander_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					  unsigned int size);
dc_status_t cochran_commander_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t cochran_commander_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					     void *userdata);
dc_status_t cochran_commander_device_close(dc_device_t *abstract);

const dc_device_vtable_t cochran_commander_device_vtable = {
    sizeof(cochran_commander_device_t),
    DC_FAMILY_COCHRAN_COMMANDER,
    cochran_commander_device_set_fingerprint,
    cochran_commander_device_read,
    nullptr, // write
    cochran_commander_device_dump,
    cochran_commander_device_foreach,
    nullptr, // timesync
    cochran_commander_device_close,
};

bool is_tm(const cochran_device_layout_t *layout)
{
	return layout->model == COCHRAN_MODEL_COMMANDER_TM;
}

unsigned int config_size(const cochran_device_layout_t *layout)
{
	return is_tm(layout) ? SZ_PAGE : 2 * SZ_PAGE;
}

// A 32-bit value of the configuration pages in the model's byte order.
unsigned int config_uint32(const cochran_device_layout_t *layout, const unsigned char *p)
{
	return layout->endian == 2 ? array_uint32_word_be(p) : array_uint32_le(p);
}

// A pointer of a logbook entry, relative to the base: 16-bit on the Commander TM, else 32-bit.
unsigned int entry_pointer(const cochran_device_layout_t *layout, const unsigned char *entry,
			   unsigned int offset)
{
	return is_tm(layout) ? array_uint16_le(entry + offset) : array_uint32_le(entry + offset);
}

// Both ends count as inside, so a pointer equal to rb_profile_end passes.
bool in_profile_ring(const cochran_device_layout_t *layout, unsigned long long address)
{
	return address >= layout->rb_profile_begin && address <= layout->rb_profile_end;
}

// Maxima come from device data; a progress bar must never run backwards past its current value.
void set_progress_maximum(dc_event_progress_t *progress, long long maximum)
{
	progress->maximum =
	    maximum < (long long)progress->current ? progress->current : (unsigned int)maximum;
}

// Brings line and computer to a known state: back to 9600 baud, since an earlier read may have
// left the port at high speed, then a break pulse, after which a heartbeat byte of 0xAA must
// arrive. A wrong byte returns DC_STATUS_PROTOCOL, which the retry wrapper treats as worth another
// attempt.
dc_status_t cochran_commander_serial_setup(cochran_commander_device_t *device)
{
	dc_context_t *context = device->base.context;
	driver_line_t line{9600, DC_PARITY_NONE, DC_STOPBITS_TWO};
	line.timeout = 5000;
	dc_status_t status = driver_line_setup(device->port, context, line);
	if (status != DC_STATUS_SUCCESS)
		return status;

	dc_serial_set_break(device->port, 1);
	dc_serial_sleep(device->port, 16);
	dc_serial_set_break(device->port, 0);
	// Drops bytes left over from an earlier exchange, which would otherwise be taken for the
	// heartbeat.
	dc_serial_purge(device->port, DC_DIRECTION_ALL);

	unsigned char heartbeat = 0;
	status = dc_serial_read(device->port, &heartbeat, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive device heartbeat.");
		return status;
	}
	if (heartbeat != 0xAA) {
		ERROR(context, "Received bad hearbeat byte (%02x).", heartbeat);
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Sends one command and fills answer with exactly asize bytes. Cancellation is tested only before
// the command goes out, so a transfer that has begun runs to its end or to an error.
dc_status_t cochran_commander_packet(cochran_commander_device_t *device, dc_event_progress_t *progress,
				     const unsigned char command[], unsigned int csize,
				     unsigned char answer[], unsigned int asize, bool high_speed)
{
	dc_context_t *context = device->base.context;
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;

	// The computer takes its command bytes one at a time.
	for (unsigned int i = 0; i < csize; ++i) {
		if (i > 0)
			dc_serial_sleep(device->port, 16);
		dc_status_t status = dc_serial_write(device->port, command + i, 1, nullptr);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to send the command.");
			return status;
		}
	}

	// The command travels at 9600 baud and only the answer at the model's speed, so the switch
	// belongs between the two. The layout is null while open is still identifying the model.
	if (high_speed && device->layout != nullptr && device->layout->baudrate != 9600) {
		dc_serial_sleep(device->port, 45);
		dc_status_t status =
		    dc_serial_configure(device->port, device->layout->baudrate, 8, DC_PARITY_NONE,
					DC_STOPBITS_TWO, DC_FLOWCONTROL_NONE);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to set the high baud rate.");
			return status;
		}
	}

	unsigned int offset = 0;
	while (offset < asize) {
		// Pieces of at most 1024 bytes keep the progress moving: 2500 bytes arrive as 1024, 1024
		// and 452.
		unsigned int len = asize - offset;
		if (len > 1024)
			len = 1024;
		dc_status_t status = dc_serial_read(device->port, answer + offset, len, nullptr);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive data.");
			return status;
		}
		offset += len;
		if (progress) {
			progress->current += len;
			device_event_emit(&device->base, DC_EVENT_PROGRESS, progress);
		}
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cochran_commander_read_id(cochran_commander_device_t *device)
{
	// Both have the form of the 0x05 command in cochran_commander_read and ask for 0x43 = 67
	// bytes, the first from address 0xFF9D, the second from 0x7FBD.
	static const unsigned char first[] = {0x05, 0x9D, 0xFF, 0x00, 0x43, 0x00};
	static const unsigned char second[] = {0x05, 0xBD, 0x7F, 0x00, 0x43, 0x00};
	dc_status_t status =
	    cochran_commander_packet(device, nullptr, first, sizeof(first), device->id, SZ_ID, false);
	if (status != DC_STATUS_SUCCESS)
		return status;
	// Without this text at the first address the second one is tried. That answer is not tested
	// here; if it is not an identification either, the model lookup in open turns it down.
	if (memcmp(device->id, "(C)", 3) != 0)
		status = cochran_commander_packet(device, nullptr, second, sizeof(second), device->id, SZ_ID,
						  false);
	return status;
}

// Several ids may lead to the same layout. An unknown id gives null, which open reports as
// unsupported.
const cochran_device_layout_t *cochran_commander_get_model(const unsigned char id[])
{
	for (const auto &row : cochran_model_ids) {
		if (memcmp(id + 0x3D, row.id, sizeof(row.id)) == 0)
			return &cochran_layouts[row.model];
	}
	return nullptr;
}

// Each command fetches one page, and the page goes to the caller as a vendor event as soon as it
// has arrived. The size must be a multiple of 512. A failed page ends the loop without a retry.
dc_status_t cochran_commander_read_config(cochran_commander_device_t *device, dc_event_progress_t *progress,
					  unsigned char data[], unsigned int size)
{
	if (size % SZ_PAGE != 0)
		return DC_STATUS_INVALIDARGS;
	for (unsigned int p = 0; p < size / SZ_PAGE; ++p) {
		const unsigned char command[2] = {0x96, (unsigned char)p};
		// The Commander TM gets the bare 0x96 without a page number, which suffices for its single
		// page.
		unsigned int csize = is_tm(device->layout) ? 1 : 2;
		dc_status_t status = cochran_commander_packet(device, progress, command, csize,
							      data + p * SZ_PAGE, SZ_PAGE, false);
		if (status != DC_STATUS_SUCCESS)
			return status;
		dc_event_vendor_t vendor = {data + p * SZ_PAGE, SZ_PAGE};
		device_event_emit(&device->base, DC_EVENT_VENDOR, &vendor);
	}
	return DC_STATUS_SUCCESS;
}

// Builds the read command for the model, wakes the computer and sends it. Address and length go
// out low byte first: the slow 24-bit form has a 2-byte length, the fast 24-bit form a 3-byte
// length and a closing 0x04, and the 32-bit form 4-byte fields and a closing 0x05.
dc_status_t cochran_commander_read(cochran_commander_device_t *device, dc_event_progress_t *progress,
				   unsigned int address, unsigned char data[], unsigned int size)
{
	const cochran_device_layout_t *layout = device->layout;
	unsigned char command[10] = {0};
	unsigned int csize = 0;
	switch (layout->address_bits) {
	case 24:
		// Added in 64 bits, since a 32-bit sum could wrap and pass the test.
		if ((unsigned long long)address + size > 0x1000000)
			return DC_STATUS_INVALIDARGS;
		if (layout->baudrate == 9600) {
			// The length field has 16 bits, so 0x10000 goes out as 0. A request for 0 bytes would
			// produce the same command and therefore returns early.
			if (size > 0x10000)
				return DC_STATUS_INVALIDARGS;
			if (size == 0)
				return DC_STATUS_SUCCESS;
			command[0] = 0x05;
			command[1] = address & 0xFF;
			command[2] = (address >> 8) & 0xFF;
			command[3] = (address >> 16) & 0xFF;
			command[4] = size & 0xFF;
			command[5] = (size >> 8) & 0xFF;
			csize = 6;
		} else {
			command[0] = 0x15;
			command[1] = address & 0xFF;
			command[2] = (address >> 8) & 0xFF;
			command[3] = (address >> 16) & 0xFF;
			command[4] = size & 0xFF;
			command[5] = (size >> 8) & 0xFF;
			command[6] = (size >> 16) & 0xFF;
			command[7] = 0x04;
			csize = 8;
		}
		break;
	case 32:
		command[0] = 0x15;
		array_uint32_le_set(command + 1, address);
		array_uint32_le_set(command + 5, size);
		command[9] = 0x05;
		csize = 10;
		break;
	default:
		return DC_STATUS_UNSUPPORTED;
	}

	dc_serial_sleep(device->port, 550);
	dc_status_t status = cochran_commander_serial_setup(device);
	if (status != DC_STATUS_SUCCESS)
		return status;
	return cochran_commander_packet(device, progress, command, csize, data, size, true);
}

// Makes up to three attempts, but repeats only after a protocol error or a timeout; other
// failures, such as cancellation or a bad argument, return at once. Each attempt reads the whole
// range again.
dc_status_t cochran_commander_read_retry(cochran_commander_device_t *device, dc_event_progress_t *progress,
					 unsigned int address, unsigned char data[], unsigned int size)
{
	const unsigned int attempts = 3;
	unsigned int current = progress ? progress->current : 0;
	dc_status_t status = DC_STATUS_SUCCESS;
	for (unsigned int attempt = 1; attempt <= attempts; ++attempt) {
		status = cochran_commander_read(device, progress, address, data, size);
		if (status != DC_STATUS_PROTOCOL && status != DC_STATUS_TIMEOUT)
			break;
		// The failed attempt may already have counted bytes, so the progress goes back before they
		// are read again.
		if (attempt < attempts && progress)
			progress->current = current;
	}
	return status;
}

// The logbook as read: config pages, entries and the ring facts the walk works from.
struct cochran_walk_t {
	const cochran_device_layout_t *layout;
	// Borrowed, like logbook, from the running foreach call, whose memory must outlive the walk.
	const unsigned char *config;
	const unsigned char *logbook;
	unsigned int count;  // entries read
	unsigned int head;   // entry after the newest
	unsigned int newest; // index of the newest entry
	unsigned int last;   // next free address of the profile ring (absolute)

	// The index is the slot in the logbook ring and also the position in the copy, because reading
	// starts at slot 0.
	const unsigned char *entry(unsigned int index) const
	{
		return logbook + (size_t)index * layout->rb_logbook_entry_size;
	}
	// Kept in 64 bits, so a damaged pointer near 0xFFFFFFFF plus the base stays large and fails
	// in_profile_ring instead of wrapping into range.
	unsigned long long pointer(unsigned int index, unsigned int offset) const
	{
		return (unsigned long long)layout->rb_logbook_begin +
		       entry_pointer(layout, entry(index), offset);
	}
};

// Bytes from start to end around the profile ring; 0 when either lies outside it.
unsigned int cochran_commander_profile_size(const cochran_device_layout_t *layout, unsigned long long start,
					    unsigned long long end)
{
	if (!in_profile_ring(layout, start) || !in_profile_ring(layout, end))
		return 0;
	// Equal addresses count as nothing, not as a full ring. On a Commander II, 0xFFF00 to 0x20100
	// wraps: 0x100 bytes up to 0x100000 and 0x100 from 0x20000 on make 0x200.
	return ringbuffer_distance((unsigned int)start, (unsigned int)end, DC_RINGBUFFER_EMPTY,
				   layout->rb_profile_begin, layout->rb_profile_end);
}

// The end of an unclosed dive: where the next newer dive begins, or for the newest dive the next
// free address of the ring (no newer entry was read).
unsigned long long cochran_commander_guess_sample_end_address(const cochran_walk_t &walk, unsigned int index)
{
	if (index == walk.newest)
		return walk.last;
	// The modulo serves an unclosed dive in the last slot, whose newer neighbour is in slot 0.
	unsigned int newer = (index + 1) % walk.layout->rb_logbook_entry_count;
	return walk.pointer(newer, walk.layout->pt_profile_begin);
}

struct cochran_search_t {
	int found;     // entry holding the stored fingerprint, or -1
	int noprofile; // first entry whose profile no longer fits in the ring, or -1
	// Profile bytes expected from the dives that still fit, used for the progress maximum.
	unsigned long long total;
};

// Goes from the newest entry to the oldest, stops at the stored fingerprint and adds up profile
// sizes against the room in the ring. New profiles overwrite the oldest ones, so once the sum
// exceeds the room, that entry and the older ones are treated as having only their logbook data
// left.
cochran_search_t cochran_commander_find_fingerprint(cochran_commander_device_t *device,
						    const cochran_walk_t &walk, unsigned int dives)
{
	const cochran_device_layout_t *layout = walk.layout;
	const unsigned long long base = layout->rb_logbook_begin;
	cochran_search_t result = {-1, -1, 0};

	long long head_ptr, last_end;
	if (is_tm(layout)) {
		head_ptr = base + array_uint16_be(walk.config + layout->cf_last_log);
		last_end = head_ptr;
	} else {
		// The next free address rounded down to 0x1000, plus 0x2000: with a base of 0, 0x45678
		// gives 0x47000.
		head_ptr =
		    base + (config_uint32(layout, walk.config + layout->cf_last_log) & ~0xFFFu) + 0x2000;
		unsigned int raw = array_uint32_le(walk.entry(walk.newest) + layout->pt_profile_end);
		last_end = base + raw;
	}
	long long room = (long long)layout->rb_profile_end - layout->rb_profile_begin;
	// The stretch from the end of the newest dive to head_ptr does not count as room for older
	// profiles. With an end of 0x45600 and head_ptr 0x47000, the 0xE0000 bytes of the Commander II
	// ring shrink by 0x1A00 to 0xDE600.
	if (last_end < head_ptr)
		room -= head_ptr - last_end;

	unsigned long long previous = walk.last;
	for (unsigned int i = 0; i < dives; ++i) {
		// Adding entry_count first keeps the unsigned difference from wrapping: with 100 slots and
		// head 3, i = 0 to 3 gives slots 2, 1, 0 and 99.
		unsigned int index =
		    (layout->rb_logbook_entry_count + walk.head - i - 1) % layout->rb_logbook_entry_count;
		const unsigned char *entry = walk.entry(index);
		// Until a caller sets a fingerprint the stored bytes are 0xFF, so only an entry with the
		// same blank bytes would match.
		if (memcmp(entry + layout->pt_fingerprint, device->fingerprint, layout->fingerprint_size) ==
		    0) {
			result.found = (int)index;
			break;
		}
		unsigned long long pre = walk.pointer(index, layout->pt_profile_pre);
		// Measured from this dive's pre-dive events to those of the newer dive, so unused bytes
		// between the two count as well.
		unsigned int size = cochran_commander_profile_size(layout, pre, previous);
		if (room > 0) {
			room -= size;
			// The room is negative from here on, which closes the outer test for the older
			// entries, so the first index found stays.
			if (room < 0)
				result.noprofile = (int)index;
			else
				result.total += size;
		}
		previous = pre;
	}
	return result;
}

dc_status_t cochran_commander_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						     unsigned int size)
{
	cochran_commander_device_t *device = driver_record<cochran_commander_device_t>(abstract);
	// Bytes past the model's fingerprint stay blank from the open on.
	return driver_set_fingerprint(device->fingerprint, device->layout->fingerprint_size, data, size,
				      0xFF);
}

dc_status_t cochran_commander_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
					  unsigned int size)
{
	return cochran_commander_read_retry(driver_record<cochran_commander_device_t>(abstract), nullptr,
					    address, data, size);
}

void emit_id(cochran_commander_device_t *device)
{
	dc_event_vendor_t vendor = {device->id, SZ_ID};
	device_event_emit(&device->base, DC_EVENT_VENDOR, &vendor);
}

// Fills the buffer with one unbroken range from the start of the logbook to the end of the profile
// ring, which on the EMC models includes the area between the two. The configuration pages are
// read as well, but reach the caller only as vendor events.
dc_status_t cochran_commander_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	cochran_commander_device_t *device = driver_record<cochran_commander_device_t>(abstract);
	const cochran_device_layout_t *layout = device->layout;
	dc_context_t *context = abstract->context;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Uninitialized buffer.");
		return DC_STATUS_INVALIDARGS;
	}
	unsigned int size = layout->rb_profile_end - layout->rb_logbook_begin;
	// Sized before the read, because the answer is written straight into the buffer's memory.
	if (!dc_buffer_resize(buffer, size)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, size + config_size(layout)};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	emit_id(device);

	unsigned char config[2 * SZ_PAGE];
	dc_status_t status = cochran_commander_read_config(device, &progress, config, config_size(layout));
	if (status != DC_STATUS_SUCCESS)
		return status;

	status = cochran_commander_read_retry(device, &progress, layout->rb_logbook_begin,
					      dc_buffer_get_data(buffer), size);
	if (status != DC_STATUS_SUCCESS)
		ERROR(context, "Failed to read the sample data.");
	return status;
}

// Hands out dives newest first, each as its logbook entry followed by its profile. The ring stream
// fixes that order: it starts at the next free address and moves back toward older data, so each
// dive has to take all bytes down to its own start. A callback that returns 0 ends the walk
// without an error. The bytes given to it are released later in this function, so it must copy
// what it keeps.
dc_status_t cochran_commander_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					     void *userdata)
{
	cochran_commander_device_t *device = driver_record<cochran_commander_device_t>(abstract);
	const cochran_device_layout_t *layout = device->layout;
	dc_context_t *context = abstract->context;
	const unsigned int entry_size = layout->rb_logbook_entry_size;
	const unsigned int entry_count = layout->rb_logbook_entry_count;
	const unsigned int base = layout->rb_logbook_begin;
	const long long logbook_area = (long long)layout->rb_logbook_end - layout->rb_logbook_begin;
	const long long profile_area = (long long)layout->rb_profile_end - layout->rb_profile_begin;

	dc_event_progress_t progress = {0, 0};
	// Starts with the largest total and is corrected twice: when the dive count gives the real
	// logbook size, and when the search gives the profile bytes.
	set_progress_maximum(&progress, logbook_area + config_size(layout) + profile_area);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	emit_id(device);

	unsigned char config[2 * SZ_PAGE] = {0};
	dc_status_t status = cochran_commander_read_config(device, &progress, config, config_size(layout));
	if (status != DC_STATUS_SUCCESS)
		return status;

	const unsigned char *p = config + layout->cf_dive_count;
	unsigned int dive_count = layout->endian ? array_uint16_be(p) : array_uint16_le(p);
	if (dive_count == 0) {
		WARNING(context, "This dive computer has no recorded dives.");
		return DC_STATUS_SUCCESS;
	}

	// The dive count can exceed the number of slots, so at most one full ring is read. With fewer
	// dives only the slots in use are read, starting at slot 0.
	const unsigned int entries = dive_count < entry_count ? dive_count : entry_count;
	const unsigned int logbook_size = entries * entry_size;
	// Swaps the estimate for the real size: on a Commander II, ten dives need 10 * 256 = 2560
	// bytes instead of 131072.
	set_progress_maximum(&progress, (long long)progress.maximum + logbook_size - logbook_area);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	std::unique_ptr<unsigned char[]> logbook(new (std::nothrow) unsigned char[logbook_size]);
	if (!logbook) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	status = cochran_commander_read_retry(device, &progress, base, logbook.get(), logbook_size);
	if (status != DC_STATUS_SUCCESS)
		return status;

	cochran_walk_t walk;
	walk.layout = layout;
	walk.config = config;
	walk.logbook = logbook.get();
	walk.count = entries;
	// 600 dives in 512 slots give head 88 and newest 87. With exactly 512 dives head stays 512,
	// and the modulo in the next line still yields 511.
	walk.head = dive_count > entry_count ? dive_count % entry_count : dive_count;
	walk.newest = (entry_count + walk.head - 1) % entry_count;
	unsigned long long last =
	    (unsigned long long)base + config_uint32(layout, config + layout->cf_last_log);
	// The walk and the stream both start from this address, so a bad one ends the download. Once
	// accepted it is at most rb_profile_end and fits the narrower field.
	if (!in_profile_ring(layout, last)) {
		ERROR(context, "Invalid ringbuffer pointer (0x%08llx).", last);
		return DC_STATUS_DATAFORMAT;
	}
	walk.last = (unsigned int)last;

	cochran_search_t search = cochran_commander_find_fingerprint(device, walk, entries);
	set_progress_maximum(&progress, (long long)progress.maximum + (long long)search.total - profile_area);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	const unsigned char *serial = config + layout->cf_serial_number;
	dc_event_devinfo_t devinfo = {layout->model, 0, config_uint32(layout, serial)};
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	unsigned int dives = entries;
	// Keeps only the entries newer than the match: head 88 and a match in slot 85 give (512 + 88 -
	// 86) % 512 = 2, which are slots 87 and 86. A match on the newest entry gives 0.
	if (search.found >= 0)
		dives = (entry_count + walk.head - (search.found + 1) % entry_count) % entry_count;

	dc_rbstream_t *rbstream = nullptr;
	status = dc_rbstream_new(&rbstream, abstract, 1, layout->rbstream_size, layout->rb_profile_begin,
				 layout->rb_profile_end, walk.last);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		return status;
	}

	unsigned long long previous = walk.last;
	bool noprofile = false;
	for (unsigned int k = 0; k < dives; ++k) {
		unsigned int d = (entry_count + walk.head - k - 1) % entry_count;
		const unsigned char *entry = walk.entry(d);
		unsigned int profile = 0, gap = 0;
		// One damaged dive must not end the walk: it goes out empty, for the caller to name, and
		// its profile bytes fall into the gap before the next older dive.
		auto hand_out_empty = [&] {
			return !callback || callback(entry, 0, entry + layout->pt_fingerprint,
						     layout->fingerprint_size, userdata);
		};

		// From this entry on, the older dives go out with their logbook entry alone.
		if (search.noprofile >= 0 && d == (unsigned int)search.noprofile)
			noprofile = true;
		if (!noprofile) {
			unsigned long long start = walk.pointer(d, layout->pt_profile_begin);
			unsigned long long end;
			if (is_tm(layout)) {
				// No end pointer is taken from a Commander TM entry: the dive runs up to the start
				// of the newer one, which makes the gap 0. The dive number must also agree with
				// the slot, so with 100 slots dive 205 belongs in slot 5.
				end = previous;
				if (!in_profile_ring(layout, start) || !in_profile_ring(layout, end) ||
				    array_uint16_le(entry + layout->pt_dive_number) % entry_count != d) {
					ERROR(context, "Corrupt dive (%d).", (int)d);
					if (!hand_out_empty())
						break;
					continue;
				}
			} else {
				unsigned int raw = array_uint32_le(entry + layout->pt_profile_end);
				end = raw == UNCLOSED ? cochran_commander_guess_sample_end_address(walk, d)
						      : base + (unsigned long long)raw;
				if (!in_profile_ring(layout, start) || !in_profile_ring(layout, end)) {
					ERROR(context,
					      "Invalid profile pointers of dive %u (0x%08llx, 0x%08llx).", d,
					      start, end);
					if (!hand_out_empty())
						break;
					continue;
				}
			}
			profile = cochran_commander_profile_size(layout, start, end);
			// Bytes between this dive and the newer one. They are read along with the profile to
			// keep the stream in step but are not handed out: a profile of 0x300 and a gap of 0x40
			// fetch 0x340 bytes and pass on the entry plus 0x300.
			gap = cochran_commander_profile_size(layout, end, previous);
			// Moves back only for a dive with usable pointers, so the bytes of a damaged one are
			// taken along with the next older dive.
			previous = start;
		}

		std::unique_ptr<unsigned char[]> dive(
		    new (std::nothrow) unsigned char[entry_size + profile + gap]);
		if (!dive) {
			ERROR(context, "Failed to allocate memory.");
			status = DC_STATUS_NOMEMORY;
			break;
		}
		memcpy(dive.get(), entry, entry_size);
		if (profile != 0) {
			status =
			    dc_rbstream_read(rbstream, &progress, dive.get() + entry_size, profile + gap);
			if (status != DC_STATUS_SUCCESS) {
				ERROR(context, "Failed to read the sample data.");
				break;
			}
		}

		if (callback && !callback(dive.get(), entry_size + profile, entry + layout->pt_fingerprint,
					  layout->fingerprint_size, userdata))
			break;
	}

	// Failures inside the loop break instead of returning, so that the stream is released here.
	dc_rbstream_free(rbstream);
	return status;
}

dc_status_t cochran_commander_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<cochran_commander_device_t>(abstract)->port);
}

} // namespace

extern "C" dc_status_t cochran_commander_device_open(dc_device_t **out, dc_context_t *context,
						     const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<cochran_commander_device_t>(
	    dc_device_allocate(context, &cochran_commander_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	device->port = nullptr;
	device->layout = nullptr;
	memset(device->fingerprint, 0xFF, sizeof(device->fingerprint));

	// Declared ahead of the first goto, because C++ does not let a jump skip an initialised
	// variable.
	dc_status_t status = dc_serial_open(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to open the serial port.");
		dc_device_deallocate(&device->base);
		return status;
	}
	status = cochran_commander_serial_setup(device);
	if (status != DC_STATUS_SUCCESS)
		goto error;

	status = cochran_commander_read_id(device);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Device not responding.");
		goto error;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "Identification", device->id, SZ_ID);

	// Nothing before this step may rely on the layout. A device handed out by open has one, since
	// an unknown model fails here.
	device->layout = cochran_commander_get_model(device->id);
	if (device->layout == nullptr) {
		ERROR(context, "Unknown model");
		status = DC_STATUS_UNSUPPORTED;
		goto error;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;

// Reached only after the port was opened, so there is a port to close; out has not been written.
error:
	dc_serial_close(device->port);
	dc_device_deallocate(&device->base);
	return status;
}
