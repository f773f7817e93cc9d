// Appends to a membuffer must stay amortised constant time: the time per append should not
// grow with the size of the text (the "complexity" line reports the fitted order).
#include <benchmark/benchmark.h>

#include "core/membuffer.h"

static void BM_put_format(benchmark::State &state)
{
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_format(&b, "  <sample time='%d:%02d min' depth='", (int)(i / 60), (int)(i % 60));
		benchmark::DoNotOptimize(b.buffer);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_format)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oN);

static void BM_put_milli(benchmark::State &state)
{
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_milli(&b, " depth='", (int)(i * 37), " m'");
		benchmark::DoNotOptimize(b.buffer);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_milli)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oN);

static void BM_put_quoted(benchmark::State &state)
{
	const char *note = "Wreck dive <deep> & 'cold', visibility \"ok\"\nsecond line";
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_quoted(&b, note, 1, 0);
		benchmark::DoNotOptimize(b.buffer);
	}
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_quoted)->RangeMultiplier(8)->Range(1 << 8, 1 << 18)->Complexity(benchmark::oN);
