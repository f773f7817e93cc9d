// Cutting Eon-style memory images into dives, and the 5-byte fingerprint.
#include "suunto_common.h"

#include "sim/bytes.h"
#include "sim/context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using dcsim::bytes;

namespace
{

const suunto_common_layout_t eon = {0, 0x100, 0x900, 6, 3};
// A layout whose end-of-profile marker is found through a pointer at 0x51.
const suunto_common_layout_t pointed = {0x51, 0x71, 0x2000, 9, 5};

struct Dive {
	bytes data;
	bytes fingerprint;
};

int collect(const unsigned char *data, unsigned int size, const unsigned char *fp, unsigned int fsize,
	    void *userdata)
{
	auto *dives = static_cast<std::vector<Dive> *>(userdata);
	dives->push_back({bytes(data, data + size), fp ? bytes(fp, fp + fsize) : bytes()});
	return 1;
}

// The image of the Eon: end marker at 0x150, begin markers at 0x120 and 0x100, each address's
// low byte elsewhere in the two dives so that their bytes can be recognised.
bytes eon_image()
{
	dcsim::ByteWriter w(0x900, 0x00);
	for (unsigned int a = 0x101; a < 0x150; ++a)
		w.seek(a).u8(a & 0x7F);
	w.seek(0x100).u8(0x80);
	w.seek(0x120).u8(0x80);
	w.seek(0x150).u8(0x82);
	return w.data();
}

bytes range(const bytes &image, unsigned int from, unsigned int to)
{
	return bytes(image.begin() + from, image.begin() + to);
}

suunto_common_device_t make_device(dcsim::Context &ctx)
{
	suunto_common_device_t device;
	memset(&device, 0, sizeof(device));
	device.base.context = ctx;
	suunto_common_device_init(&device);
	return device;
}

} // namespace

TEST(SuuntoCommon, EonImageIsCutNewestFirst)
{
	const bytes image = eon_image();
	std::vector<Dive> dives;
	ASSERT_EQ(suunto_common_extract_dives(nullptr, &eon, image.data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 2u);
	EXPECT_EQ(dives[0].data, range(image, 0x123, 0x150));
	EXPECT_EQ(dives[0].data.size(), 45u);
	EXPECT_EQ(dives[0].fingerprint, range(image, 0x123 + 6, 0x123 + 11));
	EXPECT_EQ(dives[1].data, range(image, 0x103, 0x123));
	EXPECT_EQ(dives[1].data.size(), 32u);
}

TEST(SuuntoCommon, MissingOrMisplacedEndMarkerFailsBeforeAnyDive)
{
	dcsim::Context ctx;
	suunto_common_device_t device = make_device(ctx);
	std::vector<Dive> dives;

	bytes image = eon_image();
	image[0x150] = 0x00;
	EXPECT_EQ(suunto_common_extract_dives(&device, &eon, image.data(), collect, &dives),
		  DC_STATUS_DATAFORMAT);

	// A pointer that leaves the ring, or points at something else than the marker.
	dcsim::ByteWriter w(0x2000, 0x00);
	w.seek(0x51).u16be(0x2000);
	EXPECT_EQ(suunto_common_extract_dives(&device, &pointed, w.data().data(), collect, &dives),
		  DC_STATUS_DATAFORMAT);
	w.seek(0x51).u16be(0x0300);
	EXPECT_EQ(suunto_common_extract_dives(&device, &pointed, w.data().data(), collect, &dives),
		  DC_STATUS_DATAFORMAT);
	EXPECT_TRUE(dives.empty());
	EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Invalid end-of-profile marker (0x2000)."));
}

TEST(SuuntoCommon, DiveAcrossTheRingEndComesOutInMemoryOrder)
{
	// End marker through the pointer at 0x90; the newest dive begins at 0x1FF0 (marker 5 bytes
	// before it) and runs over the ring end to 0x8F.
	dcsim::ByteWriter w(0x2000, 0x11);
	w.seek(0x51).u16be(0x90);
	w.seek(0x90).u8(0x82);
	w.seek(0x1FEB).u8(0x80);
	w.seek(0x1FF0).raw(dcsim::hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"));
	w.seek(0x71).raw(dcsim::hex("B0 B1"));
	std::vector<Dive> dives;
	// The walk runs over the rest of the ring without meeting another marker: the image's
	// marker at 0x90 ends it.
	ASSERT_EQ(suunto_common_extract_dives(nullptr, &pointed, w.data().data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	const bytes &d = dives[0].data;
	ASSERT_EQ(d.size(), 0x10u + (0x90u - 0x71u));
	EXPECT_EQ(bytes(d.begin(), d.begin() + 18), dcsim::hex("A0A1A2A3A4A5A6A7A8A9AAABACADAEAF B0B1"));
	EXPECT_EQ(dives[0].fingerprint, dcsim::hex("A9 AA AB AC AD"));
}

TEST(SuuntoCommon, StoredFingerprintEndsTheWalk)
{
	dcsim::Context ctx;
	suunto_common_device_t device = make_device(ctx);
	const bytes image = eon_image();
	std::vector<Dive> dives;

	// The second dive is the one already downloaded: only the newest comes out.
	const bytes known = range(image, 0x103 + 6, 0x103 + 11);
	ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, known.data(), 5), DC_STATUS_SUCCESS);
	EXPECT_EQ(suunto_common_extract_dives(&device, &eon, image.data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	ASSERT_EQ(dives.size(), 1u);
	EXPECT_EQ(dives[0].data.size(), 45u);

	// The newest is known: nothing new, still success.
	dives.clear();
	const bytes newest = range(image, 0x123 + 6, 0x123 + 11);
	ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, newest.data(), 5), DC_STATUS_SUCCESS);
	EXPECT_EQ(suunto_common_extract_dives(&device, &eon, image.data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	EXPECT_TRUE(dives.empty());

	// Cleared: every dive again.
	ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(suunto_common_extract_dives(&device, &eon, image.data(), collect, &dives),
		  DC_STATUS_SUCCESS);
	EXPECT_EQ(dives.size(), 2u);
}

TEST(SuuntoCommon, CallbackCanStopTheWalk)
{
	const bytes image = eon_image();
	unsigned int calls = 0;
	auto stop = [](const unsigned char *, unsigned int, const unsigned char *, unsigned int,
		       void *userdata) {
		++*static_cast<unsigned int *>(userdata);
		return 0;
	};
	EXPECT_EQ(suunto_common_extract_dives(nullptr, &eon, image.data(), stop, &calls), DC_STATUS_SUCCESS);
	EXPECT_EQ(calls, 1u);
}

TEST(SuuntoCommon, FingerprintSizes)
{
	dcsim::Context ctx;
	suunto_common_device_t device = make_device(ctx);
	const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	for (unsigned int size : {1u, 4u, 6u, 7u, 8u})
		EXPECT_EQ(suunto_common_device_set_fingerprint(&device.base, data, size),
			  DC_STATUS_INVALIDARGS)
		    << size;
	EXPECT_EQ(bytes(device.fingerprint, device.fingerprint + 5), bytes(5, 0));
	ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, data, 5), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(device.fingerprint, device.fingerprint + 5), dcsim::hex("0102030405"));
	ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, data, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(device.fingerprint, device.fingerprint + 5), bytes(5, 0));
}

// After the ring has wrapped, the newest dive runs from the ring's end into its start: it still
// comes first, so a walk that stops at the dive already held (the old one at the ring's end)
// never hides it.
TEST(SuuntoCommon, AWrappedRingHandsTheNewestDiveFirst)
{
	dcsim::ByteWriter w(0x900, 0x11);
	w.seek(0x8C0).u8(0x80); // old dive: 0x8C3 to 0x8F3
	w.seek(0x8F0).u8(0x80); // new dive: 0x8F3 to 0x900, then 0x100 to 0x120
	w.seek(0x8C9).raw(dcsim::hex("01 02 03 04 05"));
	w.seek(0x8F9).raw(dcsim::hex("06 07 08 09 0A"));
	w.seek(0x120).u8(0x82);
	const bytes image = w.data();
	bytes newest = range(image, 0x8F3, 0x900);
	const bytes head = range(image, 0x100, 0x120);
	newest.insert(newest.end(), head.begin(), head.end());
	const bytes old_fp = dcsim::hex("01 02 03 04 05");
	for (bool held : {false, true}) {
		SCOPED_TRACE(held ? "old dive already held" : "nothing held");
		dcsim::Context ctx;
		suunto_common_device_t device = make_device(ctx);
		if (held) {
			ASSERT_EQ(suunto_common_device_set_fingerprint(&device.base, old_fp.data(), 5),
				  DC_STATUS_SUCCESS);
		}
		std::vector<Dive> dives;
		ASSERT_EQ(suunto_common_extract_dives(&device, &eon, image.data(), collect, &dives),
			  DC_STATUS_SUCCESS);
		ASSERT_EQ(dives.size(), held ? 1u : 2u);
		EXPECT_EQ(dives[0].data, newest);
		EXPECT_EQ(dives[0].fingerprint, dcsim::hex("06 07 08 09 0A"));
		if (!held) {
			EXPECT_EQ(dives[1].data, range(image, 0x8C3, 0x8F3));
		}
	}
}
