// Cylinder pressures between known readings, interpolated by gas use or by time.
#ifndef CORE_GASPRESSURES_H
#define CORE_GASPRESSURES_H

struct dive;
struct divecomputer;
struct plot_info;
struct plot_data;

// One run of entries of a cylinder between known pressures.
typedef struct pr_track_struct {
	int start;	   // mbar, 0 = none yet
	int end;	   // mbar, 0 = none yet
	int t_start;	   // s
	int t_end;	   // s
	int pressure_time; // mbar·s
	struct pr_track_struct *next;
} pr_track_t;

typedef struct {
	double start;
	double end;
	double pressure_time;
	double acc_pressure_time;
} pr_interpolate_t;

enum interpolation_strategy { SAC, TIME, CONSTANT };

pr_track_t *pr_track_alloc(int start, int t_start);
pr_track_t *list_last(pr_track_t *list);
pr_track_t *list_add(pr_track_t *list, pr_track_t *element);
void list_free(pr_track_t *list);

void populate_pressure_information(struct dive *dive, struct divecomputer *dc, struct plot_info *pi,
				   int sensor);
int calc_pressure_time(struct dive *dive, struct plot_data *a, struct plot_data *b);
void fill_missing_segment_pressures(pr_track_t *list, enum interpolation_strategy strategy);
void fill_missing_tank_pressures(struct dive *dive, struct plot_info *pi, pr_track_t *track_pr, int cyl);
pr_interpolate_t get_pr_interpolate_data(pr_track_t *segment, struct plot_info *pi, int cur);

#endif
