#ifndef TESTS_DCLIB_SHEARWATER_SIM_H
#define TESTS_DCLIB_SHEARWATER_SIM_H

// The simulated Shearwater computer (SLIP framing, compressed dives, Petrel manifest, memory) and
// the fixture that runs each test with whole and trickled answers.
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

inline bytes slip_encode(const bytes &packet)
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

inline bytes slip_decode(const bytes &frame)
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

inline bytes reply_frame(const bytes &payload)
{
	bytes packet = {0x01, 0xFF, (unsigned char)(payload.size() + 1), 0x00};
	packet.insert(packet.end(), payload.begin(), payload.end());
	return slip_encode(packet);
}

// What the computer stores for a compressed transfer: each byte from 32 on XOR the byte 32 before it,
// then 9-bit codes (literal 0x100|b, a run of n zero bytes as n, end as 0), padded with zero bits
// to whole groups of 8 codes, cut into blocks of 243 bytes (27 groups).
inline std::vector<bytes> compress(const bytes &dive)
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
inline bytes pack_codes(const std::vector<unsigned int> &codes)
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

inline const dc_descriptor_t *petrel()
{
	return dcsim::find_descriptor("Shearwater", "Perdix");
}

inline const dc_descriptor_t *predator()
{
	return dcsim::find_descriptor("Shearwater", "Predator");
}

// Opens the device on the simulated line, with the events routed to the download record.
inline dc_device_t *open_device(dcsim::Context &ctx, Computer &computer, const dc_descriptor_t *descriptor,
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
inline bytes petrel_dive(unsigned int stamp, size_t length)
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
inline bytes manifest(const std::vector<std::pair<unsigned int, unsigned int>> &records)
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
inline void fill_petrel(Computer &computer, unsigned int count, std::vector<bytes> *expected)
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

inline bytes stamp_bytes(unsigned int stamp)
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

#endif
