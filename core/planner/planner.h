// Plan points, the planned dive and the dive planner.
#ifndef CORE_PLANNER_PLANNER_H
#define CORE_PLANNER_PLANNER_H

#include "core/appstate.h"
#include "core/units.h"
#include "core/deco.h"

struct dive;
struct divecomputer;
struct gasmix;
struct cylinder_t;

// One plan point; points with time 0 at the head of the list define the available gases.
struct divedatapoint {
	int time; // run time in seconds at the end of the point
	depth_t depth;
	int cylinderid;
	pressure_t minimum_gas;
	int setpoint; // mbar, 0 = open circuit
	bool entered;
	struct divedatapoint *next;
};

struct diveplan {
	timestamp_t when;
	int surface_pressure; // mbar, 0 = 1013
	int bottomsac;	      // ml/min
	int decosac;	      // ml/min
	int salinity;
	short gflow;
	short gfhigh;
	short vpmb_conservatism;
	struct divedatapoint *dp;
	int eff_gflow, eff_gfhigh;
	int surface_interval;
};

struct decostop {
	int depth; // mm
	int time;  // s
};

// Plan points and the planned dive
struct divedatapoint *create_dp(int time_incr, int depth, int cylinderid, int po2);
void add_to_end_of_diveplan(struct diveplan *diveplan, struct divedatapoint *dp);
struct divedatapoint *plan_add_segment(struct diveplan *diveplan, int duration, int depth, int cylinderid,
				       int po2, bool entered);
void free_dps(struct diveplan *diveplan);
bool diveplan_empty(struct diveplan *diveplan);
void create_dive_from_plan(struct diveplan *diveplan, struct dive *dive, bool track_gas);
void update_cylinder_pressure(struct dive *d, int old_depth, int new_depth, int duration, int sac,
			      struct cylinder_t *cyl, bool in_deco);
int get_cylinderid_at_time(struct dive *dive, struct divecomputer *dc, duration_t time);
int get_gasidx(struct dive *dive, struct gasmix *mix);

int validate_gas(const char *text, struct gasmix *gas);
int validate_po2(const char *text, int *mbar_po2);
int get_tenths(const char *begin, const char **endp);
int get_permille(const char *begin, const char **end);

// The time-weighted mean and the greatest depth of the plan's points, in mm.
void average_max_depth(const struct diveplan *dive, int *avg_depth, int *max_depth);

void lock_planner();
void unlock_planner();

void printdecotable(struct decostop *table);

// The planner. Returns true when the plan needs decompression stops.
bool plan(struct deco_state *ds, struct diveplan *diveplan, struct dive *dive, int timestep,
	  struct decostop *decostoptable, struct deco_state **cached_datap, bool is_planner,
	  bool show_disclaimer);

// A gas change on the ascent: depth (mm) and cylinder.
struct gaschanges {
	int depth;
	int gasidx;
};

int ascent_velocity(int depth, int avg_depth, int bottom_time);
// Heap array of dnr + gnr ascending depths; the caller frees it.
int *sort_stops(int *dstops, int dnr, struct gaschanges *gstops, int gnr);
// Heap array of the gas changes at or above depth, shallowest first; the caller frees it.
struct gaschanges *analyze_gaslist(struct diveplan *diveplan, struct dive *dive, int *gaschangenr, int depth,
				   int *asc_cylinder);
bool trial_ascent(struct deco_state *ds, int wait_time, int trial_depth, int stoplevel, int avg_depth,
		  int bottom_time, const struct gasmix *gasmix, int po2, double surface_pressure,
		  struct dive *dive);
int wait_until(struct deco_state *ds, struct dive *dive, int clock, int min, int leap, int stepsize,
	       int depth, int target_depth, int avg_depth, int bottom_time, const struct gasmix *gasmix,
	       int po2, double surface_pressure);
bool enough_gas(struct dive *dive, int current_cylinder);

// Planner notes. The disclaimer text belongs to the thread that made the last plan.
extern thread_local char *disclaimer;
int diveplan_duration(struct diveplan *diveplan);
void add_plan_to_notes(struct diveplan *diveplan, struct dive *dive, bool show_disclaimer, int error);

#endif
