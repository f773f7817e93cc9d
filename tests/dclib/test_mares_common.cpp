// Cutting Mares Nemo, Puck and Darwin memory images into dives, without a device.
#include "mares_common.h"

#include "sim/context.h"
#include "sim/mares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;

namespace
{

struct Cut {
	bytes data;
	bytes fingerprint;
};

struct Collector {
	std::vector<Cut> dives;
	size_t stop_after = 0; // 0: never stop
	static int add(const unsigned char *data, unsigned int size, const unsigned char *fp,
		       unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Collector *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		return self->stop_after == 0 || self->dives.size() < self->stop_after;
	}
};

bytes date(unsigned int day)
{
	return {24, 5, static_cast<unsigned char>(day), 10, 30};
}

const bytes TANK12 = hex("10 27 FF FF 00 00 00 00 00 AA BB CC");
const bytes TANK7 = hex("C8 00 00 00 AA BB CC");

bytes cat(bytes a, const bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// A Nemo image: model byte 0x00, dives from 0x3380 so that they wrap at the ring's end 0x3400.
struct NemoImage {
	bytes memory = bytes(0x4000, 0xFF);
	bytes ordinary = dcsim::nemo_dive(0, 10, 2, 53, date(1));
	bytes tanked = dcsim::nemo_dive(1, 4, 5, 53, date(2), TANK12);
	bytes freedive = dcsim::nemo_dive(2, 2, 6, 28, date(3)); // 2 sessions
	bytes sessions = hex("0A 00 14 00 00 00 1E 00 00 00");

	NemoImage()
	{
		memory[1] = 0x00;
		dcsim::nemo_lay_out(memory, 0x70, 0x3400, 0x3380, {ordinary, tanked, freedive});
		std::copy(sessions.begin(), sessions.end(), memory.begin() + 0x3400);
	}
};

} // namespace

TEST(MaresCommonExtract, CutsNemoDivesNewestFirstAcrossTheRingEnd)
{
	NemoImage image;
	ASSERT_EQ(image.ordinary.size(), 75u);
	ASSERT_EQ(image.tanked.size(), 2 + 20 + 53 + 12u);

	dcsim::Context ctx;
	Collector got;
	EXPECT_EQ(mares_common_extract_dives(ctx, &mares_nemo_layout, nullptr, image.memory.data(),
					     Collector::add, &got),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(got.dives.size(), 3u);
	// The newest freedive dive carries the profiles of its sessions.
	EXPECT_EQ(got.dives[0].data, cat(image.freedive, image.sessions));
	EXPECT_EQ(got.dives[1].data, image.tanked);
	EXPECT_EQ(got.dives[2].data, image.ordinary);
	EXPECT_EQ(got.dives[0].fingerprint, date(3));
	EXPECT_EQ(got.dives[1].fingerprint, date(2));
	EXPECT_EQ(got.dives[2].fingerprint, date(1));
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());

	// A known fingerprint stops the walk, and so does the callback.
	Collector known;
	const bytes fp = date(2);
	EXPECT_EQ(mares_common_extract_dives(ctx, &mares_nemo_layout, fp.data(), image.memory.data(),
					     Collector::add, &known),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(known.dives.size(), 1u);
	Collector one;
	one.stop_after = 1;
	EXPECT_EQ(mares_common_extract_dives(ctx, &mares_nemo_layout, nullptr, image.memory.data(),
					     Collector::add, &one),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(one.dives.size(), 1u);
	EXPECT_EQ(mares_common_extract_dives(ctx, &mares_nemo_layout, nullptr, image.memory.data(), nullptr,
					     nullptr),
		  DC_STATUS_SUCCESS);
}

TEST(MaresCommonExtract, PuckModelsUseTheirFreediveCodeAndTankBlocks)
{
	// Puck Air: 7-byte tank blocks with 3-byte samples; mode 3 is a freedive, mode 2 an ordinary dive.
	bytes memory(0x8000, 0xFF);
	memory[1] = 0x13;
	const bytes gauge = dcsim::nemo_dive(2, 3, 2, 53, date(4));
	const bytes air = dcsim::nemo_dive(0, 5, 3, 53, date(5), TANK7);
	dcsim::nemo_lay_out(memory, 0x70, 0x8000, 0x70, {gauge, air});
	Collector got;
	EXPECT_EQ(mares_common_extract_dives(nullptr, &mares_nemoair_layout, nullptr, memory.data(),
					     Collector::add, &got),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(got.dives.size(), 2u);
	EXPECT_EQ(got.dives[0].data, air);
	EXPECT_EQ(got.dives[1].data, gauge);
}

TEST(MaresCommonExtract, DamagedImages)
{
	struct Case {
		const char *name;
		unsigned char model;
		const mares_common_layout_t *layout;
		std::function<void(bytes &)> spoil;
		dc_status_t status;
		const char *error; // empty: none logged, walk ends quietly
		size_t dives;
	};
	// A dive that fails a check still goes out with a warning, for the parser to judge, and the
	// walk goes on with the older dives.
	const auto warned = [](const char *error) {
		return std::string(error).rfind("Ringbuffer", 0) == 0 ? DC_LOGLEVEL_ERROR
								      : DC_LOGLEVEL_WARNING;
	};
	const Case cases[] = {
	    {"end pointer below the ring", 0x00, &mares_nemo_layout,
	     [](bytes &m) { m[0x6B] = 0x6F, m[0x6C] = 0x00; }, DC_STATUS_DATAFORMAT,
	     "Ringbuffer pointer out of range (0x006f).", 0},
	    {"end pointer at the ring's end", 0x00, &mares_nemo_layout,
	     [](bytes &m) { m[0x6B] = 0x00, m[0x6C] = 0x34; }, DC_STATUS_DATAFORMAT,
	     "Ringbuffer pointer out of range (0x3400).", 0},
	    {"stored length wrong", 0x00, &mares_nemo_layout, [](bytes &m) { m[0x1F0] = 0x50; },
	     DC_STATUS_SUCCESS, "Calculated and stored size are not equal (80 75).", 2},
	    {"freedive on a Puck without session area", 0x07, &mares_puck_layout,
	     [](bytes &m) { m[0x1F0 + 75 + 42 - 1] = 3; }, DC_STATUS_SUCCESS,
	     "Unexpected number of freedive sessions (0 2).", 2},
	    {"missing session ends", 0x00, &mares_nemo_layout,
	     [](bytes &m) { std::fill(m.begin() + 0x3400, m.end(), 0x11); }, DC_STATUS_SUCCESS,
	     "Unexpected number of freedive sessions (0 2).", 2},
	    {"unwritten mode byte", 0x00, &mares_nemo_layout, [](bytes &m) { m[0x1F0 + 75 + 42 - 1] = 0xFF; },
	     DC_STATUS_SUCCESS, "", 0},
	    {"sample count unwritten", 0x00, &mares_nemo_layout,
	     [](bytes &m) { m[0x1F0 + 75 + 42 - 3] = 0xFF, m[0x1F0 + 75 + 42 - 2] = 0xFF; },
	     DC_STATUS_SUCCESS, "", 0},
	    {"dive larger than the ring", 0x00, &mares_nemo_layout,
	     [](bytes &m) { m[0x1F0 + 75 + 42 - 2] = 0x20; }, DC_STATUS_SUCCESS, "", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// An ordinary dive at 0x1F0 and after it a freedive dive of 2 sessions (42 bytes).
		bytes memory(c.layout->memsize, 0xFF);
		memory[1] = c.model;
		const unsigned int freedive = c.model == 0x07 ? 3 : 2;
		dcsim::nemo_lay_out(
		    memory, 0x70, c.layout->rb_profile_end, 0x1F0,
		    {dcsim::nemo_dive(0, 10, 2, 53, date(1)), dcsim::nemo_dive(freedive, 2, 6, 28, date(2))});
		if (c.layout->rb_freedives_end > c.layout->rb_freedives_begin)
			std::copy_n(hex("05 00 00 00 07 00 00 00").begin(), 8, memory.begin() + 0x3400);
		c.spoil(memory);
		dcsim::Context ctx;
		Collector got;
		EXPECT_EQ(
		    mares_common_extract_dives(ctx, c.layout, nullptr, memory.data(), Collector::add, &got),
		    c.status);
		EXPECT_EQ(got.dives.size(), c.dives);
		if (*c.error) {
			EXPECT_TRUE(ctx.logged(warned(c.error), c.error));
		} else {
			EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
		}
	}
}

namespace
{

const unsigned int DARWIN_RING_BEGIN = 0x0B30, DARWIN_RING_END = 0x4000;

// A Darwin image: the ring holds a counting pattern, entry 0 is the newest (10 samples, wrapping
// at the ring's end), entry 49 the one before (5 samples), entry 48 is empty.
bytes darwin_image()
{
	bytes memory(0x4000, 0xFF);
	for (unsigned int a = DARWIN_RING_BEGIN; a < DARWIN_RING_END; ++a)
		memory[a] = a & 0xFF;
	memory[0x8A] = (DARWIN_RING_BEGIN + 4) >> 8;
	memory[0x8B] = (DARWIN_RING_BEGIN + 4) & 0xFF;
	memory[0x8C] = 0;
	const auto entry = [&](unsigned int index, unsigned int day, unsigned int nsamples) {
		dcsim::ByteWriter w(52, 0x00);
		w.u8(24).u8(5).u8(day).u8(10).u8(30).u8(0).u16be(nsamples);
		std::copy(w.data().begin(), w.data().end(), memory.begin() + 0x100 + index * 52);
	};
	entry(0, 2, 10);
	entry(49, 1, 5);
	return memory;
}

bytes range(const bytes &memory, unsigned int from, unsigned int to)
{
	return bytes(memory.begin() + from, memory.begin() + to);
}

} // namespace

TEST(MaresDarwinExtract, WalksTheLogbookBackwardsAndJoinsWrappedProfiles)
{
	const bytes memory = darwin_image();
	Collector got;
	EXPECT_EQ(mares_darwin_extract_dives(nullptr, memory.data(), (unsigned int)memory.size(),
					     Collector::add, &got),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(got.dives.size(), 2u);
	// Entry 0, then entry 49: the newest profile is the ring's tail followed by its head.
	EXPECT_EQ(got.dives[0].data, cat(cat(range(memory, 0x100, 0x100 + 52),
					     range(memory, DARWIN_RING_END - 16, DARWIN_RING_END)),
					 range(memory, DARWIN_RING_BEGIN, DARWIN_RING_BEGIN + 4)));
	EXPECT_EQ(got.dives[0].fingerprint, range(memory, 0x100, 0x106));
	EXPECT_EQ(got.dives[1].data, cat(range(memory, 0x100 + 49 * 52, 0x100 + 50 * 52),
					 range(memory, DARWIN_RING_END - 26, DARWIN_RING_END - 16)));
}

TEST(MaresDarwinExtract, DamagedImages)
{
	struct Case {
		const char *name;
		std::function<void(bytes &)> spoil;
		unsigned int size;
		dc_status_t status;
		size_t dives;
	};
	const Case cases[] = {
	    {"end pointer below the ring", [](bytes &m) { m[0x8A] = 0x0B, m[0x8B] = 0x2F; }, 0x4000,
	     DC_STATUS_DATAFORMAT, 0},
	    {"end pointer at the ring's end", [](bytes &m) { m[0x8A] = 0x40, m[0x8B] = 0x00; }, 0x4000,
	     DC_STATUS_DATAFORMAT, 0},
	    {"logbook index out of range", [](bytes &m) { m[0x8C] = 50; }, 0x4000, DC_STATUS_DATAFORMAT, 0},
	    {"image too short", [](bytes &) {}, 0x3FFF, DC_STATUS_DATAFORMAT, 0},
	    {"older profile longer than the ring", [](bytes &m) { m[0x100 + 49 * 52 + 6] = 0x30; }, 0x4000,
	     DC_STATUS_SUCCESS, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		bytes memory = darwin_image();
		c.spoil(memory);
		Collector got;
		// Without a device there is no log; the messages are checked through the driver.
		EXPECT_EQ(mares_darwin_extract_dives(nullptr, memory.data(), c.size, Collector::add, &got),
			  c.status);
		EXPECT_EQ(got.dives.size(), c.dives);
	}
}
