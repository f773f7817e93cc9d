// Firmware upgrade of the OSTC3 family against a simulated computer: the encrypted text file of
// the OSTC 2/3/Plus/Sport/cR (decryption, checksum, staging in flash, read-back, programming) and
// the OSTC 4's file of parts. Firmware files are made here, encrypted with the FIPS-197 example key.
#include "hw_ostc3.h"

#include "aes.h"
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/hwostc3.h"
#include "sim/transport.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;
using dcsim::HwSim;

namespace
{

const bytes test_key = hex("000102030405060708090A0B0C0D0E0F");
constexpr unsigned int IMAGE_SIZE = 0x1E000;
constexpr unsigned int AREA = 0x3E0000;

// Two 16-bit running sums, b × 65536 + a.
unsigned int fw_checksum(const bytes &data)
{
	unsigned int a = 0, b = 0;
	for (unsigned char c : data) {
		a = (a + c) & 0xFFFF;
		b = (b + a) & 0xFFFF;
	}
	return b << 16 | a;
}

std::string hexline(unsigned int address, const bytes &data, bool lower)
{
	std::string text = dcsim::to_hex(ByteWriter().u24be(address).raw(data));
	if (lower)
		std::transform(text.begin(), text.end(), text.begin(), ::tolower);
	return ":" + text;
}

// The records of an encrypted firmware file: header (IV), 7680 data records, tail (checksum).
std::vector<std::string> encrypt_records(const bytes &image, const bytes &iv, bool lower = false)
{
	std::vector<std::string> lines{hexline(0, iv, lower)};
	unsigned char keystream[16];
	AES128_ECB_encrypt(iv.data(), test_key.data(), keystream);
	for (unsigned int offset = 0; offset < image.size(); offset += 16) {
		bytes cipher(16);
		for (unsigned int i = 0; i < 16; ++i)
			cipher[i] = image[offset + i] ^ keystream[i];
		lines.push_back(hexline(offset + 16, cipher, lower));
		AES128_ECB_encrypt(cipher.data(), test_key.data(), keystream);
	}
	lines.push_back(hexline(IMAGE_SIZE + 16, ByteWriter().u32le(fw_checksum(image)), lower));
	return lines;
}

std::string join(const std::vector<std::string> &lines, const std::string &eol = "\n")
{
	std::string text;
	for (const auto &l : lines)
		text += l + eol;
	return text;
}

bytes pattern_image()
{
	bytes image(IMAGE_SIZE);
	for (unsigned int i = 0; i < IMAGE_SIZE; ++i)
		image[i] = (unsigned char)(i * 37 ^ (i >> 9));
	return image;
}

const bytes iv = hex("F0E1D2C3B4A5968778695A4B3C2D1E0F");

// One OSTC 4 firmware part: length, type, version and payload.
bytes part(unsigned char type, const bytes &version, unsigned int payload)
{
	ByteWriter w;
	w.u32be(payload).u8(type).seek(12).raw(version).seek(20);
	for (unsigned int i = 0; i < payload; ++i)
		w.u8((unsigned char)(i * 13 + type));
	return w;
}

// Parts followed by the checksum of everything before it.
bytes ostc4_file(const std::vector<bytes> &parts)
{
	bytes body;
	for (const auto &p : parts)
		body.insert(body.end(), p.begin(), p.end());
	return ByteWriter().raw(body).u32le(fw_checksum(body));
}

void write_bytes(const std::string &path, const bytes &data)
{
	write_file(path, std::string(data.begin(), data.end()));
}

// No write line of the log may carry the firmware bytes.
void expect_no_payload_in_log(const dcsim::Context &ctx, const bytes &payload)
{
	std::string needle = dcsim::to_hex(bytes(payload.begin(), payload.begin() + 8));
	for (const auto &line : ctx.messages(DC_LOGLEVEL_INFO)) {
		if (line.rfind("Custom Write", 0) == 0) {
			EXPECT_EQ(line.find(needle), std::string::npos) << line;
		}
	}
}

struct Events {
	std::vector<dc_event_progress_t> progress;
};

void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
{
	if (event == DC_EVENT_PROGRESS)
		static_cast<Events *>(userdata)->progress.push_back(
		    *static_cast<const dc_event_progress_t *>(data));
}

// Installs the simulated computer, opens the device through the descriptor table and hands it
// the key (when asked) and the event callback (when given); null when the open fails.
dc_device_t *open_device(dcsim::Context &context, HwSim &sim, const char *product, bool key,
			 Events *events = nullptr)
{
	sim.install(context);
	dc_device_t *device = nullptr;
	if (dc_device_open(&device, context, dcsim::find_descriptor("Heinrichs Weikamp", product),
			   "/dev/ttyACM0") != DC_STATUS_SUCCESS)
		return nullptr;
	if (events)
		dc_device_set_events(device, DC_EVENT_PROGRESS, on_event, events);
	if (key && hw_ostc3_device_set_fwkey(device, test_key.data(), 16) != DC_STATUS_SUCCESS) {
		dc_device_close(device);
		return nullptr;
	}
	return device;
}

class Firmware : public ::testing::Test
{
      protected:
	// An OSTC 3, or with hardware 0x3B an OSTC 4, with the test key unless asked otherwise.
	dc_device_t *open(bool ostc4 = false, bool key = true)
	{
		if (ostc4)
			sim.descriptor = hex("00 3B 00 00 00");
		return open_device(ctx, sim, "OSTC 3", key, &events);
	}

	TempDir dir;
	dcsim::Context ctx;
	HwSim sim;
	Events events;
};

} // namespace

TEST_F(Firmware, Ostc3UploadStagesVerifiesAndProgramsTheDecryptedImage)
{
	for (bool trickle : {false, true}) {
		SCOPED_TRACE(trickle ? "trickle" : "whole");
		dcsim::Context context;
		HwSim s;
		s.line.set_trickle(trickle);
		s.flash = bytes(0x400000, 0x00);
		bytes image = pattern_image();
		std::string path = dir.file("ostc3.hex");
		write_file(path, join(encrypt_records(image, iv)));

		Events ev;
		dc_device_t *device = open_device(context, s, "OSTC 3", true, &ev);
		ASSERT_NE(device, nullptr);
		ASSERT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);

		// The staged image is the plain image: feedback from the cipher bytes, starting from the IV.
		EXPECT_TRUE(std::equal(image.begin(), image.end(), s.flash.begin() + AREA));
		EXPECT_EQ(s.flash[AREA - 1], 0x00);
		EXPECT_EQ(s.flash[AREA + IMAGE_SIZE], 0x00);

		// Service mode, descriptor, erase, 30 writes, 30 read-backs, program; no exit at close.
		std::vector<unsigned char> expected{0x60, 0x6E, 0x42, 0x6E};
		for (int i = 0; i < 30; ++i)
			expected.insert(expected.end(), {0x6E, 0x30});
		expected.push_back(0x6E);
		for (int i = 0; i < 30; ++i)
			expected.insert(expected.end(), {0x6E, 0x20});
		expected.insert(expected.end(), {0x6E, 0x50});
		EXPECT_EQ(s.commands, expected);
		EXPECT_EQ(s.writes().front(), "write AAABCDEF");
		EXPECT_EQ(s.received[2], hex("3E0000 1E"));
		EXPECT_EQ(s.received[7], ByteWriter()
					     .u24be(AREA + 0x1000)
					     .raw(bytes(image.begin() + 0x1000, image.begin() + 0x2000))
					     .data());
		ASSERT_EQ(s.programmed.size(), 1u);
		EXPECT_EQ(bytes(s.programmed[0].begin(), s.programmed[0].begin() + 4),
			  ByteWriter().u32le(fw_checksum(image)).data());

		ASSERT_EQ(s.display.size(), 64u);
		EXPECT_EQ(s.display[0], " Erasing FW...");
		EXPECT_EQ(s.display[1], " Uploading...");
		EXPECT_EQ(s.display[2], " Uploading  0%");
		EXPECT_EQ(s.display[3], " Uploading  3%");
		EXPECT_EQ(s.display[31], " Uploading 96%");
		EXPECT_EQ(s.display[32], " Verifying...");
		EXPECT_EQ(s.display[33], " Verifying  0%");
		EXPECT_EQ(s.display[63], " Programming...");

		// {0, 63} at once, one step for the file, the erase, each block twice and the program
		// command.
		ASSERT_EQ(ev.progress.size(), 64u);
		for (unsigned int i = 0; i < ev.progress.size(); ++i) {
			EXPECT_EQ(ev.progress[i].current, i);
			EXPECT_EQ(ev.progress[i].maximum, 63u);
		}

		// Blocks go out in pieces logged by size only; the command bytes stay in the log.
		auto info = context.messages(DC_LOGLEVEL_INFO);
		EXPECT_GE(std::count(info.begin(), info.end(), "Custom Write: size=64"), 30 * 64);
		EXPECT_EQ(std::count(info.begin(), info.end(), "Custom Write: size=1, data=30"), 30);
		expect_no_payload_in_log(context, bytes(image.begin() + 0x1000, image.end()));
		EXPECT_TRUE(s.line.errors().empty());
	}
}

TEST_F(Firmware, Ostc3FileVariantsAndTheProgramCommand)
{
	// CR LF and lower-case digits read the same; the check byte folds the checksum into 0x55.
	bytes tail(IMAGE_SIZE, 0);
	tail[IMAGE_SIZE - 3] = 1;
	tail[IMAGE_SIZE - 2] = 2;
	tail[IMAGE_SIZE - 1] = 3;
	struct Case {
		const char *name;
		bytes image;
		bool crlf, lower;
		bytes program;
	} cases[] = {
	    {"zero image", bytes(IMAGE_SIZE, 0), false, false, hex("00000000 55")},
	    {"ends 01 02 03", tail, true, false, hex("06000A00 1D")}, // a = 6, b = 10
	    {"lower case", tail, true, true, hex("06000A00 1D")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.flash = bytes(0x400000, 0x00);
		std::string path = dir.file("variant.hex");
		write_file(path, join(encrypt_records(c.image, iv, c.lower), c.crlf ? "\r\n" : "\n"));
		dc_device_t *device = open_device(context, s, "OSTC 3", true);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
		dc_device_close(device);
		EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), s.flash.begin() + AREA));
		EXPECT_EQ(s.programmed, std::vector<bytes>{c.program});
	}
}

TEST_F(Firmware, BadFilesAreRefusedBeforeAnyTraffic)
{
	using Edit = std::function<void(std::vector<std::string> &)>;
	struct Case {
		const char *name;
		Edit edit;
		std::vector<std::string> errors; // in order
		dc_status_t status;
	} cases[] = {
	    {"space before a record",
	     [](auto &l) { l[3] = " " + l[3]; },
	     {"Unexpected character (0x20).", "Failed to parse file data."},
	     DC_STATUS_DATAFORMAT},
	    {"record out of place",
	     [](auto &l) { l[1].replace(1, 6, "000020"); },
	     {"Unexpected address (0x000020, 0x000010).", "Failed to parse file data."},
	     DC_STATUS_DATAFORMAT},
	    {"bad digit in the data",
	     [](auto &l) { l[100][20] = 'G'; },
	     {"Invalid hexadecimal character.", "Failed to parse file data."},
	     DC_STATUS_DATAFORMAT},
	    {"bad digit in the IV",
	     [](auto &l) { l[0][10] = 'x'; },
	     {"Invalid hexadecimal character.", "Failed to parse header."},
	     DC_STATUS_DATAFORMAT},
	    {"cut inside a record",
	     [](auto &l) { l[500].resize(20), l.resize(501); },
	     {"Failed to read the data.", "Failed to parse file data."},
	     DC_STATUS_IO},
	    {"no tail",
	     [](auto &l) { l.pop_back(); },
	     {"Failed to read the start code.", "Failed to parse file tail."},
	     DC_STATUS_IO},
	    {"checksum off by one",
	     [](auto &l) {
		     bytes image = pattern_image();
		     l.back() = hexline(IMAGE_SIZE + 16, ByteWriter().u32le(fw_checksum(image) + 1), false);
	     },
	     {"Failed to verify file checksum."},
	     DC_STATUS_DATAFORMAT},
	    {"missing file", nullptr, {"Failed to open the file."}, DC_STATUS_IO},
	};
	const auto good = encrypt_records(pattern_image(), iv);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		std::string path = dir.file("bad.hex");
		std::remove(path.c_str());
		if (c.edit) {
			auto lines = good;
			c.edit(lines);
			write_file(path, join(lines));
		}
		dc_device_t *device = open_device(context, s, "OSTC 3", true);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), c.status);
		EXPECT_EQ(context.messages(DC_LOGLEVEL_ERROR), c.errors);
		// The computer never heard of it, not even at close.
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		EXPECT_TRUE(s.writes().empty());
	}
}

TEST_F(Firmware, Ostc3UploadFaults)
{
	std::string path = dir.file("ostc3.hex");
	write_file(path, join(encrypt_records(pattern_image(), iv)));
	struct Case {
		const char *name;
		std::function<void(HwSim &)> setup;
		std::string error;
		dc_status_t status;
		unsigned char last; // last command before close
	} cases[] = {
	    {"erase refused", [](HwSim &s) { s.unknown.insert(0x42); }, "Failed to erase old firmware",
	     DC_STATUS_UNSUPPORTED, 0x42},
	    {"write refused", [](HwSim &s) { s.unknown.insert(0x30); }, "Failed to write block to device",
	     DC_STATUS_UNSUPPORTED, 0x30},
	    {"read-back refused", [](HwSim &s) { s.unknown.insert(0x20); }, "Failed to read block.",
	     DC_STATUS_UNSUPPORTED, 0x20},
	    {"read-back differs", [](HwSim &s) { s.bad_cell = AREA + 5 * 0x1000 + 17; }, "Failed verify.",
	     DC_STATUS_PROTOCOL, 0x6E},
	    {"program refused", [](HwSim &s) { s.unknown.insert(0x50); }, "Failed to start programing",
	     DC_STATUS_UNSUPPORTED, 0x50},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.flash = bytes(0x400000, 0x00);
		c.setup(s);
		dc_device_t *device = open_device(context, s, "OSTC 3", true);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), c.status);
		EXPECT_TRUE(context.logged(DC_LOGLEVEL_ERROR, c.error));
		EXPECT_EQ(s.commands.back(), c.last);
		if (c.status == DC_STATUS_PROTOCOL) {
			EXPECT_EQ(s.display.back(), " Verify FAILED");
			EXPECT_EQ(s.commands.size(), 2u + 2 + 2 * 30 + 1 + 2 * 6 + 1); // block 5 fails
		}
		EXPECT_TRUE(s.programmed.empty());
		// Still in service mode: close sends the exit command.
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		EXPECT_EQ(s.commands.back(), 0xFF);
	}
}

TEST_F(Firmware, Ostc3NeedsTheKeyAndServiceMode)
{
	std::string path = dir.file("ostc3.hex");
	write_file(path, join(encrypt_records(pattern_image(), iv)));

	// Without a key the computer is not touched.
	dc_device_t *device = open(false, false);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{"No firmware key configured."});
	EXPECT_TRUE(sim.writes().empty());
	EXPECT_TRUE(events.progress.empty());
	// Key sizes: 16 bytes or 0 to forget it.
	EXPECT_EQ(hw_ostc3_device_set_fwkey(device, test_key.data(), 15), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc3_device_set_fwkey(device, nullptr, 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc3_device_set_fwkey(device, test_key.data(), 16), DC_STATUS_SUCCESS);
	EXPECT_EQ(hw_ostc3_device_set_fwkey(device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_UNSUPPORTED);
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_TRUE(sim.writes().empty());
	// The key never reaches the log.
	for (const auto &line : ctx.log()) {
		EXPECT_EQ(line.message.find("0102030405060708"), std::string::npos) << line.message;
	}

	// After a download-mode operation the device cannot enter service mode.
	dcsim::Context context;
	HwSim s;
	device = open_device(context, s, "OSTC 3", true);
	ASSERT_NE(device, nullptr);
	unsigned char version[64];
	ASSERT_EQ(hw_ostc3_device_version(device, version, sizeof(version)), DC_STATUS_SUCCESS);
	EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_INVALIDARGS);
	EXPECT_FALSE(s.service);
	dc_device_close(device);

	// A device of another family is refused without a word on the line.
	dcsim::Context frogctx;
	HwSim frog(true);
	device = open_device(frogctx, frog, "Frog", false);
	ASSERT_NE(device, nullptr);
	frog.commands.clear();
	EXPECT_EQ(hw_ostc3_device_set_fwkey(device, test_key.data(), 16), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(frog.commands.empty());
	dc_device_close(device);
}

TEST_F(Firmware, FileOfTheOtherKindIsRefused)
{
	std::string text = dir.file("ostc3.hex");
	write_file(text, join(encrypt_records(pattern_image(), iv)));
	std::string raw = dir.file("ostc4.bin");
	write_bytes(raw, ostc4_file({part(0x10, hex("01000000"), 40)}));
	struct Case {
		const char *product;
		bytes descriptor;
		std::string file;
		std::vector<std::string> again; // once the hardware is known, the file is read as its kind
	} cases[] = {
	    {"OSTC 4", hex("00 3B 00 00 00"), text, {"Failed to verify file checksum."}},
	    {"OSTC 3",
	     hex("00 0A 00 00 00"),
	     raw,
	     {"Unexpected character (0x00).", "Failed to parse header."}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.product);
		dcsim::Context context;
		HwSim s;
		s.descriptor = c.descriptor;
		dc_device_t *device = open_device(context, s, c.product, true);
		ASSERT_NE(device, nullptr);
		// Until the computer is asked, the file decides how it is read; the hardware then refuses it.
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, c.file.c_str()), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(context.messages(DC_LOGLEVEL_ERROR),
			  std::vector<std::string>{"The firmware file does not fit this computer."});
		context.clear_log();
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, c.file.c_str()), DC_STATUS_DATAFORMAT);
		EXPECT_EQ(context.messages(DC_LOGLEVEL_ERROR), c.again);
		EXPECT_EQ(s.commands, std::vector<unsigned char>{0x60});
		EXPECT_TRUE(s.programmed.empty());
		EXPECT_TRUE(s.parts.empty());
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
		EXPECT_EQ(s.commands.back(), 0xFF);
	}
}

TEST_F(Firmware, Ostc4SendsOnlyThePartsTheComputerLacks)
{
	bytes a = part(0x10, hex("01020304"), 100);  // the computer has it
	bytes b = part(0xFF, hex("05060708"), 3980); // sent: 4000 bytes, up to 200 ms to store
	bytes c = part(0xFE, hex("0A0B0C0D"), 10);   // the computer cannot tell: skipped
	sim.part_versions[0x10] = hex("01020304");
	sim.part_versions[0xFF] = hex("05060700");
	sim.part_versions[0xFE] = hex("FFFFFFFF");
	sim.part_ready_sleeps = 1;
	std::string path = dir.file("ostc4.bin");
	write_bytes(path, ostc4_file({a, b, c}));

	dc_device_t *device = open(true, false); // no key needed
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.commands, (std::vector<unsigned char>{0x60, 0x6B, 0x6B, 0x73, 0x6B}));
	EXPECT_EQ(sim.parts, std::vector<bytes>{b});
	EXPECT_EQ(sim.received[1], hex("10"));
	EXPECT_EQ(sim.received[2], hex("FF"));
	EXPECT_EQ(sim.received[4], hex("FE"));
	// The wait ends as soon as the computer answers.
	EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{300, 100, 100}));

	// Skipped parts count in full; the sent one in its 64-byte pieces.
	ASSERT_GE(events.progress.size(), 3u);
	EXPECT_EQ(events.progress[0].current, 0u);
	EXPECT_EQ(events.progress[0].maximum, 120u + 4000 + 30);
	EXPECT_EQ(events.progress[1].current, 120u);
	EXPECT_EQ(events.progress.size(), 2u + (4000 + 63) / 64 + 1);
	EXPECT_EQ(events.progress.back().current, 4150u);
	EXPECT_EQ(events.progress.back().maximum, 4150u);

	auto info = ctx.messages(DC_LOGLEVEL_INFO);
	EXPECT_EQ(std::count(info.begin(), info.end(), "Custom Write: size=64"), 4000 / 64);
	expect_no_payload_in_log(ctx, bytes(b.begin() + 20, b.end()));
	expect_no_payload_in_log(ctx, b);

	// The computer stays in service mode: close sends the exit command.
	EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	EXPECT_EQ(sim.commands.back(), 0xFF);
	EXPECT_TRUE(sim.line.errors().empty());
}

TEST_F(Firmware, Ostc4WaitForEachKindOfPart)
{
	// A computer that never finishes: the host waits (L + 20) × 50, 500 or 25 / 1000 ms.
	struct Case {
		unsigned char type;
		unsigned int sleeps;
	} cases[] = {{0xFF, 2}, {0xFE, 20}, {0x10, 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		dcsim::Context context;
		HwSim s;
		s.descriptor = hex("00 3B 00 00 00");
		s.part_ready_sleeps = ~0u;
		std::string path = dir.file("ostc4.bin");
		write_bytes(path, ostc4_file({part(c.type, hex("01000000"), 3980)}));
		dc_device_t *device = open_device(context, s, "OSTC 4", false);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), DC_STATUS_TIMEOUT);
		EXPECT_TRUE(context.logged(DC_LOGLEVEL_ERROR, "Failed to receive the ready byte."));
		auto sleeps = context.sleeps();
		EXPECT_EQ(sleeps.size(), 2u + c.sleeps);
		EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 100u), (long)(1 + c.sleeps));
		dc_device_close(device);
	}
}

TEST_F(Firmware, Ostc4BadFilesAreRefusedBeforeAnyTraffic)
{
	bytes good = part(0x10, hex("01020304"), 40);
	auto with_length = [&](unsigned int length) {
		bytes p = good;
		p[0] = length >> 24, p[1] = length >> 16, p[2] = length >> 8, p[3] = length;
		return ostc4_file({p});
	};
	struct Case {
		const char *name;
		bytes file;
		const char *error;
		dc_status_t status;
	} cases[] = {
	    {"three bytes", hex("010203"), "Invalid file size.", DC_STATUS_DATAFORMAT},
	    {"wrong checksum", ByteWriter().raw(good).u32le(fw_checksum(good) + 1),
	     "Failed to verify file checksum.", DC_STATUS_DATAFORMAT},
	    // 01 02 03 sum to a = 6, b = 10: the checksum holds, but there is no part.
	    {"checksum only", hex("010203 06000A00"), "Invalid file size.", DC_STATUS_DATAFORMAT},
	    {"no part", hex("00000000"), "Invalid file size.", DC_STATUS_DATAFORMAT},
	    {"length wraps to 0", with_length(0xFFFFFFEC), "Invalid firmware part at offset 0.",
	     DC_STATUS_DATAFORMAT},
	    {"length wraps small", with_length(0xFFFFFFF0), "Invalid firmware part at offset 0.",
	     DC_STATUS_DATAFORMAT},
	    {"part past the end", with_length(41), "Invalid firmware part at offset 0.",
	     DC_STATUS_DATAFORMAT},
	    {"header cut", ostc4_file({good, hex("00000000 10 000000")}),
	     "Invalid firmware part at offset 60.", DC_STATUS_DATAFORMAT},
	    {"missing file", {}, "Failed to open the file.", DC_STATUS_IO},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context context;
		HwSim s;
		s.descriptor = hex("00 3B 00 00 00");
		std::string path = dir.file("bad.bin");
		std::remove(path.c_str());
		if (std::string(c.name) != "missing file")
			write_bytes(path, c.file);
		Events ev;
		dc_device_t *device = open_device(context, s, "OSTC 4", false, &ev);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(hw_ostc3_device_fwupdate(device, path.c_str()), c.status);
		EXPECT_EQ(context.messages(DC_LOGLEVEL_ERROR), std::vector<std::string>{c.error});
		EXPECT_TRUE(ev.progress.empty());
		dc_device_close(device);
		EXPECT_TRUE(s.writes().empty());
	}
}
