/*
 * Talks to a family of dive computers in short exchanges: a command, one acknowledgement byte and,
 * for some commands, an answer with a checksum. Every exchange passes through
 * oceanic_atom2_transfer, which repeats oceanic_atom2_packet after a time-out or a garbled answer.
 * Open asks for the version text first, because that selects the memory layout and the number of
 * pages fetched per read; the logbook and profile work is then left to the oceanic_common
 * functions, which get their bytes through the read entry of the table. Reads go through a cache
 * of one big page, which a write discards. Close ends the session before it closes the port.
 */
#include "oceanic_atom2.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "oceanic_common.h"
#include "serial.h"
#include "driver-common.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#define C_ARRAY_SIZE(a) (sizeof(a) / sizeof(*(a)))

namespace
{

constexpr unsigned char ACK = 0x5A;
constexpr unsigned char END_ACK = 0xA5; // answer to the commands that end a session
// Counted on top of the first attempt, so a command goes out three times at most.
constexpr unsigned int MAXRETRIES = 2;
constexpr unsigned int MAXDELAY = 16;
// The largest bigpage in oceanic_atom2_versions. It sizes the cache, so a set with a larger value
// needs this raised as well.
constexpr unsigned int MAXBIGPAGE = 16;
// Cannot clash with a real page, as is_page_aligned keeps page numbers at 0xFFFF or below.
constexpr unsigned int NOT_CACHED = 0xFFFFFFFFu;

struct oceanic_atom2_device_t {
	oceanic_common_device_t base;
	dc_serial_t *port;
	unsigned int delay; // milliseconds before every command; grows after failed attempts
	// Pages fetched by one read command: 1, 8 or 16; read refuses other values.
	unsigned int bigpage;
	unsigned char cache[MAXBIGPAGE * OCEANIC_COMMON_PAGESIZE];
	// Counted in units of bigpage pages, so the number is valid only as long as bigpage does not
	// change.
	unsigned int cached; // big page held in cache
};

dc_status_t oceanic_atom2_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				      unsigned int size);
dc_status_t oceanic_atom2_device_write(dc_device_t *abstract, unsigned int address,
				       const unsigned char data[], unsigned int size);
dc_status_t oceanic_atom2_device_close(dc_device_t *abstract);

const oceanic_common_device_vtable_t oceanic_atom2_device_vtable = {
    {
	sizeof(oceanic_atom2_device_t),
	DC_FAMILY_OCEANIC_ATOM2,
	oceanic_common_device_set_fingerprint,
	oceanic_atom2_device_read,
	oceanic_atom2_device_write,
	oceanic_common_device_dump,
	oceanic_common_device_foreach,
	nullptr, // timesync
	oceanic_atom2_device_close,
    },
    oceanic_common_device_logbook,
    oceanic_common_device_profile,
};

// The version sets in the order they are tried. A null layout marks the Atom 2 set, whose layout
// depends on the firmware revision.
struct version_set_t {
	const oceanic_common_version_t *patterns;
	unsigned int count;
	const oceanic_common_layout_t *layout;
	unsigned int bigpage;
};

// Patterns must be the array itself: for a pointer, sizeof would give a wrong count.
#define VERSION_SET(patterns, layout, bigpage)                                                               \
	{                                                                                                    \
		patterns, C_ARRAY_SIZE(patterns), layout, bigpage                                            \
	}

// The first match wins, so where two sets could match the same version text their order decides.
const version_set_t oceanic_atom2_versions[] = {
    VERSION_SET(aeris_f10_version, &aeris_f10_layout, 1),
    VERSION_SET(aeris_f11_version, &aeris_f11_layout, 8),
    VERSION_SET(oceanic_atom1_version, &oceanic_atom1_layout, 1),
    VERSION_SET(oceanic_atom2_version, nullptr, 1),
    VERSION_SET(oceanic_atom2a_version, &oceanic_atom2a_layout, 1),
    VERSION_SET(oceanic_atom2b_version, &oceanic_atom2b_layout, 1),
    VERSION_SET(oceanic_atom2c_version, &oceanic_atom2c_layout, 1),
    VERSION_SET(sherwood_wisdom_version, &sherwood_wisdom_layout, 1),
    VERSION_SET(oceanic_proplus3_version, &oceanic_proplus3_layout, 1),
    VERSION_SET(tusa_zenair_version, &tusa_zenair_layout, 1),
    VERSION_SET(oceanic_oc1_version, &oceanic_oc1_layout, 1),
    VERSION_SET(oceanic_oci_version, &oceanic_oci_layout, 1),
    VERSION_SET(oceanic_atom3_version, &oceanic_atom3_layout, 1),
    VERSION_SET(oceanic_vt4_version, &oceanic_vt4_layout, 1),
    VERSION_SET(hollis_tx1_version, &hollis_tx1_layout, 1),
    VERSION_SET(oceanic_veo1_version, &oceanic_veo1_layout, 1),
    VERSION_SET(oceanic_reactpro_version, &oceanic_reactpro_layout, 1),
    VERSION_SET(aeris_a300cs_version, &aeris_a300cs_layout, 16),
    VERSION_SET(aqualung_i450t_version, &aqualung_i450t_layout, 1),
    VERSION_SET(oceanic_default_version, &oceanic_default_layout, 1),
};

// An unknown firmware still names its memory size in its last four characters.
struct memory_size_t {
	// Four characters and the terminator; only the four are compared.
	char text[5];
	const oceanic_common_layout_t *layout;
};

const memory_size_t oceanic_atom2_sizes[] = {
    {"256K", &oceanic_atom1_layout},
    {"512K", &oceanic_default_layout},
    {"1024", &oceanic_oc1_layout},
    {"2048", &hollis_tx1_layout},
};

unsigned char expected_ack(unsigned char first)
{
	return (first == 0xA8 || first == 0x6A) ? END_ACK : ACK;
}

// One attempt: command, acknowledgement, then asize answer bytes of which the last crc_size are
// the sum of the others.
dc_status_t oceanic_atom2_packet(oceanic_atom2_device_t *device, const unsigned char command[],
				 unsigned int csize, unsigned char answer[], unsigned int asize,
				 unsigned int crc_size)
{
	dc_device_t *abstract = &device->base.base;
	dc_context_t *context = abstract->context;
	// A crc_size of 1 or 2 is required even without an answer, so callers that expect none pass 1.
	// Their answer pointer may be null, as it is not touched when asize is 0.
	assert(csize > 0 && (crc_size == 1 || crc_size == 2) && (asize == 0 || asize > crc_size));

	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	if (device->delay)
		dc_serial_sleep(device->port, device->delay);

	dc_status_t status = dc_serial_write(device->port, command, csize, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}

	// Read apart from the answer, so a wrong byte is reported at once instead of after waiting for
	// data that may not come.
	unsigned char ack = 0;
	status = dc_serial_read(device->port, &ack, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return status;
	}
	if (ack != expected_ack(command[0])) {
		ERROR(context, "Unexpected answer start byte(s).");
		return DC_STATUS_PROTOCOL;
	}

	if (asize == 0)
		return DC_STATUS_SUCCESS;

	status = dc_serial_read(device->port, answer, asize, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return status;
	}

	// The sum covers the n bytes in front of it. A two-byte sum is stored low byte first: 0x1234
	// arrives as 34 12.
	unsigned int n = asize - crc_size;
	bool valid;
	if (crc_size == 2)
		valid = array_uint16_le(answer + n) == checksum_add_uint16(answer, n, 0);
	else
		valid = answer[n] == checksum_add_uint8(answer, n, 0);
	if (!valid) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Retries a time-out or a garbled answer twice, pausing longer before every later command.
dc_status_t oceanic_atom2_transfer(oceanic_atom2_device_t *device, const unsigned char command[],
				   unsigned int csize, unsigned char answer[], unsigned int asize,
				   unsigned int crc_size)
{
	unsigned int nretries = 0;
	dc_status_t status;
	while ((status = oceanic_atom2_packet(device, command, csize, answer, asize, crc_size)) !=
	       DC_STATUS_SUCCESS) {
		// A cancel or a port error goes straight back to the caller; repeating the command would
		// not help.
		if (status != DC_STATUS_TIMEOUT && status != DC_STATUS_PROTOCOL)
			return status;
		// Compared before it is raised: the first two failures see 0 and 1 and go on, the third
		// sees 2 and returns its status.
		if (nretries++ >= MAXRETRIES)
			return status;
		// One millisecond more per retry, up to 16. The value is not lowered again, so later
		// commands keep the slower pace.
		if (device->delay < MAXDELAY)
			device->delay++;
		// The pause lets the rest of a late answer arrive and the purge then drops it. Otherwise
		// those bytes could be taken for the acknowledgement of the next attempt.
		dc_serial_sleep(device->port, 100);
		dc_serial_purge(device->port, DC_DIRECTION_INPUT);
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_atom2_quit(oceanic_atom2_device_t *device)
{
	const unsigned char command[] = {0x6A, 0x05, END_ACK, 0x00};
	return oceanic_atom2_transfer(device, command, sizeof(command), nullptr, 0, 1);
}

// The end is computed in 64 bits because a 32-bit sum could wrap round to a small value and pass.
// An end of exactly 0x10000 pages is allowed, since the last page is then 0xFFFF.
bool is_page_aligned(unsigned int address, unsigned int size)
{
	// Page numbers go out as 16 bits.
	return address % OCEANIC_COMMON_PAGESIZE == 0 && size % OCEANIC_COMMON_PAGESIZE == 0 &&
	       ((unsigned long long)address + size) / OCEANIC_COMMON_PAGESIZE <= 0x10000;
}

// Serves a page-aligned range from the cached big page, so neighbouring small reads share one
// command. With bigpage 8, page 10 lies in big page 1: the command names page 8 and copying starts
// two pages into the cache. A size of 0 succeeds without any traffic.
dc_status_t oceanic_atom2_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				      unsigned int size)
{
	oceanic_atom2_device_t *device = driver_record<oceanic_atom2_device_t>(abstract);
	if (!is_page_aligned(address, size))
		return DC_STATUS_INVALIDARGS;

	unsigned char read_cmd;
	unsigned int crc_size;
	// The number of pages per read fixes both the command byte and the width of the checksum.
	switch (device->bigpage) {
	case 1:
		read_cmd = 0xB1;
		crc_size = 1;
		break;
	case 8:
		read_cmd = 0xB4;
		crc_size = 1;
		break;
	case 16:
		read_cmd = 0xB8;
		crc_size = 2;
		break;
	default:
		return DC_STATUS_INVALIDARGS;
	}
	const unsigned int pagesize = device->bigpage * OCEANIC_COMMON_PAGESIZE;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		unsigned int page = address / pagesize;
		if (page != device->cached) {
			unsigned int number = page * device->bigpage;
			unsigned char command[] = {read_cmd, (unsigned char)((number >> 8) & 0xFF),
						   (unsigned char)(number & 0xFF), 0x00};
			// Room for the largest big page and a two-byte checksum. The cache is overwritten only
			// after the transfer has succeeded, so a failure leaves the old page and its number
			// matching.
			unsigned char answer[sizeof(device->cache) + 2];
			dc_status_t status = oceanic_atom2_transfer(device, command, sizeof(command), answer,
								    pagesize + crc_size, crc_size);
			if (status != DC_STATUS_SUCCESS)
				return status;
			memcpy(device->cache, answer, pagesize);
			device->cached = page;
		}

		unsigned int offset = address % pagesize;
		// Ends at the big page or at the request, whichever comes first; the next round then
		// starts at offset 0 of the following big page.
		unsigned int length = std::min(pagesize - offset, size - nbytes);
		memcpy(data + nbytes, device->cache + offset, length);
		nbytes += length;
		address += length;
	}
	return DC_STATUS_SUCCESS;
}

// Writes single pages whatever bigpage is. Each takes two exchanges, first the page number and
// then the data, and each exchange has its own retries. After a failure the pages already sent
// stay written.
dc_status_t oceanic_atom2_device_write(dc_device_t *abstract, unsigned int address,
				       const unsigned char data[], unsigned int size)
{
	oceanic_atom2_device_t *device = driver_record<oceanic_atom2_device_t>(abstract);
	if (!is_page_aligned(address, size))
		return DC_STATUS_INVALIDARGS;

	// Dropped before the first command, since a write that fails halfway may already have changed
	// the cached area.
	device->cached = NOT_CACHED;

	for (unsigned int nbytes = 0; nbytes < size; nbytes += OCEANIC_COMMON_PAGESIZE) {
		unsigned int number = (address + nbytes) / OCEANIC_COMMON_PAGESIZE;
		const unsigned char announce[] = {0xB2, (unsigned char)((number >> 8) & 0xFF),
						  (unsigned char)(number & 0xFF), 0x00};
		dc_status_t status =
		    oceanic_atom2_transfer(device, announce, sizeof(announce), nullptr, 0, 1);
		if (status != DC_STATUS_SUCCESS)
			return status;

		unsigned char frame[OCEANIC_COMMON_PAGESIZE + 2];
		memcpy(frame, data + nbytes, OCEANIC_COMMON_PAGESIZE);
		// The sum covers the page data only; the zero byte after it is not included.
		frame[OCEANIC_COMMON_PAGESIZE] = checksum_add_uint8(frame, OCEANIC_COMMON_PAGESIZE, 0);
		frame[OCEANIC_COMMON_PAGESIZE + 1] = 0x00;
		status = oceanic_atom2_transfer(device, frame, sizeof(frame), nullptr, 0, 1);
		if (status != DC_STATUS_SUCCESS)
			return status;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_atom2_device_close(dc_device_t *abstract)
{
	oceanic_atom2_device_t *device = driver_record<oceanic_atom2_device_t>(abstract);
	dc_status_t status = DC_STATUS_SUCCESS;
	// Needs the port, so it comes before the close; the port is closed even if the device does not
	// answer.
	dc_status_set_error(&status, oceanic_atom2_quit(device));
	dc_status_set_error(&status, dc_serial_close(device->port));
	return status;
}

// Needs the version text in base.version. Sets the layout in every case, but bigpage only for a
// known version; otherwise the 1 from open remains.
void oceanic_atom2_choose_layout(oceanic_atom2_device_t *device)
{
	const unsigned char *version = device->base.version;
	for (const version_set_t &set : oceanic_atom2_versions) {
		if (!oceanic_common_match(version, set.patterns, set.count))
			continue;
		if (set.layout)
			device->base.layout = set.layout;
		else if (array_uint16_be(version + 9) >= 0x3349)
			device->base.layout = &oceanic_atom2a_layout;
		else
			device->base.layout = &oceanic_atom2c_layout;
		// Goes with the layout of the same set; read takes its command and checksum width from it.
		device->bigpage = set.bigpage;
		return;
	}

	dc_context_t *context = device->base.base.context;
	WARNING(context, "Unsupported device detected!");
	// The precision stops the output after 16 characters, so the text needs no terminator.
	DEBUG(context, "Version: %.16s", reinterpret_cast<const char *>(version));
	// Stays in force unless the text at offset 12 names a size from the table: 2048 there selects
	// hollis_tx1_layout.
	device->base.layout = &oceanic_default_layout;
	for (const memory_size_t &size : oceanic_atom2_sizes) {
		if (memcmp(version + 12, size.text, 4) == 0)
			device->base.layout = size.layout;
	}
}

} // namespace

extern "C" dc_status_t oceanic_atom2_device_open(dc_device_t **out, dc_context_t *context, const char *name,
						 unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<oceanic_atom2_device_t>(
	    dc_device_allocate(context, &oceanic_atom2_device_vtable.base));
	if (device == nullptr)
		return DC_STATUS_NOMEMORY;
	// All fields get their start values before the first exchange, because the version query below
	// already uses the delay.
	oceanic_common_device_init(&device->base);
	device->port = nullptr;
	device->delay = 0;
	device->bigpage = 1;
	memset(device->cache, 0, sizeof(device->cache));
	device->cached = NOT_CACHED;

	// The VTX and the i750TC talk faster than the rest of the family.
	const unsigned int baudrate = (model == 0x4557 || model == 0x455A) ? 115200 : 38400;

	dc_status_t status = driver_line_open(&device->port, context, name, {baudrate});
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	// Give the interface time to settle; some cables need the modem lines up to power it.
	dc_serial_sleep(device->port, 100);
	dc_serial_set_dtr(device->port, 1);
	dc_serial_set_rts(device->port, 1);
	status = dc_serial_purge(device->port, DC_DIRECTION_ALL);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to reset the serial port.");
		goto error_close;
	}

	// First exchange of the session: until it has succeeded there is no layout to work with.
	status = oceanic_atom2_device_version(&device->base.base, device->base.version,
					      sizeof(device->base.version));
	if (status != DC_STATUS_SUCCESS)
		goto error_close;

	oceanic_atom2_choose_layout(device);

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;

// Falls through to error_free: the port is closed first, then the record that holds it is
// released. A failed driver_line_open skips the close.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base.base);
	return status;
}

// Open calls this before a layout is chosen, which works because the exchange needs neither layout
// nor bigpage.
extern "C" dc_status_t oceanic_atom2_device_version(dc_device_t *abstract, unsigned char data[],
						    unsigned int size)
{
	if (!dc_device_isinstance(abstract, &oceanic_atom2_device_vtable.base) || data == nullptr ||
	    size < OCEANIC_COMMON_VERSION_SIZE)
		return DC_STATUS_INVALIDARGS;

	const unsigned char command[] = {0x84, 0x00};
	// One byte longer than the version text, for the checksum that the transfer verifies and the
	// caller does not get.
	unsigned char answer[OCEANIC_COMMON_VERSION_SIZE + 1];
	dc_status_t status = oceanic_atom2_transfer(driver_record<oceanic_atom2_device_t>(abstract), command,
						    sizeof(command), answer, sizeof(answer), 1);
	if (status != DC_STATUS_SUCCESS)
		return status;
	// Copied only after the checksum has passed, so a failed call leaves data unchanged.
	memcpy(data, answer, OCEANIC_COMMON_VERSION_SIZE);
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t oceanic_atom2_device_keepalive(dc_device_t *abstract)
{
	if (!dc_device_isinstance(abstract, &oceanic_atom2_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	// Carries END_ACK as a parameter but does not end the session: for a first byte of 0x91 the
	// expected reply is the ordinary ACK.
	const unsigned char command[] = {0x91, 0x05, END_ACK, 0x00};
	return oceanic_atom2_transfer(driver_record<oceanic_atom2_device_t>(abstract), command,
				      sizeof(command), nullptr, 0, 1);
}
