#ifndef DCLIB_CONTEXT_PRIVATE_H
#define DCLIB_CONTEXT_PRIVATE_H

#include "dclib/context.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DC_ATTR_FORMAT_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define DC_ATTR_FORMAT_PRINTF(a, b)
#endif

// Library code logs through these so that every line carries its source position. The format is
// always a literal of the library; text that came from a device goes in as an argument ("%s").
#define ERROR(context, ...)                                                                                  \
	dc_context_log((context), DC_LOGLEVEL_ERROR, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define WARNING(context, ...)                                                                                \
	dc_context_log((context), DC_LOGLEVEL_WARNING, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define INFO(context, ...)                                                                                   \
	dc_context_log((context), DC_LOGLEVEL_INFO, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DEBUG(context, ...)                                                                                  \
	dc_context_log((context), DC_LOGLEVEL_DEBUG, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define HEXDUMP(context, level, prefix, data, size)                                                          \
	dc_context_hexdump((context), (level), __FILE__, __LINE__, __func__, (prefix), (data), (size))
#define SYSERROR(context, errcode)                                                                           \
	dc_context_syserror((context), DC_LOGLEVEL_ERROR, __FILE__, __LINE__, __func__, (errcode))

dc_status_t dc_context_log(dc_context_t *context, dc_loglevel_t loglevel, const char *file, unsigned int line,
			   const char *function, const char *format, ...) DC_ATTR_FORMAT_PRINTF(6, 7);
dc_status_t dc_context_syserror(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
				unsigned int line, const char *function, int errcode);
dc_status_t dc_context_hexdump(dc_context_t *context, dc_loglevel_t loglevel, const char *file,
			       unsigned int line, const char *function, const char *prefix,
			       const unsigned char *data, unsigned int size);

// Waiting. Transports and drivers sleep through dc_context_sleep, so that a test can record the
// waits instead of spending them. A null context, or one without a hook, really sleeps
// (resuming after interruptions); the result is 0, or the system error number.
typedef void (*dc_sleep_fn_t)(dc_context_t *context, unsigned int milliseconds, void *userdata);
dc_status_t dc_context_set_sleepfunc(dc_context_t *context, dc_sleep_fn_t sleepfunc, void *userdata);
int dc_context_sleep(dc_context_t *context, unsigned int milliseconds);

#ifdef __cplusplus
}
#endif

#endif
