#include "rbstream.h"

#include "context-private.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct dc_rbstream_t {
	dc_device_t *device;
	unsigned int pagesize;
	unsigned int packetsize;
	unsigned int begin;
	unsigned int end;
	unsigned int address;
	unsigned int available;
	unsigned int skip;
	unsigned char *cache; // packetsize bytes
};

extern "C" dc_status_t dc_rbstream_new(dc_rbstream_t **out, dc_device_t *device, unsigned int pagesize,
				       unsigned int packetsize, unsigned int begin, unsigned int end,
				       unsigned int address)
{
	if (out == nullptr || device == nullptr)
		return DC_STATUS_INVALIDARGS;
	dc_context_t *context = device->context;

	if (pagesize == 0 || packetsize == 0) {
		ERROR(context, "Zero length page or packet size!");
		return DC_STATUS_INVALIDARGS;
	}
	if (packetsize % pagesize != 0) {
		ERROR(context, "Packet size not a multiple of the page size!");
		return DC_STATUS_INVALIDARGS;
	}
	if (begin % pagesize != 0 || end % pagesize != 0) {
		ERROR(context, "Ringbuffer not aligned to the page size!");
		return DC_STATUS_INVALIDARGS;
	}
	if (address < begin || address > end) {
		ERROR(context, "Address outside the ringbuffer!");
		return DC_STATUS_INVALIDARGS;
	}
	// Every fetch reads a whole packet, the one at begin too: it must not run past 4 GiB.
	if ((uint64_t)begin + packetsize > UINT64_C(0x100000000)) {
		ERROR(context, "Ringbuffer wraps past the address limit!");
		return DC_STATUS_INVALIDARGS;
	}
	// A stream over an empty area would never make progress.
	if (end <= begin) {
		ERROR(context, "Empty ringbuffer!");
		return DC_STATUS_INVALIDARGS;
	}

	auto *rbstream = static_cast<dc_rbstream_t *>(malloc(sizeof(dc_rbstream_t)));
	unsigned char *cache = static_cast<unsigned char *>(malloc(packetsize));
	if (rbstream == nullptr || cache == nullptr) {
		ERROR(context, "Failed to allocate memory.");
		free(rbstream);
		free(cache);
		return DC_STATUS_NOMEMORY;
	}

	// Fetches are page aligned: start from the page boundary above the address and skip the
	// bytes between. Counted in 64 bits: a ring may end within a page of the 4 GiB limit.
	uint64_t aligned = ((uint64_t)address + pagesize - 1) / pagesize * pagesize;
	if (aligned > end) {
		ERROR(context, "Address outside the ringbuffer!");
		return DC_STATUS_INVALIDARGS;
	}
	rbstream->device = device;
	rbstream->pagesize = pagesize;
	rbstream->packetsize = packetsize;
	rbstream->begin = begin;
	rbstream->end = end;
	rbstream->address = (unsigned int)aligned;
	rbstream->available = 0;
	rbstream->skip = (unsigned int)(aligned - address);
	rbstream->cache = cache;
	*out = rbstream;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_rbstream_read(dc_rbstream_t *rbstream, dc_event_progress_t *progress,
					unsigned char data[], unsigned int size)
{
	if (rbstream == nullptr)
		return DC_STATUS_INVALIDARGS;

	unsigned int address = rbstream->address;
	unsigned int available = rbstream->available;
	unsigned int skip = rbstream->skip;
	unsigned int written = 0;
	unsigned int position = size;

	while (written < size) {
		if (available == 0) {
			if (address == rbstream->begin)
				address = rbstream->end;
			unsigned int len = rbstream->packetsize;
			if ((uint64_t)rbstream->begin + len > address)
				len = address - rbstream->begin;
			address -= len;
			// A walk over a whole ring reads for many seconds: a cancel is seen between packets.
			if (device_is_cancelled(rbstream->device))
				return DC_STATUS_CANCELLED;
			dc_status_t rc =
			    dc_device_read(rbstream->device, address, rbstream->cache, rbstream->packetsize);
			if (rc != DC_STATUS_SUCCESS) {
				ERROR(rbstream->device->context, "Failed to read the data.");
				return rc;
			}
			// skip never exceeds a page, and len is at least one page.
			available = len > skip ? len - skip : 0;
			skip = 0;
			if (available == 0)
				continue;
		}

		unsigned int n = available;
		if (n > size - written)
			n = size - written;
		position -= n;
		available -= n;
		memcpy(data + position, rbstream->cache + available, n);

		if (progress) {
			progress->current += n;
			device_event_emit(rbstream->device, DC_EVENT_PROGRESS, progress);
		}
		written += n;
	}

	rbstream->address = address;
	rbstream->available = available;
	rbstream->skip = skip;
	return DC_STATUS_SUCCESS;
}

extern "C" dc_status_t dc_rbstream_free(dc_rbstream_t *rbstream)
{
	if (rbstream) {
		free(rbstream->cache);
		free(rbstream);
	}
	return DC_STATUS_SUCCESS;
}
