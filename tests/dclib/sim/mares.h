#ifndef TESTS_DCLIB_SIM_MARES_H
#define TESTS_DCLIB_SIM_MARES_H

// A simulated Mares Icon HD family computer on a SimSerial line, and a builder of its dives.
//
// The device acknowledges every two command bytes with 0xAA and ends every answer with 0xEA:
// C2 67 answers the 140-byte version block, E7 42 with a 32-bit address and length (both
// little-endian) answers that much of the memory image.
#include "sim/transport.h"

#include <functional>
#include <utility>
#include <vector>

namespace dcsim
{

class IconHdDevice
{
      public:
	// The image is memsize bytes of 0xFF (unwritten memory); name goes to bytes 70 to 85 of the
	// version block.
	IconHdDevice(SimSerial &line, const std::string &name, size_t memsize);

	bytes &memory() { return memory_; }
	const bytes &version() const { return version_; }
	// The acknowledge and end bytes the device sends (0xAA and 0xEA unless changed).
	void set_ack(unsigned char ack) { ack_ = ack; }
	void set_end(unsigned char end) { end_ = end; }
	// Every memory read asked for: address and length.
	const std::vector<std::pair<unsigned int, unsigned int>> &reads() const { return reads_; }

	void poke32(unsigned int address, unsigned int value);
	// Lays dives (oldest first) one after the other into the ring [begin, end) from start,
	// wrapping at its end, and writes the end pointer at 0x2001. Returns the end pointer.
	unsigned int lay_out(unsigned int begin, unsigned int end, unsigned int start,
			     const std::vector<bytes> &dives);

      private:
	bytes answer(const bytes &written);

	bytes memory_;
	bytes version_;
	unsigned char ack_ = 0xAA;
	unsigned char end_ = 0xEA;
	bool params_ = false; // a read command waits for its address and length
	std::vector<std::pair<unsigned int, unsigned int>> reads_;
};

// The five ways a dive header is laid out.
enum class IconHdKind {
	Ordinary,      // 92 bytes, type and sample count first: Icon HD, Matrix, Puck Pro, Nemo Wide 2, ...
	NetReady,      // 128 bytes with tanks, 12-byte samples, 8 bytes after every 4th sample
	Smart,	       // 92 bytes, sample count and type last
	SmartFreedive, // 46 bytes, 6-byte records (type & 3 == 3)
	Apnea,	       // 80 bytes, 14-byte records followed by their depth samples
};

struct IconHdTank {
	unsigned int begin = 0, end = 0;	   // 1/100 bar
	unsigned int volume = 0, workpressure = 0; // litres and bar, or cubic feet and psi
};

struct IconHdHeader {
	unsigned int type = 0;
	unsigned int nsamples = 0;
	unsigned int date[5] = {10, 30, 15, 5, 124}; // hour, minute, day, month - 1, year - 1900
	unsigned int maxdepth = 0;		     // 1/10 m
	unsigned int settings = 0;
	unsigned int divetime = 0; // Apnea only: seconds
	unsigned int atmospheric = 0;
	int tmin = 0, tmax = 0; // 1/10 °C
	// Oxygen percentage and off flag of each mix entry (scuba dives).
	std::vector<std::pair<unsigned int, bool>> gasmixes;
	std::vector<IconHdTank> tanks; // Net Ready only
};

bytes iconhd_header(IconHdKind kind, const IconHdHeader &header);
// A whole dive: its length, the sample bytes and the header.
bytes iconhd_dive(IconHdKind kind, const IconHdHeader &header, const bytes &samples);
// The date block of a header (the dive's fingerprint).
bytes iconhd_date(const IconHdHeader &header);

// The older Mares computers. The Puck and the Darwin answer the text-framed read command
// "<51 address-low address-high count sum>" with "<data digits sum>"; the Nemo pushes its memory
// unasked.
class MaresMemoryServer
{
      public:
	MaresMemoryServer(SimSerial &line, const bytes &memory);

	bytes &memory() { return memory_; }
	// Called with each answer frame and its index (0 for the first read) before it goes out.
	std::function<void(bytes &answer, unsigned int index)> tamper;
	// The device echoes each command before answering (the Darwin); `echo_tamper` may spoil it.
	bool echo = false;
	std::function<void(bytes &echo)> echo_tamper;
	// Every read asked for: address and length.
	const std::vector<std::pair<unsigned int, unsigned int>> &reads() const { return reads_; }

      private:
	bytes answer(const bytes &written);

	bytes memory_;
	std::vector<std::pair<unsigned int, unsigned int>> reads_;
};

// "<", the upper-case digits of raw, the 8-bit sum of those digits as 2 digits, ">".
bytes mares_frame(const bytes &raw);
// One Nemo packet: two copies of 32 data bytes, each followed by its 8-bit sum.
bytes nemo_packet(const bytes &first, const bytes &second);
// A Nemo or Puck dive as stored: its length, nsamples samples of samplesize bytes, a header of
// `header` bytes (date at header - 8, sample count at header - 3, mode last) and the tank block.
bytes nemo_dive(unsigned int mode, unsigned int nsamples, unsigned int samplesize, unsigned int header,
		const bytes &date, const bytes &tank = {});
// Lays dives (oldest first) into the ring [begin, end) of a Nemo or Puck image from start, wrapping
// at its end, and writes the end pointer at 0x6B. Returns the end pointer.
unsigned int nemo_lay_out(bytes &memory, unsigned int begin, unsigned int end, unsigned int start,
			  const std::vector<bytes> &dives);
// What a Nemo sends for an image of 16384 bytes: 20 sync bytes and 512 packets of equal copies.
bytes nemo_stream(const bytes &memory);

} // namespace dcsim

#endif
