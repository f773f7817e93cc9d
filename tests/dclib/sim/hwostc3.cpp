/*
 * Answers the host's writes as the computer would. A write either opens a command, its first byte
 * being the command and the rest parameters, or adds to the parameters of a command still pending.
 * Once input_size is satisfied, finish() records the parameters, lets answer() act on them and
 * adds the ready byte. After a part upload that byte can be held back; it is then fed by the
 * sleeps that install() watches.
 */
#include "sim/hwostc3.h"

#include <algorithm>

namespace dcsim
{

namespace
{
unsigned int u24be(const bytes &b, size_t at)
{
	return (b[at] << 16) | (b[at + 1] << 8) | b[at + 2];
}
} // namespace

HwSim::HwSim(bool frog) : frog_(frog)
{
	compact = bytes(4096, 0xFF);
	full = bytes(65536, 0xFF);
	line.respond([this](const bytes &w) { return on_write(w); });
}

void HwSim::install(Context &context)
{
	line.install(context);
	context.on_sleep_also([this](unsigned int ms) {
		line.note("sleep " + std::to_string(ms));
		on_sleep();
	});
}

void HwSim::on_sleep()
{
	// Decrementing 0 would wrap round to ~0u, and ~0u means the byte never comes. With 2 held, the
	// second sleep delivers it.
	if (held_ == 0 || held_ == ~0u)
		return;
	if (--held_ == 0)
		line.feed({ready()});
}

unsigned int HwSim::input_size(unsigned char cmd, const bytes &in) const
{
	switch (cmd) {
	case 0x66:
	case 0x72:
	case 0x6B:
		return 1;
	case 0x62:
		return 6;
	case 0x63:
		return frog_ ? 13 : 60;
	case 0x6E:
		return frog_ ? 15 : 16;
	case 0x77:
		return 1 + config_size;
	case 0x20:
		return 6;
	case 0x30:
		return 3 + 0x1000;
	case 0x42:
		return 4;
	case 0x50:
		return 5;
	case 0x73:
		// The part's length comes first; its 20-byte header holds it.
		if (in.size() < 4)
			return 4;
		// Asked again after each write, so the total replaces the provisional 4 once the length is
		// known: 00 00 01 00 makes 20 + 256 = 276 bytes.
		return 20 + ((unsigned int)in[0] << 24 | in[1] << 16 | in[2] << 8 | in[3]);
	default:
		return 0;
	}
}

bytes HwSim::answer(unsigned char cmd, const bytes &in)
{
	switch (cmd) {
	case 0x60:
		return descriptor;
	case 0x6A:
		return {hardware};
	case 0x69:
		return frog_ ? bytes(version.begin(), version.begin() + 17) : version;
	case 0x6D:
		return compact;
	case 0x61:
		return full;
	case 0x66:
		// An index without a dive yields no data, so the host gets just the ready byte.
		return dives[in[0]];
	case 0x72:
		if (in.size() == 1 && config.count(in[0]))
			return config[in[0]];
		return bytes(in.size() == 1 ? config_size : 0, 0x5A);
	case 0x77:
		config[in[0]] = bytes(in.begin() + 1, in.end());
		return {};
	case 0x63:
		if (!frog_ && in.size() == 60)
			std::copy(in.begin(), in.end(), version.begin() + 4);
		return {};
	case 0x20: {
		unsigned int address = u24be(in, 0), size = u24be(in, 3);
		if (address + size > flash.size())
			return {}; // nothing there: the host times out
		return bytes(flash.begin() + address, flash.begin() + address + size);
	}
	case 0x42: {
		// The count is in units of 0x1000 bytes: 2 clears 8192 bytes to 0xFF. A range past the end
		// changes nothing but still gets the ready byte.
		unsigned int address = u24be(in, 0), size = in[3] * 0x1000u;
		if (address + size <= flash.size())
			std::fill(flash.begin() + address, flash.begin() + address + size, 0xFF);
		return {};
	}
	case 0x30: {
		unsigned int address = u24be(in, 0);
		if (address + 0x1000 <= flash.size()) {
			std::copy(in.begin() + 3, in.end(), flash.begin() + address);
			// Flipped after the copy, so only reading back reveals it: 0x10 written there reads as
			// 0x11.
			if (bad_cell >= address && bad_cell < address + 0x1000)
				flash[bad_cell] ^= 0x01;
		}
		return {};
	}
	case 0x6E: {
		std::string text(in.begin(), in.end());
		// For a text of spaces alone the search gives npos, and npos + 1 is 0, so everything is
		// erased.
		text.erase(text.find_last_not_of(' ') + 1);
		display.push_back(text);
		return {};
	}
	case 0x50:
		programmed.push_back(in);
		return {};
	case 0x6B:
		return part_versions.count(in[0]) ? part_versions[in[0]] : bytes(4, 0);
	case 0x73:
		parts.push_back(in);
		return {};
	default:
		return {};
	}
}

bytes HwSim::finish(unsigned char cmd, const bytes &in)
{
	received.push_back(in);
	bytes out = answer(cmd, in);
	if (cmd == 0x73 && part_ready_sleeps != 0) {
		held_ = part_ready_sleeps; // the computer is busy storing the part
		return out;
	}
	if (cmd != 0xFF)
		out.push_back(ready());
	return out;
}

bytes HwSim::on_write(const bytes &w)
{
	// This comes first, so parameters that look like a command or the service mode entry are still
	// taken as parameters.
	if (pending_) {
		input_.insert(input_.end(), w.begin(), w.end());
		if (input_.size() < input_size(cmd_, input_))
			return {};
		pending_ = false;
		return finish(cmd_, input_);
	}
	if (w == hex("AA AB CD EF")) {
		// A wrong answer leaves service mode off, so ready() stays 0x4D.
		if (!bad_service.empty())
			return bad_service;
		service = true;
		return hex("4B AB CD EF 4C");
	}
	cmd_ = w[0];
	commands.push_back(cmd_);
	if (replies.count(cmd_)) {
		// The parameters of a scripted command aren't collected: this entry stays empty, and the
		// next write starts a new command.
		received.push_back({});
		return replies[cmd_];
	}
	if (unknown.count(cmd_))
		return {ready()};
	bytes out;
	if (!(frog_ && (cmd_ == 0xBB || cmd_ == 0x61)))
		out.push_back(cmd_);
	input_.assign(w.begin() + 1, w.end());
	// The echo goes out before the parameters are complete, for hosts that wait for it before
	// sending them.
	if (input_.size() < input_size(cmd_, input_)) {
		pending_ = true;
		return out;
	}
	bytes rest = finish(cmd_, input_);
	out.insert(out.end(), rest.begin(), rest.end());
	return out;
}

} // namespace dcsim
