#include "core/units.h"

#include <algorithm>

// lrint rounds to the nearest integer with ties to even in the default rounding mode.

unsigned long feet_to_mm(double feet)
{
	return (unsigned long)lrint(feet * 304.8);
}

double mm_to_feet(int mm)
{
	return mm * 0.00328084;
}

double m_to_mile(int m)
{
	return m / 1609.344;
}

double psi_to_bar(double psi)
{
	return psi / 14.5037738;
}

long psi_to_mbar(double psi)
{
	return lrint(psi_to_bar(psi) * 1000);
}

int to_PSI(pressure_t pressure)
{
	return (int)lrint(pressure.mbar * 0.0145037738);
}

int mbar_to_PSI(int mbar)
{
	pressure_t p = {mbar};
	return to_PSI(p);
}

double bar_to_atm(double bar)
{
	return bar / SURFACE_PRESSURE * 1000.0;
}

double mbar_to_atm(int mbar)
{
	return (double)mbar / SURFACE_PRESSURE;
}

double cuft_to_l(double cuft)
{
	return cuft * 28.3168466;
}

double ml_to_cuft(int ml)
{
	return ml / 28316.8466;
}

double grams_to_lbs(int grams)
{
	return grams / 453.6;
}

int lbs_to_grams(double lbs)
{
	return (int)lrint(lbs * 453.6);
}

double mkelvin_to_C(int mkelvin)
{
	return ((int64_t)mkelvin - ZERO_C_IN_MKELVIN) / 1000.0;
}

double mkelvin_to_F(int mkelvin)
{
	// In 64 bits: a corrupt temperature must not overflow.
	return ((int64_t)mkelvin * 9) / 5000.0 - 459.67;
}

unsigned long C_to_mkelvin(double c)
{
	return (unsigned long)(lrint(c * 1000) + ZERO_C_IN_MKELVIN);
}

unsigned long F_to_mkelvin(double f)
{
	return (unsigned long)(lrint((f - 32) * 1000 / 1.8) + ZERO_C_IN_MKELVIN);
}

double udeg_to_radians(int udeg)
{
	return (udeg * M_PI) / 180000000.0;
}

int calculate_depth_to_mbar(int depth, pressure_t surface_pressure, int salinity)
{
	int mbar = surface_pressure.mbar;
	if (!mbar)
		mbar = SURFACE_PRESSURE;
	if (!salinity)
		salinity = SEAWATER_SALINITY;
	if (salinity < 500)
		salinity += FRESHWATER_SALINITY;
	double specific_weight = salinity / 10000.0 * GRAVITY_FACTOR;
	return mbar + (int)lrint(depth / 10.0 * specific_weight);
}

int interpolate(int a, int b, long long part, long long whole)
{
	// Two depths of a damaged file may sum beyond an int.
	if (!whole)
		return (int)(((long long)a + b) / 2);
	// In double: the products may not fit an int. Unsorted times of a damaged file put part
	// outside 0..whole; the value stays between its two ends rather than leave the int range.
	double x = ((double)a * ((double)whole - part) + (double)b * part) / whole;
	return (int)lrint(std::clamp(x, (double)std::min(a, b), (double)std::max(a, b)));
}
