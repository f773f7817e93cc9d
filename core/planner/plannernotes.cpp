// The HTML notes of a planned dive: disclaimer, title, run time, segments, oxygen toxicity,
// deco model, surface pressure, gas use and pO2 warnings.
#include "core/planner/planner.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <initializer_list>
#include <string>

#include "core/derived.h"
#include "core/dive.h"
#include "core/gettext.h"
#include "core/membuffer.h"
#include "core/pref.h"
#include "core/profile.h"
#include "core/qthelper-dates.h"
#include "core/version.h"

// Builds the HTML text of a plan and stores it in dive->notes. add_plan_to_notes drives the work:
// it appends the header, the segments, the toxicity figures, the deco model, the surface pressure,
// the gas use and the pO2 warnings to one notes_text, then hands a heap copy to the dive through
// set_notes. add_segments has to run before add_gas_use, because it finds the last bottom point
// from which the minimum gas is worked out. Some HTML blocks are opened by one function and closed
// by a later one, so the order of the calls also keeps the tags paired. The disclaimer and the
// kept date are thread local, so plans on two threads do not share them.
#define NOTES_MAX 2000000 // bytes of the whole text
#define PIECE_MAX 100000  // bytes of one formatted piece
#define DISCLAIMER_MAX 1000

static thread_local char disclaimer_buffer[DISCLAIMER_MAX];
thread_local char *disclaimer = disclaimer_buffer;

namespace
{

// The notes under construction. Pieces are written straight into the buffer; what lies beyond
// the whole limit is cut when the text is handed over, which leaves the same text as cutting
// each piece to the room that was left.
struct notes_text : membufferpp {
	notes_text() { mb_reserve(this, 8192); } // a plan's notes are a few kB

	// room for n more bytes at buffer + len
	char *room_for(size_t n) { return mb_reserve(this, n); }
	// Writes no NUL: len alone marks the end of the text, and copy adds the terminator.
	void append(const char *s, size_t n)
	{
		memcpy(room_for(n), s, n);
		len += (unsigned int)n;
	}
	void add(const char *s) { append(s, strlen(s)); }
	// texts one after the other, as one piece
	void piece(std::initializer_list<const char *> texts)
	{
		// An offset, not a pointer, so it still holds if the buffer moves while the texts are
		// added.
		size_t start = len;
		for (const char *s : texts)
			add(s);
		cut_piece(start);
	}
	// a literal, whose length is known
	template <size_t N> void put(const char (&s)[N]) { append(s, N - 1); }
	// a piece is at most PIECE_MAX - 1 bytes, as its formatting buffer held
	void cut_piece(size_t start)
	{
		// A piece that starts at 500 and is 120000 bytes long ends at 500 + 99999 = 100499. Nested
		// use is fine, since a shorter piece is left alone.
		if (len - start > PIECE_MAX - 1)
			len = (unsigned int)(start + PIECE_MAX - 1);
	}
	// the text as the dive keeps it, cut at the whole limit
	char *copy() const
	{
		// At most NOTES_MAX - 1 bytes are kept, which leaves room for the NUL within NOTES_MAX.
		// The caller owns the block; null means that malloc failed.
		size_t n = len < NOTES_MAX - 1 ? len : NOTES_MAX - 1;
		char *text = (char *)malloc(n + 1);
		if (text) {
			memcpy(text, buffer, n);
			text[n] = 0;
		}
		return text;
	}

	void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
	{
		va_list ap;
		va_start(ap, fmt);
		vaddf(fmt, ap);
		va_end(ap);
	}
	void vaddf(const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)))
	{
		size_t start = len;
		put_vformat(this, fmt, ap);
		// a piece is a C string: it ends at a NUL that "%c" wrote
		len = (unsigned int)(start + strnlen(buffer + start, len - start));
		cut_piece(start);
	}
};

// A gas name, written where it goes.
void put_gas(struct notes_text &buf, const struct gasmix *mix)
{
	char text[64];
	get_gas_string(mix, text, sizeof(text));
	buf.add(text);
}

// What printf's "%3d" makes of n (and "%3.0f" of a whole count), without the formatter: the
// table has a few of these in every row.
void add_width3(struct notes_text &buf, long n)
{
	// Each digit is written only from its own power of ten on, else a space: 7 gives two spaces
	// and 7, and 407 gives 4, then 407 / 10 % 10 = 0, then 7.
	if (n >= 0 && n < 1000) {
		char *p = buf.room_for(3);
		p[0] = n >= 100 ? '0' + n / 100 : ' ';
		p[1] = n >= 10 ? '0' + n / 10 % 10 : ' ';
		p[2] = '0' + n % 10;
		buf.len += 3;
	} else {
		// The width is a minimum, so 1250 takes four characters here and -5 is padded to three.
		put_format(&buf, "%3ld", n);
	}
}

// "%3.0f" followed by unit; lrint rounds as printf does (to nearest, ties to even).
void add_depth_cell(struct notes_text &buf, double value, const char *unit)
{
	// The shortcut is taken only where it matches printf. signbit sends -0.0 and -0.4 to the
	// formatter, which prints "-0", isfinite does the same for infinity and NaN, and the upper
	// bound keeps lrint within the range of long. A value of 2.5 gives 2 both ways.
	if (isfinite(value) && !signbit(value) && value < 1e15) {
		add_width3(buf, lrint(value));
		buf.add(unit);
	} else {
		buf.addf("%3.0f%s", value, unit);
	}
}

// trGettext("%3dmin") of minutes, the translation looked up once for a table; one other than the
// text itself goes to the formatter.
struct minutes_cells {
	// Has to be declared before plain, whose initializer reads it: members are initialized in the
	// order of their declaration.
	const char *format = trGettext("%3dmin");
	bool plain = !strcmp(format, "%3dmin");

	void add(struct notes_text &buf, int minutes) const
	{
		if (plain) {
			add_width3(buf, minutes);
			buf.put("min");
		} else {
			buf.addf(trGettext("%3dmin"), minutes);
		}
	}
};

} // namespace

// Today's date as the notes show it. Variations plan many times a second, and each call of
// get_current_date reads the time zone files again: the text is kept for the second it was made
// in and its date format.
static char *current_date_text()
{
	struct kept_date {
		time_t second = -1;
		std::string format;
		std::string text;
	};
	static thread_local kept_date kept;
	time_t now = time(nullptr);
	std::string format = prefs.date_format_short ? prefs.date_format_short : "";
	// The second starts at -1, so the first call on a thread makes the text. A change of the date
	// format within the same second makes it again too.
	if (now != kept.second || format != kept.format) {
		// The kept values change only after this has succeeded. After a failure the next call
		// tries again, and the caller prints an empty date.
		char *fresh = get_current_date();
		if (!fresh)
			return nullptr;
		kept.second = now;
		kept.format = format;
		kept.text = fresh;
		free(fresh);
	}
	// The caller gets its own copy and frees it; the kept text stays for the next call.
	return strdup(kept.text.c_str());
}

// The gas name in a buffer of this call: plans run on two threads at once.
static std::string gas_text(const struct gasmix *mix)
{
	char text[64];
	get_gas_string(mix, text, sizeof(text));
	return text;
}

// The latest time of all points in whole minutes, rounded to the nearest: 1829 s gives 30 and 1830
// s gives 31. The points need not be in order, and a null or empty plan gives 0.
int diveplan_duration(struct diveplan *diveplan)
{
	int duration = 0;
	for (struct divedatapoint *dp = diveplan ? diveplan->dp : nullptr; dp; dp = dp->next) {
		if (dp->time > duration)
			duration = dp->time;
	}
	return (duration + 30) / 60;
}

// An id outside the cylinder table falls back to the first cylinder. The result points into the
// dive, so it is valid only as long as the dive is.
static const struct gasmix *cylinder_mix(struct dive *dive, const struct divedatapoint *dp)
{
	int cyl = dp->cylinderid >= 0 && dp->cylinderid < MAX_CYLINDERS ? dp->cylinderid : 0;
	return &dive->cylinder[cyl].gasmix;
}

// The dive owns its notes as a malloc block. The old text is freed before the copy is made, so a
// failed copy leaves the dive with null notes, not with the old ones.
static void set_notes(struct dive *dive, const struct notes_text &buf)
{
	free(dive->notes);
	dive->notes = buf.copy();
}

namespace
{
// What the segment list remembers from one plan point to the next.
struct segment_state {
	bool verbatim;
	// lasttime moves only when a leg is accounted for, so the time of skipped legs runs into the
	// next one shown. The setpoints start at -1, which no setpoint of 0 or more equals: the first
	// leg therefore counts as a gas change, and lastsetpoint tells that no point has been handled
	// yet.
	int lastdepth = 0, lasttime = 0, lastsetpoint = -1, newdepth = 0, lastprintdepth = 0,
	    lastprintsetpoint = -1;
	struct gasmix lastprintgasmix = {{-1}, {-1}};
	bool gaschange_after, lastentered = true;
	minutes_cells minutes;
};

// One plan point as the segment list shows it.
struct leg {
	struct divedatapoint *dp;
	struct divedatapoint *nextdp; // the next point that is not a gas definition
	// Copies of the cylinders' mixes. newgasmix belongs to nextdp and has a meaning only if there
	// is one.
	struct gasmix gasmix, newgasmix;
	int decimals;
	const char *depth_unit;
	double depthvalue;
	bool isascent;
	bool gaschange_before;
	int seg; // seconds since the last point shown
};
} // namespace

// The optional columns depend on the same two preferences as the cells in add_table_row; both
// places have to agree or the cells slip under the wrong headings.
static void add_table_head(struct notes_text &buf)
{
	buf.piece({"<table><thead><tr><th></th><th>", trGettext("depth"), "</th>"});
	if (prefs.display_duration)
		buf.piece({"<th style='padding-left: 10px;'>", trGettext("duration"), "</th>"});
	if (prefs.display_runtime)
		buf.piece({"<th style='padding-left: 10px;'>", trGettext("runtime"), "</th>"});
	buf.piece({"<th style='padding-left: 10px; float: left;'>", trGettext("gas"),
		   "</th></tr></thead><tbody style='float: left;'>"});
}

// "Stay at ..." or "Transition to ..." in the verbatim plan.
static void add_verbatim_leg(struct notes_text &buf, const struct leg &l, bool stay)
{
	const struct divedatapoint *dp = l.dp;
	size_t start = buf.len;
	// A setpoint of 0 means none and picks the text without it; 1300 mbar is shown as 1.3bar. The
	// leg's seconds are split without rounding, so 150 s reads 2:30.
	if (dp->setpoint)
		buf.addf(stay ? trGettext("Stay at %.*f %s for %d:%02d min - runtime "
					  "%d:%02u on %s (SP = %.1fbar)")
			      : trGettext("Transition to %.*f %s in %d:%02d min - "
					  "runtime %d:%02u on %s (SP = %.1fbar)"),
			 l.decimals, l.depthvalue, l.depth_unit, l.seg / 60, l.seg % 60, dp->time / 60,
			 (unsigned)(dp->time % 60), gas_text(&l.gasmix).c_str(), dp->setpoint / 1000.0);
	else
		buf.addf(stay ? trGettext("Stay at %.*f %s for %d:%02d min - runtime "
					  "%d:%02u on %s")
			      : trGettext("Transition to %.*f %s in %d:%02d min - "
					  "runtime %d:%02u on %s"),
			 l.decimals, l.depthvalue, l.depth_unit, l.seg / 60, l.seg % 60, dp->time / 60,
			 (unsigned)(dp->time % 60), gas_text(&l.gasmix).c_str());
	buf.put("<br>");
	buf.cut_piece(start);
}

static void add_verbatim_line(struct notes_text &buf, struct segment_state &st, const struct leg &l)
{
	const struct divedatapoint *dp = l.dp, *nextdp = l.nextdp;
	if (dp->depth.mm == st.lastprintdepth) {
		// A stay is written only at its last point, before the depth or the gas changes. Until
		// then lasttime is left alone, so points at one depth add up to a single line with the
		// whole time.
		if ((nextdp && nextdp->depth.mm != dp->depth.mm) || st.gaschange_after) {
			add_verbatim_leg(buf, l, true);
			st.newdepth = dp->depth.mm;
			st.lasttime = dp->time;
		}
	} else {
		if (prefs.display_transitions || dp->entered || !nextdp ||
		    (st.gaschange_after && nextdp->depth.mm != dp->depth.mm))
			add_verbatim_leg(buf, l, false);
		// Done even when the transition was not written: its time is then left out of the
		// following stay and shows only in the runtime.
		st.newdepth = dp->depth.mm;
		st.lasttime = dp->time;
	}
}

// The gas cell of a table row, in red: a gas change.
static void add_gas_cell(struct notes_text &buf, const struct gasmix *mix, int setpoint)
{
	size_t start = buf.len;
	buf.put("<td style='padding-left: 10px; color: red; float: left;'><b>");
	put_gas(buf, mix);
	if (setpoint) {
		buf.put(" ");
		buf.addf(trGettext("(SP = %.1fbar)"), setpoint / 1000.0);
	}
	buf.put("</b></td>");
	buf.cut_piece(start);
}

static void add_table_row(struct notes_text &buf, struct segment_state &st, const struct leg &l)
{
	const struct divedatapoint *dp = l.dp, *nextdp = l.nextdp;
	// Drops a computed leg that merely leads to a stop at its own depth, when transitions are
	// hidden. The first leg after an entered point and the last point of the plan are kept. On an
	// ascent a gas change does not keep the row, since the next row still finds the gas unprinted
	// and shows it. Returning early leaves lasttime alone, so the stop's duration includes the way
	// to it.
	bool leave_out = !prefs.display_transitions && !dp->entered && dp->next &&
			 (!nextdp || nextdp->depth.mm == dp->depth.mm) &&
			 (!st.gaschange_after || l.isascent) && !st.lastentered;
	if (leave_out)
		return;
	// The order of the tests matters: a change of depth decides first, and only a level leg is
	// told apart by whether the user entered it or the planner computed it.
	const char *symbol = l.isascent			   ? "&#10138;"
			     : dp->depth.mm > st.lastdepth ? "&#10136;"
			     : dp->entered		   ? "&#10137;"
							   : "-";
	// pieces put together without the formatter: rows are most of the notes
	buf.put("<tr><td style='padding-left: 10px; float: right;'>");
	buf.add(symbol);
	buf.put("</td><td style='padding-left: 10px; float: right;'>");
	add_depth_cell(buf, l.depthvalue, l.depth_unit);
	buf.put("</td>");
	if (prefs.display_duration) {
		buf.put("<td style='padding-left: 10px; float: right;'>");
		// Duration and runtime are rounded separately, so the durations need not add up to the
		// runtime: two legs of 80 s show 1min each, while the runtime after them, 160 s, shows
		// 3min.
		st.minutes.add(buf, (dp->time - st.lasttime + 30) / 60);
		buf.put("</td>");
	}
	if (prefs.display_runtime) {
		buf.put("<td style='padding-left: 10px; float: right;'>");
		st.minutes.add(buf, (dp->time + 30) / 60);
		buf.put("</td>");
	}
	// The change that follows this leg is announced on the leg's own row, with the gas and
	// setpoint of the next point. Recording them as printed keeps the next row from showing the
	// same change again. Otherwise the row shows its own gas, if that was not printed yet.
	if ((l.isascent || dp->entered) && st.gaschange_after && dp->next && nextdp &&
	    (nextdp->depth.mm != dp->depth.mm || nextdp->entered)) {
		add_gas_cell(buf, &l.newgasmix, nextdp->setpoint);
		st.lastprintgasmix = l.newgasmix;
		st.lastprintsetpoint = nextdp->setpoint;
		st.gaschange_after = false;
	} else if (l.gaschange_before) {
		add_gas_cell(buf, &l.gasmix, dp->setpoint);
		st.lastprintgasmix = l.gasmix;
		st.lastprintsetpoint = dp->setpoint;
	} else {
		buf.put("<td>&nbsp;</td>");
	}
	buf.put("</tr>");
	st.newdepth = dp->depth.mm;
	st.lasttime = dp->time;
}

// "Switch gas to ..." in the verbatim plan.
static void add_switch_line(struct notes_text &buf, struct segment_state &st, struct leg &l)
{
	// Still -1 at the first point handled, for which no switch is written. The caller makes sure
	// that nextdp is not null.
	if (st.lastsetpoint >= 0) {
		size_t start = buf.len;
		if (l.nextdp->setpoint)
			buf.addf(trGettext("Switch gas to %s (SP = %.1fbar)"), gas_text(&l.newgasmix).c_str(),
				 l.nextdp->setpoint / 1000.0);
		else
			buf.addf(trGettext("Switch gas to %s"), gas_text(&l.newgasmix).c_str());
		buf.put("<br>");
		buf.cut_piece(start);
	}
	st.gaschange_after = false;
	l.gasmix = l.newgasmix;
}

static void add_segments(struct notes_text &buf, struct diveplan *diveplan, struct dive *dive,
			 struct divedatapoint **lastbottomdp)
{
	struct segment_state st;
	st.verbatim = prefs.verbatim_plan;
	st.gaschange_after = !st.verbatim;

	if (!st.verbatim)
		add_table_head(buf);

	for (struct divedatapoint *dp = diveplan->dp; dp; dp = dp->next) {
		if (dp->time == 0)
			continue; // a gas definition
		struct leg l;
		l.dp = dp;
		l.gasmix = *cylinder_mix(dive, dp);
		l.newgasmix = {};
		l.isascent = dp->depth.mm < st.lastdepth;
		struct divedatapoint *nextdp = dp->next;
		// Gas definitions have time 0 and may stand between two legs, so the comparison looks past
		// them to the next real point.
		while (nextdp && nextdp->time == 0)
			nextdp = nextdp->next;
		l.nextdp = nextdp;
		if (nextdp)
			l.newgasmix = *cylinder_mix(dive, nextdp);
		// A new setpoint counts as a gas change even if the mix stays the same.
		st.gaschange_after =
		    nextdp && (gasmix_distance(&l.gasmix, &l.newgasmix) || dp->setpoint != nextdp->setpoint);
		// Compares with what was last printed, not with the previous point. Only table rows update
		// those fields, so in the verbatim plan this stays true for setpoints of 0 or more, and
		// the test below skips no leg there.
		l.gaschange_before =
		    gasmix_distance(&st.lastprintgasmix, &l.gasmix) || st.lastprintsetpoint != dp->setpoint;

		// legs that say nothing new
		if (!dp->entered && nextdp && dp->depth.mm != st.lastdepth &&
		    nextdp->depth.mm != dp->depth.mm && !l.gaschange_before && !st.gaschange_after)
			continue;
		// Legs of less than 10 s are joined to the next one, unless a gas change comes right
		// before a change of depth. Skipping leaves lastdepth and lasttime as they were, so the
		// next leg is measured from the last point handled.
		if (dp->time - st.lasttime < 10 &&
		    !(st.gaschange_after && dp->next && nextdp && dp->depth.mm != nextdp->depth.mm))
			continue;
		// Overwritten each time an entered point is followed by a computed one, so the last such
		// point stays: the end of the bottom part. It remains null if no computed leg follows, and
		// then no minimum gas is worked out.
		if (dp->entered && nextdp && !nextdp->entered)
			*lastbottomdp = dp;

		l.depthvalue = get_depth_units(dp->depth.mm, &l.decimals, &l.depth_unit);
		l.seg = dp->time - st.lasttime;
		if (st.verbatim)
			add_verbatim_line(buf, st, l);
		else
			add_table_row(buf, st, l);
		if (st.verbatim && st.gaschange_after && nextdp)
			add_switch_line(buf, st, l);
		// newdepth is unchanged after a row that was left out, while lastdepth moves on
		// regardless. A stop after a hidden ascent is therefore compared with its own depth and
		// not marked as an ascent.
		st.lastprintdepth = st.newdepth;
		st.lastdepth = dp->depth.mm;
		st.lastsetpoint = dp->setpoint;
		st.lastentered = dp->entered;
	}
	if (!st.verbatim)
		buf.put("</tbody></table><br>");
}

static void add_deco_model(struct notes_text &buf, struct diveplan *diveplan)
{
	size_t start = buf.len;
	// This block is closed by the ATM pressure line in add_plan_to_notes, which has to come next.
	buf.put("<div>");
	switch (decoMode()) {
	case VPMB:
		if (diveplan->vpmb_conservatism == 0)
			buf.add(trGettext("Deco model: VPM-B at nominal conservatism"));
		else
			buf.addf(trGettext("Deco model: VPM-B at +%d conservatism"),
				 diveplan->vpmb_conservatism);
		// Only this model shows effective gradient factors, and a low factor of 0 leaves them out.
		if (diveplan->eff_gflow)
			buf.addf(trGettext(", effective GF=%d/%d"), diveplan->eff_gflow,
				 diveplan->eff_gfhigh);
		break;
	case RECREATIONAL:
		buf.addf(trGettext("Deco model: Recreational mode based on Bühlmann ZHL-16B with GFLow = "
				   "%d%% and GFHigh = %d%%"),
			 diveplan->gflow, diveplan->gfhigh);
		break;
	case BUEHLMANN:
	default:
		buf.addf(trGettext("Deco model: Bühlmann ZHL-16C with GFLow = %d%% and GFHigh = %d%%"),
			 diveplan->gflow, diveplan->gfhigh);
		break;
	}
	buf.put("<br>");
	buf.cut_piece(start);
}

static void add_gas_use(struct notes_text &buf, struct diveplan *diveplan, struct dive *dive,
			struct divedatapoint *lastbottomdp)
{
	int decimals;
	const char *unit, *pressure_unit, *depth_unit;
	get_volume_units(0, &decimals, &unit);
	// Litres lose their decimal while cubic feet keep two: 20000 ml shows as 20 or as 0.71.
	if (decimals == 1)
		decimals = 0;
	size_t start = buf.len;
	// Stays open past this function: the pO2 warnings land inside it, and add_plan_to_notes closes
	// it at the very end.
	buf.put("<div>");
	if (dive->dc.divemode == CCR) {
		buf.add(trGettext("Gas consumption (CCR legs excluded):"));
	} else {
		double bottom = get_volume_units(prefs.bottomsac, nullptr, &unit);
		double deco = get_volume_units(prefs.decosac, nullptr, &unit);
		buf.addf("%s %.*f|%.*f%s/min):", trGettext("Gas consumption (based on SAC"), decimals, bottom,
			 decimals, deco, unit);
	}
	buf.put("<br>");
	buf.cut_piece(start);

	for (int gasidx = 0; gasidx < MAX_CYLINDERS; gasidx++) {
		cylinder_t *cyl = &dive->cylinder[gasidx];
		// The list ends at the first empty cylinder; those after a gap are not shown.
		if (cylinder_none(cyl))
			break;
		double volume = get_volume_units(cyl->gas_used.mliter, nullptr, &unit);
		double deco_volume = get_volume_units(cyl->deco_gas_used.mliter, nullptr, &unit);
		// the cylinder's line, then its warning and its minimum gas
		const char *message = nullptr;
		// Collected here because the figures are worked out before the cylinder's own line is
		// written, but belong below it.
		struct mingas_figures {
			bool shown = false;
			double sacfactor = 0, depth = 0, volume = 0;
			int pressure = 0, difference = 0;
			const char *depth_unit = "";
		} mingas;
		size_t start = buf.len;
		if (cyl->type.size.mliter) {
			// The compressibility factor corrects the ideal gas law. With a factor of 1, a 12 l
			// cylinder that ends at 100 bar holds 12000 * 100 / 1 ml, that is 1200 l.
			double z = gas_compressibility_factor(&cyl->gasmix, cyl->end.mbar / 1000.0);
			int remaining_gas = (int)lrint(cyl->type.size.mliter * (cyl->end.mbar / 1000.0) / z);
			// The pressure that the ascent uses: what the cylinder would hold with the ascent gas
			// put back, less its end pressure. With 360 l for the ascent in the example above,
			// (1200 + 360) / 12 = 130 bar, less 100 leaves 30 bar.
			double deco_pressure_mbar =
			    isothermal_pressure(&cyl->gasmix, 1.0, remaining_gas + cyl->deco_gas_used.mliter,
						cyl->type.size.mliter) *
				1000 -
			    cyl->end.mbar;
			int deco_pressure =
			    get_pressure_units((int)lrint(deco_pressure_mbar), &pressure_unit);
			int pressure = get_pressure_units(cyl->start.mbar - cyl->end.mbar, &pressure_unit);
			// The first case that fits wins, so there is at most one message. Minimum gas is
			// worked out only when the end pressure is at least 10 bar and the gas left covers the
			// ascent once more, and only for the cylinder used at the end of the bottom part.
			if (cyl->end.mbar < 10000) {
				message =
				    trGettext("this is more gas than available in the specified cylinder!");
			} else if (cyl->end.mbar / 1000.0 * cyl->type.size.mliter / z <
				   cyl->deco_gas_used.mliter) {
				message = trGettext("not enough reserve for gas sharing on ascent!");
			} else if (lastbottomdp && gasidx == lastbottomdp->cylinderid &&
				   dive->dc.divemode == OC && decoMode() != RECREATIONAL) {
				double sacfactor = prefs.sacfactor / 100.0;
				// The ascent gas and the time for solving a problem at depth, both at the raised
				// breathing rate. With a factor of 2, 360 l for the ascent, 4 min, 20 l/min and 4
				// bar this is 720 + 640 = 1360 l, or about 113 bar in 12 l.
				int mingas_volume =
				    (int)lrint(cyl->deco_gas_used.mliter * sacfactor +
					       sacfactor * prefs.problemsolvingtime * prefs.bottomsac *
						   depth_to_bar(lastbottomdp->depth.mm, dive));
				// Stored in the plan point itself, so it stays there after the notes are done,
				// whether or not the figures are shown.
				lastbottomdp->minimum_gas.mbar =
				    (int)lrint(isothermal_pressure(&cyl->gasmix, 1.0, mingas_volume,
								   cyl->type.size.mliter) *
					       1000);
				double mingas_depth =
				    get_depth_units(lastbottomdp->depth.mm, nullptr, &depth_unit);
				double mingasv = get_volume_units(mingas_volume, nullptr, &unit);
				int mingasp =
				    get_pressure_units(lastbottomdp->minimum_gas.mbar, &pressure_unit);
				// Pressure at the start of the ascent less the minimum: 100 + 30 - 113 gives about
				// 17 bar. Above zero it is shown in green and grey, else in red tones.
				int difference =
				    get_pressure_units((int)lrint(cyl->end.mbar + deco_pressure_mbar -
								  lastbottomdp->minimum_gas.mbar),
						       &pressure_unit);
				if (lastbottomdp->minimum_gas.mbar < cyl->start.mbar) {
					mingas.shown = true;
					mingas.sacfactor = sacfactor;
					mingas.depth = mingas_depth;
					mingas.depth_unit = depth_unit;
					mingas.volume = mingasv;
					mingas.pressure = mingasp;
					mingas.difference = difference;
				} else {
					message = trGettext("required minimum gas for ascent already "
							    "exceeding start pressure of cylinder!");
				}
			}
			// Tested after rounding, so the ascent's share appears only when the volume itself
			// does not print as 0.
			if (lrint(volume) > 0)
				buf.addf(
				    trGettext("%.0f%s/%.0f%s of <span style='color: "
					      "red;'><b>%s</b></span> (%.0f%s/%.0f%s in planned ascent)"),
				    volume, unit, (double)pressure, pressure_unit,
				    gas_text(&cyl->gasmix).c_str(), deco_volume, unit, (double)deco_pressure,
				    pressure_unit);
			else
				buf.addf(
				    trGettext("%.0f%s/%.0f%s of <span style='color: red;'><b>%s</b></span>"),
				    volume, unit, (double)pressure, pressure_unit,
				    gas_text(&cyl->gasmix).c_str());
		} else {
			if (lrint(volume) > 0)
				buf.addf(trGettext("%.0f%s of <span style='color: red;'><b>%s</b></span> "
						   "(%.0f%s during planned ascent)"),
					 volume, unit, gas_text(&cyl->gasmix).c_str(), deco_volume, unit);
			else
				buf.addf(trGettext("%.0f%s of <span style='color: red;'><b>%s</b></span>"),
					 volume, unit, gas_text(&cyl->gasmix).c_str());
		}
		if (message)
			buf.addf("<br>&nbsp;&mdash; <span style='color: red;'>%s </span> %s",
				 trGettext("Warning:"), message);
		if (mingas.shown)
			buf.addf(
			    "<br>&nbsp;&mdash; <span style='color: %s;'>%s</span> (%s %.1fx%s/+%d%s@%.0f%s): "
			    "\t\t\t\t\t\t\t%.0f%s/%.0f%s<span style='color: %s;'>/&Delta;:%+.0f%s</span>",
			    mingas.difference > 0 ? "green" : "red", trGettext("Minimum gas"),
			    trGettext("based on"), mingas.sacfactor, trGettext("SAC"),
			    prefs.problemsolvingtime, trGettext("min"), mingas.depth, mingas.depth_unit,
			    mingas.volume, unit, (double)mingas.pressure, pressure_unit,
			    mingas.difference > 0 ? "grey" : "indianred", (double)mingas.difference,
			    pressure_unit);
		buf.put("<br>");
		buf.cut_piece(start);
	}
	(void)diveplan;
}

static void add_po2_warnings(struct notes_text &buf, struct diveplan *diveplan, struct dive *dive)
{
	if (dive->dc.divemode == CCR)
		return;
	bool first = true;
	for (struct divedatapoint *dp = diveplan->dp; dp; dp = dp->next) {
		if (!dp->time)
			continue;
		const struct gasmix *gasmix = cylinder_mix(dive, dp);
		struct gas_pressures pressures;
		fill_pressures(&pressures, depth_to_atm(dp->depth.mm, dive), gasmix, 0.0, dive->dc.divemode);
		// Entered points are held to the bottom limit and computed ones to the deco limit, both
		// stored in mbar: 1600 gives 1.6. On open circuit, half oxygen at 4 atm gives 2.0 and is
		// reported as high. Only the plan points are checked, not the way between them.
		double limit = (dp->entered ? prefs.bottompo2 : prefs.decopo2) / 1000.0;
		bool high = pressures.o2 > limit;
		if (!high && !(pressures.o2 < 0.16))
			continue;
		int decimals;
		const char *depth_unit;
		double depthvalue = get_depth_units(dp->depth.mm, &decimals, &depth_unit);
		if (first)
			buf.put("<br>");
		first = false;
		size_t start = buf.len;
		buf.put("<span style='color: red;'>");
		buf.add(trGettext("Warning:"));
		buf.put(" </span> ");
		buf.addf(high ? trGettext("high pO₂ value %.2f at %d:%02u with gas %s at depth %.*f %s")
			      : trGettext("low pO₂ value %.2f at %d:%02u with gas %s at depth %.*f %s"),
			 pressures.o2, dp->time / 60, (unsigned)(dp->time % 60), gas_text(gasmix).c_str(),
			 decimals, depthvalue, depth_unit);
		buf.put("<br>");
		buf.cut_piece(start);
	}
}

#define DISCLAIMER_TEXT                                                                                      \
	"DISCLAIMER / WARNING: THIS IS A NEW IMPLEMENTATION OF THE %s ALGORITHM AND A DIVE PLANNER "         \
	"IMPLEMENTATION BASED ON THAT WHICH HAS RECEIVED ONLY A LIMITED AMOUNT OF TESTING. WE "              \
	"STRONGLY "                                                                                          \
	"RECOMMEND NOT TO PLAN DIVES SIMPLY BASED ON THE RESULTS GIVEN HERE."

// The disclaimer for a model, formatted again only when its translation or the model changes.
static void set_disclaimer()
{
	struct kept_disclaimer {
		std::string format, model, text;
	};
	static thread_local kept_disclaimer kept;
	const char *format = trGettext(DISCLAIMER_TEXT);
	const char *model = decoMode() == VPMB ? trGettext("VPM-B") : trGettext("BUHLMANN");
	// The empty kept text covers the first call on a thread. The strings are compared by content,
	// so a change of language or model is noticed.
	if (kept.text.empty() || kept.format != format || kept.model != model) {
		snprintf(disclaimer_buffer, sizeof(disclaimer_buffer), trGettext(DISCLAIMER_TEXT), model);
		kept.format = format;
		kept.model = model;
		kept.text = disclaimer_buffer;
	}
	// the buffer is the caller's to change: it is written each time
	memcpy(disclaimer_buffer, kept.text.c_str(), kept.text.size() + 1);
	// The pointer can be changed from outside too, so it is set back to this thread's buffer.
	disclaimer = disclaimer_buffer;
}

void add_plan_to_notes(struct diveplan *diveplan, struct dive *dive, bool show_disclaimer, int error)
{
	// Comes before the checks, so the disclaimer is current even when there is no plan to
	// describe. In that case the notes stay as they are.
	set_disclaimer();
	if (!diveplan || !diveplan->dp || !dive)
		return;

	struct notes_text buf;
	// After an aborted calculation the warning replaces the whole notes, and no figures of the
	// plan are shown.
	if (error) {
		buf.addf("<span style='color: red;'>%s </span> %s<br>", trGettext("Warning:"),
			 trGettext("Decompression calculation aborted due to excessive time"));
		set_notes(dive, buf);
		return;
	}

	if (show_disclaimer)
		buf.addf("<div><b>%s</b><br></div>", disclaimer);

	char *date = nullptr;
	// A negative interval stands for overlapping dives: the notes then end after the header.
	if (diveplan->surface_interval < 0) {
		buf.addf("<div><b>%s (%s) %s<br>", trGettext("Tolvenmark"), tolvenmark_canonical_version(),
			 trGettext("dive plan</b> (overlapping dives detected)"));
		set_notes(dive, buf);
		return;
	}
	date = current_date_text();
	// Below two days the interval is shown in hours and minutes, 11100 s as 3:05; from 172800 s on
	// it is left out.
	if (diveplan->surface_interval < 48 * 3600)
		buf.addf("<div><b>%s (%s) %s %d:%02d) %s %s<br>", trGettext("Tolvenmark"),
			 tolvenmark_canonical_version(), trGettext("dive plan</b> (surface interval "),
			 diveplan->surface_interval / 3600, diveplan->surface_interval % 3600 / 60,
			 trGettext("created on"), date ? date : "");
	else
		buf.addf("<div><b>%s (%s) %s %s</b><br>", trGettext("Tolvenmark"),
			 tolvenmark_canonical_version(), trGettext("dive plan</b> created on"),
			 date ? date : "");
	free(date);

	if (prefs.display_variations && decoMode() != RECREATIONAL)
		buf.addf(trGettext("Runtime: %dmin%s"), diveplan_duration(diveplan), "VARIATIONS<br></div>");
	else
		buf.addf(trGettext("Runtime: %dmin<br></div>"), diveplan_duration(diveplan));

	struct divedatapoint *lastbottomdp = nullptr;
	add_segments(buf, diveplan, dive, &lastbottomdp);

	// Cleared first, so the CNS printed below never carries over the value the dive came with.
	dive->cns = 0;
	dive->maxcns = 0;
	update_cylinder_related_info(dive);
	buf.addf("<div>%s: %i%%", trGettext("CNS"), dive->cns);
	buf.addf("<br>%s: %i<br></div>", trGettext("OTU"), dive->otu);

	add_deco_model(buf, diveplan);

	const char *depth_unit;
	int surface = diveplan->surface_pressure ? diveplan->surface_pressure : SURFACE_PRESSURE;
	// Barometric height with a scale of 7800 m: at 900 mbar, log(1013 / 900) * 7800 is about 922
	// m. Pressures above 1013 give a negative altitude.
	int altitude_mm = (int)(log(1013.0 / surface) * 7800000);
	int altitude = (int)get_depth_units(altitude_mm, nullptr, &depth_unit);
	buf.addf(trGettext("ATM pressure: %dmbar (%d%s)<br></div>"), surface, altitude, depth_unit);

	add_gas_use(buf, diveplan, dive, lastbottomdp);
	add_po2_warnings(buf, diveplan, dive);
	buf.put("</div>");
	set_notes(dive, buf);
}
