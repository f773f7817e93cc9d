#ifndef DCLIB_ITERATOR_H
#define DCLIB_ITERATOR_H

#include "dclib/common.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_iterator_t dc_iterator_t;

// Stores the next item into *item; DC_STATUS_DONE when there is none.
dc_status_t dc_iterator_next(dc_iterator_t *iterator, void *item);
dc_status_t dc_iterator_free(dc_iterator_t *iterator);

#ifdef __cplusplus
}
#endif

#endif
