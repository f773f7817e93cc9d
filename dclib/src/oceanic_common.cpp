/*
 * Shared download code for a family of dive computers whose memory holds a ring of logbook entries
 * and a ring of profile pages. A layout describes where both rings lie and how pointers are
 * encoded. The foreach call reads the identification page, then has the logbook step collect the
 * entries newer than the fingerprint and the profile step deliver one dive per entry, newest
 * first. Both steps go through the device's vtable and share one progress record. The layout must
 * be set on the device before any of these calls.
 */
#include "oceanic_common.h"

#include "array.h"
#include "context-private.h"
#include "rbstream.h"
#include "ringbuffer.h"
#include "driver-common.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#define C_ARRAY_SIZE(a) (sizeof(a) / sizeof(*(a)))

// memsize, devinfo, pointers, logbook begin, end, entry size, profile begin, end, and the global,
// logbook and serial pointer modes.
// clang-format off
const oceanic_common_layout_t aeris_f10_layout        = {0x10000, 0,  0x40,  0x100,  0xD80, 32,  0xD80, 0x10000, 0, 2, 0};
// Logbook pointer mode 3 keeps page numbers in a 32-byte entry, where the layout above, with mode
// 2, keeps byte addresses.
const oceanic_common_layout_t aeris_f11_layout        = {0x20000, 0,  0x40,  0x100,  0xD80, 32,  0xD80, 0x20000, 0, 3, 0};
const oceanic_common_layout_t oceanic_default_layout  = {0x10000, 0,  0x40,  0x240,  0xA40,  8,  0xA40, 0x10000, 0, 0, 0};
const oceanic_common_layout_t oceanic_atom1_layout    = { 0x8000, 0,  0x40,  0x240,  0x440,  8,  0x440,  0x8000, 0, 0, 0};
// The memory ends one page short of 64 KiB, and a dump stops there as well.
const oceanic_common_layout_t oceanic_atom2a_layout   = { 0xFFF0, 0,  0x40,  0x240,  0xA40,  8,  0xA40,  0xFE00, 0, 0, 0};
const oceanic_common_layout_t oceanic_atom2b_layout   = {0x10000, 0,  0x40,  0x240,  0xA40,  8,  0xA40,  0xFE00, 0, 0, 0};
const oceanic_common_layout_t oceanic_atom2c_layout   = { 0xFFF0, 0,  0x40,  0x240,  0xA40,  8,  0xA40,  0xFFF0, 0, 0, 0};
const oceanic_common_layout_t sherwood_wisdom_layout  = { 0xFFF0, 0,  0x40,  0x3D0,  0xA40,  8,  0xA40,  0xFE00, 0, 0, 0};
const oceanic_common_layout_t oceanic_proplus3_layout = {0x10000, 0,  0x40,  0x3E0,  0xA40,  8,  0xA40,  0xFE00, 0, 0, 0};
const oceanic_common_layout_t tusa_zenair_layout      = { 0xFFF0, 0,  0x40,  0x240,  0xA40,  8,  0xA40,  0xFE00, 0, 1, 0};
const oceanic_common_layout_t oceanic_oc1_layout      = {0x20000, 0,  0x40,  0x240,  0xA40,  8,  0xA40, 0x1FE00, 0, 1, 0};
const oceanic_common_layout_t oceanic_oci_layout      = {0x20000, 0,  0x40, 0x10C0, 0x1400,  8, 0x1400, 0x1FE00, 0, 1, 0};
const oceanic_common_layout_t oceanic_atom3_layout    = {0x20000, 0,  0x40,  0x400,  0xA40,  8,  0xA40, 0x1FE00, 0, 1, 0};
const oceanic_common_layout_t oceanic_vt4_layout      = {0x20000, 0,  0x40,  0x420,  0xA40,  8,  0xA40, 0x1FE00, 0, 1, 0};
const oceanic_common_layout_t hollis_tx1_layout       = {0x40000, 0,  0x40,  0x780, 0x1000,  8, 0x1000, 0x40000, 0, 1, 0};
// The logbook ring is empty (begin equals end), so a download reports the device information and
// no dives, while a dump still works.
const oceanic_common_layout_t oceanic_veo1_layout     = {  0x400, 0,  0x40,  0x400,  0x400,  8,  0x400,   0x400, 0, 0, 0};
// With a global pointer mode other than 0, the second logbook pointer marks the place after the
// newest entry instead of the entry itself.
const oceanic_common_layout_t oceanic_reactpro_layout = { 0xFFF0, 0,  0x40,  0x400,  0x600,  8,  0x600,  0xFFF0, 1, 1, 1};
const oceanic_common_layout_t aeris_a300cs_layout     = {0x40000, 0,  0x40,  0x900, 0x1000, 16, 0x1000, 0x3FE00, 0, 1, 0};
const oceanic_common_layout_t aqualung_i450t_layout   = {0x40000, 0,  0x40, 0x10C0, 0x1400, 16, 0x1400, 0x3FE00, 0, 1, 0};
const oceanic_common_layout_t oceanic_veo250_layout   = { 0x8000, 0,  0x40,  0x400,  0x600,  8,  0x600,  0x8000, 1, 1, 1};
const oceanic_common_layout_t oceanic_vtpro_layout    = { 0x8000, 0,  0x40,  0x240,  0x440,  8,  0x440,  0x8000, 0, 0, 0};
const oceanic_common_layout_t oceanic_wisdom_layout   = { 0x8000, 0,  0x40,  0x3D0,  0x5D0,  8,  0x5D0,  0x8000, 0, 0, 0};
// The pointer page is not at 0x40 here, and the logbook ring is empty, so the download ends before
// any dive.
const oceanic_common_layout_t aeris_500ai_layout      = {0x20000, 0, 0x110,  0x200,  0x200,  8,  0x200, 0x20000, 0, 1, 2};
// clang-format on

const oceanic_common_version_t aeris_f10_version[] = {
    "FREEWAER \0\0 512K",
    "OCEANF10 \0\0 512K",
    "MUNDIAL R\0\0 512K",
};
const oceanic_common_version_t aeris_f11_version[] = {
    "AERISF11 \0\0 1024",
    "OCEANF11 \0\0 1024",
};
// The two zero bytes are wildcards: this pattern accepts whatever stands at positions 8 and 9 and
// demands the other 14 characters exactly.
const oceanic_common_version_t oceanic_atom1_version[] = {
    "ATOM rev\0\0  256K",
};
const oceanic_common_version_t oceanic_atom2_version[] = {
    "2M ATOM r\0\0 512K",
};
const oceanic_common_version_t oceanic_atom2a_version[] = {
    "MANTA  R\0\0  512K", "INSIGHT2 \0\0 512K", "OCEVEO30 \0\0 512K", "ATMOSAI R\0\0 512K",
    "PROPLUS2 \0\0 512K", "OCEGEO20 \0\0 512K", "OCE GEO R\0\0 512K", "AQUAI200 \0\0 512K",
};
const oceanic_common_version_t oceanic_atom2b_version[] = {
    "ELEMENT2 \0\0 512K", "OCEVEO20 \0\0 512K", "TUSAZEN \0\0  512K",
    "AQUAI300 \0\0 512K", "HOLLDG03 \0\0 512K",
};
const oceanic_common_version_t oceanic_atom2c_version[] = {
    "2M EPIC r\0\0 512K",
    "EPIC1  R\0\0  512K",
    "AERIA300 \0\0 512K",
};
const oceanic_common_version_t sherwood_wisdom_version[] = {
    "WISDOM R\0\0  512K",
};
const oceanic_common_version_t oceanic_proplus3_version[] = {
    "PROPLUS3 \0\0 512K",
};
const oceanic_common_version_t tusa_zenair_version[] = {
    "TUZENAIR \0\0 512K",
    "AMPHOSSW \0\0 512K",
    "AMPHOAIR \0\0 512K",
    "VOYAGE2G \0\0 512K",
};
const oceanic_common_version_t oceanic_oc1_version[] = {
    "OCWATCH R\0\0 1024",
    "OC1WATCH \0\0 1024",
    "OCSWATCH \0\0 1024",
    "AQUAI550 \0\0 1024",
};
const oceanic_common_version_t oceanic_oci_version[] = {
    "OCEANOCI \0\0 1024",
};
const oceanic_common_version_t oceanic_atom3_version[] = {
    "OCEATOM3 \0\0 1024",
    "ATOM31  \0\0  1024",
};
const oceanic_common_version_t oceanic_vt4_version[] = {
    "OCEANVT4 \0\0 1024", "OCEAVT41 \0\0 1024", "AERISAIR \0\0 1024",
    "SWVISION \0\0 1024", "XPSUBAIR \0\0 1024",
};
const oceanic_common_version_t hollis_tx1_version[] = {
    "HOLLDG04 \0\0 2048",
};
// The wildcard bytes may stand anywhere, as at the end of the second pattern.
const oceanic_common_version_t oceanic_veo1_version[] = {
    "OCEVEO10 \0\0   8K",
    "AERIS XR1 NX R\0\0",
};
const oceanic_common_version_t oceanic_reactpro_version[] = {
    "REACPRO2 \0\0 512K",
};
const oceanic_common_version_t aeris_a300cs_version[] = {
    "AER300CS \0\0 2048",
    "OCEANVTX \0\0 2048",
    "AQUAI750 \0\0 2048",
};
const oceanic_common_version_t aqualung_i450t_version[] = {
    "AQUAI450 \0\0 2048",
};
const oceanic_common_version_t oceanic_default_version[] = {
    "OCE VT3 R\0\0 512K", "ELITET3 R\0\0 512K", "ELITET31 \0\0 512K",
    "DATAMASK \0\0 512K", "COMPMASK \0\0 512K",
};
const oceanic_common_version_t oceanic_veo250_version[] = {
    "GENREACT \0\0 256K", "VEO 200 R\0\0 256K", "VEO 250 R\0\0 256K", "SEEMANN R\0\0 256K",
    "VEO 180 R\0\0 256K", "AERISXR2 \0\0 256K", "INSIGHT R\0\0 256K", "HO DGO2 R\0\0 256K",
};
// Differs from the 512K pattern of the same name in the case of one letter as well as in the size,
// and the comparison is case-sensitive.
const oceanic_common_version_t oceanic_wisdom_version[] = {
    "WISDOM r\0\0  256K",
};
// PROPLUS2 also appears among the 512K patterns, so the trailing size text is what tells the two
// layouts apart.
const oceanic_common_version_t oceanic_vtpro_version[] = {
    "VERSAPRO \0\0 256K", "ATMOSTWO \0\0 256K", "PROPLUS2 \0\0 256K",
    "ATMOSAIR \0\0 256K", "VTPRO  r\0\0  256K", "ELITE  r\0\0  256K",
};

namespace
{

// Zero is a wildcard in the pattern only; a zero in the version text must meet a zero in the
// pattern. The version must hold the full 16 bytes, as there is no length argument.
int oceanic_common_match_pattern(const unsigned char *version, const unsigned char *pattern)
{
	for (unsigned int i = 0; i < OCEANIC_COMMON_VERSION_SIZE; ++i) {
		if (pattern[i] != 0 && pattern[i] != version[i])
			return 0;
	}
	return 1;
}

// Valid only for a device that was created with the extended vtable, since the cast is not
// checked.
const oceanic_common_device_vtable_t *vtable_of(dc_device_t *device)
{
	return reinterpret_cast<const oceanic_common_device_vtable_t *>(device->vtable);
}

// Lowers the expected total once device data shows that less will be read, never below what has
// already been done (the progress event refuses a maximum under the current value).
void progress_lower(dc_event_progress_t *progress, unsigned int amount)
{
	if (progress == nullptr)
		return;
	// At least 1, so the maximum cannot drop to 0 before anything has been read.
	unsigned int floor = std::max(progress->current, 1u);
	progress->maximum = std::max(progress->maximum, floor);
	// Compares before subtracting, so the unsigned value cannot wrap. With current 32 and maximum
	// 100, an amount of 50 gives 50, while 80 stops at 32.
	progress->maximum = progress->maximum - floor > amount ? progress->maximum - amount : floor;
}

void progress_emit(dc_device_t *device, dc_event_progress_t *progress)
{
	if (progress)
		device_event_emit(device, DC_EVENT_PROGRESS, progress);
}

// Keeps as many bits as are needed to number the 16-byte pages: 64 KiB has 4096 of them, hence
// 0x0FFF, and the two larger sizes add one bit each. Bits above the mask are not part of the page
// number.
unsigned int page_mask(const oceanic_common_layout_t *layout)
{
	if (layout->memsize > 0x20000)
		return 0x3FFF;
	if (layout->memsize > 0x10000)
		return 0x1FFF;
	return 0x0FFF;
}

unsigned int serial_of(const unsigned char page[], unsigned int mode)
{
	switch (mode) {
	case 0:
		// Two BCD digits per byte: 0x12, 0x34, 0x56 read as 123456.
		return bcd2dec(page[10]) * 10000u + bcd2dec(page[11]) * 100u + bcd2dec(page[12]);
	case 1:
		// Two decimal digits per byte in plain binary, one byte further on: 12, 34, 56 read as
		// 123456.
		return page[11] * 10000u + page[12] * 100u + page[13];
	default:
		// BCD with the halves of each byte swapped: 0x21, 0x43, 0x65 read as 123456.
		return (page[11] & 0x0Fu) * 100000u + (page[11] >> 4) * 10000u + (page[12] & 0x0Fu) * 1000u +
		       (page[12] >> 4) * 100u + (page[13] & 0x0Fu) * 10u + (page[13] >> 4);
	}
}

// The end is exclusive, so an address equal to it is refused; it would have to appear as begin.
bool in_ring(unsigned int address, unsigned int begin, unsigned int end)
{
	return address >= begin && address < end;
}

// Where the profile walk stands between two dives.
struct profile_step {
	unsigned int first;
	unsigned int end;  // one page past the dive's last page
	unsigned int size; // the dive's profile bytes
};

// Turns the pointers of one entry into a place in the profile ring. On false the step is left
// unset and must not be used.
bool profile_step_of(const unsigned char entry[], const oceanic_common_layout_t *layout, profile_step *step)
{
	unsigned int begin = layout->rb_profile_begin, end = layout->rb_profile_end;
	unsigned int first = get_profile_first(entry, layout);
	unsigned int last = get_profile_last(entry, layout);
	// The ring arithmetic below relies on both addresses lying inside the ring.
	if (!in_ring(first, begin, end) || !in_ring(last, begin, end))
		return false;
	step->first = first;
	step->end = ringbuffer_increment(last, OCEANIC_COMMON_PAGESIZE, begin, end);
	// The last pointer names a page that belongs to the dive, hence the extra page. From 0xA40 to
	// 0xA60 there are 32 + 16 = 48 bytes, and equal pointers mean a single page.
	step->size =
	    ringbuffer_distance(first, last, DC_RINGBUFFER_EMPTY, begin, end) + OCEANIC_COMMON_PAGESIZE;
	return true;
}

// Bytes between the end of this dive's profile and the start of the newer one.
unsigned int profile_gap(dc_context_t *context, const oceanic_common_layout_t *layout, unsigned int entry_end,
			 unsigned int previous)
{
	// Going from newer to older, an unbroken ring has each dive ending where the newer one starts.
	// Otherwise the bytes in between must be read too, because the stream runs backwards without
	// skipping.
	if (entry_end == previous)
		return 0;
	WARNING(context, "Profiles are not continuous.");
	return ringbuffer_distance(entry_end, previous, DC_RINGBUFFER_EMPTY, layout->rb_profile_begin,
				   layout->rb_profile_end);
}

} // namespace

// Puts the common fields into a defined state; the zero fingerprint means that none is set. The
// layout stays null until the specific driver assigns it, and a driver that can read several pages
// at once raises multipage.
extern "C" void oceanic_common_device_init(oceanic_common_device_t *device)
{
	assert(device != nullptr);
	memset(device->version, 0, sizeof(device->version));
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
	device->layout = nullptr;
	device->multipage = 1;
}

// Returns 1 as soon as one of the n patterns fits, and 0 if none does or n is 0.
extern "C" int oceanic_common_match(const unsigned char *version, const oceanic_common_version_t patterns[],
				    unsigned int n)
{
	for (unsigned int i = 0; i < n; ++i) {
		if (oceanic_common_match_pattern(version, patterns[i]))
			return 1;
	}
	return 0;
}

// Returns the byte address of a dive's first profile page, without checking that it lies in the
// ring; profile_step_of does that.
extern "C" unsigned int get_profile_first(const unsigned char data[], const oceanic_common_layout_t *layout)
{
	unsigned int mask = page_mask(layout);
	switch (layout->pt_mode_logbook) {
	case 0:
		// Mode 0 packs two 12-bit page numbers into bytes 5 to 7. With 0xA4, 0x60, 0x0A the first
		// is 0x0A4, address 0xA40, and the last is 0x0A6, address 0xA60.
		return (array_uint16_le(data + 5) & mask) * OCEANIC_COMMON_PAGESIZE;
	case 1:
		return (array_uint16_le(data + 4) & mask) * OCEANIC_COMMON_PAGESIZE;
	case 2:
		// This mode stores a byte address, so there is neither a mask nor a multiplication by the
		// page size.
		return array_uint16_le(data + 16);
	default:
		return (array_uint16_le(data + 16) & mask) * OCEANIC_COMMON_PAGESIZE;
	}
}

// Counterpart of get_profile_first for the last page, which is still part of the dive. The two
// must decode the same mode in step.
extern "C" unsigned int get_profile_last(const unsigned char data[], const oceanic_common_layout_t *layout)
{
	unsigned int mask = page_mask(layout);
	switch (layout->pt_mode_logbook) {
	case 0:
		// The shift drops the four bits that belong to the first page number.
		return ((array_uint16_le(data + 6) >> 4) & mask) * OCEANIC_COMMON_PAGESIZE;
	case 1:
		return (array_uint16_le(data + 6) & mask) * OCEANIC_COMMON_PAGESIZE;
	case 2:
		return array_uint16_le(data + 18);
	default:
		return (array_uint16_le(data + 18) & mask) * OCEANIC_COMMON_PAGESIZE;
	}
}

// A fingerprint is a complete logbook entry, so its length depends on the layout, which has to be
// set beforehand.
extern "C" dc_status_t oceanic_common_device_set_fingerprint(dc_device_t *abstract,
							     const unsigned char data[], unsigned int size)
{
	auto *device = driver_record<oceanic_common_device_t>(abstract);
	const oceanic_common_layout_t *layout = device->layout;
	assert(layout != nullptr);
	assert(layout->rb_logbook_entry_size <= sizeof(device->fingerprint));
	return driver_set_fingerprint(device->fingerprint, layout->rb_logbook_entry_size, data, size);
}

// Sizes the buffer to the layout's memory and reads it from start to end. The version goes out as
// a vendor event first, so a listener has it before the data arrives.
extern "C" dc_status_t oceanic_common_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<oceanic_common_device_t>(abstract);
	const oceanic_common_layout_t *layout = device->layout;

	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, layout->memsize)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);

	return device_dump_read(abstract, dc_buffer_get_data(buffer), layout->memsize,
				device->multipage * OCEANIC_COMMON_PAGESIZE);
}

// Leaves in the buffer the entries newer than the fingerprint, oldest first. An empty buffer with
// success means nothing new; after an error in reading, the buffer is emptied as well.
extern "C" dc_status_t oceanic_common_device_logbook(dc_device_t *abstract, dc_event_progress_t *progress,
						     dc_buffer_t *logbook)
{
	auto *device = driver_record<oceanic_common_device_t>(abstract);
	dc_context_t *context = abstract->context;
	const oceanic_common_layout_t *layout = device->layout;
	const unsigned int begin = layout->rb_logbook_begin, end = layout->rb_logbook_end;
	const unsigned int entry = layout->rb_logbook_entry_size;
	// Entries are compared with the fingerprint over their full length, so they must not be longer
	// than its storage.
	assert(entry > 0 && entry <= sizeof(device->fingerprint));

	if (!dc_buffer_clear(logbook))
		return DC_STATUS_NOMEMORY;
	// A layout without a logbook ring ends here, before the pointer page is read.
	if (begin == end)
		return DC_STATUS_SUCCESS;

	unsigned char pointers[OCEANIC_COMMON_PAGESIZE] = {0};
	dc_status_t status = dc_device_read(abstract, layout->cf_pointers, pointers, sizeof(pointers));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the memory page.");
		return status;
	}

	// The pointers name whole entries inside the ring; anything else is a damaged memory.
	unsigned int a = array_uint16_le(pointers + 4);
	unsigned int b = array_uint16_le(pointers + 6);
	// The range tests come first so that the subtractions cannot wrap. An offset that is not a
	// multiple of the entry size would shift the entry boundaries for the whole walk.
	if (!in_ring(a, begin, end) || !in_ring(b, begin, end) || (a - begin) % entry != 0 ||
	    (b - begin) % entry != 0) {
		ERROR(context, "Invalid logbook pointer detected (0x%04x 0x%04x).", a, b);
		return DC_STATUS_DATAFORMAT;
	}

	unsigned int rb_end, size;
	if (layout->pt_mode_global == 0) {
		rb_end = ringbuffer_increment(b, entry, begin, end);
		// Here b names the newest entry itself, so one entry is added. With 8-byte entries, a at
		// 0x240 and b at 0x250 give 16 + 8 = 24 bytes, three entries, and reading starts from
		// 0x258.
		size = ringbuffer_distance(a, b, DC_RINGBUFFER_EMPTY, begin, end) + entry;
	} else {
		rb_end = b;
		// Here b is already the exclusive end, and equal pointers are taken as a full ring, not an
		// empty one.
		size = ringbuffer_distance(a, b, DC_RINGBUFFER_FULL, begin, end);
	}

	if (progress) {
		progress->current += OCEANIC_COMMON_PAGESIZE;
		// The total set up by the foreach call does not include the pointer page, so both numbers
		// grow by it before the free part of the ring is taken off.
		progress->maximum += OCEANIC_COMMON_PAGESIZE;
		progress_lower(progress, (end - begin) - size);
		progress_emit(abstract, progress);
	}
	if (size == 0)
		return DC_STATUS_SUCCESS;

	if (!dc_buffer_resize(logbook, size))
		return DC_STATUS_NOMEMORY;

	dc_rbstream_t *rbstream = nullptr;
	// The stream starts at rb_end and works towards older data, wrapping from the start of the
	// ring to its end.
	status = dc_rbstream_new(&rbstream, abstract, OCEANIC_COMMON_PAGESIZE,
				 device->multipage * OCEANIC_COMMON_PAGESIZE, begin, end, rb_end);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		dc_buffer_clear(logbook);
		return status;
	}

	// Newest entry first, each stored at its place from the end of the buffer.
	unsigned char *data = dc_buffer_get_data(logbook);
	// With no fingerprint set the comparison is skipped and the walk covers the whole used part of
	// the ring.
	const bool fingerprinted = !array_isequal(device->fingerprint, entry, 0);
	unsigned int offset = size, nbytes = 0;
	while (nbytes < size) {
		offset -= entry;
		status = dc_rbstream_read(rbstream, progress, data + offset, entry);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the memory.");
			dc_rbstream_free(rbstream);
			dc_buffer_clear(logbook);
			return status;
		}
		nbytes += entry;
		// An entry of 0xFF bytes was never written, so it and everything older is given up.
		// Stepping the offset forward again takes it out of the result.
		if (array_isequal(data + offset, entry, 0xFF)) {
			WARNING(context, "Uninitialized logbook entries detected!");
			offset += entry;
			break;
		}
		// The matching dive is already known to the caller, so it is left out together with the
		// older ones.
		if (fingerprinted && memcmp(data + offset, device->fingerprint, entry) == 0) {
			offset += entry;
			break;
		}
	}
	dc_rbstream_free(rbstream);

	if (progress) {
		// Stopping early leaves entries unread; their bytes leave the expected total.
		progress_lower(progress, size - nbytes);
		progress_emit(abstract, progress);
	}
	// Moves the kept entries to the front of the buffer. When the newest entry matched the
	// fingerprint, offset equals size and nothing remains.
	dc_buffer_slice(logbook, offset, size - offset);
	return DC_STATUS_SUCCESS;
}

// Goes over the entries twice with the same tests: first to add up sizes, then to read and
// deliver. A change to the tests in one pass must be made in the other, or the buffer no longer
// fits what is read. A callback returning 0 ends the walk with the status still a success.
extern "C" dc_status_t oceanic_common_device_profile(dc_device_t *abstract, dc_event_progress_t *progress,
						     dc_buffer_t *logbook, dc_dive_callback_t callback,
						     void *userdata)
{
	auto *device = driver_record<oceanic_common_device_t>(abstract);
	dc_context_t *context = abstract->context;
	const oceanic_common_layout_t *layout = device->layout;
	const unsigned int entry = layout->rb_logbook_entry_size;
	const unsigned int ring = layout->rb_profile_end - layout->rb_profile_begin;
	assert(entry > 0);

	const unsigned char *entries = dc_buffer_get_data(logbook);
	const unsigned int count = (unsigned int)(dc_buffer_get_size(logbook) / entry);
	if (count == 0)
		return DC_STATUS_SUCCESS;

	// Pass 1: how many profile bytes the new dives take, so that the stream and the buffer fit.
	// An entry whose profile pointers are damaged is left out here; its dive goes out empty in
	// pass 2, and the bytes its profile held fall into the gap before the next older one.
	unsigned int total = 0, room = ring, previous = 0, newest_end = 0;
	// Set by the newest entry with usable pointers, whose end becomes the starting point of the
	// stream.
	bool anchored = false;
	for (unsigned int i = count; i-- > 0;) {
		const unsigned char *e = entries + (size_t)i * entry;
		profile_step step;
		if (!profile_step_of(e, layout, &step))
			continue;
		if (!anchored) {
			previous = newest_end = step.end;
			anchored = true;
		}
		unsigned int gap = profile_gap(context, layout, step.end, previous);
		// Subtracting only after the first test avoids unsigned wrap. Once the sizes exceed the
		// ring, older profiles must overlap newer ones, so the walk ends here.
		if (gap > room || step.size > room - gap) {
			WARNING(context, "Unexpected profile size.");
			break;
		}
		total += gap + step.size;
		room -= gap + step.size;
		previous = step.first;
	}

	if (progress) {
		// The part of the ring that belongs to no new dive will not be read.
		progress_lower(progress, ring - total);
		progress_emit(abstract, progress);
	}

	// Without any valid profile pointers nothing is read: every dive goes out empty.
	dc_rbstream_t *rbstream = nullptr;
	dc_status_t status = DC_STATUS_SUCCESS;
	if (anchored)
		status = dc_rbstream_new(&rbstream, abstract, OCEANIC_COMMON_PAGESIZE,
					 device->multipage * OCEANIC_COMMON_PAGESIZE,
					 layout->rb_profile_begin, layout->rb_profile_end, newest_end);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		return status;
	}

	// The profiles fill the buffer from its end; each dive's entry is copied in just before its
	// profile, over bytes of older dives that are read later.
	auto *buffer = static_cast<unsigned char *>(malloc((size_t)entry + total));
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		dc_rbstream_free(rbstream);
		return DC_STATUS_NOMEMORY;
	}

	// Pass 2: the dives, newest first.
	room = total;
	// Makes the gap of the first usable dive 0, just as in the first pass.
	previous = newest_end;
	for (unsigned int i = count; i-- > 0;) {
		const unsigned char *e = entries + (size_t)i * entry;
		profile_step step;
		if (!profile_step_of(e, layout, &step)) {
			// One damaged entry must not end the walk: its dive goes out empty, for the caller
			// to name, and the older dives follow.
			ERROR(context, "Invalid ringbuffer pointer detected (0x%06x 0x%06x).",
			      get_profile_first(e, layout), get_profile_last(e, layout));
			// An empty dive has size 0 but still carries its entry as fingerprint, so the caller
			// can identify it.
			if (callback && !callback(e, 0, e, entry, userdata))
				break;
			// previous stays as it was, so the next usable dive sees the skipped profile as a gap.
			continue;
		}
		unsigned int gap = profile_gap(context, layout, step.end, previous);
		// room started at the sum of the first pass, so it has reached 0 at the entry where that
		// pass stopped, and this one stops there too.
		if (gap > room || step.size > room - gap) {
			WARNING(context, "Unexpected profile size.");
			break;
		}
		unsigned int n = gap + step.size;
		// With 8-byte entries and a total of 96, a newest dive of 48 bytes lands at offsets 56 to
		// 103. Gap bytes come from above the dive in the ring and so lie behind its profile.
		status = dc_rbstream_read(rbstream, progress, buffer + entry + (room - n), n);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to read the dive.");
			// Dives already delivered stand; the read error becomes the return value.
			break;
		}
		room -= n;
		previous = step.first;

		// Continuing the example, room is now 48, so the entry goes to 48 to 55, directly before
		// the profile. The next read overwrites that place, so the callback must copy what it
		// wants to keep.
		unsigned char *dive = buffer + room;
		memcpy(dive, e, entry);
		// The size passed on leaves out the gap bytes.
		if (callback && !callback(dive, entry + step.size, e, entry, userdata))
			break;
	}

	free(buffer);
	dc_rbstream_free(rbstream);
	return status;
}

// Runs a whole download. Listeners get the progress, vendor and device information events before
// the first dive, in that order.
extern "C" dc_status_t oceanic_common_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						     void *userdata)
{
	auto *device = driver_record<oceanic_common_device_t>(abstract);
	dc_context_t *context = abstract->context;
	const oceanic_common_layout_t *layout = device->layout;

	// An upper bound that assumes both rings are read completely; the two steps lower it once the
	// real sizes are known.
	dc_event_progress_t progress = {0, OCEANIC_COMMON_PAGESIZE +
					       (layout->rb_logbook_end - layout->rb_logbook_begin) +
					       (layout->rb_profile_end - layout->rb_profile_begin)};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(abstract, DC_EVENT_VENDOR, &vendor);

	unsigned char id[OCEANIC_COMMON_PAGESIZE] = {0};
	dc_status_t status = dc_device_read(abstract, layout->cf_devinfo, id, sizeof(id));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the memory page.");
		return status;
	}
	progress.current += sizeof(id);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	// The model number is stored high byte first, unlike the ring pointers. The middle value is
	// fixed at 0.
	dc_event_devinfo_t devinfo = {array_uint16_be(id + 8), 0, serial_of(id, layout->pt_mode_serial)};
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	dc_buffer_t *logbook = dc_buffer_new(0);
	if (logbook == nullptr)
		return DC_STATUS_NOMEMORY;

	const oceanic_common_device_vtable_t *vtable = vtable_of(abstract);
	// Called through the vtable so that a specific driver can put its own logbook or profile step
	// in place.
	status = vtable->logbook(abstract, &progress, logbook);
	// With no new entries the profile step is skipped and the result is a success without a
	// callback.
	if (status == DC_STATUS_SUCCESS && dc_buffer_get_size(logbook) != 0)
		status = vtable->profile(abstract, &progress, logbook, callback, userdata);

	dc_buffer_free(logbook);
	return status;
}
