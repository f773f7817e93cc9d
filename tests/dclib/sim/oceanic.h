#ifndef TESTS_DCLIB_SIM_OCEANIC_H
#define TESTS_DCLIB_SIM_OCEANIC_H

// Simulated Oceanic computers: a memory image laid out for one of the family's layouts (device
// information page, pointer page, logbook ring, profile ring), served either by an in-memory
// driver on the shared Oceanic operations or by an Atom 2 on a SimSerial line.
#include "sim/transport.h"

#include "oceanic_common.h"

#include <string>
#include <utility>
#include <vector>

namespace dcsim
{

// One dive to lay out: its profile pages and where its logbook entry claims they are.
struct OceanicDive {
	unsigned int first; // first profile page, byte address
	unsigned int pages; // profile pages; the last page is first + (pages - 1) pages, wrapping
	unsigned char seed; // marks the entry and the profile bytes
};

class OceanicImage
{
      public:
	// memsize bytes of zeros, the logbook ring all 0xFF (never written).
	explicit OceanicImage(const oceanic_common_layout_t &layout);

	const oceanic_common_layout_t &layout() const { return layout_; }
	bytes &memory() { return memory_; }
	const bytes &memory() const { return memory_; }

	// Device information page: model at bytes 8-9, serial digits at bytes 10-13.
	void devinfo(unsigned int model, const bytes &serial);
	// Pointer page: the two logbook pointers at bytes 4-7.
	void pointers(unsigned int a, unsigned int b);
	// A logbook entry of the layout's size: the seed in bytes 0-3 (where no pointer lies) and the
	// profile pointers coded as the layout says.
	bytes entry(unsigned int first, unsigned int last, unsigned char seed) const;
	// Writes bytes at an address of the logbook ring, wrapping at its end.
	void put_logbook(unsigned int address, const bytes &data);
	// Profile bytes of a dive: the seed, then a counter, for every byte of its pages.
	bytes profile(const OceanicDive &dive) const;
	// The last page of a dive, wrapping in the profile ring.
	unsigned int last_page(const OceanicDive &dive) const;

	// Writes a dive's profile into the profile ring and returns the dive as the download hands
	// it out: its logbook entry followed by its profile. The logbook ring is left alone.
	bytes put_profile(const OceanicDive &dive);
	// Lays the dives (oldest first) into consecutive logbook slots from `slot` (an address in the
	// logbook ring), writes their profiles into the profile ring and the pointer page for the
	// layout's pointer mode. Returns the dives as the download hands them out (entry + profile),
	// newest first.
	std::vector<bytes> lay_out(unsigned int slot, const std::vector<OceanicDive> &dives);

      private:
	oceanic_common_layout_t layout_;
	bytes memory_;
};

// An in-memory device on the shared Oceanic operations: reads come from the image, and must be
// whole pages inside it.
struct OceanicMem {
	OceanicImage *image = nullptr;
	std::vector<std::pair<unsigned int, unsigned int>> reads; // address, size
	int fail_read_at = -1; // index of a read that fails with DC_STATUS_IO
};

// Opens a device with the given layout and multipage; the model must outlive it.
dc_device_t *oceanic_mem_device_open(dc_context_t *context, OceanicMem &model,
				     const oceanic_common_layout_t *layout, unsigned int multipage = 1);

// An Atom 2 on a serial line: version, page reads (1, 8 or 16 pages), page writes, quit and
// keepalive, answered from a memory image.
class Atom2Device
{
      public:
	Atom2Device(SimSerial &line, const bytes &version, bytes memory);

	bytes &memory() { return memory_; }
	// The next n data answers carry a wrong checksum.
	void corrupt_next(unsigned int n) { corrupt_ = n; }
	// The next n commands get no answer at all.
	void silence_next(unsigned int n) { silent_ = n; }
	// Acknowledge quit with this byte instead of 0xA5.
	void quit_ack(unsigned char ack) { quit_ack_ = ack; }
	// Every command received, in order (a page of written data counts as one).
	const std::vector<bytes> &commands() const { return commands_; }

      private:
	bytes answer(const bytes &command);
	bytes data_answer(const bytes &data, unsigned int crc_size);

	bytes version_;
	bytes memory_;
	unsigned int corrupt_ = 0;
	unsigned int silent_ = 0;
	unsigned char quit_ack_ = 0xA5;
	int write_page_ = -1; // page announced by the last write command
	std::vector<bytes> commands_;
};

// The two older serial families, Veo 250 and VT Pro, answered from a memory image: a greeting
// text, a version, and reads of up to four pages with a sum after every page.
class OceanicSerialDevice
{
      public:
	virtual ~OceanicSerialDevice() = default;

	bytes &memory() { return memory_; }
	// The greeting sent in answer to the init command (empty: silence).
	void init_answer(const bytes &text)
	{
		init_ = text;
		init_set_ = true;
	}
	// The next n page answers carry a wrong sum in the page with this index.
	void corrupt_next(unsigned int n, unsigned int page = 0)
	{
		corrupt_ = n;
		corrupt_page_ = page;
	}
	// The next n commands get no answer at all.
	void silence_next(unsigned int n) { silent_ = n; }
	const std::vector<bytes> &commands() const { return commands_; }

      protected:
	OceanicSerialDevice(SimSerial &line, bytes memory);
	bytes answer(const bytes &command);
	virtual bytes reply(const bytes &command) = 0;
	// Pages first to last, each followed by its sum (one page possibly corrupted).
	bytes pages(unsigned int first, unsigned int last);

	bytes init_;
	bool init_set_ = false; // init_ replaces the family's own greeting
	bytes memory_;

      private:
	unsigned int corrupt_ = 0;
	unsigned int corrupt_page_ = 0;
	unsigned int silent_ = 0;
	std::vector<bytes> commands_;
};

// A Veo 250: init 55 00, version 90 00, page reads 20 (little-endian page numbers, answers closed
// by A5), keepalive 91 and quit 98 00 (no answer).
class Veo250Device : public OceanicSerialDevice
{
      public:
	Veo250Device(SimSerial &line, const bytes &version, bytes memory);

      private:
	bytes reply(const bytes &command) override;
	bytes version_;
};

// A VT Pro: init AA 00 ("MOD") or 20 00 ("INTR"), version 88 00 and its two halves 72 03, the
// calibration 18 00, page reads 34 (big-endian page numbers), the Aeris 500 AI logbook index 52,
// quit and keepalive 6A.
class VtproDevice : public OceanicSerialDevice
{
      public:
	VtproDevice(SimSerial &line, const bytes &version, bytes memory);

	// Records of the logbook index, 8 bytes each, oldest first.
	std::vector<bytes> &index() { return index_; }
	// The two bytes that answer the calibration.
	void calibration(const bytes &answer) { calibration_ = answer; }
	// The next version half carries a wrong nibble sum, or a wrong closing byte.
	void corrupt_version_half(bool sum, bool end)
	{
		bad_half_sum_ = sum;
		bad_half_end_ = end;
	}
	// The index record with this position carries a wrong nibble sum.
	void corrupt_record(int position) { bad_record_ = position; }

      private:
	bytes reply(const bytes &command) override;
	bytes version_;
	std::vector<bytes> index_;
	bytes calibration_{0x31, 0x00};
	bool bad_half_sum_ = false;
	bool bad_half_end_ = false;
	int bad_record_ = -1;
};

// The 4-bit sum of an answer: high and low nibble of every byte added.
unsigned char nibble_sum(const bytes &data);

// A 16-byte version text from a pattern-like string ("2M ATOM r" + revision + " 512K").
bytes oceanic_version(const std::string &text);

} // namespace dcsim

#endif
