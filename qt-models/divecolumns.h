#ifndef QT_MODELS_DIVECOLUMNS_H
#define QT_MODELS_DIVECOLUMNS_H

// The columns of the dive trip tree, named alike by the model and by its dive rows.
struct DiveColumns {
	enum Column {
		NR,
		DATE,
		RATING,
		DEPTH,
		DURATION,
		TEMPERATURE,
		TOTALWEIGHT,
		SUIT,
		CYLINDER,
		GAS,
		SAC,
		OTU,
		MAXCNS,
		PHOTOS,
		COUNTRY,
		LOCATION,
		COLUMNS
	};
};

#endif
