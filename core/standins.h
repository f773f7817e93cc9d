// Declarations of temporary definitions in standins.cpp; each goes away with its stand-in when
// the real module lands (then include that module's header instead).
#ifndef CORE_STANDINS_H
#define CORE_STANDINS_H

// Real modules that replaced stand-ins; included here so that existing callers keep compiling.
#include "core/qthelper-dates.h"
#include "core/qthelper-files.h"
#include "core/qthelper-gps.h"
#include "core/qthelper-net.h"

// Temporary (picture store): the hash known for a picture file, "" when none; caller frees.
char *hashstring(const char *filename);
// Temporary (picture store): the hash file path and the picture folder; caller frees.
char *hashfile_name_string(void);
char *picturedir_string(void);
// Temporary (picture store): background hashing, EXIF capture time (0 unknown) and position.
struct picture;
void cache_picture(struct picture *picture);
long picture_get_timestamp(const char *filename);
void picture_load_exif_data(struct picture *picture);
// Temporary (picture store): the local copy named by the picture's hash exists and has that hash.
bool picture_exists(struct picture *picture);
// Temporary (picture store): stores data as the local copy named by the hash and the extension.
void savePictureLocal(struct picture *picture, const unsigned char *data, int len);
// Temporary (Bluetooth serial transport): the custom I/O table of Bluetooth connections (qt_serial_ops);
// none until the transport lands, so a Bluetooth download fails cleanly at installing it.
struct dc_custom_io_t;
struct dc_custom_io_t *qt_serial_ops_standin(void);

#endif
