/*
 * Sets the axis range from the largest shown partial pressure in the model, again on each
 * dataChanged, and leaves the ticks alone when the range stays the same.
 */
#include "profile-widget/partialgaspressureaxis.h"

#include <algorithm>
#include <cmath>

#include "core/pref.h"
#include "qt-models/diveplotdatamodel.h"

PartialGasPressureAxis::PartialGasPressureAxis(ProfileWidget2 *widget) : DiveCartesianAxis(widget) {}

void PartialGasPressureAxis::setModel(DivePlotDataModel *m)
{
	model = m;
	connect(model, &DivePlotDataModel::dataChanged, this, &PartialGasPressureAxis::settingsChanged);
	settingsChanged();
}

void PartialGasPressureAxis::settingsChanged()
{
	const partial_pressure_graphs_t &graphs = prefs.pp_graphs;
	setVisible(graphs.po2 || graphs.pn2 || graphs.phe);
	if (!model || model->rowCount() == 0)
		return;
	double largest = graphs.phe ? model->pheMax() : -1.0;
	if (graphs.pn2)
		largest = std::max(largest, model->pn2Max());
	if (graphs.po2)
		largest = std::max(largest, model->po2Max());
	// Rounded down to a tenth plus 0.2: a largest value of 1.43 gives 1.6, leaving headroom above
	// the curve.
	const double pp = std::floor(largest * 10.0) / 10.0 + 0.2;
	if (fuzzyEqual(pp, maximum()))
		return;
	setMaximum(pp);
	setTickInterval(pp > 4 ? 0.5 : 0.25);
	updateTicks();
}
