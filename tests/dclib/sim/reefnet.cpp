/*
 * Plays the recorder as a state machine driven by the bytes the host writes. A purge on UltraLine
 * calls wake(), which sends the handshake and expects a command; on_write() then moves on byte by
 * byte and takes its pages from page(). After a command has been served, further bytes start
 * nothing new until the next wake(). The free functions build the handshake, dives and pages it
 * serves.
 */
#include "sim/reefnet.h"

namespace dcsim
{

bytes reefnet_crc_le(const bytes &data)
{
	// The writer appends the CRC high byte first, so the last two bytes are swapped: 12 34 at the
	// end is returned as 34 12.
	bytes be = ByteWriter().raw(data).crc_ccitt_be(0).data();
	return {be[be.size() - 1], be[be.size() - 2]};
}

bytes reefnet_with_crc(const bytes &data)
{
	return concat({data, reefnet_crc_le(data)});
}

bytes ultra_handshake_body(unsigned int firmware, unsigned int serial, unsigned int devtime)
{
	ByteWriter w;
	w.u8(firmware).u8(3).u16le(serial).u32le(devtime).fill(16, 0x11);
	return w;
}

bytes ultra_dive(unsigned int start, const std::vector<unsigned int> &pressures)
{
	ByteWriter w;
	w.u32le(0).u32le(start).u16le(10).u16le(1100).u32le(0x01010101);
	for (unsigned int p : pressures)
		w.u16le(29315).u16le(p);
	w.u32le(0xFFFFFFFF);
	return w;
}

std::vector<bytes> ultra_pages(size_t npages, const std::vector<std::pair<size_t, bytes>> &dives,
			       unsigned char fill)
{
	ByteWriter memory(npages * ULTRA_PAGE, fill);
	for (const auto &d : dives)
		memory.seek(d.first).raw(d.second);
	std::vector<bytes> pages;
	// Counts down without letting the unsigned index wrap. With 4 pages the first one pushed
	// starts at byte 3 * 512 = 1536, the highest in memory.
	for (size_t i = npages; i-- > 0;)
		pages.push_back(bytes(memory.data().begin() + i * ULTRA_PAGE,
				      memory.data().begin() + (i + 1) * ULTRA_PAGE));
	return pages;
}

Ultra::Ultra(SimSerial &line) : line_(line)
{
	line_.respond([this](const bytes &written) { return on_write(written); });
}

void Ultra::wake()
{
	state_ = State::CommandLow;
	line_.feed(concat({handshake, bytes{prompt}}));
}

bytes Ultra::page(unsigned int number)
{
	if (before_page)
		before_page(number);
	unsigned int shown = number;
	// Only the number is changed; the CRC covers the page data alone, so it still matches and the
	// host has to notice the number itself. Indexing the map gives 0 for pages not listed.
	if (wrong_number[number] > 0) {
		wrong_number[number]--;
		shown = number + 7;
	}
	bytes packet = ByteWriter().u16le(shown).raw(pages.at(number));
	bytes crc = reefnet_crc_le(pages.at(number));
	if (bad_crc[number] > 0) {
		bad_crc[number]--;
		crc[0] ^= 0xFF;
	}
	return concat({packet, crc, bytes{0xA5}});
}

bytes Ultra::on_write(const bytes &written)
{
	bytes reply;
	for (unsigned char b : written) {
		switch (state_) {
		case State::CommandLow:
			low_ = b;
			state_ = State::CommandHigh;
			reply.push_back(0xA5);
			break;
		case State::CommandHigh: {
			// The low byte came first: 0x21 then 0xB4 make 0xB421.
			unsigned int command = low_ | (b << 8);
			commands.push_back(command);
			if (command == 0xB421 || command == 0xB420) {
				current_ = 0;
				// Page 0 goes out before the limit is looked at, so pages must not be empty, and
				// at() throws if fewer pages exist than the host acknowledges its way through.
				limit_ = command == 0xB420 ? 32 : pages.size();
				state_ = State::Page;
				reply = concat({reply, page(0)});
			} else if (command == 0xB440) {
				state_ = State::Idle;
				reply = concat({reply, sense_packet});
			} else {
				state_ = State::Values;
				reply.push_back(0xA5);
			}
			break;
		}
		case State::Page:
			// Any other byte leaves current_ alone, so the same page is built and sent again. The
			// acknowledgement of the last page makes current_ equal limit_ and ends the transfer.
			if (b == 0xA5) {
				acks++;
				current_++;
			}
			if (current_ < limit_)
				reply = concat({reply, page(current_)});
			else
				state_ = State::Idle;
			break;
		case State::Values:
			values.push_back(b);
			reply.push_back(0xA5);
			break;
		case State::Idle:
			break;
		}
	}
	return reply;
}

UltraLine::UltraLine()
{
	base_purge_ = io_.serial_purge;
	io_.serial_purge = on_purge;
}

dc_status_t UltraLine::on_purge(dc_custom_io_t *io, dc_direction_t direction)
{
	auto *self = static_cast<UltraLine *>(static_cast<SimTransport *>(io->userdata));
	// The ordinary purge runs first; the handshake is fed afterwards so that the purge can't
	// discard it.
	dc_status_t rc = self->base_purge_(io, direction);
	if (rc == DC_STATUS_SUCCESS && self->device != nullptr)
		self->device->wake();
	return rc;
}

} // namespace dcsim
