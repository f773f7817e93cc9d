// Cylinders and weights: the tables of known types, emptiness tests, slot edits, gas names
// and the dive's gas summary, and the real-gas model.
#ifndef CORE_EQUIPMENT_H
#define CORE_EQUIPMENT_H

#include "core/dive.h"

#define MAX_TANK_INFO 100
#define MAX_WS_INFO 100

typedef struct {
	const char *name;
	int cuft, ml, psi, bar;
} tank_info_t;
extern tank_info_t tank_info[MAX_TANK_INFO];

typedef struct {
	const char *name;
	int grams;
} ws_info_t;
extern ws_info_t ws_info[MAX_WS_INFO];

void add_cylinder_description(const cylinder_type_t *type);
void add_weightsystem_description(const weightsystem_t *weightsystem);

bool cylinder_nodata(const cylinder_t *cyl);
bool cylinder_nosamples(const cylinder_t *cyl);
bool cylinder_none(const cylinder_t *cyl);
bool weightsystem_none(const weightsystem_t *ws);
bool no_weightsystems(const weightsystem_t *ws); // all MAX_WEIGHTSYSTEMS slots
bool one_weightsystem_equal(const weightsystem_t *ws1, const weightsystem_t *ws2);
bool weightsystems_equal(const weightsystem_t *ws1, const weightsystem_t *ws2);
unsigned int total_weight(const struct dive *dive);
bool is_cylinder_used(const struct dive *dive, int idx);
bool has_gaschange_event(const struct dive *dive, const struct divecomputer *dc, int idx);

// Both free the removed slot's description.
void remove_cylinder(struct dive *dive, int idx);
void remove_weightsystem(struct dive *dive, int idx);
// Cylinder indexes of samples and gas changes through mapping (MAX_CYLINDERS entries, old index
// to new); a sample's sensor whose entry is negative keeps its number.
void dc_cylinder_renumber(struct divecomputer *dc, const int mapping[]);
void cylinder_renumber(struct dive *dive, const int mapping[]);
void reset_cylinders(struct dive *dive, bool track_gas);

// "air", "EAN32", "oxygen" or "(18/45)" into a caller's buffer. The user-interface form
// that takes a mix by value and returns a QString is a different function.
void get_gas_string(const struct gasmix *gasmix, char *text, int len);
const char *gasname(const struct gasmix *gasmix); // static buffer, not thread-safe
void get_dive_gas(const struct dive *dive, int *o2_p, int *he_p, int *o2max_p);
char *get_dive_gas_string(const struct dive *dive); // heap, caller frees

double gas_compressibility_factor(const struct gasmix *gas, double bar);
double isothermal_pressure(const struct gasmix *gas, double p1, int volume1, int volume2);
double gas_density(const struct gasmix *gas, int pressure); // g/l at mbar

#endif
