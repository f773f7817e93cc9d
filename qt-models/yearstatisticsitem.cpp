/*
 * Turns one statistics record into the cells of a row. The constructor copies the record and its
 * location text, data answers the font and display roles, and cell formats the value of a column
 * when asked. Year records are shown in bold, and a value that cannot be worked out gives an empty
 * cell.
 */
#include "qt-models/yearstatisticsitem.h"

#include <QCoreApplication>

#include "core/metrics.h"
#include "core/pref.h"
#include "core/qthelper-dates.h"
#include "core/qthelper.h"

namespace
{

QString minutes(int seconds)
{
	return QString::fromUtf8(get_minutes(seconds));
}

// A temperature of 0 mK means none was recorded and converts to about -273 °C or -460 °F.
QVariant temperature(int mkelvin)
{
	double value = get_temp_units((unsigned int)mkelvin, nullptr);
	// One limit serves both units, as water is far warmer than -100 in either: 277150 mK passes as
	// 4.0 °C or 39.2 °F.
	if (value <= -100)
		return QVariant();
	return QString::number(value, 'f', 1);
}

} // namespace

YearStatisticsItem::YearStatisticsItem(const stats_t &interval)
    : stats_interval(interval), location(QString::fromUtf8(interval.location))
{
	stats_interval.location = nullptr;
}

QVariant YearStatisticsItem::cell(int column) const
{
	const stats_t &s = stats_interval;
	switch (column) {
	case YEAR:
		if (s.is_trip)
			return location;
		return s.period;
	case DIVES:
		return s.selection_size;
	case TOTAL_TIME:
		return get_dive_duration_string(s.total_time.seconds,
						QCoreApplication::translate("TreeItem", "h"),
						QCoreApplication::translate("TreeItem", "min"),
						QCoreApplication::translate("TreeItem", "sec"), " ", false);
	case AVERAGE_TIME:
		if (!s.selection_size)
			return QVariant();
		// Whole seconds, with the remainder dropped: 7300 s over 3 dives gives 2433 s. The check
		// above keeps out a division by zero.
		return minutes(s.total_time.seconds / (int)s.selection_size);
	case SHORTEST_TIME:
		return minutes(s.shortest_time.seconds);
	case LONGEST_TIME:
		return minutes(s.longest_time.seconds);
	case AVG_DEPTH:
		return get_depth_string(s.avg_depth, false, true);
	case MIN_DEPTH:
		return get_depth_string(s.min_depth, false, true);
	case MAX_DEPTH:
		return get_depth_string(s.max_depth, false, true);
	case AVG_SAC:
		return get_volume_string(s.avg_sac, false);
	case MIN_SAC:
		return get_volume_string(s.min_sac, false);
	case MAX_SAC:
		return get_volume_string(s.max_sac, false);
	case AVG_TEMP:
		if (!s.combined_temp || !s.combined_count)
			return QVariant();
		// The sum is divided by its own count, not by the number of dives, and is used without
		// conversion, unlike the minimum and maximum: 45.0 over 3 shows 15.0.
		return QString::number(s.combined_temp / s.combined_count, 'f', 1);
	case MIN_TEMP:
		return temperature(s.min_temp);
	case MAX_TEMP:
		return temperature(s.max_temp);
	default:
		return QVariant();
	}
}

QVariant YearStatisticsItem::data(int column, int role) const
{
	if (role == Qt::FontRole) {
		QFont font = defaultModelFont();
		font.setBold(stats_interval.is_year);
		return font;
	}
	if (role == Qt::DisplayRole)
		return cell(column);
	return QVariant();
}
