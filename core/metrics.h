#ifndef CORE_METRICS_H
#define CORE_METRICS_H

// Sizes of icons in the item models and the profile, derived from the default font.

#include <QFont>
#include <QFontMetrics>

struct IconMetrics {
	int sz_small = -1;
	int sz_med = -1;
	int sz_big = -1;
	int sz_pic = -1;
	int spacing = -1;
	double dpr = 1.0;
};

// The sizes for a font line height: one step of 16 pixels, at least 16.
IconMetrics icon_metrics_for_height(int height);

QFont defaultModelFont();
QFontMetrics defaultModelFontMetrics();
// Computed on first use, safely also when two threads make that first call.
const IconMetrics &defaultIconMetrics();
void updateDevicePixelRatio(double dpr);

#endif
