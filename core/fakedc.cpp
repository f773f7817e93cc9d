#include "core/fakedc.h"
#include "core/dive.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Vertical speeds in mm per second.
#define ASCENT_5M_PER_MIN (5000.0 / 60.0)
#define ASCENT_10M_PER_MIN (10000.0 / 60.0)
#define ASCENT_FAST 10000.0

#define SAFETY_STOP_DEPTH 5000
#define SAFETY_STOP_TIME 180

static void set_sample(struct sample *s, int time, int depth)
{
	s->time.seconds = time;
	s->depth.mm = depth;
}

void fill_samples_no_avg(struct sample *s, int max_d, int max_t, double slope)
{
	if (!(slope > 0.0) || max_t < 0)
		return;
	int t1 = (int)lrint(max_d / slope);

	// A three-minute stop at 5 m only where the dive is deep and long enough and the stop
	// still fits between the descent and the final ascent; a short deep dive entered by
	// hand (30 m in 10 minutes) would otherwise get times that run backwards.
	if (max_d >= 10000 && max_t >= 600) {
		int t_stop = (int)lrint(SAFETY_STOP_DEPTH / slope);
		int t2 = max_t - t1 - SAFETY_STOP_TIME;
		int t3 = max_t - t_stop - SAFETY_STOP_TIME;
		int t4 = max_t - t_stop;
		if (t1 >= 0 && t1 <= t2 && t2 <= t3 && t3 <= t4 && t4 <= max_t) {
			set_sample(s + 1, t1, max_d);
			set_sample(s + 2, t2, max_d);
			set_sample(s + 3, t3, SAFETY_STOP_DEPTH);
			set_sample(s + 4, t4, SAFETY_STOP_DEPTH);
			return;
		}
	}
	// Descent and ascent take equal time; when they do not both fit, meet in the middle.
	if (t1 > max_t - t1)
		t1 = max_t / 2;
	set_sample(s + 1, t1, max_d);
	set_sample(s + 2, max_t - t1, max_d);
}

int fill_samples(struct sample *s, int max_d, int avg_d, int max_t, double slope, double d_frac)
{
	double t[5];

	if (max_d <= 0 || !(slope > 0.0) || !(d_frac < 1.0))
		return 0;
	t[0] = 0;
	t[1] = lrint(max_d / slope);
	t[4] = lrint(max_t - t[1] * d_frac);
	t[3] = lrint(t[4] - ((1.0 - (double)avg_d / max_d) * max_t - t[1]) / (1.0 - d_frac));
	t[2] = lrint(t[3] - t[1] * (1.0 - d_frac));

	if (t[1] < 0 || t[1] > t[2] || t[2] > t[3] || t[3] > t[4] || t[4] > max_t)
		return 0;

	int stop_depth = (int)lrint(max_d * d_frac);
	set_sample(s + 1, (int)t[1], max_d);
	set_sample(s + 2, (int)t[2], max_d);
	set_sample(s + 3, (int)t[3], stop_depth);
	set_sample(s + 4, (int)t[4], stop_depth);
	return 1;
}

struct divecomputer *fake_dc(struct divecomputer *dc, bool alloc)
{
	static struct sample fake_samples[6];
	static struct divecomputer fakedc;
	struct sample *fake = fake_samples;

	fakedc = *dc;
	if (alloc) {
		fake = (struct sample *)calloc(6, sizeof(struct sample));
		if (!fake) {
			// Without memory the caller gets a record without samples rather than a
			// pointer it would free later.
			fakedc.sample = NULL;
			fakedc.samples = fakedc.alloc_samples = 0;
			return &fakedc;
		}
	}
	fakedc.sample = fake;
	fakedc.samples = 6;
	fakedc.alloc_samples = 6;

	memset(fake, 0, 6 * sizeof(struct sample));
	fake[5].time.seconds = dc->duration.seconds;
	for (int i = 0; i < 6; i++) {
		fake[i].bearing.degrees = -1;
		fake[i].ndl.seconds = -1;
	}

	int max_t = dc->duration.seconds;
	int max_d = dc->maxdepth.mm;
	int avg_d = dc->meandepth.mm;
	if (max_t <= 0 || max_d <= 0)
		return &fakedc;

	if (!avg_d) {
		double slope = 2.0 * max_d / max_t;
		if (slope < ASCENT_5M_PER_MIN)
			slope = ASCENT_5M_PER_MIN;
		fill_samples_no_avg(fake, max_d, max_t, slope);
		if (fake[3].time.seconds == 0) {
			fakedc.samples = 4;
			fake[3].time.seconds = max_t;
			fake[3].depth.mm = 0;
		}
		return &fakedc;
	}

	// A mean depth outside (max/10, max) is not believed.
	if (avg_d < max_d / 10 || avg_d >= max_d) {
		avg_d = (max_d + 10000) / 3;
		if (avg_d > max_d)
			avg_d = max_d * 2 / 3;
	}
	if (!avg_d)
		avg_d = 1;

	if (fill_samples(fake, max_d, avg_d, max_t, ASCENT_5M_PER_MIN, 0.33))
		return &fakedc;
	if (fill_samples(fake, max_d, avg_d, max_t, ASCENT_10M_PER_MIN, 0.1))
		return &fakedc;
	fill_samples(fake, max_d, avg_d, max_t, ASCENT_FAST, 0.01);
	return &fakedc;
}
