/*
 * Carries the shared half of the older Mares drivers: a text-framed serial exchange, memory reads
 * built on it, and the cutting of a Nemo or Puck image into dives. A read splits its range into
 * packets, and each packet goes through the retrying transfer, which runs the single exchange.
 * Extraction first unrolls the profile ring into a linear buffer, then walks it backwards, because
 * a dive can only be measured from its last bytes. The sample emitter turns already decoded values
 * into callbacks and shares no state with the rest, apart from the gas mix its caller keeps.
 */
#include "mares_common.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "driver-common.h"

#include <cassert>
#include <cstring>
#include <new>
#include <vector>

namespace
{

// Largest read per command; it also sizes the answer buffer in mares_common_device_read.
const unsigned int SZ_PACKET = 32;
const unsigned int FP_SIZE = 5;
// Where the image keeps the 16-bit little-endian address at which the profile ring was last
// written up to.
const unsigned int EOP_OFFSET = 0x6B;
// The last three bytes of a dive that carries a tank block.
const unsigned char TANK_MARK[] = {0xAA, 0xBB, 0xCC};

bool is_puck_family(unsigned int model)
{
	return model == 0x01 || model == 0x04 || model == 0x07 || model == 0x13;
}

} // namespace

extern "C" {

const mares_common_layout_t mares_nemo_layout = {0x4000, 0x0070, 0x3400, 0x3400, 0x4000};
const mares_common_layout_t mares_nemo_apneist_layout = {0x4000, 0x0070, 0x0800, 0x0800, 0x4000};
// Equal begin and end make the freedive area empty, so no session profiles can be appended for
// this layout.
const mares_common_layout_t mares_puck_layout = {0x4000, 0x0070, 0x4000, 0x4000, 0x4000};
const mares_common_layout_t mares_nemoair_layout = {0x8000, 0x0070, 0x8000, 0x8000, 0x8000};
const mares_common_layout_t mares_nemowide_layout = {0x4000, 0x0070, 0x3400, 0x3400, 0x4000};

void mares_common_device_init(mares_common_device_t *device)
{
	assert(device != nullptr);
	device->port = nullptr;
	device->echo = 0;
	device->delay = 0;
}

void mares_common_make_ascii(const unsigned char raw[], unsigned int rsize, unsigned char ascii[],
			     unsigned int asize)
{
	// Two digits per raw byte, two checksum digits and the two brackets: 4 raw bytes give 2 * (4 +
	// 2) = 12 characters.
	assert(asize == 2 * (rsize + 2));
	ascii[0] = '<';
	array_convert_bin2hex(raw, rsize, ascii + 1, 2 * rsize);
	// The sum runs over the hexadecimal characters, not the raw bytes, so the conversion has to
	// come first.
	const unsigned char sum = checksum_add_uint8(ascii + 1, 2 * rsize, 0x00);
	array_convert_bin2hex(&sum, 1, ascii + 1 + 2 * rsize, 2);
	ascii[asize - 1] = '>';
}

dc_status_t mares_common_packet(mares_common_device_t *device, const unsigned char command[],
				unsigned int csize, unsigned char answer[], unsigned int asize)
{
	dc_device_t *abstract = &device->base;
	dc_context_t *context = abstract->context;
	// The smallest frame is two brackets and two checksum digits; anything less would wrap the
	// asize - 4 below.
	assert(asize >= 4);

	// Checked on each exchange, so a cancel also takes effect between the packets of a long read.
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;
	if (device->delay)
		dc_serial_sleep(device->port, device->delay);

	dc_status_t rc = dc_serial_write(device->port, command, csize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return rc;
	}
	// The echo arrives ahead of the answer and must be read off first, or its bytes would be taken
	// for the answer.
	if (device->echo) {
		std::vector<unsigned char> echo(csize);
		rc = dc_serial_read(device->port, echo.data(), csize, nullptr);
		if (rc != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the echo.");
			return rc;
		}
		// A wrong echo is only logged, since the answer is judged by its own frame and checksum.
		if (memcmp(echo.data(), command, csize) != 0)
			WARNING(context, "Unexpected echo.");
	}
	rc = dc_serial_read(device->port, answer, asize, nullptr);
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return rc;
	}

	if (answer[0] != '<' || answer[asize - 1] != '>') {
		ERROR(context, "Unexpected answer header/trailer byte.");
		return DC_STATUS_PROTOCOL;
	}
	unsigned char sum = 0;
	// For a 32-byte read asize is 68: data digits at 1 to 64, checksum digits at 65 and 66, and
	// the closing bracket at 67.
	if (array_convert_hex2bin(answer + asize - 3, 2, &sum, 1) != 0 ||
	    sum != checksum_add_uint8(answer + 1, asize - 4, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_common_transfer(mares_common_device_t *device, const unsigned char command[],
				  unsigned int csize, unsigned char answer[], unsigned int asize)
{
	return driver_with_retries(
	    device->port, 100, [&] { return mares_common_packet(device, command, csize, answer, asize); });
}

dc_status_t mares_common_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				     unsigned int size)
{
	mares_common_device_t *device = driver_record<mares_common_device_t>(abstract);
	// The command carries a 16-bit address.
	if (address > 0xFFFF || size > 0x10000 - address)
		return DC_STATUS_INVALIDARGS;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		// The last packet shrinks to what is left: 70 bytes are read as 32, 32 and 6.
		const unsigned int len = size - nbytes < SZ_PACKET ? size - nbytes : SZ_PACKET;
		const unsigned int at = address + nbytes;
		// The address goes out low byte first: 0x1234 is sent as 0x34, 0x12.
		const unsigned char raw[] = {0x51, (unsigned char)(at & 0xFF),
					     (unsigned char)((at >> 8) & 0xFF), (unsigned char)len};
		unsigned char command[2 * (sizeof(raw) + 2)] = {0};
		mares_common_make_ascii(raw, sizeof(raw), command, sizeof(command));

		unsigned char answer[2 * SZ_PACKET + 4] = {0};
		dc_status_t rc = mares_common_transfer(device, command, sizeof(command), answer, 2 * len + 4);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		// A matching checksum doesn't prove that the characters are hexadecimal digits, so the
		// conversion is checked too.
		if (array_convert_hex2bin(answer + 1, 2 * len, data + nbytes, len) != 0) {
			ERROR(abstract->context, "Unexpected answer byte.");
			return DC_STATUS_PROTOCOL;
		}
		nbytes += len;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mares_common_device_dump(dc_device_t *abstract, dc_buffer_t *buffer, unsigned int memsize)
{
	// The buffer gets its full size before the dump, which writes straight into its memory.
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, memsize)) {
		ERROR(abstract->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return device_dump_read(abstract, dc_buffer_get_data(buffer), memsize, SZ_PACKET);
}

dc_status_t mares_common_line_open(dc_serial_t **out, dc_context_t *context, const char *name,
				   unsigned int baudrate, int level)
{
	driver_line_t line{baudrate};
	line.dtr = level;
	line.rts = level;
	return driver_line_open(out, context, name, line);
}

int mares_common_dive_shape(unsigned int model, const unsigned char data[], unsigned int end,
			    mares_common_shape_t *shape)
{
	if (end < 3)
		return 0;
	unsigned int extra = 0;
	// The tank block, when present, sits after the dive's other trailing bytes, so its size shifts
	// the offsets used below.
	if (memcmp(data + end - 3, TANK_MARK, sizeof(TANK_MARK)) == 0)
		extra = model == 0x13 ? 7 : 12;
	// Keeps the mode and sample count reads below from reaching before the start of the data.
	if (end < extra + 3)
		return 0;
	shape->extra = extra;
	shape->mode = data[end - extra - 1];
	// The freedive code depends on the model: 3 in the Puck family, 2 otherwise.
	shape->freedive = shape->mode == (is_puck_family(model) ? 3u : 2u);
	shape->header = shape->freedive ? 28 : 53;
	shape->samplesize = shape->freedive ? 6 : extra == 0 ? 2 : model == 0x13 ? 3 : 5;
	shape->nsamples = array_uint16_le(data + end - extra - 3);
	// An ordinary dive of 100 samples without a tank block takes 100 * 2 + 53 + 2 = 255 bytes; on
	// model 0x13 with one it takes 7 + 100 * 3 + 53 + 2 = 362.
	shape->length = extra + (unsigned long long)shape->nsamples * shape->samplesize + shape->header + 2;
	return 1;
}

void mares_common_emit_sample(unsigned int time, unsigned int depth, unsigned int gasmix,
			      unsigned int *previous, unsigned int ascent, int ceiling, int decostop,
			      dc_sample_callback_t callback, void *userdata)
{
	if (callback == nullptr)
		return;
	dc_sample_value_t sample = {};
	sample.time = time;
	callback(DC_SAMPLE_TIME, sample, userdata);
	sample = {};
	sample.depth = depth / 10.0;
	callback(DC_SAMPLE_DEPTH, sample, userdata);
	// The caller keeps *previous across samples, so a mix is reported at its first use and again
	// only after a change.
	if (gasmix != *previous) {
		sample = {};
		sample.gasmix = gasmix;
		callback(DC_SAMPLE_GASMIX, sample, userdata);
		*previous = gasmix;
	}
	if (ascent) {
		sample = {};
		sample.event.type = SAMPLE_EVENT_ASCENT;
		sample.event.value = ascent;
		callback(DC_SAMPLE_EVENT, sample, userdata);
	}
	if (ceiling) {
		sample = {};
		sample.event.type = SAMPLE_EVENT_CEILING;
		callback(DC_SAMPLE_EVENT, sample, userdata);
	}
	sample = {};
	sample.deco.type = decostop ? DC_DECO_DECOSTOP : DC_DECO_NDL;
	callback(DC_SAMPLE_DECO, sample, userdata);
}

dc_status_t mares_common_extract_dives(dc_context_t *context, const mares_common_layout_t *layout,
				       const unsigned char fingerprint[], const unsigned char data[],
				       dc_dive_callback_t callback, void *userdata)
{
	if (layout == nullptr || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	assert(layout->rb_profile_begin <= layout->rb_profile_end &&
	       layout->rb_profile_end <= layout->memsize);
	assert(layout->rb_freedives_begin <= layout->rb_freedives_end &&
	       layout->rb_freedives_end <= layout->memsize);

	const unsigned int model = data[1];

	const unsigned int eop = array_uint16_le(data + EOP_OFFSET);
	// Both copy lengths below are differences with eop, so a value outside the ring would make
	// them wrap.
	if (eop < layout->rb_profile_begin || eop >= layout->rb_profile_end) {
		ERROR(context, "Ringbuffer pointer out of range (0x%04x).", eop);
		return DC_STATUS_DATAFORMAT;
	}

	const unsigned int profile_size = layout->rb_profile_end - layout->rb_profile_begin;
	const unsigned int freedive_size = layout->rb_freedives_end - layout->rb_freedives_begin;
	std::vector<unsigned char> buffer;
	try {
		// The extra freedive_size bytes leave room to append session profiles even behind a dive
		// that ends at profile_size.
		buffer.resize(profile_size + freedive_size);
	} catch (const std::bad_alloc &) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// The ring oldest first: the newest dive ends at profile_size.
	memcpy(buffer.data(), data + eop, layout->rb_profile_end - eop);
	// With the Nemo layout and eop at 0x1000, 0x2400 bytes come from 0x1000 up and then 0xF90 from
	// 0x0070, together the ring's 0x3390.
	memcpy(buffer.data() + (layout->rb_profile_end - eop), data + layout->rb_profile_begin,
	       eop - layout->rb_profile_begin);

	const unsigned char *p = buffer.data();
	unsigned int offset = profile_size;
	unsigned int nfreedives = 0;
	mares_common_shape_t shape;
	while (mares_common_dive_shape(model, p, offset, &shape)) {
		if (shape.mode == 0xFF)
			break; // unwritten memory
		const unsigned int extra = shape.extra;
		const unsigned int nsamples = shape.nsamples;
		const unsigned long long length = shape.length;
		// Counted from the newest dive back, because the freedive area holds sessions for the most
		// recent freedive dive alone.
		if (shape.freedive)
			++nfreedives;
		if (length > offset)
			break; // larger than what is left: no older dives
		offset -= (unsigned int)length;

		// A dive that fails this check still goes out, for the parser to judge; ending the walk
		// here would lose every older dive.
		const unsigned int stored = array_uint16_le(p + offset);
		if (stored != length)
			WARNING(context, "Calculated and stored size are not equal (%u %u).", stored,
				(unsigned int)length);

		// Kept apart from length, which still locates the trailer after sessions have been
		// appended.
		unsigned int handed = (unsigned int)length;
		if (shape.freedive && nfreedives == 1) {
			// The session profiles of the newest freedive dive, each ended by a 0 word.
			unsigned int count = 0;
			unsigned int pos = layout->rb_freedives_begin;
			// Stops just past the terminator of the last session: for 2 sessions, the words 5, 7,
			// 0, 3, 0 move pos by 10 bytes.
			while (pos + 2 <= layout->rb_freedives_end && count < nsamples) {
				if (array_uint16_le(data + pos) == 0)
					++count;
				pos += 2;
			}
			if (count != nsamples) {
				WARNING(context, "Unexpected number of freedive sessions (%u %u).", count,
					nsamples);
			} else {
				const unsigned int walked = pos - layout->rb_freedives_begin;
				// This can overwrite the bytes of newer dives in the buffer, but the walk has
				// already passed them.
				memcpy(buffer.data() + offset + handed, data + layout->rb_freedives_begin,
				       walked);
				handed += walked;
			}
		}

		// The fingerprint is the 5 bytes right before the sample count and mode byte, 8 bytes from
		// the end of the dive without its tank block.
		const unsigned char *fp = p + offset + (unsigned int)length - extra - 8;
		// The walk runs newest first, so a match means that this dive and the older ones are
		// already known.
		if (fingerprint && memcmp(fp, fingerprint, FP_SIZE) == 0)
			break;
		if (callback && !callback(p + offset, handed, fp, FP_SIZE, userdata))
			break;
	}
	return DC_STATUS_SUCCESS;
}

} // extern "C"
