#ifndef CORE_VERSION_H
#define CORE_VERSION_H

#ifdef __cplusplus
extern "C" {
#endif

const char *tolvenmark_version(void);
// major.minor.patch
const char *tolvenmark_git_version(void);
// major.minor.patch.build
const char *tolvenmark_canonical_version(void);
// major.minor.patch of the mobile edition
const char *tolvenmark_mobile_version(void);

#ifdef __cplusplus
}
#endif

#endif
