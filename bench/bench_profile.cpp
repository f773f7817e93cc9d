// Building the plot data must grow linearly with the samples: compare the time per sample
// across sizes (the "complexity" line reports the fitted order).
#include <benchmark/benchmark.h>

#include "bench/benchdive.h"
#include "core/profile.h"

static void BM_PlotData(benchmark::State &state)
{
	int samples = (int)state.range(0);
	int step = (int)state.range(1);
	struct dive *d = make_dive(samples, step);
	for (auto _ : state) {
		struct plot_info pi = calculate_max_limits_new(d, &d->dc);
		create_plot_info_new(d, &d->dc, &pi, false, nullptr);
		benchmark::DoNotOptimize(pi.entry);
	}
	state.SetComplexityN(samples);
	free_dive_record(d);
}
// one-second samples (no fill entries) and 20-second samples (a fill entry between each)
BENCHMARK(BM_PlotData)
    ->ArgsProduct({{1000, 10000, 100000, 1000000}, {1}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlotData)->ArgsProduct({{1250, 2500, 5000, 10000, 20000}, {20}})->Complexity(benchmark::oN);
