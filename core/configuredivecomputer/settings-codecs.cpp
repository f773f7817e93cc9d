#include "core/configuredivecomputer/settings-codecs.h"

#include "core/configuredivecomputer/devicedetails.h"

// Placeholders until the family codecs land: every call refuses as unsupported.
#define PLACEHOLDER(name)                                                                                    \
	dc_status_t name(dc_device_t *, DeviceDetails *, dc_event_callback_t, void *)                        \
	{                                                                                                    \
		return DC_STATUS_UNSUPPORTED;                                                                \
	}
PLACEHOLDER(read_ostc_settings)
PLACEHOLDER(write_ostc_settings)
PLACEHOLDER(read_ostc3_settings)
PLACEHOLDER(write_ostc3_settings)
PLACEHOLDER(read_ostc4_settings)
PLACEHOLDER(write_ostc4_settings)
PLACEHOLDER(read_suunto_vyper_settings)
PLACEHOLDER(write_suunto_vyper_settings)

unsigned int read_ostc_cf(const unsigned char[], int)
{
	return 0;
}

void write_ostc_cf(unsigned char[], int, int, unsigned int) {}

QString settings_write_problem(const DeviceDetails *, dc_family_t)
{
	return QString();
}
