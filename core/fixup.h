// Normalisation of a dive once its creator has filled it: derived durations, depths,
// temperatures, cylinder pressures and names, gas change indices and duplicate events.
#ifndef CORE_FIXUP_H
#define CORE_FIXUP_H

#include "core/units.h"

struct dive;
struct divecomputer;

struct dive *fixup_dive(struct dive *dive);
void fixup_dive_dc(struct dive *dive, struct divecomputer *dc);
// Duration and mean depth of a dive computer from its samples (time below the surface threshold).
void fixup_dc_duration(struct divecomputer *dc);
void force_fixup_dive(struct dive *dive);
void update_setpoint_events(struct dive *dive, struct divecomputer *dc);
void per_cylinder_mean_depth(struct dive *dive, struct divecomputer *dc, int *mean, int *duration);

// Rounded mean of the non-zero temperatures over a dive computer and the ones chained after it.
unsigned int dc_watertemp(const struct divecomputer *dc);
unsigned int dc_airtemp(const struct divecomputer *dc);
// Clears the dive's air temperature when it merely repeats the mean of its dive computers.
void un_fixup_airtemp(struct dive *dive);
void update_min_max_temperatures(struct dive *dive, temperature_t temperature);

#endif
