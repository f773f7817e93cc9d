/*
 * Turns sample rows into a dive with one cylinder's pressures, lets the core fix it up and compute
 * its plot, and keeps both for the object's lifetime.
 */
#include "support/plotbuilder.h"

#include <cstdlib>

#include "core/dive.h"
#include "core/fixup.h"

TestPlot::TestPlot(const std::vector<PlotRow> &rows) : dive(alloc_dive())
{
	struct divecomputer *dc = &dive->dc;
	dc->surface_pressure.mbar = 1013;
	dc->model = strdup("Test computer");
	int first_pressure = 0, last_pressure = 0;
	for (const PlotRow &row : rows) {
		struct sample *s = prepare_sample(dc);
		s->time.seconds = row.time;
		s->depth.mm = row.depth;
		s->temperature.mkelvin = row.temperature;
		if (row.pressure) {
			s->pressure[0].mbar = row.pressure;
			s->sensor[0] = 0;
			if (!first_pressure)
				first_pressure = row.pressure;
			last_pressure = row.pressure;
		}
		finish_sample(dc);
	}
	cylinder_t *cyl = dive->cylinder;
	cyl->type.size.mliter = 12000;
	cyl->type.workingpressure.mbar = 232000;
	// These are the first and last non-zero readings: rows with pressures 0, 200000, 0, 150000
	// give 200000 and 150000.
	cyl->start.mbar = first_pressure;
	cyl->end.mbar = last_pressure;
	fixup_dive(dive);

	info = calculate_max_limits_new(dive, dc);
	create_plot_info_new(dive, dc, &info, false, nullptr);
	// info.entry is then pointed at this copy, so entries must not be resized while info is in
	// use.
	entries.assign(info.entry, info.entry + info.nr);
	info.entry = entries.empty() ? nullptr : entries.data();
}

TestPlot::~TestPlot()
{
	clear_dive(dive);
	free(dive);
}
