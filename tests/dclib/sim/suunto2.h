#ifndef TESTS_DCLIB_SIM_SUUNTO2_H
#define TESTS_DCLIB_SIM_SUUNTO2_H

// A simulated Suunto Vyper2 or D9: a memory image served through the version (0x0F), reset
// (0x20), read (0x05) and write (0x06) packets on a SimSerial line.
#include "sim/transport.h"

#include <functional>

namespace dcsim
{

class Suunto2Device
{
      public:
	// The image is 64 KiB of zeros; version = model byte, then 24-bit firmware.
	Suunto2Device(SimSerial &line, unsigned char model, unsigned int firmware = 0x010203);

	bytes &memory() { return memory_; }
	// Answers only while the line runs at this rate (0: any).
	void answer_only_at(unsigned int baudrate) { baudrate_ = baudrate; }
	// Called with each answer before it goes out, to corrupt it.
	void tamper(std::function<void(bytes &answer)> fn) { tamper_ = std::move(fn); }
	// The requests received, in order.
	const std::vector<bytes> &requests() const { return requests_; }

	// Lays dives (payloads without their two pointers) one after the other into the profile ring
	// [begin, end) from `start`, wrapping at the end, with previous/next pointers, and writes the
	// 8-byte header at 0x0190. Returns the start address of each record.
	std::vector<unsigned int> lay_out(unsigned int begin, unsigned int end, unsigned int start,
					  const std::vector<bytes> &dives);
	void header(unsigned int last, unsigned int count, unsigned int end, unsigned int begin);
	void poke16le(unsigned int address, unsigned int value);

      private:
	bytes answer(const bytes &request);

	SimSerial &line_;
	bytes memory_;
	unsigned char version_[4];
	unsigned int baudrate_ = 0;
	std::function<void(bytes &)> tamper_;
	std::vector<bytes> requests_;
};

// A dive payload of `size` bytes: a counter pattern seeded by `seed`, so each dive is recognisable.
bytes dive_payload(unsigned int size, unsigned char seed);

} // namespace dcsim

#endif
