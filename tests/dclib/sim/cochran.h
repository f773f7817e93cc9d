#ifndef TESTS_DCLIB_SIM_COCHRAN_H
#define TESTS_DCLIB_SIM_COCHRAN_H

// A simulated Cochran Commander or EMC on a serial line: it wakes on a BREAK (set, then cleared)
// with a heartbeat byte after the next input purge, answers the identification forms and the
// configuration pages, and serves reads over a memory image laid out like the model's.
#include "sim/transport.h"

#include <deque>
#include <utility>
#include <vector>

namespace dcsim
{

// Where a model keeps things, as a test lays out its memory.
struct CochranFacts {
	unsigned int model;
	unsigned int address_bits;
	bool word_be; // configuration values as two big-endian 16-bit words, else little-endian
	unsigned int cf_dive_count, cf_last_log, cf_serial_number;
	unsigned int base; // logbook begin, also added to every stored pointer
	unsigned int entry_size, entry_count;
	unsigned int profile_begin, profile_end;
	unsigned int pt_fingerprint, fingerprint_size, pt_pre, pt_begin, pt_end, pt_dive_number;
};

const CochranFacts &cochran_facts(unsigned int model);

// A dive to lay out: bytes before the first sample, then the samples.
struct CochranDive {
	bytes pre;
	bytes samples;
	bool closed = true;
};

class CochranDevice : public SimSerial
{
      public:
	explicit CochranDevice(unsigned int model);

	const CochranFacts &facts() const { return facts_; }
	bytes &memory() { return memory_; }
	bytes &config() { return config_; }
	bytes &id() { return id_; }		  // answer to the first identification form
	bytes &second_id() { return second_id_; } // answer to the second form
	// Heartbeats of the next wake-ups (then 0xAA); a value above 0xFF sends nothing.
	void heartbeats(std::vector<unsigned int> values)
	{
		heartbeats_.assign(values.begin(), values.end());
	}
	// Memory reads asked for: address and size.
	const std::vector<std::pair<unsigned int, unsigned int>> &reads() const { return reads_; }

	// Configuration values in the model's byte order.
	void set_dive_count(unsigned int count);
	void set_last_log(unsigned int pointer); // relative to the base
	void set_serial(unsigned int serial);
	// A logbook entry's pointer (relative to the base), 16-bit on the Commander TM.
	void set_entry_pointer(unsigned int entry, unsigned int offset, unsigned int pointer);
	unsigned char *entry(unsigned int index);
	// Writes into the profile ring from an absolute address, wrapping at its end.
	void ring_write(unsigned int address, const bytes &data);

	// Lays out `dives` (oldest first) numbered from `first_number`, back to back around the ring
	// from the absolute address `start`: logbook entries, fingerprints (the dive number in the
	// fingerprint bytes), dive count and head pointer. Returns the next free address.
	unsigned int lay_out(const std::vector<CochranDive> &dives, unsigned int start,
			     unsigned int first_number = 0);
	// The fingerprint that lay_out gives dive `number`.
	bytes fingerprint_of(unsigned int number) const;

      private:
	bytes answer(const bytes &written);
	bytes read_memory(unsigned int address, unsigned int size);
	static dc_status_t on_break(dc_custom_io_t *io, unsigned int level);
	static dc_status_t on_purge(dc_custom_io_t *io, dc_direction_t direction);

	const CochranFacts &facts_;
	bytes memory_, config_, id_, second_id_, command_;
	std::deque<unsigned int> heartbeats_;
	std::vector<std::pair<unsigned int, unsigned int>> reads_;
	bool breaking_ = false, woken_ = false;
	dc_status_t (*base_break_)(dc_custom_io_t *, unsigned int) = nullptr;
	dc_status_t (*base_purge_)(dc_custom_io_t *, dc_direction_t) = nullptr;
};

} // namespace dcsim

#endif
