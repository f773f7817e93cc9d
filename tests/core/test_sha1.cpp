/*
 * Checks the SHA-1 code in three ways: against published test vectors, against the sha1sum
 * command, and against itself when the input arrives in pieces. The one-shot path goes through
 * digest(), which hashes a whole string and passes the 20 raw bytes to hex() for comparison as
 * text. The streaming path needs sha1_init, then sha1_update calls, then sha1_final, with a fresh
 * context for each message.
 */
#include "core/sha1.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tempdir.h"

namespace
{

std::string hex(const unsigned char hash[20])
{
	// Forty digits plus a terminator. Each snprintf writes two digits and a NUL, which the next
	// round overwrites.
	char buf[41];
	for (int i = 0; i < 20; i++)
		snprintf(buf + 2 * i, 3, "%02x", hash[i]);
	return buf;
}

std::string digest(const std::string &s)
{
	unsigned char hash[20];
	sha1(s.data(), s.size(), hash);
	return hex(hash);
}

TEST(Sha1, Fips180Vectors)
{
	EXPECT_EQ(digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
	EXPECT_EQ(digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
	EXPECT_EQ(digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
		  "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
	EXPECT_EQ(digest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the block and padding boundaries, against the system's sha1sum.
TEST(Sha1, MatchesSha1sumAroundBlockBoundaries)
{
	TempDir dir;
	// A block is 64 bytes and padding needs at least 9, so 55 still fits one block while 56 spills
	// into a second; 119 and 120 repeat this one block later.
	for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129}) {
		std::string data;
		for (size_t i = 0; i < len; i++)
			data += (char)(i * 7 + 3);
		std::string path = dir.file("data");
		write_file(path, data);
		int status = -1;
		std::string out = run_command("sha1sum '" + path + "'", &status);
		ASSERT_EQ(status, 0);
		EXPECT_EQ(digest(data), out.substr(0, 40)) << len;
	}
}

TEST(Sha1, AnySplitOfTheInputGivesTheSameDigest)
{
	std::string data;
	for (int i = 0; i < 700; i++)
		data += (char)(i * 31 + 17);
	const std::string whole = digest(data);
	const std::vector<std::vector<size_t>> splits = {
	    {1, 63, 64, 65}, {0, 0, 700}, {64, 64, 64}, {3, 5, 7, 11, 13, 17, 19, 23}, {127, 1, 1, 200},
	};
	for (const auto &split : splits) {
		struct sha1_ctx ctx;
		sha1_init(&ctx);
		size_t pos = 0;
		for (size_t n : split) {
			// Sizes that run past the data are cut to what remains. A split that adds up to less,
			// such as 1+63+64+65 = 193, leaves the other 507 bytes to the update after the loop.
			if (pos + n > data.size())
				n = data.size() - pos;
			sha1_update(&ctx, data.data() + pos, n);
			pos += n;
		}
		sha1_update(&ctx, data.data() + pos, data.size() - pos);
		unsigned char hash[20];
		sha1_final(hash, &ctx);
		EXPECT_EQ(hex(hash), whole);
	}
	// and one byte at a time
	struct sha1_ctx ctx;
	sha1_init(&ctx);
	for (char c : data)
		sha1_update(&ctx, &c, 1);
	unsigned char hash[20];
	sha1_final(hash, &ctx);
	EXPECT_EQ(hex(hash), whole);
}

} // namespace
