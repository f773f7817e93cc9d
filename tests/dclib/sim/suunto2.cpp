/*
 * Plays the device end of a checksummed request and answer protocol on a simulated serial line.
 * The constructor registers answer() as the line's responder, so a driver's write is checked,
 * carried out on memory_ and answered within that same call. lay_out() and header() prepare a ring
 * of linked dive records in the memory for the driver to walk.
 */
#include "sim/suunto2.h"

namespace dcsim
{

namespace
{

unsigned char xor_of(const bytes &data, size_t n)
{
	unsigned char x = 0;
	for (size_t i = 0; i < n; ++i)
		x ^= data[i];
	return x;
}

} // namespace

Suunto2Device::Suunto2Device(SimSerial &line, unsigned char model, unsigned int firmware)
    : line_(line), memory_(0x10000, 0)
{
	version_[0] = model;
	version_[1] = (firmware >> 16) & 0xFF;
	version_[2] = (firmware >> 8) & 0xFF;
	version_[3] = firmware & 0xFF;
	line_.respond([this](const bytes &written) { return answer(written); });
}

// An empty answer stands for silence, which the driver meets as a read timeout: wrong baud rate,
// bad XOR, wrong length or unknown command. Such requests are still recorded.
bytes Suunto2Device::answer(const bytes &request)
{
	requests_.push_back(request);
	if (baudrate_ && line_.baudrate() != baudrate_)
		return {};
	if (request.size() < 4 || xor_of(request, request.size() - 1) != request.back())
		return {};

	ByteWriter w;
	switch (request[0]) {
	case 0x0F:
		w.u8(0x0F).u16be(4).raw(bytes(version_, version_ + 4)).xor8();
		break;
	case 0x20:
		w.u8(0x20).u16be(0).xor8();
		break;
	case 0x05: {
		if (request.size() != 7)
			return {};
		unsigned int address = request[3] << 8 | request[4];
		unsigned int n = request[5];
		w.u8(0x05).u16be(n + 3).u16be(address).u8(n);
		// Addresses wrap at 64 KiB: two bytes from 0xFFFF come from 0xFFFF and 0x0000.
		for (unsigned int i = 0; i < n; ++i)
			w.u8(memory_[(address + i) & 0xFFFF]);
		w.xor8();
		break;
	}
	case 0x06: {
		unsigned int address = request[3] << 8 | request[4];
		unsigned int n = request[5];
		if (request.size() != n + 7)
			return {};
		for (unsigned int i = 0; i < n; ++i)
			memory_[(address + i) & 0xFFFF] = request[6 + i];
		w.u8(0x06).u16be(3).u16be(address).u8(n).xor8();
		break;
	}
	default:
		return {};
	}
	bytes out = w.data();
	if (tamper_)
		tamper_(out);
	return out;
}

void Suunto2Device::poke16le(unsigned int address, unsigned int value)
{
	memory_[address] = value & 0xFF;
	memory_[address + 1] = (value >> 8) & 0xFF;
}

void Suunto2Device::header(unsigned int last, unsigned int count, unsigned int end, unsigned int begin)
{
	poke16le(0x0190, last);
	poke16le(0x0192, count);
	poke16le(0x0194, end);
	poke16le(0x0196, begin);
}

std::vector<unsigned int> Suunto2Device::lay_out(unsigned int begin, unsigned int end, unsigned int start,
						 const std::vector<bytes> &dives)
{
	// Moves within the ring, end exclusive: in [100, 110), 108 plus 5 gives 103. Needs end >
	// begin.
	auto advance = [&](unsigned int a, size_t n) {
		return begin + (unsigned int)((a - begin + n) % (end - begin));
	};
	std::vector<unsigned int> starts;
	unsigned int at = start;
	// The starts are worked out first because a record stores the address of its successor. The
	// extra 4 bytes are the two pointers.
	for (const bytes &dive : dives) {
		starts.push_back(at);
		at = advance(at, dive.size() + 4);
	}
	const unsigned int stop = at;
	for (size_t i = 0; i < dives.size(); ++i) {
		// The first record points back to begin, and the last points on to stop, the address just
		// after it.
		unsigned int prev = i ? starts[i - 1] : begin;
		unsigned int next = i + 1 < dives.size() ? starts[i + 1] : stop;
		bytes record = concat({{(unsigned char)(prev & 0xFF), (unsigned char)(prev >> 8),
					(unsigned char)(next & 0xFF), (unsigned char)(next >> 8)},
				       dives[i]});
		for (size_t k = 0; k < record.size(); ++k)
			memory_[advance(starts[i], k)] = record[k];
	}
	if (dives.empty())
		header(start, 0, start, start);
	else
		header(starts.back(), (unsigned int)dives.size(), stop, start);
	return starts;
}

bytes dive_payload(unsigned int size, unsigned char seed)
{
	bytes out(size);
	for (unsigned int i = 0; i < size; ++i)
		out[i] = (unsigned char)(seed + i * 7);
	return out;
}

} // namespace dcsim
