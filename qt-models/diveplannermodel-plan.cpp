// The plan from the points: the planner's run, its variations on the worker pool and the
// recorded dive.
#include "qt-models/diveplannermodel.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>

#include <QTextDocument>
#include <QThreadPool>

#include "core/appstate.h"
#include "core/dive.h"
#include "core/divelist.h"
#include "core/errorhelper.h"
#include "core/fixup.h"
#include "core/parse.h"
#include "core/pref.h"

namespace
{

constexpr int stop_table_size = 60;

// A deep copy of a plan's header and its points up to the first one the planner computed.
// Returns where the last segment starts: the point before the copy's last one (the first point
// when it has fewer than two, none when it is empty).
struct divedatapoint *clone_diveplan(const struct diveplan *src, struct diveplan *copy)
{
	*copy = *src;
	copy->dp = nullptr;
	struct divedatapoint **tail = &copy->dp;
	struct divedatapoint *before_last = nullptr, *last = nullptr;
	for (const struct divedatapoint *dp = src->dp; dp; dp = dp->next) {
		if (dp->time && !dp->entered)
			break;
		struct divedatapoint *n = (struct divedatapoint *)malloc(sizeof(*n));
		if (!n)
			break;
		*n = *dp;
		n->next = nullptr;
		*tail = n;
		tail = &n->next;
		before_last = last;
		last = n;
	}
	return before_last ? before_last : last;
}

int total_stop_time(const struct decostop *table)
{
	int64_t sum = 0;
	for (int i = 0; i < stop_table_size && table[i].depth; i++)
		sum += table[i].time;
	return (int)std::min<int64_t>(sum, INT_MAX);
}

// What a variations run needs, copied on the user interface thread so the run touches nothing
// the model or the pages may change meanwhile.
struct variations_input {
	struct diveplan plan = {};
	struct deco_state ds = {};
	struct dive *work = nullptr;
	struct deco_settings settings = {};
	DivePlannerPointsModel::PlanFunction planner;
	int instance = 0;
	int depth_step = 1000;
	QString depth_unit;
};

} // namespace

void DivePlannerPointsModel::createTemporaryPlan()
{
	free_dps(&diveplan);
	int lastTime = 0;
	for (int i = 0; i < divepoints.size(); i++) {
		const divedatapoint &p = divepoints.at(i);
		int deltaT = p.time - lastTime;
		lastTime = p.time;
		if (i == 0 && mode == PLAN && prefs.drop_stone_mode) {
			int rate = prefs.descrate > 0 ? prefs.descrate : default_prefs.descrate;
			if (rate > 0) {
				int descent = std::min(p.depth.mm / rate, p.time);
				plan_add_segment(&diveplan, descent, p.depth.mm, p.cylinderid, p.setpoint,
						 true);
				deltaT -= descent;
			}
		}
		if (p.entered)
			plan_add_segment(&diveplan, deltaT, p.depth.mm, p.cylinderid, p.setpoint, true);
	}
	// The gases that the ascent may switch to, at the head of the plan.
	for (int i = 0; i < MAX_CYLINDERS; i++) {
		const cylinder_t *cyl = &displayed_dive.cylinder[i];
		if (cyl->depth.mm && cyl->cylinder_use != NOT_USED) {
			struct divedatapoint *dp = create_dp(0, cyl->depth.mm, i, 0);
			dp->next = diveplan.dp;
			diveplan.dp = dp;
		}
	}
	if (!recalc || diveplan_empty(&diveplan))
		return;
	struct deco_state ds = {};
	struct deco_state *cache = nullptr;
	struct decostop stoptable[stop_table_size] = {};
	planFunction(&ds, &diveplan, &displayed_dive, 60, stoptable, &cache, isPlanner(), false);
	startVariations(ds);
	final_deco_state = ds;
	emit calculatedPlanNotes();
	free(cache);
}

void DivePlannerPointsModel::deleteTemporaryPlan()
{
	free_dps(&diveplan);
}

void DivePlannerPointsModel::cancelPlan()
{
	setPlanMode(NOTHING);
	free_dps(&diveplan);
	emit planCanceled();
}

int DivePlannerPointsModel::analyzeVariations(const struct decostop *min, const struct decostop *mid,
					      const struct decostop *max)
{
	int64_t minsum = total_stop_time(min), midsum = total_stop_time(mid), maxsum = total_stop_time(max);
	int64_t value = ((midsum - minsum) + (maxsum - midsum)) / 2;
	return (int)std::max<int64_t>(INT_MIN, std::min<int64_t>(INT_MAX, value));
}

QString DivePlannerPointsModel::variationsText(int depthValue, const QString &depthUnit, int timeValue)
{
	// Stop times that shrink with a deeper or longer plan read "- m:ss".
	auto value = [](int v) {
		int64_t a = v < 0 ? -(int64_t)v : v;
		return QString::asprintf("%c %d:%02d", v < 0 ? '-' : '+', (int)(a / 60), (int)(a % 60));
	};
	return QStringLiteral(", %1: %2 /%3 %4 /%5")
	    .arg(tr("Stop times"), value(depthValue), depthUnit, value(timeValue), tr("min"));
}

namespace
{
// The five plans of a variations run; the text, or none when a newer run took over or the plan
// has no segment to vary.
QString run_variations(variations_input &in, const std::atomic<int> &counter)
{
	struct deco_settings *previous = deco_settings_install(&in.settings);
	struct deco_state ds = in.ds;
	struct deco_state *cache = nullptr, *plan_cache = nullptr;
	cache_deco_state(&ds, &cache);
	struct decostop tables[5][stop_table_size] = {};
	// base, deeper, shallower, longer, shorter
	const int depth_change[5] = {0, in.depth_step, -in.depth_step, 0, 0};
	const int time_change[5] = {0, 0, 0, 60, -60};
	bool done = cache != nullptr;
	for (int v = 0; v < 5 && done; v++) {
		if (counter.load() != in.instance) {
			done = false;
			break;
		}
		struct diveplan copy;
		struct divedatapoint *last_segment = clone_diveplan(&in.plan, &copy);
		if (!last_segment || !last_segment->next) {
			free_dps(&copy);
			done = false;
			break;
		}
		last_segment->depth.mm = std::max(0, last_segment->depth.mm + depth_change[v]);
		last_segment->next->depth.mm = std::max(0, last_segment->next->depth.mm + depth_change[v]);
		last_segment->next->time = std::max(0, last_segment->next->time + time_change[v]);
		in.planner(&ds, &copy, in.work, 1, tables[v], &plan_cache, true, false);
		free_dps(&copy);
		restore_deco_state(cache, &ds, false);
	}
	free(cache);
	free(plan_cache);
	deco_settings_install(previous);
	if (!done || counter.load() != in.instance)
		return QString();
	int depthValue = DivePlannerPointsModel::analyzeVariations(tables[2], tables[0], tables[1]);
	int timeValue = DivePlannerPointsModel::analyzeVariations(tables[4], tables[0], tables[3]);
	return DivePlannerPointsModel::variationsText(depthValue, in.depth_unit, timeValue);
}

void release_variations(variations_input &in)
{
	free_dps(&in.plan);
	if (in.work) {
		clear_dive(in.work);
		free(in.work);
		in.work = nullptr;
	}
}
} // namespace

// Copies what a run needs; the copy of the plan is made under the planner lock.
static bool prepare_variations(variations_input &in, const struct diveplan *plan, const struct deco_state *ds,
			       const DivePlannerPointsModel::PlanFunction &planner)
{
	if (!in_planner() || !prefs.display_variations || decoMode() == RECREATIONAL)
		return false;
	lock_planner();
	clone_diveplan(plan, &in.plan);
	unlock_planner();
	in.ds = *ds;
	in.work = alloc_dive();
	copy_dive(&displayed_dive, in.work);
	deco_settings_snapshot(&in.settings);
	in.planner = planner;
	bool feet = prefs.units.length == units::FEET;
	in.depth_step = feet ? (int)feet_to_mm(1) : 1000;
	in.depth_unit = feet ? DivePlannerPointsModel::tr("ft") : DivePlannerPointsModel::tr("m");
	return true;
}

void DivePlannerPointsModel::computeVariations(const struct diveplan *original_plan,
					       const struct deco_state *previous_ds)
{
	variations_input in;
	if (original_plan && previous_ds &&
	    prepare_variations(in, original_plan, previous_ds, planFunction)) {
		in.instance = ++instanceCounter;
		QString text = run_variations(in, instanceCounter);
		if (!text.isEmpty())
			emit variationsComputed(text);
	}
	release_variations(in);
}

namespace
{
struct variations_task {
	DivePlannerPointsModel *model;
	variations_input in;
};
// The runs handed to the worker pool, oldest first. Each pool task takes one: what it works on
// crosses threads under this lock alone.
std::mutex pending_lock;
std::deque<std::unique_ptr<variations_task>> pending;
} // namespace

void DivePlannerPointsModel::startVariations(const struct deco_state &ds)
{
	auto task = std::make_unique<variations_task>();
	task->model = this;
	if (!prepare_variations(task->in, &diveplan, &ds, planFunction)) {
		release_variations(task->in);
		return;
	}
	// Numbered here, in the order the plans were made: a newer plan always wins.
	task->in.instance = ++instanceCounter;
	{
		std::lock_guard<std::mutex> guard(runsLock);
		activeRuns++;
	}
	{
		std::lock_guard<std::mutex> guard(pending_lock);
		pending.push_back(std::move(task));
	}
	QThreadPool::globalInstance()->start([] { runPendingVariations(); });
}

void DivePlannerPointsModel::runPendingVariations()
{
	std::unique_ptr<variations_task> task;
	{
		std::lock_guard<std::mutex> guard(pending_lock);
		if (pending.empty())
			return;
		task = std::move(pending.front());
		pending.pop_front();
	}
	DivePlannerPointsModel *model = task->model;
	QString text = run_variations(task->in, model->instanceCounter);
	release_variations(task->in);
	if (!text.isEmpty())
		emit model->variationsComputed(text);
	// The model may be gone as soon as the lock is released.
	std::lock_guard<std::mutex> guard(model->runsLock);
	model->activeRuns--;
	model->runsDone.notify_all();
}

// ---- recording ----

void DivePlannerPointsModel::savePlan()
{
	createPlan(false);
}

void DivePlannerPointsModel::saveDuplicatePlan()
{
	createPlan(true);
}

// The selected dive's notes up to the planner's disclaimer, then the new plan's notes.
void DivePlannerPointsModel::keepSelectedNotes(struct dive *selected)
{
	QTextDocument doc;
	doc.setHtml(QString::fromUtf8(selected->notes ? selected->notes : ""));
	QString oldnotes = doc.toPlainText();
	int at = disclaimer && *disclaimer ? oldnotes.indexOf(QString::fromUtf8(disclaimer)) : -1;
	if (at == 0)
		oldnotes.clear();
	else if (at > 0)
		oldnotes.truncate(at - 1);
	// Back into the notes' HTML: the user's "<" and "&" stay text.
	oldnotes = oldnotes.toHtmlEscaped();
	oldnotes.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
	oldnotes.append(QString::fromUtf8(displayed_dive.notes ? displayed_dive.notes : ""));
	free(displayed_dive.notes);
	displayed_dive.notes = strdup(oldnotes.toUtf8().constData());
}

// A dive that joins the log on its own: its own identifier, in no trip, not selected.
static struct dive *detached(struct dive *d)
{
	d->divetrip = nullptr;
	d->next = nullptr;
	d->pprev = nullptr;
	d->tripflag = NO_TRIP;
	d->selected = false;
	if (!d->id || get_dive_by_uniq_id(d->id)) {
		d->id = 0;
		d->id = dive_getUniqID(d);
	}
	return d;
}

void DivePlannerPointsModel::createPlan(bool replanCopy)
{
	bool oldRecalc = setRecalc(false);
	removeDeco();
	createTemporaryPlan();
	setRecalc(oldRecalc);
	// Recording an empty dive would claim a plan that was never made.
	if (diveplan_empty(&diveplan)) {
		report_error(
		    "%s", qPrintable(tr("The plan has no way point after the start: no dive was recorded.")));
		return;
	}

	struct decostop stoptable[stop_table_size] = {};
	struct deco_state *cache = nullptr;
	planFunction(&ds_after_previous_dives, &diveplan, &displayed_dive, 60, stoptable, &cache, isPlanner(),
		     true);
	free(cache);

	computeVariations(&diveplan, &ds_after_previous_dives);

	struct dive *selected = get_dive(selected_dive);
	if (!selected || displayed_dive.id != selected->id) {
		record_dive(detached(clone_dive(&displayed_dive)));
	} else {
		displayed_dive.maxdepth.mm = 0;
		displayed_dive.dc.maxdepth.mm = 0;
		fixup_dive(&displayed_dive);
		keepSelectedNotes(selected);
		if (replanCopy) {
			struct dive *old = alloc_dive();
			copy_dive(selected, old);
			detached(old);
			if (selected->divetrip)
				add_dive_to_trip(old, selected->divetrip);
			record_dive(old);
		}
		// The log's links of the selected dive stay its own.
		struct dive links = *selected;
		copy_dive(&displayed_dive, selected);
		selected->id = links.id;
		selected->selected = links.selected;
		selected->divetrip = links.divetrip;
		selected->tripflag = links.tripflag;
		selected->next = links.next;
		selected->pprev = links.pprev;
	}
	// Sorting moves dives: the selection follows its dive, not its old place.
	struct dive *still_selected = get_dive(selected_dive);
	mark_divelist_changed(true);
	sort_table(&dive_table);
	if (still_selected)
		selected_dive = get_divenr(still_selected);
	free_dps(&diveplan);
	setPlanMode(NOTHING);
	emit planCreated();
}
