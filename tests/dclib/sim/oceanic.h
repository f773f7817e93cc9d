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

// A 16-byte version text from a pattern-like string ("2M ATOM r" + revision + " 512K").
bytes oceanic_version(const std::string &text);

} // namespace dcsim

#endif
