/*
 * Simulates the computer's side of the serial line and builds the memory image that it serves. A
 * BREAK that is set and cleared arms a heartbeat, the next purge delivers it, and written bytes
 * then collect in command_ until one request is complete and answered from the identification,
 * configuration or memory buffers. The layout differences between models come from one row of
 * g_facts. Tests fill the buffers directly or through lay_out, which keeps logbook entries,
 * profile ring, dive count and head pointer consistent with each other.
 */
#include "sim/cochran.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace dcsim
{

namespace
{

// Model, address bits, word order, dive count, head pointer, serial, base, entry size and count,
// profile ring, and the entry offsets: fingerprint and its size, pre-dive events, first sample,
// end, dive number.
const CochranFacts g_facts[] = {
    {0, 24, true, 0x146, 0x158, 0x15C, 0x10000, 0x5A, 100, 0x1232B, 0x18000, 0x0F, 4, 0, 0, 0x5A, 0x14},
    {1, 24, true, 0x46, 0x6C, 0xAA, 0, 0x100, 512, 0x20000, 0x100000, 0x0C, 4, 0x1C, 0, 0x80, 0x44},
    {2, 24, true, 0x46, 0x6C, 0xAA, 0, 0x100, 512, 0x20000, 0x100000, 0, 6, 0x1E, 6, 0x80, 0x46},
    {3, 32, false, 0xD2, 0x13E, 0x1E6, 0, 0x200, 256, 0x22000, 0x200000, 0, 6, 0x1E, 6, 0x100, 0x56},
    {4, 32, false, 0xD2, 0x13E, 0x1E6, 0, 0x200, 1024, 0x94000, 0x800000, 0, 6, 0x1E, 6, 0x100, 0x56},
    {5, 32, false, 0xD2, 0x13E, 0x1E6, 0, 0x200, 1024, 0x94000, 0x1000000, 0, 6, 0x1E, 6, 0x100, 0x56},
};

// Bytes 0x3D-0x3F of each model's identification.
const unsigned char g_id[][3] = {
    {0x0A, 0x31, 0x32}, {0x11, 0x32, 0x31}, {0x11, 0x32, 0x32},
    {0x37, 0x33, 0x30}, {0x41, 0x33, 0x31}, {0x40, 0x33, 0x30},
};

// With word_be the low 16-bit word comes first, and each word is big-endian inside: 0x12345678 is
// stored as 56 78 12 34. Otherwise it is stored as 78 56 34 12.
void put32(unsigned char *p, unsigned int v, bool word_be)
{
	if (word_be) {
		p[0] = (v >> 8) & 0xFF;
		p[1] = v & 0xFF;
		p[2] = (v >> 24) & 0xFF;
		p[3] = (v >> 16) & 0xFF;
	} else {
		for (int i = 0; i < 4; ++i)
			p[i] = (v >> (8 * i)) & 0xFF;
	}
}

} // namespace

const CochranFacts &cochran_facts(unsigned int model)
{
	if (model >= sizeof(g_facts) / sizeof(g_facts[0]))
		abort();
	return g_facts[model];
}

// cochran_facts aborts on an unknown model before g_id is indexed with it. Memory starts as 0xFF
// and the configuration as zeros. The base callbacks must be saved before they are replaced,
// because on_break and on_purge still forward to them.
CochranDevice::CochranDevice(unsigned int model)
    : facts_(cochran_facts(model)), memory_(facts_.profile_end, 0xFF), config_(1024, 0), id_(67, 0x20)
{
	id_[0] = '(';
	id_[1] = 'C';
	id_[2] = ')';
	std::copy(g_id[model], g_id[model] + 3, id_.begin() + 0x3D);
	second_id_ = id_;
	base_break_ = io_.serial_set_break;
	base_purge_ = io_.serial_purge;
	io_.serial_set_break = on_break;
	io_.serial_purge = on_purge;
	respond([this](const bytes &written) { return answer(written); });
}

dc_status_t CochranDevice::on_break(dc_custom_io_t *io, unsigned int level)
{
	auto *device = static_cast<CochranDevice *>(self(io));
	dc_status_t status = device->base_break_(io, level);
	// Only a clear that follows a set counts as a wake-up; clearing a line that was not in BREAK
	// arms nothing. Either call drops a half-received command, so the next byte starts a new one.
	if (level) {
		device->breaking_ = true;
	} else if (device->breaking_) {
		device->breaking_ = false;
		device->woken_ = true;
	}
	device->command_.clear();
	return status;
}

dc_status_t CochranDevice::on_purge(dc_custom_io_t *io, dc_direction_t direction)
{
	auto *device = static_cast<CochranDevice *>(self(io));
	dc_status_t status = device->base_purge_(io, direction);
	// The heartbeat follows the BREAK; the purge would drop it if it came any earlier.
	if (device->woken_) {
		// Reset at once, so one wake-up yields at most one heartbeat however many purges follow.
		device->woken_ = false;
		unsigned int heartbeat = 0xAA;
		if (!device->heartbeats_.empty()) {
			heartbeat = device->heartbeats_.front();
			device->heartbeats_.pop_front();
		}
		// A value above 0xFF has still been taken from the queue, so it silences this wake-up
		// only.
		if (heartbeat <= 0xFF)
			device->feed({(unsigned char)heartbeat});
	}
	return status;
}

bytes CochranDevice::read_memory(unsigned int address, unsigned int size)
{
	// Recorded before the range check, so reads() also lists requests that fail. The sum below is
	// widened to 64 bits because a 32-bit address near the top would wrap and pass.
	reads_.push_back({address, size});
	if ((unsigned long long)address + size > memory_.size()) {
		error("read beyond the memory at " + std::to_string(address) + " size " +
		      std::to_string(size));
		return {};
	}
	return bytes(memory_.begin() + address, memory_.begin() + address + size);
}

bytes CochranDevice::answer(const bytes &written)
{
	// A request may arrive in several writes. The first byte fixes its total length, and nothing
	// is answered until that many bytes are there. written must not be empty, since command_[0] is
	// read straight away.
	command_.insert(command_.end(), written.begin(), written.end());
	size_t length = 0;
	switch (command_[0]) {
	case 0x05:
		length = 6;
		break;
	case 0x15:
		length = facts_.address_bits == 24 ? 8 : 10;
		break;
	case 0x96:
		length = facts_.model == 0 ? 1 : 2;
		break;
	default:
		error("unknown command " + to_hex(command_));
		command_.clear();
		return {};
	}
	if (command_.size() < length)
		return {};
	bytes command = command_;
	command_.clear();

	// Both identification forms share the opcode and length of a 0x05 read, so they must be
	// matched first. Otherwise 05 9D FF 00 43 00 would be served as 67 bytes of memory from
	// 0xFF9D.
	if (command == hex("05 9D FF 00 43 00"))
		return id_;
	if (command == hex("05 BD 7F 00 43 00"))
		return second_id_;
	if (command[0] == 0x96) {
		// Model 0 sends the opcode alone and gets page 0; the others name page 0 or 1, each one
		// half of the 1024 configuration bytes.
		unsigned int page = length == 2 ? command[1] : 0;
		if (page > 1) {
			error("no configuration page " + std::to_string(page));
			return {};
		}
		return bytes(config_.begin() + page * 512, config_.begin() + page * 512 + 512);
	}
	if (command[0] == 0x05) {
		unsigned int address = command[1] | (command[2] << 8) | (command[3] << 16);
		return read_memory(address, command[4] | (command[5] << 8));
	}
	if (facts_.address_bits == 24) {
		if (command[7] != 0x04)
			error("bad read command " + to_hex(command));
		unsigned int address = command[1] | (command[2] << 8) | (command[3] << 16);
		return read_memory(address, command[4] | (command[5] << 8) | (command[6] << 16));
	}
	if (command[9] != 0x05)
		error("bad read command " + to_hex(command));
	unsigned int address =
	    command[1] | (command[2] << 8) | (command[3] << 16) | ((unsigned int)command[4] << 24);
	unsigned int size =
	    command[5] | (command[6] << 8) | (command[7] << 16) | ((unsigned int)command[8] << 24);
	return read_memory(address, size);
}

void CochranDevice::set_dive_count(unsigned int count)
{
	unsigned char *p = config_.data() + facts_.cf_dive_count;
	if (facts_.word_be) {
		p[0] = (count >> 8) & 0xFF;
		p[1] = count & 0xFF;
	} else {
		p[0] = count & 0xFF;
		p[1] = (count >> 8) & 0xFF;
	}
}

void CochranDevice::set_last_log(unsigned int pointer)
{
	put32(config_.data() + facts_.cf_last_log, pointer, facts_.word_be);
}

void CochranDevice::set_serial(unsigned int serial)
{
	put32(config_.data() + facts_.cf_serial_number, serial, facts_.word_be);
}

// The index is not wrapped here; callers pass one below entry_count, as lay_out does by taking the
// remainder.
unsigned char *CochranDevice::entry(unsigned int index)
{
	return memory_.data() + facts_.base + (size_t)index * facts_.entry_size;
}

void CochranDevice::set_entry_pointer(unsigned int index, unsigned int offset, unsigned int pointer)
{
	unsigned char *p = entry(index) + offset;
	p[0] = pointer & 0xFF;
	p[1] = (pointer >> 8) & 0xFF;
	// Model 0 has 16-bit pointers, so the two bytes after it are left alone.
	if (facts_.model != 0) {
		p[2] = (pointer >> 16) & 0xFF;
		p[3] = (pointer >> 24) & 0xFF;
	}
}

void CochranDevice::ring_write(unsigned int address, const bytes &data)
{
	unsigned int size = facts_.profile_end - facts_.profile_begin;
	// address must not lie below profile_begin. On model 0 the ring runs from 0x1232B to 0x18000,
	// so two bytes written at 0x17FFF land at 0x17FFF and 0x1232B.
	for (size_t i = 0; i < data.size(); ++i)
		memory_[facts_.profile_begin + (address - facts_.profile_begin + i) % size] = data[i];
}

bytes CochranDevice::fingerprint_of(unsigned int number) const
{
	// Six bytes are built and then cut to the model's size. Dive 300 (0x012C) gives 2C 01 C0 C1 on
	// the models that keep four.
	bytes fp = {(unsigned char)(number & 0xFF), (unsigned char)(number >> 8), 0xC0, 0xC1, 0xC2, 0xC3};
	fp.resize(facts_.fingerprint_size);
	return fp;
}

unsigned int CochranDevice::lay_out(const std::vector<CochranDive> &dives, unsigned int start,
				    unsigned int first_number)
{
	unsigned int size = facts_.profile_end - facts_.profile_begin;
	// An address equal to profile_end becomes profile_begin, so stored pointers stay inside the
	// ring.
	auto wrap = [&](unsigned long long a) {
		return facts_.profile_begin + (unsigned int)((a - facts_.profile_begin) % size);
	};
	unsigned int cursor = start;
	unsigned int number = first_number;
	for (const auto &dive : dives) {
		// Numbers beyond the logbook reuse old entries: with 512 entries, dive 512 replaces dive
		// 0. Clearing the entry first removes what the older dive left in it.
		unsigned int index = number % facts_.entry_count;
		std::fill(entry(index), entry(index) + facts_.entry_size, 0);
		unsigned int begin = wrap((unsigned long long)cursor + dive.pre.size());
		unsigned int end = wrap((unsigned long long)begin + dive.samples.size());
		ring_write(cursor, dive.pre);
		ring_write(begin, dive.samples);
		// The order matters on model 0, where both pointers share offset 0: the later write wins
		// and the entry keeps the address of the first sample.
		set_entry_pointer(index, facts_.pt_pre, cursor - facts_.base);
		set_entry_pointer(index, facts_.pt_begin, begin - facts_.base);
		// An unclosed dive gets all ones in place of an end address. Model 0 is skipped because
		// its pt_end equals the entry size, so the write would fall into the next entry.
		if (facts_.model != 0)
			set_entry_pointer(index, facts_.pt_end, dive.closed ? end - facts_.base : 0xFFFFFFFF);
		unsigned char *n = entry(index) + facts_.pt_dive_number;
		n[0] = number & 0xFF;
		n[1] = (number >> 8) & 0xFF;
		bytes fp = fingerprint_of(number);
		std::copy(fp.begin(), fp.end(), entry(index) + facts_.pt_fingerprint);
		cursor = end;
		number++;
	}
	// The count is one past the last dive number, so it includes the dives before first_number.
	// The head pointer is relative to the base, while the returned cursor is absolute.
	set_dive_count(number);
	set_last_log(cursor - facts_.base);
	return cursor;
}

} // namespace dcsim
