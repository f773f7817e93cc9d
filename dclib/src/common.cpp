/*
 * Keeps the first error reported; later ones leave the status unchanged.
 */
#include "dclib/common.h"

#include <cassert>

extern "C" void dc_status_set_error(dc_status_t *status, dc_status_t error)
{
	assert(status != ((void *)0));
	if (*status == DC_STATUS_SUCCESS)
		*status = error;
}
