#ifndef TESTS_DCLIB_SIM_REEFNET_H
#define TESTS_DCLIB_SIM_REEFNET_H

// A simulated Reefnet Sensus Ultra on a SimSerial line, and builders of its memory.
//
// The recorder sends its 24-byte handshake (and CRC) whenever the host purges the line, then
// prompts every byte the host sends with 0xA5. Command B421 answers the pages of `pages`, newest
// first, each acknowledged by the host with 0xA5 (0x00 asks for it again); B420 answers 32 pages
// of user memory, B440 the sensor packet.
//
//   dcsim::UltraLine line;
//   dcsim::Ultra ultra(line);
//   ultra.pages = dcsim::ultra_pages(4, {{100, dcsim::ultra_dive(5000, {1500})}});
//   line.device = &ultra;
//   line.install(ctx);
#include "sim/bytes.h"
#include "sim/transport.h"

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace dcsim
{

const unsigned int ULTRA_PAGE = 512;
const unsigned int ULTRA_DEVTIME = 7000000;

// CRC-CCITT of data, little-endian as the recorders send it, and data followed by it.
bytes reefnet_crc_le(const bytes &data);
bytes reefnet_with_crc(const bytes &data);

// The handshake before its CRC: firmware, model 3, serial, device clock and 16 spare bytes.
bytes ultra_handshake_body(unsigned int firmware = 0x21, unsigned int serial = 0x4321,
			   unsigned int devtime = ULTRA_DEVTIME);
// A dive: zero marker, start time, interval, threshold, four spare bytes, samples, footer.
bytes ultra_dive(unsigned int start, const std::vector<unsigned int> &pressures);
// Lays out a memory (oldest byte first) of npages pages, with the dives placed at the given
// offsets, and splits it into pages, newest first.
std::vector<bytes> ultra_pages(size_t npages, const std::vector<std::pair<size_t, bytes>> &dives,
			       unsigned char fill = 0x77);

class Ultra
{
      public:
	explicit Ultra(SimSerial &line);

	// pages[0] is the newest page.
	std::vector<bytes> pages;
	std::map<unsigned int, int> bad_crc;	  // page -> sends with a bad CRC
	std::map<unsigned int, int> wrong_number; // page -> sends with a wrong number
	bytes handshake = reefnet_with_crc(ultra_handshake_body());
	unsigned char prompt = 0xA5;
	bytes sense_packet = reefnet_with_crc(hex("01 02 03 04 05 06"));
	std::vector<unsigned int> commands;
	bytes values; // bytes received after a command
	unsigned int acks = 0;
	// Called on the driver's thread before each page is sent: a slow line sleeps here.
	std::function<void(unsigned int number)> before_page;

	// The host purges before each handshake: the recorder then starts again.
	void wake();

      private:
	enum class State { Idle, CommandLow, CommandHigh, Page, Values };

	bytes page(unsigned int number);
	bytes on_write(const bytes &written);

	SimSerial &line_;
	State state_ = State::Idle;
	unsigned int low_ = 0;
	size_t current_ = 0;
	size_t limit_ = 0;
};

// The purge hook: the recorder sends its handshake on its own once the host listens.
class UltraLine : public SimSerial
{
      public:
	UltraLine();
	Ultra *device = nullptr;

      private:
	static dc_status_t on_purge(dc_custom_io_t *io, dc_direction_t direction);
	dc_status_t (*base_purge_)(dc_custom_io_t *, dc_direction_t) = nullptr;
};

} // namespace dcsim

#endif
