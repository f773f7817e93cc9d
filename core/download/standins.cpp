// Stand-ins of functions whose modules are not built yet; each goes when its real module lands.
// Check here before adding a name.
#include "core/download/standins.h"

#include "core/gettext.h"

// Temporary (Bluetooth serial transport): no table yet.
struct dc_custom_io_t *qt_serial_ops_standin(void)
{
	return nullptr;
}

// Temporary (Uemis downloader): nothing is downloaded yet.
const char *do_uemis_import(struct dc_user_device_t *)
{
	return trGettext("No dives to download.");
}
