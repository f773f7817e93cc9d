#ifndef DCLIB_DESCRIPTOR_H
#define DCLIB_DESCRIPTOR_H

#include "dclib/common.h"
#include "dclib/iterator.h"

#ifdef __cplusplus
extern "C" {
#endif

// One row of the built-in table of supported dive computers; rows are constant and never freed.
typedef struct dc_descriptor_t dc_descriptor_t;

// Walks the table in order; each item is a const dc_descriptor_t *.
dc_status_t dc_descriptor_iterator(dc_iterator_t **out);
// A record for a computer outside the table (texts copied); release it with dc_descriptor_free.
dc_descriptor_t *dc_descriptor_new(const char *vendor, const char *product, dc_family_t type,
				   unsigned int model);
void dc_descriptor_free(dc_descriptor_t *descriptor);
const char *dc_descriptor_get_vendor(const dc_descriptor_t *descriptor);
const char *dc_descriptor_get_product(const dc_descriptor_t *descriptor);
dc_family_t dc_descriptor_get_type(const dc_descriptor_t *descriptor);
unsigned int dc_descriptor_get_model(const dc_descriptor_t *descriptor);
unsigned int dc_descriptor_get_serial(const dc_descriptor_t *descriptor);
dc_transport_t dc_descriptor_get_transport(const dc_descriptor_t *descriptor);

#ifdef __cplusplus
}
#endif

#endif
