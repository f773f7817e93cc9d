/*
 * Fetches dive files from, and sets the clock of, a dive computer that answers numbered commands
 * over USB reports or Bluetooth frames. Opening picks the packet table, then initialize_eonsteel
 * learns the session's magic that later requests carry. After that, commands go through
 * send_receive, which sends a request, checks the reply against it and moves the sequence number
 * on, so they must run one at a time. A download lists the dive directory in sorted order, reads
 * the files one by one and passes them on with their number in front. The packet size of the table
 * decides between the two framings.
 */
#include "suunto_eonsteel.h"

#include "array.h"
#include "context-private.h"
#include "device-private.h"
#include "usbhid.h"

#include "dclib/buffer.h"
#include "driver-common.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// magic and sequence are the session's state and must match between request and reply. version
// holds the data of the first reply: serial number from byte 16, firmware from byte 32.
struct suunto_eonsteel_device_t {
	dc_device_t base;
	unsigned int model;
	unsigned int magic;
	unsigned short sequence;
	unsigned char version[48];
	unsigned char fingerprint[4];
};

const unsigned int USB_VENDOR = 0x1493;
const unsigned int USB_PRODUCT_EONSTEEL = 0x0030;
const unsigned int USB_PRODUCT_EONCORE = 0x0033;

// A request is one 64-byte report: type, payload length, 12-byte header, at most 50 data bytes.
const size_t REPORT_SIZE = 64;
const unsigned char REPORT_TYPE = 0x3F;
// Command 2 bytes, magic 4, sequence 2, data length 4, all least significant byte first.
const size_t HEADER_SIZE = 12;
const size_t MAX_PAYLOAD = REPORT_SIZE - 2;
const size_t MAX_DATA = MAX_PAYLOAD - HEADER_SIZE;

const unsigned char HDLC_FLAG = 0x7E;
const unsigned char HDLC_ESCAPE = 0x7D;
const unsigned char HDLC_XOR = 0x20;
// Flags, and every payload and CRC byte escaped.
const size_t MAX_FRAME = 2 + 2 * (MAX_PAYLOAD + 4);
// Counts unescaped bytes with the CRC, so a payload may have 2060. A full file read needs 1048:
// header 12, lead 8, data 1024 and CRC 4.
const size_t BLE_CAPACITY = 2064;
const size_t BLE_READ_SIZE = 32;

// The device echoes this value instead of a real file offset.
const unsigned int READ_OFFSET_FIELD = 1234;
const unsigned int READ_CHUNK = 1024;
const size_t MAX_PATH = 64;
const char DIVE_DIRECTORY[] = "0:/dives";

const unsigned int CMD_INIT = 0x0000;
const unsigned int CMD_FILE_OPEN = 0x0010;
const unsigned int CMD_FILE_READ = 0x0110;
const unsigned int CMD_FILE_CLOSE = 0x0510;
const unsigned int CMD_FILE_STAT = 0x0710;
const unsigned int CMD_DIR_OPEN = 0x0810;
const unsigned int CMD_DIR_READDIR = 0x0910;
const unsigned int CMD_DIR_CLOSE = 0x0A10;
const unsigned int CMD_SET_TIME = 0x0003;

// length counts the data bytes of the whole reply, which on USB may be spread over many reports.
struct reply_header {
	unsigned int command;
	unsigned int magic;
	unsigned int sequence;
	unsigned int length;
};

// The payload of the last Bluetooth frame received. One per process: one Bluetooth connection at a
// time.
struct ble_reply_buffer {
	unsigned char data[BLE_CAPACITY];
	size_t fill;
	// Next byte to hand out, at most fill, or the subtraction in receive_ble_packet would wrap.
	size_t position;
};
ble_reply_buffer g_ble_reply;

struct directory_entry {
	directory_entry *next;
	unsigned int type;
	unsigned int namelen;
	char *name; // NUL-terminated, stored right after the node
};

dc_status_t suunto_eonsteel_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size);
dc_status_t suunto_eonsteel_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
					   void *userdata);
dc_status_t suunto_eonsteel_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime);
dc_status_t suunto_eonsteel_device_close(dc_device_t *abstract);

const dc_device_vtable_t suunto_eonsteel_device_vtable = {
    sizeof(suunto_eonsteel_device_t),
    DC_FAMILY_SUUNTO_EONSTEEL,
    suunto_eonsteel_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    nullptr, // dump
    suunto_eonsteel_device_foreach,
    suunto_eonsteel_device_timesync,
    suunto_eonsteel_device_close,
};

void put_le16(unsigned char *data, unsigned int value)
{
	data[0] = (unsigned char)(value & 0xFF);
	data[1] = (unsigned char)((value >> 8) & 0xFF);
}

void put_le32(unsigned char *data, unsigned int value)
{
	array_uint32_le_set(data, value);
}

dc_custom_io_t *packet_io(suunto_eonsteel_device_t *device)
{
	return _dc_context_custom_io(device->base.context);
}

// Asked afresh at every send and receive: the table in force decides the framing.
bool uses_usb_reports(const dc_custom_io_t *io)
{
	// A packet size of 20 selects Bluetooth frames, 64 selects USB reports; no table at all counts
	// as Bluetooth, where reads and writes then fail.
	return io != nullptr && io->packet_size >= (int)REPORT_SIZE;
}

bool write_packet(dc_custom_io_t *io, const unsigned char *data, size_t size)
{
	if (io == nullptr || io->packet_write == nullptr)
		return false;
	size_t actual = 0;
	return io->packet_write(io, data, size, &actual) == DC_STATUS_SUCCESS;
}

// 7E becomes 7D 5E and 7D becomes 7D 5D, so a bare 7E can only be a frame boundary. Up to two
// bytes are written at pos.
size_t add_hdlc(unsigned char *frame, size_t pos, unsigned char byte)
{
	if (byte == HDLC_FLAG || byte == HDLC_ESCAPE) {
		frame[pos++] = HDLC_ESCAPE;
		byte ^= HDLC_XOR;
	}
	frame[pos++] = byte;
	return pos;
}

// Flag, escaped payload, escaped CRC-32 of the payload (least significant byte first), flag.
// frame holds MAX_FRAME bytes; size is at most MAX_PAYLOAD.
size_t hdlc_reencode(unsigned char *frame, const unsigned char *payload, size_t size)
{
	unsigned long crc = crc32(0L, payload, (uInt)size);
	size_t pos = 0;
	frame[pos++] = HDLC_FLAG;
	for (size_t i = 0; i < size; ++i)
		pos = add_hdlc(frame, pos, payload[i]);
	// The CRC can contain 7E or 7D by chance, so it is escaped like the payload.
	for (int i = 0; i < 4; ++i)
		pos = add_hdlc(frame, pos, (unsigned char)((crc >> (8 * i)) & 0xFF));
	frame[pos++] = HDLC_FLAG;
	return pos;
}

// Cuts the frame into packets without regard to its content, as the flags mark its ends. A 62-byte
// payload with nothing to escape makes 68 bytes, sent as 20, 20, 20 and 8 at a packet size of 20.
bool write_ble_frame(dc_custom_io_t *io, const unsigned char *payload, size_t size)
{
	unsigned char frame[MAX_FRAME];
	const size_t length = hdlc_reencode(frame, payload, size);
	// A table without a packet size takes the frame whole.
	const size_t piece = io != nullptr && io->packet_size > 0 ? (size_t)io->packet_size : length;
	for (size_t offset = 0; offset < length; offset += piece) {
		if (!write_packet(io, frame + offset, std::min(piece, length - offset)))
			return false;
	}
	return true;
}

// Builds one request from the device's magic and sequence and sends it. The sequence is not
// advanced here, since the caller may still have to compare it with the reply.
int send_cmd(suunto_eonsteel_device_t *device, unsigned int command, size_t length,
	     const unsigned char data[])
{
	dc_context_t *context = device->base.context;
	if (length > MAX_DATA) {
		ERROR(context, "send command with too much long");
		return -1;
	}

	unsigned char buf[REPORT_SIZE];
	memset(buf, 0, sizeof(buf));
	buf[0] = REPORT_TYPE;
	buf[1] = (unsigned char)(length + HEADER_SIZE);
	put_le16(buf + 2, command);
	put_le32(buf + 4, device->magic);
	put_le16(buf + 8, device->sequence);
	put_le32(buf + 10, (unsigned int)length);
	if (length)
		memcpy(buf + 2 + HEADER_SIZE, data, length);

	dc_custom_io_t *io = packet_io(device);
	// Bluetooth leaves out the type and length bytes, which belong to the USB report; its payload
	// starts at the header.
	const bool written = uses_usb_reports(io) ? write_packet(io, buf, sizeof(buf))
						  : write_ble_frame(io, buf + 2, length + HEADER_SIZE);
	if (!written) {
		ERROR(context, "write interrupt transfer failed");
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "cmd", buf + 2, (unsigned int)(length + HEADER_SIZE));
	return 0;
}

// Reads one report and returns how many payload bytes it gave, or -1. The report is used up even
// when space is smaller, so space should cover what the caller still expects.
int receive_usbhid_packet(dc_custom_io_t *io, suunto_eonsteel_device_t *device, unsigned char *destination,
			  size_t space)
{
	dc_context_t *context = device->base.context;
	unsigned char buf[REPORT_SIZE];
	size_t transferred = 0;
	dc_status_t rc = io->packet_read ? io->packet_read(io, buf, sizeof(buf), &transferred) : DC_STATUS_IO;
	if (rc != DC_STATUS_SUCCESS) {
		ERROR(context, "read interrupt transfer failed");
		return -1;
	}
	if (transferred != sizeof(buf)) {
		ERROR(context, "incomplete read interrupt transfer (got %zu, expected %d)", transferred,
		      (int)sizeof(buf));
		return -1;
	}
	if (buf[0] != REPORT_TYPE) {
		ERROR(context, "read interrupt transfer returns wrong report type (%d)", buf[0]);
		return -1;
	}
	size_t length = buf[1];
	if (length > MAX_PAYLOAD) {
		ERROR(context, "read interrupt transfer reports bad length (%d)", (int)length);
		return -1;
	}
	if (length > space) {
		ERROR(context, "receive_packet result buffer too small - truncating");
		length = space;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "rcv", buf + 2, (unsigned int)length);
	memcpy(destination, buf + 2, length);
	return (int)length;
}

// Checks the frame just closed, `count` unescaped bytes long; the buffer keeps its payload.
int fill_ble_data(dc_context_t *context, size_t count)
{
	// Also catches two flags in a row, which close a frame of 0 bytes.
	if (count < 4) {
		ERROR(context, "did not receive BLE CRC32 data");
		return -1;
	}
	// count can exceed the buffer because fill_ble_buffer goes on counting after it stops storing;
	// this must come before the CRC is read.
	if (count > BLE_CAPACITY) {
		ERROR(context, "BLE GATT stream too long (%d bytes, buffer is %d)", (int)count,
		      (int)BLE_CAPACITY);
		return -1;
	}
	const size_t size = count - 4;
	const unsigned long received = array_uint32_le(g_ble_reply.data + size);
	const unsigned long computed = crc32(0L, g_ble_reply.data, (uInt)size);
	if (received != computed) {
		ERROR(context, "incorrect BLE CRC32 data");
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "rcv", g_ble_reply.data, (unsigned int)size);
	g_ble_reply.fill = size;
	return 0;
}

// Reads one whole frame into the reply buffer.
int fill_ble_buffer(dc_custom_io_t *io, suunto_eonsteel_device_t *device)
{
	dc_context_t *context = device->base.context;
	enum { OUTSIDE, INSIDE, ESCAPE } state = OUTSIDE;
	size_t count = 0;

	// Drops what an earlier reply may have left unread, so it cannot be taken for part of this
	// one.
	g_ble_reply.fill = 0;
	g_ble_reply.position = 0;
	for (;;) {
		unsigned char buf[BLE_READ_SIZE];
		size_t got = 0;
		dc_status_t rc = io != nullptr && io->packet_read
				     ? io->packet_read(io, buf, sizeof(buf), &got)
				     : DC_STATUS_IO;
		// An empty read would otherwise wait here for ever.
		if (rc != DC_STATUS_SUCCESS || got == 0) {
			ERROR(context, "BLE GATT read transfer failed");
			return -1;
		}
		// Guards the loop against a read function that reports more than it was offered.
		got = std::min(got, sizeof(buf));
		for (size_t i = 0; i < got; ++i) {
			unsigned char c = buf[i];
			switch (state) {
			case OUTSIDE:
				if (c != HDLC_FLAG) {
					ERROR(context, "BLE GATT stream did not start with 7e");
					return -1;
				}
				state = INSIDE;
				continue;
			case INSIDE:
				if (c == HDLC_FLAG)
					return fill_ble_data(context,
							     count); // the rest of this read is dropped
				if (c == HDLC_ESCAPE) {
					state = ESCAPE;
					continue;
				}
				break;
			case ESCAPE:
				if (c == HDLC_FLAG) {
					ERROR(context, "BLE GATT stream has escaped 7e character");
					return -1;
				}
				if (c == HDLC_ESCAPE) {
					ERROR(context, "BLE GATT stream has escaped 7d character");
					return -1;
				}
				// Undoes add_hdlc: after 7D, 5E turns back into 7E.
				c ^= HDLC_XOR;
				state = INSIDE;
				break;
			}
			// Beyond the capacity, bytes are only counted, so that the whole length shows up in
			// the error.
			if (count < BLE_CAPACITY)
				g_ble_reply.data[count] = c;
			++count;
		}
	}
}

// Hands out the next part of the stored frame. Once it is drained the result is 0, which ends the
// loop in receive_data instead of waiting for more.
int receive_ble_packet(unsigned char *destination, size_t space)
{
	const size_t n = std::min(space, g_ble_reply.fill - g_ble_reply.position);
	memcpy(destination, g_ble_reply.data + g_ble_reply.position, n);
	g_ble_reply.position += n;
	return (int)n;
}

int receive_packet(suunto_eonsteel_device_t *device, unsigned char *destination, size_t space)
{
	dc_custom_io_t *io = packet_io(device);
	if (uses_usb_reports(io))
		return receive_usbhid_packet(io, device, destination, space);
	return receive_ble_packet(destination, space);
}

// Starts a reply: decodes the header and copies the data bytes that came with it, returning their
// count. Over Bluetooth this is where the whole frame is fetched and receive_data later only
// drains it, while over USB receive_data reads further reports.
int receive_header(suunto_eonsteel_device_t *device, reply_header *header, unsigned char *buffer, size_t size)
{
	dc_context_t *context = device->base.context;
	dc_custom_io_t *io = packet_io(device);
	if (!uses_usb_reports(io) && fill_ble_buffer(io, device) < 0)
		return -1;

	unsigned char packet[REPORT_SIZE];
	int n = receive_packet(device, packet, sizeof(packet));
	if (n < 0)
		return -1;
	if ((size_t)n < HEADER_SIZE) {
		ERROR(context, "short reply packet (%d)", n);
		return -1;
	}
	header->command = array_uint16_le(packet);
	header->magic = array_uint32_le(packet + 2);
	header->sequence = array_uint16_le(packet + 6);
	header->length = array_uint32_le(packet + 8);

	const size_t count = (size_t)n - HEADER_SIZE;
	if (count > size) {
		ERROR(context, "receive_header result data buffer too small (%d vs %d)", (int)count,
		      (int)size);
		return -1;
	}
	memcpy(buffer, packet + HEADER_SIZE, count);
	return (int)count;
}

// Appends packets until `wanted` bytes are there or a packet comes short.
int receive_data(suunto_eonsteel_device_t *device, unsigned char *buffer, size_t wanted)
{
	size_t got = 0;
	while (got < wanted) {
		// After 50 bytes in the first report, a 1032-byte reply leaves 982: 15 full reports of 62
		// and one of 52, which ends the loop.
		int n = receive_packet(device, buffer + got, wanted - got);
		if (n < 0)
			return -1;
		got += (size_t)n;
		if ((size_t)n < MAX_PAYLOAD)
			break;
	}
	return (int)got;
}

// One command and its reply; the number of reply data bytes in result, or -1.
int send_receive(suunto_eonsteel_device_t *device, unsigned int command, size_t length,
		 const unsigned char data[], unsigned char result[], size_t size)
{
	dc_context_t *context = device->base.context;
	if (send_cmd(device, command, length, data) < 0)
		return -1;

	reply_header header;
	int n = receive_header(device, &header, result, size);
	if (n < 0)
		return -1;
	if (header.command != command) {
		ERROR(context, "command reply doesn't match command");
		return -1;
	}
	// The reply's magic is the request's plus 5: the low half 0x0005 comes back as 0x000A.
	const unsigned int magic = device->magic + 5;
	if (header.magic != magic) {
		ERROR(context, "command reply doesn't match magic (got %08x, expected %08x)", header.magic,
		      magic);
		return -1;
	}
	if (header.sequence != device->sequence) {
		ERROR(context, "command reply doesn't match sequence number");
		return -1;
	}
	// With this check and the size limit in receive_header, expected minus n cannot wrap below
	// zero.
	if (header.length < (unsigned int)n) {
		ERROR(context, "command reply length mismatch (got %d, claimed %d)", n, (int)header.length);
		return -1;
	}

	size_t expected = header.length;
	if (expected > size) {
		ERROR(context, "command reply too big for result buffer - truncating");
		expected = size;
	}
	int rest = receive_data(device, result + n, expected - (size_t)n);
	if (rest < 0)
		return -1;
	const size_t total = (size_t)n + (size_t)rest;
	if (total != expected) {
		ERROR(context, "command reply returned unexpected amoutn of data (got %d, expected %d)",
		      (int)total, (int)expected);
		return -1;
	}
	// Only a complete, matching reply moves the number on, ready for the next request.
	device->sequence++;
	return (int)total;
}

// Opens the session and must run before any other command. It does without send_receive, whose
// magic check needs the value learned here.
int initialize_eonsteel(suunto_eonsteel_device_t *device)
{
	dc_context_t *context = device->base.context;
	const unsigned char init[] = {0x02, 0x00, 0x2A, 0x00};
	if (send_cmd(device, CMD_INIT, sizeof(init), init) < 0) {
		ERROR(context, "Failed to send initialization command");
		return -1;
	}
	// The first reply of a session is taken as it comes: it tells the session's magic.
	reply_header header;
	// Serial number and firmware arrive here; a shorter reply leaves the zeros set at open, and
	// more than 48 data bytes fail.
	if (receive_header(device, &header, device->version, sizeof(device->version)) < 0) {
		ERROR(context, "Failed to receive initial reply");
		return -1;
	}
	// A reply magic of 0x12345678 gives 0x12340005.
	device->magic = (header.magic & 0xFFFF0000u) | 0x0005u;
	device->sequence++;
	return 0;
}

// Appends the file to buffer; -1 on failure.
long read_file(suunto_eonsteel_device_t *device, const char *path, dc_buffer_t *buffer)
{
	dc_context_t *context = device->base.context;
	const size_t pathlen = strlen(path);
	// Request data: four zero bytes, the path and its NUL. The 50-byte limit in send_cmd is
	// tighter still and lets paths of up to 45 characters through.
	if (pathlen + 1 + 4 > MAX_PATH) {
		ERROR(context, "too long filename: %s", path);
		return -1;
	}

	unsigned char cmd[MAX_PATH];
	memset(cmd, 0, sizeof(cmd));
	memcpy(cmd + 4, path, pathlen + 1);
	unsigned char result[2560];
	int rc = send_receive(device, CMD_FILE_OPEN, pathlen + 5, cmd, result, sizeof(result));
	if (rc < 0) {
		ERROR(context, "unable to look up %s", path);
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "lookup", result, (unsigned int)rc);

	// Stat, read and close carry no path or handle: they act on the file just opened, so the order
	// of the commands matters.
	rc = send_receive(device, CMD_FILE_STAT, 0, nullptr, result, sizeof(result));
	if (rc < 0) {
		ERROR(context, "unable to stat %s", path);
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "stat", result, (unsigned int)rc);
	if (rc < 8) {
		ERROR(context, "got short stat reply for %s", path);
		return -1;
	}
	const unsigned int size = array_uint32_le(result + 4);

	unsigned int done = 0;
	while (done < size) {
		// The same value goes out each time, so the device has to keep the read position itself
		// and the chunks arrive in file order.
		put_le32(cmd, READ_OFFSET_FIELD);
		// A 2500-byte file is asked for in pieces of 1024, 1024 and 452.
		put_le32(cmd + 4, std::min(size - done, READ_CHUNK));
		rc = send_receive(device, CMD_FILE_READ, 8, cmd, result, sizeof(result));
		if (rc < 0) {
			ERROR(context, "unable to read %s", path);
			return -1;
		}
		if (rc < 8) {
			ERROR(context, "got short read reply for %s", path);
			return -1;
		}
		const unsigned int offset = array_uint32_le(result);
		if (offset != READ_OFFSET_FIELD) {
			ERROR(context, "read of %s returned different offset than asked for (%d vs %d)", path,
			      (int)offset, (int)done);
			return -1;
		}
		unsigned int n = array_uint32_le(result + 4);
		if (n == 0)
			break;
		// rc is at least 8 here, so the subtraction cannot wrap.
		if (n > (unsigned int)rc - 8) {
			ERROR(context, "odd read size reply for offset %d of file %s", (int)done, path);
			return -1;
		}
		n = std::min(n, size - done);
		if (!dc_buffer_append(buffer, result + 8, n)) {
			ERROR(context, "out of memory");
			return -1;
		}
		done += n;
	}

	rc = send_receive(device, CMD_FILE_CLOSE, 0, nullptr, result, sizeof(result));
	if (rc < 0) {
		ERROR(context, "cmd CMD_FILE_CLOSE failed");
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "close", result, (unsigned int)rc);
	return (long)done;
}

directory_entry *alloc_dirent(unsigned int type, unsigned int namelen, const char *name)
{
	auto *node = static_cast<directory_entry *>(malloc(sizeof(directory_entry) + namelen + 1));
	if (node == nullptr)
		return nullptr;
	node->next = nullptr;
	node->type = type;
	node->namelen = namelen;
	node->name = reinterpret_cast<char *>(node + 1);
	memcpy(node->name, name, namelen);
	node->name[namelen] = '\0';
	return node;
}

// Keeps the names in descending order: the newest dive first.
void add_dirent(directory_entry **list, directory_entry *node)
{
	// Walking the links rather than the nodes makes insertion at the head no special case. The
	// order is that of strings, so 5B.LOG comes before 5A.LOG.
	directory_entry **link = list;
	while (*link != nullptr && strcmp((*link)->name, node->name) > 0)
		link = &(*link)->next;
	node->next = *link;
	*link = node;
}

void free_dirents(directory_entry *list)
{
	while (list != nullptr) {
		directory_entry *next = list->next;
		free(list);
		list = next;
	}
}

unsigned int count_dir_entries(const directory_entry *list)
{
	unsigned int count = 0;
	for (; list != nullptr; list = list->next)
		++count;
	return count;
}

// Entries of one directory block: type, name length n, n name bytes, a NUL.
void parse_dirent(suunto_eonsteel_device_t *device, directory_entry **list, const unsigned char *data,
		  size_t size)
{
	dc_context_t *context = device->base.context;
	while (size > 8) {
		const unsigned int type = array_uint32_le(data);
		const unsigned int namelen = array_uint32_le(data + 4);
		const size_t room = size - 8;
		const char *name = reinterpret_cast<const char *>(data + 8);
		// Length first, then the NUL, so the byte at the end of the name is read only if it lies
		// in the block. On failure the entries already listed stay.
		if ((size_t)namelen + 1 > room || data[8 + namelen] != '\0') {
			ERROR(context, "corrupt dirent entry: len=%d namelen=%d name='%.*s'", (int)size,
			      (int)namelen, (int)std::min((size_t)namelen, room), name);
			return;
		}
		HEXDUMP(context, DC_LOGLEVEL_DEBUG, "dir entry", data, 8);
		directory_entry *node = alloc_dirent(type, namelen, name);
		if (node == nullptr) {
			ERROR(context, "out of memory");
			return;
		}
		add_dirent(list, node);
		// A 6-character name takes 15 bytes: 4, 4, 6 and 1.
		data += (size_t)namelen + 9;
		size -= (size_t)namelen + 9;
	}
}

// Far more blocks than a computer's memory holds dives.
const unsigned int MAX_DIR_BLOCKS = 10000;

// Opens the directory, gathers its blocks and closes it. On success *out is the sorted list, which
// the caller must free, or null for an empty directory; on failure *out is untouched.
int get_file_list(suunto_eonsteel_device_t *device, directory_entry **out)
{
	dc_context_t *context = device->base.context;
	unsigned char cmd[4 + sizeof(DIVE_DIRECTORY)];
	memset(cmd, 0, sizeof(cmd));
	memcpy(cmd + 4, DIVE_DIRECTORY, sizeof(DIVE_DIRECTORY));
	unsigned char result[2048];
	int rc = send_receive(device, CMD_DIR_OPEN, sizeof(cmd), cmd, result, sizeof(result));
	if (rc < 0) {
		ERROR(context, "cmd DIR_LOOKUP failed");
		return -1;
	}
	HEXDUMP(context, DC_LOGLEVEL_DEBUG, "DIR_LOOKUP", result, (unsigned int)rc);

	directory_entry *list = nullptr;
	// A computer that never flags its last block would keep the download busy for ever.
	for (unsigned int blocks = 0;; blocks++) {
		if (blocks == MAX_DIR_BLOCKS) {
			ERROR(context, "too many readdir blocks");
			free_dirents(list);
			return -1;
		}
		rc = send_receive(device, CMD_DIR_READDIR, 0, nullptr, result, sizeof(result));
		if (rc < 0) {
			ERROR(context, "readdir failed");
			free_dirents(list);
			return -1;
		}
		if (rc < 8) {
			ERROR(context, "short readdir result");
			free_dirents(list);
			return -1;
		}
		HEXDUMP(context, DC_LOGLEVEL_DEBUG, "dir packet", result, 8);
		const unsigned int last = array_uint32_le(result + 4);
		// The last block may carry entries too, so it is parsed before the flag ends the loop.
		parse_dirent(device, &list, result + 8, (size_t)rc - 8);
		if (last != 0)
			break;
	}

	rc = send_receive(device, CMD_DIR_CLOSE, 0, nullptr, result, sizeof(result));
	// Only logged, because the list is already complete.
	if (rc < 0)
		ERROR(context, "dir close failed");
	*out = list;
	return 0;
}

dc_status_t suunto_eonsteel_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						   unsigned int size)
{
	auto *device = driver_record<suunto_eonsteel_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

// Reports the device, then walks the dives from the newest until the stored fingerprint is met,
// the callback declines or the download is cancelled. A dive goes out as 4 bytes of file number
// followed by the file, and those 4 bytes double as its fingerprint.
dc_status_t suunto_eonsteel_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<suunto_eonsteel_device_t>(abstract);

	dc_event_devinfo_t devinfo;
	devinfo.model = device->model;
	devinfo.firmware = array_uint32_be(device->version + 32);
	devinfo.serial = array_convert_str2num(device->version + 16, 16);
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	directory_entry *list = nullptr;
	if (get_file_list(device, &list) < 0)
		return DC_STATUS_IO;
	if (list == nullptr)
		return DC_STATUS_SUCCESS;

	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr) {
		free_dirents(list);
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress;
	progress.current = 0;
	progress.maximum = count_dir_entries(list);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	// Does not leave the loop: the remaining nodes still have to be freed, and the progress runs
	// to its maximum.
	bool stop = false;
	while (list != nullptr) {
		directory_entry *node = list;
		list = node->next;

		if (device_is_cancelled(abstract))
			stop = true;

		unsigned int number = 0;
		char path[MAX_PATH];
		if (!stop && node->type == 1 && sscanf(node->name, "%x.LOG", &number) == 1 &&
		    snprintf(path, sizeof(path), "%s/%s", DIVE_DIRECTORY, node->name) < (int)sizeof(path)) {
			unsigned char prefix[4];
			put_le32(prefix, number);
			dc_buffer_clear(buffer);
			const bool read = dc_buffer_append(buffer, prefix, sizeof(prefix)) &&
					  read_file(device, path, buffer) >= 0;
			// The file's number is its fingerprint, whether or not the file could be read.
			if (memcmp(prefix, device->fingerprint, sizeof(device->fingerprint)) == 0) {
				// This dive and the older ones behind it are already known, so it is not handed
				// out.
				stop = true;
			} else if (read) {
				const unsigned char *data = dc_buffer_get_data(buffer);
				const unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
				if (callback != nullptr && !callback(data, size, data, 4, userdata))
					stop = true;
			} else if (callback != nullptr && !callback(prefix, 0, prefix, 4, userdata)) {
				// A file that cannot be read goes out empty, for the caller to name; the
				// older ones may still be fine.
				stop = true;
			}
		}

		progress.current++;
		device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
		free(node);
	}

	dc_buffer_free(buffer);
	// A stop by fingerprint or callback is a success; only a cancel is reported as such.
	return device_is_cancelled(abstract) ? DC_STATUS_CANCELLED : DC_STATUS_SUCCESS;
}

dc_status_t suunto_eonsteel_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime)
{
	auto *device = driver_record<suunto_eonsteel_device_t>(abstract);
	if (datetime == nullptr)
		return DC_STATUS_INVALIDARGS;

	unsigned char cmd[8];
	put_le16(cmd, (unsigned int)datetime->year);
	cmd[2] = (unsigned char)datetime->month;
	cmd[3] = (unsigned char)datetime->day;
	cmd[4] = (unsigned char)datetime->hour;
	cmd[5] = (unsigned char)datetime->minute;
	// Seconds travel as milliseconds: 30 becomes 30000, and 59000 still fits into 16 bits.
	put_le16(cmd + 6, (unsigned int)(datetime->second * 1000));
	unsigned char result[64];
	if (send_receive(device, CMD_SET_TIME, sizeof(cmd), cmd, result, sizeof(result)) < 0)
		return DC_STATUS_IO;
	return DC_STATUS_SUCCESS;
}

// Sends nothing to the device; it only closes the transport, and a table without a close function
// counts as closed.
dc_status_t suunto_eonsteel_device_close(dc_device_t *abstract)
{
	dc_custom_io_t *io = _dc_context_custom_io(abstract->context);
	if (io == nullptr || io->packet_close == nullptr)
		return DC_STATUS_SUCCESS;
	return io->packet_close(io);
}

} // namespace

extern "C" dc_status_t suunto_eonsteel_device_open(dc_device_t **out, dc_context_t *context, const char *name,
						   unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<suunto_eonsteel_device_t>(
	    dc_device_allocate(context, &suunto_eonsteel_device_vtable));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	device->model = model;
	device->magic = 1;
	device->sequence = 0;
	memset(device->version, 0, sizeof(device->version));
	memset(device->fingerprint, 0, sizeof(device->fingerprint));

	dc_status_t status = DC_STATUS_SUCCESS;
	// A packet table in the context that can open wins, otherwise USB is set up; there model 0
	// selects one product and any other value the second.
	dc_custom_io_t *io = _dc_context_custom_io(context);
	if (io != nullptr && io->packet_open != nullptr)
		status = io->packet_open(io, context, name);
	else
		status = dc_usbhid_custom_io(context, USB_VENDOR,
					     model == 0 ? USB_PRODUCT_EONSTEEL : USB_PRODUCT_EONCORE);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "unable to open device");
		dc_device_deallocate(&device->base);
		return status;
	}

	if (initialize_eonsteel(device) < 0) {
		ERROR(context, "unable to initialize device");
		// The transport is open by now, and closing it needs the context in the record, so it
		// comes before the deallocation.
		suunto_eonsteel_device_close(&device->base);
		dc_device_deallocate(&device->base);
		return DC_STATUS_IO;
	}

	*out = &device->base;
	return DC_STATUS_SUCCESS;
}
