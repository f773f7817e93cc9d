// The details page's profile of a three-hour dive sampled every second: plotting it (the plot data,
// the curves and labels) and painting it as the page's profile item does, into images of a phone's
// and a desktop's page. The floor strokes the same number of points as one polyline into the same
// image, which is what any drawing of the depth curve has to pay at least.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include "bench/benchdive.h"
#include "core/divelist.h"
#include "core/fixup.h"
#include "core/pref.h"
#include "mobile-widgets/qmlprofile.h"
#include "profile-widget/profilewidget2.h"
#include "qt-models/diveplotdatamodel.h"
#include "qt-models/profilecolors.h"

namespace
{

constexpr int samples = 3 * 3600;

struct Page {
	int width;
	int height;
	double dpr;
};

// A phone of 360 points across at three pixels a point, and a desktop window at one.
const Page pages[] = {{1020, 765, 3.0}, {1200, 900, 1.0}};

// A dive of the log, its depths scaled by a fifth per step.
int addDive(int deeper)
{
	struct dive *d = make_dive(samples, 1);
	for (int i = 0; i < d->dc.samples; i++)
		d->dc.sample[i].depth.mm = d->dc.sample[i].depth.mm * (5 + deeper) / 5;
	d->when = 1500000000 + deeper * 100000;
	d->dc.model = strdup("Bench");
	d->dc.surface_pressure.mbar = 1013;
	fixup_dive(d);
	add_single_dive(-1, d);
	return d->id;
}

// Two dives, the second deeper, so that turning from one to the other changes the axes as
// swiping through the log does.
QString diveId(int which)
{
	static const int ids[2] = {addDive(0), addDive(1)};
	return QString::number(ids[which]);
}

void paintPage(QMLProfile &profile, QImage &image)
{
	image.fill(Qt::white);
	QPainter painter(&image);
	painter.setRenderHint(QPainter::Antialiasing);
	profile.paint(&painter);
}

void setUp(QMLProfile &profile, const Page &page)
{
	profile.setDevicePixelRatio(page.dpr);
	profile.setSize(QSizeF(page.width / page.dpr, page.height / page.dpr));
}

// With plot:1 each round plots the other dive and paints it, as turning the page does; with plot:0
// only the painting is timed. The page paints each plot once: nothing painted before is reused.
void BM_DetailsPage(benchmark::State &state)
{
	const Page &page = pages[state.range(0)];
	const bool timePlot = state.range(1);
	QMLProfile profile;
	setUp(profile, page);
	QImage image(page.width, page.height, QImage::Format_ARGB32_Premultiplied);
	int which = 0;
	for (auto _ : state) {
		if (!timePlot)
			state.PauseTiming();
		profile.setDiveId(diveId(which ^= 1));
		if (!timePlot)
			state.ResumeTiming();
		paintPage(profile, image);
	}
	// BENCH_DETAILS_IMAGES=folder keeps the last page painted, to compare pictures between builds.
	const QString folder = qEnvironmentVariable("BENCH_DETAILS_IMAGES");
	if (!folder.isEmpty())
		image.save(
		    QString("%1/details-page%2-plot%3.png").arg(folder).arg(state.range(0)).arg(timePlot));
}

void BM_DetailsPlot(benchmark::State &state)
{
	QMLProfile profile;
	setUp(profile, pages[0]);
	int which = 0;
	for (auto _ : state)
		profile.setDiveId(diveId(which ^= 1));
}

// The depth curve's points spread over the image as the profile would place them.
void BM_StrokeFloor(benchmark::State &state)
{
	const Page &page = pages[state.range(0)];
	QMLProfile profile;
	profile.setDiveId(diveId(0));
	const plot_info &info = profile.profileWidget()->plotModel()->data();
	const double maxTime = info.entry[info.nr - 1].sec, maxDepth = info.maxdepth;
	QPolygonF line;
	for (int i = 0; i < info.nr; i++)
		line << QPointF(0.05 * page.width + 0.9 * page.width * info.entry[i].sec / maxTime,
				0.05 * page.height + 0.6 * page.height * info.entry[i].depth / maxDepth);
	QImage image(page.width, page.height, QImage::Format_ARGB32_Premultiplied);
	for (auto _ : state) {
		image.fill(Qt::white);
		QPainter painter(&image);
		painter.setRenderHint(QPainter::Antialiasing);
		painter.setPen(QPen(Qt::darkBlue, 2));
		painter.drawPolyline(line);
	}
}

void pageArgs(benchmark::internal::Benchmark *b)
{
	b->ArgName("page")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
}

void pagePlotArgs(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"page", "plot"})->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);
}

} // namespace

// Page 0 is the phone's, page 1 the desktop's.
BENCHMARK(BM_DetailsPage)->Apply(pagePlotArgs);
BENCHMARK(BM_DetailsPlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeFloor)->Apply(pageArgs);

int main(int argc, char **argv)
{
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	fill_profile_color();
	// The touch program never animates the profile's axes.
	prefs.animation_speed = 0;
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	return 0;
}
