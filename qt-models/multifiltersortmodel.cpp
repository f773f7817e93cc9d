/*
 * Decides which rows of the source tree show, by one dive site while curr_dive_site_uuid finds
 * one, otherwise by the attached check lists. The base proxy calls filterAcceptsRow for the rows,
 * and a criterion that changes reaches it through myInvalidate. A row with a dive is judged
 * itself; a row without one is a trip and is judged by its children.
 */
#include "qt-models/multifiltersortmodel.h"

#include <QDebug>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/divesite.h"
#include "core/textutils.h"
#include "qt-models/divetripmodel.h"
#include "qt-models/multifilterinterface.h"

MultiFilterSortModel *MultiFilterSortModel::instance()
{
	static MultiFilterSortModel *self = new MultiFilterSortModel();
	return self;
}

MultiFilterSortModel::MultiFilterSortModel(QObject *parent) : QSortFilterProxyModel(parent) {}

const struct dive_site *MultiFilterSortModel::currentDiveSite() const
{
	return curr_dive_site_uuid ? get_dive_site_by_uuid(curr_dive_site_uuid) : nullptr;
}

// Equal names count as the same site even when the identifiers differ. Only the trip branch passes
// warn, so a dive's own pass does not repeat the message.
bool MultiFilterSortModel::diveAtCurrentSite(const struct dive *d, const struct dive_site *site,
					     bool warn) const
{
	const struct dive_site *ds = get_dive_site_by_uuid(d->dive_site_uuid);
	if (!ds)
		return false;
	bool sameName = same_string(ds->name, site->name);
	if (sameName && ds->uuid != site->uuid && warn)
		qWarning() << "Warning, two different dive sites with same name have a different id"
			   << ds->uuid << "and" << site->uuid;
	return sameName || ds->uuid == site->uuid;
}

bool MultiFilterSortModel::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
	const QAbstractItemModel *source = sourceModel();
	if (!source)
		return true;
	const QModelIndex index0 = source->index(source_row, 0, source_parent);
	// A trip has no data for DIVE_ROLE, so d is null for it; the branches below rest on that.
	struct dive *d =
	    static_cast<struct dive *>(source->data(index0, DiveTripModel::DIVE_ROLE).value<void *>());

	// A site deleted since it was chosen gives null here, and the check lists decide again.
	if (const struct dive_site *site = currentDiveSite()) {
		if (d)
			return diveAtCurrentSite(d, site, false);
		bool any = false;
		// The loop runs on after a match so that the other children can still raise the warning.
		for (int i = 0; i < source->rowCount(index0); i++) {
			const QModelIndex child = source->index(i, 0, index0);
			auto cd = static_cast<const struct dive *>(
			    source->data(child, DiveTripModel::DIVE_ROLE).value<void *>());
			if (cd && diveAtCurrentSite(cd, site, true))
				any = true;
		}
		return any;
	}

	// While clearFilter runs the lists are only partly cleared. Returning here keeps such half-way
	// states out of the dives' flags.
	if (justCleared || models.isEmpty())
		return true;

	if (d) {
		// every list is asked, so each sees every dive
		bool passes = true;
		for (const MultiFilterInterface *model : models)
			passes = model->doFilter(d, index0, source) && passes;
		filter_dive(d, passes);
		return passes;
	}

	// a trip: shown while one of its dives is; every dive records its own outcome
	bool any = false;
	// The recursion stands left of || so that it is not skipped once any is true. For dives that
	// fail, pass and fail, any goes false, true, true and the trip shows.
	for (int i = 0; i < source->rowCount(index0); i++)
		any = filterAcceptsRow(i, index0) || any;
	return any;
}

void MultiFilterSortModel::addFilterModel(MultiFilterInterface *model)
{
	// The interface is no QObject, so the cast crosses over to the list's other base class to
	// reach its signals.
	auto itemModel = dynamic_cast<QAbstractItemModel *>(model);
	if (!itemModel) {
		qWarning() << "MultiFilterSortModel::addFilterModel(): not an item model";
		return;
	}
	models.append(model);
	connect(itemModel, &QAbstractItemModel::dataChanged, this, &MultiFilterSortModel::myInvalidate,
		Qt::UniqueConnection);
	// a list that goes away is never asked again
	connect(itemModel, &QObject::destroyed, this, [this, model] { models.removeAll(model); });
}

void MultiFilterSortModel::removeFilterModel(MultiFilterInterface *model)
{
	models.removeAll(model);
	// This drops the destroyed handler along with the refilter connection.
	if (auto itemModel = dynamic_cast<QAbstractItemModel *>(model))
		disconnect(itemModel, nullptr, this, nullptr);
}

// A view over the proxy follows the checks at once.
void MultiFilterSortModel::myInvalidate()
{
	invalidateFilter();
	emit filterFinished();
}

void MultiFilterSortModel::clearFilter()
{
	// A list may signal dataChanged while it is cleared. The flag must be down again before the
	// final myInvalidate, which judges the dives by the cleared lists.
	justCleared = true;
	for (MultiFilterInterface *model : models)
		model->clearFilter();
	justCleared = false;
	myInvalidate();
}

void MultiFilterSortModel::startFilterDiveSite(uint32_t uuid)
{
	// An unknown identifier becomes 0, which means no site filter.
	curr_dive_site_uuid = get_dive_site_by_uuid(uuid) ? uuid : 0;
	myInvalidate();
}

void MultiFilterSortModel::stopFilterDiveSite()
{
	curr_dive_site_uuid = 0;
	myInvalidate();
}
