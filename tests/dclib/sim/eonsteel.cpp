/*
 * Plays the dive computer's end of a packet link. on_packet unwraps a USB report, or gathers
 * Bluetooth writes until a frame closes, and passes the payload to on_request, which checks the
 * header, records the request and packs the reply for the same kind of link. reply_to keeps state
 * between requests: the open file with its read position, and the directory cursor that dir_block
 * moves on. An open therefore has to come before the reads that depend on it. Input that is
 * rejected is noted in errors_.
 */
#include "sim/eonsteel.h"

#include <zlib.h>

#include <algorithm>

namespace dcsim
{

namespace
{

const char DIVES[] = "0:/dives";

unsigned int le16(const bytes &data, size_t offset)
{
	// The caller must have made sure that offset + 1 lies inside data.
	return data[offset] | (data[offset + 1] << 8);
}

unsigned int le32(const bytes &data, size_t offset)
{
	return le16(data, offset) | (le16(data, offset + 2) << 16);
}

unsigned int crc32_of(const bytes &data)
{
	return (unsigned int)crc32(0L, data.data(), (uInt)data.size());
}

void put_escaped(bytes &frame, unsigned char byte)
{
	// 7E becomes 7D 5E and 7D becomes 7D 5D, so a bare 7E can only be a flag.
	if (byte == 0x7E || byte == 0x7D) {
		frame.push_back(0x7D);
		byte ^= 0x20;
	}
	frame.push_back(byte);
}

// Unescapes a whole frame without its flags; false when the escaping or the CRC is wrong.
bool decode_frame(const bytes &inner, bytes *payload)
{
	bytes plain;
	for (size_t i = 0; i < inner.size(); ++i) {
		if (inner[i] == 0x7D) {
			// A 7D at the very end has no byte left to unescape.
			if (++i == inner.size())
				return false;
			plain.push_back(inner[i] ^ 0x20);
		} else {
			plain.push_back(inner[i]);
		}
	}
	// Without four bytes there is no CRC to read, and the subtractions below would go out of
	// range.
	if (plain.size() < 4)
		return false;
	bytes data(plain.begin(), plain.end() - 4);
	if (le32(plain, plain.size() - 4) != crc32_of(data))
		return false;
	*payload = data;
	return true;
}

} // namespace

bytes eonsteel_header(unsigned int command, unsigned int magic, unsigned int sequence, unsigned int length)
{
	ByteWriter w;
	w.u16le(command).u32le(magic).u16le(sequence).u32le(length);
	return w.data();
}

bytes eonsteel_dirent(unsigned int type, const std::string &name)
{
	ByteWriter w;
	// The length leaves out the NUL: "A.LOG" is sent as length 5 followed by six bytes.
	w.u32le(type).u32le((unsigned int)name.size()).raw(ascii(name)).u8(0);
	return w.data();
}

bytes eonsteel_version(const std::string &serial, unsigned int firmware)
{
	ByteWriter w(48);
	w.seek(16).text(serial, 16).u32be(firmware);
	return w.data();
}

bytes eonsteel_ble_frame(const bytes &payload)
{
	bytes frame{0x7E};
	for (unsigned char b : payload)
		put_escaped(frame, b);
	// The CRC is taken over the payload before escaping, and its own bytes are then escaped like
	// the rest.
	const unsigned int crc = crc32_of(payload);
	for (int i = 0; i < 4; ++i)
		put_escaped(frame, (unsigned char)(crc >> (8 * i)));
	frame.push_back(0x7E);
	return frame;
}

std::vector<bytes> eonsteel_usb_reports(const bytes &payload)
{
	std::vector<bytes> out;
	size_t offset = 0;
	// The body runs at least once, so an empty payload still yields one report with count 0; 130
	// bytes yield counts of 62, 62 and 6.
	do {
		const size_t n = std::min<size_t>(62, payload.size() - offset);
		bytes report(64, 0);
		report[0] = 0x3F;
		report[1] = (unsigned char)n;
		std::copy(payload.begin() + (long)offset, payload.begin() + (long)(offset + n),
			  report.begin() + 2);
		out.push_back(report);
		offset += n;
	} while (offset < payload.size());
	return out;
}

std::vector<bytes> split_packets(const bytes &data, size_t size)
{
	std::vector<bytes> out;
	// size must be above zero, or offset would not advance. 50 bytes at size 20 give pieces of 20,
	// 20 and 10, and empty data gives none.
	for (size_t offset = 0; offset < data.size(); offset += size)
		out.emplace_back(data.begin() + (long)offset,
				 data.begin() + (long)std::min(data.size(), offset + size));
	return out;
}

EonSteel::EonSteel(int packet_size) : link(packet_size), packet_size_(packet_size)
{
	// The responder captures this, so the object must stay at its address while the link can still
	// call it.
	link.respond([this](const bytes &packet) { return on_packet(packet); });
}

std::vector<unsigned int> EonSteel::commands() const
{
	std::vector<unsigned int> out;
	for (const auto &r : requests_)
		out.push_back(r.command);
	return out;
}

std::vector<std::string> EonSteel::opened() const
{
	std::vector<std::string> out;
	for (const auto &r : requests_) {
		// The path starts after the first four data bytes and is read up to its NUL.
		if (r.command == EONSTEEL_FILE_OPEN && r.data.size() > 4)
			out.emplace_back(reinterpret_cast<const char *>(r.data.data()) + 4);
	}
	return out;
}

std::vector<unsigned int> EonSteel::read_counts() const
{
	std::vector<unsigned int> out;
	for (const auto &r : requests_) {
		if (r.command == EONSTEEL_FILE_READ && r.data.size() == 8)
			out.push_back(le32(r.data, 4));
	}
	return out;
}

std::vector<std::string> EonSteel::errors() const
{
	std::vector<std::string> out = errors_;
	for (const auto &e : link.errors())
		out.push_back(e);
	return out;
}

std::vector<bytes> EonSteel::on_packet(const bytes &packet)
{
	std::vector<bytes> out;
	if (packet_size_ >= 64) {
		// The limit on the count keeps the slice taken below inside the 64 bytes.
		if (packet.size() != 64 || packet[0] != 0x3F || packet[1] > 62) {
			errors_.push_back("bad report " + to_hex(packet));
			return out;
		}
		on_request(bytes(packet.begin() + 2, packet.begin() + 2 + packet[1]), out);
		return out;
	}
	// Bluetooth: a request may come in several writes; it is answered when its frame closes.
	if (packet.size() > (size_t)packet_size_)
		errors_.push_back("write larger than the packet size: " + to_hex(packet));
	// An oversized write is noted above but still used, so the exchange can go on.
	frame_.insert(frame_.end(), packet.begin(), packet.end());
	if (frame_.empty() || frame_[0] != 0x7E) {
		errors_.push_back("frame does not start with 7E: " + to_hex(frame_));
		frame_.clear();
		return out;
	}
	// The search skips the opening flag; with the payload escaped, the next 7E is the closing one.
	auto close = std::find(frame_.begin() + 1, frame_.end(), 0x7E);
	if (close == frame_.end())
		return out;
	bytes payload;
	const bool good = decode_frame(bytes(frame_.begin() + 1, close), &payload);
	if (close + 1 != frame_.end())
		errors_.push_back("bytes after the closing flag: " + to_hex(frame_));
	// Cleared only now because close points into frame_. Bytes behind the closing flag are dropped
	// here, yet the frame before them is still answered.
	frame_.clear();
	if (!good) {
		errors_.push_back("bad frame");
		return out;
	}
	on_request(payload, out);
	return out;
}

void EonSteel::on_request(const bytes &payload, std::vector<bytes> &out)
{
	// The size is tested first so that the length field can be read. A request with 4 data bytes
	// must be 16 bytes long and claim 4.
	if (payload.size() < 12 || le32(payload, 8) != payload.size() - 12) {
		errors_.push_back("bad request " + to_hex(payload));
		return;
	}
	EonSteelRequest request{le16(payload, 0), le32(payload, 2), le16(payload, 6),
				bytes(payload.begin() + 12, payload.end())};
	// Recorded before it is interpreted, so an unknown command shows up in commands() too.
	requests_.push_back(request);
	EonSteelReply reply = reply_to(request);
	// length is already set at this point, so a tamper that resizes data must also update length
	// if the header is to stay true.
	if (tamper)
		tamper(request, reply);
	bytes answer =
	    concat({eonsteel_header(reply.command, reply.magic, reply.sequence, reply.length), reply.data});
	std::vector<bytes> packets = packet_size_ >= 64
					 ? eonsteel_usb_reports(answer)
					 : split_packets(eonsteel_ble_frame(answer), (size_t)packet_size_);
	if (tamper_packets)
		tamper_packets(request, packets);
	out.insert(out.end(), packets.begin(), packets.end());
}

bytes EonSteel::dir_block()
{
	const bool raw = !raw_blocks.empty();
	// Rounds up: five entries at two per block make (5 + 1) / 2 = 3 blocks. An empty directory
	// still has one block.
	const size_t blocks = raw ? raw_blocks.size()
				  : (entries_per_block == 0 || entries.empty()
					 ? 1
					 : (entries.size() + entries_per_block - 1) / entries_per_block);
	ByteWriter w;
	// The second word is 1 on the last block and on reads past it: with three blocks the reads
	// give 0, 0, 1.
	w.u32le(0).u32le(block_ + 1 >= blocks ? 1 : 0);
	if (raw) {
		if (block_ < raw_blocks.size())
			w.raw(raw_blocks[block_]);
	} else {
		const size_t per = entries_per_block == 0 ? entries.size() : entries_per_block;
		// dir_pos_ carries over to the next call, so each block continues where the one before
		// stopped.
		for (size_t i = 0; i < per && dir_pos_ < entries.size(); ++i, ++dir_pos_)
			w.raw(eonsteel_dirent(entries[dir_pos_].type, entries[dir_pos_].name));
	}
	++block_;
	return w.data();
}

EonSteelReply EonSteel::reply_to(const EonSteelRequest &request)
{
	// Keeps the high half of the session magic: 0x12340000 gives 0x1234000A. Only the reply to
	// EONSTEEL_INIT carries session_magic whole.
	EonSteelReply reply{
	    request.command, (session_magic & 0xFFFF0000u) | 0x000Au, request.sequence, 0, {}};
	switch (request.command) {
	case EONSTEEL_INIT:
		if (request.data != hex("02 00 2A 00"))
			errors_.push_back("bad init " + to_hex(request.data));
		reply.magic = session_magic;
		reply.data = version;
		break;
	case EONSTEEL_FILE_OPEN: {
		const std::string prefix = std::string(DIVES) + "/";
		std::string path = request.data.size() > 4
				       ? std::string(reinterpret_cast<const char *>(request.data.data()) + 4)
				       : std::string();
		file_ = nullptr;
		file_pos_ = 0;
		// file_ points into entries, so the vector must not be changed while a file is open. There
		// is no break, so the last of several equal names is used.
		for (const auto &entry : entries) {
			if (prefix + entry.name == path)
				file_ = &entry;
		}
		if (file_ == nullptr)
			errors_.push_back("open of unknown file " + path);
		// An unknown file gets this same reply; later reads then return no bytes because file_ is
		// null.
		reply.data = hex("00 00 00 00");
		break;
	}
	case EONSTEEL_FILE_STAT: {
		ByteWriter w;
		w.u32le(0).u32le(file_ ? (unsigned int)file_->content.size() : 0);
		reply.data = w.data();
		break;
	}
	case EONSTEEL_FILE_READ: {
		const size_t wanted = request.data.size() == 8 ? le32(request.data, 4) : 0;
		const size_t left = file_ ? file_->content.size() - file_pos_ : 0;
		// A 100-byte file read 64 bytes at a time yields 64, 36 and then 0.
		const size_t n = std::min(wanted, left);
		ByteWriter w;
		w.u32le(request.data.size() == 8 ? le32(request.data, 0) : 0).u32le((unsigned int)n);
		if (n)
			w.raw(bytes(file_->content.begin() + (long)file_pos_,
				    file_->content.begin() + (long)(file_pos_ + n)));
		file_pos_ += n;
		reply.data = w.data();
		break;
	}
	case EONSTEEL_FILE_CLOSE:
		file_ = nullptr;
		break;
	case EONSTEEL_DIR_OPEN:
		if (request.data != concat({hex("00 00 00 00"), ascii(DIVES), hex("00")}))
			errors_.push_back("bad directory open " + to_hex(request.data));
		// Rewinds both cursors, so the directory can be listed again from its start.
		dir_pos_ = 0;
		block_ = 0;
		break;
	case EONSTEEL_DIR_READ:
		reply.data = dir_block();
		break;
	case EONSTEEL_DIR_CLOSE:
	case EONSTEEL_SET_TIME:
		break;
	default:
		// The command is still answered, with a header and no data.
		errors_.push_back("unknown command " + std::to_string(request.command));
		break;
	}
	reply.length = (unsigned int)reply.data.size();
	return reply;
}

} // namespace dcsim
