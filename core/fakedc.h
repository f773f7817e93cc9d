#ifndef CORE_FAKEDC_H
#define CORE_FAKEDC_H

#include <stdbool.h>

struct divecomputer;
struct sample;

// A plausible six-sample profile for a dive computer record without samples, built from its
// duration, maximum and mean depth. The returned record is shared and overwritten by the next
// call; with 'alloc' its sample array is new and belongs to the caller.
struct divecomputer *fake_dc(struct divecomputer *dc, bool alloc);
// Fills s[1]..s[4]; 1 when a profile with mean depth avg_d fits, 0 (nothing written) otherwise.
int fill_samples(struct sample *s, int max_d, int avg_d, int max_t, double slope, double d_frac);
void fill_samples_no_avg(struct sample *s, int max_d, int max_t, double slope);

#endif
