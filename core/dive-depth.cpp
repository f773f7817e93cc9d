// Depth and pressure in the water of a dive.
#include "core/dive.h"

int depth_to_mbar(int depth, const struct dive *dive)
{
	pressure_t surface = {0};
	int salinity = 0;
	if (dive) {
		surface = dive->surface_pressure;
		salinity = dive->salinity;
	}
	return calculate_depth_to_mbar(depth, surface, salinity);
}

double depth_to_bar(int depth, const struct dive *dive)
{
	return depth_to_mbar(depth, dive) / 1000.0;
}

double depth_to_atm(int depth, const struct dive *dive)
{
	return mbar_to_atm(depth_to_mbar(depth, dive));
}

int rel_mbar_to_depth(int mbar, const struct dive *dive)
{
	// Salinity is in grams per 10 litres, so 10300 gives 1.03 kg per litre; 0 or a null dive keeps
	// sea water.
	double specific_weight = SEAWATER_SPECIFIC_WEIGHT;
	if (dive && dive->dc.salinity)
		specific_weight = dive->dc.salinity / 10000.0 * GRAVITY_FACTOR;
	// whole centimetres
	return (int)(10 * lrint(mbar / specific_weight));
}

// Takes an absolute pressure: with 1000 mbar at the surface, 2000 mbar leaves 1000 mbar of water
// to convert.
int mbar_to_depth(int mbar, const struct dive *dive)
{
	return rel_mbar_to_depth(mbar - get_surface_pressure_in_mbar(dive, true), dive);
}

// A null dive counts like one without a recorded pressure: 0, or SURFACE_PRESSURE when non_null is
// set.
int get_surface_pressure_in_mbar(const struct dive *dive, bool non_null)
{
	int mbar = dive ? dive->surface_pressure.mbar : 0;
	if (!mbar && non_null)
		mbar = SURFACE_PRESSURE;
	return mbar;
}
