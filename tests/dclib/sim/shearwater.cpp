/*
 * Builds the wire format and the stored data that the simulated computer serves. slip_encode() and
 * reply_frame() wrap replies, compress() produces the blocks of a compressed download, and
 * petrel_dive() and manifest() make the contents that fill_petrel() loads into a simulator.
 */
#include "sim/shearwater.h"

namespace dcsim
{

bytes slip_encode(const bytes &packet)
{
	bytes out;
	for (unsigned char c : packet) {
		// 0xC0 ends a frame, so it can't appear inside one, and the escape byte must be escaped
		// too: 01 C0 DB becomes 01 DB DC DB DD C0.
		if (c == 0xC0) {
			out.push_back(0xDB);
			out.push_back(0xDC);
		} else if (c == 0xDB) {
			out.push_back(0xDB);
			out.push_back(0xDD);
		} else {
			out.push_back(c);
		}
	}
	out.push_back(0xC0);
	return out;
}

// Expects the frame without its closing 0xC0. An unknown escape yields its second byte, and a lone
// 0xDB at the end is kept.
bytes slip_decode(const bytes &frame)
{
	bytes out;
	for (size_t i = 0; i < frame.size(); ++i) {
		if (frame[i] == 0xDB && i + 1 < frame.size()) {
			++i;
			out.push_back(frame[i] == 0xDC ? 0xC0 : frame[i] == 0xDD ? 0xDB : frame[i]);
		} else {
			out.push_back(frame[i]);
		}
	}
	return out;
}

bytes reply_frame(const bytes &payload)
{
	// The length counts the zero byte after it as well, so a payload of 2 bytes gives 3.
	bytes packet = {0x01, 0xFF, (unsigned char)(payload.size() + 1), 0x00};
	packet.insert(packet.end(), payload.begin(), payload.end());
	return slip_encode(packet);
}

std::vector<bytes> compress(const bytes &dive)
{
	bytes x = dive;
	// Runs from the end so that x[i - 32] still holds its original value when it is used.
	for (size_t i = x.size(); i-- > 32;)
		x[i] ^= x[i - 32];

	std::vector<unsigned int> codes;
	for (size_t i = 0; i < x.size();) {
		if (x[i] != 0) {
			codes.push_back(0x100 | x[i]);
			++i;
			continue;
		}
		size_t run = 0;
		// Runs stop at 255 and continue in another code: 300 zeros become 255 and 45. A run is at
		// least 1 long, which leaves code 0 free to mean the end.
		while (i + run < x.size() && x[i + run] == 0 && run < 255)
			++run;
		codes.push_back((unsigned int)run);
		i += run;
	}
	codes.push_back(0);
	while (codes.size() % 8)
		codes.push_back(0);

	bytes bits((codes.size() * 9) / 8, 0);
	// Bits go in from the top: code 0x141 fills one byte with 0xA0 and sets the high bit of the
	// next.
	size_t bit = 0;
	for (unsigned int code : codes)
		for (int b = 8; b >= 0; --b, ++bit)
			if (code & (1u << b))
				bits[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));

	std::vector<bytes> blocks;
	for (size_t i = 0; i < bits.size(); i += 243)
		blocks.emplace_back(bits.begin() + i, bits.begin() + std::min(bits.size(), i + 243));
	return blocks;
}

bytes pack_codes(const std::vector<unsigned int> &codes)
{
	bytes out((codes.size() * 9 + 7) / 8, 0);
	size_t bit = 0;
	for (unsigned int code : codes)
		for (int b = 8; b >= 0; --b, ++bit)
			if (code & (1u << b))
				out[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));
	return out;
}

bytes petrel_dive(unsigned int stamp, size_t length)
{
	ByteWriter w(length, 0);
	w.seek(0).u16be(0xFFFF).u16be(stamp & 0xFFFF);
	w.seek(12).u32be(stamp);
	for (size_t i = 40; i < length; ++i)
		if (i % 97 < 60)
			w.seek(i).u8((unsigned int)((i * 7 + stamp) & 0xFF));
	for (size_t i = 300; i + 32 < length && i < 700; ++i)
		w.seek(i).u8(0xC0); // repeats every 32 bytes: zeros after the XOR layer
	return w.data();
}

bytes manifest(const std::vector<std::pair<unsigned int, unsigned int>> &records)
{
	// Room for 1536 / 32 = 48 records, the page size fill_petrel() splits by.
	ByteWriter w(1536, 0);
	for (size_t i = 0; i < records.size(); ++i)
		w.seek(i * 32)
		    .u16be(0xA5C4)
		    .u16be(0)
		    .u32be(records[i].first)
		    .seek(i * 32 + 20)
		    .u32be(records[i].second);
	return w.data();
}

void fill_petrel(ShearwaterSim &computer, unsigned int count, std::vector<bytes> *expected)
{
	std::vector<std::pair<unsigned int, unsigned int>> records;
	for (unsigned int i = 0; i < count; ++i) {
		// With count 3 the stamps are 1003, 1002, 1001. The manifest carries the full address,
		// while the dive is stored under the address less 0x40000000, which is the one a download
		// must ask for.
		unsigned int stamp = 1000 + count - i;
		unsigned int address = 0x40000000 + 0x10000 * (i + 1);
		bytes dive = petrel_dive(stamp, 600 + 37 * i);
		computer.dives[address - 0x40000000] = dive;
		records.push_back({stamp, address});
		if (expected)
			expected->push_back(dive);
	}
	computer.manifests.clear();
	// The i == 0 test produces one blank page even without dives.
	for (size_t i = 0; i < records.size() || i == 0; i += 48) {
		std::vector<std::pair<unsigned int, unsigned int>> page(
		    records.begin() + i, records.begin() + std::min(records.size(), i + 48));
		computer.manifests.push_back(manifest(page));
	}
	// When the last page is full, a blank one follows; otherwise the simulator would repeat the
	// full page for further requests. 96 dives give three pages, 50 give two.
	if (count % 48 == 0 && count)
		computer.manifests.push_back(manifest({}));
}

bytes stamp_bytes(unsigned int stamp)
{
	return ByteWriter().u32be(stamp).data();
}

} // namespace dcsim
