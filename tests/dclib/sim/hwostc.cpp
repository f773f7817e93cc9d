/*
 * Plays the dive computer one byte at a time: the constructor hooks on_write to the line, and
 * on_write hands each byte to whatever the current state expects. A command byte may change that
 * state. Clock and EEPROM input return to the command state once complete, while the bootloader
 * state is never left here. One write may therefore span several commands, and their answers are
 * joined into one reply.
 */
#include "sim/hwostc.h"

#include <algorithm>

namespace dcsim
{

OstcSim::OstcSim()
{
	for (unsigned int i = 0; i < 3; ++i) {
		banks[i] = bytes(256, 0);
		// The cast wraps at 256, so each bank holds a different pattern: byte 240 of bank 2 is 32
		// + 240 = 272, stored as 16.
		for (unsigned int j = 0; j < 256; ++j)
			banks[i][j] = (unsigned char)(i * 16 + j);
	}
	line.respond([this](const bytes &w) { return on_write(w); });
}

bytes OstcSim::header() const
{
	ByteWriter w(266, 0);
	w.raw(preamble).seek(6).u16le(serial);
	w.seek(264).u16be(firmware);
	return w;
}

bytes OstcSim::memory() const
{
	bytes out = header();
	bytes mem(firmware < 0x015B ? 32768 : 65536, 0xFF);
	std::copy(profile.begin(), profile.begin() + std::min(profile.size(), mem.size()), mem.begin());
	out.insert(out.end(), mem.begin(), mem.end());
	// Capping the cut at the dump's own size keeps the subtraction from wrapping; a larger drop
	// gives an empty dump.
	out.resize(out.size() - std::min<size_t>(drop, out.size()));
	return out;
}

bytes OstcSim::command(unsigned char cmd)
{
	// Only the echoed byte changes; the command itself still takes effect.
	bytes echo = {wrong_echo.count(cmd) ? wrong_echo[cmd] : cmd};
	switch (cmd) {
	case 0x61:
		return memory();
	case 0x65:
		return md2hash;
	case 0x67:
	case 0x6A:
	case 0x6D:
		return banks[cmd == 0x67 ? 0 : (cmd == 0x6A ? 1 : 2)];
	case 0x62:
		state_ = State::Clock;
		pending_.clear();
		return echo;
	case 0x64:
	case 0x69:
	case 0x6E:
		state_ = State::EepromWrite;
		bank_ = cmd == 0x64 ? 0 : (cmd == 0x69 ? 1 : 2);
		// Writing starts at offset 4 and stops at 256, so the host must send 252 bytes, each
		// echoed by on_write.
		index_ = 4;
		return echo;
	case 0x68:
		resets++;
		return echo;
	case 0x6C:
		return concat({echo, screenshot});
	case 0xC1:
		// Another rate garbles the command: no answer.
		if (line.baudrate() != bootloader_rate)
			return {};
		// Tries at another rate have already returned, so they don't use up the count.
		if (silent > 0) {
			silent--;
			return {};
		}
		state_ = State::Bootloader;
		pending_.clear();
		return ascii("WK");
	default:
		return {};
	}
}

// A full packet: address (24-bit), length 64, data, checksum; 'N' for a bad one.
bytes OstcSim::packet()
{
	unsigned char sum = 0;
	for (unsigned char b : pending_)
		sum = (unsigned char)(sum + b);
	unsigned int address = (pending_[0] << 16) | (pending_[1] << 8) | pending_[2];
	// The sum includes the checksum byte, so a good packet adds up to 0 modulo 256. The highest
	// accepted address is 98112 - 64 = 98048.
	bool good = sum == 0 && pending_[3] == BLOCK_SIZE && address % BLOCK_SIZE == 0 &&
		    address + BLOCK_SIZE <= FLASH_SIZE;
	if (!good)
		return ascii("N");
	unsigned int block = address / BLOCK_SIZE;
	// Refusals are counted only for valid packets, and a refused block is neither stored nor
	// listed.
	if (nak[block] > 0) {
		nak[block]--;
		return ascii("N");
	}
	std::copy(pending_.begin() + 4, pending_.begin() + 4 + BLOCK_SIZE, flash.begin() + address);
	blocks.push_back(block);
	return ascii("K");
}

bytes OstcSim::on_write(const bytes &written)
{
	bytes out;
	for (unsigned char b : written) {
		switch (state_) {
		case State::Command: {
			bytes answer = command(b);
			out.insert(out.end(), answer.begin(), answer.end());
			break;
		}
		case State::Clock:
			pending_.push_back(b);
			if (pending_.size() == 6) {
				clock = pending_;
				state_ = State::Command;
			}
			break;
		case State::EepromWrite:
			banks[bank_][index_++] = b;
			out.push_back(b);
			if (index_ == 256)
				state_ = State::Command;
			break;
		case State::Bootloader:
			pending_.push_back(b);
			if (pending_.size() == 4 + BLOCK_SIZE + 1) {
				bytes answer = packet();
				out.insert(out.end(), answer.begin(), answer.end());
				pending_.clear();
			}
			break;
		}
	}
	return out;
}

bytes ostc_dive(const bytes &fingerprint, unsigned int body)
{
	ByteWriter w;
	w.u8(0xFA).u8(0xFA).u8(0x20).raw(fingerprint);
	for (unsigned int i = 0; i < body; ++i)
		w.u8((i * 13 + 1) & 0x7F);
	w.u8(0xFD).u8(0xFD);
	return w;
}

} // namespace dcsim
