#ifndef TESTS_DCLIB_SIM_EONSTEEL_H
#define TESTS_DCLIB_SIM_EONSTEEL_H

// A simulated Suunto EON Steel behind a packet transport: the 12-byte-header command protocol over
// an in-memory "0:/dives" directory. With packet size 64 requests and replies are 64-byte USB HID
// reports (0x3F, payload length, payload); below 64 each is a byte-stuffed frame with a CRC-32,
// written and read in pieces of the packet size.
//
//   dcsim::EonSteel computer(20);
//   computer.entries = {{1, "5A3B1C2D.LOG", dive_bytes}};
//   computer.install(ctx);
//   suunto_eonsteel_device_open(&device, ctx, "EON Steel", 0);
//   ... download ...
//   EXPECT_EQ(computer.errors(), std::vector<std::string>{});
#include "sim/bytes.h"
#include "sim/context.h"
#include "sim/transport.h"

#include <functional>
#include <string>
#include <vector>

namespace dcsim
{

// Command numbers of the protocol.
enum EonSteelCommand : unsigned int {
	EONSTEEL_INIT = 0x0000,
	EONSTEEL_FILE_OPEN = 0x0010,
	EONSTEEL_FILE_READ = 0x0110,
	EONSTEEL_FILE_CLOSE = 0x0510,
	EONSTEEL_FILE_STAT = 0x0710,
	EONSTEEL_DIR_OPEN = 0x0810,
	EONSTEEL_DIR_READ = 0x0910,
	EONSTEEL_DIR_CLOSE = 0x0A10,
	EONSTEEL_SET_TIME = 0x0003,
};

// A request as the computer understood it.
struct EonSteelRequest {
	unsigned int command;
	unsigned int magic;
	unsigned int sequence;
	bytes data;
};

// A reply before framing; `length` is what the header claims (the size of data unless changed).
struct EonSteelReply {
	unsigned int command;
	unsigned int magic;
	unsigned int sequence;
	unsigned int length;
	bytes data;
};

struct EonSteelEntry {
	unsigned int type; // 1: regular file
	std::string name;
	bytes content;
};

// The 12-byte header.
bytes eonsteel_header(unsigned int command, unsigned int magic, unsigned int sequence, unsigned int length);
// A directory entry as the computer sends it: type, name length, name, NUL.
bytes eonsteel_dirent(unsigned int type, const std::string &name);
// The 48-byte version block: serial digits at 16, firmware big-endian at 32.
bytes eonsteel_version(const std::string &serial, unsigned int firmware);
// Flag, payload and its CRC-32 (least significant byte first) with 7D/7E escaped, flag.
bytes eonsteel_ble_frame(const bytes &payload);
// 64-byte reports: 0x3F, count (at most 62), payload bytes, zero padding.
std::vector<bytes> eonsteel_usb_reports(const bytes &payload);
// Cuts bytes into pieces of at most size.
std::vector<bytes> split_packets(const bytes &data, size_t size);

class EonSteel
{
      public:
	explicit EonSteel(int packet_size = 64);
	void install(Context &context) { link.install(context); }

	SimPacket link;
	// The magic of the reply to the initialisation; its high 16 bits stay for the session.
	unsigned int session_magic = 0x12340000;
	bytes version = eonsteel_version("1234567890", 0x01020304);
	// The directory in the computer's own order.
	std::vector<EonSteelEntry> entries;
	// Entries per directory block; 0 sends all in one block.
	size_t entries_per_block = 0;
	// When not empty: the entry bytes of each directory block, sent instead of `entries`.
	std::vector<bytes> raw_blocks;
	// Changes a reply before it is framed.
	std::function<void(const EonSteelRequest &, EonSteelReply &)> tamper;
	// Changes the packets of a reply after framing.
	std::function<void(const EonSteelRequest &, std::vector<bytes> &)> tamper_packets;

	const std::vector<EonSteelRequest> &requests() const { return requests_; }
	std::vector<unsigned int> commands() const;
	// The paths of the file opens, in order.
	std::vector<std::string> opened() const;
	// The wanted counts of the file reads, in order.
	std::vector<unsigned int> read_counts() const;
	// Requests the computer could not understand, and the link's own script errors.
	std::vector<std::string> errors() const;

      private:
	std::vector<bytes> on_packet(const bytes &packet);
	void on_request(const bytes &payload, std::vector<bytes> &out);
	EonSteelReply reply_to(const EonSteelRequest &request);
	bytes dir_block();

	int packet_size_;
	bytes frame_; // Bluetooth bytes of a request not yet closed
	std::vector<EonSteelRequest> requests_;
	std::vector<std::string> errors_;
	const EonSteelEntry *file_ = nullptr;
	size_t file_pos_ = 0;
	size_t dir_pos_ = 0;
	size_t block_ = 0;
};

} // namespace dcsim

#endif
