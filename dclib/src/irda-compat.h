#ifndef DCLIB_IRDA_COMPAT_H
#define DCLIB_IRDA_COMPAT_H

// The few IrDA socket definitions the transport needs, with the Linux kernel's ABI values. Current
// systems ship no IrDA header (and their kernels no IrDA sockets); the transport still builds and
// reports the missing address family at run time.
#include <stdint.h>
#include <sys/socket.h>

#ifndef AF_IRDA
#define AF_IRDA 23
#endif

#ifndef SOL_IRLMP
#define SOL_IRLMP 266
#endif

#ifndef IRLMP_ENUMDEVICES
#define IRLMP_ENUMDEVICES 1
#endif

#define DC_IRDA_NICKNAME_SIZE 22
// Entries one enumeration query asks for.
#define DC_IRDA_MAX_DEVICES 16
#define DC_IRDA_SERVICE_NAME_SIZE 25

#ifdef __cplusplus
extern "C" {
#endif

struct sockaddr_irda {
	sa_family_t sir_family;
	uint8_t sir_lsap_sel;
	uint32_t sir_addr;
	char sir_name[DC_IRDA_SERVICE_NAME_SIZE];
};

// One entry of the stack's device enumeration.
struct irda_device_info {
	uint32_t saddr;
	uint32_t daddr;
	char info[DC_IRDA_NICKNAME_SIZE]; // nickname, not always terminated
	uint8_t charset;
	uint8_t hints[2];
};

struct irda_device_list {
	uint32_t len;
	struct irda_device_info dev[1];
};

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(struct sockaddr_irda) == 36, "kernel ABI");
static_assert(sizeof(struct irda_device_info) == 36, "kernel ABI");
#endif

#endif
