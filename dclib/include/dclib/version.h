#ifndef DCLIB_VERSION_H
#define DCLIB_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

#define DC_VERSION "0.1.0"
#define DC_VERSION_MAJOR 0
#define DC_VERSION_MINOR 1
#define DC_VERSION_MICRO 0

typedef struct dc_version_t {
	unsigned int major;
	unsigned int minor;
	unsigned int micro;
} dc_version_t;

const char *dc_version(dc_version_t *version);

#ifdef __cplusplus
}
#endif

#endif
