// The colour table of the profile, kept below the models since the plot data model colours its
// rows too: every colour the profile paints, each in a screen and a greyscale (print) form, and
// the colours derived from SAC and gas density.
#ifndef QT_MODELS_PROFILECOLORS_H
#define QT_MODELS_PROFILECOLORS_H

#include <QColor>
#include <QMap>
#include <QVector>

// The order is relied on: SAC_1..SAC_9 and VELO_STABLE..VELO_CRAZY are indexed by a step added to
// their first member. The fixed underlying type keeps an index computed from bad data a plain int.
enum color_indice_t : int {
	SAC_1,
	SAC_2,
	SAC_3,
	SAC_4,
	SAC_5,
	SAC_6,
	SAC_7,
	SAC_8,
	SAC_9,
	VELO_STABLE,
	VELO_SLOW,
	VELO_MODERATE,
	VELO_FAST,
	VELO_CRAZY,
	PO2,
	PO2_ALERT,
	PN2,
	PN2_ALERT,
	PHE,
	PHE_ALERT,
	O2SETPOINT,
	CCRSENSOR1,
	CCRSENSOR2,
	CCRSENSOR3,
	PP_LINES,
	TEXT_BACKGROUND,
	ALERT_BG,
	ALERT_FG,
	EVENTS,
	SAMPLE_DEEP,
	SAMPLE_SHALLOW,
	SMOOTHED,
	MINUTE,
	TIME_GRID,
	TIME_TEXT,
	DEPTH_GRID,
	MEAN_DEPTH,
	HR_TEXT,
	HR_PLOT,
	HR_AXIS,
	DEPTH_TOP,
	DEPTH_BOTTOM,
	TEMP_TEXT,
	TEMP_PLOT,
	SAC_DEFAULT,
	BOUNDING_BOX,
	PRESSURE_TEXT,
	BACKGROUND,
	BACKGROUND_TRANS,
	CEILING_SHALLOW,
	CEILING_DEEP,
	CALC_CEILING_SHALLOW,
	CALC_CEILING_DEEP,
	TISSUE_PERCENTAGE,
	GF_LINE,
	AMB_PRESSURE_LINE
};

// Element 0 is the screen colour, element 1 the greyscale one. Empty until fill_profile_color().
extern QMap<color_indice_t, QVector<QColor>> profile_color;

void fill_profile_color();
// Opaque black for an index outside the filled table.
QColor getColor(const color_indice_t i, bool isGrayscale = false);
// One of SAC_1..SAC_9 by how far a rate (ml/min) lies from the dive's average, 2000 ml/min a step.
QColor getSacColor(int sac, int avg_sac);
// A hue from cyan (no density) to red (8 g/l), wrapping beyond.
QColor getPressureColor(double density);

#endif
