/*
 * Downloads the memory image of a dive computer and cuts it into single dives. The foreach entry
 * dumps the image, announces model, firmware and serial from its final block, then picks one of
 * two extraction walks by the model byte. Both pair header and footer blocks with the same dive
 * number and pass the dives, newest first, to deliver, which appends the final block and ends the
 * walk at the stored fingerprint or when the callback declines. The dive data lives in temporary
 * buffers that are freed before foreach returns, so a callback has to copy what it keeps.
 */
#include "shearwater.h"

#include "array.h"
#include "context-private.h"
#include "shearwater_common.h"
#include "driver-common.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Counted from the start of the dive, that is from its header block. The parser reads the same
// four bytes as the big-endian start time, so the fingerprint follows the start of the dive.
#define FINGERPRINT_OFFSET 12
#define FINGERPRINT_SIZE 4
#define MODEL_PETREL 3

typedef struct shearwater_predator_device_t {
	// Must stay the first member: the same dc_device_t pointer is viewed both as this record and
	// as shearwater_common_device_t.
	shearwater_common_device_t base;
	unsigned char fingerprint[FINGERPRINT_SIZE];
} shearwater_predator_device_t;

static dc_status_t shearwater_predator_device_set_fingerprint(dc_device_t *abstract,
							      const unsigned char data[], unsigned int size);
static dc_status_t shearwater_predator_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
static dc_status_t shearwater_predator_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						      void *userdata);
static dc_status_t shearwater_predator_device_close(dc_device_t *abstract);

static const dc_device_vtable_t shearwater_predator_device_vtable = {
    sizeof(shearwater_predator_device_t),
    DC_FAMILY_SHEARWATER_PREDATOR,
    shearwater_predator_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    shearwater_predator_device_dump,
    shearwater_predator_device_foreach,
    nullptr, // timesync
    shearwater_predator_device_close,
};

static bool is_empty(const unsigned char block[])
{
	return array_isequal(block, SHEARWATER_BLOCK_SIZE, 0xFF);
}

// A block full of 0xFF would pass as a header too, so the walks have to test is_empty before this.
static bool is_header(const unsigned char block[])
{
	return block[0] == 0xFF && block[1] == 0xFF;
}

static bool is_footer(const unsigned char block[])
{
	return block[0] == 0xFF && block[1] == 0xFE;
}

// Header and footer of a dive both hold its number in bytes 2 and 3, high byte first: 01 2C is
// dive 300.
static unsigned int dive_number(const unsigned char block[])
{
	return array_uint16_be(block + 2);
}

extern "C" dc_status_t shearwater_predator_device_open(dc_device_t **out, dc_context_t *context,
						       const char *name)
{
	return shearwater_common_device_open(out, context, name, &shearwater_predator_device_vtable);
}

static dc_status_t shearwater_predator_device_close(dc_device_t *abstract)
{
	return shearwater_common_close(driver_record<shearwater_common_device_t>(abstract));
}

static dc_status_t shearwater_predator_device_set_fingerprint(dc_device_t *abstract,
							      const unsigned char data[], unsigned int size)
{
	return shearwater_common_set_fingerprint(
	    driver_record<shearwater_predator_device_t>(abstract)->fingerprint, data, size);
}

static dc_status_t shearwater_predator_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	auto *device = driver_record<shearwater_common_device_t>(abstract);

	// Reserving the full size up front reports a lack of memory before the long transfer starts.
	if (!dc_buffer_clear(buffer) || !dc_buffer_reserve(buffer, SHEARWATER_PREDATOR_MEMORY_SIZE)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, 10000};
	return shearwater_common_download(device, buffer, 0xDD000000, SHEARWATER_PREDATOR_MEMORY_SIZE, 0,
					  &progress);
}

// Hands one dive (blocks [begin, end) of a linear copy that has room for one more block behind end)
// to the caller, with the final block appended. False when the walk stops here.
static bool deliver(shearwater_predator_device_t *device, unsigned char copy[], unsigned int begin,
		    unsigned int end, const unsigned char final[], dc_dive_callback_t callback,
		    void *userdata)
{
	unsigned char *dive = copy + begin;
	memcpy(copy + end, final, SHEARWATER_BLOCK_SIZE);
	// Tested before the callback, so the dive that carries the stored fingerprint is not handed
	// out itself.
	if (device && memcmp(dive + FINGERPRINT_OFFSET, device->fingerprint, FINGERPRINT_SIZE) == 0)
		return false;
	if (callback && !callback(dive, end - begin + SHEARWATER_BLOCK_SIZE, dive + FINGERPRINT_OFFSET,
				  FINGERPRINT_SIZE, userdata))
		return false;
	return true;
}

static dc_status_t shearwater_predator_extract_predator(dc_device_t *abstract, const unsigned char data[],
							unsigned int size, dc_dive_callback_t callback,
							void *userdata)
{
	auto *device = driver_record<shearwater_predator_device_t>(abstract);
	dc_context_t *context = abstract ? abstract->context : nullptr;
	const unsigned int ring_end = SHEARWATER_PREDATOR_RING_END;
	(void)size;

	// First pass: find where the newest dive ends. The walk stops one turn after the first complete
	// dive, so that a dive crossing the wrap point is seen whole and nothing is visited twice.
	unsigned int offset = ring_end;
	unsigned int stop = 0;
	bool stop_fixed = false;
	unsigned int newest = 0;
	unsigned int end_newest = ring_end;
	bool footer_pending = false;
	unsigned int footer = 0;
	while (offset != stop) {
		// Reached only after stop has moved off 0: the walk goes on from the top of the ring down
		// to stop.
		if (offset == 0)
			offset = ring_end;
		offset -= SHEARWATER_BLOCK_SIZE;

		const unsigned char *block = data + offset;
		if (is_empty(block))
			continue;
		if (is_header(block) && footer_pending) {
			unsigned int after = footer + SHEARWATER_BLOCK_SIZE;
			// In a ring of 10 blocks, a first footer in block 6 puts stop at block 7: the walk
			// goes down to block 0, wraps to block 9 and ends with block 7. A footer in the last
			// block gives 0, so there is no wrap.
			if (!stop_fixed) {
				stop = after == ring_end ? 0 : after;
				stop_fixed = true;
			}
			unsigned int number = dive_number(block);
			if (number != dive_number(data + footer)) {
				ERROR(context, "Unexpected dive number.");
				return DC_STATUS_DATAFORMAT;
			}
			// The highest number marks the newest dive, wherever it lies. With dives 8, 9, 5, 6, 7
			// from the bottom up, the walk meets 7 first but settles on the end of 9.
			if (number > newest) {
				newest = number;
				end_newest = after;
			}
			footer_pending = false;
		} else if (is_footer(block)) {
			footer_pending = true;
			footer = offset;
		}
	}

	unsigned char *copy = static_cast<unsigned char *>(malloc(ring_end + SHEARWATER_BLOCK_SIZE));
	if (copy == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// Rotates the ring so that the newest dive ends at ring_end. With end_newest at block 3 of 10,
	// blocks 3 to 9 go first and blocks 0 to 2 follow; with end_newest equal to ring_end the order
	// stays as it was.
	memcpy(copy, data + end_newest, ring_end - end_newest);
	memcpy(copy + ring_end - end_newest, data, end_newest);

	// Second pass, newest first. The final block copied behind a dive overwrites the header of the
	// dive after it, which was handed over already.
	footer_pending = false;
	for (offset = ring_end; offset > 0;) {
		offset -= SHEARWATER_BLOCK_SIZE;
		const unsigned char *block = copy + offset;
		if (is_empty(block))
			break;
		if (is_footer(block)) {
			footer_pending = true;
			footer = offset;
		} else if (is_header(block) && footer_pending) {
			if (!deliver(device, copy, offset, footer + SHEARWATER_BLOCK_SIZE,
				     data + SHEARWATER_PREDATOR_FINAL, callback, userdata))
				break;
			footer_pending = false;
		}
	}

	free(copy);
	return DC_STATUS_SUCCESS;
}

// The Petrel keeps its dives oldest first from offset 0. They are collected in memory order and
// handed over newest first, so that the fingerprint stop drops only dives already held.
static dc_status_t shearwater_predator_extract_petrel(dc_device_t *abstract, const unsigned char data[],
						      unsigned int size, dc_dive_callback_t callback,
						      void *userdata)
{
	auto *device = driver_record<shearwater_predator_device_t>(abstract);
	dc_context_t *context = abstract ? abstract->context : nullptr;
	const unsigned int ring_end = SHEARWATER_PREDATOR_RING_END;
	(void)size;

	struct span {
		unsigned int begin, end;
	};
	std::vector<span> dives;

	bool header_pending = false;
	unsigned int header = 0;
	for (unsigned int offset = 0; offset != ring_end; offset += SHEARWATER_BLOCK_SIZE) {
		const unsigned char *block = data + offset;
		if (is_empty(block))
			break;
		// A second header before any footer replaces the first, so a dive without a footer is
		// dropped instead of being joined to the next one.
		if (is_header(block)) {
			header_pending = true;
			header = offset;
		} else if (is_footer(block) && header_pending) {
			// No dive has been handed out yet, so a mismatch rejects the whole image before the
			// caller sees any of it.
			if (dive_number(block) != dive_number(data + header)) {
				ERROR(context, "Unexpected dive number.");
				return DC_STATUS_DATAFORMAT;
			}
			dives.push_back({header, offset + SHEARWATER_BLOCK_SIZE});
			header_pending = false;
		}
	}

	unsigned char *copy = static_cast<unsigned char *>(malloc(ring_end + SHEARWATER_BLOCK_SIZE));
	if (copy == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	for (auto it = dives.rbegin(); it != dives.rend(); ++it) {
		unsigned int length = it->end - it->begin;
		// Each dive goes to the start of the scratch buffer, because the final block cannot be
		// appended inside the const image, where the next dive may follow.
		memcpy(copy, data + it->begin, length);
		if (!deliver(device, copy, 0, length, data + SHEARWATER_PREDATOR_FINAL, callback, userdata))
			break;
	}
	free(copy);
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_predator_extract_dives(dc_device_t *abstract, const unsigned char data[],
						     unsigned int size, dc_dive_callback_t callback,
						     void *userdata)
{
	if (abstract && !dc_device_isinstance(abstract, &shearwater_predator_device_vtable))
		return DC_STATUS_INVALIDARGS;
	// Neither extraction walk looks at size again; both rely on the full image being there.
	if (size < SHEARWATER_PREDATOR_MEMORY_SIZE)
		return DC_STATUS_DATAFORMAT;

	if (data[SHEARWATER_PREDATOR_FINAL + 0x0D] == MODEL_PETREL)
		return shearwater_predator_extract_petrel(abstract, data, size, callback, userdata);
	return shearwater_predator_extract_predator(abstract, data, size, callback, userdata);
}

static dc_status_t shearwater_predator_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						      void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(SHEARWATER_PREDATOR_MEMORY_SIZE);
	if (buffer == nullptr)
		return DC_STATUS_NOMEMORY;

	dc_status_t status = shearwater_predator_device_dump(abstract, buffer);
	if (status != DC_STATUS_SUCCESS) {
		dc_buffer_free(buffer);
		return status;
	}

	const unsigned char *data = dc_buffer_get_data(buffer);
	unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
	if (size < SHEARWATER_PREDATOR_MEMORY_SIZE) {
		dc_buffer_free(buffer);
		return DC_STATUS_DATAFORMAT;
	}

	dc_event_devinfo_t devinfo;
	devinfo.model = data[SHEARWATER_PREDATOR_FINAL + 0x0D];
	devinfo.firmware = bcd2dec(data[SHEARWATER_PREDATOR_FINAL + 0x0A]);
	devinfo.serial = array_uint32_be(data + SHEARWATER_PREDATOR_FINAL + 0x02);
	// Sent before the extraction, so a listener knows the device by the time the first dive
	// arrives.
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	status = shearwater_predator_extract_dives(abstract, data, size, callback, userdata);
	dc_buffer_free(buffer);
	return status;
}
