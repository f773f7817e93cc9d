// The shared Oceanic download on an in-memory device: version patterns, profile pointers, device
// information, the logbook ring and the profile ring walk with its damaged-memory cases.
#include "oceanic_common.h"

#include "sim/context.h"
#include "sim/oceanic.h"

#include "dclib/buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::OceanicDive;
using dcsim::OceanicImage;

namespace
{

struct Dive {
	bytes data;
	bytes fingerprint;
};

struct Download {
	std::vector<Dive> dives;
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	std::vector<bytes> vendor;
	int stop_after = -1; // the callback returns 0 after this many dives

	static int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		return self->stop_after < 0 || (int)self->dives.size() < self->stop_after;
	}
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
		else if (event == DC_EVENT_VENDOR) {
			const auto *v = static_cast<const dc_event_vendor_t *>(data);
			self->vendor.push_back(bytes(v->data, v->data + v->size));
		}
	}
	std::vector<bytes> dive_data() const
	{
		std::vector<bytes> out;
		for (const Dive &d : dives)
			out.push_back(d.data);
		return out;
	}
	void expect_sane_progress() const
	{
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << i;
			}
		}
	}
};

// One in-memory computer with a layout and its memory image.
struct Rig {
	explicit Rig(const oceanic_common_layout_t &layout, unsigned int multipage = 1) : image(layout)
	{
		model.image = &image;
		device = dcsim::oceanic_mem_device_open(ctx, model, &layout, multipage);
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO | DC_EVENT_VENDOR,
				     Download::on_event, &download);
	}
	~Rig() { dc_device_close(device); }

	dc_status_t foreach () { return dc_device_foreach(device, Download::on_dive, &download); }
	// The logbook walk alone: the entries it keeps, oldest first.
	dc_status_t logbook(bytes *entries)
	{
		dc_event_progress_t progress = {0, 1000000};
		dc_buffer_t *buffer = dc_buffer_new(0);
		dc_status_t status = oceanic_common_device_logbook(device, &progress, buffer);
		const unsigned char *data = dc_buffer_get_data(buffer);
		entries->assign(data, data + dc_buffer_get_size(buffer));
		dc_buffer_free(buffer);
		return status;
	}
	oceanic_common_device_t *common() { return reinterpret_cast<oceanic_common_device_t *>(device); }

	dcsim::Context ctx;
	OceanicImage image;
	dcsim::OceanicMem model;
	Download download;
	dc_device_t *device = nullptr;
};

// A 32-byte entry whose bytes 16 to 19 are given.
bytes tail32(unsigned char b16, unsigned char b17, unsigned char b18, unsigned char b19)
{
	bytes e(32, 0);
	e[16] = b16, e[17] = b17, e[18] = b18, e[19] = b19;
	return e;
}

bytes pattern(const char (&text)[17])
{
	return bytes(text, text + 16);
}

unsigned int ring_size(const oceanic_common_layout_t &l)
{
	return l.rb_profile_end - l.rb_profile_begin;
}

} // namespace

TEST(OceanicCommon, PatternsMatchWithWildcards)
{
	const oceanic_common_version_t patterns[] = {"AERISF11 \0\0 1024", "2M ATOM r\0\0 512K"};
	struct Case {
		bytes version;
		int match;
	} cases[] = {
	    {pattern("2M ATOM r\x33\x48 512K"), 1}, {pattern("2M ATOM rZZ 512K"), 1},
	    {pattern("2M Atom r\x33\x48 512K"), 0}, // letter case outside the wildcards counts
	    {pattern("2M ATOM r\x33\x48 256K"), 0}, {pattern("AERISF11 \x01\x02 1024"), 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(oceanic_common_match(c.version.data(), patterns, 2), c.match)
		    << dcsim::to_hex(c.version);
	EXPECT_EQ(oceanic_common_match(pattern("2M ATOM r\x33\x48 512K").data(), patterns, 1), 0);
}

// Every pattern of every set has its two revision wildcards and ends in its memory size text;
// catches a pattern cut short by a stray escape.
TEST(OceanicCommon, EveryPatternHasTwoWildcards)
{
	struct Set {
		const oceanic_common_version_t *patterns;
		size_t count;
	};
#define SET(v)                                                                                               \
	{                                                                                                    \
		v, sizeof(v) / sizeof(*(v))                                                                  \
	}
	const Set sets[] = {
	    SET(aeris_f10_version),	 SET(aeris_f11_version),	SET(oceanic_atom1_version),
	    SET(oceanic_atom2_version),	 SET(oceanic_atom2a_version),	SET(oceanic_atom2b_version),
	    SET(oceanic_atom2c_version), SET(sherwood_wisdom_version),	SET(oceanic_proplus3_version),
	    SET(tusa_zenair_version),	 SET(oceanic_oc1_version),	SET(oceanic_oci_version),
	    SET(oceanic_atom3_version),	 SET(oceanic_vt4_version),	SET(hollis_tx1_version),
	    SET(oceanic_veo1_version),	 SET(oceanic_reactpro_version), SET(aeris_a300cs_version),
	    SET(aqualung_i450t_version), SET(oceanic_default_version),	SET(oceanic_veo250_version),
	    SET(oceanic_wisdom_version), SET(oceanic_vtpro_version),
	};
#undef SET
	size_t total = 0;
	for (const Set &set : sets) {
		for (size_t i = 0; i < set.count; ++i) {
			const unsigned char *p = set.patterns[i];
			std::string text(reinterpret_cast<const char *>(p), 16);
			int wildcards = 0;
			for (int k = 0; k < 16; ++k)
				wildcards += p[k] == 0;
			EXPECT_EQ(wildcards, 2) << text;
			EXPECT_EQ(p[16], 0) << text;
			++total;
		}
	}
	EXPECT_EQ(total, 69u);
}

TEST(OceanicCommon, ProfilePointersByMode)
{
	struct Case {
		const oceanic_common_layout_t *layout;
		bytes entry;
		unsigned int first, last;
	} cases[] = {
	    // Mode 0: first = bytes 5-6 low 12 bits, last = bytes 6-7 shifted right by 4.
	    {&oceanic_atom2c_layout, {0, 0, 0, 0, 0, 0x34, 0x52, 0xA6}, 0x2340, 0xA650},
	    // Mode 0 masks with 0x0FFF: the high nibble of byte 6 is not part of first.
	    {&oceanic_atom2c_layout, {0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, 0xFFF0, 0xFFF0},
	    // Mode 1 on 128 KiB: masked with 0x1FFF.
	    {&oceanic_oc1_layout, {0, 0, 0, 0, 0x34, 0xF2, 0xFF, 0xFF}, 0x12340, 0x1FFF0},
	    // Mode 1 on 256 KiB: masked with 0x3FFF.
	    {&hollis_tx1_layout, {0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x01}, 0x3FFF0, 0x1000},
	    // Mode 1 on 32 KiB: masked with 0x0FFF.
	    {&oceanic_veo250_layout, {0, 0, 0, 0, 0x60, 0xF0, 0x70, 0x00}, 0x600, 0x700},
	    // Mode 2: byte addresses at bytes 16-19, not masked.
	    {&aeris_f10_layout, tail32(0x85, 0xFE, 0x07, 0xFF), 0xFE85, 0xFF07},
	    // Mode 3: page numbers at bytes 16-19, masked with 0x1FFF on 128 KiB.
	    {&aeris_f11_layout, tail32(0xD8, 0xFF, 0x00, 0x10), 0x1FD80, 0x10000},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(get_profile_first(c.entry.data(), c.layout), c.first) << dcsim::to_hex(c.entry);
		EXPECT_EQ(get_profile_last(c.entry.data(), c.layout), c.last) << dcsim::to_hex(c.entry);
	}
}

TEST(OceanicCommon, DeviceInformationBySerialMode)
{
	struct Case {
		const oceanic_common_layout_t *layout;
		bytes serial; // bytes 10 to 13
		unsigned int expected;
	} cases[] = {
	    {&oceanic_atom2c_layout, {0x12, 0x34, 0x56, 0x99}, 123456}, // BCD of bytes 10-12
	    {&oceanic_veo250_layout, {0x99, 12, 34, 56}, 123456},	// plain bytes 11-13
	    {&aeris_500ai_layout, {0x99, 0x21, 0x43, 0x65}, 123456},	// nibbles, low first
	    {&aeris_500ai_layout, {0x00, 0x90, 0x00, 0x08}, 90080},
	};
	for (const Case &c : cases) {
		Rig rig(*c.layout);
		rig.image.devinfo(0x4344, c.serial);
		rig.image.pointers(c.layout->rb_logbook_begin, c.layout->rb_logbook_begin);
		rig.foreach ();
		ASSERT_EQ(rig.download.devinfo.size(), 1u);
		EXPECT_EQ(rig.download.devinfo[0].model, 0x4344u);
		EXPECT_EQ(rig.download.devinfo[0].firmware, 0u);
		EXPECT_EQ(rig.download.devinfo[0].serial, c.expected) << dcsim::to_hex(c.serial);
		ASSERT_EQ(rig.download.vendor.size(), 1u);
		EXPECT_EQ(rig.download.vendor[0], bytes(rig.common()->version, rig.common()->version + 16));
	}
}

TEST(OceanicCommon, LogbookPointerPage)
{
	struct Case {
		const char *name;
		const oceanic_common_layout_t *layout;
		unsigned int a, b;
		dc_status_t status;
		unsigned int entries;
	} cases[] = {
	    {"mode 0, first = last: one entry", &oceanic_atom2c_layout, 0x300, 0x300, DC_STATUS_SUCCESS, 1},
	    {"mode 0, three entries", &oceanic_atom2c_layout, 0x300, 0x310, DC_STATUS_SUCCESS, 3},
	    {"mode 0, across the ring's end", &oceanic_atom2c_layout, 0xA38, 0x240, DC_STATUS_SUCCESS, 2},
	    {"mode 1, begin = end: the whole ring", &oceanic_veo250_layout, 0x500, 0x500, DC_STATUS_SUCCESS,
	     64},
	    {"mode 1, two entries", &oceanic_veo250_layout, 0x500, 0x510, DC_STATUS_SUCCESS, 2},
	    {"first below the ring", &oceanic_atom2c_layout, 0x238, 0x300, DC_STATUS_DATAFORMAT, 0},
	    {"last at the ring's end", &oceanic_atom2c_layout, 0x300, 0xA40, DC_STATUS_DATAFORMAT, 0},
	    {"pointer inside an entry", &oceanic_atom2c_layout, 0x300, 0x304, DC_STATUS_DATAFORMAT, 0},
	    {"pointer inside a 32-byte entry", &aeris_f10_layout, 0x110, 0x120, DC_STATUS_DATAFORMAT, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(*c.layout);
		const unsigned int size = c.layout->rb_logbook_entry_size;
		// Distinct entries in the whole ring.
		for (unsigned int a = c.layout->rb_logbook_begin; a < c.layout->rb_logbook_end; a += size)
			rig.image.put_logbook(a, rig.image.entry(0, 0, (unsigned char)(a / size)));
		rig.image.pointers(c.a, c.b);
		bytes entries;
		EXPECT_EQ(rig.logbook(&entries), c.status);
		EXPECT_EQ(entries.size(), c.entries * size);
		if (c.status == DC_STATUS_DATAFORMAT) {
			char message[64];
			snprintf(message, sizeof(message),
				 "Invalid logbook pointer detected (0x%04x 0x%04x).", c.a, c.b);
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR, message));
		} else if (c.entries == 2 && c.a == 0xA38) {
			// Oldest first: the entry at the ring's end, then the one at its begin.
			EXPECT_EQ(entries[0], (unsigned char)(0xA38 / 8));
			EXPECT_EQ(entries[8], (unsigned char)(0x240 / 8));
		}
	}
}

TEST(OceanicCommon, LogbookStopsAtBlankEntryAndFingerprint)
{
	const oceanic_common_layout_t &layout = oceanic_atom2c_layout;
	const auto fill = [](Rig &rig) {
		// Entries at 0x300..0x320, newest last; the one at 0x308 is blank.
		for (unsigned int a = 0x300; a <= 0x320; a += 8)
			rig.image.put_logbook(a, rig.image.entry(0, 0, (unsigned char)(a & 0xFF)));
		rig.image.put_logbook(0x308, bytes(8, 0xFF));
		rig.image.pointers(0x300, 0x320);
	};

	Rig blank(layout);
	fill(blank);
	bytes entries;
	EXPECT_EQ(blank.logbook(&entries), DC_STATUS_SUCCESS);
	EXPECT_TRUE(blank.ctx.logged(DC_LOGLEVEL_WARNING, "Uninitialized logbook entries detected!"));
	ASSERT_EQ(entries.size(), 3u * 8);
	EXPECT_EQ(entries[0], 0x10);
	EXPECT_EQ(entries[16], 0x20);

	Rig known(layout);
	fill(known);
	bytes fp = known.image.entry(0, 0, 0x10);
	ASSERT_EQ(dc_device_set_fingerprint(known.device, fp.data(), 8), DC_STATUS_SUCCESS);
	EXPECT_EQ(known.logbook(&entries), DC_STATUS_SUCCESS);
	ASSERT_EQ(entries.size(), 2u * 8);
	EXPECT_EQ(entries[0], 0x18);
	EXPECT_EQ(entries[8], 0x20);

	// A cleared fingerprint matches nothing, not even an all-zero entry.
	Rig cleared(layout);
	fill(cleared);
	cleared.image.put_logbook(0x308, bytes(8, 0x00));
	ASSERT_EQ(dc_device_set_fingerprint(cleared.device, fp.data(), 8), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_device_set_fingerprint(cleared.device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(cleared.logbook(&entries), DC_STATUS_SUCCESS);
	EXPECT_EQ(entries.size(), 5u * 8);

	EXPECT_EQ(dc_device_set_fingerprint(cleared.device, fp.data(), 7), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(cleared.device, fp.data(), 16), DC_STATUS_INVALIDARGS);
}

// The profile ring walk, one fixture per case: dives oldest first as laid out, what the download
// hands over, its status and the warnings it logs.
TEST(OceanicCommon, ProfileRing)
{
	const oceanic_common_layout_t &L = oceanic_atom2c_layout; // profile ring [0xA40, 0xFFF0)
	const unsigned int P = L.rb_profile_begin, E = L.rb_profile_end;
	struct Case {
		const char *name;
		std::vector<OceanicDive> dives; // oldest first
		std::vector<size_t> delivered;	// indexes into dives, newest first
		dc_status_t status;
		std::vector<std::string> warnings;
	} cases[] = {
	    {"three continuous dives",
	     {{P, 3, 1}, {P + 0x30, 2, 2}, {P + 0x50, 4, 3}},
	     {2, 1, 0},
	     DC_STATUS_SUCCESS,
	     {}},
	    {"newest dive ends on the ring's last page; the older one is read before it",
	     {{E - 0x50, 2, 1}, {E - 0x30, 3, 2}},
	     {1, 0},
	     DC_STATUS_SUCCESS,
	     {}},
	    {"older dive wraps across the ring's end",
	     {{E - 0x20, 4, 1}, {P + 0x20, 1, 2}},
	     {1, 0},
	     DC_STATUS_SUCCESS,
	     {}},
	    {"gap between two profiles",
	     {{P, 2, 1}, {P + 0x40, 1, 2}},
	     {1, 0},
	     DC_STATUS_SUCCESS,
	     {"Profiles are not continuous."}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(L);
		std::vector<bytes> expected = rig.image.lay_out(0x400, c.dives);
		EXPECT_EQ(rig.foreach (), c.status);
		std::vector<bytes> want;
		for (size_t i : c.delivered)
			want.push_back(expected[c.dives.size() - 1 - i]);
		EXPECT_EQ(rig.download.dive_data(), want);
		for (const Dive &d : rig.download.dives) {
			EXPECT_EQ(d.fingerprint, bytes(d.data.begin(), d.data.begin() + 8));
		}
		EXPECT_EQ(rig.ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{});
		for (const std::string &w : c.warnings)
			EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_WARNING, w)) << w;
		if (c.warnings.empty()) {
			EXPECT_EQ(rig.ctx.messages(DC_LOGLEVEL_WARNING), std::vector<std::string>{});
		}
		rig.download.expect_sane_progress();
		ASSERT_FALSE(rig.download.progress.empty());
		EXPECT_EQ(rig.download.progress.front().maximum,
			  16 + (L.rb_logbook_end - L.rb_logbook_begin) + ring_size(L));
		// The maximum shrinks to what was read.
		EXPECT_EQ(rig.download.progress.back().current, rig.download.progress.back().maximum);
	}
}

TEST(OceanicCommon, ProfilesLargerThanTheRingLeaveOlderDivesOut)
{
	const oceanic_common_layout_t &L = oceanic_atom2c_layout;
	const unsigned int P = L.rb_profile_begin, pages = ring_size(L) / 16;
	Rig rig(L);
	// The newest dive claims 2/3 of the ring, the one before it half of it again.
	std::vector<bytes> expected = rig.image.lay_out(
	    0x400, {{P, 4, 1}, {P + (pages / 3) * 16, pages / 2, 2}, {P, pages * 2 / 3, 3}});
	EXPECT_EQ(rig.foreach (), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.download.dive_data(), std::vector<bytes>{expected[0]});
	EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_WARNING, "Unexpected profile size."));
	rig.download.expect_sane_progress();
}

// A damaged entry never ends the walk: its dive goes out empty, with the entry as its fingerprint,
// and the other dives come whole, newest first.
TEST(OceanicCommon, BadProfilePointers)
{
	const oceanic_common_layout_t &L = oceanic_atom2c_layout;
	const unsigned int P = L.rb_profile_begin;
	struct Case {
		const char *name;
		size_t damaged; // index of the damaged dive, oldest first
	} cases[] = {
	    {"older entry", 0},
	    {"middle entry", 1},
	    {"newest entry", 2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		Rig rig(L);
		std::vector<bytes> expected =
		    rig.image.lay_out(0x400, {{P, 1, 1}, {P + 0x10, 1, 2}, {P + 0x20, 1, 3}});
		// First page 1 lies below the profile ring.
		bytes entry = rig.image.entry(0x10, P, (unsigned char)(c.damaged + 1));
		rig.image.put_logbook(0x400 + 8 * (unsigned int)c.damaged, entry);
		EXPECT_EQ(rig.foreach (), DC_STATUS_SUCCESS);
		ASSERT_EQ(rig.download.dives.size(), 3u);
		const size_t empty = 2 - c.damaged;
		for (size_t i = 0; i < rig.download.dives.size(); ++i) {
			if (i == empty) {
				EXPECT_TRUE(rig.download.dives[i].data.empty());
				EXPECT_EQ(rig.download.dives[i].fingerprint, entry);
			} else {
				EXPECT_EQ(rig.download.dives[i].data, expected[i]);
			}
		}
		EXPECT_TRUE(rig.ctx.logged(DC_LOGLEVEL_ERROR,
					   "Invalid ringbuffer pointer detected (0x000010 0x000a40)."))
		    << testing::PrintToString(rig.ctx.messages(DC_LOGLEVEL_ERROR));
		rig.download.expect_sane_progress();
	}
}

TEST(OceanicCommon, WalkEdges)
{
	// Without a logbook ring there is nothing to walk, and no pointer page is read.
	Rig veo1(oceanic_veo1_layout);
	EXPECT_EQ(veo1.foreach (), DC_STATUS_SUCCESS);
	EXPECT_TRUE(veo1.download.dives.empty());
	EXPECT_EQ(veo1.model.reads.size(), 1u);
	veo1.download.expect_sane_progress();

	// The callback stops the walk; a stored fingerprint ends it before the known dive.
	const oceanic_common_layout_t &L = oceanic_atom2c_layout;
	const unsigned int P = L.rb_profile_begin;
	const std::vector<OceanicDive> dives = {{P, 1, 1}, {P + 0x10, 2, 2}, {P + 0x30, 1, 3}};
	Rig stop(L);
	std::vector<bytes> expected = stop.image.lay_out(0x400, dives);
	stop.download.stop_after = 1;
	EXPECT_EQ(stop.foreach (), DC_STATUS_SUCCESS);
	EXPECT_EQ(stop.download.dive_data(), std::vector<bytes>{expected[0]});

	Rig known(L);
	known.image.lay_out(0x400, dives);
	ASSERT_EQ(dc_device_set_fingerprint(known.device, expected[2].data(), 8), DC_STATUS_SUCCESS);
	EXPECT_EQ(known.foreach (), DC_STATUS_SUCCESS);
	EXPECT_EQ(known.download.dive_data(), (std::vector<bytes>{expected[0], expected[1]}));

	// A failing read passes its status on, after the dives before it. Reads: device information,
	// pointers, two logbook pages, then the profile pages from the newest.
	struct Failure {
		int read;
		const char *error;
		size_t delivered;
	} failures[] = {
	    {0, "Failed to read the memory page.", 0},
	    {1, "Failed to read the memory page.", 0},
	    {2, "Failed to read the memory.", 0},
	    {5, "Failed to read the dive.", 1},
	};
	for (const Failure &f : failures) {
		Rig failing(L);
		failing.image.lay_out(0x400, dives);
		failing.model.fail_read_at = f.read;
		EXPECT_EQ(failing.foreach (), DC_STATUS_IO) << f.read;
		EXPECT_TRUE(failing.ctx.logged(DC_LOGLEVEL_ERROR, f.error)) << f.read;
		EXPECT_EQ(failing.download.dives.size(), f.delivered) << f.read;
	}
}

TEST(OceanicCommon, MultipageReadsAndDump)
{
	const oceanic_common_layout_t &L = oceanic_vtpro_layout; // 32 KiB, read 4 pages at a time
	const unsigned int P = L.rb_profile_begin;
	Rig rig(L, 4);
	std::vector<bytes> expected = rig.image.lay_out(0x240, {{P, 3, 1}, {P + 0x30, 5, 2}});
	EXPECT_EQ(rig.foreach (), DC_STATUS_SUCCESS);
	EXPECT_EQ(rig.download.dive_data(), expected);
	for (size_t i = 2; i < rig.model.reads.size(); ++i)
		EXPECT_EQ(rig.model.reads[i].second, 64u) << i;

	dc_buffer_t *buffer = dc_buffer_new(0);
	rig.model.reads.clear();
	rig.download.vendor.clear();
	ASSERT_EQ(dc_device_dump(rig.device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  rig.image.memory());
	EXPECT_EQ(rig.model.reads.size(), L.memsize / 64);
	EXPECT_EQ(rig.download.vendor.size(), 1u);
	dc_buffer_free(buffer);
}

// Damaged memories: random logbook entries behind valid pointer pages. Whatever the pointers say,
// the walk stays inside the device memory and its buffers, ends with a clear status, and keeps
// its progress consistent.
TEST(OceanicCommon, RandomMemoriesNeverReadOutside)
{
	const oceanic_common_layout_t *layouts[] = {&oceanic_atom2c_layout, &oceanic_oc1_layout,
						    &aeris_f10_layout,	    &aeris_f11_layout,
						    &oceanic_veo250_layout, &aeris_a300cs_layout};
	unsigned int state = 12345;
	auto next = [&state]() {
		state = state * 1103515245u + 12345u;
		return state >> 8;
	};
	for (const oceanic_common_layout_t *layout : layouts) {
		const unsigned int entry = layout->rb_logbook_entry_size;
		const unsigned int slots = (layout->rb_logbook_end - layout->rb_logbook_begin) / entry;
		for (int round = 0; round < 40; ++round) {
			Rig rig(*layout);
			bytes &memory = rig.image.memory();
			for (unsigned int a = layout->rb_logbook_begin; a < layout->rb_logbook_end; ++a)
				memory[a] = next() & 0xFF;
			// Pointers into the profile ring more often than not.
			for (unsigned int a = layout->rb_logbook_begin; a < layout->rb_logbook_end;
			     a += entry) {
				if (next() % 4 == 0)
					continue;
				unsigned int ring = ring_size(*layout) / 16;
				unsigned int first = layout->rb_profile_begin + (next() % ring) * 16;
				unsigned int last = layout->rb_profile_begin + (next() % ring) * 16;
				bytes e = rig.image.entry(first, last, (unsigned char)next());
				for (unsigned int k = 4; k < entry; ++k) {
					if (e[k] == 0)
						e[k] = memory[a + k];
				}
				rig.image.put_logbook(a, e);
			}
			rig.image.pointers(layout->rb_logbook_begin + (next() % slots) * entry,
					   layout->rb_logbook_begin + (next() % slots) * entry);
			dc_status_t status = rig.foreach ();
			EXPECT_TRUE(status == DC_STATUS_SUCCESS || status == DC_STATUS_DATAFORMAT ||
				    status == DC_STATUS_INVALIDARGS)
			    << status;
			for (const dcsim::LogLine &line : rig.ctx.log())
				EXPECT_EQ(line.message.find("Read outside"), std::string::npos)
				    << line.message;
			// A dive goes out whole, or empty when its entry's pointers are damaged.
			for (const Dive &d : rig.download.dives) {
				if (!d.data.empty()) {
					EXPECT_GE(d.data.size(), entry + 16);
				}
			}
			rig.download.expect_sane_progress();
		}
	}
}
