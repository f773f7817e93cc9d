// Stand-ins of functions whose modules are not built yet (declared here, defined in standins.cpp).
// Each goes away with its stand-in when the real module lands.
#ifndef CORE_STANDINS_H
#define CORE_STANDINS_H

#include <stdint.h>

struct picture;

// Replaced by the picture store's hash table: the hash known for a picture file, "" when none;
// caller frees.
char *hashstring(const char *filename);
// Replaced by the picture store's background hashing.
void cache_picture(struct picture *picture);
// Replaced by the EXIF reader: a picture file's capture time, 0 when unknown.
int64_t picture_get_timestamp(const char *filename);
// Replaced by the EXIF reader: the position from a picture's EXIF header.
void picture_load_exif_data(struct picture *picture);
// Temporary (Bluetooth serial transport): the custom I/O table of Bluetooth connections (qt_serial_ops);
// none until the transport lands, so a Bluetooth download fails cleanly at installing it.
struct dc_custom_io_t;
struct dc_custom_io_t *qt_serial_ops_standin(void);

#endif
