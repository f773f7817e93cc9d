/*
 * Holds the steps the Reefnet recorders have in common, on the device side and the parser side. A
 * device is opened on a serial line, announces its clocks and identity after a handshake, and has
 * its memory dumped into a buffer from which an extract function cuts the dives. The parser turns
 * raw pressures into depths and device times into host dates, using a calibration and a pair of
 * clock readings stored in its record. Both clocks must belong to the same moment, or every date
 * is shifted by the difference.
 */
#include "reefnet_common.h"

#include "context-private.h"
#include "device-private.h"

#include "dclib/buffer.h"
#include "dclib/datetime.h"
#include "driver-common.h"

#include <cstring>
#include <new>

unsigned int reefnet_u16(const unsigned char *p)
{
	return p[0] | (p[1] << 8);
}

// Little endian: 78 56 34 12 gives 0x12345678. The top byte is made unsigned before the shift,
// because a value of 0x80 or more would otherwise reach the sign bit of an int.
unsigned int reefnet_u32(const unsigned char *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<unsigned int>(p[3]) << 24);
}

dc_status_t reefnet_device_open(dc_device_t **out, dc_context_t *context, const dc_device_vtable_t *vtable,
				const char *name, unsigned int baudrate)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<reefnet_device_t>(dc_device_allocate(context, vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	device->port = nullptr;
	device->timestamp = 0;
	device->devtime = 0;
	device->systime = -1;

	driver_line_t line{baudrate};
	line.timeout = 3000;
	line.purge = true;
	dc_status_t status = driver_line_open(&device->port, context, name, line);
	if (status != DC_STATUS_SUCCESS) {
		// The record is not yet the caller's, so it is released here and *out stays unwritten.
		dc_device_deallocate(&device->base);
		return status;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

// Closes the line only; the device record itself is not freed here.
dc_status_t reefnet_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<reefnet_device_t>(abstract)->port);
}

dc_status_t reefnet_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
					   unsigned int size)
{
	return driver_set_timestamp(&driver_record<reefnet_device_t>(abstract)->timestamp, data, size);
}

dc_status_t reefnet_device_foreach(dc_device_t *abstract, unsigned int size, reefnet_extract_fn extract,
				   dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(size);
	if (buffer == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	dc_status_t rc = dc_device_dump(abstract, buffer);
	// Extract gets the number of bytes the buffer really holds, not the size asked for, and is
	// skipped after a failed dump. The buffer is freed right after, so pointers into it must not
	// be kept.
	if (rc == DC_STATUS_SUCCESS)
		rc = extract(abstract, dc_buffer_get_data(buffer), dc_buffer_get_size(buffer), callback,
			     userdata);
	dc_buffer_free(buffer);
	return rc;
}

bool reefnet_sensus_surfaced(unsigned int depth, unsigned int *shallow)
{
	// A dive ends after 17 readings of 15 or less in a row.
	if (depth > 15) {
		*shallow = 0;
		return false;
	}
	// The caller starts the counter at 0 and keeps it between readings. The test is for equality,
	// so an 18th shallow reading returns false again; a single reading of 16 starts the count
	// over.
	return ++*shallow == 17;
}

unsigned int reefnet_find_zero4(const unsigned char data[], unsigned int size)
{
	// The match may begin at any offset, aligned or not: 05 00 00 00 00 gives 1. With fewer than
	// four bytes the loop never runs and size is returned.
	for (unsigned int i = 0; i + 4 <= size; ++i) {
		if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 0)
			return i;
	}
	return size;
}

// The host clock is read here, so call this straight after the handshake that delivered devtime:
// any delay between the two shifts the dates later computed from the pair. The vendor event
// carries the handshake pointer itself, not a copy.
void reefnet_handshake_events(dc_device_t *device, unsigned int devtime, dc_ticks_t *systime,
			      const dc_event_devinfo_t &devinfo, const unsigned char *handshake,
			      unsigned int size)
{
	*systime = dc_datetime_now();
	dc_event_clock_t clock = {devtime, *systime};
	device_event_emit(device, DC_EVENT_CLOCK, &clock);
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);
	dc_event_vendor_t vendor = {handshake, size};
	device_event_emit(device, DC_EVENT_VENDOR, &vendor);
}

dc_status_t reefnet_copy_handshake(dc_context_t *context, const unsigned char *handshake, unsigned int hsize,
				   unsigned char data[], unsigned int size)
{
	// A larger buffer is accepted, and its bytes beyond hsize are left untouched.
	if (data == nullptr || size < hsize) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_INVALIDARGS;
	}
	memcpy(data, handshake, hsize);
	return DC_STATUS_SUCCESS;
}

void reefnet_progress(dc_device_t *device, const dc_event_progress_t &progress)
{
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
}

dc_status_t reefnet_read_blocks(dc_device_t *device, dc_serial_t *port, unsigned char *data,
				unsigned int size, unsigned int block, dc_event_progress_t *progress)
{
	unsigned int nbytes = 0;
	while (nbytes < size) {
		// The whole memory takes many seconds at 19200 baud.
		if (device_is_cancelled(device))
			return DC_STATUS_CANCELLED;
		// The last piece may be shorter: 10 bytes in blocks of 4 are read as 4, 4 and 2. The block
		// must not be 0, or the loop would never advance. Progress is added to the caller's
		// running count, so bytes counted before this call are kept.
		unsigned int len = size - nbytes < block ? size - nbytes : block;
		dc_status_t rc = dc_serial_read(port, data + nbytes, len, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(device->context, "Failed to receive the answer.");
			return rc;
		}
		nbytes += len;
		progress->current += len;
		reefnet_progress(device, *progress);
	}
	return DC_STATUS_SUCCESS;
}

// Parsers.

dc_status_t reefnet_parser_create(dc_parser_t **out, dc_context_t *context, const dc_parser_vtable_t *vtable,
				  unsigned int devtime, dc_ticks_t systime)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<reefnet_parser_t>(dc_parser_allocate(context, vtable));
	if (parser == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// Defaults until a calibration is set: one standard atmosphere at the surface and about
	// 10051.8 Pa for each metre of water.
	parser->atmospheric = 101325.0;
	parser->hydrostatic = 1025.0 * 9.80665;
	parser->devtime = devtime;
	parser->systime = systime;
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0;
	*out = &parser->base;
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_parser_set_calibration(dc_parser_t *abstract, const dc_parser_vtable_t *vtable,
					   double atmospheric, double hydrostatic)
{
	// The vtable check comes before the cast, so a parser of another type, or null, is refused
	// instead of having its memory read as this record.
	if (!dc_parser_isinstance(abstract, vtable))
		return DC_STATUS_INVALIDARGS;
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	parser->atmospheric = atmospheric;
	parser->hydrostatic = hydrostatic;
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_parser_set_data(dc_parser_t *abstract, const unsigned char *, unsigned int)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	// Results belong to one dive, so new data discards them; otherwise the previous dive's time
	// and depth could be reported for this one. Calibration and clocks are kept.
	parser->cached = 0;
	parser->divetime = 0;
	parser->maxdepth = 0;
	return DC_STATUS_SUCCESS;
}

dc_status_t reefnet_parser_datetime(dc_parser_t *abstract, unsigned int offset, dc_datetime_t *datetime)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	if (abstract->size < offset + 4)
		return DC_STATUS_DATAFORMAT;
	unsigned int start = reefnet_u32(abstract->data + offset);
	// The device clock counts on while the host clock was read once, at download.
	dc_ticks_t ticks = parser->systime - static_cast<unsigned int>(parser->devtime - start);
	if (datetime == nullptr || dc_datetime_localtime(datetime, ticks) == nullptr)
		return DC_STATUS_DATAFORMAT;
	return DC_STATUS_SUCCESS;
}

double reefnet_parser_depth(const reefnet_parser_t *parser, double pressure)
{
	// With the default calibration, 201843 Pa is about 10 metres. Pressures below the atmospheric
	// value give a negative depth.
	return (pressure - parser->atmospheric) / parser->hydrostatic;
}

dc_status_t reefnet_parser_field(dc_parser_t *abstract, double pressure, dc_field_type_t type, void *value)
{
	auto *parser = driver_record<reefnet_parser_t>(abstract);
	// Without a place for the result nothing is looked up, and success is returned for any type,
	// even one the switch would refuse.
	if (value == nullptr)
		return DC_STATUS_SUCCESS;
	switch (type) {
	case DC_FIELD_DIVETIME:
		*static_cast<unsigned int *>(value) = parser->divetime;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_MAXDEPTH:
		*static_cast<double *>(value) = reefnet_parser_depth(parser, pressure);
		return DC_STATUS_SUCCESS;
	case DC_FIELD_GASMIX_COUNT:
		*static_cast<unsigned int *>(value) = 0;
		return DC_STATUS_SUCCESS;
	case DC_FIELD_DIVEMODE:
		*static_cast<dc_divemode_t *>(value) = DC_DIVEMODE_GAUGE;
		return DC_STATUS_SUCCESS;
	default:
		return DC_STATUS_UNSUPPORTED;
	}
}

// A null callback is allowed, so samples can be walked with nobody listening.
void reefnet_emit(dc_sample_callback_t callback, void *userdata, dc_sample_type_t type,
		  dc_sample_value_t value)
{
	if (callback != nullptr)
		callback(type, value, userdata);
}
