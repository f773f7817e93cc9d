/*
 * Routes the public iterator calls to a concrete iterator through a table of function pointers
 * held at the start of its record.
 */
#ifndef DCLIB_ITERATOR_PRIVATE_H
#define DCLIB_ITERATOR_PRIVATE_H

#include "dclib/iterator.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_iterator_vtable_t {
	dc_status_t (*free)(dc_iterator_t *iterator);
	dc_status_t (*next)(dc_iterator_t *iterator, void *item);
} dc_iterator_vtable_t;

// Every iterator record begins with this.
struct dc_iterator_t {
	const dc_iterator_vtable_t *vtable;
};

#ifdef __cplusplus
}
#endif

#endif
