// Stand-ins of functions whose modules are not built yet; each goes when its real module lands.
// Check here before adding a name.
#include "core/download/standins.h"

// Temporary (Bluetooth serial transport): no table yet.
struct dc_custom_io_t *qt_serial_ops_standin(void)
{
	return nullptr;
}
