/*
 * Downloads dives from the computer over a serial line. Opening identifies the model from the
 * version block and fixes the memory layout and packet size that later reads depend on. The dive
 * walk reads the serial number and the end pointer, then copies the profile ring, newest bytes
 * first, into a work buffer filled from its end downwards, so that each dive lies there in one
 * piece. The shape rules at the bottom turn the last bytes of a dive into its full size, and the
 * parser applies the same rules when it checks a dive.
 */
#include "mares_iconhd.h"

#include "context-private.h"
#include "device-private.h"

#include "dclib/buffer.h"

#include "array.h"
#include "rbstream.h"
#include "driver-common.h"

#include <cassert>
#include <cstring>
#include <new>

const mares_iconhd_layout_t mares_iconhd_layout = {0x100000, 0xA000, 0x100000};
const mares_iconhd_layout_t mares_iconhdnet_layout = {0x100000, 0xE000, 0x100000};
// The ring ends at 0x3E000 although the memory runs to 0x40000, so the last 0x2000 bytes appear in
// a dump but are not walked for dives.
const mares_iconhd_layout_t mares_matrix_layout = {0x40000, 0xA000, 0x3E000};
const mares_iconhd_layout_t mares_nemowide2_layout = {0x40000, 0xA000, 0x40000};

namespace
{

// ACK answers the first two command bytes, END follows the answer data; any other byte at either
// place is a protocol error.
const unsigned char ACK = 0xAA;
const unsigned char END = 0xEA;
const unsigned int ADDR_SERIAL = 0x000C;
const unsigned int ADDR_EOP = 0x2001;
// Consulted only when the pointer at ADDR_EOP reads as INVALID.
const unsigned int ADDR_EOP_COPY = 0x3001;
const unsigned int INVALID = 0xFFFFFFFF;

// The array is longer than the 16 bytes compared, and initialisation fills the rest with zeros, so
// the comparison stays inside it and covers the padding too.
struct model_name_t {
	char name[20];
	unsigned int model;
};

// Row order does not matter although "Smart" begins "Smart Apnea": the zero after the shorter name
// is compared against a space and fails.
const model_name_t g_models[] = {
    {"Matrix", MARES_MATRIX},	      {"Smart", MARES_SMART},	     {"Smart Apnea", MARES_SMARTAPNEA},
    {"Icon HD", MARES_ICONHD},	      {"Icon AIR", MARES_ICONHDNET}, {"Puck Pro", MARES_PUCKPRO},
    {"Nemo Wide 2", MARES_NEMOWIDE2}, {"Puck 2", MARES_PUCK2},	     {"Quad", MARES_QUAD},
};

dc_status_t mares_iconhd_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size);
dc_status_t mares_iconhd_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				     unsigned int size);
dc_status_t mares_iconhd_device_dump(dc_device_t *abstract, dc_buffer_t *buffer);
dc_status_t mares_iconhd_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
dc_status_t mares_iconhd_device_close(dc_device_t *abstract);

const dc_device_vtable_t mares_iconhd_device_vtable = {
    sizeof(mares_iconhd_device_t),
    DC_FAMILY_MARES_ICONHD,
    mares_iconhd_device_set_fingerprint,
    mares_iconhd_device_read,
    nullptr, // write
    mares_iconhd_device_dump,
    mares_iconhd_device_foreach,
    nullptr, // timesync
    mares_iconhd_device_close,
};

dc_status_t mares_iconhd_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						unsigned int size)
{
	mares_iconhd_device_t *device = driver_record<mares_iconhd_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

// Splits the request into packets of at most packetsize bytes. With a packetsize of 256, a read of
// 600 bytes becomes exchanges of 256, 256 and 88. A failure part way leaves the earlier packets in
// data, and a size of 0 succeeds without any exchange.
dc_status_t mares_iconhd_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				     unsigned int size)
{
	mares_iconhd_device_t *device = driver_record<mares_iconhd_device_t>(abstract);
	unsigned int nbytes = 0;
	while (nbytes < size) {
		unsigned int len = size - nbytes < device->packetsize ? size - nbytes : device->packetsize;
		// Two command bytes, then the address and the length, both 32-bit little endian, which
		// makes ten bytes.
		unsigned char command[10] = {0xE7, 0x42};
		array_uint32_le_set(command + 2, address);
		array_uint32_le_set(command + 6, len);
		dc_status_t rc = mares_iconhd_transfer(device, command, sizeof(command), data + nbytes, len);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		nbytes += len;
		address += len;
	}
	return DC_STATUS_SUCCESS;
}

void emit_vendor(mares_iconhd_device_t *device)
{
	dc_event_vendor_t vendor = {device->version, sizeof(device->version)};
	device_event_emit(&device->base, DC_EVENT_VENDOR, &vendor);
}

dc_status_t mares_iconhd_device_dump(dc_device_t *abstract, dc_buffer_t *buffer)
{
	mares_iconhd_device_t *device = driver_record<mares_iconhd_device_t>(abstract);
	// The buffer must have its full size before the read, because the read fills it in place and
	// takes its length from it.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, device->layout->memsize)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	emit_vendor(device);
	return device_dump_read(abstract, dc_buffer_get_data(buffer), dc_buffer_get_size(buffer),
				device->packetsize);
}

// Reads one little endian word and advances the progress by its four bytes. Pass grow for a read
// that the caller has not counted in the maximum, otherwise current would end up beyond it. On
// failure value and progress stay as they were.
dc_status_t read_u32(mares_iconhd_device_t *device, unsigned int address, unsigned int *value,
		     dc_event_progress_t *progress, bool grow)
{
	unsigned char data[4] = {0};
	dc_status_t rc = mares_iconhd_device_read(&device->base, address, data, sizeof(data));
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(device->base.context, "Failed to read the memory.");
		return rc;
	}
	*value = array_uint32_le(data);
	if (grow)
		progress->maximum += sizeof(data);
	progress->current += sizeof(data);
	device_event_emit(&device->base, DC_EVENT_PROGRESS, progress);
	return DC_STATUS_SUCCESS;
}

// Walks the ring backwards from its newest byte. An unwritten dive, or one larger than what is
// left of the ring, ends the walk: the dives already handed out stand.
dc_status_t walk_dives(mares_iconhd_device_t *device, dc_rbstream_t *rbstream, unsigned char *buffer,
		       unsigned int size, dc_event_progress_t *progress, dc_dive_callback_t callback,
		       void *userdata)
{
	const unsigned int trailer = mares_iconhd_trailer_size(device->model);
	// Fills the n bytes just below `top` of the work buffer with the next older bytes of the ring.
	auto read_below = [&](unsigned int top, unsigned int n) {
		// The stream keeps its own position, so calls must ask for adjoining blocks, top to
		// bottom; a skipped or repeated block would shift everything older. The caller makes sure
		// that n does not exceed top.
		dc_status_t rc = dc_rbstream_read(rbstream, progress, buffer + top - n, n);
		if (rc != DC_STATUS_SUCCESS)
			ERROR(device->base.context, "Failed to read the dive.");
		return rc;
	};
	// Everything from offset upwards has been handed out; offset is also the number of ring bytes
	// not yet assigned to a dive.
	unsigned int offset = size;
	// The smallest dive worth trying has a trailer and its 32-bit length.
	while (offset >= trailer + 4) {
		dc_status_t rc = read_below(offset, trailer);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		const mares_iconhd_shape_t shape =
		    mares_iconhd_shape(device->model, buffer + offset - trailer);
		if (shape.type == 0xFFFF || shape.nsamples == 0xFFFF)
			break;

		// Must come before the next read, which would otherwise write below the start of the
		// buffer.
		if (offset < shape.headersize)
			break;
		// Completes the header below the trailer. For the Smart Apnea that is 80 - 6 = 74 bytes;
		// where trailer and header are equally long it is 0.
		rc = read_below(offset - trailer, shape.headersize - trailer);
		if (rc != DC_STATUS_SUCCESS)
			return rc;

		const unsigned char *header = buffer + offset - shape.headersize;
		// Compared while still 64 bits wide; narrowing first could turn an impossible size into
		// one that fits.
		const unsigned long long length = mares_iconhd_dive_size(device->model, shape, header);
		if (length > offset)
			break;
		const unsigned int dsize = static_cast<unsigned int>(length);
		// The rest of the dive: its samples and the length word in front.
		rc = read_below(offset - shape.headersize, dsize - shape.headersize);
		if (rc != DC_STATUS_SUCCESS)
			return rc;

		offset -= dsize;
		const unsigned char *dive = buffer + offset;
		// A dive whose stored size disagrees still goes out, for the parser to judge: ending the
		// walk here would lose every older dive without a word.
		if (array_uint32_le(dive) != dsize)
			WARNING(device->base.context, "Calculated and stored size are not equal (%u %u).",
				array_uint32_le(dive), dsize);

		// The header starts headersize bytes before the end of the dive. An Icon HD dive with 1000
		// samples has 4 + 8000 + 92 = 8096 bytes, so its fingerprint is at 8096 - 92 + 6 = 8010.
		const unsigned char *fingerprint = dive + dsize - shape.headersize + shape.fingerprint;
		// The walk goes from new to old, so a match means that this dive and the older ones are
		// already known. It ends before the callback, which therefore sees only newer dives.
		if (memcmp(fingerprint, device->fingerprint, sizeof(device->fingerprint)) == 0)
			break;
		// A callback that returns 0 stops the walk, and the download still counts as successful.
		if (callback && !callback(dive, dsize, fingerprint, sizeof(device->fingerprint), userdata))
			break;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_iconhd_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	if (!dc_device_isinstance(abstract, &mares_iconhd_device_vtable))
		return DC_STATUS_INVALIDARGS;
	mares_iconhd_device_t *device = driver_record<mares_iconhd_device_t>(abstract);
	dc_context_t *context = abstract->context;
	const mares_iconhd_layout_t *layout = device->layout;
	const unsigned int ringsize = layout->rb_profile_end - layout->rb_profile_begin;

	// The ring plus the four bytes of the serial number; the pointer reads add their own share.
	dc_event_progress_t progress = {0, ringsize + 4};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	emit_vendor(device);

	unsigned int serial = 0;
	dc_status_t rc = read_u32(device, ADDR_SERIAL, &serial, &progress, false);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	dc_event_devinfo_t devinfo = {device->model, 0, serial};
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	unsigned int eop = 0;
	rc = read_u32(device, ADDR_EOP, &eop, &progress, true);
	if (rc == DC_STATUS_SUCCESS && eop == INVALID)
		rc = read_u32(device, ADDR_EOP_COPY, &eop, &progress, true);
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// Neither pointer has been set, which is treated as a device without dives and not as an
	// error.
	if (eop == INVALID)
		return DC_STATUS_SUCCESS;
	// The end of the ring is exclusive, so a pointer equal to rb_profile_end is rejected too.
	if (eop < layout->rb_profile_begin || eop >= layout->rb_profile_end) {
		ERROR(context, "Ringbuffer pointer out of range (0x%08x).", eop);
		return DC_STATUS_DATAFORMAT;
	}

	dc_rbstream_t *rbstream = nullptr;
	rc = dc_rbstream_new(&rbstream, abstract, 1, device->packetsize, layout->rb_profile_begin,
			     layout->rb_profile_end, eop);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to create the ringbuffer stream.");
		return rc;
	}
	// As large as the ring, so a dive that wraps around the end of the ring is still contiguous
	// here.
	auto *buffer = new (std::nothrow) unsigned char[ringsize];
	if (buffer == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		dc_rbstream_free(rbstream);
		return DC_STATUS_NOMEMORY;
	}
	rc = walk_dives(device, rbstream, buffer, ringsize, &progress, callback, userdata);
	// The dives passed to the callback point into this buffer, so a callback has to copy whatever
	// it wants to keep.
	delete[] buffer;
	dc_rbstream_free(rbstream);
	return rc;
}

dc_status_t mares_iconhd_device_close(dc_device_t *abstract)
{
	return dc_serial_close(driver_record<mares_iconhd_device_t>(abstract)->port);
}

dc_status_t open_line(dc_serial_t **out, dc_context_t *context, const char *name)
{
	driver_line_t line{115200, DC_PARITY_EVEN};
	line.dtr = 0;
	line.rts = 0;
	line.purge = true;
	return driver_line_open(out, context, name, line);
}

} // namespace

// Cancellation is tested only before the first byte goes out, so an exchange once begun is not cut
// off by it; a long read can stop between two packets. On failure the answer may be partly or
// wholly filled and must not be used.
extern "C" dc_status_t mares_iconhd_transfer(mares_iconhd_device_t *device, const unsigned char command[],
					     unsigned int csize, unsigned char answer[], unsigned int asize)
{
	assert(csize >= 2);
	dc_context_t *context = device->base.context;
	if (device_is_cancelled(&device->base))
		return DC_STATUS_CANCELLED;

	// The parameters have to wait until the device has acknowledged these two bytes.
	dc_status_t rc = dc_serial_write(device->port, command, 2, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	unsigned char byte = 0;
	rc = dc_serial_read(device->port, &byte, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	if (byte != ACK) {
		ERROR(context, "Unexpected answer byte.");
		return DC_STATUS_PROTOCOL;
	}
	if (csize > 2) {
		rc = dc_serial_write(device->port, command + 2, csize - 2, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to send the command.");
			return rc;
		}
	}
	// Without answer data the end byte is read straight away; rc is still a success from the steps
	// above.
	if (asize > 0)
		rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc == DC_STATUS_SUCCESS)
		rc = dc_serial_read(device->port, &byte, 1, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}
	if (byte != END) {
		ERROR(context, "Unexpected answer byte.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Compares the name with its padding, so a name that merely begins like a table entry does not
// match.
extern "C" unsigned int mares_iconhd_get_model(const mares_iconhd_device_t *device)
{
	const unsigned char *name = device->version + MARES_ICONHD_NAME_OFFSET;
	for (const auto &row : g_models) {
		if (memcmp(name, row.name, MARES_ICONHD_NAME_SIZE) == 0)
			return row.model;
	}
	return 0;
}

extern "C" dc_status_t mares_iconhd_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device =
	    driver_record<mares_iconhd_device_t>(dc_device_allocate(context, &mares_iconhd_device_vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	// The fields get defined values before the first step that can fail.
	device->port = nullptr;
	device->layout = nullptr;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
	memset(device->version, 0, sizeof(device->version));
	device->model = 0;
	device->packetsize = 0;

	dc_status_t rc = open_line(&device->port, context, name);
	if (rc != DC_STATUS_SUCCESS) {
		dc_device_deallocate(&device->base);
		return rc;
	}

	// No parameters follow, so the exchange goes from the acknowledgement directly to the version
	// block.
	const unsigned char command[] = {0xC2, 0x67};
	rc =
	    mares_iconhd_transfer(device, command, sizeof(command), device->version, sizeof(device->version));
	if (rc != DC_STATUS_SUCCESS) {
		// The port goes first, since the record about to be released holds the pointer to it.
		dc_serial_close(device->port);
		dc_device_deallocate(&device->base);
		return rc;
	}

	device->model = mares_iconhd_get_model(device);
	// Every branch sets both layout and packetsize; reads divide by the latter's blocks and the
	// dive walk dereferences the former. A model added to the name table without a case here is
	// handled like the Icon HD.
	switch (device->model) {
	case MARES_ICONHDNET:
		device->layout = &mares_iconhdnet_layout;
		device->packetsize = 4096;
		break;
	case MARES_MATRIX:
		device->layout = &mares_matrix_layout;
		device->packetsize = 256;
		break;
	case MARES_SMART:
	case MARES_SMARTAPNEA:
	case MARES_PUCKPRO:
	case MARES_NEMOWIDE2:
	case MARES_PUCK2:
	case MARES_QUAD:
		device->layout = &mares_nemowide2_layout;
		device->packetsize = 256;
		break;
	default: // the Icon HD and every name not in the table
		device->layout = &mares_iconhd_layout;
		device->packetsize = 4096;
		break;
	}
	*out = &device->base;
	return DC_STATUS_SUCCESS;
}

// Dive shape rules, shared with the parser.

unsigned int mares_iconhd_trailer_size(unsigned int model)
{
	// Where every dive of a model has the same header, 92 or 128 bytes, the trailer is that whole
	// header. The Smart's header size depends on its mode, so only the four bytes that reveal the
	// mode can be read first.
	switch (model) {
	case MARES_ICONHDNET:
		return 128;
	case MARES_SMART:
		return 4;
	case MARES_SMARTAPNEA:
		return 6;
	default:
		return 92;
	}
}

mares_iconhd_shape_t mares_iconhd_shape(unsigned int model, const unsigned char *trailer)
{
	mares_iconhd_shape_t shape = {};
	// The two Smart models store the sample count before the type, the others the type first.
	if (model == MARES_SMART || model == MARES_SMARTAPNEA) {
		shape.nsamples = array_uint16_le(trailer);
		shape.type = array_uint16_le(trailer + 2);
	} else {
		shape.type = array_uint16_le(trailer);
		shape.nsamples = array_uint16_le(trailer + 2);
	}
	shape.mode = shape.type & 3;

	switch (model) {
	case MARES_ICONHDNET:
		shape.headersize = 128;
		shape.samplesize = 12;
		shape.fingerprint = 6;
		break;
	case MARES_SMART:
		// A freedive on the Smart has a shorter header and its date block sits elsewhere, so the
		// mode has to be known by now.
		if (shape.mode == 3) {
			shape.headersize = 46;
			shape.samplesize = 6;
			shape.fingerprint = 32;
		} else {
			shape.headersize = 92;
			shape.samplesize = 8;
			shape.fingerprint = 2;
		}
		break;
	case MARES_SMARTAPNEA:
		shape.headersize = 80;
		shape.samplesize = 14;
		shape.fingerprint = 64;
		break;
	default:
		shape.headersize = 92;
		shape.samplesize = 8;
		shape.fingerprint = 6;
		break;
	}
	return shape;
}

unsigned int mares_iconhd_apnea_samplerate(const unsigned char *header)
{
	// Bits 9 and 10 hold the power of two, giving 1, 2, 4 or 8. A word of 0x0400 yields 2, hence 4
	// samples per second.
	return 1u << ((array_uint16_le(header + 28) >> 9) & 3);
}

unsigned long long mares_iconhd_dive_size(unsigned int model, const mares_iconhd_shape_t &shape,
					  const unsigned char *header)
{
	// Length word, header and samples: an Icon HD dive with 100 samples has 4 + 92 + 800 = 896
	// bytes. The Net Ready adds 8 bytes after every full group of four samples, so 10 samples
	// bring 2 such blocks. The Smart Apnea adds 2 bytes per depth sample: 120 seconds at 2 samples
	// per second make 480 bytes.
	unsigned long long size = 4ULL + shape.headersize + 1ULL * shape.nsamples * shape.samplesize;
	if (model == MARES_ICONHDNET)
		size += 8ULL * (shape.nsamples / 4);
	if (model == MARES_SMARTAPNEA)
		size += 2ULL * array_uint32_le(header + 36) * mares_iconhd_apnea_samplerate(header);
	return size;
}
