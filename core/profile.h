// Plot data: one dive computer's samples and events turned into the entries the profile draws.
#ifndef CORE_PROFILE_H
#define CORE_PROFILE_H

#include <stdint.h>

#include "core/eventnames.h"
#include "core/gas.h"
#include "core/units.h"

struct dive;
struct divecomputer;
struct deco_state;
struct event;

#define MAX_CYLINDERS_PLOT 20
#define SENSOR_PR 0
#define INTERPOLATED_PR 1

typedef enum { STABLE, SLOW, MODERATE, FAST, CRAZY } velocity_t;

enum plot_dive_type { AIR, NITROX, TRIMIX, FREEDIVING };

struct plot_data {
	unsigned int in_deco : 1;
	int sec;
	int pressure[MAX_CYLINDERS_PLOT][2]; // mbar: [SENSOR_PR] measured, [INTERPOLATED_PR] estimated
	int temperature;		     // mK
	int depth;			     // mm
	int ceiling;
	int ceilings[16];
	int percentages[16];
	int ndl;
	int tts;
	int rbt;
	int stoptime;
	int stopdepth;
	int cns;
	int smoothed;
	int sac;
	int64_t running_sum; // mm·s: a long deep dive passes 32 bits
	struct gas_pressures pressures;
	pressure_t o2pressure;
	pressure_t o2sensor[3];
	pressure_t o2setpoint;
	double mod, ead, end, eadd;
	velocity_t velocity;
	int speed;
	int min, max;
	unsigned int in_deco_calc : 1;
	int ndl_calc;
	int tts_calc;
	int stoptime_calc;
	int stopdepth_calc;
	int pressure_time;
	int heartbeat;
	int bearing;
	double ambpressure;
	double gfline;
	double density;
};

struct plot_info {
	int nr;
	int maxtime;
	int meandepth, maxdepth;
	int minpressure, maxpressure;
	int minhr, maxhr;
	int mintemp, maxtemp;
	enum plot_dive_type dive_type;
	double endtempcoord;
	double maxpp;
	struct plot_data *entry;
};

struct plot_info calculate_max_limits_new(struct dive *dive, struct divecomputer *given_dc);
void create_plot_info_new(struct dive *dive, struct divecomputer *dc, struct plot_info *pi, bool fast,
			  struct deco_state *planner_ds);
int get_maxtime(struct plot_info *pi);
int get_maxdepth(struct plot_info *pi);
struct divecomputer *select_dc(struct dive *dive);
int count_events(struct divecomputer *dc);
int get_local_sac(struct plot_data *entry1, struct plot_data *entry2, struct dive *dive);

// The pressure of a cylinder at an entry in mbar: the sensor's, else the interpolated one.
int entry_pressure(const struct plot_data *entry, int cyl);

// Texts of the information box of one entry and of the ruler between two entries.
struct membuffer;
struct plot_data *get_plot_details_new(struct plot_info *pi, int time, struct membuffer *mb);
void plot_string(struct plot_info *pi, struct plot_data *entry, struct membuffer *b);
void compare_samples(struct plot_data *e1, struct plot_data *e2, char *buf, int bufsize, int sum);

// Steps of the build, exposed for the profile and the tests.
velocity_t velocity(int speed);
int calculate_ccr_po2(struct plot_data *entry, struct divecomputer *dc);
int sac_between(struct dive *dive, struct plot_data *first, struct plot_data *last, unsigned int gases);

#endif
