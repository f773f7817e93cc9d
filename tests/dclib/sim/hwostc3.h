#ifndef TESTS_DCLIB_SIM_HWOSTC3_H
#define TESTS_DCLIB_SIM_HWOSTC3_H

// A Heinrichs Weikamp Frog or OSTC3-family computer behind a simulated serial line: echoes each
// command it knows, answers the ready byte for one it does not, and enters service mode on
// AA AB CD EF. In service mode it keeps a flash memory (erase, write, read back) and takes
// firmware: the program command with its checksum, part versions and OSTC 4 part uploads.
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/transport.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace dcsim
{

// A serial line whose sleeps a simulated computer can watch.
class HwLine : public SimSerial
{
      public:
	using SimTransport::note;
};

class HwSim
{
      public:
	explicit HwSim(bool frog = false);

	// Installs the line and watches the sleeps of the context (for a held-back ready byte).
	void install(Context &context);

	bool frog_;
	HwLine line;
	bytes descriptor = hex("00 0A 00 00 00"); // answer of 0x60
	unsigned char hardware = 0x0A;		  // answer of 0x6A
	bytes version = bytes(64, 0);		  // a custom text (0x63) goes into bytes 4 to 63
	bytes compact, full;
	std::map<unsigned int, bytes> dives;
	std::set<unsigned char> unknown;	// answered with the ready byte
	std::map<unsigned char, bytes> replies; // a whole answer in place of the normal one
	bytes flash = bytes(0x2000, 0);		// reads and writes beyond it are not answered
	unsigned int config_size = 1;
	// Settings by id: a read of a listed id answers its bytes (other ids config_size bytes of 0x5A),
	// a write stores its value bytes.
	std::map<unsigned char, bytes> config;
	bool service = false;
	bytes bad_service;		     // wrong answer to the service mode entry
	std::vector<unsigned char> commands; // each command byte the computer took, in order
	std::vector<bytes> received;	     // parameters of each command

	// Firmware.
	unsigned int bad_cell = ~0u;		      // a flash address whose written byte comes out flipped
	std::vector<std::string> display;	      // texts of 0x6E, trailing spaces dropped
	std::vector<bytes> programmed;		      // parameters of each 0x50
	std::map<unsigned char, bytes> part_versions; // answer of 0x6B by part type (default 00000000)
	std::vector<bytes> parts;		      // each part taken by 0x73
	unsigned int part_ready_sleeps = 0; // 100 ms sleeps before the ready byte of 0x73; ~0u: never

	unsigned char ready() const { return service ? 0x4C : 0x4D; }

	// Writes of the command byte alone, in order ("66" lines are followed by their index).
	std::vector<std::string> writes() const { return line.trace("write"); }

      private:
	unsigned int input_size(unsigned char cmd, const bytes &in) const;
	bytes answer(unsigned char cmd, const bytes &in);
	bytes finish(unsigned char cmd, const bytes &in);
	bytes on_write(const bytes &w);
	void on_sleep();

	bool pending_ = false;
	unsigned char cmd_ = 0;
	bytes input_;
	unsigned int held_ = 0; // sleeps left before a held-back ready byte arrives
};

} // namespace dcsim

#endif
