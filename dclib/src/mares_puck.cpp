/*
 * Downloads dives from dive computers whose memory is read by address on request. Open reads the
 * first 32 bytes, takes the model from them and stores the matching layout in the device. Dump and
 * foreach need that layout for the memory size and for finding the dives, so they work only after
 * open has succeeded. The exchange with the device and the splitting into dives are left to the
 * mares_common functions.
 */
#include "mares_common.h"

#include "array.h"
#include "context-private.h"
#include "driver-common.h"

#include "dclib/buffer.h"

#include <cassert>

namespace
{

const unsigned int FP_SIZE = 5;

struct mares_puck_device_t {
	mares_common_device_t base;
	// Points to a shared constant table, so it is not freed here. It is null only while open has
	// not yet read the header.
	const mares_common_layout_t *layout;
	unsigned char fingerprint[FP_SIZE];
};

dc_status_t mares_puck_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size);
dc_status_t mares_puck_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t mares_puck_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t mares_puck_device_close(dc_device_t *abstract);

const dc_device_vtable_t mares_puck_device_vtable = {
    sizeof(mares_puck_device_t),
    DC_FAMILY_MARES_PUCK,
    mares_puck_device_set_fingerprint,
    mares_common_device_read,
    nullptr, // write
    mares_puck_device_dump,
    mares_puck_device_foreach,
    nullptr, // timesync
    mares_puck_device_close,
};

const mares_common_layout_t *layout_of(unsigned int model)
{
	switch (model) {
	case 0x01:
		return &mares_nemowide_layout;
	case 0x04:
	case 0x13:
		return &mares_nemoair_layout;
	// Also taken for models not listed, whose memory is then read at the size given by this
	// layout.
	default:
		return &mares_puck_layout;
	}
}

dc_status_t mares_puck_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					      unsigned int size)
{
	return driver_set_fingerprint(driver_record<mares_puck_device_t>(abstract)->fingerprint, FP_SIZE,
				      data, size);
}

dc_status_t mares_puck_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	const mares_common_layout_t *layout = driver_record<mares_puck_device_t>(abstract)->layout;
	assert(layout != nullptr);
	return mares_common_device_dump(abstract, buffer, layout->memsize);
}

dc_status_t mares_puck_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	mares_puck_device_t *device = driver_record<mares_puck_device_t>(abstract);
	dc_buffer_t *buffer = dc_buffer_new(device->layout->memsize);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t rc = mares_puck_device_dump(abstract, buffer);
	// The image is complete only on success. data[1] is the byte from which open chose the layout,
	// so the reported model and the layout agree.
	if (rc == DC_STATUS_SUCCESS) {
		const unsigned char *data = dc_buffer_get_data(buffer);
		dc_event_devinfo_t devinfo = {data[1], 0, array_uint16_be(data + 8)};
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);
		rc = mares_common_extract_dives(abstract->context, device->layout, device->fingerprint, data,
						callback, userdata);
	}
	dc_buffer_free(buffer);
	return rc;
}

dc_status_t mares_puck_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<mares_puck_device_t>(abstract)->base.port);
}

} // namespace

extern "C" dc_status_t mares_puck_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_device_t *abstract = dc_device_allocate(context, &mares_puck_device_vtable);
	if (abstract == nullptr)
		return DC_STATUS_NOMEMORY;
	mares_puck_device_t *device = driver_record<mares_puck_device_t>(abstract);
	// The shared part is set up before the port is opened into it and before the first read uses
	// it.
	mares_common_device_init(&device->base);
	device->layout = nullptr;

	dc_status_t rc = mares_common_line_open(&device->base.port, context, name, 38400, 0);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(abstract);
		return rc;
	}
	dc_serial_purge(device->base.port, DC_DIRECTION_ALL);

	// The model decides the layout, so this read has to manage without one: it names address and
	// size itself.
	unsigned char header[32] = {0};
	rc = mares_common_device_read(abstract, 0, header, sizeof(header));
	if (rc != DC_STATUS_SUCCESS) {
		// The port is open by now and has to be closed before the record that holds it is
		// released.
		dc_serial_close(device->base.port);
		dc_device_deallocate(abstract);
		return rc;
	}
	device->layout = layout_of(header[1]);
	*out = abstract;
	return DC_STATUS_SUCCESS;
}
