#ifndef VERSION_H
#define VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

const char *tolvenmark_version(void);

#ifdef __cplusplus
}
#endif

#endif
