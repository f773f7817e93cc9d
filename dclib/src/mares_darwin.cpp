/*
 * Downloads a Darwin or Darwin Air and cuts its memory image into dives. Opening picks the layout
 * by model and sets up the line, the echo and the delay that the shared Mares exchange then relies
 * on. Iterating dumps the whole memory, announces the device and passes the image to the
 * extraction, which can also run on a stored image without a device. Extraction follows two rings
 * in step, the logbook entries and the profile data, both from newest to oldest.
 */
#include "mares_common.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"

#include "dclib/buffer.h"

#include <cstring>
#include <new>
#include <vector>

namespace
{

// The first 6 bytes of a logbook entry, which the parser reads as the date and time down to the
// minute.
const unsigned int FP_SIZE = 6;
const unsigned int EOP_OFFSET = 0x8A;
// Holds the logbook index of the newest entry, as a single byte.
const unsigned int LAST_OFFSET = 0x8C;

struct mares_darwin_device_t {
	// Must stay first: mares_common_device_read treats the same record as a mares_common_device_t.
	mares_common_device_t base;
	const mares_darwin_layout_t *layout;
	unsigned int model;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t mares_darwin_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size);
dc_status_t mares_darwin_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t mares_darwin_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t mares_darwin_device_close(dc_device_t *abstract);

const dc_device_vtable_t mares_darwin_device_vtable = {
    sizeof(mares_darwin_device_t),
    DC_FAMILY_MARES_DARWIN,
    mares_darwin_device_set_fingerprint,
    mares_common_device_read,
    nullptr, // write
    mares_darwin_device_dump,
    mares_darwin_device_foreach,
    nullptr, // timesync
    mares_darwin_device_close,
};

dc_status_t mares_darwin_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size)
{
	return driver_set_fingerprint(driver_record<mares_darwin_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

dc_status_t mares_darwin_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	return mares_common_device_dump(abstract, buffer,
					driver_record<mares_darwin_device_t>(abstract)->layout->memsize);
}

dc_status_t mares_darwin_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	mares_darwin_device_t *device = driver_record<mares_darwin_device_t>(abstract);
	dc_buffer_t *buffer = dc_buffer_new(device->layout->memsize);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t rc = mares_darwin_device_dump(abstract, buffer);
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		dc_event_devinfo_t devinfo = {device->model, 0, array_uint16_be(data + 8)};
		// Sent after the dump, which supplies one of its values, and before the first dive is
		// delivered.
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
		rc = mares_darwin_extract_dives(abstract, data, (unsigned int)dc_buffer_get_size(buffer),
						callback, userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t mares_darwin_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<mares_darwin_device_t>(abstract)->base.port);
}

} // namespace

extern "C" {

const mares_darwin_layout_t mares_darwin_layout = {0x4000, 0x0100, 52, 50, 0x0B30, 0x4000, 2};
// The profile ring holds 0x3FFF - 0x0CC0 = 13119 bytes, exactly 4373 samples of 3 bytes.
const mares_darwin_layout_t mares_darwinair_layout = {0x4000, 0x0100, 60, 50, 0x0CC0, 0x3FFF, 3};

dc_status_t mares_darwin_device_open(dc_device_t **out, dc_context_t *context, const char *name,
				     unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &mares_darwin_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY;
	mares_darwin_device_t *device = driver_record<mares_darwin_device_t>(abstract);
	mares_common_device_init(&device->base);
	device->model = model;
	device->layout = model == 1 ? &mares_darwinair_layout : &mares_darwin_layout;

	dc_status_t rc = mares_common_line_open(&device->base.port, context, name, 9600, 1);
	if (rc != DC_STATUS_SUCCESS) {
		// Only the record needs releasing here, as a failed line open leaves no port behind.
		dc_device_deallocate(abstract);
		return rc;
	}
	// The interface needs a moment after the lines change.
	dc_serial_sleep(device->base.port, 100);
	dc_serial_purge(device->base.port, DC_DIRECTION_ALL);
	// The shared exchange reads these on each command, so they must be set before the first read.
	device->base.echo = 1;
	device->base.delay = 50;
	*out = abstract;
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_darwin_extract_dives(dc_device_t *abstract, const unsigned char data[], unsigned int size,
				       dc_dive_callback_t callback, void *userdata)
{
	// The layout and fingerprint are read from the Darwin record, so a device of another kind is
	// refused first.
	if (abstract && !dc_device_isinstance(abstract, &mares_darwin_device_vtable))
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = abstract ? abstract->context : nullptr;
	const mares_darwin_layout_t *layout =
	    abstract ? driver_record<mares_darwin_device_t>(abstract)->layout : &mares_darwin_layout;
	if (data == nullptr || size < layout->memsize) {
		ERROR(context, "Memory image too short (%u bytes).", data ? size : 0);
		return DC_STATUS_DATAFORMAT;
	}

	// Marks the end of the newest profile; the loop below moves it back to the end of the next
	// older one.
	unsigned int eop = array_uint16_be(data + EOP_OFFSET);
	if (eop < layout->rb_profile_begin || eop >= layout->rb_profile_end) {
		ERROR(context, "Invalid ringbuffer pointer detected (0x%04x).", eop);
		return DC_STATUS_DATAFORMAT;
	}
	const unsigned int last = data[LAST_OFFSET];
	if (last >= layout->rb_logbook_count) {
		ERROR(context, "Invalid ringbuffer pointer detected (0x%02x).", last);
		return DC_STATUS_DATAFORMAT;
	}

	const unsigned int ringsize = layout->rb_profile_end - layout->rb_profile_begin;
	std::vector<unsigned char> buffer;
	try {
		buffer.resize(layout->rb_logbook_size + ringsize);
	} catch (const std::bad_alloc &) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	// Ring bytes not yet claimed by a newer dive. A profile that needs more has been partly
	// overwritten, and the limit also keeps the copies within the buffer.
	unsigned int remaining = ringsize;
	for (unsigned int i = 0; i < layout->rb_logbook_count; ++i) {
		// Adding the count keeps the unsigned subtraction from wrapping: with last = 2 of 50
		// entries, the order is 2, 1, 0, 49, 48.
		const unsigned int index = (last + layout->rb_logbook_count - i) % layout->rb_logbook_count;
		const unsigned char *entry = data + layout->logbook + index * layout->rb_logbook_size;
		const unsigned int nsamples = array_uint16_be(entry + 6);
		if (nsamples == 0xFFFF)
			break; // an empty entry: no older dives
		const unsigned int length = nsamples * layout->samplesize;
		if (length > remaining)
			break;

		unsigned char *dive = buffer.data();
		// The entry goes in front of its profile, giving the parser one block with the header
		// first.
		memcpy(dive, entry, layout->rb_logbook_size);
		unsigned char *profile = dive + layout->rb_logbook_size;
		const unsigned int head = eop - layout->rb_profile_begin;
		// With the ring at 0x0B30 to 0x4000, eop = 0x0B50 and length 0x50, head is 0x20 and tail
		// 0x30: the copy starts at 0x3FD0, which becomes the new eop.
		if (head < length) {
			// The profile wraps: the ring's tail, then its head.
			const unsigned int tail = length - head;
			memcpy(profile, data + layout->rb_profile_end - tail, tail);
			memcpy(profile + tail, data + layout->rb_profile_begin, head);
			eop = layout->rb_profile_end - tail;
		} else {
			// When length equals head, eop lands on the ring's start, and the next older profile
			// then comes wholly from the tail.
			memcpy(profile, data + eop - length, length);
			eop -= length;
		}

		if (abstract &&
		    memcmp(dive, driver_record<mares_darwin_device_t>(abstract)->fingerprint, FP_SIZE) == 0)
			break;
		// The same buffer is refilled for the next dive and released on return, so a callback must
		// copy what it wants to keep.
		if (callback && !callback(dive, layout->rb_logbook_size + length, dive, FP_SIZE, userdata))
			break;
		remaining -= length;
	}
	return DC_STATUS_SUCCESS;
}

} // extern "C"
