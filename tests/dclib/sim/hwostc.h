#ifndef TESTS_DCLIB_SIM_HWOSTC_H
#define TESTS_DCLIB_SIM_HWOSTC_H

// A first-generation Heinrichs Weikamp OSTC behind a simulated serial line: the memory dump with its
// 266-byte header, the three settings banks, the clock, reset, the firmware hash, the screenshot
// and the bootloader that takes the firmware in 69-byte packets.
#include "sim/bytes.h"
#include "sim/transport.h"

#include <map>
#include <vector>

namespace dcsim
{

class OstcSim
{
      public:
	static constexpr unsigned int FLASH_SIZE = 98112;
	static constexpr unsigned int BLOCK_SIZE = 64;

	OstcSim();

	SimSerial line;

	// Dump: header fields and the profile memory (32768 bytes below firmware 0x015B, else 65536).
	unsigned int serial = 1234;
	unsigned int firmware = 0x015A;
	bytes preamble = hex("AA AA AA AA AA 55");
	bytes profile;	       // laid into the profile memory from offset 0, the rest is 0xFF
	unsigned int drop = 0; // bytes of the memory the computer leaves out at the end
	bytes header() const;  // the 266 bytes
	bytes memory() const;  // header and profile memory as the computer sends them

	bytes md2hash = bytes(18, 0);
	bytes banks[3];
	bytes clock; // the 6 bytes of the last clock command
	unsigned int resets = 0;
	std::map<unsigned char, unsigned char> wrong_echo; // command -> echo sent instead
	bytes screenshot;				   // packets sent after the echo of 'l'

	// Bootloader: answers 0xC1 with "WK" only at this rate, and only after ignoring `silent` tries
	// there; each good packet is answered 'K' unless `nak` still holds refusals for its block.
	unsigned int bootloader_rate = 19200;
	unsigned int silent = 0;
	std::map<unsigned int, unsigned int> nak; // block -> number of 'N' answers before 'K'
	bytes flash = bytes(FLASH_SIZE, 0x00);
	std::vector<unsigned int> blocks; // block numbers in the order they were written
	bool in_bootloader() const { return state_ == State::Bootloader; }

      private:
	enum class State { Command, Clock, EepromWrite, Bootloader };
	bytes on_write(const bytes &written);
	bytes command(unsigned char cmd);
	bytes packet();

	State state_ = State::Command;
	unsigned int bank_ = 0;
	unsigned int index_ = 0;
	bytes pending_;
};

// A dive as the OSTC stores it: FA FA, the layout version, the 5 fingerprint bytes, `body` bytes
// free of markers, FD FD.
bytes ostc_dive(const bytes &fingerprint, unsigned int body);

} // namespace dcsim

#endif
