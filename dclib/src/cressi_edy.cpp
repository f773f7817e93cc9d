/*
 * Downloads dives over a serial line that echoes each command byte, and cuts them out of a profile
 * ring with the help of a logbook page. Opening sends three init commands at 1200 baud, picks a
 * memory layout from the model byte the second returns, then switches to 4800 baud. Reads go
 * through cressi_edy_transfer, which runs cressi_edy_packet under driver_with_retries.
 * cressi_edy_device_foreach only translates its layout; cressi_logbook_foreach first measures the
 * dives, then reads them newest first.
 */
#include "cressi_edy.h"

#include "array.h"
#include "driver-common.h"
#include "context-private.h"
#include "rbstream.h"
#include "ringbuffer.h"
#include "serial.h"

#include "dclib/buffer.h"

#include <cstring>
#include <new>
#include <vector>

namespace
{

const unsigned int SZ_PACKET = 128;
// Unit of addressing, in the read command as in the stored ring pointers; a read still returns
// SZ_PACKET bytes, four of these pages.
const unsigned int SZ_PAGE = 32;
const unsigned int FP_SIZE = 16;
const unsigned char TRAILER = 0x45;
const unsigned int EDY_MODEL_IQ700 = 5;

struct cressi_edy_layout_t {
	unsigned int memsize;
	unsigned int rb_profile_begin;
	unsigned int rb_profile_end;
	unsigned int rb_logbook_offset;
	// Bytes per start pointer, 2 or 1, not the length of the logbook; it becomes pointer_size of
	// the shared layout.
	unsigned int rb_logbook_size;
	unsigned int rb_logbook_begin;
	unsigned int rb_logbook_end;
	unsigned int config;
};

// The 60 pointers of 2 bytes fill offsets 0 to 119 of the page. config 0x7C is 124: newest index
// at 124, oldest at 125, end pointer at 126 and 127, the last bytes of the 128-byte page.
const cressi_edy_layout_t cressi_edy_layout = {
    0x8000, 0x3FE0, 0x7F80, 0x7F80, 2, 0, 60, 0x7C,
};

// With one-byte pointers the 60 entries end at offset 59 and config is 60, so the end pointer is
// the single byte at 62. The ring of 0x1F60 bytes has 251 pages, so pointers 0 to 250 are valid
// and fit a byte.
const cressi_edy_layout_t tusa_iq700_layout = {
    0x2000, 0x0000, 0x1F60, 0x1F80, 1, 0, 60, 0x3C,
};

struct cressi_edy_device_t {
	dc_device_t base;
	dc_serial_t *port;
	const cressi_edy_layout_t *layout;
	unsigned char fingerprint[FP_SIZE];
	// Stays 0 when cressi_edy_init2 gets no answer, which selects the Edy layout.
	unsigned int model;
};

dc_status_t cressi_edy_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size);
dc_status_t cressi_edy_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				   unsigned int size);
dc_status_t cressi_edy_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t cressi_edy_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t cressi_edy_device_close(dc_device_t *abstract);

const dc_device_vtable_t cressi_edy_device_vtable = {
    sizeof(cressi_edy_device_t),
    DC_FAMILY_CRESSI_EDY,
    cressi_edy_device_set_fingerprint,
    cressi_edy_device_read,
    nullptr, // write
    cressi_edy_device_dump,
    cressi_edy_device_foreach,
    nullptr, // timesync
    cressi_edy_device_close,
};

// Every command byte comes back as an echo before the next may go; then the answer in one piece.
dc_status_t cressi_edy_packet(cressi_edy_device_t *device, const unsigned char command[], unsigned int csize,
			      unsigned char answer[], unsigned int asize, bool trailer)
{
	dc_context_t *context = device->base.context;
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;

	for (unsigned int i = 0; i < csize; ++i) {
		dc_status_t rc = dc_serial_write(device->port, command + i, 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to send the command.");
			return rc;
		}
		unsigned char echo = 0;
		rc = dc_serial_read(device->port, &echo, 1, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the echo.");
			return rc;
		}
		if (echo != command[i]) {
			ERROR(context, "Unexpected echo.");
			return DC_STATUS_PROTOCOL;
		}
	}

	if (asize == 0)
		return DC_STATUS_SUCCESS;
	dc_status_t rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	// asize counts the trailer, which is the last byte of answer, so the caller has to leave room
	// for it.
	if (trailer && answer[asize - 1] != TRAILER) {
		ERROR(context, "Unexpected answer trailer byte.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_edy_transfer(cressi_edy_device_t *device, const unsigned char command[],
				unsigned int csize, unsigned char answer[], unsigned int asize, bool trailer)
{
	// The unit repeated is the whole packet, so a retry starts again from the first command byte
	// rather than from the one whose echo failed.
	return driver_with_retries(device->port, 300, [&] {
		return cressi_edy_packet(device, command, csize, answer, asize, trailer);
	});
}

dc_status_t cressi_edy_init1(cressi_edy_device_t *device)
{
	const unsigned char command[] = {0x41, 0x42, 0x43};
	unsigned char answer[3] = {0};
	return cressi_edy_transfer(device, command, sizeof(command), answer, sizeof(answer), false);
}

dc_status_t cressi_edy_init2(cressi_edy_device_t *device)
{
	const unsigned char command[] = {0x44};
	unsigned char answer[1] = {0};
	dc_status_t rc = cressi_edy_transfer(device, command, sizeof(command), answer, sizeof(answer), false);
	if (rc == DC_STATUS_SUCCESS)
		device->model = answer[0];
	return rc;
}

// The one-byte answer is the trailer itself, so checking it is the whole test of this step.
dc_status_t cressi_edy_init3(cressi_edy_device_t *device)
{
	const unsigned char command[] = {0x0C};
	unsigned char answer[1] = {0};
	return cressi_edy_transfer(device, command, sizeof(command), answer, sizeof(answer), true);
}

dc_status_t cressi_edy_quit(cressi_edy_device_t *device)
{
	const unsigned char command[] = {0x46};
	return cressi_edy_packet(device, command, sizeof(command), nullptr, 0, false);
}

dc_status_t cressi_edy_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size)
{
	return driver_set_fingerprint(driver_record<cressi_edy_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

dc_status_t cressi_edy_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				   unsigned int size)
{
	cressi_edy_device_t *device = driver_record<cressi_edy_device_t>(abstract);
	// Anything but exactly one packet from a page boundary is refused, since the command carries
	// only a page number and no length.
	if (address % SZ_PAGE != 0 || size != SZ_PACKET)
		return DC_STATUS_INVALIDARGS;

	// Address 0x7F80 is page 0x3FC and goes out as 0x52 0x03 0xFC.
	const unsigned int page = address / SZ_PAGE;
	const unsigned char command[] = {0x52, (unsigned char)((page >> 8) & 0xFF),
					 (unsigned char)(page & 0xFF)};
	unsigned char answer[SZ_PACKET + 1] = {0};
	dc_status_t rc = cressi_edy_transfer(device, command, sizeof(command), answer, sizeof(answer), true);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// Copied only after the trailer has been checked, so data is untouched on failure and never
	// receives the extra byte.
	memcpy(data, answer, SZ_PACKET);
	return DC_STATUS_SUCCESS;
}

dc_status_t cressi_edy_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	cressi_edy_device_t *device = driver_record<cressi_edy_device_t>(abstract);
	const unsigned int size = device->layout->memsize;
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, size)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return device_dump_read(abstract, dc_buffer_get_data(buffer), size, SZ_PACKET);
}

dc_status_t cressi_edy_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	cressi_edy_device_t *device = driver_record<cressi_edy_device_t>(abstract);
	const cressi_edy_layout_t *l = device->layout;

	// The order of the values must match cressi_logbook_layout_t. rb_profile_begin appears twice:
	// as the start of the ring and as pointer_base, since stored pointers count pages from the
	// ring's start.
	const cressi_logbook_layout_t layout = {
	    l->rb_profile_begin,
	    l->rb_profile_end,
	    l->rb_logbook_offset,
	    l->rb_logbook_size,
	    l->rb_logbook_begin,
	    l->rb_logbook_end,
	    l->config,
	    l->rb_profile_begin,
	    SZ_PAGE,
	    SZ_PAGE,
	    SZ_PACKET,
	    "Failed to read the logbook data.",
	};
	const dc_event_devinfo_t devinfo = {device->model, 0, 0};
	return cressi_logbook_foreach(abstract, layout, &devinfo, device->fingerprint, callback, userdata);
}

dc_status_t cressi_edy_device_close(dc_device_t *abstract)
{
	cressi_edy_device_t *device = driver_record<cressi_edy_device_t>(abstract);
	dc_status_t status = cressi_edy_quit(device);
	// The port is closed whatever became of the quit command, and the first failure is the one
	// reported.
	dc_status_t rc = dc_serial_close(device->port);
	if (status == DC_STATUS_SUCCESS)
		status = rc;
	return status;
}

// The pointer stored at an offset of the logbook page, as an address.
unsigned int logbook_address(const cressi_logbook_layout_t &layout, const unsigned char *page,
			     unsigned int offset)
{
	// For the Edy a stored pointer of 0x0010 means 0x3FE0 + 32 * 16 = 0x41E0.
	return layout.pointer_base + layout.pointer_scale * array_uint_le(page + offset, layout.pointer_size);
}

bool in_ring(const cressi_logbook_layout_t &layout, unsigned int address)
{
	return address >= layout.rb_profile_begin && address < layout.rb_profile_end;
}

} // namespace

dc_status_t cressi_logbook_foreach(dc_device_t *device, const cressi_logbook_layout_t &layout,
				   const dc_event_devinfo_t *devinfo, const unsigned char fingerprint[16],
				   dc_dive_callback_t callback, void *userdata)
{
	dc_context_t *context = device->context;
	const unsigned int ringsize = layout.rb_profile_end - layout.rb_profile_begin;

	dc_event_progress_t progress = {0, ringsize + SZ_PACKET};
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
	if (devinfo)
		device_event_emit(device, DC_EVENT_DEVINFO, devinfo);

	unsigned char page[SZ_PACKET] = {0};
	dc_status_t rc = dc_device_read(device, layout.logbook_address, page, sizeof(page));
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "%s", layout.logbook_error);
		return rc;
	}

	const unsigned int last = page[layout.config];
	const unsigned int first = page[layout.config + 1];
	if (last < layout.logbook_begin || last >= layout.logbook_end || first < layout.logbook_begin ||
	    first >= layout.logbook_end) {
		if (last == 0xFF)
			return DC_STATUS_SUCCESS; // an empty logbook
		ERROR(context, "Invalid ringbuffer pointer detected (0x%02x 0x%02x).", first, last);
		return DC_STATUS_DATAFORMAT;
	}

	// The distance leaves out one end, hence the 1 added. With first 58 and last 2 in a logbook of
	// 60 it is 4, and the 5 dives are 58, 59, 0, 1 and 2; equal indexes give one dive.
	unsigned int count =
	    ringbuffer_distance(first, last, DC_RINGBUFFER_EMPTY, layout.logbook_begin, layout.logbook_end) +
	    1;

	const unsigned int eop = logbook_address(layout, page, layout.config + 2);
	if (!in_ring(layout, eop)) {
		ERROR(context, "Invalid ringbuffer pointer detected (0x%04x).", eop);
		return DC_STATUS_DATAFORMAT;
	}

	// First pass: the length of every dive, newest first, as long as they fit in the ring together.
	// A dive whose start pointer is damaged cannot be read, nor can the end of the next older one
	// (it ends where the damaged one starts): both go out empty, for the caller to name, and the
	// walk goes on. The older one's bytes are still read, to keep the stream in step.
	enum class Cut { Whole, NoStart, NoEnd };
	std::vector<std::pair<unsigned int, Cut>> lengths;
	lengths.reserve(count);
	unsigned int total = 0;
	unsigned int previous = eop;
	bool anchored = true; // previous holds where the newer dive starts
	unsigned int idx = last;
	for (unsigned int i = 0; i < count; ++i) {
		const unsigned int start = logbook_address(layout, page, idx * layout.pointer_size);
		// Stepped before the checks below, so that the continue for a damaged pointer also moves
		// on to the next older entry.
		idx = idx == layout.logbook_begin ? layout.logbook_end - 1 : idx - 1;
		if (!in_ring(layout, start)) {
			ERROR(context, "Invalid ringbuffer pointer detected (0x%04x).", start);
			lengths.emplace_back(0, Cut::NoStart);
			// previous is left where it was, so the next older length spans both dives. With eop
			// 0x5000 and starts 0x4C00, damaged, 0x4400, the lengths are 0x400, 0 and 0x800, and
			// their total of 0xC00 still covers every byte down to 0x4400.
			anchored = false;
			continue;
		}
		const unsigned int length = ringbuffer_distance(
		    start, previous, DC_RINGBUFFER_FULL, layout.rb_profile_begin, layout.rb_profile_end);
		if (total + length > ringsize)
			break; // older dives have been overwritten by newer ones
		if (!anchored)
			ERROR(context, "The end of the dive is not known (its newer dive is damaged).");
		lengths.emplace_back(length, anchored ? Cut::Whole : Cut::NoEnd);
		anchored = true;
		total += length;
		previous = start;
	}
	count = (unsigned int)lengths.size();

	progress.current += SZ_PACKET;
	progress.maximum = total + SZ_PACKET;
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
	if (count == 0)
		return DC_STATUS_SUCCESS;

	dc_rbstream_t *rbstream = nullptr;
	rc = dc_rbstream_new(&rbstream, device, layout.pagesize, layout.packetsize, layout.rb_profile_begin,
			     layout.rb_profile_end, eop);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		return rc;
	}

	std::vector<unsigned char> buffer;
	try {
		buffer.resize(total);
	} catch (const std::bad_alloc &) {
		ERROR(context, "Failed to allocate memory.");
		dc_rbstream_free(rbstream);
		return DC_STATUS_NOMEMORY;
	}

	// The newest dive is read first, so the buffer is filled from its end. With lengths 0x400 and
	// 0x800 the newest dive lands at offset 0x800 and the older one at 0.
	unsigned int offset = total;
	for (unsigned int i = 0; i < count; ++i) {
		const unsigned int length = lengths[i].first;
		if (lengths[i].second == Cut::NoStart) {
			// page only serves as a non-null address here; without a start there are no bytes and
			// no fingerprint to compare.
			if (callback && !callback(page, 0, nullptr, 0, userdata))
				break;
			continue;
		}
		offset -= length;
		unsigned char *dive = buffer.data() + offset;
		rc = dc_rbstream_read(rbstream, &progress, dive, length);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the dive.");
			break;
		}

		// A dive shorter than the fingerprint (only a damaged ring holds one) is padded with zeros.
		unsigned char fp[FP_SIZE] = {0};
		memcpy(fp, dive, length < FP_SIZE ? length : FP_SIZE);
		// The matching dive is not handed out, nor is anything older; rc still holds success from
		// the read.
		if (memcmp(fp, fingerprint, FP_SIZE) == 0)
			break;
		// A dive without a known end still has its true start, so its fingerprint holds; only the
		// size is passed as 0, since the bytes run on into the damaged dive.
		const unsigned int handed = lengths[i].second == Cut::Whole ? length : 0;
		// dive points into buffer, which is gone after the return, so a callback that keeps the
		// data has to copy it.
		if (callback && !callback(dive, handed, fp, FP_SIZE, userdata))
			break;
	}

	dc_rbstream_free(rbstream);
	return rc;
}

extern "C" dc_status_t cressi_edy_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_device_t *abstract = dc_device_allocate(context, &cressi_edy_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY; // logged by the allocator
	cressi_edy_device_t *device = driver_record<cressi_edy_device_t>(abstract);
	device->port = nullptr;
	device->layout = &cressi_edy_layout;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
	device->model = 0;

	// The computer identifies itself at 1200 baud and talks at 4800 afterwards.
	driver_line_t line{1200};
	line.dtr = 1;
	line.rts = 0;
	line.settle = 300;
	line.purge = true;
	dc_status_t rc = driver_line_open(&device->port, context, name, line);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(abstract);
		return rc;
	}

	// A computer that does not answer these is still read, as an Edy.
	cressi_edy_init1(device);
	cressi_edy_init2(device);
	cressi_edy_init3(device);
	device->layout = device->model == EDY_MODEL_IQ700 ? &tusa_iq700_layout : &cressi_edy_layout;

	rc = dc_serial_configure(device->port, 4800, 8, DC_PARITY_NONE, DC_STOPBITS_ONE, DC_FLOWCONTROL_NONE);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the terminal attributes.");
		goto error;
	}
	// Waits, then drops what arrived while the speed changed, so that a stale byte is not taken
	// for the first echo at 4800 baud.
	dc_serial_sleep(device->port, 300);
	dc_serial_purge(device->port, DC_DIRECTION_ALL);

	*out = abstract;
	return DC_STATUS_SUCCESS;

error:
	dc_serial_close(device->port);
	dc_device_deallocate(abstract);
	return rc;
}
