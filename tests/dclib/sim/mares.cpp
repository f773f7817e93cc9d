/*
 * Plays the dive computer's side of two read protocols and builds the dive bytes they serve. Each
 * device class registers its answer method on the serial line, so a written command runs through
 * it and the returned bytes are the reply; both refuse a command with an empty result. The
 * builders turn dive fields into bytes, and the two lay_out functions place finished dives in a
 * ring of the memory image and store its end pointer.
 */
#include "sim/mares.h"

namespace dcsim
{

namespace
{

unsigned int le32(const bytes &data, size_t offset)
{
	return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 |
	       static_cast<unsigned int>(data[offset + 3]) << 24;
}

} // namespace

IconHdDevice::IconHdDevice(SimSerial &line, const std::string &name, size_t memsize)
    : memory_(memsize, 0xFF), version_(140, 0)
{
	// Bytes the driver does not interpret, so that the whole block shows in the vendor event.
	for (size_t i = 0; i < version_.size(); ++i)
		version_[i] = static_cast<unsigned char>(i);
	ByteWriter w(version_.size());
	w.raw(version_).seek(70).text(name, 16);
	version_ = w.data();
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes IconHdDevice::answer(const bytes &written)
{
	// A read takes two writes: E7 42 sets params_ and gets just the acknowledge, then the next
	// write is taken as parameters whatever it holds. The flag drops before the size check, so a
	// malformed block also ends the pending read.
	if (params_) {
		params_ = false;
		if (written.size() != 8)
			return {};
		unsigned int address = le32(written, 0), length = le32(written, 4);
		reads_.emplace_back(address, length);
		// Refused reads are already logged here. Subtracting avoids overflow in address + length:
		// with 0x100 bytes of memory, address 0xF0 and length 0x20 fail because 0x10 bytes are
		// left.
		if (address > memory_.size() || length > memory_.size() - address)
			return {};
		bytes out(memory_.begin() + address, memory_.begin() + address + length);
		out.push_back(end_);
		return out;
	}
	if (written == bytes{0xC2, 0x67}) {
		bytes out{ack_};
		out.insert(out.end(), version_.begin(), version_.end());
		out.push_back(end_);
		return out;
	}
	if (written == bytes{0xE7, 0x42}) {
		params_ = true;
		return {ack_};
	}
	return {};
}

void IconHdDevice::poke32(unsigned int address, unsigned int value)
{
	for (unsigned int i = 0; i < 4; ++i)
		memory_[address + i] = (value >> (8 * i)) & 0xFF;
}

// start must lie inside the ring, as the wrap is tested after each step. With a ring from 0x100 to
// 0x110 and start 0x10E, a 4-byte dive fills 0x10E, 0x10F, 0x100 and 0x101, and the pointer
// becomes 0x102.
unsigned int IconHdDevice::lay_out(unsigned int begin, unsigned int end, unsigned int start,
				   const std::vector<bytes> &dives)
{
	unsigned int address = start;
	for (const bytes &dive : dives) {
		for (unsigned char b : dive) {
			memory_[address] = b;
			if (++address == end)
				address = begin;
		}
	}
	poke32(0x2001, address);
	return address;
}

bytes iconhd_date(const IconHdHeader &header)
{
	ByteWriter w;
	for (unsigned int word : header.date)
		w.u16le(word);
	return w;
}

bytes iconhd_header(IconHdKind kind, const IconHdHeader &h)
{
	// p shifts the shared field offsets: a scuba dive's maximum depth is at 4 in Ordinary, behind
	// type and count, but at 0 in Smart, where those two come last.
	struct Place {
		size_t size, type, nsamples, date, p;
	};
	Place at;
	switch (kind) {
	case IconHdKind::Ordinary:
		at = {92, 0, 2, 6, 4};
		break;
	case IconHdKind::NetReady:
		at = {128, 0, 2, 6, 4};
		break;
	case IconHdKind::Smart:
		at = {92, 90, 88, 2, 0};
		break;
	case IconHdKind::SmartFreedive:
		at = {46, 44, 42, 32, 0};
		break;
	case IconHdKind::Apnea:
	default:
		at = {80, 76, 74, 64, 0};
		break;
	}
	ByteWriter w(at.size);
	w.seek(at.type).u16le(h.type).seek(at.nsamples).u16le(h.nsamples).seek(at.date).raw(iconhd_date(h));
	const size_t p = at.p;
	if (kind == IconHdKind::Apnea) {
		w.seek(p + 28).u16le(h.settings).seek(p + 36).u32le(h.divetime);
		w.seek(p + 56)
		    .u16le(h.atmospheric)
		    .u16le(h.maxdepth)
		    .u16le(h.tmin & 0xFFFF)
		    .u16le(h.tmax & 0xFFFF);
	} else if ((h.type & 3) == 3) {
		// SmartFreedive needs this branch, which ends at byte 32 where its date starts; the scuba
		// offsets run past its 46 bytes.
		w.seek(p + 8).u16le(h.settings);
		w.seek(p + 24)
		    .u16le(h.atmospheric)
		    .u16le(h.maxdepth)
		    .u16le(h.tmin & 0xFFFF)
		    .u16le(h.tmax & 0xFFFF);
	} else {
		w.seek(p).u16le(h.maxdepth).seek(p + 12).u16le(h.settings).seek(p + 34).u16le(h.atmospheric);
		w.seek(p + 66).u16le(h.tmin & 0xFFFF).u16le(h.tmax & 0xFFFF);
		for (size_t i = 0; i < h.gasmixes.size() && i < 3; ++i)
			w.seek(p + 16 + 4 * i).u8(h.gasmixes[i].first).u8(h.gasmixes[i].second ? 0x80 : 0x00);
		// Tanks need the 128-byte layout: with p at 4 the first pressure pair starts at 92 and the
		// third tank ends at 124.
		for (size_t i = 0; i < h.tanks.size() && i < 3; ++i) {
			w.seek(p + 88 + 4 * i).u16le(h.tanks[i].begin).u16le(h.tanks[i].end);
			w.seek(p + 100 + 8 * i).u16le(h.tanks[i].volume).u16le(h.tanks[i].workpressure);
		}
	}
	return w;
}

bytes iconhd_dive(IconHdKind kind, const IconHdHeader &header, const bytes &samples)
{
	bytes head = iconhd_header(kind, header);
	// The length counts its own 4 bytes: 80 sample bytes and a 92-byte header give 176.
	return ByteWriter().u32le(4 + samples.size() + head.size()).raw(samples).raw(head);
}

namespace
{

unsigned char sum8(const bytes &data)
{
	unsigned char sum = 0;
	for (unsigned char b : data)
		sum = static_cast<unsigned char>(sum + b);
	return sum;
}

} // namespace

MaresMemoryServer::MaresMemoryServer(SimSerial &line, const bytes &memory) : memory_(memory)
{
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes MaresMemoryServer::answer(const bytes &written)
{
	if (written.size() != 12 || written.front() != '<' || written.back() != '>')
		return {};
	const bytes raw = hex(std::string(written.begin() + 1, written.begin() + 9));
	// Rebuilding the frame from the decoded bytes checks the sum as well: address 0x1234 with
	// count 0x20 must arrive as 5134122092 between the brackets.
	if (raw[0] != 0x51 || mares_frame(raw) != written)
		return {};
	const unsigned int address = raw[1] | raw[2] << 8, length = raw[3];
	reads_.emplace_back(address, length);
	if (address > memory_.size() || length > memory_.size() - address)
		return {};
	bytes out = mares_frame(bytes(memory_.begin() + address, memory_.begin() + address + length));
	// The index also counts requests refused for their range. The echo is put in front afterwards,
	// so tamper sees the answer frame alone.
	if (tamper)
		tamper(out, static_cast<unsigned int>(reads_.size() - 1));
	if (echo) {
		bytes copy(written);
		if (echo_tamper)
			echo_tamper(copy);
		out.insert(out.begin(), copy.begin(), copy.end());
	}
	return out;
}

bytes mares_frame(const bytes &raw)
{
	const bytes digits = ascii(to_hex(raw));
	bytes out{'<'};
	out.insert(out.end(), digits.begin(), digits.end());
	// The sum is taken over the digit characters, not the raw bytes: 0x51 gives 0x35 + 0x31 =
	// 0x66.
	const bytes sum = ascii(to_hex(bytes{sum8(digits)}));
	out.insert(out.end(), sum.begin(), sum.end());
	out.push_back('>');
	return out;
}

bytes nemo_dive(unsigned int mode, unsigned int nsamples, unsigned int samplesize, unsigned int header,
		const bytes &date, const bytes &tank)
{
	ByteWriter w;
	w.u16le(2 + nsamples * samplesize + header + static_cast<unsigned int>(tank.size()));
	for (unsigned int i = 0; i < nsamples * samplesize; ++i)
		w.u8((i * 7 + mode) & 0x7F);
	const size_t at = w.pos();
	w.fill(header, 0x00);
	// date must be 5 bytes to fill the gap before the count. The mode byte ends the header, which
	// leaves the writer where the tank block belongs.
	w.seek(at + header - 8).raw(date).seek(at + header - 3).u16le(nsamples).u8(mode);
	w.raw(tank);
	return w.data();
}

unsigned int nemo_lay_out(bytes &memory, unsigned int begin, unsigned int end, unsigned int start,
			  const std::vector<bytes> &dives)
{
	unsigned int at = start;
	for (const auto &dive : dives) {
		for (unsigned char b : dive) {
			memory[at] = b;
			at = at + 1 == end ? begin : at + 1;
		}
	}
	memory[0x6B] = at & 0xFF;
	memory[0x6C] = (at >> 8) & 0xFF;
	return at;
}

bytes nemo_packet(const bytes &first, const bytes &second)
{
	bytes out(first);
	out.push_back(sum8(first));
	out.insert(out.end(), second.begin(), second.end());
	out.push_back(sum8(second));
	return out;
}

bytes nemo_stream(const bytes &memory)
{
	bytes out(20, 0xEE);
	// A tail shorter than 32 bytes is not sent. Each block becomes 66 bytes, so 16384 bytes give
	// 20 + 512 * 66 = 33812.
	for (size_t at = 0; at + 32 <= memory.size(); at += 32) {
		const bytes block(memory.begin() + at, memory.begin() + at + 32);
		const bytes packet = nemo_packet(block, block);
		out.insert(out.end(), packet.begin(), packet.end());
	}
	return out;
}

} // namespace dcsim
