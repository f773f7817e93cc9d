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
	if (params_) {
		params_ = false;
		if (written.size() != 8)
			return {};
		unsigned int address = le32(written, 0), length = le32(written, 4);
		reads_.emplace_back(address, length);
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
	return ByteWriter().u32le(4 + samples.size() + head.size()).raw(samples).raw(head);
}

} // namespace dcsim
