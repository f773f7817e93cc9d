#ifndef TESTS_DCLIB_SIM_UWATEC_H
#define TESTS_DCLIB_SIM_UWATEC_H

// The command set of the Scubapro G2, Uwatec Smart and Meridian computers, independent of the
// transport: the tests wrap its answers in each transport's framing.
#include "sim/bytes.h"

#include <vector>

namespace dcsim
{

// A dive record: marker A5 A5 5A 5A, total length, device time, then `body` bytes of filler.
bytes uwatec_dive(unsigned int devtime, size_t body, unsigned char fill = 0x00);

struct UwatecComputer {
	unsigned char model = 0x32;
	unsigned int serial = 0x00012345;
	unsigned int clock = 0x0BADCAFE;
	unsigned char handshake_answer = 0x01;
	// Dive records in memory order (oldest first), each with its device time.
	std::vector<std::pair<unsigned int, bytes>> dives;
	// Added to the announced length in the C4 answer (0: L + 4 as it should be).
	int data_size_error = 0;
	// Memory laid out directly instead of from dives (when not empty).
	bytes raw_memory;
	bool use_raw_memory = false;

	// The commands received, in order.
	std::vector<bytes> commands;

	// The dive data newer than the fingerprint.
	bytes memory(unsigned int timestamp) const;
	// The answer bytes of a command; for C4 the 4-byte size only (data() follows).
	bytes answer(const bytes &command);
	// The data that follows the C4 answer.
	bytes data(const bytes &command) const;
};

} // namespace dcsim

#endif
