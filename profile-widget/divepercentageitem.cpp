/*
 * Draws one tissue's saturation as a coloured band. modelDataChanged() lays out a level line with
 * one point per model row; paint() then colours each stretch from the saturation and the gas at
 * that row, so row and point indices have to match.
 */
#include "profile-widget/divepercentageitem.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/gas.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/tolvenmark-qt/technicaldetailssettings.h"
#include "profile-widget/divecartesianaxis.h"
#include "profile-widget/divetextitem.h"
#include "qt-models/diveplotdatamodel.h"

DivePercentageItem::DivePercentageItem(int i) : tissueIndex(i)
{
	connect(SettingsObjectWrapper::instance()->techDetails,
		&TechnicalDetailsSettings::percentageGraphChanged, this, &DivePercentageItem::setVisible);
	setVisible(prefs.percentagegraph);
}

void DivePercentageItem::modelDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight)
{
	if (!shouldCalculateStuff(topLeft, bottomRight))
		return;
	QPolygonF poly;
	// Tissue 0 lies at 64 and each further one 4 lower: index 3 gives 52.
	const double level = 64 - 4 * tissueIndex;
	const int rows = dataModel->rowCount();
	const DiveCartesianAxis::Scale x = hAxis->scale(), y = vAxis->scale();
	for (int i = 0; i < rows; i++) {
		const int t = dataModel->integer(i, hDataColumn);
		poly.append(QPointF(x.at(t), y.at(level)));
	}
	setPolygon(poly);
	if (!texts.isEmpty())
		texts.last()->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

QColor DivePercentageItem::ColorScale(double value, int inert)
{
	// s reaches 1 at inert / 20 percent, which is 39.55 for 791 permille. Below that the colour
	// runs from cyan to violet and fades to black; above, it brightens to green at 50, passes
	// yellow and orange to red at 100 and pales to white at 120. With 791 permille, a value of 45
	// gives green at a brightness of about 0.52. Without inert gas s is infinite or NaN, both of
	// which fail the first two tests.
	const double s = value / (inert * 50.0) * 1000.0;
	double hue = 0, saturation = 1, brightness = 1;
	if (s < 0.8) {
		hue = 0.5 + 0.25 * s / 0.8;
	} else if (s < 1.0) {
		hue = 0.75;
		brightness = (1.0 - s) / 0.2;
	} else if (value < 50) {
		hue = 0.333;
		brightness = (value - inert * 50.0 / 1000.0) / (50.0 - inert * 50.0 / 1000.0);
	} else if (value < 65) {
		hue = 0.333 - (value - 50) * 0.133 / 15;
	} else if (value < 85) {
		hue = 0.2 - (value - 65) * 0.1 / 20;
	} else if (value < 100) {
		hue = (100 - value) * 0.1 / 15;
	} else if (value < 120) {
		saturation = 1 - (value - 100) / 20;
	} else {
		saturation = 0;
	}
	// Odd data (a gas of more than pure oxygen, a negative saturation) stays a valid colour.
	const auto fraction = [](double f) { return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0; };
	QColor color;
	color.setHsvF(fraction(hue), fraction(saturation), fraction(brightness), 1.0);
	return color;
}

void DivePercentageItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
	const QPolygonF poly = polygon();
	if (poly.isEmpty() || !dataModel)
		return;
	const struct divecomputer *dc = get_dive_dc(&displayed_dive, dc_number);
	painter->save();
	QPen pen;
	// Flat caps end at the points, so a stretch does not run over its neighbour's colour.
	pen.setCapStyle(Qt::FlatCap);
	pen.setCosmetic(false);
	const int rows = dataModel->rowCount();
	// Each stretch ends at point i and takes that row's colour. Both bounds are needed, as the
	// model may have changed since the polygon was built.
	for (int i = 1; i < rows && i < poly.size(); i++) {
		const double v = dataModel->number(i, vDataColumn);
		const int t = dataModel->integer(i, hDataColumn);
		const struct event *ev = nullptr;
		const struct gasmix *gas = get_gasmix(&displayed_dive, dc, t, &ev, nullptr);
		// Without a known gas the inert share is that of air.
		const int inert = 1000 - (gas ? get_o2(gas) : O2_IN_AIR);
		pen.setColor(ColorScale(v, inert));
		painter->setPen(pen);
		painter->drawLine(poly[i - 1], poly[i]);
	}
	painter->restore();
}
