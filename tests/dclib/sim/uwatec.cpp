/*
 * Plays the computer's side of a download: answer() logs each command and builds its reply, and
 * data() then supplies the bytes a C4 reply announced, both drawing on memory() so that the two
 * sizes agree unless data_size_error is set.
 */
#include "sim/uwatec.h"

namespace dcsim
{

namespace
{

unsigned int u32le(const bytes &data, size_t offset)
{
	// A command too short to hold its timestamp reads as 0, which selects each dive with a nonzero
	// time.
	if (data.size() < offset + 4)
		return 0;
	return data[offset] | (data[offset + 1] << 8) | (data[offset + 2] << 16) |
	       ((unsigned int)data[offset + 3] << 24);
}

} // namespace

bytes uwatec_dive(unsigned int devtime, size_t body, unsigned char fill)
{
	ByteWriter w;
	w.raw(hex("A5 A5 5A 5A")).u32le((unsigned int)(12 + body)).u32le(devtime).fill(body, fill);
	return w;
}

bytes UwatecComputer::memory(unsigned int timestamp) const
{
	if (use_raw_memory)
		return raw_memory;
	bytes out;
	for (const auto &dive : dives) {
		// Strictly newer: a dive whose time equals the timestamp is left out.
		if (dive.first > timestamp)
			out.insert(out.end(), dive.second.begin(), dive.second.end());
	}
	return out;
}

bytes UwatecComputer::answer(const bytes &command)
{
	commands.push_back(command);
	if (command.empty())
		return {};
	ByteWriter w;
	switch (command[0]) {
	case 0x1B:
	case 0x1C:
		w.u8(handshake_answer);
		break;
	case 0x10:
		w.u8(model);
		break;
	case 0x14:
		w.u32le(serial);
		break;
	case 0x1A:
		w.u32le(clock);
		break;
	case 0xC6:
		w.u32le((unsigned int)memory(u32le(command, 1)).size());
		break;
	case 0xC4:
		// With 10 bytes of memory and an error of -1 this announces 13.
		w.u32le((unsigned int)(memory(u32le(command, 1)).size() + 4 + data_size_error));
		break;
	default:
		break;
	}
	return w;
}

bytes UwatecComputer::data(const bytes &command) const
{
	if (command.empty() || command[0] != 0xC4 || data_size_error != 0)
		return {};
	return memory(u32le(command, 1));
}

} // namespace dcsim
