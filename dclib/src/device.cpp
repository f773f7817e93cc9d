/*
 * Routes the public device calls to the driver behind a handle. Opening looks up the descriptor's
 * family and lets that driver build its record; from then on the record's vtable decides where a
 * call goes, and an operation the driver lacks gives DC_STATUS_UNSUPPORTED. Drivers in turn use
 * the helpers here to allocate records, raise events, poll for cancellation and read a memory
 * block by block. The callbacks, the event mask and the remembered events live in the base of the
 * record, which closing releases.
 */
#include "dclib/device.h"

#include "context-private.h"
#include "device-private.h"
#include "families.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

// The memory comes zeroed from calloc, so a driver's own fields behind the base start at zero too.
// No constructor runs, so a driver's record has to consist of plain data. The size must cover the
// base, or the assignments below would write outside the block.
extern "C" dc_device_t *dc_device_allocate(dc_context_t *context, const dc_device_vtable_t *vtable)
{
	assert(vtable != ((void *)0));
	assert(vtable->size >= sizeof(dc_device_t));

	auto *device = static_cast<dc_device_t *>(calloc(1, vtable->size));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return nullptr;
	}
	device->vtable = vtable;
	device->context = context;
	device->event_mask = 0;
	device->event_callback = nullptr;
	device->event_userdata = nullptr;
	device->cancel_callback = nullptr;
	device->cancel_userdata = nullptr;
	memset(&device->devinfo, 0, sizeof(device->devinfo));
	memset(&device->clock, 0, sizeof(device->clock));
	return device;
}

extern "C" void dc_device_deallocate(dc_device_t *device)
{
	free(device);
}

// A driver is recognised by the address of its vtable, not by its family type. A null device is an
// instance of nothing, so callers need no null check of their own.
extern "C" int dc_device_isinstance(dc_device_t *device, const dc_device_vtable_t *vtable)
{
	return device != nullptr && device->vtable == vtable;
}

// The driver's result is gathered in a local that starts as null. For a family without a driver
// *out therefore becomes null, and after a failed open it holds whatever the driver left there.
// Bad arguments and an unknown family return earlier and leave *out untouched.
extern "C" dc_status_t dc_device_open(dc_device_t **out, dc_context_t *context,
				      const dc_descriptor_t *descriptor, const char *name)
{
	if (out == nullptr || descriptor == nullptr)
		return DC_STATUS_INVALIDARGS;

	const dc_family_entry_t *row = dc_family_find(dc_descriptor_get_type(descriptor));
	if (row == nullptr)
		return DC_STATUS_INVALIDARGS;

	dc_device_t *device = nullptr;
	dc_status_t status;
	if (row->open == nullptr) {
		ERROR(context, "No driver for this family.");
		status = DC_STATUS_UNSUPPORTED;
	} else {
		status = row->open(&device, context, name, dc_descriptor_get_model(descriptor));
	}
	*out = device;
	return status;
}

extern "C" dc_family_t dc_device_get_type(dc_device_t *device)
{
	if (device == nullptr)
		return DC_FAMILY_NULL;
	return device->vtable->type;
}

extern "C" dc_status_t dc_device_set_cancel(dc_device_t *device, dc_cancel_callback_t callback,
					    void *userdata)
{
	if (device == nullptr)
		return DC_STATUS_UNSUPPORTED;
	device->cancel_callback = callback;
	device->cancel_userdata = userdata;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_device_set_events(dc_device_t *device, unsigned int events,
					    dc_event_callback_t callback, void *userdata)
{
	if (device == nullptr)
		return DC_STATUS_UNSUPPORTED;
	device->event_mask = events;
	device->event_callback = callback;
	device->event_userdata = userdata;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_device_set_fingerprint(dc_device_t *device, const unsigned char *data,
						 unsigned int size)
{
	if (device == nullptr || device->vtable->set_fingerprint == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->set_fingerprint(device, data, size);
}

extern "C" dc_status_t dc_device_read(dc_device_t *device, unsigned int address, unsigned char data[],
				      unsigned int size)
{
	if (device == nullptr || device->vtable->read == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->read(device, address, data, size);
}

extern "C" dc_status_t dc_device_write(dc_device_t *device, unsigned int address, const unsigned char data[],
				       unsigned int size)
{
	if (device == nullptr || device->vtable->write == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->write(device, address, data, size);
}

extern "C" dc_status_t dc_device_dump(dc_device_t *device, dc_buffer_t *buffer)
{
	if (device == nullptr || device->vtable->dump == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->dump(device, buffer);
}

extern "C" dc_status_t dc_device_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata)
{
	if (device == nullptr || device->vtable->foreach == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->foreach (device, callback, userdata);
}

extern "C" dc_status_t dc_device_timesync(dc_device_t *device, const dc_datetime_t *datetime)
{
	if (device == nullptr || device->vtable->timesync == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return device->vtable->timesync(device, datetime);
}

// The record is freed even when the driver's own close reports a failure, so the handle is dead
// after this call whatever the status says. A driver's close must release what it holds, but not
// the record itself.
extern "C" dc_status_t dc_device_close(dc_device_t *device)
{
	if (device == nullptr)
		return DC_STATUS_SUCCESS;

	// Closing must not be cancelled half-way.
	device->cancel_callback = nullptr;
	device->cancel_userdata = nullptr;

	dc_status_t status = DC_STATUS_SUCCESS;
	if (device->vtable->close)
		status = device->vtable->close(device);
	dc_device_deallocate(device);
	return status;
}

extern "C" void device_event_emit(dc_device_t *device, dc_event_type_t event, const void *data)
{
	const dc_event_progress_t *progress = static_cast<const dc_event_progress_t *>(data);

	// These checks state what a driver owes its listeners: a progress maximum above zero, so that
	// a percentage can be computed, and a current value that never exceeds it. They run even for a
	// null device, and disappear when NDEBUG is defined.
	switch (event) {
	case DC_EVENT_WAITING:
		assert(data == ((void *)0));
		break;
	case DC_EVENT_PROGRESS:
		assert(progress != ((void *)0));
		assert(progress->maximum != 0);
		assert(progress->maximum >= progress->current);
		break;
	case DC_EVENT_DEVINFO:
	case DC_EVENT_CLOCK:
		assert(data != ((void *)0));
		break;
	default:
		break;
	}
	(void)progress;

	if (device == nullptr)
		return;

	// Remembered whatever the mask, so that a parser created later sees them.
	if (event == DC_EVENT_DEVINFO && data != nullptr)
		device->devinfo = *static_cast<const dc_event_devinfo_t *>(data);
	else if (event == DC_EVENT_CLOCK && data != nullptr)
		device->clock = *static_cast<const dc_event_clock_t *>(data);

	// The event types serve as bits of the mask. The mask is zero after allocation, so nothing is
	// delivered until dc_device_set_events has been called.
	if (device->event_callback == nullptr || (device->event_mask & event) == 0)
		return;
	device->event_callback(device, event, data, device->event_userdata);
}

extern "C" int device_is_cancelled(dc_device_t *device)
{
	if (device == nullptr || device->cancel_callback == nullptr)
		return 0;
	return device->cancel_callback(device->cancel_userdata);
}

// The addresses run from 0 and match the offsets in data, which must hold size bytes. With size
// 300 and blocksize 128 the reads are 128 bytes at 0, 128 at 128 and 44 at 256, with progress
// reported at 0, 128, 256 and 300. On a cancel or a read error the blocks already read stay in
// data.
extern "C" dc_status_t device_dump_read(dc_device_t *device, unsigned char data[], unsigned int size,
					unsigned int blocksize)
{
	if (device == nullptr || device->vtable->read == nullptr)
		return DC_STATUS_UNSUPPORTED;
	// Either would break the progress invariants or never end.
	if (size == 0 || blocksize == 0) {
		ERROR(device->context, "Invalid arguments.");
		return DC_STATUS_INVALIDARGS;
	}

	dc_event_progress_t progress = {0, size};
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);

	for (unsigned int offset = 0; offset < size;) {
		// A whole memory takes many seconds on a slow line: a cancel is seen between blocks.
		if (device_is_cancelled(device))
			return DC_STATUS_CANCELLED;
		// Comparing the remainder, rather than offset + blocksize with size, cannot overflow, as
		// offset stays below size inside the loop.
		unsigned int len = size - offset < blocksize ? size - offset : blocksize;
		dc_status_t rc = device->vtable->read(device, offset, data + offset, len);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(device->context, "Failed to read the memory.");
			return rc;
		}
		progress.current += len;
		device_event_emit(device, DC_EVENT_PROGRESS, &progress);
		offset += len;
	}
	return DC_STATUS_SUCCESS;
}
