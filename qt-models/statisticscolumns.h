#ifndef QT_MODELS_STATISTICSCOLUMNS_H
#define QT_MODELS_STATISTICSCOLUMNS_H

// The columns of the yearly statistics, named alike by the model and by its rows.
struct StatisticsColumns {
	enum Column {
		YEAR,
		DIVES,
		TOTAL_TIME,
		AVERAGE_TIME,
		SHORTEST_TIME,
		LONGEST_TIME,
		AVG_DEPTH,
		MIN_DEPTH,
		MAX_DEPTH,
		AVG_SAC,
		MIN_SAC,
		MAX_SAC,
		AVG_TEMP,
		MIN_TEMP,
		MAX_TEMP,
		COLUMNS
	};
};

#endif
