// Gas mixes: the air convention, comparison, cylinder matching, the gas breathed at a
// moment, partial pressures and the depth limits of a mix.
#ifndef CORE_GAS_H
#define CORE_GAS_H

#include "core/dive.h"

// Partial pressures o2, n2, he in the unit of the ambient pressure given.
struct gas_pressures {
	double o2, n2, he;
};

int get_o2(const struct gasmix *mix); // permille, 209 for air
int get_he(const struct gasmix *mix);
bool gasmix_is_air(const struct gasmix *mix);
bool same_gasmix(const struct gasmix *a, const struct gasmix *b);
int gasmix_distance(const struct gasmix *a, const struct gasmix *b);
void sanitize_gasmix(struct gasmix *mix);

int get_cylinder_idx_by_use(const struct dive *dive, enum cylinderuse cylinder_use_type);
int find_best_gasmix_match(const struct gasmix *mix, const cylinder_t *array, unsigned int used);
int same_gasmix_cylinder(const cylinder_t *cyl, int cylid, const struct dive *dive, bool check_unused);
int explicit_first_cylinder(const struct dive *dive, const struct divecomputer *dc);
const struct gasmix *get_gasmix_from_event(const struct dive *dive, const struct event *ev);
const struct gasmix *get_gasmix(const struct dive *dive, const struct divecomputer *dc, int time,
				const struct event **evp, const struct gasmix *gasmix);
int get_cylinder_index(const struct dive *dive, const struct event *ev);
void get_gas_at_time(const struct dive *dive, const struct divecomputer *dc, duration_t time,
		     struct gasmix *out);
// The preferences' default cylinder type, with its switch depth in the water of the given dive
// (none: standard surface pressure and salt water).
void fill_default_cylinder(const struct dive *dive, cylinder_t *cyl);
// The preferences' default cylinder type as the known types give it (its description a new
// copy); false when there is none.
bool default_cylinder_type(cylinder_type_t *type);
// Gives cyl that type, with its switch depth in the water of the given dive.
void fill_cylinder_type(const struct dive *dive, cylinder_t *cyl, const cylinder_type_t *type);

depth_t gas_mod(const struct gasmix *mix, pressure_t po2_limit, const struct dive *dive, int roundto);
depth_t gas_mnd(const struct gasmix *mix, depth_t end, const struct dive *dive, int roundto);
fraction_t best_o2(depth_t depth, const struct dive *dive);
fraction_t best_he(depth_t depth, const struct dive *dive);

void fill_pressures(struct gas_pressures *pressures, double amb_pressure, const struct gasmix *mix,
		    double po2, enum dive_comp_type divemode);
int gas_volume(const cylinder_t *cyl, pressure_t p); // ml of free gas at the surface

#endif
