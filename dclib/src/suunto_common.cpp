/*
 * Cuts the profile ring of a memory image into dives and keeps the fingerprint that ends the
 * search. Extraction finds the end-of-profile marker, walks backward from it and hands out each
 * dive when its start comes up, so the newest comes first. All dives share one buffer that is
 * reused and then freed, so a callback has to copy what it keeps.
 */
#include "suunto_common.h"

#include "array.h"
#include "context-private.h"
#include "ringbuffer.h"
#include "driver-common.h"

#include <stdlib.h>
#include <string.h>

// This source is also built alone as a relocatable module: it must define no global symbol but its
// three functions (no inline functions, templates or static locals).

#define MARKER_END 0x82
#define MARKER_BEGIN 0x80

extern "C" void suunto_common_device_init(suunto_common_device_t *device)
{
	if (device == NULL)
		return;
	memset(device->fingerprint, 0, sizeof(device->fingerprint));
}

extern "C" dc_status_t suunto_common_device_set_fingerprint(dc_device_t *abstract, const unsigned char data[],
							    unsigned int size)
{
	auto *device = driver_record<suunto_common_device_t>(abstract);
	if (device == nullptr)
		return DC_STATUS_INVALIDARGS;
	return driver_set_fingerprint(device->fingerprint, sizeof(device->fingerprint), data, size);
}

extern "C" dc_status_t suunto_common_extract_dives(suunto_common_device_t *device,
						   const suunto_common_layout_t *layout,
						   const unsigned char data[], dc_dive_callback_t callback,
						   void *userdata)
{
	if (layout == NULL || data == NULL)
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = device ? device->base.context : NULL;

	const unsigned int begin = layout->rb_profile_begin;
	const unsigned int end = layout->rb_profile_end;
	if (end <= begin) {
		ERROR(context, "Invalid ringbuffer layout.");
		return DC_STATUS_INVALIDARGS;
	}
	const unsigned int rbsize = end - begin;

	unsigned int eop;
	// An offset of 0 in the layout means that no pointer is stored, and the ring is searched for
	// the first marker instead.
	if (layout->eop) {
		eop = array_uint16_be(data + layout->eop);
	} else {
		eop = end; // not found
		for (unsigned int i = begin; i < end; ++i) {
			if (data[i] == MARKER_END) {
				eop = i;
				break;
			}
		}
	}
	// Catches the failed search as well, where eop equals end. The range tests come first so that
	// data[eop] is not read outside the ring.
	if (eop < begin || eop >= end || data[eop] != MARKER_END) {
		ERROR(context, "Invalid end-of-profile marker (0x%04x).", eop);
		return DC_STATUS_DATAFORMAT;
	}

	// A stored fingerprint of zeros means none: no dive can match it.
	int check = device != NULL && !array_isequal(device->fingerprint, SUUNTO_COMMON_FINGERPRINT_SIZE, 0);

	unsigned char *buffer = (unsigned char *)malloc(rbsize);
	if (buffer == NULL) {
		ERROR(context, "Failed to allocate memory.");
		return DC_STATUS_NOMEMORY;
	}

	dc_status_t status = DC_STATUS_SUCCESS;
	unsigned int current = eop;
	unsigned int previous = eop;
	for (unsigned int i = 0; i < rbsize; ++i) {
		if (current == begin)
			current = end;
		current--;

		if (data[current] == MARKER_END)
			break;

		unsigned int peek = ringbuffer_decrement(current, layout->peek, begin, end);
		if (peek == end)
			peek = begin;
		if (data[peek] != MARKER_BEGIN)
			continue;

		unsigned int len = ringbuffer_distance(current, previous, DC_RINGBUFFER_EMPTY, begin, end);
		// In a ring from 100 to 200 with current at 190 and previous at 110, len is 20: ten bytes
		// come from 190 and ten from 100.
		if (current + len > end) {
			unsigned int a = end - current;
			memcpy(buffer, data + current, a);
			memcpy(buffer + a, data + begin, len - a);
		} else {
			memcpy(buffer, data + current, len);
		}

		// A dive too short to hold a fingerprint is handed out without one.
		const unsigned char *fp = NULL;
		unsigned int fsize = 0;
		// The offset is compared first because the subtraction is unsigned: 10 - 12 would wrap to
		// a huge number and pass the second test.
		if (layout->fp_offset <= len && len - layout->fp_offset >= SUUNTO_COMMON_FINGERPRINT_SIZE) {
			fp = buffer + layout->fp_offset;
			fsize = SUUNTO_COMMON_FINGERPRINT_SIZE;
		}

		if (check && fp && memcmp(fp, device->fingerprint, fsize) == 0)
			goto done;

		if (callback && !callback(buffer, len, fp, fsize, userdata))
			goto done;

		previous = current;
	}

	if (data[current] != MARKER_END)
		status = DC_STATUS_DATAFORMAT;

done:
	free(buffer);
	return status;
}
