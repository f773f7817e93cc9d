#ifndef TESTS_CORE_DOWNLOAD_HW_DIVES_H
#define TESTS_CORE_DOWNLOAD_HW_DIVES_H

// Dives of Heinrichs Weikamp computers laid out from their own formats, for downloads from the
// simulated computers.
#include "core/dive.h"
#include "core/divelist.h"
#include "core/download/dclib-import.h"
#include "core/timeconv.h"
#include "sim/bytes.h"
#include "sim/hwostc3.h"

#include <algorithm>
#include <map>
#include <stdio.h>
#include <string>
#include <vector>

namespace hwdives
{

using dcsim::bytes;
using dcsim::ByteWriter;

struct When {
	unsigned int year, month, day, hour, minute;
};

// A profile of n samples down to depth and up again.
inline std::vector<unsigned int> profile(unsigned int depth, unsigned int n = 12)
{
	std::vector<unsigned int> out;
	for (unsigned int i = 0; i < n; ++i)
		out.push_back(depth * (i < n / 2 ? i + 1 : n - i) / (n / 2));
	return out;
}

// An OSTC3-family dive, layout 0x23 (the header holds the end of the dive): 256-byte header, five
// bytes of sample set-up without extra fields, one depth sample every 10 s, end marker. A sample
// with an entry in `events` carries those bytes (the event bytes and what they announce) after
// its depth.
inline bytes ostc3_dive(When end, unsigned int number, const std::vector<unsigned int> &depths,
			const std::map<size_t, bytes> &events = {})
{
	ByteWriter w(256, 0);
	w.seek(8).u8(0x23);
	w.seek(12).u8(end.year - 2000).u8(end.month).u8(end.day).u8(end.hour).u8(end.minute);
	unsigned int deepest = 0;
	for (unsigned int d : depths)
		deepest = std::max(deepest, d);
	w.seek(17).u16le(deepest);
	w.seek(19).u16le(depths.size() / 6).u8(depths.size() % 6 * 10);
	w.seek(24).u16le(1013);
	w.seek(28).u8(21).u8(0).u8(0).u8(1);
	w.seek(48).u8(3).u8(10);
	w.seek(50).u16le(3900);
	w.seek(59).u8(0xFF);
	w.seek(70).u8(0);
	w.seek(75).u16le(depths.size() * 10);
	w.seek(80).u16le(number);
	bytes out = w;
	for (unsigned char b : {0, 0, 0, 10, 0})
		out.push_back(b);
	for (size_t i = 0; i < depths.size(); i++) {
		out.push_back(depths[i] & 0xFF);
		out.push_back(depths[i] >> 8);
		auto extra = events.find(i);
		if (extra == events.end()) {
			out.push_back(0);
			continue;
		}
		out.push_back(0x80 | extra->second.size());
		out.insert(out.end(), extra->second.begin(), extra->second.end());
	}
	out.push_back(0xFD);
	out.push_back(0xFD);
	// The logbook entry's profile length counts from byte 253.
	bytes length = ByteWriter().u24le(out.size() - 253);
	std::copy(length.begin(), length.end(), out.begin() + 9);
	return out;
}

inline void add_ostc3_dive(dcsim::HwSim &sim, unsigned int index, const bytes &dive)
{
	std::copy(dive.begin(), dive.begin() + 256, sim.full.begin() + index * 256);
	ByteWriter entry(16, 0);
	entry.raw(bytes(dive.begin() + 9, dive.begin() + 12))
	    .raw(bytes(dive.begin() + 12, dive.begin() + 17));
	entry.seek(13).raw(bytes(dive.begin() + 80, dive.begin() + 82));
	std::copy(entry.data().begin(), entry.data().end(), sim.compact.begin() + index * 16);
	sim.dives[index] = dive;
}

// The start times of the dives in the download table (or another) as "YYYY-MM-DD hh:mm", in the
// order they came.
inline std::vector<std::string> download_starts(const struct dive_table *table = &downloadTable)
{
	std::vector<std::string> out;
	for (int i = 0; i < table->nr; i++) {
		struct tm tm;
		utc_mkdate(table->dives[i]->when, &tm);
		char text[32];
		snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d", tm.tm_year, tm.tm_mon + 1,
			 tm.tm_mday, tm.tm_hour, tm.tm_min);
		out.push_back(text);
	}
	return out;
}

} // namespace hwdives

#endif
