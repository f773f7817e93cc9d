/*
 * Forwards the public iterator calls to the iterator's own table, refusing a record whose slot is
 * missing.
 */
#include "dclib/iterator.h"

#include "iterator-private.h"

extern "C" dc_status_t dc_iterator_next(dc_iterator_t *iterator, void *item)
{
	if (iterator == nullptr || iterator->vtable == nullptr || iterator->vtable->next == nullptr)
		return DC_STATUS_UNSUPPORTED;
	if (item == nullptr)
		return DC_STATUS_INVALIDARGS;
	return iterator->vtable->next(iterator, item);
}

extern "C" dc_status_t dc_iterator_free(dc_iterator_t *iterator)
{
	// Freeing null counts as success, so cleanup paths need no check of their own.
	if (iterator == nullptr)
		return DC_STATUS_SUCCESS;
	if (iterator->vtable == nullptr || iterator->vtable->free == nullptr)
		return DC_STATUS_UNSUPPORTED;
	return iterator->vtable->free(iterator);
}
