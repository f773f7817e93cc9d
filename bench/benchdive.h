// The synthetic dive the profile benchmarks draw and compute: descent, a wavy bottom, ascent, one
// pressure reading a minute, gas changes and bookmarks.
#ifndef BENCH_BENCHDIVE_H
#define BENCH_BENCHDIVE_H

#include <stdlib.h>

#include "core/dive.h"

// A synthetic dive: descent, a wavy bottom, ascent, one pressure reading a minute on cylinder 0,
// readings of cylinder 1 in the second half, gas changes and bookmarks.
inline struct dive *make_dive(int samples, int step)
{
	struct dive *d = alloc_dive();
	d->cylinder[0].gasmix.o2.permille = 320;
	d->cylinder[0].type.size.mliter = 12000;
	d->cylinder[0].start.mbar = 220000;
	d->cylinder[0].end.mbar = 60000;
	d->cylinder[1].gasmix.o2.permille = 500;
	d->cylinder[1].type.size.mliter = 7000;
	d->cylinder[1].start.mbar = 200000;
	d->cylinder[1].end.mbar = 150000;
	for (int i = 0; i < samples; i++) {
		struct sample *s = prepare_sample(&d->dc);
		int t = i * step;
		s->time.seconds = t;
		int depth = i < samples / 10 ? i * 30000 / (samples / 10) : 25000 + (i * 37 % 5000);
		if (i > samples * 9 / 10)
			depth = (samples - i) * 25000 / (samples / 10);
		s->depth.mm = depth;
		s->temperature.mkelvin = 290000 + i % 7;
		if (i % (60 / step) == 0) {
			bool second = i > samples / 2 && i < samples * 3 / 4;
			s->pressure[0].mbar = second ? 200000 - i : 220000 - i * 160000 / samples;
			s->sensor[0] = second ? 1 : 0;
		}
		finish_sample(&d->dc);
	}
	for (int i = 0; i < 20; i++)
		add_event(&d->dc, i * samples * step / 20 + 3, 8, 0, 0, "bookmark");
	struct event *ev = add_event(&d->dc, samples * step / 2, 25, 2, 50, "gaschange");
	ev->gas.index = 1;
	ev = add_event(&d->dc, samples * step * 3 / 4, 25, 1, 32, "gaschange");
	ev->gas.index = 0;
	d->maxdepth.mm = 30000;
	return d;
}

inline void free_dive_record(struct dive *d)
{
	clear_dive(d);
	free(d);
}

#endif
