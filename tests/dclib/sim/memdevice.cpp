/*
 * Implements a driver table on top of a MemModel, so calls through the device base read and change
 * the model's bytes, dives and counters. mem_device_open picks one of three tables and ties the
 * device to the caller's model, which the entries then reach through model_of. The foreach entry
 * raises the optional events first, then walks the dives until the list runs out or a known
 * fingerprint, the callback or a cancellation stops it.
 */
#include "sim/memdevice.h"

#include "context-private.h"

#include <algorithm>
#include <cstring>

namespace dcsim
{

namespace
{

// base must stay the first member: the casts between dc_device_t and this type rely on both having
// the same address.
struct mem_device_t {
	dc_device_t base;
	MemModel *model;
};

MemModel &model_of(dc_device_t *device)
{
	return *reinterpret_cast<mem_device_t *>(device)->model;
}

dc_status_t mem_set_fingerprint(dc_device_t *device, const unsigned char data[], unsigned int size)
{
	MemModel &m = model_of(device);
	if (size == 0) {
		m.fingerprint.clear();
		return DC_STATUS_SUCCESS;
	}
	if (size != m.fsize)
		return DC_STATUS_INVALIDARGS;
	m.fingerprint.assign(data, data + size);
	return DC_STATUS_SUCCESS;
}

dc_status_t mem_read(dc_device_t *device, unsigned int address, unsigned char data[], unsigned int size)
{
	MemModel &m = model_of(device);
	int index = (int)m.reads.size();
	// Logged before the fault test, so failed and out-of-range calls also advance the index that
	// fail_read_at is compared with; its default of -1 matches no call.
	m.reads.emplace_back(address, size);
	if (index == m.fail_read_at) {
		ERROR(device->context, "Failed to read the memory.");
		return m.read_status;
	}
	// Testing against base first keeps the subtraction from wrapping. With base 0x1000, address
	// 0x1010 reads from memory[0x10].
	if (address < m.base || (size_t)(address - m.base) + size > m.memory.size()) {
		ERROR(device->context, "Address out of range.");
		return DC_STATUS_INVALIDARGS;
	}
	memcpy(data, m.memory.data() + (address - m.base), size);
	return DC_STATUS_SUCCESS;
}

dc_status_t mem_write(dc_device_t *device, unsigned int address, const unsigned char data[],
		      unsigned int size)
{
	MemModel &m = model_of(device);
	if ((size_t)address + size > m.memory.size())
		return DC_STATUS_INVALIDARGS;
	memcpy(m.memory.data() + address, data, size);
	return DC_STATUS_SUCCESS;
}

dc_status_t mem_dump(dc_device_t *device, dc_buffer_t *buffer)
{
	MemModel &m = model_of(device);
	if (m.memory.empty())
		return DC_STATUS_DATAFORMAT;
	if (!dc_buffer_clear(buffer) || !dc_buffer_resize(buffer, m.memory.size())) {
		ERROR(device->context, "Insufficient buffer space available.");
		return DC_STATUS_NOMEMORY;
	}
	return device_dump_read(device, dc_buffer_get_data(buffer), (unsigned int)m.memory.size(),
				m.blocksize);
}

dc_status_t mem_foreach(dc_device_t *device, dc_dive_callback_t callback, void *userdata)
{
	MemModel &m = model_of(device);
	if (m.emit_devinfo)
		device_event_emit(device, DC_EVENT_DEVINFO, &m.devinfo);
	if (m.emit_clock)
		device_event_emit(device, DC_EVENT_CLOCK, &m.clock);

	// The maximum is at least 1, so an empty dive list does not report a range of zero.
	dc_event_progress_t progress = {0, (unsigned int)std::max<size_t>(m.dives.size(), 1)};
	device_event_emit(device, DC_EVENT_PROGRESS, &progress);
	for (const bytes &dive : m.dives) {
		if (device_is_cancelled(device)) {
			m.cancel_polls_seen++;
			return DC_STATUS_CANCELLED;
		}
		// A dive shorter than fsize has a shorter fingerprint. Comparing the sizes first means a
		// 3-byte dive cannot match a stored 4-byte fingerprint, and memcmp stays inside both
		// buffers.
		unsigned int fsize = std::min<unsigned int>(m.fsize, (unsigned int)dive.size());
		if (!m.fingerprint.empty() && fsize == m.fingerprint.size() &&
		    memcmp(dive.data(), m.fingerprint.data(), fsize) == 0)
			return DC_STATUS_SUCCESS;
		progress.current++;
		device_event_emit(device, DC_EVENT_PROGRESS, &progress);
		// Without a callback the walk goes on. A callback that returns 0 ends it early, which
		// still counts as success.
		if (callback &&
		    !callback(dive.data(), (unsigned int)dive.size(), dive.data(), fsize, userdata))
			return DC_STATUS_SUCCESS;
	}
	return DC_STATUS_SUCCESS;
}

dc_status_t mem_timesync(dc_device_t *device, const dc_datetime_t *datetime)
{
	if (datetime == nullptr)
		return DC_STATUS_INVALIDARGS;
	model_of(device).timesyncs.push_back(*datetime);
	return DC_STATUS_SUCCESS;
}

dc_status_t mem_close(dc_device_t *device)
{
	MemModel &m = model_of(device);
	m.closes++;
	return m.close_status;
}

} // namespace

const dc_device_vtable_t mem_device_vtable = {
    sizeof(mem_device_t), DC_FAMILY_NULL, mem_set_fingerprint, mem_read, mem_write, mem_dump,
    mem_foreach,	  mem_timesync,	  mem_close,
};

const dc_device_vtable_t mem_device_readonly_vtable = {
    sizeof(mem_device_t), DC_FAMILY_NULL, nullptr, mem_read, nullptr, nullptr, nullptr, nullptr, nullptr,
};

const dc_device_vtable_t mem_device_empty_vtable = {
    sizeof(mem_device_t), DC_FAMILY_NULL, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

dc_device_t *mem_device_open(dc_context_t *context, MemModel &model, MemOps ops)
{
	const dc_device_vtable_t *vtable = &mem_device_vtable;
	if (ops == MemOps::ReadOnly)
		vtable = &mem_device_readonly_vtable;
	else if (ops == MemOps::None)
		vtable = &mem_device_empty_vtable;
	// The table's size entry makes the allocation large enough for the model pointer behind the
	// base. The pointer is set just after, since the entries dereference it unchecked.
	dc_device_t *device = dc_device_allocate(context, vtable);
	if (device)
		reinterpret_cast<mem_device_t *>(device)->model = &model;
	return device;
}

MemModel &mem_device_model(dc_device_t *device)
{
	return model_of(device);
}

} // namespace dcsim
