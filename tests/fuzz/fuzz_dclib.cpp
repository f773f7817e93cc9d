// dclib's byte helpers against plain reference models: the buffer, the ring-buffer stream over a
// device whose memory is a function of the address, the byte order and search helpers, the
// checksums, the ring arithmetic and the date-time conversions. The first byte picks one.
#include "fuzz/fuzz.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "device-private.h"
#include "rbstream.h"
#include "ringbuffer.h"

#include "dclib/buffer.h"
#include "dclib/context.h"
#include "dclib/datetime.h"

#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace
{

// Takes numbers and bytes off the input; zeros once it is used up.
class Input
{
      public:
	// Keeps pointers into the fuzzer's bytes without copying them, so the data must outlive the
	// Input.
	Input(const uint8_t *data, size_t size) : p_(data), end_(data + size) {}
	bool empty() const { return p_ == end_; }
	uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
	uint16_t u16() { return (uint16_t)(u8() | u8() << 8); }
	uint32_t u32() { return (uint32_t)u16() | (uint32_t)u16() << 16; }
	// Returns fewer than n bytes when the input runs short, so callers go by the size of the
	// result, not by n.
	std::vector<uint8_t> take(size_t n)
	{
		n = std::min(n, (size_t)(end_ - p_));
		std::vector<uint8_t> out(p_, p_ + n);
		p_ += n;
		return out;
	}

      private:
	const uint8_t *p_, *end_;
};

// Applies each operation to the buffer and to a vector, then compares size and content. At most 64
// steps run, so a long input stays cheap.
void check_buffer(Input &in)
{
	dc_buffer_t *b = dc_buffer_new(in.u8() % 64);
	FUZZ_CHECK(b, "no buffer");
	std::vector<uint8_t> model;
	for (int steps = 0; !in.empty() && steps < 64; steps++) {
		uint8_t op = in.u8() % 6;
		size_t n = in.u8();
		switch (op) {
		case 0: {
			std::vector<uint8_t> bytes = in.take(n);
			FUZZ_CHECK(dc_buffer_append(b, bytes.data(), bytes.size()), "append");
			model.insert(model.end(), bytes.begin(), bytes.end());
			break;
		}
		case 1: {
			std::vector<uint8_t> bytes = in.take(n);
			FUZZ_CHECK(dc_buffer_prepend(b, bytes.data(), bytes.size()), "prepend");
			model.insert(model.begin(), bytes.begin(), bytes.end());
			break;
		}
		case 2: {
			// A slice must be refused exactly when it passes the end: of 10 bytes, offset 4 with
			// length 6 fits and with length 7 does not. The model stays as it is after a refusal,
			// so the buffer must too.
			size_t offset = in.u8();
			bool fits = offset + n <= model.size();
			FUZZ_CHECK(dc_buffer_slice(b, offset, n) == fits, "slice %zu+%zu of %zu", offset, n,
				   model.size());
			if (fits)
				model =
				    std::vector<uint8_t>(model.begin() + offset, model.begin() + offset + n);
			break;
		}
		// Growing must fill the new bytes with zeros, as the model does; shrinking keeps the
		// front.
		case 3:
			FUZZ_CHECK(dc_buffer_resize(b, n), "resize");
			model.resize(n, 0);
			break;
		// The model is not touched: reserving may change neither size nor content, even when n is
		// below the current size.
		case 4:
			FUZZ_CHECK(dc_buffer_reserve(b, n), "reserve");
			break;
		default:
			FUZZ_CHECK(dc_buffer_clear(b), "clear");
			model.clear();
		}
		FUZZ_CHECK(dc_buffer_get_size(b) == model.size(), "size %zu, expected %zu",
			   dc_buffer_get_size(b), model.size());
		const unsigned char *data = dc_buffer_get_data(b);
		// An empty buffer must give a null pointer even when it has room reserved.
		FUZZ_CHECK((data == nullptr) == model.empty(), "data of an empty buffer");
		FUZZ_CHECK(model.empty() || memcmp(data, model.data(), model.size()) == 0,
			   "content after op %d", op);
	}
	dc_buffer_free(b);
}

// The memory of the device behind the stream: every byte tells its address.
uint8_t memory_at(uint32_t address)
{
	// Mixing in the upper address bytes tells pages apart: 0x0004 gives 4, but 0x0104 gives 5.
	return (uint8_t)(address ^ address >> 8 ^ address >> 16 ^ address >> 24);
}

// The base must stay the first member, because the code casts between dc_device_t and ring_device
// pointers.
struct ring_device {
	dc_device_t base;
	uint32_t begin, end, packetsize;
};

dc_status_t ring_read(dc_device_t *device, unsigned int address, unsigned char data[], unsigned int size)
{
	auto *d = reinterpret_cast<ring_device *>(device);
	// A packet may be larger than the ring, so reads may reach begin + packetsize: ring 100..110
	// with packets of 40 allows reads up to 140. The sum is 64-bit so that it cannot wrap near the
	// top of the address space.
	uint64_t last = std::max<uint64_t>(d->end, (uint64_t)d->begin + d->packetsize);
	FUZZ_CHECK(address >= d->begin && (uint64_t)address + size <= last,
		   "read of %u bytes at %u, outside the ring %u..%u", size, address, d->begin, d->end);
	for (unsigned int i = 0; i < size; i++)
		data[i] = memory_at(address + i);
	return DC_STATUS_SUCCESS;
}

// The size is that of ring_device, as the fields after base are written once the device is
// allocated. ring_read is the only callback set.
const dc_device_vtable_t ring_vtable = {
    sizeof(ring_device), DC_FAMILY_NULL, nullptr, ring_read, nullptr, nullptr, nullptr, nullptr, nullptr};

// Reads backwards through a ring in pieces and compares each with bytes worked out from memory_at.
// The lowest bit of the first byte chooses raw parameters or a well-formed ring.
void check_rbstream(Input &in, dc_context_t *context)
{
	unsigned int pagesize, packetsize, begin, end, address;
	if (in.u8() & 1) {
		// Whatever the input says (the packet is allocated, so below 64 KiB): mostly
		// refused, never a fault.
		pagesize = in.u32();
		packetsize = in.u16();
		begin = in.u32();
		end = in.u32();
		address = in.u32();
	} else {
		// A well-formed ring anywhere in the 4 GiB, the top included.
		pagesize = 1 + in.u8();
		// One to four pages, which can be more than the whole ring when that has fewer pages.
		packetsize = pagesize * (1 + in.u8() % 4);
		uint64_t pages = 1 + in.u8() % 16;
		begin = in.u32() / pagesize * pagesize;
		// Moves the ring down when its end would not fit in 32 bits. With 16 pages of 256 bytes
		// the highest begin is 0xFFFFEF00, which puts end at 0xFFFFFF00.
		if (begin + pages * pagesize > UINT32_MAX)
			begin = (uint32_t)((UINT32_MAX - pages * pagesize) / pagesize * pagesize);
		end = (uint32_t)(begin + pages * pagesize);
		// The start may be end itself, hence the + 1; the first byte read is then the one at end -
		// 1.
		address = begin + in.u32() % (end - begin + 1);
	}
	auto *device = reinterpret_cast<ring_device *>(dc_device_allocate(context, &ring_vtable));
	FUZZ_CHECK(device, "no device");
	// Set before the stream is made, since ring_read checks every read against them.
	device->begin = begin;
	device->end = end;
	device->packetsize = packetsize;
	dc_rbstream_t *rb = nullptr;
	if (dc_rbstream_new(&rb, &device->base, pagesize, packetsize, begin, end, address) ==
	    DC_STATUS_SUCCESS) {
		// The model: the bytes before the position, wrapping from begin to end.
		uint32_t position = address;
		// The position carries over from read to read, so bytes the stream holds back from an
		// earlier packet are checked too. A size of 0 is allowed.
		for (int reads = 0; !in.empty() && reads < 16; reads++) {
			unsigned int size = in.u16() % 1024;
			std::vector<uint8_t> got(size), want(size);
			FUZZ_CHECK(dc_rbstream_read(rb, nullptr, got.data(), size) == DC_STATUS_SUCCESS,
				   "read");
			// Filled from the last byte down, since the stream moves backwards but returns each
			// piece in address order. In ring 100..110 at position 102, a read of 4 gives the
			// bytes at 108, 109, 100 and 101.
			for (unsigned int i = size; i-- > 0;) {
				position = (position == begin ? end : position) - 1;
				want[i] = memory_at(position);
			}
			FUZZ_CHECK(got == want, "read %d of %u bytes: ring %u..%u from %u", reads, size,
				   begin, end, address);
		}
		// The stream was made over the device, so it goes first; the device is closed even when
		// the stream was refused.
		dc_rbstream_free(rb);
	}
	dc_device_close(&device->base);
}

void check_arrays(Input &in)
{
	std::vector<uint8_t> d = in.take(64);
	// The 32-bit helpers read four bytes, so short input is padded with zeros and p[0] always
	// exists.
	d.resize(std::max<size_t>(d.size(), 4), 0);
	const unsigned char *p = d.data();
	// Reference readers for the first n bytes: 01 02 03 gives 0x010203 here and 0x030201 in le.
	// With n = 0 both give 0.
	auto be = [&](unsigned n) {
		uint32_t v = 0;
		for (unsigned i = 0; i < n; i++)
			v = v << 8 | p[i];
		return v;
	};
	auto le = [&](unsigned n) {
		uint32_t v = 0;
		for (unsigned i = n; i-- > 0;)
			v = v << 8 | p[i];
		return v;
	};
	FUZZ_CHECK(array_uint16_be(p) == be(2) && array_uint16_le(p) == le(2), "16 bits");
	FUZZ_CHECK(array_uint24_be(p) == be(3) && array_uint24_le(p) == le(3), "24 bits");
	FUZZ_CHECK(array_uint32_be(p) == be(4) && array_uint32_le(p) == le(4), "32 bits");
	// Two big-endian 16-bit words with the low word first: 01 02 03 04 gives 0x03040102.
	FUZZ_CHECK(array_uint32_word_be(p) ==
		       (uint32_t)(p[1] | p[0] << 8 | p[3] << 16 | (uint32_t)p[2] << 24),
		   "words");
	for (unsigned n = 0; n <= 4; n++)
		FUZZ_CHECK(array_uint_be(p, n) == be(n) && array_uint_le(p, n) == le(n), "%u bytes", n);
	unsigned char out[4];
	// The value has 32 bits, so the setter must drop the top byte.
	array_uint24_be_set(out, be(4));
	FUZZ_CHECK(array_uint24_be(out) == (be(4) & 0xFFFFFF), "24 bits set");
	array_uint32_le_set(out, be(4));
	FUZZ_CHECK(array_uint32_le(out) == be(4), "32 bits set");
	// Digits above 9 are not refused: 0x42 gives 42 and 0x1F gives 10 + 15 = 25.
	FUZZ_CHECK(bcd2dec(p[0]) == (p[0] >> 4) * 10 + (p[0] & 15), "bcd");

	unsigned size = (unsigned)d.size();
	FUZZ_CHECK(array_isequal(p, size, p[0]) == (std::count(d.begin(), d.end(), p[0]) == (long)size),
		   "isequal");
	std::vector<uint8_t> r = d;
	array_reverse_bytes(r.data(), size);
	FUZZ_CHECK(std::equal(r.begin(), r.end(), d.rbegin()), "reverse bytes");
	// Works on the bytes already reversed above, so r[i] is compared with the mirrored bits of
	// d[size - 1 - i]; 0x13 becomes 0xC8.
	array_reverse_bits(r.data(), size);
	for (unsigned i = 0; i < size; i++) {
		uint8_t want = 0;
		for (int bit = 0; bit < 8; bit++)
			if (d[size - 1 - i] & 1 << bit)
				want |= (uint8_t)(0x80 >> bit);
		FUZZ_CHECK(r[i] == want, "reverse bits");
	}

	unsigned msize = in.u8() % 6;
	std::vector<uint8_t> marker = in.take(msize);
	// The input may have run out, so the length is taken again from what was read.
	msize = (unsigned)marker.size();
	// A forward search gives the start of the first match, a backward one the place just past the
	// last: for AB in ABAB, p and p + 4. Without a match both are null. An empty marker matches
	// everywhere, giving p and p + size.
	const unsigned char *first = nullptr, *last = nullptr;
	for (unsigned i = 0; msize <= size && i + msize <= size; i++) {
		if (std::equal(marker.begin(), marker.end(), p + i)) {
			if (!first)
				first = p + i;
			last = p + i + msize;
		}
	}
	FUZZ_CHECK(array_search_forward(p, size, marker.data(), msize) == first, "search forward");
	FUZZ_CHECK(array_search_backward(p, size, marker.data(), msize) == last, "search backward");

	std::vector<unsigned char> hex(2 * size), back(size);
	FUZZ_CHECK(array_convert_bin2hex(p, size, hex.data(), 2 * size) == 0, "bin2hex");
	// One byte too little room must be refused, not filled in part.
	FUZZ_CHECK(array_convert_bin2hex(p, size, hex.data(), 2 * size - 1) == -1, "bin2hex size");
	FUZZ_CHECK(array_convert_hex2bin(hex.data(), 2 * size, back.data(), size) == 0 && back == d,
		   "hex2bin");
	// Raw input as hexadecimal text: refused or converted, never past the output.
	std::vector<unsigned char> raw(d.begin(), d.begin() + size / 2 * 2), bin(size / 2);
	// One character that is no hexadecimal digit must make the whole conversion fail. Both letter
	// cases count as digits.
	bool all_hex = std::all_of(raw.begin(), raw.end(), [](unsigned char c) { return isxdigit(c); });
	FUZZ_CHECK((array_convert_hex2bin(raw.data(), (unsigned)raw.size(), bin.data(),
					  (unsigned)bin.size()) == 0) == all_hex,
		   "hex2bin of raw text");
	// Conversion stops at the first non-digit: 12a4 gives 12, and a leading letter gives 0. Long
	// runs of digits wrap as unsigned numbers do.
	unsigned int num = 0;
	for (unsigned i = 0; i < size && isdigit(p[i]); i++)
		num = num * 10 + (p[i] - '0');
	FUZZ_CHECK(array_convert_str2num(p, size) == num, "str2num");
}

void check_checksums(Input &in)
{
	std::vector<uint8_t> d = in.take(512);
	unsigned size = (unsigned)d.size();
	// The start value comes from the length, so it varies without using up input.
	uint8_t init8 = (uint8_t)size;
	unsigned sum = 0, nibbles = 0, x = init8;
	uint16_t crc = 0xFFFF;
	for (uint8_t c : d) {
		sum += c;
		// Each half of a byte is added on its own: 0x3A adds 3 + 10 = 13.
		nibbles += (c >> 4) + (c & 15);
		x ^= c;
		// The bitwise CRC with polynomial 0x1021, highest bit first, starting from 0xFFFF. The
		// cast drops the bit shifted out of the 16.
		crc ^= (uint16_t)(c << 8);
		for (int bit = 0; bit < 8; bit++)
			crc = (uint16_t)(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
	}
	FUZZ_CHECK(checksum_add_uint4(d.data(), size, init8) == ((init8 + nibbles) & 0xFF), "add uint4");
	FUZZ_CHECK(checksum_add_uint8(d.data(), size, init8) == ((init8 + sum) & 0xFF), "add uint8");
	FUZZ_CHECK(checksum_add_uint16(d.data(), size, 0x1234) == ((0x1234 + sum) & 0xFFFF), "add uint16");
	FUZZ_CHECK(checksum_xor_uint8(d.data(), size, init8) == x, "xor");
	FUZZ_CHECK(checksum_crc_ccitt_uint16(d.data(), size) == crc, "crc");
}

void check_ring_arithmetic(Input &in)
{
	uint32_t begin = in.u32(), size = in.u32() % 0x10000;
	// Shifts the ring down so that end still fits in 32 bits.
	if ((uint64_t)begin + size > UINT32_MAX)
		begin = UINT32_MAX - size;
	// Both addresses lie from begin up to but not including end.
	uint32_t end = begin + size, a = begin + (size ? in.u32() % size : 0),
		 b = begin + (size ? in.u32() % size : 0);
	uint32_t delta = in.u32();
	// An empty ring has no positions, and the modulo operations below would divide by zero.
	if (size == 0)
		return;
	// 64 bits keep r + delta from wrapping. With begin 100, size 10 and a = 107, adding 25 gives
	// 100 + 32 % 10 = 102.
	uint64_t r = a - begin;
	FUZZ_CHECK(ringbuffer_increment(a, delta, begin, end) == begin + (r + delta) % size, "increment");
	// Going below begin counts back from end: in ring 100..110, 103 less 5 gives 110 - 2 = 108.
	// When the excess is a whole number of rings the expected result is end: 103 less 13 gives
	// 110.
	uint64_t dec = delta <= r ? begin + (r - delta) % size : begin + size - ((delta - r) % size);
	FUZZ_CHECK(ringbuffer_decrement(a, delta, begin, end) == dec, "decrement");
	// The distance runs forward from a to b, so from 108 to 103 in a ring of 10 it is 10 - 5 = 5.
	// Equal addresses mean 0 or the full size, depending on the mode passed.
	uint32_t dist = a < b ? (b - a) % size : a > b ? size - (a - b) % size : 0;
	FUZZ_CHECK(ringbuffer_distance(a, b, DC_RINGBUFFER_EMPTY, begin, end) == dist, "distance");
	FUZZ_CHECK(ringbuffer_distance(a, b, DC_RINGBUFFER_FULL, begin, end) == (a == b ? size : dist),
		   "distance");
	// The address itself is reduced, without taking off begin: 107 in ring 105..115 gives 7.
	FUZZ_CHECK(ringbuffer_normalize(a, begin, end) == a % size, "normalize");
}

void check_datetime(Input &in)
{
	dc_datetime_t dt;
	bool plausible = in.u8() & 1;
	int *fields[] = {&dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute, &dt.second};
	// Less the offset below, years run from -1000 to 10999 and the other fields from -1 to their
	// highest valid value, so both valid and invalid dates are common.
	const int ranges[] = {12000, 14, 33, 25, 61, 62};
	for (int i = 0; i < 6; i++)
		*fields[i] = plausible ? (int)(in.u32() % ranges[i]) - (i == 0 ? 1000 : 1) : (int)in.u32();
	dt.timezone = (in.u8() & 1) ? DC_TIMEZONE_NONE : (int)(in.u32() % 200001) - 100000;

	// Second 60 is accepted, and day 31 in any month; the timezone plays no part.
	bool valid = dt.year >= 1 && dt.year <= 9999 && dt.month >= 1 && dt.month <= 12 && dt.day >= 1 &&
		     dt.day <= 31 && dt.hour >= 0 && dt.hour <= 23 && dt.minute >= 0 && dt.minute <= 59 &&
		     dt.second >= 0 && dt.second <= 60;
	dc_ticks_t ticks = dc_datetime_mktime(&dt);
	if (!valid) {
		FUZZ_CHECK(ticks == DC_TICKS_INVALID, "fields out of range gave %lld", (long long)ticks);
	} else {
		struct tm tm = {};
		tm.tm_year = dt.year - 1900;
		tm.tm_mon = dt.month - 1;
		tm.tm_mday = dt.day;
		tm.tm_hour = dt.hour;
		tm.tm_min = dt.minute;
		tm.tm_sec = dt.second;
		// timegm carries surplus days over, so 31 April counts as 1 May. The zone is an offset in
		// seconds that is subtracted: 02:00 with 3600 is 01:00 UTC.
		dc_ticks_t want =
		    (dc_ticks_t)timegm(&tm) - (dt.timezone == DC_TIMEZONE_NONE ? 0 : dt.timezone);
		FUZZ_CHECK(ticks == want, "%d-%d-%d %d:%d:%d gave %lld, not %lld", dt.year, dt.month, dt.day,
			   dt.hour, dt.minute, dt.second, (long long)ticks, (long long)want);
		dc_datetime_t back;
		FUZZ_CHECK(dc_datetime_gmtime(&back, ticks), "gmtime of %lld", (long long)ticks);
		// gmtime gives UTC fields, so nothing may be subtracted when they are turned back.
		back.timezone = DC_TIMEZONE_NONE;
		FUZZ_CHECK(dc_datetime_mktime(&back) == ticks, "round trip of %lld", (long long)ticks);
	}
	dc_datetime_t any;
	dc_ticks_t raw = (dc_ticks_t)((uint64_t)in.u32() << 32 | in.u32());
	// Any 64-bit count is tried, but only years that mktime accepts can be turned back.
	if (dc_datetime_gmtime(&any, raw) && any.year >= 1 && any.year <= 9999) {
		any.timezone = 0;
		FUZZ_CHECK(dc_datetime_mktime(&any) == raw, "gmtime then mktime of %lld", (long long)raw);
	}
	(void)dc_datetime_localtime(&any, raw);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Made on the first input and kept for all later ones, with logging off.
	static dc_context_t *context = [] {
		dc_context_t *c = nullptr;
		dc_context_new(&c);
		dc_context_set_loglevel(c, DC_LOGLEVEL_NONE);
		return c;
	}();
	Input in(data, size);
	// Reordering the cases changes which check an existing corpus file reaches. Empty input yields
	// 0 and runs the buffer check.
	switch (in.u8() % 6) {
	case 0:
		check_buffer(in);
		break;
	case 1:
		check_rbstream(in, context);
		break;
	case 2:
		check_arrays(in);
		break;
	case 3:
		check_checksums(in);
		break;
	case 4:
		check_ring_arithmetic(in);
		break;
	default:
		check_datetime(in);
	}
	return 0;
}
