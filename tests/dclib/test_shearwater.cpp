// The Shearwater drivers against a simulated computer: SLIP framing, identifiers, compressed and
// plain downloads, the Petrel manifest walk and the Predator memory ring.
#include "shearwater_common.h"

#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/descriptors.h"
#include "sim/transport.h"

#include "dclib/device.h"
#include "dclib/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using dcsim::bytes;
using dcsim::ByteWriter;
using dcsim::hex;
using dcsim::Op;
using dcsim::SimSerial;

namespace
{

const unsigned int kMemorySize = 0x20080;
const unsigned int kRingEnd = 0x1F600;
const unsigned int kBlock = 128;
const unsigned int kRingBlocks = kRingEnd / kBlock;

bytes slip_encode(const bytes &packet)
{
	bytes out;
	for (unsigned char c : packet) {
		if (c == 0xC0) {
			out.push_back(0xDB);
			out.push_back(0xDC);
		} else if (c == 0xDB) {
			out.push_back(0xDB);
			out.push_back(0xDD);
		} else {
			out.push_back(c);
		}
	}
	out.push_back(0xC0);
	return out;
}

bytes slip_decode(const bytes &frame)
{
	bytes out;
	for (size_t i = 0; i < frame.size(); ++i) {
		if (frame[i] == 0xDB && i + 1 < frame.size()) {
			++i;
			out.push_back(frame[i] == 0xDC ? 0xC0 : frame[i] == 0xDD ? 0xDB : frame[i]);
		} else {
			out.push_back(frame[i]);
		}
	}
	return out;
}

bytes reply_frame(const bytes &payload)
{
	bytes packet = {0x01, 0xFF, (unsigned char)(payload.size() + 1), 0x00};
	packet.insert(packet.end(), payload.begin(), payload.end());
	return slip_encode(packet);
}

// What the computer stores for a compressed transfer: each byte from 32 on XOR the byte 32 before it,
// then 9-bit codes (literal 0x100|b, a run of n zero bytes as n, end as 0), padded with zero bits
// to whole groups of 8 codes, cut into blocks of 243 bytes (27 groups).
std::vector<bytes> compress(const bytes &dive)
{
	bytes x = dive;
	for (size_t i = x.size(); i-- > 32;)
		x[i] ^= x[i - 32];

	std::vector<unsigned int> codes;
	for (size_t i = 0; i < x.size();) {
		if (x[i] != 0) {
			codes.push_back(0x100 | x[i]);
			++i;
			continue;
		}
		size_t run = 0;
		while (i + run < x.size() && x[i + run] == 0 && run < 255)
			++run;
		codes.push_back((unsigned int)run);
		i += run;
	}
	codes.push_back(0);
	while (codes.size() % 8)
		codes.push_back(0);

	bytes bits((codes.size() * 9) / 8, 0);
	size_t bit = 0;
	for (unsigned int code : codes)
		for (int b = 8; b >= 0; --b, ++bit)
			if (code & (1u << b))
				bits[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));

	std::vector<bytes> blocks;
	for (size_t i = 0; i < bits.size(); i += 243)
		blocks.emplace_back(bits.begin() + i, bits.begin() + std::min(bits.size(), i + 243));
	return blocks;
}

// 9-bit codes, most significant bit first, packed into bytes (the count must fill whole bytes).
bytes pack_codes(const std::vector<unsigned int> &codes)
{
	bytes out((codes.size() * 9 + 7) / 8, 0);
	size_t bit = 0;
	for (unsigned int code : codes)
		for (int b = 8; b >= 0; --b, ++bit)
			if (code & (1u << b))
				out[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));
	return out;
}

// A Shearwater computer on the simulated line: it gathers the frames the driver writes, answers
// identifier reads and downloads, and keeps a record of every request.
class Computer
{
      public:
	Computer()
	{
		line.respond([this](const bytes &chunk) { return on_write(chunk); });
		ids[0x8010] = dcsim::ascii("0123abCD");
		ids[0x8011] = dcsim::ascii("V71 beta");
		ids[0x8050] = hex("0707");
	}

	SimSerial line;
	std::map<unsigned int, bytes> ids;
	bytes memory;			     // Predator memory, at 0xDD000000
	std::vector<bytes> manifests;	     // pages of 0xE0000000, served in turn, the last one repeated
	std::map<unsigned int, bytes> dives; // download address -> stored dive (compressed on the wire)
	std::map<unsigned int, std::vector<bytes>> raw_blocks; // download address -> LRE blocks as sent
	bool leading_end = false;
	unsigned int plain_block = 240; // payload bytes per block of an uncompressed download
	// Lets a test damage a reply: gets the request and the wire bytes, returns what is sent.
	std::function<bytes(const bytes &request, const bytes &wire)> tamper;

	std::vector<bytes> requests; // command bytes of each request, in order
	size_t largest_write = 0;
	std::vector<std::string> faults; // protocol mistakes of the driver

      private:
	bytes on_write(const bytes &chunk)
	{
		largest_write = std::max(largest_write, chunk.size());
		bytes out;
		for (unsigned char c : chunk) {
			if (c != 0xC0) {
				pending_.push_back(c);
				continue;
			}
			bytes packet = slip_decode(pending_);
			pending_.clear();
			if (packet.size() < 4 || packet[0] != 0xFF || packet[1] != 0x01 ||
			    packet[3] != 0x00 || packet[2] != packet.size() - 3) {
				faults.push_back("bad request " + dcsim::to_hex(packet));
				continue;
			}
			bytes command(packet.begin() + 4, packet.end());
			requests.push_back(command);
			bytes wire = answer(command);
			if (wire.empty())
				continue;
			if (leading_end)
				wire.insert(wire.begin(), {0xC0, 0xC0});
			if (tamper)
				wire = tamper(command, wire);
			out.insert(out.end(), wire.begin(), wire.end());
		}
		return out;
	}

	bytes answer(const bytes &command)
	{
		switch (command[0]) {
		case 0x22: {
			unsigned int id = command[1] << 8 | command[2];
			bytes payload = {0x62, command[1], command[2]};
			const bytes &value = ids[id];
			payload.insert(payload.end(), value.begin(), value.end());
			return reply_frame(payload);
		}
		case 0x35:
			return start(command);
		case 0x36: {
			if (command[1] != (unsigned char)next_block_)
				faults.push_back("block " + std::to_string(command[1]) + " out of turn");
			bytes payload = {0x76, command[1]};
			if (next_block_ - 1 < blocks_.size()) {
				const bytes &b = blocks_[next_block_ - 1];
				payload.insert(payload.end(), b.begin(), b.end());
			}
			next_block_++;
			return reply_frame(payload);
		}
		case 0x37:
			return reply_frame({0x77, 0x00});
		case 0x2E:
			return {};
		}
		faults.push_back("unknown command " + dcsim::to_hex(command));
		return {};
	}

	bytes start(const bytes &command)
	{
		unsigned int address = command[3] << 24 | command[4] << 16 | command[5] << 8 | command[6];
		unsigned int size = command[7] << 16 | command[8] << 8 | command[9];
		bool compressed = command[1] == 0x10;
		blocks_.clear();
		next_block_ = 1;

		if (compressed) {
			if (raw_blocks.count(address))
				blocks_ = raw_blocks[address];
			else if (dives.count(address))
				blocks_ = compress(dives[address]);
			else
				faults.push_back("no dive at " + std::to_string(address));
		} else {
			bytes data;
			if (address == 0xDD000000) {
				data = memory;
				data.resize(std::min<size_t>(data.size(), size));
			} else if (address == 0xE0000000 && !manifests.empty()) {
				data = manifests[std::min(page_, manifests.size() - 1)];
				page_++;
			} else {
				faults.push_back("nothing at " + std::to_string(address));
			}
			for (size_t i = 0; i < data.size(); i += plain_block)
				blocks_.emplace_back(data.begin() + i,
						     data.begin() + std::min(data.size(), i + plain_block));
		}
		return reply_frame({0x75, 0x10, 0x01});
	}

	bytes pending_;
	std::vector<bytes> blocks_;
	size_t next_block_ = 1;
	size_t page_ = 0;
};

struct Dive {
	bytes data;
	bytes fingerprint;
};

struct Download {
	std::vector<Dive> dives;
	std::vector<dc_event_progress_t> progress;
	std::vector<dc_event_devinfo_t> devinfo;
	int stop_after = -1; // the callback returns 0 for this dive (0-based)

	static int on_dive(const unsigned char *data, unsigned int size, const unsigned char *fp,
			   unsigned int fsize, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		self->dives.push_back({bytes(data, data + size), bytes(fp, fp + fsize)});
		return (int)self->dives.size() - 1 != self->stop_after;
	}
	static void on_event(dc_device_t *, dc_event_type_t event, const void *data, void *userdata)
	{
		auto *self = static_cast<Download *>(userdata);
		if (event == DC_EVENT_PROGRESS)
			self->progress.push_back(*static_cast<const dc_event_progress_t *>(data));
		else if (event == DC_EVENT_DEVINFO)
			self->devinfo.push_back(*static_cast<const dc_event_devinfo_t *>(data));
	}
	// Progress only moves forward and never passes its maximum.
	void check_progress() const
	{
		ASSERT_FALSE(progress.empty());
		for (size_t i = 0; i < progress.size(); ++i) {
			EXPECT_LE(progress[i].current, progress[i].maximum) << "event " << i;
			if (i) {
				EXPECT_GE(progress[i].current, progress[i - 1].current) << "event " << i;
			}
		}
	}
};

const dc_descriptor_t *petrel()
{
	return dcsim::find_descriptor("Shearwater", "Perdix");
}

const dc_descriptor_t *predator()
{
	return dcsim::find_descriptor("Shearwater", "Predator");
}

// Opens the device on the simulated line, with the events routed to the download record.
dc_device_t *open_device(dcsim::Context &ctx, Computer &computer, const dc_descriptor_t *descriptor,
			 Download &download)
{
	computer.line.install(ctx);
	dc_device_t *device = nullptr;
	EXPECT_EQ(dc_device_open(&device, ctx, descriptor, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
	if (device)
		dc_device_set_events(device, DC_EVENT_PROGRESS | DC_EVENT_DEVINFO, Download::on_event,
				     &download);
	return device;
}

// A Petrel dive: header with its start time at bytes 12 to 15, then a body that compresses in
// every way (literals, short and long zero runs, repeats the XOR layer folds).
bytes petrel_dive(unsigned int stamp, size_t length)
{
	ByteWriter w(length, 0);
	w.seek(0).u16be(0xFFFF).u16be(stamp & 0xFFFF);
	w.seek(12).u32be(stamp);
	for (size_t i = 40; i < length; ++i)
		if (i % 97 < 60)
			w.seek(i).u8((unsigned int)((i * 7 + stamp) & 0xFF));
	for (size_t i = 300; i + 32 < length && i < 700; ++i)
		w.seek(i).u8(0xC0); // repeats every 32 bytes: zeros after the XOR layer
	return w.data();
}

// A manifest page: one used record per stamp (fingerprint, address), the rest zero.
bytes manifest(const std::vector<std::pair<unsigned int, unsigned int>> &records)
{
	ByteWriter w(1536, 0);
	for (size_t i = 0; i < records.size(); ++i)
		w.seek(i * 32)
		    .u16be(0xA5C4)
		    .u16be(0)
		    .u32be(records[i].first)
		    .seek(i * 32 + 20)
		    .u32be(records[i].second);
	return w.data();
}

// A computer with `count` dives, newest first, the newest holding stamp 1000 + count.
void fill_petrel(Computer &computer, unsigned int count, std::vector<bytes> *expected)
{
	std::vector<std::pair<unsigned int, unsigned int>> records;
	for (unsigned int i = 0; i < count; ++i) {
		unsigned int stamp = 1000 + count - i;
		unsigned int address = 0x40000000 + 0x10000 * (i + 1);
		bytes dive = petrel_dive(stamp, 600 + 37 * i);
		computer.dives[address - 0x40000000] = dive;
		records.push_back({stamp, address});
		if (expected)
			expected->push_back(dive);
	}
	computer.manifests.clear();
	for (size_t i = 0; i < records.size() || i == 0; i += 48) {
		std::vector<std::pair<unsigned int, unsigned int>> page(
		    records.begin() + i, records.begin() + std::min(records.size(), i + 48));
		computer.manifests.push_back(manifest(page));
	}
	if (count % 48 == 0 && count)
		computer.manifests.push_back(manifest({}));
}

bytes stamp_bytes(unsigned int stamp)
{
	return ByteWriter().u32be(stamp).data();
}

class ShearwaterBoth : public ::testing::TestWithParam<bool>
{
      protected:
	void SetUp() override { computer.line.set_trickle(GetParam()); }
	dcsim::Context ctx;
	Computer computer;
	Download download;
};

INSTANTIATE_TEST_SUITE_P(Answers, ShearwaterBoth, ::testing::Values(false, true),
			 [](const ::testing::TestParamInfo<bool> &info) {
				 return info.param ? std::string("Trickle") : std::string("Whole");
			 });

} // namespace

// --- open and close --------------------------------------------------------------------------

TEST(ShearwaterOpen, SetsUpTheLineAndWritesNothing)
{
	for (const dc_descriptor_t *d : {predator(), petrel()}) {
		dcsim::Context ctx;
		SimSerial line;
		line.install(ctx);
		dc_device_t *device = nullptr;
		ASSERT_EQ(dc_device_open(&device, ctx, d, "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
		EXPECT_EQ(line.trace(),
			  (std::vector<std::string>{"open /dev/ttyUSB0", "configure 115200 8 0 0 0",
						    "timeout 3000", "sleep 300", "purge 3"}));
		EXPECT_EQ(ctx.sleeps(), (std::vector<unsigned int>{300}));
		EXPECT_EQ(dc_device_get_type(device), dc_descriptor_get_type(d));
		EXPECT_EQ(dc_device_close(device), DC_STATUS_SUCCESS);
	}
}

TEST(ShearwaterOpen, FailuresCloseTheLineAndFreeTheRecord)
{
	struct Case {
		Op op;
		dc_status_t injected, status;
		const char *message;
		std::vector<std::string> trace;
	};
	const Case cases[] = {
	    {Op::Open,
	     DC_STATUS_NODEVICE,
	     DC_STATUS_NODEVICE,
	     "Failed to open the serial port.",
	     {"open /dev/ttyUSB0"}},
	    {Op::Configure,
	     DC_STATUS_IO,
	     DC_STATUS_IO,
	     "Failed to set the terminal attributes.",
	     {"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "close"}},
	    {Op::Timeout,
	     DC_STATUS_UNSUPPORTED,
	     DC_STATUS_IO,
	     "Failed to set the timeout.",
	     {"open /dev/ttyUSB0", "configure 115200 8 0 0 0", "timeout 3000", "close"}},
	};
	for (const dc_descriptor_t *d : {predator(), petrel()}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(c.message);
			dcsim::Context ctx;
			SimSerial line;
			line.fail(c.op, c.injected);
			line.install(ctx);
			dc_device_t *device = reinterpret_cast<dc_device_t *>(&line);
			EXPECT_EQ(dc_device_open(&device, ctx, d, "/dev/ttyUSB0"), c.status);
			EXPECT_EQ(device, nullptr);
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, c.message));
			EXPECT_EQ(line.trace(), c.trace);
		}
	}
}

TEST(ShearwaterClose, PetrelSaysGoodbyeAndClosesEvenWhenThatFails)
{
	for (bool fail : {false, true}) {
		dcsim::Context ctx;
		Computer computer;
		Download download;
		dc_device_t *device = open_device(ctx, computer, petrel(), download);
		ASSERT_NE(device, nullptr);
		computer.line.clear_trace();
		if (fail)
			computer.line.fail(Op::Write, DC_STATUS_IO);
		EXPECT_EQ(dc_device_close(device), fail ? DC_STATUS_IO : DC_STATUS_SUCCESS);
		EXPECT_EQ(computer.line.trace(),
			  (std::vector<std::string>{fail ? "write  fail -6" : "write FF0105002E902000C0",
						    "close"}));
		EXPECT_FALSE(computer.line.is_open());
		if (fail) {
			EXPECT_TRUE(ctx.logged(DC_LOGLEVEL_ERROR, "Failed to send the request packet."));
		}
	}
}

// --- framing ---------------------------------------------------------------------------------

TEST(ShearwaterFraming, RepliesTable)
{
	bytes big(254, 0x5A); // 258-byte frame: the largest the protocol carries
	bytes too_big(255, 0x5A);
	struct Case {
		const char *name;
		bytes wire;
		unsigned int osize;
		dc_status_t status;
		const char *message; // null: success
		bytes payload;
	};
	const Case cases[] = {
	    {"plain", hex("01 FF 03 00 AA BB C0"), 254, DC_STATUS_SUCCESS, nullptr, hex("AA BB")},
	    {"leading END bytes", hex("C0 C0 C0 01 FF 03 00 AA BB C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("AA BB")},
	    {"escapes", hex("01 FF 04 00 DB DC DB DD 11 C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("C0 DB 11")},
	    {"unknown escape keeps the byte", hex("01 FF 03 00 DB 41 42 C0"), 254, DC_STATUS_SUCCESS, nullptr,
	     hex("41 42")},
	    {"empty payload", hex("01 FF 01 00 C0"), 254, DC_STATUS_SUCCESS, nullptr, bytes()},
	    {"largest frame", reply_frame(big), 254, DC_STATUS_SUCCESS, nullptr, big},
	    {"length byte too large",
	     hex("01 FF 04 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"length byte too small",
	     hex("01 FF 02 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"length byte zero",
	     hex("01 FF 00 00 C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"wrong direction",
	     hex("FF 01 03 00 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"byte 3 not zero",
	     hex("01 FF 03 01 AA BB C0"),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"three bytes only", hex("01 FF 00 C0"), 254, DC_STATUS_PROTOCOL, "Invalid packet header.", {}},
	    {"payload beyond the room",
	     hex("01 FF 04 00 AA BB CC C0"),
	     2,
	     DC_STATUS_PROTOCOL,
	     "Invalid packet header.",
	     {}},
	    {"frame over 258 bytes",
	     reply_frame(too_big),
	     254,
	     DC_STATUS_PROTOCOL,
	     "Failed to receive the response packet.",
	     {}},
	    {"silence", bytes(), 254, DC_STATUS_TIMEOUT, "Failed to receive the response packet.", {}},
	    {"cut off",
	     hex("01 FF 03 00 AA"),
	     254,
	     DC_STATUS_TIMEOUT,
	     "Failed to receive the response packet.",
	     {}},
	};
	for (bool trickle : {false, true}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(c.name) + (trickle ? " trickle" : ""));
			dcsim::Context ctx;
			SimSerial line;
			line.set_trickle(trickle);
			line.expect(hex("FF 01 02 00 42 C0"), c.wire);
			line.install(ctx);
			dc_device_t *device = nullptr;
			ASSERT_EQ(dc_device_open(&device, ctx, petrel(), "/dev/ttyUSB0"), DC_STATUS_SUCCESS);
			auto *common = reinterpret_cast<shearwater_common_device_t *>(device);

			const unsigned char command[] = {0x42};
			unsigned char out[254];
			unsigned int actual = 999;
			EXPECT_EQ(shearwater_common_transfer(common, command, 1, out, c.osize, &actual),
				  c.status);
			if (c.message) {
				EXPECT_EQ(ctx.messages(DC_LOGLEVEL_ERROR),
					  (std::vector<std::string>{c.message}));
			} else {
				ASSERT_LE(actual, sizeof(out));
				EXPECT_EQ(bytes(out, out + actual), c.payload);
				EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());
			}
			EXPECT_TRUE(line.errors().empty());
			dc_device_close(device);
		}
	}
}

TEST(ShearwaterFraming, RequestsAreEscapedAndWrittenInPieces)
{
	dcsim::Context ctx;
	Computer computer;
	Download download;
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	auto *common = reinterpret_cast<shearwater_common_device_t *>(device);
	computer.line.clear_trace();

	// 254 command bytes, each of them escaped: 4 + 508 bytes and the END byte.
	bytes command(254, 0xC0);
	command[0] = 0xDB;
	ASSERT_EQ(shearwater_common_transfer(common, command.data(), 254, nullptr, 0, nullptr),
		  DC_STATUS_SUCCESS);
	bytes expected = hex("FF 01 FF 00 DB DD");
	for (int i = 1; i < 254; ++i)
		expected.insert(expected.end(), {0xDB, 0xDC});
	expected.push_back(0xC0);
	EXPECT_EQ(computer.line.written(), expected);
	auto writes = computer.line.trace("write");
	ASSERT_GT(writes.size(), 1u);
	for (size_t i = 0; i < writes.size(); ++i) {
		size_t n = (writes[i].size() - 6) / 2;
		EXPECT_LE(n, i + 1 < writes.size() ? 31u : 32u) << writes[i];
	}
	ASSERT_EQ(computer.requests.size(), 1u);
	EXPECT_EQ(computer.requests[0], command);

	// Limits of the protocol, refused before anything is written.
	computer.line.clear_trace();
	bytes long_command(255, 0x01);
	unsigned char out[255];
	EXPECT_EQ(shearwater_common_transfer(common, long_command.data(), 255, out, 1, nullptr),
		  DC_STATUS_INVALIDARGS);
	EXPECT_EQ(shearwater_common_transfer(common, long_command.data(), 1, out, 255, nullptr),
		  DC_STATUS_INVALIDARGS);
	EXPECT_TRUE(computer.line.trace("write").empty());
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, CancelBeforeATransferWritesNothing)
{
	fill_petrel(computer, 2, nullptr);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	computer.line.clear_trace();
	dc_device_set_cancel(
	    device, [](void *) { return 1; }, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_CANCELLED);
	EXPECT_TRUE(computer.line.trace("write").empty());
	EXPECT_TRUE(download.dives.empty());
	dc_device_close(device);
}

// --- identifiers -----------------------------------------------------------------------------

TEST_P(ShearwaterBoth, IdentifiersGiveTheDeviceInformation)
{
	struct Case {
		bytes hardware;
		unsigned int model;
		const char *warning; // null: none
	};
	const Case cases[] = {
	    {hex("0101"), 2, nullptr},
	    {hex("0202"), 2, nullptr},
	    {hex("0404"), 3, nullptr},
	    {hex("0505"), 3, nullptr},
	    {hex("0808"), 3, nullptr},
	    {hex("0909"), 3, nullptr},
	    {hex("0B0B"), 3, nullptr},
	    {hex("0606"), 4, nullptr},
	    {hex("0A0A"), 4, nullptr},
	    {hex("0E0D"), 4, nullptr},
	    {hex("0707"), 5, nullptr},
	    {hex("0C0C"), 6, nullptr},
	    {hex("0C0D"), 6, nullptr},
	    {hex("0D0D"), 6, nullptr},
	    {hex("000C0D"), 6, nullptr},
	    {hex("1234"), 3, "Unknown hardware type 1234. Assuming Petrel."},
	    {bytes(), 3, "Unknown hardware type 0000. Assuming Petrel."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(dcsim::to_hex(c.hardware));
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.ids[0x8050] = c.hardware;
		fill_petrel(computer2, 0, nullptr);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.devinfo.size(), 1u);
		EXPECT_EQ(download2.devinfo[0].model, c.model);
		EXPECT_EQ(download2.devinfo[0].serial, 0x0123ABCDu);
		EXPECT_EQ(download2.devinfo[0].firmware, 71u);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_WARNING),
			  c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
		EXPECT_EQ(bytes(computer2.requests.at(0)), hex("22 80 10"));
		EXPECT_EQ(bytes(computer2.requests.at(1)), hex("22 80 11"));
		EXPECT_EQ(bytes(computer2.requests.at(2)), hex("22 80 50"));
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, BadIdentifierAnswers)
{
	struct Case {
		unsigned int id;
		bytes value; // empty with a tamper: the answer is damaged instead
		bool echo_wrong;
		dc_status_t status;
		std::vector<std::string> errors;
	};
	const Case cases[] = {
	    {0x8010,
	     dcsim::ascii("0123ABC"),
	     false,
	     DC_STATUS_DATAFORMAT,
	     {"Failed to convert the serial number."}},
	    {0x8010,
	     dcsim::ascii("0123ABCG"),
	     false,
	     DC_STATUS_DATAFORMAT,
	     {"Failed to convert the serial number."}},
	    {0x8010,
	     dcsim::ascii("0123ABCD"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the serial number."}},
	    {0x8011,
	     dcsim::ascii("V9"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the firmware version."}},
	    {0x8050,
	     hex("0707"),
	     true,
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to read the hardware type."}},
	};
	for (const auto &c : cases) {
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.ids[c.id] = c.value;
		if (c.echo_wrong)
			computer2.tamper = [&c](const bytes &request, const bytes &wire) {
				if (request[0] != 0x22 ||
				    (unsigned int)(request[1] << 8 | request[2]) != c.id)
					return wire;
				return reply_frame({0x62, 0x80, 0x99});
			};
		fill_petrel(computer2, 1, nullptr);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		EXPECT_TRUE(download2.devinfo.empty());
		EXPECT_TRUE(download2.dives.empty());
		dc_device_close(device);
	}
}

// --- Petrel download -------------------------------------------------------------------------

TEST_P(ShearwaterBoth, PetrelHandsOverEveryDiveNewestFirst)
{
	std::vector<bytes> expected;
	fill_petrel(computer, 3, &expected);
	computer.leading_end = true;
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);

	ASSERT_EQ(download.dives.size(), 3u);
	for (size_t i = 0; i < 3; ++i) {
		EXPECT_EQ(download.dives[i].data, expected[i]) << i;
		EXPECT_EQ(download.dives[i].fingerprint, stamp_bytes(1003 - (unsigned int)i));
	}
	ASSERT_EQ(download.devinfo.size(), 1u);
	EXPECT_EQ(download.devinfo[0].model, 5u);
	download.check_progress();
	EXPECT_EQ(download.progress.back().current, download.progress.back().maximum);
	EXPECT_TRUE(computer.faults.empty()) << computer.faults.front();
	EXPECT_TRUE(ctx.messages(DC_LOGLEVEL_ERROR).empty());

	// Manifest, then each dive from its address less 0x40000000, compressed, of any size.
	EXPECT_EQ(computer.requests.at(3), hex("35 00 34 E0 00 00 00 00 06 00"));
	auto starts = std::count_if(computer.requests.begin(), computer.requests.end(),
				    [](const bytes &r) { return r[0] == 0x35; });
	EXPECT_EQ(starts, 4);
	EXPECT_NE(std::find(computer.requests.begin(), computer.requests.end(),
			    hex("35 10 34 00 02 00 00 FF FF FF")),
		  computer.requests.end());
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelFullManifestAsksForTheNextPage)
{
	std::vector<bytes> expected;
	fill_petrel(computer, 50, &expected);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 50u);
	EXPECT_EQ(download.dives.front().data, expected.front());
	EXPECT_EQ(download.dives.back().data, expected.back());
	auto manifests = std::count(computer.requests.begin(), computer.requests.end(),
				    hex("35 00 34 E0 00 00 00 00 06 00"));
	EXPECT_EQ(manifests, 2);
	download.check_progress();
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelManifestEdges)
{
	struct Case {
		const char *name;
		std::vector<bytes> pages;
		unsigned int manifests, dives;
	};
	std::vector<std::pair<unsigned int, unsigned int>> full, unmarked;
	for (unsigned int i = 0; i < 48; ++i)
		full.push_back({1000 + i, 0x40010000});
	bytes no_marker = manifest({{1000, 0x40010000}, {999, 0x40010000}});
	no_marker[0] = 0xA5;
	no_marker[1] = 0xC5;
	const Case cases[] = {
	    {"empty", {manifest({})}, 1, 0},
	    {"first record without the marker", {no_marker}, 1, 0},
	    // Exactly 48 on the first page and nothing on the second.
	    {"full then empty", {manifest(full), manifest({})}, 2, 48},
	    // A computer answering the same full page forever: the walk ends with what was new.
	    {"same full page again", {manifest(full)}, 2, 48},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.manifests = c.pages;
		computer2.dives[0x10000] = petrel_dive(1000, 100);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		EXPECT_EQ(download2.dives.size(), c.dives);
		EXPECT_EQ((unsigned int)std::count(computer2.requests.begin(), computer2.requests.end(),
						   hex("35 00 34 E0 00 00 00 00 06 00")),
			  c.manifests);
		download2.check_progress();
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PetrelFingerprintAndCallbackStop)
{
	std::vector<bytes> expected;
	fill_petrel(computer, 4, &expected);
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);

	// The third newest is held: the two newer come.
	bytes held = stamp_bytes(1002);
	EXPECT_EQ(dc_device_set_fingerprint(device, held.data(), 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 2u);
	EXPECT_EQ(download.dives[0].data, expected[0]);
	EXPECT_EQ(download.dives[1].data, expected[1]);

	// The newest is held: nothing comes and no dive is downloaded.
	download = Download();
	computer.requests.clear();
	bytes newest = stamp_bytes(1004);
	EXPECT_EQ(dc_device_set_fingerprint(device, newest.data(), 4), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	EXPECT_TRUE(download.dives.empty());
	EXPECT_EQ(std::count_if(computer.requests.begin(), computer.requests.end(),
				[](const bytes &r) { return r[0] == 0x35 && r[1] == 0x10; }),
		  0);

	// All zero: every dive; the callback can stop the walk.
	download = Download();
	download.stop_after = 1;
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 0), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	EXPECT_EQ(download.dives.size(), 2u);

	unsigned char three[3] = {1, 2, 3};
	EXPECT_EQ(dc_device_set_fingerprint(device, three, 3), DC_STATUS_INVALIDARGS);
	EXPECT_EQ(dc_device_set_fingerprint(device, nullptr, 4), DC_STATUS_INVALIDARGS);
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelCompressionCodes)
{
	fill_petrel(computer, 1, nullptr);
	// 8 codes in 9 bytes: 'A', a literal zero, five zeros, 'B', twenty zeros, 'C', end, padding.
	computer.raw_blocks[0x10000] = {pack_codes({0x141, 0x100, 0x005, 0x142, 0x014, 0x143, 0x000, 0x000})};
	dc_device_t *device = open_device(ctx, computer, petrel(), download);
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 1u);
	bytes expected = dcsim::concat({hex("41 00"), bytes(5, 0), hex("42"), bytes(20, 0), hex("43")});
	EXPECT_EQ(download.dives[0].data, expected);
	// The end code ended the download after one block.
	EXPECT_EQ(std::count_if(computer.requests.begin(), computer.requests.end(),
				[](const bytes &r) { return r[0] == 0x36; }),
		  (long)computer.manifests.size() * 7 + 1);
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PetrelDamagedDownloads)
{
	struct Case {
		const char *name;
		std::function<void(Computer &)> damage;
		dc_status_t status;
		std::vector<std::string> errors;
		size_t dives; // delivered before the damage
	};
	const Case cases[] = {
	    {"LRE payload of 10 bytes",
	     [](Computer &c) { c.raw_blocks[0x20000] = {bytes(10, 0x80)}; },
	     DC_STATUS_PROTOCOL,
	     {"Decompression error (LRE phase).", "Failed to download the dive."},
	     1},
	    {"dive shorter than its fingerprint",
	     [](Computer &c) {
		     c.raw_blocks[0x20000] = {pack_codes({0x141, 0x005, 0, 0, 0, 0, 0, 0})};
	     },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive size."},
	     1},
	    {"manifest longer than asked",
	     [](Computer &c) { c.manifests[0].resize(1600, 0); },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected packet size.", "Failed to download the manifest."},
	     0},
	    {"refused start",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     return req[0] == 0x35 && req[1] == 0x10 ? reply_frame({0x75, 0x10, 0xFF}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the dive."},
	     0},
	    {"block out of turn",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     return req[0] == 0x36 && req[1] == 3 ? reply_frame({0x76, 0x04}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the manifest."},
	     0},
	    {"bad end answer",
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     return req[0] == 0x37 ? reply_frame({0x77, 0x01}) : wire;
		     };
	     },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected response packet.", "Failed to download the manifest."},
	     0},
	    {"line dies in the second dive",
	     [](Computer &c) {
		     // Cut off inside the first block of the dive at 0x20000.
		     auto second = std::make_shared<bool>(false);
		     c.tamper = [second](const bytes &req, const bytes &wire) {
			     if (req[0] == 0x35)
				     *second = req == hex("35 10 34 00 02 00 00 FF FF FF");
			     return *second && req[0] == 0x36 ? bytes(wire.begin(), wire.begin() + 20) : wire;
		     };
	     },
	     DC_STATUS_TIMEOUT,
	     {"Failed to receive the response packet.", "Failed to download the dive."},
	     1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2;
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		std::vector<bytes> expected;
		fill_petrel(computer2, 3, &expected);
		c.damage(computer2);
		dc_device_t *device = open_device(ctx2, computer2, petrel(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		ASSERT_EQ(download2.dives.size(), c.dives);
		if (c.dives) {
			EXPECT_EQ(download2.dives[0].data, expected[0]);
		}
		download2.check_progress();
		dc_device_close(device);
	}
}

// --- Predator --------------------------------------------------------------------------------

namespace
{

// Predator memory: an empty ring and a final block with serial, firmware and model.
bytes predator_memory(unsigned int model = 2)
{
	ByteWriter w(kMemorySize, 0xFF);
	w.seek(0x1F600).fill(0xA00, 0x00);
	w.seek(0x20000).fill(128, 0x00);
	w.seek(0x20002).u32be(0x00C0FFEE);
	w.seek(0x2000A).u8(0x25);
	w.seek(0x2000D).u8(model);
	return w.data();
}

// Writes a dive of `blocks` blocks (header, samples, footer) starting at ring block `first`,
// wrapping at the ring's end; returns what the driver must hand over.
bytes place_dive(bytes &memory, unsigned int first, unsigned int blocks, unsigned int number,
		 unsigned int footer_number = 0, unsigned int ring_blocks = kRingBlocks)
{
	bytes dive;
	for (unsigned int i = 0; i < blocks; ++i) {
		bytes block(kBlock);
		for (unsigned int j = 0; j < kBlock; ++j)
			block[j] = (unsigned char)((j + i * 3 + number) & 0x7F);
		if (i == 0) {
			ByteWriter h(block.size());
			h.raw(block).seek(0).u16be(0xFFFF).u16be(number).seek(12).u32be(0x5000 + number);
			block = h.data();
		} else if (i == blocks - 1) {
			ByteWriter f(block.size());
			f.raw(block).seek(0).u16be(0xFFFE).u16be(footer_number ? footer_number : number);
			block = f.data();
		}
		unsigned int at = ((first + i) % ring_blocks) * kBlock;
		std::copy(block.begin(), block.end(), memory.begin() + at);
		dive.insert(dive.end(), block.begin(), block.end());
	}
	dive.insert(dive.end(), memory.begin() + 0x20000, memory.begin() + 0x20080);
	return dive;
}

} // namespace

TEST_P(ShearwaterBoth, PredatorDumpReadsTheWholeMemory)
{
	computer.memory = predator_memory();
	for (unsigned int i = 0; i < kRingEnd; ++i)
		computer.memory[i] = (unsigned char)(i * 13 + (i >> 8));
	dc_device_t *device = open_device(ctx, computer, predator(), download);
	ASSERT_NE(device, nullptr);
	dc_buffer_t *buffer = dc_buffer_new(0);
	ASSERT_EQ(dc_device_dump(device, buffer), DC_STATUS_SUCCESS);
	EXPECT_EQ(bytes(dc_buffer_get_data(buffer), dc_buffer_get_data(buffer) + dc_buffer_get_size(buffer)),
		  computer.memory);
	dc_buffer_free(buffer);

	EXPECT_EQ(computer.requests.front(), hex("35 00 34 DD 00 00 00 02 00 80"));
	// 547 blocks of 240 bytes: the block counter passes 255 and goes on from 0.
	EXPECT_TRUE(computer.faults.empty()) << computer.faults.front();
	EXPECT_NE(std::find(computer.requests.begin(), computer.requests.end(), hex("36 00")),
		  computer.requests.end());
	download.check_progress();
	EXPECT_EQ(download.progress.front().current, 0u);
	EXPECT_EQ(download.progress.back().current, 10000u);
	EXPECT_EQ(download.progress.back().maximum, 10000u);
	dc_device_close(device);
}

TEST_P(ShearwaterBoth, PredatorRings)
{
	struct Case {
		const char *name;
		std::function<std::vector<bytes>(bytes &)> build; // returns the dives, newest first
		unsigned int model;
	};
	const Case cases[] = {
	    {"empty ring", [](bytes &) { return std::vector<bytes>{}; }, 2},
	    {"three dives",
	     [](bytes &m) {
		     bytes a = place_dive(m, 0, 3, 1);
		     bytes b = place_dive(m, 3, 5, 2);
		     bytes c = place_dive(m, 8, 2, 3);
		     return std::vector<bytes>{c, b, a};
	     },
	     2},
	    {"newest crosses the ring's end",
	     [](bytes &m) {
		     bytes a = place_dive(m, 990, 10, 7);
		     bytes b = place_dive(m, 1000, 8, 8);
		     return std::vector<bytes>{b, a};
	     },
	     2},
	    {"newest ends in the ring's last block",
	     [](bytes &m) {
		     bytes a = place_dive(m, 984, 11, 4);
		     bytes b = place_dive(m, 995, 9, 5);
		     return std::vector<bytes>{b, a};
	     },
	     2},
	    {"overwritten oldest: a footer without its header",
	     [](bytes &m) {
		     bytes a = place_dive(m, 0, 4, 9); // newest, just after the wrap
		     bytes b = place_dive(m, 1001, 3, 8);
		     place_dive(m, 998, 3, 7);
		     // Only the footer of an older dive survives below the header of 7.
		     std::fill(m.begin() + 998 * kBlock, m.begin() + 1000 * kBlock, 0x11);
		     bytes c = place_dive(m, 993, 5, 6);
		     return std::vector<bytes>{a, b, c};
	     },
	     2},
	    {"Petrel layout, newest first",
	     [](bytes &m) {
		     bytes a = place_dive(m, 0, 3, 1);
		     bytes b = place_dive(m, 3, 4, 2);
		     bytes c = place_dive(m, 7, 2, 3);
		     return std::vector<bytes>{c, b, a};
	     },
	     3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(c.model);
		std::vector<bytes> expected = c.build(computer2.memory);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), expected.size());
		for (size_t i = 0; i < expected.size(); ++i) {
			EXPECT_EQ(download2.dives[i].data.size() % 128, 0u);
			EXPECT_EQ(download2.dives[i].data, expected[i]) << i;
			EXPECT_EQ(download2.dives[i].fingerprint,
				  bytes(expected[i].begin() + 12, expected[i].begin() + 16));
		}
		ASSERT_EQ(download2.devinfo.size(), 1u);
		EXPECT_EQ(download2.devinfo[0].model, c.model);
		EXPECT_EQ(download2.devinfo[0].firmware, 25u);
		EXPECT_EQ(download2.devinfo[0].serial, 0x00C0FFEEu);
		EXPECT_TRUE(ctx2.messages(DC_LOGLEVEL_ERROR).empty());
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PredatorFingerprintStopsInBothLayouts)
{
	for (unsigned int model : {2u, 3u}) {
		SCOPED_TRACE(model);
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(model);
		bytes a = place_dive(computer2.memory, 0, 3, 1);
		bytes b = place_dive(computer2.memory, 3, 4, 2);
		bytes c = place_dive(computer2.memory, 7, 2, 3);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		bytes held(a.begin() + 12, a.begin() + 16);
		ASSERT_EQ(dc_device_set_fingerprint(device, held.data(), 4), DC_STATUS_SUCCESS);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), 2u);
		EXPECT_EQ(download2.dives[0].data, c);
		EXPECT_EQ(download2.dives[1].data, b);

		// The callback stops the walk after the first dive.
		download2 = Download();
		download2.stop_after = 0;
		dc_device_set_fingerprint(device, nullptr, 0);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), DC_STATUS_SUCCESS);
		ASSERT_EQ(download2.dives.size(), 1u);
		EXPECT_EQ(download2.dives[0].data, c);
		dc_device_close(device);
	}
}

TEST_P(ShearwaterBoth, PredatorDamage)
{
	struct Case {
		const char *name;
		unsigned int model;
		std::function<void(Computer &)> damage;
		dc_status_t status;
		std::vector<std::string> errors;
	};
	const Case cases[] = {
	    {"dive numbers differ",
	     2,
	     [](Computer &c) { place_dive(c.memory, 10, 3, 5, 6); },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive number."}},
	    {"dive numbers differ, Petrel layout",
	     3,
	     [](Computer &c) { place_dive(c.memory, 0, 3, 5, 6); },
	     DC_STATUS_DATAFORMAT,
	     {"Unexpected dive number."}},
	    // The computer runs out of data and answers empty blocks: no endless loop.
	    {"memory cut short",
	     2,
	     [](Computer &c) { c.memory.resize(0x20000); },
	     DC_STATUS_PROTOCOL,
	     {"Unexpected packet size."}},
	    {"line dies",
	     2,
	     [](Computer &c) {
		     c.tamper = [](const bytes &req, const bytes &wire) {
			     return req[0] == 0x36 && req[1] == 0x80 ? bytes() : wire;
		     };
	     },
	     DC_STATUS_TIMEOUT,
	     {"Failed to receive the response packet."}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		dcsim::Context ctx2(DC_LOGLEVEL_WARNING);
		Computer computer2;
		Download download2;
		computer2.line.set_trickle(GetParam());
		computer2.memory = predator_memory(c.model);
		c.damage(computer2);
		dc_device_t *device = open_device(ctx2, computer2, predator(), download2);
		ASSERT_NE(device, nullptr);
		EXPECT_EQ(dc_device_foreach(device, Download::on_dive, &download2), c.status);
		EXPECT_EQ(ctx2.messages(DC_LOGLEVEL_ERROR), c.errors);
		EXPECT_TRUE(download2.dives.empty());
		dc_device_close(device);
	}
}

// --- download and parse ----------------------------------------------------------------------

TEST(ShearwaterDownload, DivesParseWithTheDeviceInformation)
{
	// A Perdix dive laid out as the parser reads it: header, two records, a 256-byte footer.
	ByteWriter w(128 + 2 * 32 + 256, 0);
	w.seek(12).u32be(1600000000).seek(19).u8(0x71).seek(83).u16be(1025).seek(127).u8(7);
	w.seek(128).u16be(123).seek(128 + 7).u8(32).seek(128 + 11).u8(0x10).seek(128 + 13).u8(20);
	w.seek(160).u16be(155).seek(160 + 7).u8(32).seek(160 + 11).u8(0x10).seek(160 + 13).u8(19);
	w.seek(192 + 4).u16be(16).u16be(1);
	const bytes stored = w.data();

	dcsim::Context ctx;
	Computer computer;
	Download download;
	computer.manifests = {manifest({{1600000000, 0x40010000}})};
	computer.dives[0x10000] = stored;
	dc_device_t *device =
	    open_device(ctx, computer, dcsim::find_descriptor("Shearwater", "Petrel"), download);
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(dc_device_foreach(device, Download::on_dive, &download), DC_STATUS_SUCCESS);
	ASSERT_EQ(download.dives.size(), 1u);
	EXPECT_EQ(download.dives[0].data, stored);

	// The parser follows the model the computer reported (a Perdix), not the one picked.
	dc_parser_t *parser = nullptr;
	ASSERT_EQ(dc_parser_new(&parser, device), DC_STATUS_SUCCESS);
	EXPECT_EQ(dc_parser_get_type(parser), DC_FAMILY_SHEARWATER_PETREL);
	const bytes &dive = download.dives[0].data;
	ASSERT_EQ(dc_parser_set_data(parser, dive.data(), (unsigned int)dive.size()), DC_STATUS_SUCCESS);
	dc_field_string_t serial = {};
	ASSERT_EQ(dc_parser_get_field(parser, DC_FIELD_STRING, 0, &serial), DC_STATUS_SUCCESS);
	EXPECT_STREQ(serial.value, "0123abcd");
	unsigned int divetime = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_DIVETIME, 0, &divetime), DC_STATUS_SUCCESS);
	EXPECT_EQ(divetime, 60u);
	double maxdepth = 0;
	EXPECT_EQ(dc_parser_get_field(parser, DC_FIELD_MAXDEPTH, 0, &maxdepth), DC_STATUS_SUCCESS);
	EXPECT_DOUBLE_EQ(maxdepth, 16.0);
	dc_parser_destroy(parser);
	dc_device_close(device);
}
