/*
 * Builds a tree of two levels from the global statistics arrays: years over their months, a trip
 * total over the trips, and a total over the dive modes. The constructor fills it, so the arrays
 * must be ready before a model is made. A null array adds no rows.
 */
#include "qt-models/yearlystatisticsmodel.h"

#include "core/metrics.h"
#include "core/qthelper.h"
#include "core/statistics.h"
#include "qt-models/yearstatisticsitem.h"

namespace
{

// The by-type array holds the total and one record per dive mode.
constexpr int TYPE_RECORDS = 5;

} // namespace

YearlyStatisticsModel::YearlyStatisticsModel(QObject *parent) : TreeModel(parent)
{
	columns = COLUMNS;
	update_yearly_stats();
}

QVariant YearlyStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (role == Qt::FontRole)
		return defaultModelFont();
	if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
		return QVariant();
	switch (section) {
	case YEAR:
		return tr("Year \n > Month / Trip");
	case DIVES:
		return tr("#");
	// The first line of a heading names a group of columns; the rest of the group starts with a
	// line break to leave that line empty.
	case TOTAL_TIME:
		return tr("Duration \n Total");
	case AVERAGE_TIME:
		return tr("\nAverage");
	case SHORTEST_TIME:
		return tr("\nShortest");
	case LONGEST_TIME:
		return tr("\nLongest");
	case AVG_DEPTH:
		return tr("Depth (%1)\n Average").arg(get_depth_unit());
	case AVG_SAC:
		return tr("SAC (%1)\n Average").arg(get_volume_unit());
	case AVG_TEMP:
		return tr("Temp. (%1)\n Average").arg(get_temp_unit());
	case MIN_DEPTH:
	case MIN_SAC:
	case MIN_TEMP:
		return tr("\nMinimum");
	case MAX_DEPTH:
	case MAX_SAC:
	case MAX_TEMP:
		return tr("\nMaximum");
	default:
		return QVariant();
	}
}

static void adopt(TreeItem *parent, TreeItem *child)
{
	child->parent = parent;
	parent->children.append(child);
}

void YearlyStatisticsModel::update_yearly_stats()
{
	// Each array ends with a cleared record, which stops every walk below.
	int month = 0;
	for (int i = 0; stats_yearly && stats_yearly[i].period; i++) {
		auto *year = new YearStatisticsItem(stats_yearly[i]);
		unsigned int counted = 0;
		// The month index runs on across the years, so months must come in the order of their
		// years. Dive counts mark where a year ends: with 5 dives in a year and months of 2 and 3,
		// counted goes 0, 2, 5 and the next year starts at the third month.
		while (stats_monthly && counted < stats_yearly[i].selection_size &&
		       stats_monthly[month].selection_size) {
			adopt(year, new YearStatisticsItem(stats_monthly[month]));
			counted += stats_monthly[month].selection_size;
			month++;
		}
		adopt(rootItem, year);
	}

	if (stats_by_trip && stats_by_trip[0].is_trip) {
		auto *all = new YearStatisticsItem(stats_by_trip[0]);
		for (int i = 1; stats_by_trip[i].is_trip; i++)
			adopt(all, new YearStatisticsItem(stats_by_trip[i]));
		adopt(rootItem, all);
	}

	if (stats_by_type && stats_by_type[0].selection_size) {
		auto *all = new YearStatisticsItem(stats_by_type[0]);
		// A mode without dives is skipped, not taken as the end, since used modes may follow it.
		for (int i = 1; i < TYPE_RECORDS; i++) {
			if (stats_by_type[i].selection_size)
				adopt(all, new YearStatisticsItem(stats_by_type[i]));
		}
		adopt(rootItem, all);
	}
}
