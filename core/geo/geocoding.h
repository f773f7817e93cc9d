#ifndef CORE_GEO_GEOCODING_H
#define CORE_GEO_GEOCODING_H

// Reverse geocoding: asks a Nominatim-style web service for the country of a position and notes
// it in a dive site. The service's scheme and host come from the settings store, key
// "geocoding/service_url".

#include "core/units.h"

#include <QString>
#include <stdint.h>

// Used when the settings store names no service.
extern const char *const default_geocoding_service_url;
// The service address in use: the setting, else the default.
QString geocoding_service_url();

// Blocks (in a nested event loop) for at most 10 seconds; a time-out, a network error or an
// answer that is not JSON leaves the site unchanged.
void reverseGeoLookup(degrees_t latitude, degrees_t longitude, uint32_t uuid);
// The same with a time limit of timeout_ms. Returns 0 when a note was written or the answer was
// read but no site has that uuid, -1 on any failure.
int reverse_geo_lookup(degrees_t latitude, degrees_t longitude, uint32_t uuid, int timeout_ms);

#endif
