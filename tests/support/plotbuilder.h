#ifndef TESTS_SUPPORT_PLOTBUILDER_H
#define TESTS_SUPPORT_PLOTBUILDER_H

// Plot data for profile tests, computed by the core from a few sample rows:
//
//   TestPlot plot({{0, 0}, {60, 10000, 293150, 200000}, {600, 10000}, {660, 0}});
//   model.setDive(plot.dive, plot.info);
//
// The entries are a copy the object owns, so several plots can live side by side.
#include <vector>

#include "core/profile.h"

struct dive;

// One sample: seconds, mm, mK (0: none) and the first cylinder's pressure in mbar (0: none).
struct PlotRow {
	int time;
	int depth;
	int temperature = 0;
	int pressure = 0;
};

class TestPlot
{
      public:
	explicit TestPlot(const std::vector<PlotRow> &rows);
	~TestPlot();
	TestPlot(const TestPlot &) = delete;
	TestPlot &operator=(const TestPlot &) = delete;

	struct dive *dive;
	struct plot_info info;
	std::vector<struct plot_data> entries;
};

#endif
