#ifndef DCLIB_CONTEXT_H
#define DCLIB_CONTEXT_H

#include "dclib/common.h"
#include "dclib/custom_io.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum dc_loglevel_t {
	DC_LOGLEVEL_NONE = 0,
	DC_LOGLEVEL_ERROR = 1,
	DC_LOGLEVEL_WARNING = 2,
	DC_LOGLEVEL_INFO = 3,
	DC_LOGLEVEL_DEBUG = 4,
	DC_LOGLEVEL_ALL = 5
} dc_loglevel_t;

// The message is valid only during the call.
typedef void (*dc_log_fn_t)(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
			    unsigned int line, const char *function, const char *message, void *userdata);

dc_status_t dc_context_new(dc_context_t **out);
dc_status_t dc_context_free(dc_context_t *context);
dc_status_t dc_context_set_loglevel(dc_context_t *context, dc_loglevel_t loglevel);
// A null callback switches logging off.
dc_status_t dc_context_set_logfunc(dc_context_t *context, dc_log_fn_t logfunc, void *userdata);
// Installs a transport table (not owned; it must outlive its use) and writes user_device into it.
dc_status_t dc_context_set_custom_io(dc_context_t *context, dc_custom_io_t *io,
				     dc_user_device_t *user_device);
// The table currently installed, or null.
dc_custom_io_t *_dc_context_custom_io(dc_context_t *context);

#ifdef __cplusplus
}
#endif

#endif
