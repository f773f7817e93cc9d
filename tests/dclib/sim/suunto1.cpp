/*
 * Three simulated dive computers, each answering the host's writes from a memory image through a
 * callback on the line. SolutionDevice follows a byte-by-byte exchange kept in stage_, EonDevice
 * sends its whole memory on one request, and VyperDevice answers checksummed packets. A tamper
 * hook, when set, can alter replies just before they are sent.
 */
#include "sim/suunto1.h"

#include <algorithm>

namespace dcsim
{

SolutionDevice::SolutionDevice(SimSerial &line) : memory_(256, 0)
{
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes SolutionDevice::announce(unsigned int address)
{
	// From address silence_ on nothing is announced, which leaves the host waiting in the middle
	// of the transfer.
	if (address >= silence_)
		return {};
	bytes out = {0x01, (unsigned char)address, memory_[address]};
	if (tamper_)
		tamper_(address, out);
	return out;
}

bytes SolutionDevice::answer(const bytes &written)
{
	bytes out;
	for (unsigned char b : written) {
		switch (stage_) {
		case Stage::Idle:
			if (b == 0xFF) {
				out.push_back(0x3F);
				stage_ = Stage::Start;
				count_ = 0;
			}
			break;
		case Stage::Start:
			// Three bytes of any value start the dump. It begins at address 1, so byte 0 of the
			// memory is never announced.
			if (++count_ == 3) {
				address_ = 1;
				bytes a = announce(address_);
				out.insert(out.end(), a.begin(), a.end());
				stage_ = Stage::Address;
			}
			break;
		case Stage::Address:
			// The byte the host sends is itself the index, so the reply follows what the host
			// asked for and not address_.
			out.push_back(memory_[b]);
			stage_ = Stage::Return;
			break;
		case Stage::Return:
			// Each returned byte triggers the next announcement up to address 255, after which the
			// closing sequence begins.
			if (address_ < 255) {
				bytes a = announce(++address_);
				out.insert(out.end(), a.begin(), a.end());
				stage_ = Stage::Address;
			} else {
				out.insert(out.end(), {0x02, 0x00, 0x80});
				stage_ = Stage::Trailer;
			}
			break;
		case Stage::Trailer:
			out.push_back(0x80);
			stage_ = Stage::Close;
			break;
		case Stage::Close:
			out.push_back(0x3F);
			stage_ = Stage::Done;
			break;
		case Stage::Done:
			break;
		}
	}
	return out;
}

EonDevice::EonDevice(SimSerial &line) : memory_(2304, 0)
{
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes EonDevice::answer(const bytes &written)
{
	requests_.push_back(written);
	if (written != bytes{'P'})
		return {};
	bytes out = memory_;
	// Wraps at 256: 0xFF plus 0x02 leaves 0x01. The sum is appended before the hook runs, so
	// tampering can make it wrong.
	unsigned char sum = 0;
	for (unsigned char b : memory_)
		sum += b;
	out.push_back(sum);
	if (tamper_)
		tamper_(out);
	return out;
}

bytes vyper_dive_packet(unsigned char command, const bytes &data)
{
	ByteWriter w;
	w.u8(command).u8((unsigned int)data.size()).raw(data).xor8();
	return w.data();
}

VyperDevice::VyperDevice(SimSerial &line) : memory_(8192, 0)
{
	line.set_answer_after_purge(true);
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes VyperDevice::answer(const bytes &request)
{
	requests_.push_back(request);
	unsigned char x = 0;
	// XOR of all bytes but the last: 05 00 10 20 must end in 35. A request that fails this is
	// still recorded but gets no answer.
	for (size_t i = 0; i + 1 < request.size(); ++i)
		x ^= request[i];
	if (request.size() < 3 || request.back() != x)
		return {};

	ByteWriter w;
	switch (request[0]) {
	case 0x05: {
		// The mask keeps addresses inside the 8192 bytes, so a read past 0x1FFF continues at 0.
		unsigned int address = (request[1] << 8 | request[2]) & 0x1FFF;
		unsigned int n = request[3];
		w.raw(bytes(request.begin(), request.begin() + 4));
		for (unsigned int i = 0; i < n; ++i)
			w.u8(memory_[(address + i) & 0x1FFF]);
		w.xor8();
		break;
	}
	case 0x07:
		w.raw(request);
		break;
	case 0x06: {
		unsigned int address = (request[1] << 8 | request[2]) & 0x1FFF;
		unsigned int n = request[3];
		// The 5 extra bytes are command, two address bytes, count and checksum; a write of any
		// other length changes nothing.
		if (request.size() != n + 5)
			return {};
		for (unsigned int i = 0; i < n; ++i)
			memory_[(address + i) & 0x1FFF] = request[4 + i];
		w.raw(bytes(request.begin(), request.begin() + 4)).xor8();
		break;
	}
	case 0x08:
	case 0x09: {
		// 0x08 starts over at the first dive and 0x09 goes on from there. With two dives, 08 09 09
		// yields the first, the second and then an empty packet that marks the end.
		if (request[0] == 0x08)
			next_dive_ = 0;
		if (next_dive_ >= dives_.size()) {
			w.raw(vyper_dive_packet(request[0], {}));
			break;
		}
		bytes dive = dives_[next_dive_++];
		// The dive travels last byte first. Reversing works on a copy, so the stored dive can be
		// sent again.
		std::reverse(dive.begin(), dive.end());
		for (size_t i = 0; i < dive.size(); i += 32) {
			// A dive of 70 bytes goes out as packets of 32, 32 and 6, each with its own header and
			// checksum.
			size_t n = std::min<size_t>(32, dive.size() - i);
			w.raw(vyper_dive_packet(request[0], bytes(dive.begin() + i, dive.begin() + i + n)));
		}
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

} // namespace dcsim
