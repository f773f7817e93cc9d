// Stand-ins of functions whose modules are not built yet; each goes when its real module lands.
// Check here before adding a name.
#include "core/standins.h"

#include <string.h>

// Temporary (picture store): no hashes are known until the picture store lands.
char *hashstring(const char *)
{
	return strdup("");
}

// Temporary (picture store): hashing in the background; nothing to cache without the store.
void cache_picture(struct picture *) {}

// Temporary (picture store): the EXIF capture time of a picture file; 0 means unknown.
int64_t picture_get_timestamp(const char *)
{
	return 0;
}

// Temporary (picture store): the position from a picture's EXIF header; none known yet.
void picture_load_exif_data(struct picture *) {}

// Temporary (Bluetooth serial transport): no table yet.
struct dc_custom_io_t *qt_serial_ops_standin(void)
{
	return nullptr;
}
