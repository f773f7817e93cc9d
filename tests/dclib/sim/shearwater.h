#ifndef TESTS_DCLIB_SIM_SHEARWATER_H
#define TESTS_DCLIB_SIM_SHEARWATER_H

// A simulated Shearwater computer behind a serial line: SLIP framing, identifier reads, compressed
// and plain downloads, the Predator memory and the Petrel manifest pages; with the builders of
// its dives and manifests.
#include "sim/bytes.h"
#include "sim/transport.h"

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dcsim
{

const unsigned int kMemorySize = 0x20080;
const unsigned int kRingEnd = 0x1F600;
const unsigned int kBlock = 128;
const unsigned int kRingBlocks = kRingEnd / kBlock;

bytes slip_encode(const bytes &packet);

bytes slip_decode(const bytes &frame);

bytes reply_frame(const bytes &payload);

// What the computer stores for a compressed transfer: each byte from 32 on XOR the byte 32 before it,
// then 9-bit codes (literal 0x100|b, a run of n zero bytes as n, end as 0), padded with zero bits
// to whole groups of 8 codes, cut into blocks of 243 bytes (27 groups).
std::vector<bytes> compress(const bytes &dive);

// 9-bit codes, most significant bit first, packed into bytes (the count must fill whole bytes).
bytes pack_codes(const std::vector<unsigned int> &codes);

// A Shearwater computer on the simulated line: it gathers the frames the driver writes, answers
// identifier reads and downloads, and keeps a record of every request.
class ShearwaterSim
{
      public:
	ShearwaterSim()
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

// A Petrel dive: header with its start time at bytes 12 to 15, then a body that compresses in
// every way (literals, short and long zero runs, repeats the XOR layer folds).
bytes petrel_dive(unsigned int stamp, size_t length);

// A manifest page: one used record per stamp (fingerprint, address), the rest zero.
bytes manifest(const std::vector<std::pair<unsigned int, unsigned int>> &records);

// A computer with `count` dives, newest first, the newest holding stamp 1000 + count.
void fill_petrel(ShearwaterSim &computer, unsigned int count, std::vector<bytes> *expected);

bytes stamp_bytes(unsigned int stamp);

} // namespace dcsim

#endif
