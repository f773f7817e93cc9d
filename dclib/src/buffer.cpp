/*
 * Growable byte buffer whose content may sit anywhere inside its block, so bytes can be added at
 * either end. The content is the window of size bytes starting at offset, and offset + size stays
 * within capacity. Append and resize ask expand_append for room behind the window, prepend asks
 * expand_prepend for room in front; each first uses free space, then shifts the content, and
 * allocates only as a last resort. Calls returning int give 1 on success and 0 on failure, and a
 * failed call leaves the content as it was.
 */
#include "dclib/buffer.h"

#include <cstdlib>
#include <cstring>

struct dc_buffer_t {
	unsigned char *data;
	size_t capacity;
	size_t offset;
	size_t size;
};

namespace
{

// Doubles until needed fits, so a run of small appends rarely copies: from 100 with 350 needed it
// goes 200, 400. A buffer without storage starts at needed, and where doubling would overflow
// size_t, needed itself is returned.
size_t grown_capacity(const dc_buffer_t *buffer, size_t needed)
{
	size_t capacity = buffer->capacity ? buffer->capacity : needed;
	while (capacity < needed) {
		if (capacity > ((size_t)-1) / 2)
			return needed;
		capacity *= 2;
	}
	return capacity;
}

// Room for n bytes in total after the offset.
bool expand_append(dc_buffer_t *buffer, size_t n)
{
	if (buffer->capacity - buffer->offset >= n)
		return true;
	if (buffer->capacity < n) {
		size_t capacity = grown_capacity(buffer, n);
		auto *data = static_cast<unsigned char *>(malloc(capacity));
		if (data == nullptr)
			return false;
		if (buffer->size)
			memcpy(data, buffer->data + buffer->offset, buffer->size);
		free(buffer->data);
		buffer->data = data;
		buffer->capacity = capacity;
	} else {
		// The block is large enough but the content sits too far back. With capacity 16, offset 10
		// and size 4, a total of 8 exceeds the 6 bytes after the offset, so the content slides to
		// the front.
		memmove(buffer->data, buffer->data + buffer->offset, buffer->size);
	}
	buffer->offset = 0;
	return true;
}

// Room for n bytes in total ending where the content ends.
bool expand_prepend(dc_buffer_t *buffer, size_t n)
{
	if (buffer->offset + buffer->size >= n)
		return true;
	if (buffer->capacity >= n) {
		// All free space goes in front of the content: capacity 16 and size 4 give offset 12.
		size_t offset = buffer->capacity - buffer->size;
		memmove(buffer->data + offset, buffer->data + buffer->offset, buffer->size);
		buffer->offset = offset;
	} else {
		size_t capacity = grown_capacity(buffer, n);
		auto *data = static_cast<unsigned char *>(malloc(capacity));
		if (data == nullptr)
			return false;
		size_t offset = capacity - buffer->size;
		if (buffer->size)
			memcpy(data + offset, buffer->data + buffer->offset, buffer->size);
		free(buffer->data);
		buffer->data = data;
		buffer->capacity = capacity;
		buffer->offset = offset;
	}
	return true;
}

} // namespace

extern "C" dc_buffer_t *dc_buffer_new(size_t capacity)
{
	auto *buffer = static_cast<dc_buffer_t *>(malloc(sizeof(dc_buffer_t)));
	if (buffer == nullptr)
		return nullptr;
	buffer->data = nullptr;
	if (capacity) {
		buffer->data = static_cast<unsigned char *>(malloc(capacity));
		if (buffer->data == nullptr) {
			free(buffer);
			return nullptr;
		}
	}
	buffer->capacity = capacity;
	buffer->offset = 0;
	buffer->size = 0;
	return buffer;
}

extern "C" void dc_buffer_free(dc_buffer_t *buffer)
{
	if (buffer == nullptr)
		return;
	free(buffer->data);
	free(buffer);
}

extern "C" int dc_buffer_clear(dc_buffer_t *buffer)
{
	if (buffer == nullptr)
		return 0;
	buffer->offset = 0;
	buffer->size = 0;
	return 1;
}

extern "C" int dc_buffer_reserve(dc_buffer_t *buffer, size_t capacity)
{
	if (buffer == nullptr)
		return 0;
	if (buffer->capacity >= capacity)
		return 1;
	// On failure realloc keeps the old block, so data is replaced only after the check.
	auto *data = static_cast<unsigned char *>(realloc(buffer->data, capacity));
	if (data == nullptr)
		return 0;
	buffer->data = data;
	buffer->capacity = capacity;
	return 1;
}

extern "C" int dc_buffer_resize(dc_buffer_t *buffer, size_t size)
{
	if (buffer == nullptr || !expand_append(buffer, size))
		return 0;
	if (size > buffer->size)
		memset(buffer->data + buffer->offset + buffer->size, 0, size - buffer->size);
	buffer->size = size;
	return 1;
}

extern "C" int dc_buffer_append(dc_buffer_t *buffer, const unsigned char *data, size_t size)
{
	if (buffer == nullptr || size > ((size_t)-1) - buffer->size)
		return 0;
	if (size && data == nullptr)
		return 0;
	if (!expand_append(buffer, buffer->size + size))
		return 0;
	if (size)
		memcpy(buffer->data + buffer->offset + buffer->size, data, size);
	buffer->size += size;
	return 1;
}

extern "C" int dc_buffer_prepend(dc_buffer_t *buffer, const unsigned char *data, size_t size)
{
	if (buffer == nullptr || size > ((size_t)-1) - buffer->size)
		return 0;
	if (size && data == nullptr)
		return 0;
	if (!expand_prepend(buffer, buffer->size + size))
		return 0;
	if (size)
		memcpy(buffer->data + buffer->offset - size, data, size);
	buffer->offset -= size;
	buffer->size += size;
	return 1;
}

// The range is relative to the current content and no bytes move: slicing 3 bytes at 4 out of 10
// advances offset by 4, and the space in front serves later prepends.
extern "C" int dc_buffer_slice(dc_buffer_t *buffer, size_t offset, size_t size)
{
	if (buffer == nullptr || offset > buffer->size || size > buffer->size - offset)
		return 0;
	buffer->offset += offset;
	buffer->size = size;
	return 1;
}

extern "C" size_t dc_buffer_get_size(dc_buffer_t *buffer)
{
	return buffer ? buffer->size : 0;
}

extern "C" unsigned char *dc_buffer_get_data(dc_buffer_t *buffer)
{
	if (buffer == nullptr || buffer->size == 0)
		return nullptr;
	return buffer->data + buffer->offset;
}
