// Appends to a membuffer must stay amortised constant time: the time per append should not
// grow with the size of the text (the "complexity" line reports the fitted order). The rate of
// text written is reported as bytes per second.
#include <benchmark/benchmark.h>

#include "core/membuffer.h"

static void BM_put_format(benchmark::State &state)
{
	int64_t bytes = 0;
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_format(&b, "  <sample time='%d:%02d min' depth='", (int)(i / 60), (int)(i % 60));
		benchmark::DoNotOptimize(b.buffer);
		bytes += b.len;
	}
	state.SetBytesProcessed(bytes);
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_format)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oN);

static void BM_put_milli(benchmark::State &state)
{
	int64_t bytes = 0;
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_milli(&b, " depth='", (int)(i * 37), " m'");
		benchmark::DoNotOptimize(b.buffer);
		bytes += b.len;
	}
	state.SetBytesProcessed(bytes);
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_milli)->RangeMultiplier(8)->Range(1 << 8, 1 << 20)->Complexity(benchmark::oN);

static void BM_put_quoted(benchmark::State &state)
{
	const char *note = "Wreck dive <deep> & 'cold', visibility \"ok\"\nsecond line";
	int64_t bytes = 0;
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++)
			put_quoted(&b, note, 1, 0);
		benchmark::DoNotOptimize(b.buffer);
		bytes += b.len;
	}
	state.SetBytesProcessed(bytes);
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_put_quoted)->RangeMultiplier(8)->Range(1 << 8, 1 << 18)->Complexity(benchmark::oN);

// One sample line as the XML writer makes it: the writers of the unit records in a row.
static void BM_sample_line(benchmark::State &state)
{
	int64_t bytes = 0;
	for (auto _ : state) {
		membufferpp b;
		for (int64_t i = 0; i < state.range(0); i++) {
			put_minutes(&b, "  <sample time='", (int)(i * 10), " min'");
			put_milli(&b, " depth='", (int)(i * 37 % 40000), " m'");
			put_milli(&b, " temp='", (int)(20042 - i % 900), " C'");
			put_milli(&b, " pressure='", (int)(219500 - i * 13), " bar'");
			put_format(&b, " />\n");
		}
		benchmark::DoNotOptimize(b.buffer);
		bytes += b.len;
	}
	state.SetBytesProcessed(bytes);
	state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_sample_line)->RangeMultiplier(8)->Range(1 << 8, 1 << 18)->Complexity(benchmark::oN);
