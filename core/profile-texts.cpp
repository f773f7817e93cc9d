// The texts of the profile: the details at a moment and the ruler between two moments.
#include "core/profile.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/deco.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/pref.h"

// Rounds up, so a started minute counts in full: 60 s gives 119 / 60 = 1 and 61 s gives 120 / 60 =
// 2. Zero stays 0. A clearly negative input would wrap to a huge number in the cast, so negative
// "unknown" markers must be filtered out before the call.
static unsigned int minutes_up(int seconds)
{
	return (unsigned int)((seconds + 59) / 60);
}

// Rounds twice: to whole millimetres for the converter's int parameter, then to a whole display
// unit. With metres set, 10400 mm becomes 10.
static int rounded_depth_units(double mm, const char **unit)
{
	return (int)lrint(get_depth_units((int)lrint(mm), nullptr, unit));
}

// Tries the most specific line first and falls through to the next when its value is missing, so
// at most one line is written. The plot builder stores negative equivalent depths as 0. With 680
// permille nitrogen at 1 m, the ead would be 11000 * 680 / 781 - 10000, about -422, so it is
// stored as 0 and the END line appears instead.
static void put_equivalent_depths(struct plot_info *pi, struct plot_data *entry, struct membuffer *b)
{
	const char *unit;
	int eadd = rounded_depth_units(entry->eadd, &unit);
	switch (pi->dive_type) {
	case NITROX:
		if (entry->ead > 0) {
			int ead = rounded_depth_units(entry->ead, &unit);
			put_format(b, trGettext("EAD: %d%s\nEADD: %d%s / %.1fg/ℓ\n"), ead, unit, eadd, unit,
				   entry->density);
			return;
		}
		/* fallthrough */
	case TRIMIX:
		if (entry->end > 0) {
			int end = rounded_depth_units(entry->end, &unit);
			put_format(b, trGettext("END: %d%s\nEADD: %d%s / %.1fg/ℓ\n"), end, unit, eadd, unit,
				   entry->density);
			return;
		}
		/* fallthrough */
	case AIR:
		if (entry->density > 0)
			put_format(b, trGettext("Density: %.1fg/ℓ\n"), entry->density);
		return;
	case FREEDIVING:
		return;
	}
}

void plot_string(struct plot_info *pi, struct plot_data *entry, struct membuffer *b)
{
	const char *unit;
	int decimals;
	struct dive *shown = get_dive(selected_dive);

	// Converted values are fetched in a statement of their own throughout, because the call also
	// sets unit. Inside the argument list the order of evaluation is not fixed, and unit could be
	// read before it is set.
	double depth = get_depth_units(entry->depth, nullptr, &unit);
	put_format(b, trGettext("@: %d:%02d\nD: %.1f%s\n"), entry->sec / 60, entry->sec % 60, depth, unit);
	for (int cyl = 0; cyl < MAX_CYLINDERS_PLOT; cyl++) {
		// Falls back to the interpolated pressure when there is no sensor reading; zero means that
		// neither exists, and the cylinder gets no line.
		int mbar = entry_pressure(entry, cyl);
		if (!mbar)
			continue;
		int value = get_pressure_units(mbar, &unit);
		put_format(b, trGettext("P: %d%s (%s)\n"), value, unit,
			   shown ? gasname(&shown->cylinder[cyl].gasmix) : "");
	}
	if (entry->temperature) {
		double t = get_temp_units(entry->temperature, &unit);
		put_format(b, trGettext("T: %.1f%s\n"), t, unit);
	}
	// descending shows as negative
	double speed = get_vertical_speed_units(abs(entry->speed), nullptr, &unit);
	// The stored speed is depth change over time, hence positive on the way down. The converter
	// takes an unsigned value, so the sign is removed before the call and put back here.
	if (entry->speed > 0)
		speed = -speed;
	put_format(b, trGettext("V: %.1f%s\n"), speed, unit);
	if (entry->sac && prefs.show_sac) {
		double sac = get_volume_units(entry->sac, &decimals, &unit);
		put_format(b, trGettext("SAC: %.*f%s/min\n"), decimals, sac, unit);
	}
	if (entry->cns)
		put_format(b, trGettext("CNS: %u%%\n"), (unsigned int)entry->cns);
	if (prefs.pp_graphs.po2 && entry->pressures.o2 > 0)
		put_format(b, trGettext("pO%s: %.2fbar\n"), "₂", entry->pressures.o2);
	if (prefs.pp_graphs.pn2 && entry->pressures.n2 > 0)
		put_format(b, trGettext("pN%s: %.2fbar\n"), "₂", entry->pressures.n2);
	if (prefs.pp_graphs.phe && entry->pressures.he > 0)
		put_format(b, trGettext("pHe: %.2fbar\n"), entry->pressures.he);
	if (prefs.mod && entry->mod > 0) {
		int mod = rounded_depth_units(entry->mod, &unit);
		put_format(b, trGettext("MOD: %d%s\n"), mod, unit);
	}
	if (prefs.ead)
		put_equivalent_depths(pi, entry, b);

	// These are the dive computer's own values. A stop with no-deco time left is a safety stop,
	// otherwise it is a deco stop, and a stop time of 0 means that its length is unknown.
	if (entry->stopdepth) {
		double stop = get_depth_units(entry->stopdepth, nullptr, &unit);
		if (entry->ndl > 0) {
			if (entry->stoptime)
				put_format(b, trGettext("Safety stop: %umin @ %.0f%s\n"),
					   minutes_up(entry->stoptime), stop, unit);
			else
				put_format(b, trGettext("Safety stop: unknown time @ %.0f%s\n"), stop, unit);
		} else {
			if (entry->stoptime)
				put_format(b, trGettext("Deco: %umin @ %.0f%s\n"),
					   minutes_up(entry->stoptime), stop, unit);
			else
				put_format(b, trGettext("Deco: unknown time @ %.0f%s\n"), stop, unit);
		}
	} else if (entry->in_deco) {
		put_string(b, trGettext("In deco\n"));
	} else if (entry->ndl >= 0) {
		// Zero is a real value and prints as 0min, while the -1 that inserted entries carry for
		// "not known" prints nothing.
		put_format(b, trGettext("NDL: %umin\n"), minutes_up(entry->ndl));
	}
	if (entry->tts)
		put_format(b, trGettext("TTS: %umin\n"), minutes_up(entry->tts));
	if (entry->stopdepth_calc && entry->stoptime_calc) {
		double stop = get_depth_units(entry->stopdepth_calc, nullptr, &unit);
		put_format(b, trGettext("Deco: %umin @ %.0f%s (calc)\n"), minutes_up(entry->stoptime_calc),
			   stop, unit);
	} else if (entry->in_deco_calc) {
		put_string(b, trGettext("In deco (calc)\n"));
	} else if (prefs.calcndltts && entry->ndl_calc) {
		// The exact minutes end just below two hours: 7199 s still prints as 120min, and 7200 s
		// becomes >2h.
		if (entry->ndl_calc > 7199)
			put_string(b, trGettext("NDL: >2h (calc)\n"));
		else
			put_format(b, trGettext("NDL: %umin (calc)\n"), minutes_up(entry->ndl_calc));
	}
	if (entry->tts_calc) {
		if (entry->tts_calc > 7199)
			put_string(b, trGettext("TTS: >2h (calc)\n"));
		else
			put_format(b, trGettext("TTS: %umin (calc)\n"), minutes_up(entry->tts_calc));
	}
	if (entry->rbt)
		put_format(b, trGettext("RBT: %umin\n"), minutes_up(entry->rbt));
	if (entry->ceiling) {
		double ceiling = get_depth_units(entry->ceiling, nullptr, &unit);
		put_format(b, trGettext("Calculated ceiling %.0f%s\n"), ceiling, unit);
		if (prefs.calcalltissues) {
			for (int k = 0; k < 16; k++) {
				// The index k pairs a tissue's ceiling with its half-life, so both arrays must
				// keep the same order. Tissues without a ceiling are left out.
				if (!entry->ceilings[k])
					continue;
				double tissue = get_depth_units(entry->ceilings[k], nullptr, &unit);
				put_format(b, trGettext("Tissue %.0fmin: %.1f%s\n"),
					   buehlmann_N2_t_halflife[k], tissue, unit);
			}
		}
	}
	if (entry->heartbeat && prefs.hrgraph)
		put_format(b, trGettext("heart rate: %d\n"), entry->heartbeat);
	// A bearing of 0 is valid, so the test is for the -1 of entries without one, not for zero.
	if (entry->bearing >= 0)
		put_format(b, trGettext("bearing: %d\n"), entry->bearing);
	// running_sum is the area under the depth curve in mm times seconds. A steady descent to 20 m
	// in 60 s adds 60 * 20000 / 2 = 600000, and divided by 60 s that is a mean of 10 m. Testing
	// sec keeps the start of the dive from dividing by zero.
	if (entry->running_sum && entry->sec) {
		double mean = get_depth_units((int)(entry->running_sum / entry->sec), nullptr, &unit);
		put_format(b, trGettext("mean depth to here %.1f%s\n"), mean, unit);
	}
	strip_mb(b);
}

struct plot_data *get_plot_details_new(struct plot_info *pi, int time, struct membuffer *mb)
{
	// Four entries or fewer can hold nothing but padding, so the caller gets null and mb stays
	// untouched.
	if (!pi || pi->nr <= 4 || !pi->entry)
		return nullptr;
	int i;
	// Skips the two padding entries at each end and takes the first entry at or after the time. A
	// time past the end leaves i at nr - 3, the last real entry: with nr = 10 the loop tests 2 to
	// 6 and falls back to 7. The returned pointer lies inside pi->entry and lives no longer than
	// that array.
	for (i = 2; i < pi->nr - 3; i++) {
		if (pi->entry[i].sec >= time)
			break;
	}
	struct plot_data *entry = pi->entry + i;
	plot_string(pi, entry, mb);
	return entry;
}

namespace
{
std::string piece(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string piece(const char *format, ...)
{
	// The text is formatted twice, once to measure and once to write. The first pass uses up ap,
	// so the second needs its own copy. A formatting error gives a negative length and thus an
	// empty string.
	va_list ap, copy;
	va_start(ap, format);
	va_copy(copy, ap);
	int n = vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	std::string out(n > 0 ? n : 0, '\0');
	if (n > 0)
		vsnprintf(&out[0], n + 1, format, copy);
	va_end(copy);
	return out;
}

// The ruler text: each part is formatted onto the text so far, never longer than the buffer.
struct ruler_text {
	std::string text;
	size_t limit;
	// Replaces the whole text, because each new part is formatted with the old text at its front.
	// Once the limit is reached, later parts are cut off again.
	void set(const std::string &s) { text = s.size() > limit ? s.substr(0, limit) : s; }
};
} // namespace

void compare_samples(struct plot_data *e1, struct plot_data *e2, char *buf, int bufsize, int sum)
{
	if (!buf || bufsize <= 0)
		return;
	buf[0] = 0;
	if (!e1 || !e2 || e1->sec == e2->sec)
		return;
	// The two marks may come in either order; after the swap delta_time is positive, which the
	// divisions below depend on.
	if (e1->sec > e2->sec) {
		struct plot_data *t = e1;
		e1 = e2;
		e2 = t;
	}
	if (e1 > e2)
		return; // the entries must belong to one array, in time order

	long long speed_sum = 0, depth_time = 0;
	int max_desc_speed = 0, max_asc_speed = 0, min_depth = INT_MAX, max_depth = 0, bar_used = 0;
	int delta_time = e2->sec - e1->sec;
	int delta_depth = abs(e2->depth - e1->depth);
	int last_sec = e1->sec, last_pressure = entry_pressure(e1, 0);
	for (struct plot_data *data = e1; data <= e2; data++) {
		int sec = data->sec;
		// Each speed is weighted by the seconds since the entry before, so the first entry adds
		// nothing here but still counts for the extremes. With sum set, 10 s down and 10 s up at
		// equal speed average to that speed instead of 0.
		speed_sum += (long long)(sum ? abs(data->speed) : data->speed) * (sec - last_sec);
		depth_time += (long long)data->depth * (sec - last_sec);
		if (data->speed > max_desc_speed)
			max_desc_speed = data->speed;
		if (data->speed < max_asc_speed)
			max_asc_speed = data->speed;
		if (data->depth < min_depth)
			min_depth = data->depth;
		if (data->depth > max_depth)
			max_depth = data->depth;
		// a rise of 2 bar or more is a cylinder change, not gas given back
		int pressure = entry_pressure(data, 0);
		// A smaller rise is subtracted, so jitter cancels out: 100, 101, 99 bar gives -1 + 2 = 1
		// bar used. After a cylinder change, counting goes on from the new pressure.
		if (pressure < last_pressure + 2000)
			bar_used += last_pressure - pressure;
		last_pressure = pressure;
		last_sec = sec;
	}
	int avg_depth = (int)(depth_time / delta_time);
	int avg_speed = (int)(speed_sum / delta_time);

	ruler_text r = {"", (size_t)bufsize - 1};
	const char *unit;
	r.set(piece(trGettext("%sT: %d:%02d min"), "Δ", delta_time / 60, delta_time % 60));
	double v = get_depth_units(delta_depth, nullptr, &unit);
	r.set(piece(trGettext("%s %sD:%.1f%s"), r.text.c_str(), "Δ", v, unit));
	v = get_depth_units(min_depth, nullptr, &unit);
	r.set(piece(trGettext("%s %sD:%.1f%s"), r.text.c_str(), "↓", v, unit));
	v = get_depth_units(max_depth, nullptr, &unit);
	r.set(piece(trGettext("%s %sD:%.1f%s"), r.text.c_str(), "↑", v, unit));
	v = get_depth_units(avg_depth, nullptr, &unit);
	r.set(piece(trGettext("%s %sD:%.1f%s\n"), r.text.c_str(), "ø", v, unit));
	v = get_vertical_speed_units(abs(max_desc_speed), nullptr, &unit);
	r.set(piece(trGettext("%s%sV:%.2f%s"), r.text.c_str(), "↓", v, unit));
	v = get_vertical_speed_units(abs(max_asc_speed), nullptr, &unit);
	r.set(piece(trGettext("%s %sV:%.2f%s"), r.text.c_str(), "↑", v, unit));
	v = get_vertical_speed_units(abs(avg_speed), nullptr, &unit);
	r.set(piece(trGettext("%s %sV:%.2f%s"), r.text.c_str(), "ø", v, unit));

	struct dive *shown = get_dive(selected_dive);
	if (bar_used) {
		int pressure = get_pressure_units(bar_used, &unit);
		r.set(piece(trGettext("%s %sP:%d %s"), r.text.c_str(), "Δ", pressure, unit));
		if (shown && shown->cylinder[0].type.size.mliter) {
			struct plot_data *start = e1, *end = e2;
			// Moves both ends inwards to entries that have a pressure. If there is none, they meet
			// and the volume used is 0.
			while (!entry_pressure(start, 0) && start < end)
				start++;
			while (!entry_pressure(end, 0) && end > start)
				end--;
			pressure_t first = {entry_pressure(start, 0)}, last = {entry_pressure(end, 0)};
			const cylinder_t *cyl = &shown->cylinder[0];
			int volume_used = gas_volume(cyl, first) - gas_volume(cyl, last);
			double atm = depth_to_atm(avg_depth, shown);
			// Millilitres per minute at surface pressure: 2400 ml in 120 s at 2 atm gives 2400 / 2
			// * 60 / 120 = 600.
			int sac = (int)lrint(volume_used / atm * 60 / delta_time);
			int decimals;
			double volume = get_volume_units(sac, &decimals, &unit);
			r.set(piece(trGettext("%s SAC: %.*f%s"), r.text.c_str(), decimals, volume, unit));
		}
	}
	// The limit of bufsize - 1 leaves room for the terminating zero, which the + 1 copies too.
	memcpy(buf, r.text.c_str(), r.text.size() + 1);
}
