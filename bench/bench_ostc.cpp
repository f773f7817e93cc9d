// The OSTC parser's samples: generated OSTC 3 dives handed to the parser with a callback that
// takes each value, against a walk over the same sample records that only steps from one to the
// next (the floor) and against the same calls with recorded values (the calls alone). All report
// samples a second.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <vector>

#include "dclib/context.h"
#include "dclib/descriptor.h"
#include "dclib/parser.h"

namespace
{

using bytes = std::vector<unsigned char>;

constexpr unsigned int header_size = 256;
constexpr unsigned int interval = 2;
constexpr unsigned int dives = 300;
constexpr unsigned int samples_a_dive = 1800; // an hour at two seconds

void put16(bytes &b, unsigned int at, unsigned int value)
{
	b[at] = value & 0xFF;
	b[at + 1] = (value >> 8) & 0xFF;
}

// An extra field of the sample records: its type, size and how many samples apart it comes.
struct Field {
	unsigned char type, size, divisor;
};

// Open circuit: temperature every sample, deco every 6th, CNS every 12th.
const std::vector<Field> open_circuit = {{0, 2, 1}, {1, 2, 6}, {5, 2, 12}};
// A closed circuit computer: also the GF and the three sensors' ppO2 every sample and the deco
// plan every 6th.
const std::vector<Field> closed_circuit = {{0, 2, 1}, {1, 2, 1}, {2, 1, 1}, {3, 9, 1}, {4, 15, 6}, {5, 2, 6}};

// One dive in the third layout: the header, the descriptors of the extra fields, the records
// and the end marker.
bytes ostc3_dive(unsigned int seed, const std::vector<Field> &fields)
{
	bytes b(header_size, 0);
	b[8] = 0x23;
	const unsigned char when[] = {24, 6, 15, 10, 45};
	for (unsigned int i = 0; i < 5; ++i)
		b[12 + i] = when[i];
	unsigned int maxdepth = 3000 + seed % 1000; // cm
	put16(b, 17, maxdepth);
	unsigned int seconds = samples_a_dive * interval;
	put16(b, 19, seconds / 60);
	b[21] = seconds % 60;
	put16(b, 22, 125);
	put16(b, 24, 1013);
	for (unsigned int i = 0; i < 5; ++i) {
		b[28 + 4 * i] = 21 + i * 10;
		b[31 + 4 * i] = i == 0;
	}
	put16(b, 53, 12);
	b[59] = 0xFF;
	b[70] = 3; // salt water
	put16(b, 73, 1500);
	put16(b, 75, seconds);
	b[79] = 1;
	const unsigned char extra[] = {0, 0, 0, interval, (unsigned char)fields.size()};
	b.insert(b.end(), extra, extra + sizeof(extra));
	for (const Field &f : fields)
		b.insert(b.end(), {f.type, f.size, f.divisor});

	for (unsigned int n = 1; n <= samples_a_dive; ++n) {
		// Down in three minutes, then a slow ascent; pressure in millibar of salt water.
		unsigned int cm =
		    n < 90 ? maxdepth * n / 90 : maxdepth * (samples_a_dive - n) / (samples_a_dive - 90);
		unsigned int mbar = cm * 103 * 98 / 10000;
		bytes rest;
		bool event = n % 300 == 0;
		if (event) {
			// An alarm every ten minutes, a change to the second mix once.
			rest.push_back(n == 900 ? 0x21 : 0x01);
			if (n == 900)
				rest.push_back(2);
		}
		for (const Field &f : fields) {
			if (n % f.divisor != 0)
				continue;
			unsigned int value = f.type == 0   ? 250 - n / 60
					     : f.type == 3 ? 120 + n % 7
							   : 1 + n % 40;
			for (unsigned int i = 0; i < f.size; ++i)
				rest.push_back(f.type == 3 || i == 0 ? value & 0xFF : value >> 8);
		}
		b.push_back(mbar & 0xFF);
		b.push_back(mbar >> 8);
		b.push_back((event ? 0x80 : 0) | rest.size());
		b.insert(b.end(), rest.begin(), rest.end());
	}
	b.push_back(0xFD);
	b.push_back(0xFD);
	return b;
}

std::vector<bytes> make_dives(const std::vector<Field> &fields)
{
	std::vector<bytes> v;
	for (unsigned int i = 0; i < dives; ++i)
		v.push_back(ostc3_dive(i * 37, fields));
	return v;
}

// The dives of one kind: 0 open circuit, 1 closed circuit.
const std::vector<bytes> &all_dives(int kind)
{
	static const std::vector<bytes> all[2] = {make_dives(open_circuit), make_dives(closed_circuit)};
	return all[kind];
}

// Takes each value as a consumer must, into its own memory: the latest of each kind, and counts
// the samples. What a program then does with them (records, units, events) is its own cost, which
// would hide the parser's; a callback that ignored the values would not be a consumer at all.
struct Latest {
	dc_sample_value_t of[DC_SAMPLE_GASMIX + 1] = {};
	unsigned long long samples = 0;
};

void take(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	auto *latest = static_cast<Latest *>(userdata);
	if ((unsigned int)type <= DC_SAMPLE_GASMIX)
		latest->of[type] = value;
	if (type == DC_SAMPLE_TIME)
		latest->samples++;
}

void BM_OstcParser(benchmark::State &state)
{
	dc_context_t *context = nullptr;
	dc_descriptor_t *descriptor =
	    dc_descriptor_new("Heinrichs Weikamp", "OSTC 3", DC_FAMILY_HW_OSTC3, 10);
	dc_parser_t *parser = nullptr;
	if (dc_context_new(&context) != DC_STATUS_SUCCESS || !descriptor ||
	    dc_parser_new2(&parser, context, descriptor, 0, 0) != DC_STATUS_SUCCESS) {
		state.SkipWithError("no parser");
		return;
	}
	// Made before the clock runs: the first run would otherwise time making them.
	const std::vector<bytes> &dives_of_kind = all_dives(state.range(0));
	Latest latest;
	for (auto _ : state) {
		for (const bytes &dive : dives_of_kind) {
			if (dc_parser_set_data(parser, dive.data(), dive.size()) != DC_STATUS_SUCCESS ||
			    dc_parser_samples_foreach(parser, take, &latest) != DC_STATUS_SUCCESS) {
				state.SkipWithError("the dive does not parse");
				break;
			}
		}
	}
	if (latest.samples != (unsigned long long)state.iterations() * dives * samples_a_dive)
		state.SkipWithError("samples missing");
	state.SetItemsProcessed(state.iterations() * dives * samples_a_dive);
	dc_parser_destroy(parser);
	dc_descriptor_free(descriptor);
	dc_context_free(context);
}
BENCHMARK(BM_OstcParser)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The calls alone: the values the parser hands out for the first dive, recorded once and handed
// from memory to the same callback through a pointer, once for every dive. The parser cannot be
// faster than its calls; this shows how much of its time they are.
struct Recorded {
	dc_sample_type_t type;
	dc_sample_value_t value;
};

void record(dc_sample_type_t type, dc_sample_value_t value, void *userdata)
{
	static_cast<std::vector<Recorded> *>(userdata)->push_back({type, value});
}

void BM_OstcCalls(benchmark::State &state)
{
	dc_context_t *context = nullptr;
	dc_descriptor_t *descriptor =
	    dc_descriptor_new("Heinrichs Weikamp", "OSTC 3", DC_FAMILY_HW_OSTC3, 10);
	dc_parser_t *parser = nullptr;
	std::vector<Recorded> calls;
	const bytes &dive = all_dives(state.range(0))[0];
	if (dc_context_new(&context) != DC_STATUS_SUCCESS || !descriptor ||
	    dc_parser_new2(&parser, context, descriptor, 0, 0) != DC_STATUS_SUCCESS ||
	    dc_parser_set_data(parser, dive.data(), dive.size()) != DC_STATUS_SUCCESS ||
	    dc_parser_samples_foreach(parser, record, &calls) != DC_STATUS_SUCCESS) {
		state.SkipWithError("the dive does not parse");
		return;
	}
	dc_parser_destroy(parser);
	dc_descriptor_free(descriptor);
	dc_context_free(context);

	dc_sample_callback_t callback = take;
	Latest latest;
	for (auto _ : state) {
		for (unsigned int i = 0; i < dives; ++i) {
			// The compiler may not know whom it calls, as the parser does not.
			benchmark::DoNotOptimize(callback);
			for (const Recorded &call : calls)
				callback(call.type, call.value, &latest);
		}
	}
	if (latest.samples != (unsigned long long)state.iterations() * dives * samples_a_dive)
		state.SkipWithError("samples missing");
	state.SetItemsProcessed(state.iterations() * dives * samples_a_dive);
}
BENCHMARK(BM_OstcCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Steps over the records by their length bytes and adds up the depths.
void BM_OstcByteWalk(benchmark::State &state)
{
	const std::vector<bytes> &dives_of_kind = all_dives(state.range(0));
	for (auto _ : state) {
		unsigned long long samples = 0, depths = 0;
		for (const bytes &dive : dives_of_kind) {
			const unsigned char *data = dive.data();
			size_t size = dive.size() - 2;
			size_t offset = header_size + 5 + 3 * data[header_size + 4];
			while (offset + 3 <= size) {
				depths += data[offset] | data[offset + 1] << 8;
				offset += 3 + (data[offset + 2] & 0x7F);
				samples++;
			}
		}
		benchmark::DoNotOptimize(depths);
		if (samples != (unsigned long long)dives * samples_a_dive) {
			state.SkipWithError("samples missing");
			break;
		}
	}
	state.SetItemsProcessed(state.iterations() * dives * samples_a_dive);
}
BENCHMARK(BM_OstcByteWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
