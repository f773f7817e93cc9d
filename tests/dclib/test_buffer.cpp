#include "dclib/buffer.h"

#include "sim/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using dcsim::bytes;

namespace
{
// The capacity is not part of the interface; the growth rule is, so peek at the record.
struct buffer_view {
	unsigned char *data;
	size_t capacity;
	size_t offset;
	size_t size;
};
const buffer_view &view(dc_buffer_t *b)
{
	return *reinterpret_cast<const buffer_view *>(b);
}
std::string content(dc_buffer_t *b)
{
	return dcsim::to_hex(dc_buffer_get_data(b), dc_buffer_get_size(b));
}
} // namespace

TEST(DcBuffer, AppendGrowsByDoubling)
{
	dc_buffer_t *b = dc_buffer_new(0);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(view(b).data, nullptr);
	bytes ten(10, 0xAB);
	ASSERT_TRUE(dc_buffer_append(b, ten.data(), ten.size()));
	EXPECT_EQ(view(b).capacity, 10u);
	const unsigned char one = 0xCD;
	ASSERT_TRUE(dc_buffer_append(b, &one, 1));
	EXPECT_EQ(view(b).capacity, 20u);
	EXPECT_EQ(content(b), "ABABABABABABABABABABCD");
	bytes many(100, 1);
	ASSERT_TRUE(dc_buffer_append(b, many.data(), many.size()));
	EXPECT_EQ(view(b).capacity, 160u);
	EXPECT_EQ(dc_buffer_get_size(b), 111u);
	dc_buffer_free(b);
}

TEST(DcBuffer, PrependMovesContentToTheEndOfTheAllocation)
{
	dc_buffer_t *b = dc_buffer_new(16);
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0102030405060708").data(), 8));
	ASSERT_TRUE(dc_buffer_prepend(b, dcsim::hex("AABBCCDD").data(), 4));
	EXPECT_EQ(view(b).offset, 4u);
	EXPECT_EQ(view(b).capacity, 16u);
	EXPECT_EQ(content(b), "AABBCCDD0102030405060708");
	// Room before the content is used without moving.
	ASSERT_TRUE(dc_buffer_prepend(b, dcsim::hex("EE").data(), 1));
	EXPECT_EQ(view(b).offset, 3u);
	// Not enough room anywhere: a new allocation with the content at its end.
	bytes big(10, 0x11);
	ASSERT_TRUE(dc_buffer_prepend(b, big.data(), big.size()));
	EXPECT_EQ(view(b).capacity, 32u);
	EXPECT_EQ(view(b).offset, 32u - 23u);
	EXPECT_EQ(content(b), "11111111111111111111EEAABBCCDD0102030405060708");
	dc_buffer_free(b);
}

TEST(DcBuffer, AppendAfterSliceReusesTheAllocation)
{
	dc_buffer_t *b = dc_buffer_new(8);
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0001020304050607").data(), 8));
	ASSERT_TRUE(dc_buffer_slice(b, 6, 2));
	EXPECT_EQ(content(b), "0607");
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0809").data(), 2));
	EXPECT_EQ(view(b).capacity, 8u) << "content moved to the front instead of growing";
	EXPECT_EQ(view(b).offset, 0u);
	EXPECT_EQ(content(b), "06070809");
	dc_buffer_free(b);
}

TEST(DcBuffer, SliceResizeClearAndEmptyData)
{
	dc_buffer_t *b = dc_buffer_new(4);
	EXPECT_EQ(dc_buffer_get_data(b), nullptr) << "empty content with a capacity";
	ASSERT_TRUE(dc_buffer_append(b, dcsim::hex("0102030405").data(), 5));
	EXPECT_TRUE(dc_buffer_slice(b, 1, 4)) << "offset + size equal to the content size";
	EXPECT_EQ(content(b), "02030405");
	EXPECT_FALSE(dc_buffer_slice(b, 1, 4)) << "one more byte";
	EXPECT_FALSE(dc_buffer_slice(b, 5, 0));
	ASSERT_TRUE(dc_buffer_resize(b, 6));
	EXPECT_EQ(content(b), "020304050000");
	ASSERT_TRUE(dc_buffer_resize(b, 2));
	EXPECT_EQ(content(b), "0203");
	ASSERT_TRUE(dc_buffer_reserve(b, 100));
	EXPECT_EQ(view(b).capacity, 100u);
	EXPECT_EQ(content(b), "0203");
	ASSERT_TRUE(dc_buffer_reserve(b, 10));
	EXPECT_EQ(view(b).capacity, 100u) << "reserve never shrinks";
	ASSERT_TRUE(dc_buffer_clear(b));
	EXPECT_EQ(dc_buffer_get_size(b), 0u);
	EXPECT_EQ(view(b).capacity, 100u);
	dc_buffer_free(b);
}

TEST(DcBuffer, NullBufferIsRefused)
{
	const unsigned char x = 0;
	EXPECT_FALSE(dc_buffer_clear(nullptr));
	EXPECT_FALSE(dc_buffer_reserve(nullptr, 1));
	EXPECT_FALSE(dc_buffer_resize(nullptr, 1));
	EXPECT_FALSE(dc_buffer_append(nullptr, &x, 1));
	EXPECT_FALSE(dc_buffer_prepend(nullptr, &x, 1));
	EXPECT_FALSE(dc_buffer_slice(nullptr, 0, 0));
	EXPECT_EQ(dc_buffer_get_size(nullptr), 0u);
	EXPECT_EQ(dc_buffer_get_data(nullptr), nullptr);
	dc_buffer_free(nullptr);
}
