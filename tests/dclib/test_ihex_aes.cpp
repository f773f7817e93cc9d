// The Intel HEX reader on files written here, and AES-128 against the FIPS-197 examples.
#include "aes.h"
#include "ihex.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/ihexfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::hex;
using dcsim::ihex_line;

namespace
{

// What one successful read must give. The length has no field of its own: the size of data is
// compared with the record's length.
struct Record {
	unsigned int type;
	unsigned int address;
	bytes data;
};

// One whole file and what reading it must give: the listed records in order, then one more read
// that returns status. An empty error means that the log must hold no error line at all.
struct HexCase {
	const char *name;
	std::string content;
	std::vector<Record> records; // read before the final status
	dc_status_t status;	     // of the read after them
	const char *error;	     // its error line, or ""
};

std::string lower(std::string s)
{
	// The cast matters because tolower is undefined for negative values other than EOF, which a
	// plain char may hold. Digits, the colon and line ends pass through unchanged.
	for (char &c : s)
		c = (char)tolower((unsigned char)c);
	return s;
}

} // namespace

TEST(DcIhex, RecordsAndErrors)
{
	const bytes sixteen = hex("00112233445566778899AABBCCDDEEFF");
	// The line comes without a line end, so each case appends the one it wants to test.
	const std::string data = ihex_line(0x1230, 0, sixteen);
	unsigned int stored = 0, expected = 0;
	// This call fills stored and expected, so it has to come before the message is formatted from
	// them.
	const std::string bad_checksum = dcsim::ihex_bad_checksum(0x1230, sixteen, &stored, &expected);
	char checksum_error[64];
	snprintf(checksum_error, sizeof(checksum_error), "Unexpected checksum (0x%02x, 0x%02x).", stored,
		 expected);

	// The table keeps a pointer to checksum_error, so that buffer must be filled by now and
	// outlive the loop. The truncated files stop at chosen places: ":0400" has four of the eight
	// header digits, while ":0400000001" has a full header announcing 4 data bytes but holds just
	// one.
	const std::vector<HexCase> cases = {
	    {"end of file record", ":00000001FF\n", {{1, 0, {}}}, DC_STATUS_DONE, ""},
	    {"empty file", "", {}, DC_STATUS_DONE, ""},
	    {"data, blank lines and CR LF, lower case",
	     data + "\r\n\n\r\n" + lower(ihex_line(0, 4, hex("0001"))) + "\n" + ihex_line(0, 1, {}) + "\n",
	     {{0, 0x1230, sixteen}, {4, 0, hex("0001")}, {1, 0, {}}},
	     DC_STATUS_DONE,
	     ""},
	    {"no line end after the last record",
	     ihex_line(0, 5, hex("01020304")),
	     {{5, 0, hex("01020304")}},
	     DC_STATUS_DONE,
	     ""},
	    {"full 255-byte record",
	     ihex_line(0xFFFF, 0, bytes(255, 0xA5)),
	     {{0, 0xFFFF, bytes(255, 0xA5)}},
	     DC_STATUS_DONE,
	     ""},
	    {"space before the start code",
	     " :00000001FF\n",
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Unexpected character (0x20)."},
	    {"changed checksum byte", bad_checksum, {}, DC_STATUS_DATAFORMAT, checksum_error},
	    {"record type 6", ihex_line(0, 6, {}), {}, DC_STATUS_DATAFORMAT, "Invalid record type (0x06)."},
	    {"extended address with 3 bytes",
	     ihex_line(0, 4, hex("000102")),
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid record length or address."},
	    {"end of file with an address",
	     ihex_line(0x0010, 1, {}),
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid record length or address."},
	    {"start address with 2 bytes",
	     ihex_line(0, 3, hex("0102")),
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid record length or address."},
	    {"bad digit in the header",
	     ":0G000001FF\n",
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid hexadecimal character."},
	    {"bad digit in the data",
	     ":01000000ZZ00\n",
	     {},
	     DC_STATUS_DATAFORMAT,
	     "Invalid hexadecimal character."},
	    {"file ends in the header",
	     data + "\n:0400",
	     {{0, 0x1230, sixteen}},
	     DC_STATUS_IO,
	     "Failed to read the header."},
	    {"file ends in the data", ":0400000001", {}, DC_STATUS_IO, "Failed to read the data."},
	};

	TempDir dir;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = dir.file("case.hex");
		write_file(path, c.content);
		// A new context for each case keeps its log free of errors from earlier cases, so the
		// whole list can be compared below.
		dcsim::Context ctx;
		dc_ihex_file_t *file = nullptr;
		ASSERT_EQ(dc_ihex_file_open(&file, ctx, path.c_str()), DC_STATUS_SUCCESS);

		dc_ihex_record_t record;
		for (const auto &want : c.records) {
			// Filling the record with a nonzero pattern first shows whether the read really clears
			// the unused data bytes. With a zeroed record the check below would pass even if
			// nothing was written there.
			memset(&record, 0x5A, sizeof(record));
			ASSERT_EQ(dc_ihex_file_read(file, &record), DC_STATUS_SUCCESS);
			EXPECT_EQ(record.type, want.type);
			EXPECT_EQ(record.address, want.address);
			// This stops the test on a mismatch, because the length sets the bounds of the two
			// ranges built next.
			ASSERT_EQ(record.length, want.data.size());
			bytes got(record.data, record.data + record.length);
			EXPECT_EQ(got, want.data);
			bytes rest(record.data + record.length, record.data + sizeof(record.data));
			EXPECT_EQ(rest, bytes(rest.size(), 0)) << "data past the length is cleared";
		}
		// An end of file record is itself returned with success; DC_STATUS_DONE comes from the
		// read after it, or from the first read of an empty file.
		EXPECT_EQ(dc_ihex_file_read(file, &record), c.status);
		if (*c.error) {
			EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.error});
		} else {
			EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
		}
		EXPECT_EQ(dc_ihex_file_close(file), DC_STATUS_SUCCESS);
	}
}

TEST(DcIhex, OpenResetAndArguments)
{
	TempDir dir;
	dcsim::Context ctx;
	// Any recognizable non-null address will do here. It is compared after the three failed opens
	// and not dereferenced by the test.
	dc_ihex_file_t *file = reinterpret_cast<dc_ihex_file_t *>(&dir); // must stay untouched
	EXPECT_EQ(dc_ihex_file_open(&file, ctx, dir.file("missing.hex").c_str()), DC_STATUS_IO);
	EXPECT_EQ(dc_ihex_file_open(&file, ctx, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_ihex_file_open(nullptr, ctx, dir.file("x").c_str()), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(file, reinterpret_cast<dc_ihex_file_t *>(&dir));
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
		  (std::vector<std::string>{"Failed to open the file.", "Invalid arguments.",
					    "Invalid arguments."}));

	// Reset starts over from the first record.
	const std::string path = dir.file("two.hex");
	write_file(path, ihex_line(0, 0, hex("01")) + "\n" + ihex_line(0, 1, {}) + "\n");
	ASSERT_EQ(dc_ihex_file_open(&file, ctx, path.c_str()), DC_STATUS_SUCCESS);
	dc_ihex_record_t record;
	ASSERT_EQ(dc_ihex_file_read(file, &record), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_ihex_file_read(file, &record), DC_STATUS_SUCCESS);
	EXPECT_EQ(record.type, 1u);
	ASSERT_EQ(dc_ihex_file_reset(file), DC_STATUS_SUCCESS);
	ASSERT_EQ(dc_ihex_file_read(file, &record), DC_STATUS_SUCCESS);
	EXPECT_EQ(record.type, 0u);
	EXPECT_EQ(record.data[0], 0x01);

	// The three messages from the failed opens are still in the log and would spoil the comparison
	// below.
	ctx.clear_log();
	EXPECT_EQ(dc_ihex_file_read(file, nullptr), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_ihex_file_read(nullptr, &record), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_ihex_file_reset(nullptr), DC_STATUS_INVALIDARGS);
	// Three calls fail but one line is expected: the two calls with a null file have no handle
	// that could lead to this context.
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{"Invalid arguments."});
	EXPECT_EQ(dc_ihex_file_close(file), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_ihex_file_close(nullptr), DC_STATUS_SUCCESS);
}

TEST(DcAes, BlockVectors)
{
	// FIPS-197 Appendix B and C.1, and the ECB example of NIST SP 800-38A.
	const struct {
		const char *key, *plain, *cipher;
	} vectors[] = {
	    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
	     "3925841d02dc09fbdc118597196a0b32"},
	    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
	     "69c4e0d86a7b0430d8cdb78070b4c55a"},
	    {"2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
	     "3ad77bb40d7a3660a89ecaf32466ef97"},
	};
	for (const auto &v : vectors) {
		SCOPED_TRACE(v.plain);
		// The block functions are given no lengths, so each string must decode to 16 bytes, that
		// is 32 digits.
		const bytes key = hex(v.key), plain = hex(v.plain), cipher = hex(v.cipher);
		bytes out(16, 0);
		AES128_ECB_encrypt(plain.data(), key.data(), out.data());
		EXPECT_EQ(out, cipher);
		bytes back(16, 0);
		// This decrypts the output just produced, not the published cipher text, so a wrong
		// encryption can also show up as a failed round trip.
		AES128_ECB_decrypt(out.data(), key.data(), back.data());
		EXPECT_EQ(back, plain);
		// In place: output may be the input.
		bytes inplace = plain;
		AES128_ECB_encrypt(inplace.data(), key.data(), inplace.data());
		EXPECT_EQ(inplace, cipher);
	}
}

// Two blocks are the least that exercise the chaining: the first is mixed with the iv, the second
// with the first cipher block. The first plain block and the key equal those of the third ECB
// vector, yet the result starts with 76 instead of 3a because of the iv.
TEST(DcAes, CipherBlockChaining)
{
	// The CBC example of NIST SP 800-38A (first two blocks).
	const bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
	const bytes iv = hex("000102030405060708090a0b0c0d0e0f");
	const bytes plain = hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51");
	const bytes cipher = hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2");

	bytes input = plain; // encryption changes its input
	bytes out(32, 0);
	AES128_CBC_encrypt_buffer(out.data(), input.data(), 32, key.data(), iv.data());
	EXPECT_EQ(out, cipher);
	EXPECT_NE(input, plain);

	bytes back(32, 0);
	AES128_CBC_decrypt_buffer(back.data(), out.data(), 32, key.data(), iv.data());
	EXPECT_EQ(back, plain);
	EXPECT_EQ(out, cipher) << "decryption leaves its input alone";

	// A tail shorter than a block is left alone; without a key nothing happens.
	bytes tail(20, 0xEE);
	// The 20 bytes are one full block and 4 left over. They are copied afresh from plain because
	// the earlier encryption altered input.
	bytes tail_in = bytes(plain.begin(), plain.begin() + 20);
	AES128_CBC_encrypt_buffer(tail.data(), tail_in.data(), 20, key.data(), iv.data());
	// A CBC block does not depend on what follows it, so the one full block must match the start
	// of the longer result. The last 4 bytes must keep their 0xEE fill.
	EXPECT_EQ(bytes(tail.begin(), tail.begin() + 16), bytes(cipher.begin(), cipher.begin() + 16));
	EXPECT_EQ(bytes(tail.begin() + 16, tail.end()), bytes(4, 0xEE));
	bytes untouched(16, 0x11);
	// Input, length and iv are all valid here, so the null key alone must keep the output at its
	// 0x11 fill.
	AES128_CBC_decrypt_buffer(untouched.data(), cipher.data(), 16, nullptr, iv.data());
	EXPECT_EQ(untouched, bytes(16, 0x11));
}
