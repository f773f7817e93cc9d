#ifndef TESTS_DCLIB_SIM_SUUNTO1_H
#define TESTS_DCLIB_SIM_SUUNTO1_H

// Simulated Suunto Solution, Eon and Vyper computers on a SimSerial line.
#include "sim/transport.h"

#include <functional>

namespace dcsim
{

// The Solution's byte-by-byte handshake over its 256-byte memory (byte 0 is never sent).
class SolutionDevice
{
      public:
	explicit SolutionDevice(SimSerial &line);
	bytes &memory() { return memory_; }
	// Called with each "01 i v" announcement of address i before it goes out.
	void tamper(std::function<void(unsigned int address, bytes &announce)> fn)
	{
		tamper_ = std::move(fn);
	}
	// The device falls silent once it would announce this address.
	void silence_from(unsigned int address) { silence_ = address; }

      private:
	bytes answer(const bytes &written);
	bytes announce(unsigned int address);

	enum class Stage { Idle, Start, Address, Return, Trailer, Close, Done };
	bytes memory_;
	Stage stage_ = Stage::Idle;
	unsigned int count_ = 0;
	unsigned int address_ = 0;
	unsigned int silence_ = 0x100;
	std::function<void(unsigned int, bytes &)> tamper_;
};

// The Eon: 'P' returns the 2304-byte memory and its additive checksum; 'N' and 'T' are taken
// silently.
class EonDevice
{
      public:
	explicit EonDevice(SimSerial &line);
	bytes &memory() { return memory_; }
	void tamper(std::function<void(bytes &answer)> fn) { tamper_ = std::move(fn); }
	const std::vector<bytes> &requests() const { return requests_; }

      private:
	bytes answer(const bytes &written);
	bytes memory_;
	std::function<void(bytes &)> tamper_;
	std::vector<bytes> requests_;
};

// The Vyper family: XOR-checked reads and writes over 8192 bytes and the dive-by-dive download.
// Answers come after the input purge that drops the request's echo.
class VyperDevice
{
      public:
	explicit VyperDevice(SimSerial &line);
	bytes &memory() { return memory_; }
	// Dives as the driver hands them out, newest first; they go out last byte first.
	std::vector<bytes> &dives() { return dives_; }
	void tamper(std::function<void(bytes &answer)> fn) { tamper_ = std::move(fn); }
	const std::vector<bytes> &requests() const { return requests_; }

      private:
	bytes answer(const bytes &written);
	bytes memory_;
	std::vector<bytes> dives_;
	size_t next_dive_ = 0;
	std::function<void(bytes &)> tamper_;
	std::vector<bytes> requests_;
};

// A packet of a Vyper dive download: command, length, data, XOR.
bytes vyper_dive_packet(unsigned char command, const bytes &data);

} // namespace dcsim

#endif
