/*
 * Talks to the dive computer over a serial port: it greets it, reads the version, calibrates it,
 * and then serves page reads and the logbook. Commands other than the greeting go through one
 * transfer helper that sends the command and reads a fixed number of answer bytes. Opening must
 * run in that order, because the memory layout is picked from the version text, or from the model
 * for the Aeris 500 AI. Model and protocol are set once at opening and steer the later branches.
 * Dumping and walking the dives is left to the common code, which gets the read and logbook
 * methods through the vtable.
 */
#include "oceanic_vtpro.h"

#include "array.h"
#include "checksum.h"
#include "context-private.h"
#include "oceanic_serial.h"
#include "serial.h"
#include "driver-common.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#define C_ARRAY_SIZE(a) (sizeof(a) / sizeof(*(a)))

namespace
{

constexpr unsigned char END = 0x51; // 'Q', closes the version halves, quit and keepalive
constexpr unsigned int MULTIPAGE = 4;
constexpr unsigned int PAGESIZE = OCEANIC_COMMON_PAGESIZE;
constexpr unsigned int AERIS500AI = 0x4151;
// Length of both greeting texts below, without a terminating zero.
constexpr unsigned int INIT_SIZE = 13;
constexpr unsigned int RECORD_SIZE = 8; // an entry of the Aeris 500 AI logbook index

// The greeting differs by protocol; only the Aeris 500 AI speaks INTR.
enum protocol_t { MOD = 0, INTR = 1 };

// The protocol follows from the model and is set before the greeting, since both the greeting and
// the version read branch on it.
struct oceanic_vtpro_device_t {
	oceanic_common_device_t base;
	dc_serial_t *port;
	unsigned int model;
	unsigned int protocol;
};

dc_status_t oceanic_vtpro_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				      unsigned int size);
dc_status_t oceanic_vtpro_device_close(dc_device_t *abstract);

// Read, close and the logbook slot are this driver's own; fingerprint, dump, foreach and profile
// are the shared ones.
const oceanic_common_device_vtable_t oceanic_vtpro_device_vtable = {
    {
	sizeof(oceanic_vtpro_device_t),
	DC_FAMILY_OCEANIC_VTPRO,
	oceanic_common_device_set_fingerprint,
	oceanic_vtpro_device_read,
	nullptr, // write
	oceanic_common_device_dump,
	oceanic_common_device_foreach,
	nullptr, // timesync
	oceanic_vtpro_device_close,
    },
    oceanic_vtpro_device_logbook,
    oceanic_common_device_profile,
};

// The command (sent again at once after a time-out or a wrong acknowledgement), then asize answer
// bytes, which the caller checks.
dc_status_t oceanic_vtpro_transfer(oceanic_vtpro_device_t *device, const unsigned char command[],
				   unsigned int csize, unsigned char answer[], unsigned int asize)
{
	dc_status_t status = oceanic_serial_command(&device->base.base, device->port, command, csize, 0, 0);
	if (status != DC_STATUS_SUCCESS)
		return status;

	// The logbook index asks for no answer here, because its caller reads the records one at a
	// time.
	if (asize == 0)
		return DC_STATUS_SUCCESS;
	status = dc_serial_read(device->port, answer, asize, nullptr);
	// A failed read is returned at once; the command is not sent again for it.
	if (status != DC_STATUS_SUCCESS)
		ERROR(device->base.base.context, "Failed to receive the answer.");
	return status;
}

dc_status_t oceanic_vtpro_init(oceanic_vtpro_device_t *device)
{
	dc_context_t *context = device->base.base.context;

	const unsigned char mod[] = {0xAA, 0x00}, intr[] = {0x20, 0x00};
	const unsigned char *command = device->protocol == INTR ? intr : mod;
	const char *expected = device->protocol == INTR ? "INTR-OK_V1.11" : "MOD--OK_V2.00";

	// The greeting is written straight to the port rather than through oceanic_vtpro_transfer, as
	// its reply is the text itself with no acknowledgement looked for.
	dc_status_t status = dc_serial_write(device->port, command, 2, nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the command.");
		return status;
	}

	unsigned char answer[INIT_SIZE] = {0};
	status = dc_serial_read(device->port, answer, sizeof(answer), nullptr);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to receive the answer.");
		return status;
	}
	// The whole text has to match, version digits included. The answer has no terminating zero,
	// hence the comparison by length and the bounded print below.
	if (memcmp(answer, expected, INIT_SIZE) != 0) {
		ERROR(context, "Unexpected answer byte(s).");
		DEBUG(context, "Answer: %.*s", (int)INIT_SIZE, reinterpret_cast<const char *>(answer));
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// A 1-byte answer that must be 'Q'.
dc_status_t oceanic_vtpro_command_q(oceanic_vtpro_device_t *device, const unsigned char command[4])
{
	unsigned char answer = 0;
	dc_status_t status = oceanic_vtpro_transfer(device, command, 4, &answer, 1);
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (answer != END) {
		ERROR(device->base.base.context, "Unexpected answer byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Sent when the device is closed, so the port must still be open.
dc_status_t oceanic_vtpro_quit(oceanic_vtpro_device_t *device)
{
	const unsigned char command[4] = {0x6A, 0x05, 0xA5, 0x00};
	return oceanic_vtpro_command_q(device, command);
}

// The computer measures for a while before it answers, hence the longer timeout.
dc_status_t oceanic_vtpro_calibrate(oceanic_vtpro_device_t *device)
{
	dc_context_t *context = device->base.base.context;

	dc_status_t status = dc_serial_set_timeout(device->port, 9000);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to set the timeout.");
		return status;
	}

	const unsigned char command[] = {0x18, 0x00};
	unsigned char answer[2] = {0};
	status = oceanic_vtpro_transfer(device, command, sizeof(command), answer, sizeof(answer));

	// The shorter timeout is set again even when the calibration failed, so that later reads do
	// not wait up to 9 seconds each. Its own result is kept apart so that it cannot hide the
	// calibration error, which is returned first.
	dc_status_t restored = dc_serial_set_timeout(device->port, 3000);
	if (restored != DC_STATUS_SUCCESS)
		ERROR(context, "Failed to set the timeout.");
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (restored != DC_STATUS_SUCCESS)
		return restored;

	// Only the second byte decides; the first is not looked at.
	if (answer[1] != 0x00) {
		ERROR(context, "Unexpected answer byte(s).");
		return DC_STATUS_PROTOCOL;
	}
	return DC_STATUS_SUCCESS;
}

// Reads whole pages in blocks of up to four, checking and unpacking each block before asking for
// the next. If a later block fails, the earlier ones have already been written to data.
dc_status_t oceanic_vtpro_device_read(dc_device_t *abstract, unsigned int address, unsigned char data[],
				      unsigned int size)
{
	oceanic_vtpro_device_t *device = driver_record<oceanic_vtpro_device_t>(abstract);
	// The loop relies on a size of whole pages. A rest smaller than one page would make npages 0,
	// and nbytes would then stop growing.
	if (!oceanic_serial_page_range(address, size))
		return DC_STATUS_INVALIDARGS;

	unsigned int nbytes = 0;
	while (nbytes < size) {
		// Six pages starting at page 5 take two commands: pages 5 to 8, then 9 to 10.
		const unsigned int npages = std::min((size - nbytes) / PAGESIZE, MULTIPAGE);
		const unsigned int first = (address + nbytes) / PAGESIZE;
		const unsigned int last = first + npages - 1;
		// Both page numbers are inclusive and go out high byte first, so page 0x0123 is sent as
		// 0x01, 0x23.
		const unsigned char command[] = {0x34,
						 (unsigned char)((first >> 8) & 0xFF),
						 (unsigned char)(first & 0xFF),
						 (unsigned char)((last >> 8) & 0xFF),
						 (unsigned char)(last & 0xFF),
						 0x00};
		// Each page arrives with one sum byte behind it, so the answer is longer than the data it
		// carries. This buffer has room for the largest block.
		unsigned char answer[MULTIPAGE * (PAGESIZE + 1)];
		dc_status_t status =
		    oceanic_vtpro_transfer(device, command, sizeof(command), answer, npages * (PAGESIZE + 1));
		if (status != DC_STATUS_SUCCESS)
			return status;

		// Unpacking drops the sum bytes, so the pages lie back to back in data.
		status = oceanic_serial_unpack_pages(abstract->context, answer, npages, data + nbytes);
		if (status != DC_STATUS_SUCCESS)
			return status;
		nbytes += npages * PAGESIZE;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t oceanic_vtpro_device_close(dc_device_t *abstract)
{
	oceanic_vtpro_device_t *device = driver_record<oceanic_vtpro_device_t>(abstract);
	dc_status_t status = DC_STATUS_SUCCESS;
	// Quit has to come before the port is closed. Its failure does not stop the close, so the port
	// is not left open.
	dc_status_set_error(&status, oceanic_vtpro_quit(device));
	dc_status_set_error(&status, dc_serial_close(device->port));
	return status;
}

void progress_emit(dc_device_t *device, dc_event_progress_t *progress)
{
	if (progress)
		device_event_emit(device, DC_EVENT_PROGRESS, progress);
}

} // namespace

extern "C" dc_status_t oceanic_vtpro_device_open(dc_device_t **out, dc_context_t *context, const char *name,
						 unsigned int model)
{
	if (out == nullptr)
		return DC_STATUS_INVALIDARGS;

	auto *device = driver_record<oceanic_vtpro_device_t>(
	    dc_device_allocate(context, &oceanic_vtpro_device_vtable.base));
	if (device == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}
	oceanic_common_device_init(&device->base);
	// The same limit that oceanic_vtpro_device_read uses for one command.
	device->base.multipage = MULTIPAGE;
	device->port = nullptr;
	device->model = model;
	device->protocol = model == AERIS500AI ? INTR : MOD;

	dc_status_t status =
	    oceanic_serial_open(&device->port, context, name, device->protocol == INTR ? 1000 : 100);
	// Until the port is open there is only the device record to release; the later failures close
	// the port as well.
	if (status != DC_STATUS_SUCCESS)
		goto error_free;

	status = oceanic_vtpro_init(device);
	if (status != DC_STATUS_SUCCESS)
		goto error_close;
	// This fills the version kept in the device, which the layout choice below compares with the
	// known texts.
	status = oceanic_vtpro_device_version(&device->base.base, device->base.version,
					      sizeof(device->base.version));
	if (status != DC_STATUS_SUCCESS)
		goto error_close;
	status = oceanic_vtpro_calibrate(device);
	if (status != DC_STATUS_SUCCESS)
		goto error_close;

	// The model has to decide here, because the version of this computer stays all zeros and could
	// not be matched.
	if (model == AERIS500AI) {
		device->base.layout = &aeris_500ai_layout;
	} else if (oceanic_common_match(device->base.version, oceanic_wisdom_version,
					C_ARRAY_SIZE(oceanic_wisdom_version))) {
		device->base.layout = &oceanic_wisdom_layout;
	} else {
		// An unknown version is not an error: it is logged, and the VT Pro layout is used for it.
		if (!oceanic_common_match(device->base.version, oceanic_vtpro_version,
					  C_ARRAY_SIZE(oceanic_vtpro_version))) {
			WARNING(context, "Unsupported device detected!");
			// The version fills its 16 bytes without a terminating zero, so the print is bounded.
			DEBUG(context, "Version: %.16s",
			      reinterpret_cast<const char *>(device->base.version));
		}
		device->base.layout = &oceanic_vtpro_layout;
	}

	*out = &device->base.base;
	return DC_STATUS_SUCCESS;

// Runs on into error_free, so a failure after the port was opened releases both. The caller's
// pointer is not written on this path.
error_close:
	dc_serial_close(device->port);
error_free:
	dc_device_deallocate(&device->base.base);
	return status;
}

extern "C" dc_status_t oceanic_vtpro_device_version(dc_device_t *abstract, unsigned char data[],
						    unsigned int size)
{
	if (!dc_device_isinstance(abstract, &oceanic_vtpro_device_vtable.base) || data == nullptr ||
	    size < OCEANIC_COMMON_VERSION_SIZE)
		return DC_STATUS_INVALIDARGS;
	oceanic_vtpro_device_t *device = driver_record<oceanic_vtpro_device_t>(abstract);
	dc_context_t *context = abstract->context;

	// The first answer is checked, but its bytes say nothing the halves below do not.
	const unsigned char command[] = {0x88, 0x00};
	// Eight bytes and their sum.
	unsigned char answer[RECORD_SIZE + 1];
	dc_status_t status = oceanic_vtpro_transfer(device, command, sizeof(command), answer, sizeof(answer));
	if (status != DC_STATUS_SUCCESS)
		return status;
	if (answer[RECORD_SIZE] != checksum_add_uint4(answer, RECORD_SIZE, 0x00)) {
		ERROR(context, "Unexpected answer checksum.");
		return DC_STATUS_PROTOCOL;
	}

	unsigned char version[OCEANIC_COMMON_VERSION_SIZE] = {0};
	// The INTR protocol skips this, which leaves the zeros set above as its version.
	if (device->protocol == MOD) {
		for (unsigned int half = 0; half < 2; ++half) {
			// The third byte picks the half: 0x00 for the first, 0x10 for the second.
			const unsigned char request[] = {0x72, 0x03, (unsigned char)(half * 0x10), 0x00};
			// Eight text bytes, their sum at index 8 and the closing 'Q' at index 9.
			unsigned char reply[RECORD_SIZE + 2];
			status =
			    oceanic_vtpro_transfer(device, request, sizeof(request), reply, sizeof(reply));
			if (status != DC_STATUS_SUCCESS)
				return status;
			if (reply[RECORD_SIZE] != checksum_add_uint4(reply, RECORD_SIZE, 0x00)) {
				ERROR(context, "Unexpected answer checksum.");
				return DC_STATUS_PROTOCOL;
			}
			if (reply[RECORD_SIZE + 1] != END) {
				ERROR(context, "Unexpected answer byte.");
				return DC_STATUS_PROTOCOL;
			}
			// The first half lands in bytes 0 to 7, the second in bytes 8 to 15.
			memcpy(version + half * RECORD_SIZE, reply, RECORD_SIZE);
		}
	}
	// Copied only after both halves have passed their checks, so a failure leaves the caller's
	// buffer as it was.
	memcpy(data, version, sizeof(version));
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t oceanic_vtpro_device_keepalive(dc_device_t *abstract)
{
	if (!dc_device_isinstance(abstract, &oceanic_vtpro_device_vtable.base))
		return DC_STATUS_INVALIDARGS;
	// Shares its first byte with the quit command and, like it, is answered by a single 'Q'.
	const unsigned char command[4] = {0x6A, 0x08, 0x00, 0x00};
	return oceanic_vtpro_command_q(driver_record<oceanic_vtpro_device_t>(abstract), command);
}

extern "C" dc_status_t oceanic_vtpro_device_logbook(dc_device_t *abstract, dc_event_progress_t *progress,
						    dc_buffer_t *logbook)
{
	if (driver_record<oceanic_vtpro_device_t>(abstract)->model == AERIS500AI)
		return oceanic_aeris500ai_device_logbook(abstract, progress, logbook);
	return oceanic_common_device_logbook(abstract, progress, logbook);
}

// Reads the pointer page to learn how many entries there are, requests the index, and then takes
// the records as they stream in, each with its own sum. Entries gathered before a fingerprint
// match are thrown away, so the buffer ends up with those that came after it. With A, B, C, D and
// B as the fingerprint, C and D remain.
extern "C" dc_status_t oceanic_aeris500ai_device_logbook(dc_device_t *abstract, dc_event_progress_t *progress,
							 dc_buffer_t *logbook)
{
	oceanic_vtpro_device_t *device = driver_record<oceanic_vtpro_device_t>(abstract);
	dc_context_t *context = abstract->context;
	const oceanic_common_layout_t *layout = device->base.layout;
	// The record buffers and the fingerprint comparison are sized by RECORD_SIZE, so the layout
	// has to agree. Equal begin and end say that it describes no ring.
	assert(layout->rb_logbook_entry_size == RECORD_SIZE);
	assert(layout->rb_logbook_begin == layout->rb_logbook_end);

	if (!dc_buffer_clear(logbook))
		return DC_STATUS_NOMEMORY;

	unsigned char pointers[PAGESIZE];
	dc_status_t status =
	    oceanic_vtpro_device_read(abstract, layout->cf_pointers, pointers, sizeof(pointers));
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the memory page.");
		return status;
	}
	const unsigned int last = pointers[3]; // index of the newest entry
	// The index is one byte, so there are between 1 and 256 entries; a value of 4 means five
	// entries, or 40 bytes.
	const unsigned int count = last + 1;

	if (progress) {
		progress->current += PAGESIZE;
		// The maximum grows by the page just read plus all records, which is what current gains by
		// the end of the loop.
		progress->maximum += PAGESIZE + count * RECORD_SIZE;
		progress_emit(abstract, progress);
	}
	// Done before the command is sent, so running out of memory here returns with no records on
	// their way.
	if (!dc_buffer_reserve(logbook, count * RECORD_SIZE))
		return DC_STATUS_NOMEMORY;

	const unsigned char command[] = {0x52, 0x00, (unsigned char)last, 0x00};
	status = oceanic_vtpro_transfer(device, command, sizeof(command), nullptr, 0);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to send the logbook index command.");
		return status;
	}

	// A zeroed fingerprint means nothing is held yet: no entry is taken for it.
	const bool fingerprinted = !array_isequal(device->base.fingerprint, RECORD_SIZE, 0x00);
	for (unsigned int i = 0; i < count; ++i) {
		unsigned char record[RECORD_SIZE + 1];
		status = dc_serial_read(device->port, record, sizeof(record), nullptr);
		if (status != DC_STATUS_SUCCESS) {
			ERROR(context, "Failed to receive the answer.");
			// Errors in the loop empty the buffer, so the caller is not handed a partial logbook.
			dc_buffer_clear(logbook);
			return status;
		}
		if (record[RECORD_SIZE] != checksum_add_uint4(record, RECORD_SIZE, 0x00)) {
			ERROR(context, "Unexpected answer checksum.");
			dc_buffer_clear(logbook);
			return DC_STATUS_PROTOCOL;
		}
		// Counted before the record is judged, so skipped entries move the progress too.
		if (progress) {
			progress->current += RECORD_SIZE;
			progress_emit(abstract, progress);
		}

		if (array_isequal(record, RECORD_SIZE, 0xFF)) {
			WARNING(context, "Uninitialized logbook entries detected!");
			continue;
		}
		// The loop goes on instead of stopping, because newer entries follow and the remaining
		// records still have to be taken off the line.
		if (fingerprinted && memcmp(record, device->base.fingerprint, RECORD_SIZE) == 0) {
			dc_buffer_clear(logbook);
			continue;
		}
		if (!dc_buffer_append(logbook, record, RECORD_SIZE)) {
			dc_buffer_clear(logbook);
			return DC_STATUS_NOMEMORY;
		}
	}
	return DC_STATUS_SUCCESS;
}
