#ifndef DCLIB_IRDA_H
#define DCLIB_IRDA_H

#include "dclib/common.h"
#include "dclib/context.h"

#include <stddef.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct dc_irda_t {
	dc_context_t *context;
	int fd;
	int timeout; // milliseconds; negative waits without limit, 0 returns at once
} dc_irda_t;

// Called once per device found; name is the device's nickname, always terminated.
typedef void (*dc_irda_callback_t)(unsigned int address, const char *name, unsigned int charset,
				   unsigned int hints, void *userdata);

dc_status_t dc_irda_open(dc_irda_t **out, dc_context_t *context);
dc_status_t dc_irda_close(dc_irda_t *device);
dc_status_t dc_irda_set_timeout(dc_irda_t *device, int timeout);
dc_status_t dc_irda_discover(dc_irda_t *device, dc_irda_callback_t callback, void *userdata);
dc_status_t dc_irda_connect_name(dc_irda_t *device, unsigned int address, const char *name);
dc_status_t dc_irda_connect_lsap(dc_irda_t *device, unsigned int address, unsigned int lsap);
dc_status_t dc_irda_get_available(dc_irda_t *device, size_t *available);
dc_status_t dc_irda_read(dc_irda_t *device, void *data, size_t size, size_t *actual);
dc_status_t dc_irda_write(dc_irda_t *device, const void *data, size_t size, size_t *actual);

// The socket calls that only an IrDA stack can answer. Tests replace them to run the transport
// over a socket pair; everything else (waits, receives, sends, FIONREAD) stays real.
typedef struct dc_irda_syscalls_t {
	int (*socket)(int domain, int type, int protocol);
	int (*getsockopt)(int fd, int level, int optname, void *optval, socklen_t *optlen);
	int (*connect)(int fd, const struct sockaddr *address, socklen_t length);
} dc_irda_syscalls_t;

// Test only: installs calls (copied); null restores the system's.
void dc_irda_set_syscalls(const dc_irda_syscalls_t *calls);

#ifdef __cplusplus
}
#endif

#endif
