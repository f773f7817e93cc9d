/*
 * Fills one table with a screen and a greyscale colour per enumerator and answers lookups from it.
 * fill_profile_color has to run before getColor or getSacColor, which otherwise give black.
 * getSacColor picks an enumerator by arithmetic and goes through getColor, while getPressureColor
 * computes its hue without the table.
 */
#include "qt-models/profilecolors.h"

#include <QtGlobal>

QMap<color_indice_t, QVector<QColor>> profile_color;

namespace
{

void set(color_indice_t i, const QColor &normal, const QColor &grey)
{
	// Assigning replaces an earlier pair, so filling the table again is harmless. The order
	// matters: getColor takes element 0 for the screen and element 1 for greyscale.
	profile_color[i] = {normal, grey};
}

// Components run from 0 to 1, alpha last.
QColor rgba(double r, double g, double b, double a)
{
	return QColor::fromRgbF(r, g, b, a);
}

} // namespace

// Every enumerator needs an entry here, since getColor takes the number of entries as its upper
// bound. With one left out, the last enumerator would fall outside that bound and come out black
// too.
void fill_profile_color()
{
	// Translucent black, so what lies beneath still shows through: three quarters opaque here, one
	// quarter for the grid.
	const QColor greyText = rgba(0, 0, 0, 0.75);
	const QColor greyGrid = rgba(0, 0, 0, 0.25);
	set(SAC_1, rgba(0, 0.4, 0.2, 1), greyText);
	set(SAC_2, rgba(0.2, 0.6, 0.2, 1), greyText);
	set(SAC_3, rgba(0.4, 0.8, 0.2, 1), greyText);
	set(SAC_4, rgba(0.6, 0.8, 0.2, 1), greyText);
	set(SAC_5, rgba(0.8, 0.8, 0.2, 1), greyText);
	set(SAC_6, rgba(0.8, 0.6, 0.2, 1), greyText);
	set(SAC_7, rgba(0.8, 0.4, 0.2, 1), greyText);
	set(SAC_8, rgba(0.9, 0.3, 0.2, 1), greyText);
	set(SAC_9, rgba(1, 0.2, 0.2, 1), greyText);
	set(VELO_STABLE, rgba(0, 0.4, 0, 1), greyText);
	set(VELO_SLOW, rgba(0.4, 0.8, 0, 1), greyText);
	set(VELO_MODERATE, rgba(0.8, 0.8, 0, 1), greyText);
	set(VELO_FAST, rgba(0.8, 0.5, 0, 1), greyText);
	set(VELO_CRAZY, rgba(1, 0, 0, 1), greyText);
	set(PO2, rgba(0.2, 0.6, 0.2, 1), greyText);
	set(PO2_ALERT, rgba(1, 0, 0, 1), greyText);
	set(PN2, rgba(0, 0, 0, 0.75), greyText);
	set(PN2_ALERT, rgba(1, 0, 0, 1), greyText);
	set(PHE, rgba(0.5, 0.2, 0.1, 1), greyText);
	set(PHE_ALERT, rgba(1, 0, 0, 1), greyText);
	set(O2SETPOINT, rgba(1, 0, 0, 1), greyText);
	set(CCRSENSOR1, rgba(0.3, 0.3, 0.3, 0.5), greyText);
	set(CCRSENSOR2, rgba(0.2, 0.2, 0.9, 0.75), greyText);
	set(CCRSENSOR3, rgba(0.5, 0.2, 0.1, 1), greyText);
	set(PP_LINES, rgba(0, 0, 0, 0.25), greyText);
	set(TEXT_BACKGROUND, rgba(0.95, 0.95, 0.95, 0.9), rgba(1, 1, 1, 1));
	set(ALERT_BG, rgba(1, 1, 0.1, 0.9), greyText);
	set(ALERT_FG, rgba(0, 0, 0, 0.75), rgba(1, 1, 1, 1));
	set(EVENTS, rgba(1, 0.2, 0.2, 1), greyText);
	// The depth labels stand on the depth fill, whose deep end is a mid blue: they are dark enough
	// to read there (the light red of the shallow ones read at 2:1).
	set(SAMPLE_DEEP, QColor(0x66, 0, 0), rgba(0, 0, 0, 1));
	set(SAMPLE_SHALLOW, QColor(0x5c, 0, 0x40), greyText);
	set(SMOOTHED, rgba(1, 0.2, 0.2, 0.25), greyText);
	set(MINUTE, rgba(0.7, 0.2, 0.7, 0.1), greyText);
	set(TIME_GRID, rgba(1, 1, 1, 1), greyGrid);
	// the dive computer's name under the profile: a darker green than 0.5 reads on the background
	set(TIME_TEXT, rgba(0.1, 0.4, 0.1, 1), rgba(0, 0, 0, 1));
	set(DEPTH_GRID, rgba(1, 1, 1, 1), greyGrid);
	set(MEAN_DEPTH, rgba(1, 0.2, 0.2, 0.5), greyText);
	set(HR_TEXT, rgba(1, 0.2, 0.2, 0.5), greyText);
	set(HR_PLOT, rgba(1, 0.2, 0.2, 0.5), greyText);
	set(HR_AXIS, rgba(0.5, 0.5, 0.5, 0.25), rgba(0.5, 0.5, 0.5, 0.25));
	set(DEPTH_TOP, rgba(0.9, 0.9, 0.9, 0.5), rgba(1, 1, 1, 0.5));
	set(DEPTH_BOTTOM, rgba(0.2, 0.2, 0.8, 0.5), greyGrid);
	set(TEMP_TEXT, rgba(0.2, 0.2, 0.7, 1), greyText);
	set(TEMP_PLOT, rgba(0.2, 0.2, 0.9, 0.75), greyText);
	set(SAC_DEFAULT, rgba(1, 1, 1, 1), greyText);
	set(BOUNDING_BOX, rgba(1, 1, 1, 1), greyText);
	set(PRESSURE_TEXT, rgba(0.2, 0.4, 0.2, 1), greyText);
	set(BACKGROUND, rgba(0.95, 0.95, 0.9, 1), rgba(1, 1, 1, 1));
	set(BACKGROUND_TRANS, rgba(0.95, 0.95, 0.9, 0.5), rgba(1, 1, 1, 0.5));
	set(CEILING_SHALLOW, rgba(1, 0.2, 0.2, 0.25), greyGrid);
	set(CEILING_DEEP, rgba(1, 0, 0, 0.5), greyGrid);
	set(CALC_CEILING_SHALLOW, rgba(0, 0.4, 0.2, 0.25), greyGrid);
	set(CALC_CEILING_DEEP, rgba(0.2, 0.6, 0.2, 0.25), greyGrid);
	set(TISSUE_PERCENTAGE, rgba(0.2, 0.2, 0.7, 1), greyText);
	set(GF_LINE, rgba(0, 0, 0, 1), greyText);
	set(AMB_PRESSURE_LINE, rgba(0.3, 0.3, 0.3, 0.5), greyText);
}

QColor getColor(const color_indice_t i, bool isGrayscale)
{
	// The keys run from 0 without gaps, so the count is one past the last valid index.
	if (i < 0 || i >= profile_color.count())
		return QColor(Qt::black);
	return profile_color.value(i).value(isGrayscale ? 1 : 0, QColor(Qt::black));
}

// A rate within about 1000 ml/min of the average lands on SAC_4: equal rates give 7000 / 2000 = 3.
// With 20000 against 15000 the step is 12000 / 2000 = 6, hence SAC_7.
QColor getSacColor(int sac, int avg_sac)
{
	// In 64 bits: rates from a damaged log must not overflow the difference.
	long long step = ((long long)sac - avg_sac + 7000) / 2000;
	// Clamped so that an extreme rate stays at SAC_1 or SAC_9 and does not run on into the VELO
	// colours. A rate 10000 below the average gives -1, which becomes 0.
	step = qBound(0LL, step, 8LL);
	return getColor(color_indice_t(SAC_1 + step), false);
}

QColor getPressureColor(double density)
{
	// The hue falls by 22.5 degrees per g/l: 0 gives 180, 4 gives 90, 8 gives 0. The range test
	// that follows is written negated so that it catches NaN as well.
	double h = 180.0 - 180.0 * density / 8.0;
	// A density no gas reaches would make the truncation below undefined.
	if (!(h > -1e9 && h < 1e9))
		h = 0.0;
	int hue = (int)h;
	// The remainder keeps its sign in C++, and fromHsv needs a hue from 0 to 359. A density of 10
	// gives -45, which becomes 315.
	hue %= 360;
	if (hue < 0)
		hue += 360;
	return QColor::fromHsv(hue, 255, 255, 255);
}
