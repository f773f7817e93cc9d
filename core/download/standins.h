// Stand-ins of functions whose modules are not built yet (declared here, defined in standins.cpp).
// Each goes away with its stand-in when the real module lands.
#ifndef CORE_DOWNLOAD_STANDINS_H
#define CORE_DOWNLOAD_STANDINS_H

#include <stdint.h>

// Temporary (Bluetooth serial transport): the custom I/O table of Bluetooth connections (qt_serial_ops);
// none until the transport lands, so a Bluetooth download fails cleanly at installing it.
struct dc_custom_io_t;
struct dc_custom_io_t *qt_serial_ops_standin(void);

#endif
