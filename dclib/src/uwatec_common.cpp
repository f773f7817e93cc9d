/*
 * Runs the command dialogue shared by several drivers and cuts the memory it brings back into
 * dives. The framing comes from the caller as function pointers: short commands go through
 * transfer, the bulk of the data through receive. A dump writes the device and host clocks into
 * the caller's state and sends the stored timestamp with both the size and the data request. The
 * foreach function joins the halves: it lets the driver's own dump fill a buffer, then has that
 * buffer walked from its end, so the newest dive comes out first.
 */
#include "uwatec_common.h"

#include "array.h"
#include "context-private.h"
#include "device-private.h"
#include "driver-common.h"

#include <cstring>

namespace
{

const unsigned char marker[4] = {0xA5, 0xA5, 0x5A, 0x5A};

// C6 (size) or C4 (data) with the fingerprint and the constant 10000 the devices expect.
void build_request(unsigned char command[9], unsigned char code, unsigned int timestamp)
{
	command[0] = code;
	array_uint32_le_set(command + 1, timestamp);
	// In memory this is 10 27 00 00, the same four bytes that follow 1C in the handshake.
	array_uint32_le_set(command + 5, 10000);
}

} // namespace

extern "C" void uwatec_common_state_init(uwatec_common_state_t *state)
{
	state->timestamp = 0;
	state->devtime = 0;
	state->systime = -1;
}

extern "C" dc_status_t uwatec_common_set_fingerprint(uwatec_common_state_t *state, const unsigned char data[],
						     unsigned int size)
{
	return driver_set_timestamp(&state->timestamp, data, size);
}

extern "C" dc_status_t uwatec_common_handshake(dc_device_t *device, uwatec_transfer_t transfer)
{
	const unsigned char step1[] = {0x1B};
	const unsigned char step2[] = {0x1C, 0x10, 0x27, 0x00, 0x00};
	const struct {
		const unsigned char *command;
		unsigned int size;
	} steps[] = {{step1, sizeof(step1)}, {step2, sizeof(step2)}};

	for (const auto &step : steps) {
		unsigned char answer = 0;
		dc_status_t rc = transfer(device, step.command, step.size, &answer, 1);
		if (rc != DC_STATUS_SUCCESS)
			return rc;
		if (answer != 0x01) {
			ERROR(device->context, "Unexpected answer byte(s).");
			return DC_STATUS_PROTOCOL;
		}
	}
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t uwatec_common_dump(dc_device_t *device, uwatec_common_state_t *state,
					  dc_buffer_t *buffer, uwatec_transfer_t transfer,
					  uwatec_receive_t receive)
{
	dc_context_t *context = device->context;

	if (!dc_buffer_clear(buffer)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	dc_event_progress_t progress = {0, 0xFFFFFFFF};
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);

	unsigned char command[9] = {0x10};
	unsigned char model = 0;
	dc_status_t rc = transfer(device, command, 1, &model, 1);
	if (rc != DC_STATUS_SUCCESS)
		return rc;

	unsigned char answer[4] = {0};
	command[0] = 0x14;
	rc = transfer(device, command, 1, answer, sizeof(answer));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned int serial = array_uint32_le(answer);

	command[0] = 0x1A;
	rc = transfer(device, command, 1, answer, sizeof(answer));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	// Taken right after the device clock has arrived, so that the two values form a pair for
	// relating device time to host time.
	state->systime = dc_datetime_now();
	state->devtime = array_uint32_le(answer);

	// Answer bytes so far: 1 for the model, 4 for the serial number, 4 for the clock. The size
	// answer adds 4, which gives the 13 used as maximum when there is nothing to download.
	progress.current += 9;
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);

	dc_event_clock_t clock = {state->devtime, state->systime};
	device_event_emit(device, DC_EVENT_CLOCK, &clock);
	dc_event_devinfo_t devinfo = {model, 0, serial};
	device_event_emit(device, DC_EVENT_DEVINFO, &devinfo);

	build_request(command, 0xC6, state->timestamp);
	rc = transfer(device, command, sizeof(command), answer, sizeof(answer));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	const unsigned int length = array_uint32_le(answer);

	// The 17 bytes of the commands count as well, so the maximum can never fall below the current
	// value; a length this close to the top of the range cannot be held anyway.
	if (length > 0xFFFFFFFFu - 17) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	progress.maximum = length ? length + 17 : 13;
	progress.current += 4;
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
	if (length == 0)
		return DC_STATUS_SUCCESS;

	// Room is made before the data is requested, so a failed allocation ends the download before
	// the C4 command goes out.
	if (!dc_buffer_resize(buffer, length)) {
		ERROR(context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}

	build_request(command, 0xC4, state->timestamp);
	rc = transfer(device, command, sizeof(command), answer, sizeof(answer));
	if (rc != DC_STATUS_SUCCESS)
		return rc;
	progress.current += 4;
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);

	// The answer must be four above the size reported for C6, so 104 for 100 bytes; otherwise the
	// buffer would not match the data that follows.
	if (array_uint32_le(answer) != length + 4) {
		ERROR(context, "Received an unexpected size.");
		return DC_STATUS_PROTOCOL;
	}

	return receive(device, dc_buffer_get_data(buffer), length, &progress);
}

extern "C" dc_status_t uwatec_common_foreach(dc_device_t *device,
					     dc_status_t (*dump)(dc_device_t *, dc_buffer_t *),
					     dc_dive_callback_t callback, void *userdata)
{
	dc_buffer_t *buffer = dc_buffer_new(0);
	if (buffer == nullptr)
		return DC_STATUS_NOMEMORY;

	dc_status_t rc = dump(device, buffer);
	if (rc == DC_STATUS_SUCCESS)
		rc =
		    uwatec_common_extract_dives(device->context, dc_buffer_get_data(buffer),
						(unsigned int)dc_buffer_get_size(buffer), callback, userdata);
	// The dives handed to the callback point into this buffer, so a callback that wants to keep
	// one must copy it.
	dc_buffer_free(buffer);
	return rc;
}

extern "C" dc_status_t uwatec_common_extract_dives(dc_context_t *context, const unsigned char data[],
						   unsigned int size, dc_dive_callback_t callback,
						   void *userdata)
{
	unsigned int previous = size;
	// The position is lowered before each test, so with 100 bytes the first offset tried is 95.
	// With four bytes or fewer the loop is skipped and data is not touched.
	unsigned int position = size >= 4 ? size - 4 : 0;

	while (position > 0) {
		--position;
		if (memcmp(data + position, marker, sizeof(marker)) != 0)
			continue;

		// A dive that cannot be cut out goes out empty, for the caller to name, and the walk goes
		// on with the older dives. Written as differences so that no sum can wrap.
		const unsigned char *fp = nullptr;
		unsigned int length = 0;
		// Marker, length and device time take 4 bytes each; with fewer than 12 the reads below
		// would run into the newer dive or past the end.
		if (previous - position < 12) {
			ERROR(context, "Dive too short for its header (%u bytes).", previous - position);
		} else {
			fp = data + position + 8;
			length = array_uint32_le(data + position + 4);
			if (length > previous - position) {
				ERROR(context, "Dive longer than the memory it has (%u > %u bytes).", length,
				      previous - position);
				length = 0;
			}
		}

		// An overlong record still carries its fingerprint, one under 12 bytes has none. A
		// callback returning zero ends the walk, which still counts as success.
		if (callback && !callback(data + position, length, fp, fp ? 4 : 0, userdata))
			return DC_STATUS_SUCCESS;

		// The start of this dive bounds the next older one: after a dive at 400, one found at 100
		// may be at most 300 bytes long.
		previous = position;
		position = position >= 4 ? position - 4 : 0;
	}
	return DC_STATUS_SUCCESS;
}
