/*
 * Builds memory images with a logbook ring and a profile ring, and simulates devices that serve
 * memory in two ways. OceanicMem sits under the common driver code through mem_read, without
 * serial traffic, while the Atom2, Veo250 and Vtpro devices answer command bytes on a simulated
 * line. On the image side lay_out leads: it stores each profile, writes the matching logbook entry
 * and sets the pointers last. The serial devices log a command before anything else, and their
 * fault settings can make them stay silent or spoil a checksum.
 */
#include "sim/oceanic.h"

#include "context-private.h"

#include <cstring>

namespace dcsim
{

namespace
{

constexpr unsigned int PAGE = OCEANIC_COMMON_PAGESIZE;

// Page numbers keep 12 bits up to 0x10000 bytes of memory, 13 up to 0x20000 and 14 above that.
unsigned int page_mask(const oceanic_common_layout_t &layout)
{
	if (layout.memsize > 0x20000)
		return 0x3FFF;
	if (layout.memsize > 0x10000)
		return 0x1FFF;
	return 0x0FFF;
}

void put16le(bytes &data, size_t offset, unsigned int value)
{
	data[offset] = value & 0xFF;
	data[offset + 1] = (value >> 8) & 0xFF;
}

unsigned char sum8(const bytes &data, size_t from, size_t to)
{
	unsigned int sum = 0;
	for (size_t i = from; i < to; ++i)
		sum += data[i];
	return sum & 0xFF;
}

} // namespace

OceanicImage::OceanicImage(const oceanic_common_layout_t &layout)
    : layout_(layout), memory_(layout.memsize, 0)
{
	for (unsigned int a = layout.rb_logbook_begin; a < layout.rb_logbook_end; ++a)
		memory_[a] = 0xFF;
}

void OceanicImage::devinfo(unsigned int model, const bytes &serial)
{
	unsigned int at = layout_.cf_devinfo;
	memory_[at + 8] = (model >> 8) & 0xFF;
	memory_[at + 9] = model & 0xFF;
	for (size_t i = 0; i < serial.size() && i < 4; ++i)
		memory_[at + 10 + i] = serial[i];
}

void OceanicImage::pointers(unsigned int a, unsigned int b)
{
	put16le(memory_, layout_.cf_pointers + 4, a);
	put16le(memory_, layout_.cf_pointers + 6, b);
}

// first and last are byte addresses; the layout's mode decides how they are packed. Modes other
// than 0 and 1 write up to offset 19, so they need entries of at least 20 bytes.
bytes OceanicImage::entry(unsigned int first, unsigned int last, unsigned char seed) const
{
	bytes e(layout_.rb_logbook_entry_size, 0);
	for (unsigned int i = 0; i < 4; ++i)
		e[i] = seed;
	unsigned int mask = page_mask(layout_);
	unsigned int fp = (first / PAGE) & mask, lp = (last / PAGE) & mask;
	switch (layout_.pt_mode_logbook) {
	case 0:
		// Two 12-bit page numbers share three bytes: 0x123 and 0x456 become 23 61 45.
		e[5] = fp & 0xFF;
		e[6] = ((fp >> 8) & 0x0F) | ((lp & 0x0F) << 4);
		e[7] = (lp >> 4) & 0xFF;
		break;
	case 1:
		put16le(e, 4, fp);
		put16le(e, 6, lp);
		break;
	case 2:
		put16le(e, 16, first);
		put16le(e, 18, last);
		break;
	default:
		put16le(e, 16, fp);
		put16le(e, 18, lp);
		break;
	}
	return e;
}

void OceanicImage::put_logbook(unsigned int address, const bytes &data)
{
	unsigned int begin = layout_.rb_logbook_begin, size = layout_.rb_logbook_end - begin;
	for (size_t i = 0; i < data.size(); ++i)
		memory_[begin + (address - begin + i) % size] = data[i];
}

bytes OceanicImage::profile(const OceanicDive &dive) const
{
	bytes p(dive.pages * PAGE);
	for (size_t i = 0; i < p.size(); ++i)
		p[i] = (dive.seed + i) & 0xFF;
	return p;
}

// Gives the address where the last page starts, wrapped into the ring; the dive needs at least one
// page. In a ring from 0x1000 to 0x2000 with 16-byte pages, two pages from 0x1FF0 end with the
// page at 0x1000.
unsigned int OceanicImage::last_page(const OceanicDive &dive) const
{
	unsigned int begin = layout_.rb_profile_begin, size = layout_.rb_profile_end - begin;
	return begin + (dive.first - begin + (dive.pages - 1) * PAGE) % size;
}

// Only the profile goes to memory here, wrapping byte by byte. The returned bytes are the entry
// and the profile in one straight run, from which lay_out cuts the entry for the logbook.
bytes OceanicImage::put_profile(const OceanicDive &dive)
{
	const unsigned int pbegin = layout_.rb_profile_begin, psize = layout_.rb_profile_end - pbegin;
	bytes whole = this->entry(dive.first, last_page(dive), dive.seed);
	bytes p = profile(dive);
	for (size_t i = 0; i < p.size(); ++i)
		memory_[pbegin + (dive.first - pbegin + i) % psize] = p[i];
	whole.insert(whole.end(), p.begin(), p.end());
	return whole;
}

std::vector<bytes> OceanicImage::lay_out(unsigned int slot, const std::vector<OceanicDive> &dives)
{
	const unsigned int entry = layout_.rb_logbook_entry_size;
	const unsigned int lbegin = layout_.rb_logbook_begin, lsize = layout_.rb_logbook_end - lbegin;

	std::vector<bytes> out;
	unsigned int address = slot, last_slot = slot;
	for (const OceanicDive &dive : dives) {
		bytes whole = put_profile(dive);
		put_logbook(address, bytes(whole.begin(), whole.begin() + entry));
		// The dives are laid out in the order given, but each goes to the front here, so the
		// result runs from the last one back to the first.
		out.insert(out.begin(), whole);
		last_slot = address;
		address = lbegin + (address - lbegin + entry) % lsize;
	}
	// Mode 0 points at the last entry written, other modes at the slot after it: with 8-byte
	// entries and three dives from 0x240 that is 0x250 or 0x258, if the ring does not wrap.
	// Without dives both pointers equal slot.
	if (layout_.pt_mode_global == 0)
		pointers(slot, last_slot);
	else
		pointers(slot, address);
	return out;
}

namespace
{

struct oceanic_mem_device_t {
	oceanic_common_device_t base;
	OceanicMem *model;
};

dc_status_t mem_read(dc_device_t *device, unsigned int address, unsigned char data[], unsigned int size)
{
	OceanicMem &m = *reinterpret_cast<oceanic_mem_device_t *>(device)->model;
	int index = (int)m.reads.size();
	m.reads.emplace_back(address, size);
	if (index == m.fail_read_at) {
		ERROR(device->context, "Failed to read the memory.");
		return DC_STATUS_IO;
	}
	const bytes &memory = m.image->memory();
	// Requests must start on a page and cover whole pages; anything else fails, even inside the
	// image.
	if (address % PAGE != 0 || size % PAGE != 0 || (size_t)address + size > memory.size()) {
		ERROR(device->context, "Read outside the memory (0x%x %u).", address, size);
		return DC_STATUS_INVALIDARGS;
	}
	memcpy(data, memory.data() + address, size);
	return DC_STATUS_SUCCESS;
}

const oceanic_common_device_vtable_t oceanic_mem_device_vtable = {
    {
	sizeof(oceanic_mem_device_t),
	DC_FAMILY_NULL,
	oceanic_common_device_set_fingerprint,
	mem_read,
	nullptr,
	oceanic_common_device_dump,
	oceanic_common_device_foreach,
	nullptr,
	nullptr,
    },
    oceanic_common_device_logbook,
    oceanic_common_device_profile,
};

} // namespace

dc_device_t *oceanic_mem_device_open(dc_context_t *context, OceanicMem &model,
				     const oceanic_common_layout_t *layout, unsigned int multipage)
{
	dc_device_t *device = dc_device_allocate(context, &oceanic_mem_device_vtable.base);
	if (device == nullptr)
		return nullptr;
	auto *d = reinterpret_cast<oceanic_mem_device_t *>(device);
	// This comes first because it resets the version, layout and multipage fields set below.
	oceanic_common_device_init(&d->base);
	memcpy(d->base.version, "OCEANSIM \x31\x32 512K", OCEANIC_COMMON_VERSION_SIZE);
	d->base.layout = layout;
	d->base.multipage = multipage;
	d->model = &model;
	return device;
}

Atom2Device::Atom2Device(SimSerial &line, const bytes &version, bytes memory)
    : version_(version), memory_(std::move(memory))
{
	line.respond([this](const bytes &written) { return answer(written); });
}

// The sum leaves out the leading 0x5A. With two sum bytes the low one goes first: 256 bytes of
// 0xFF add up to 0xFF00 and end in 00 FF. Each count in corrupt_ spoils one answer by raising its
// sum by one.
bytes Atom2Device::data_answer(const bytes &data, unsigned int crc_size)
{
	bytes out{0x5A};
	out.insert(out.end(), data.begin(), data.end());
	unsigned int sum = 0;
	for (unsigned char b : data)
		sum += b;
	if (corrupt_) {
		corrupt_--;
		sum += 1;
	}
	out.push_back(sum & 0xFF);
	if (crc_size == 2)
		out.push_back((sum >> 8) & 0xFF);
	return out;
}

bytes Atom2Device::answer(const bytes &command)
{
	commands_.push_back(command);
	if (silent_) {
		silent_--;
		return {};
	}

	// While a page is pending, a data block is recognised by its size, before its bytes could be
	// taken for a command. On a bad sum write_page_ stays set, so the block can be sent again.
	if (write_page_ >= 0 && command.size() == PAGE + 2) {
		if (command[PAGE] != sum8(command, 0, PAGE) || command[PAGE + 1] != 0)
			return {};
		for (unsigned int i = 0; i < PAGE; ++i) {
			size_t at = (size_t)write_page_ * PAGE + i;
			if (at < memory_.size())
				memory_[at] = command[i];
		}
		write_page_ = -1;
		return {(unsigned char)((command[0] == 0xA8 || command[0] == 0x6A) ? 0xA5 : 0x5A)};
	}

	if (command == bytes{0x84, 0x00})
		return data_answer(version_, 1);
	if (command.size() != 4)
		return {};
	// The page number is big-endian: B4 01 20 00 asks for 8 pages from page 0x120.
	unsigned int page = command[1] << 8 | command[2];
	unsigned int pages = 0, crc_size = 1;
	switch (command[0]) {
	case 0xB1:
		pages = 1;
		break;
	case 0xB4:
		pages = 8;
		break;
	case 0xB8:
		pages = 16;
		crc_size = 2;
		break;
	case 0xB2:
		// Nothing is written yet; the next block of PAGE + 2 bytes supplies the data.
		write_page_ = (int)page;
		return {0x5A};
	case 0x6A:
		return {quit_ack_};
	case 0x91:
		return {0x5A};
	default:
		return {};
	}
	bytes data(pages * PAGE, 0);
	for (size_t i = 0; i < data.size(); ++i) {
		size_t at = (size_t)page * PAGE + i;
		data[i] = at < memory_.size() ? memory_[at] : 0;
	}
	return data_answer(data, crc_size);
}

// Adds the two halves of each byte: 0xA7 counts as 10 + 7 = 17.
unsigned char nibble_sum(const bytes &data)
{
	unsigned int sum = 0;
	for (unsigned char b : data)
		sum += (b >> 4) + (b & 0x0F);
	return sum & 0xFF;
}

OceanicSerialDevice::OceanicSerialDevice(SimSerial &line, bytes memory) : memory_(std::move(memory))
{
	line.respond([this](const bytes &written) { return answer(written); });
}

bytes OceanicSerialDevice::answer(const bytes &command)
{
	commands_.push_back(command);
	if (silent_) {
		silent_--;
		return {};
	}
	return reply(command);
}

// The page last is included. corrupt_page_ counts from the first page of the answer, not of the
// memory, and corrupt_ drops by one per call, not per page.
bytes OceanicSerialDevice::pages(unsigned int first, unsigned int last)
{
	bytes out;
	for (unsigned int page = first, i = 0; page <= last; ++page, ++i) {
		bytes data(PAGE, 0);
		for (unsigned int k = 0; k < PAGE; ++k) {
			size_t at = (size_t)page * PAGE + k;
			data[k] = at < memory_.size() ? memory_[at] : 0;
		}
		unsigned char sum = sum8(data, 0, PAGE);
		if (corrupt_ && i == corrupt_page_)
			sum ^= 0x01;
		out.insert(out.end(), data.begin(), data.end());
		out.push_back(sum);
	}
	if (corrupt_)
		corrupt_--;
	return out;
}

Veo250Device::Veo250Device(SimSerial &line, const bytes &version, bytes memory)
    : OceanicSerialDevice(line, std::move(memory)), version_(version)
{
}

bytes Veo250Device::reply(const bytes &command)
{
	if (command == bytes{0x55, 0x00})
		return init_set_ ? init_ : ascii("PPS--OK_V2.00");
	if (command == bytes{0x98, 0x00})
		return {};
	if (command == bytes{0x90, 0x00}) {
		bytes out{0x5A};
		out.insert(out.end(), version_.begin(), version_.end());
		out.push_back(sum8(version_, 0, version_.size()));
		out.push_back(0xA5);
		return out;
	}
	if (command.size() == 4 && command[0] == 0x91 && command[3] == 0x00)
		return {0x5A, 0xA5, 0xA5};
	if (command.size() == 6 && command[0] == 0x20 && command[5] == 0x00) {
		// Both page numbers are little-endian and at most four pages go out at once: 20 10 00 13
		// 00 00 reads pages 0x10 to 0x13.
		unsigned int first = command[1] | command[2] << 8, last = command[3] | command[4] << 8;
		if (last < first || last - first >= 4)
			return {};
		bytes out{0x5A};
		bytes data = pages(first, last);
		out.insert(out.end(), data.begin(), data.end());
		out.push_back(0xA5);
		return out;
	}
	return {};
}

VtproDevice::VtproDevice(SimSerial &line, const bytes &version, bytes memory)
    : OceanicSerialDevice(line, std::move(memory)), version_(version)
{
}

bytes VtproDevice::reply(const bytes &command)
{
	if (command == bytes{0xAA, 0x00})
		return !init_set_ ? ascii("MOD--OK_V2.00") : init_;
	if (command == bytes{0x20, 0x00})
		return !init_set_ ? ascii("INTR-OK_V1.11") : init_;
	if (command == bytes{0x88, 0x00}) {
		bytes first = ascii("VTPRO1.0");
		bytes out{0x5A};
		out.insert(out.end(), first.begin(), first.end());
		out.push_back(nibble_sum(first));
		return out;
	}
	if (command.size() == 4 && command[0] == 0x72 && command[1] == 0x03 &&
	    (command[2] == 0x00 || command[2] == 0x10) && command[3] == 0x00) {
		// A selector of 0x10 takes bytes 8 to 15, so the version must hold at least 16 bytes.
		bytes half(version_.begin() + (command[2] ? 8 : 0), version_.begin() + (command[2] ? 16 : 8));
		bytes out{0x5A};
		out.insert(out.end(), half.begin(), half.end());
		out.push_back(nibble_sum(half) ^ (bad_half_sum_ ? 0x01 : 0x00));
		out.push_back(bad_half_end_ ? 0x52 : 0x51);
		// Both faults last for one answer, whichever half it carries, so a repeated request gets a
		// good one.
		bad_half_sum_ = bad_half_end_ = false;
		return out;
	}
	if (command == bytes{0x18, 0x00}) {
		bytes out{0x5A};
		out.insert(out.end(), calibration_.begin(), calibration_.end());
		return out;
	}
	if (command == bytes{0x6A, 0x05, 0xA5, 0x00} || command == bytes{0x6A, 0x08, 0x00, 0x00})
		return {0x5A, 0x51};
	if (command.size() == 4 && command[0] == 0x52 && command[1] == 0x00 && command[3] == 0x00) {
		bytes out{0x5A};
		// The third command byte is the last index, so 3 gives four records. Records past the list
		// are eight 0xFF bytes, whose nibble sum is 8 * 30 = 0xF0. bad_record_ is not reset here,
		// so it spoils later answers too.
		for (unsigned int i = 0; i <= command[2]; ++i) {
			bytes record = i < index_.size() ? index_[i] : bytes(8, 0xFF);
			out.insert(out.end(), record.begin(), record.end());
			out.push_back(nibble_sum(record) ^ ((int)i == bad_record_ ? 0x01 : 0x00));
		}
		return out;
	}
	if (command.size() == 6 && command[0] == 0x34 && command[5] == 0x00) {
		// Here the page numbers are big-endian, unlike in Veo250Device, and no end byte follows
		// the pages.
		unsigned int first = command[1] << 8 | command[2], last = command[3] << 8 | command[4];
		if (last < first || last - first >= 4)
			return {};
		bytes out{0x5A};
		bytes data = pages(first, last);
		out.insert(out.end(), data.begin(), data.end());
		return out;
	}
	return {};
}

// Longer text is cut and shorter text is padded with spaces, so the result has the fixed version
// size and no terminator.
bytes oceanic_version(const std::string &text)
{
	bytes v(OCEANIC_COMMON_VERSION_SIZE, ' ');
	for (size_t i = 0; i < text.size() && i < v.size(); ++i)
		v[i] = (unsigned char)text[i];
	return v;
}

} // namespace dcsim
