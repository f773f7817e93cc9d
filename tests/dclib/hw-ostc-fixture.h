// The Heinrichs Weikamp parser tests' fixture: dive headers of every layout version laid out
// byte by byte, a parser over them, and the samples it hands out.
#ifndef TESTS_DCLIB_HW_OSTC_FIXTURE_H
#define TESTS_DCLIB_HW_OSTC_FIXTURE_H

#include "hw_ostc_parser.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/parserdump.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;

namespace ostc_fixture
{

// A dive header of one layout version with plain defaults; tests patch what they look at.
struct Dive {
	unsigned int version;
	// Filled with zeros first, so fields that neither the constructor nor a test writes read as 0.
	ByteWriter head;
	bytes samples;	   // records after the header (and, for 0x23/0x24, after the descriptors)
	bytes descriptors; // 0x23/0x24: 3 bytes each
	// Closes the record after the last sample; a test can replace it to build a differently ended
	// dive.
	bytes tail = hex("FD FD");

	// The header is 256 bytes from version 0x22 on, 47 for 0x20 and 57 for 0x21. The fields at
	// offsets 47 to 51 therefore exist in 0x21 but not in 0x20.
	explicit Dive(unsigned int v) : version(v), head(v >= 0x22 ? 256 : (v == 0x20 ? 47 : 57), 0)
	{
		if (v <= 0x21) {
			head.seek(0).u8(0xFA).u8(0xFA).u8(v);
			// Month, day, year, hour, minute; versions 0x23 and up put the year first instead.
			head.seek(3).u8(6).u8(15).u8(24).u8(10).u8(45); // end 2024-06-15 10:45
			head.seek(8).u16le(2500);			// 25 m
			head.seek(10).u16le(45).u8(30);			// 45:30
			head.seek(13).u16le(125);			// 12.5 °C
			head.seek(15).u16le(1013);
			head.seek(17).u16le(125); // desat 2:05
			// Two bytes per gas: i = 2 writes 23 and 2 at offset 23.
			for (unsigned int i = 0; i < 5; ++i)
				head.seek(19 + 2 * i).u8(21 + i).u8(i);
			head.seek(31).u8(1);
			head.seek(32).u8(1).u8(93);
			head.seek(34).u16le(3456);
			head.seek(36).u8(10); // interval
			head.seek(43).u8(102);
			head.seek(45).u16le(1200);
			if (v == 0x21) {
				head.seek(47).u16le(2730);
				head.seek(49).u8(30).u8(90).u8(0);
			}
		} else if (v == 0x22) {
			head.seek(8).u8(v);
			head.seek(9).u8(6).u8(15).u8(24).u8(10).u8(45);
			head.seek(14).u16le(2500);
			head.seek(16).u16le(45).u8(30);
			head.seek(19).u16le(125);
			head.seek(21).u16le(1013);
			head.seek(23).u16le(125);
			// Three gases of 21, 31 and 41; the second byte of each pair stays 0.
			for (unsigned int i = 0; i < 3; ++i)
				head.seek(25 + 2 * i).u8(21 + i * 10);
			head.seek(31).u8(2);
			head.seek(32).u8(2).u8(5);
			head.seek(34).u16le(3456);
			head.seek(36).u8(10);
			head.seek(43).u8(100);
			head.seek(45).u16le(1200);
			head.seek(47).u16le(2730);
			head.seek(49).u8(35).u8(75).u8(1);
		} else {
			head.seek(8).u8(v);
			head.seek(12).u8(24).u8(6).u8(15).u8(10).u8(45);
			head.seek(17).u16le(2500);
			head.seek(19).u16le(45).u8(30);
			head.seek(22).u16le(125);
			head.seek(24).u16le(1013);
			head.seek(26).u16le(125);
			// Four bytes per gas: i = 1 writes 31, 5, 0, 1 at offset 32, the only entry whose last
			// byte is set.
			for (unsigned int i = 0; i < 5; ++i)
				head.seek(28 + 4 * i).u8(21 + i * 10).u8(i * 5).u8(0).u8(i == 1 ? 1 : 0);
			head.seek(48).u8(3).u8(10);
			head.seek(50).u16le(3900);
			head.seek(53).u16le(12); // CNS 12 %
			head.seek(59).u8(0xFF);	 // no battery percentage
			head.seek(70).u8(3);	 // salt water
			head.seek(73).u16le(1200);
			head.seek(75).u16le(2730);
			head.seek(77).u8(30).u8(85).u8(1);
		}
	}

	// Appends a record of depth, length and payload: depth 1000 with two bytes gives E8 03 02 and
	// then the two. Payloads must stay below 128 bytes, since bit 7 of the length marks events.
	// Returns the dive so that calls can be chained.
	Dive &sample(unsigned int depth, const bytes &rest)
	{
		ByteWriter w;
		w.u16le(depth).u8(rest.size()).raw(rest);
		samples.insert(samples.end(), w.data().begin(), w.data().end());
		return *this;
	}
	// A record with event bytes: the length byte has bit 7 set.
	Dive &event_sample(unsigned int depth, const bytes &rest)
	{
		ByteWriter w;
		w.u16le(depth).u8(0x80 | rest.size()).raw(rest);
		samples.insert(samples.end(), w.data().begin(), w.data().end());
		return *this;
	}
	// Describes one kind of extra sample data. Older layouts pack it into one header byte, so size
	// 2 and divisor 6 give 0x26; there both must fit in four bits, and the type picks the byte
	// from offset 37 on.
	Dive &descriptor(unsigned int type, unsigned int size, unsigned int divisor)
	{
		if (version >= 0x23)
			descriptors.insert(descriptors.end(), {(unsigned char)type, (unsigned char)size,
							       (unsigned char)divisor});
		else
			head.seek(37 + type).u8((size << 4) | divisor);
		return *this;
	}

	// Joins the parts in the order the parser reads them: header, descriptor block, samples, end
	// marker.
	bytes data() const
	{
		bytes out = head.data();
		if (version >= 0x23) {
			// The last of these five bytes is the number of descriptors, so six descriptor bytes
			// give 2. The block is written even when there are none.
			bytes extra = {0, 0, 0, 10, (unsigned char)(descriptors.size() / 3)};
			out.insert(out.end(), extra.begin(), extra.end());
			out.insert(out.end(), descriptors.begin(), descriptors.end());
		}
		out.insert(out.end(), samples.begin(), samples.end());
		out.insert(out.end(), tail.begin(), tail.end());
		return out;
	}
};

// Owns a parser together with the context and bytes it works on.
struct Parsed {
	dcsim::Context ctx;
	dc_parser_t *parser = nullptr;
	// A copy of the dive, because the parser is given a pointer into it. The destructor body
	// destroys the parser before the members go.
	bytes data;

	Parsed(const bytes &dive, unsigned int hwos, unsigned int model = 0, unsigned int serial = 4321)
	    : data(dive)
	{
		// A non-zero hwos picks the OSTC3 parser, the only one of the two that is given the model.
		dc_status_t rc = hwos ? hw_ostc3_parser_create(&parser, ctx, serial, model)
				      : hw_ostc_parser_create(&parser, ctx, serial, 0);
		EXPECT_EQ(rc, DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_parser_set_data(parser, data.data(), data.size()), DC_STATUS_SUCCESS);
	}
	// Chooses the parser from the layout: version 0x22 and up go to the OSTC3 one.
	explicit Parsed(const Dive &dive, unsigned int model = 0)
	    : Parsed(dive.data(), dive.version >= 0x22, model)
	{
	}
	~Parsed() { dc_parser_destroy(parser); }

	std::string dump() { return dcsim::dump_parser(parser); }
	bool error(const std::string &message) const { return ctx.logged(DC_LOGLEVEL_ERROR, message); }
};

struct Sample {
	dc_sample_type_t type;
	dc_sample_value_t value;
};

// Sample callback that appends to the vector passed as userdata; with null the samples are
// dropped.
inline void collect(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	if (userdata)
		static_cast<std::vector<Sample> *>(userdata)->push_back({type, value});
}

// Picks the samples of one type and keeps their order.
inline std::vector<Sample> of_type(const std::vector<Sample> &all, dc_sample_type_t type)
{
	std::vector<Sample> out;
	for (const auto &s : all)
		if (s.type == type)
			out.push_back(s);
	return out;
}

} // namespace ostc_fixture

#endif
