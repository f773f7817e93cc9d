// Heinrichs Weikamp dive records laid out byte by byte from the computers' formats: the OSTC
// (versions 0x20, 0x21), the Frog (0x22) and the OSTC3 family (0x23, 0x24). Each header holds a
// dive that ended on 2024-06-15 at 10:45 after 40:30 minutes (0x24 stores the start instead),
// 18.50 m deep, 17.5 °C, in salt water; tests patch what they look at.
#ifndef TESTS_CORE_OSTC_RECORDS_H
#define TESTS_CORE_OSTC_RECORDS_H

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace ostc
{

using bytes = std::vector<unsigned char>;

struct Record {
	unsigned int version;
	bytes head;
	bytes descriptors; // 0x23/0x24: 3 bytes each, after the header
	bytes samples;
	bool marker = true; // ends with FD FD

	explicit Record(unsigned int v) : version(v), head(v >= 0x22 ? 256 : (v == 0x20 ? 47 : 57), 0)
	{
		if (v <= 0x21) {
			put(0, {0xFA, 0xFA, v});
			put(3, {6, 15, 24, 10, 45}); // month, day, year, hour, minute
			put16(8, 1850);		     // cm
			put16(10, 40);
			put(12, {30});
			put16(13, 175); // 0.1 °C
			put16(15, 1013);
			put16(17, 125);
			const unsigned int mixes[5][2] = {{21, 0}, {32, 0}, {50, 0}, {100, 0}, {18, 35}};
			for (unsigned int i = 0; i < 5; ++i)
				put(19 + 2 * i, {mixes[i][0], mixes[i][1]});
			put(31, {1}); // first gas
			put(32, {1, 93});
			put16(34, 3456);
			put(36, {10}); // sample interval
			put(43, {103});
			put16(45, 1200);
			if (v == 0x21) {
				put16(47, 2430);
				put(49, {30, 90, 0});
			}
		} else if (v == 0x22) {
			put(8, {v});
			put(9, {6, 15, 24, 10, 45});
			put16(14, 1850);
			put16(16, 40);
			put(18, {30});
			put16(19, 175);
			put16(21, 1013);
			put16(23, 125);
			put(25, {21, 0, 32, 0, 50});
			put(31, {1});
			put(32, {2, 5});
			put16(34, 3456);
			put(36, {10});
			put(43, {103});
			put16(45, 1200);
			put16(47, 2430);
			put(49, {35, 75, 1});
		} else {
			put(8, {v});
			put(12, {24, 6, 15, 10, 45}); // year, month, day, hour, minute
			put16(17, 1850);
			put16(19, 40);
			put(21, {30});
			put16(22, 175);
			put16(24, 1013);
			put16(26, 125);
			const unsigned int mixes[5][2] = {{21, 0}, {32, 0}, {50, 0}, {100, 0}, {18, 35}};
			for (unsigned int i = 0; i < 5; ++i)
				put(28 + 4 * i, {mixes[i][0], mixes[i][1], 0, i == 0 ? 1u : 0u});
			put(48, {3, 10});
			put16(50, 3900);
			put16(53, 12); // CNS %
			put(59, {0xFF});
			put(70, {3}); // salt water
			put16(73, 1200);
			put16(75, 2430);
			put(77, {30, 85, 1});
		}
	}

	Record &put(size_t at, std::initializer_list<unsigned int> values)
	{
		for (unsigned int value : values)
			head.at(at++) = (unsigned char)value;
		return *this;
	}
	Record &put16(size_t at, unsigned int value) { return put(at, {value & 0xFF, value >> 8}); }

	// A sample: depth as stored, then its payload (events first when with_events).
	Record &sample(unsigned int depth, const bytes &rest = {}, bool with_events = false)
	{
		samples.push_back((unsigned char)(depth & 0xFF));
		samples.push_back((unsigned char)(depth >> 8));
		samples.push_back((unsigned char)((with_events ? 0x80 : 0) | rest.size()));
		samples.insert(samples.end(), rest.begin(), rest.end());
		return *this;
	}
	// A field every divisor-th sample: type 0 temperature, 1 deco, 3 ppO2, 5 CNS.
	Record &descriptor(unsigned int type, unsigned int size, unsigned int divisor)
	{
		if (version >= 0x23)
			descriptors.insert(descriptors.end(), {(unsigned char)type, (unsigned char)size,
							       (unsigned char)divisor});
		else
			head.at(37 + type) = (unsigned char)(size << 4 | divisor);
		return *this;
	}

	bytes data() const
	{
		bytes out = head;
		if (version >= 0x23) {
			bytes extra = {0, 0, 0, 10, (unsigned char)(descriptors.size() / 3)};
			out.insert(out.end(), extra.begin(), extra.end());
			out.insert(out.end(), descriptors.begin(), descriptors.end());
		}
		out.insert(out.end(), samples.begin(), samples.end());
		if (marker)
			out.insert(out.end(), {0xFD, 0xFD});
		return out;
	}
};

// The depth in millimetres that a stored sample depth means in salt water (density 1030).
inline long depth_mm(unsigned int stored)
{
	double metres = stored * 100000.0 / 1000.0 / (103 * 9.80665 * 10.0);
	return std::lrint(metres * 1000);
}

// An OSTC Tools file: the fixed header with dive number and serial, then the record at 456.
inline bytes tools_file(const bytes &record, unsigned int number, unsigned int serial)
{
	bytes out(456, 0);
	out[258] = (unsigned char)(number & 0xFF);
	out[259] = (unsigned char)(number >> 8);
	out[265] = (unsigned char)(serial & 0xFF);
	out[266] = (unsigned char)(serial >> 8);
	out.insert(out.end(), record.begin(), record.end());
	return out;
}

} // namespace ostc

#endif
