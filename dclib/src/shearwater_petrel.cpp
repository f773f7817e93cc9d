/*
 * Downloads dives from the Petrel family over the shared Shearwater protocol, reached through a
 * device vtable. A download first reads and reports the serial number, firmware and model, then
 * collects manifest pages, and only then fetches the listed dives one by one for the callback. A
 * fingerprint set beforehand cuts the manifest short at the dive it matches. Progress counts each
 * manifest page and each dive as one unit.
 */
#include "shearwater.h"

#include "array.h"
#include "context-private.h"
#include "shearwater_common.h"
#include "driver-common.h"

#include <cstring>

// The callback receives these four bytes of a dive as its fingerprint. A stored fingerprint is
// compared with bytes 4 to 7 of the manifest records instead.
#define FINGERPRINT_OFFSET 12
#define FINGERPRINT_SIZE 4

#define MANIFEST_ADDRESS 0xE0000000u
#define MANIFEST_SIZE 1536u
#define RECORD_SIZE 32u
#define RECORDS (MANIFEST_SIZE / RECORD_SIZE)
#define RECORD_MARKER 0xA5C4u
#define DIVE_ADDRESS_BASE 0x40000000u
// Largest value of the three-byte size field in a download request. The length of a dive is not
// known beforehand, so its end code has to stop the transfer.
#define DIVE_SIZE_MAX 0xFFFFFFu

#define ID_SERIAL 0x8010
#define ID_FIRMWARE 0x8011
#define ID_HARDWARE 0x8050

#define MODEL_PREDATOR 2
#define MODEL_PETREL 3
#define MODEL_NERD 4
#define MODEL_PERDIX 5
#define MODEL_PERDIX_AI 6

// The shared record must stay the first member: the same dc_device_t pointer is viewed as this
// type and, in close, as shearwater_common_device_t.
typedef struct shearwater_petrel_device_t {
	shearwater_common_device_t base;
	unsigned char fingerprint[FINGERPRINT_SIZE];
} shearwater_petrel_device_t;

static dc_status_t shearwater_petrel_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
							    unsigned int size);
static dc_status_t shearwater_petrel_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						    void *userdata);
static dc_status_t shearwater_petrel_device_close(dc_device_t *abstract);

static const dc_device_vtable_t shearwater_petrel_device_vtable = {
    sizeof(shearwater_petrel_device_t),
    DC_FAMILY_SHEARWATER_PETREL,
    shearwater_petrel_device_set_fingerprint,
    nullptr, // read
    nullptr, // write
    nullptr, // dump
    shearwater_petrel_device_foreach,
    nullptr, // timesync
    shearwater_petrel_device_close,
};

// Reads decimal digits from offset up to the first other character. With offset 1, the text V37
// gives 3, then 37; no digits at all gives 0.
static unsigned int str2num(const unsigned char data[], unsigned int size, unsigned int offset)
{
	unsigned int value = 0;
	for (unsigned int i = offset; i < size; ++i) {
		if (data[i] < '0' || data[i] > '9')
			break;
		value = value * 10 + (data[i] - '0');
	}
	return value;
}

// Translates the hardware type into the model number reported to the application. An unknown type
// only logs a warning and counts as a Petrel, so the download can go on.
static unsigned int hardware_model(dc_context_t *context, unsigned int hardware)
{
	switch (hardware) {
	case 0x0101:
	case 0x0202:
		return MODEL_PREDATOR;
	case 0x0404:
	case 0x0505:
	case 0x0808:
	case 0x0909:
	case 0x0B0B:
		return MODEL_PETREL;
	case 0x0606:
	case 0x0A0A:
	case 0x0E0D:
		return MODEL_NERD;
	case 0x0707:
		return MODEL_PERDIX;
	case 0x0C0C:
	case 0x0C0D:
	case 0x0D0D:
		return MODEL_PERDIX_AI;
	default:
		WARNING(context, "Unknown hardware type %04x. Assuming Petrel.", hardware);
		return MODEL_PETREL;
	}
}

extern "C" dc_status_t shearwater_petrel_device_open(dc_device_t **out, dc_context_t *context,
						     const char *name)
{
	return shearwater_common_device_open(out, context, name, &shearwater_petrel_device_vtable);
}

static dc_status_t shearwater_petrel_device_close(dc_device_t *abstract)
{
	auto *device = driver_record<shearwater_common_device_t>(abstract);

	// Tells the computer the session is over; it sends no answer.
	const unsigned char command[] = {0x2E, 0x90, 0x20, 0x00};
	dc_status_t status =
	    shearwater_common_transfer(device, command, sizeof(command), nullptr, 0, nullptr);
	// The port is closed even when the command could not be sent, and the result of closing is
	// merged into the status.
	dc_status_set_error(&status, shearwater_common_close(device));
	return status;
}

static dc_status_t shearwater_petrel_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
							    unsigned int size)
{
	return shearwater_common_set_fingerprint(
	    driver_record<shearwater_petrel_device_t>(abstract)->fingerprint, data, size);
}

// Scales whole units to the 10000 steps that shearwater_common_download adds for one transfer. At
// unit 2 of 11, the download moves from 20000 towards 30000 out of 110000.
static void set_progress(dc_event_progress_t *progress, unsigned int current, unsigned int maximum)
{
	progress->current = current * 10000;
	progress->maximum = maximum * 10000;
}

// Each identifier read clears the shared buffer, so a value must be converted before the next one
// is requested.
static dc_status_t read_devinfo(shearwater_petrel_device_t *device, dc_buffer_t *buffer,
				dc_event_devinfo_t *devinfo)
{
	dc_context_t *context = device->base.base.context;

	dc_status_t status = shearwater_common_identifier(&device->base, buffer, ID_SERIAL);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the serial number.");
		return status;
	}
	unsigned char serial[4];
	if (array_convert_hex2bin(dc_buffer_get_data(buffer), (unsigned int)dc_buffer_get_size(buffer),
				  serial, sizeof(serial)) != 0) {
		ERROR(context, "Failed to convert the serial number.");
		return DC_STATUS_DATAFORMAT;
	}
	devinfo->serial = array_uint32_be(serial);

	status = shearwater_common_identifier(&device->base, buffer, ID_FIRMWARE);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the firmware version.");
		return status;
	}
	devinfo->firmware = str2num(dc_buffer_get_data(buffer), (unsigned int)dc_buffer_get_size(buffer), 1);

	status = shearwater_common_identifier(&device->base, buffer, ID_HARDWARE);
	if (status != DC_STATUS_SUCCESS) {
		ERROR(context, "Failed to read the hardware type.");
		return status;
	}
	// Joins the bytes high byte first: 07 07 becomes 0x0707, a Perdix.
	unsigned int hardware = 0;
	const unsigned char *value = dc_buffer_get_data(buffer);
	for (size_t i = 0; i < dc_buffer_get_size(buffer); ++i)
		hardware = (hardware << 8) | value[i];
	devinfo->model = hardware_model(context, hardware);
	return DC_STATUS_SUCCESS;
}

static dc_status_t shearwater_petrel_device_foreach(dc_device_t *abstract, dc_dive_callback_t callback,
						    void *userdata)
{
	auto *device = driver_record<shearwater_petrel_device_t>(abstract);
	dc_context_t *context = abstract->context;
	dc_status_t status = DC_STATUS_SUCCESS;

	dc_buffer_t *buffer = dc_buffer_new(MANIFEST_SIZE);
	dc_buffer_t *manifests = dc_buffer_new(MANIFEST_SIZE);
	dc_buffer_t *previous = dc_buffer_new(MANIFEST_SIZE);
	if (buffer == nullptr || manifests == nullptr || previous == nullptr) {
		ERROR(context, "Insufficient buffer space available.");
		status = DC_STATUS_NOMEMORY;
		goto error;
	}

	{
		// The enclosing braces let the goto above jump to the cleanup; C++ forbids jumping past
		// initialised variables that are still in scope at the label.
		dc_event_progress_t progress = {0, 0xFFFFFFFF};
		unsigned int current = 0, maximum = 0;
		shearwater_common_progress(&device->base, &progress);

		dc_event_devinfo_t devinfo;
		status = read_devinfo(device, buffer, &devinfo);
		if (status != DC_STATUS_SUCCESS)
			goto error;
		device_event_emit(abstract, DC_EVENT_DEVINFO, &devinfo);

		// One manifest page lists up to 48 dives, newest first; a full page means there may be
		// more. A computer that answers the same full page again has no more to give.
		for (;;) {
			// Reserves one unit for the page and 48 for the dives it may list, until the real
			// count is known.
			maximum += 1 + RECORDS;
			set_progress(&progress, current, maximum);
			status = shearwater_common_download(&device->base, buffer, MANIFEST_ADDRESS,
							    MANIFEST_SIZE, 0, &progress);
			if (status != DC_STATUS_SUCCESS) {
				ERROR(context, "Failed to download the manifest.");
				goto error;
			}

			const unsigned char *page = dc_buffer_get_data(buffer);
			size_t records = dc_buffer_get_size(buffer) / RECORD_SIZE;
			// On the first round previous is still empty, so the sizes differ and nothing counts
			// as repeated.
			bool repeated =
			    dc_buffer_get_size(previous) == dc_buffer_get_size(buffer) &&
			    memcmp(dc_buffer_get_data(previous), page, dc_buffer_get_size(buffer)) == 0;
			unsigned int count = 0;
			while (!repeated && count < records) {
				const unsigned char *record = page + count * RECORD_SIZE;
				// Stops at the first entry without the marker or at the stored fingerprint. As the
				// newest dives come first, everything behind the match is older and is left out.
				if (array_uint16_be(record) != RECORD_MARKER ||
				    memcmp(record + 4, device->fingerprint, FINGERPRINT_SIZE) == 0)
					break;
				count++;
			}

			current += 1;
			// Swaps the reserved 48 for the dives found. A first page with 10 dives turns 49 into
			// 11: one page and ten dives.
			maximum = maximum - RECORDS + count;

			if (!dc_buffer_append(manifests, page, count * RECORD_SIZE)) {
				ERROR(context, "Insufficient buffer space available.");
				status = DC_STATUS_NOMEMORY;
				goto error;
			}
			if (repeated || count < RECORDS)
				break;
			// Keeps a copy for the next comparison, because the next download overwrites buffer.
			if (!dc_buffer_clear(previous) ||
			    !dc_buffer_append(previous, page, dc_buffer_get_size(buffer))) {
				ERROR(context, "Insufficient buffer space available.");
				status = DC_STATUS_NOMEMORY;
				goto error;
			}
		}

		set_progress(&progress, current, maximum);
		shearwater_common_progress(&device->base, &progress);

		const unsigned char *list = dc_buffer_get_data(manifests);
		size_t listed = dc_buffer_get_size(manifests);
		for (size_t offset = 0; offset + RECORD_SIZE <= listed; offset += RECORD_SIZE) {
			// The dive address is a big-endian value at byte 20 of the record. The subtraction
			// below wraps modulo 2^32 and so equals adding 0xC0000000: a value of 0x1000 asks for
			// 0xC0001000.
			unsigned int address = array_uint32_be(list + offset + 20);

			// Moves to the exact unit border, since a compressed dive ends well before the size
			// limit on which its progress is based.
			set_progress(&progress, current, maximum);
			status = shearwater_common_download(
			    &device->base, buffer, address - DIVE_ADDRESS_BASE, DIVE_SIZE_MAX, 1, &progress);
			if (status != DC_STATUS_SUCCESS) {
				ERROR(context, "Failed to download the dive.");
				goto error;
			}
			current += 1;

			const unsigned char *dive = dc_buffer_get_data(buffer);
			unsigned int size = (unsigned int)dc_buffer_get_size(buffer);
			// Too short to hold its own fingerprint: nothing a parser could use either.
			if (size < FINGERPRINT_OFFSET + FINGERPRINT_SIZE) {
				ERROR(context, "Unexpected dive size.");
				status = DC_STATUS_DATAFORMAT;
				goto error;
			}
			// The dive pointer leads into buffer, which the next download reuses, so a callback
			// must copy what it wants to keep. Returning false ends the loop with the status still
			// at success.
			if (callback &&
			    !callback(dive, size, dive + FINGERPRINT_OFFSET, FINGERPRINT_SIZE, userdata))
				break;
		}

		set_progress(&progress, current, maximum);
		shearwater_common_progress(&device->base, &progress);
	}

// Success falls through to here as well, so the three buffers are released in one place.
error:
	dc_buffer_free(previous);
	dc_buffer_free(manifests);
	dc_buffer_free(buffer);
	return status;
}
