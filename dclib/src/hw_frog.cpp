/*
 * Talks to a Frog dive computer over a serial line: downloads its dives, reads its version and
 * sends it the time and short texts. Commands go through hw_frog_transfer, which runs one exchange
 * from the command byte to the ready byte. Opening sends CMD_INIT ahead of any other command, and
 * closing sends CMD_EXIT as the last. A download reads the version and the whole logbook, works
 * out from the logbook which dives are wanted and how long they are, and leaves fetching and
 * delivery to hw_ostc3_read_dives, which gets hw_frog_read_dive as its reader.
 */
#include "hw_ostc3.h"

#include "array.h"
#include "context-private.h"
#include "ringbuffer.h"
#include "driver-common.h"

#include <cstdlib>
#include <cstring>

namespace
{

constexpr unsigned char CMD_INIT = 0xBB;
constexpr unsigned char CMD_VERSION = 0x69;
constexpr unsigned char CMD_HEADER = 0x61;
constexpr unsigned char CMD_DIVE = 0x66;
constexpr unsigned char CMD_CLOCK = 0x62;
constexpr unsigned char CMD_CUSTOMTEXT = 0x63;
constexpr unsigned char CMD_DISPLAY = 0x6E;
constexpr unsigned char CMD_EXIT = 0xFF;

constexpr unsigned char READY = 0x4D;

constexpr unsigned int SZ_VERSION = 17;
constexpr unsigned int SZ_DISPLAY = 15;
constexpr unsigned int SZ_CUSTOMTEXT = 13;
constexpr unsigned int SZ_FINGERPRINT = 5;
constexpr unsigned int SZ_HEADER = 256;
constexpr unsigned int NHEADERS = 256;
constexpr unsigned int SZ_LOGBOOK = NHEADERS * SZ_HEADER;
constexpr unsigned int RB_PROFILE_BEGIN = 0x000000;
// Exclusive end of the profile ring: the last valid address is 0x1FFFFF.
constexpr unsigned int RB_PROFILE_END = 0x200000;

// Logbook entry fields.
constexpr unsigned int OFS_BEGIN = 2;
constexpr unsigned int OFS_END = 5;
constexpr unsigned int OFS_FINGERPRINT = 9;
constexpr unsigned int OFS_NUMBER = 52;

struct hw_frog_device_t {
	// Must stay the first member, since driver_record turns a base pointer into this record by a
	// plain cast.
	dc_device_t base;
	dc_serial_t *port;
	unsigned char fingerprint[SZ_FINGERPRINT];
};

} // namespace

static dc_status_t hw_frog_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size);
static dc_status_t hw_frog_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata);
static dc_status_t hw_frog_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime);
static dc_status_t hw_frog_device_close(dc_device_t *abstract);

static const dc_device_vtable_t hw_frog_device_vtable = {
    sizeof(hw_frog_device_t),
    DC_FAMILY_HW_FROG,
    hw_frog_device_set_fingerprint,
    nullptr,
    nullptr,
    nullptr,
    hw_frog_device_foreach,
    hw_frog_device_timesync,
    hw_frog_device_close,
};

// Runs one exchange: command, echo, optional input, answer, ready byte. The order is fixed by the
// protocol, and the first failing step ends it with its status. Pass isize 0 when the command has
// no data.
static dc_status_t hw_frog_transfer(hw_frog_device_t *device, dc_event_progress_t *progress,
				    unsigned char cmd, const unsigned char input[], unsigned int isize,
				    unsigned char output[], unsigned int osize)
{
	dc_device_t *abstract = &device->base;
	// Checked before anything is written, so a cancelled exchange does not start and leaves no
	// half-sent command behind.
	if (device_is_cancelled(abstract))
		return DC_STATUS_CANCELLED;

	dc_status_t status = dc_serial_write(device->port, &cmd, 1, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to send the command.");
		return status;
	}

	// The Frog does not echo these two.
	if (cmd != CMD_INIT && cmd != CMD_HEADER) {
		status = hw_ostc3_read_echo(abstract, device->port, cmd, -1);
		if (status != DC_STATUS_SUCCESS)
			return status;
	}

	if (isize) {
		status = dc_serial_write(device->port, input, isize, nullptr);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(abstract->context, "Failed to send the data packet.");
			return status;
		}
	}

	status = hw_ostc3_read_answer(abstract, device->port, progress, output, osize);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// No ready byte is awaited after the exit command.
	if (cmd == CMD_EXIT)
		return DC_STATUS_SUCCESS;

	return hw_ostc3_read_ready(abstract, device->port, READY);
}

extern "C" dc_status_t hw_frog_device_open(dc_device_t **out, dc_context_t *context, const char *name)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<hw_frog_device_t>(dc_device_allocate(context, &hw_frog_device_vtable));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	// Set before the first jump to a label, so the record holds no stray values on the error path.
	device->port = nullptr;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));

	dc_status_t status = hw_ostc3_open_line(&device->port, context, name);
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	status = hw_frog_transfer(device, nullptr, CMD_INIT, nullptr, 0, nullptr, 0);
	if (status != DC_STATUS_SUCCESS)
		goto error_close;

	*out = &device->base;
	return DC_STATUS_SUCCESS;

// The labels undo the steps in reverse: a failed init closes the port and falls through to free
// the record, while a failed open only frees it.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base);
	return status;
}

static dc_status_t hw_frog_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<hw_frog_device_t>(abstract);
	dc_status_t status = hw_frog_transfer(device, nullptr, CMD_EXIT, nullptr, 0, nullptr, 0);
	if (status != DC_STATUS_SUCCESS)
		ERROR(abstract->context, "Failed to send the command.");
	// The port is closed even when the exit command failed, and a failure of either step reaches
	// the caller.
	dc_status_set_error(&status, dc_serial_close(device->port));
	return status;
}

static dc_status_t hw_frog_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
						  unsigned int size)
{
	auto *device = driver_record<hw_frog_device_t>(abstract);
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

extern "C" dc_status_t hw_frog_device_version(dc_device_t *abstract, unsigned char data[], unsigned int size)
{
	// The size must be exactly 17, because it also sets how many answer bytes are read.
	if (!dc_device_isinstance(abstract, &hw_frog_device_vtable) || size != SZ_VERSION || data == nullptr)
		return DC_STATUS_INVALIDARGS;
	auto *device = driver_record<hw_frog_device_t>(abstract);
	return hw_frog_transfer(device, nullptr, CMD_VERSION, nullptr, 0, data, size);
}

static dc_status_t hw_frog_device_text(dc_device_t *abstract, unsigned char cmd, unsigned int size,
				       const char *text)
{
	if (!dc_device_isinstance(abstract, &hw_frog_device_vtable))
		return DC_STATUS_INVALIDARGS;
	// Sized for the longer of the two texts. A custom text fills and sends only the first 13 of
	// these 15 bytes.
	unsigned char packet[SZ_DISPLAY] = {0};
	if (hw_ostc3_strncpy(packet, size, text) != 0) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	auto *device = driver_record<hw_frog_device_t>(abstract);
	return hw_frog_transfer(device, nullptr, cmd, packet, size, nullptr, 0);
}

extern "C" dc_status_t hw_frog_device_display(dc_device_t *device, const char *text)
{
	return hw_frog_device_text(device, CMD_DISPLAY, SZ_DISPLAY, text);
}

extern "C" dc_status_t hw_frog_device_customtext(dc_device_t *device, const char *text)
{
	return hw_frog_device_text(device, CMD_CUSTOMTEXT, SZ_CUSTOMTEXT, text);
}

static dc_status_t hw_frog_device_timesync(dc_device_t *abstract, const dc_datetime_t *datetime)
{
	if (datetime == nullptr) {
		ERROR(abstract->context, "Invalid parameter specified.");
		return DC_STATUS_INVALIDARGS;
	}
	auto *device = driver_record<hw_frog_device_t>(abstract);
	// Month comes before day, and the year counts from 2000: 15 March 2024, 10:20:30 is sent as
	// 10, 20, 30, 3, 15, 24.
	const unsigned char packet[6] = {
	    (unsigned char)datetime->hour,   (unsigned char)datetime->minute,
	    (unsigned char)datetime->second, (unsigned char)datetime->month,
	    (unsigned char)datetime->day,    (unsigned char)(datetime->year - 2000)};
	return hw_frog_transfer(device, nullptr, CMD_CLOCK, packet, sizeof(packet), nullptr, 0);
}

static dc_status_t hw_frog_read_dive(dc_device_t *abstract, dc_event_progress_t *progress, unsigned int index,
				     unsigned char data[], unsigned int length)
{
	auto *device = driver_record<hw_frog_device_t>(abstract);
	// One byte is enough: logbook indices run from 0 to 255.
	unsigned char number[1] = {(unsigned char)index};
	return hw_frog_transfer(device, progress, CMD_DIVE, number, 1, data, length);
}

static dc_status_t hw_frog_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback, void *userdata)
{
	auto *device = driver_record<hw_frog_device_t>(abstract);
	// An upper bound of 65536 + 2097152 bytes, used until the logbook shows how much there is to
	// read.
	dc_event_progress_t progress = {0, SZ_LOGBOOK + RB_PROFILE_END};
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);

	unsigned char version[SZ_VERSION] = {0};
	dc_status_t status =
	    hw_frog_transfer(device, nullptr, CMD_VERSION, nullptr, 0, version, sizeof(version));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to read the version.");
		return status;
	}

	dc_event_devinfo_t devinfo;
	devinfo.model = 0;
	// The two fields differ in byte order: version bytes 34 12 01 0A give serial 0x1234 and
	// firmware 0x010A.
	devinfo.firmware = array_uint16_be(version + 2);
	devinfo.serial = array_uint16_le(version);
	device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

	unsigned char *header = static_cast<unsigned char *>(malloc(SZ_LOGBOOK));
	// Declared ahead of the first goto, because C++ forbids jumping past an initialisation into
	// its scope; the block around maximum below exists for the same reason.
	hw_ostc3_dive_t *dives = nullptr;
	unsigned int count = 0, newest = 0, ndives = 0;
	unsigned long long total = 0;
	if (header == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	status = hw_frog_transfer(device, &progress, CMD_HEADER, nullptr, 0, header, SZ_LOGBOOK);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(abstract->context, "Failed to read the header.");
		goto error;
	}

	{
		unsigned int maximum = 0;
		for (unsigned int i = 0; i < NHEADERS; ++i) {
			const unsigned char *entry = header + i * SZ_HEADER;
			// An entry of nothing but 0xFF is unused and ends the scan, so count covers the
			// entries before it.
			if (array_isequal(entry, SZ_HEADER, 0xFF))
				break;
			unsigned int number = array_uint16_le(entry + OFS_NUMBER);
			// The first entry is taken whatever its number, even 0. On equal numbers the earlier
			// entry stays the newest.
			if (count == 0 || number > maximum) {
				maximum = number;
				newest = i;
			}
			count++;
		}
	}

	dives = static_cast<hw_ostc3_dive_t *>(malloc(NHEADERS * sizeof(hw_ostc3_dive_t)));
	if (dives == nullptr) {
		ERROR(abstract->context, "Failed to allocate memory.");
		status = DC_STATUS_NOMEMORY;
		goto error;
	}

	for (unsigned int i = 0; i < count; ++i) {
		// Walks from the newest entry to older ones and wraps below 0: in a full logbook with
		// newest 2, i = 3 gives (2 + 256 - 3) % 256 = 255. NHEADERS is added first to keep the
		// unsigned difference from going negative.
		unsigned int idx = (newest + NHEADERS - i) % NHEADERS;
		const unsigned char *entry = header + idx * SZ_HEADER;
		unsigned int begin = array_uint24_le(entry + OFS_BEGIN);
		unsigned int end = array_uint24_le(entry + OFS_END);
		// A match means this dive and the older ones were fetched before, so the walk ends here.
		if (memcmp(entry + OFS_FINGERPRINT, device->fingerprint, sizeof(device->fingerprint)) == 0)
			break;
		// An entry that cannot be read is handed over empty; the older dives still come.
		dives[ndives].index = idx;
		dives[ndives].length = 0;
		dives[ndives].problem = nullptr;
		if (begin >= RB_PROFILE_END || end >= RB_PROFILE_END) {
			ERROR(abstract->context, "Invalid ringbuffer pointer detected (0x%06x 0x%06x).",
			      begin, end);
			dives[ndives++].problem = "The logbook points the dive outside the memory.";
			continue;
		}
		// The distance wraps at the end of the ring: begin 0x1FFFF0 and end 0x000010 are 32 bytes
		// apart, which gives a length of 282. Equal pointers count as empty, so they give 250 and
		// fail the check below; the smallest distance that passes is 6.
		unsigned int length =
		    ringbuffer_distance(begin, end, DC_RINGBUFFER_EMPTY, RB_PROFILE_BEGIN, RB_PROFILE_END) +
		    250;
		// Every dive starts with its 256-byte header; anything shorter is not a dive.
		if (length < SZ_HEADER) {
			dives[ndives++].problem =
			    "The logbook gives the dive a length too short for its header.";
			continue;
		}
		dives[ndives].length = length;
		ndives++;
		total += length;
	}

	// Replaces the first estimate by the real amount. Entries with a problem add nothing to total.
	hw_ostc3_progress_set_maximum(&progress, total + SZ_LOGBOOK);
	device_event_emit(abstract, DC_EVENT_PROGRESS, &progress);
	// Nothing new is a success: status still holds the result of the logbook read.
	if (ndives == 0)
		goto error;

	status = hw_ostc3_read_dives(abstract, &progress, hw_frog_read_dive, dives, ndives, header,
				     OFS_FINGERPRINT, callback, userdata);

// Success comes through here too. dives is still null if the logbook read failed, and free accepts
// that.
error:
	free(dives);
	free(header);
	return status;
}
