/*
 * Derives icon sizes from the default font's height and caches them under a lock, together with
 * the pixel ratio.
 */
#include "core/metrics.h"

#include <mutex>

static IconMetrics dfltIconMetrics;
static std::mutex metricsLock;

IconMetrics icon_metrics_for_height(int height)
{
	IconMetrics m;
	// Rounds to the nearest multiple of 16: height 23 gives 16, height 24 gives 32.
	int s = ((height + 8) / 16) * 16;
	if (s < 16)
		s = 16;
	m.sz_small = s;
	m.sz_med = s + s / 2;
	m.sz_big = 2 * s;
	m.sz_pic = 8 * s;
	m.spacing = s / 8;
	return m;
}

QFont defaultModelFont()
{
	return QFont();
}

QFontMetrics defaultModelFontMetrics()
{
	return QFontMetrics(defaultModelFont());
}

const IconMetrics &defaultIconMetrics()
{
	std::lock_guard<std::mutex> guard(metricsLock);
	if (dfltIconMetrics.sz_small == -1) {
		IconMetrics m = icon_metrics_for_height(defaultModelFontMetrics().height());
		// The ratio may have been set before the sizes were first computed.
		m.dpr = dfltIconMetrics.dpr;
		dfltIconMetrics = m;
	}
	return dfltIconMetrics;
}

void updateDevicePixelRatio(double dpr)
{
	std::lock_guard<std::mutex> guard(metricsLock);
	dfltIconMetrics.dpr = dpr;
}
