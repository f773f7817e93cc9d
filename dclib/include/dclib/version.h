#ifndef DCLIB_VERSION_H
#define DCLIB_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

#define DC_VERSION_MAJOR 0
#define DC_VERSION_MINOR 6
#define DC_VERSION_MICRO 0

typedef struct dc_version_t {
	unsigned int major;
	unsigned int minor;
	unsigned int micro;
} dc_version_t;

// Fills *version when given; returns the constant version text.
const char *dc_version(dc_version_t *version);
// Non-zero when this library is at least the given version.
int dc_version_check(unsigned int major, unsigned int minor, unsigned int micro);

#ifdef __cplusplus
}
#endif

#endif
