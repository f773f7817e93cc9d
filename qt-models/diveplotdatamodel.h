// The plot data of one dive computer of one dive as a table: one row per plot entry, one column per
// plotted quantity. The model holds its own copy, so the profile items stay valid while the view
// computes the next dive.
#ifndef QT_MODELS_DIVEPLOTDATAMODEL_H
#define QT_MODELS_DIVEPLOTDATAMODEL_H

#include <QAbstractTableModel>

#include <vector>

#include "core/profile.h"

struct dive;

class DivePlotDataModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	enum DiveDataColumns {
		DEPTH,
		TIME,
		PRESSURE,
		TEMPERATURE,
		USERENTERED,
		COLOR,
		SENSOR_PRESSURE,
		INTERPOLATED_PRESSURE,
		SAC,
		CEILING,
		TISSUE_1,
		TISSUE_2,
		TISSUE_3,
		TISSUE_4,
		TISSUE_5,
		TISSUE_6,
		TISSUE_7,
		TISSUE_8,
		TISSUE_9,
		TISSUE_10,
		TISSUE_11,
		TISSUE_12,
		TISSUE_13,
		TISSUE_14,
		TISSUE_15,
		TISSUE_16,
		PERCENTAGE_1,
		PERCENTAGE_2,
		PERCENTAGE_3,
		PERCENTAGE_4,
		PERCENTAGE_5,
		PERCENTAGE_6,
		PERCENTAGE_7,
		PERCENTAGE_8,
		PERCENTAGE_9,
		PERCENTAGE_10,
		PERCENTAGE_11,
		PERCENTAGE_12,
		PERCENTAGE_13,
		PERCENTAGE_14,
		PERCENTAGE_15,
		PERCENTAGE_16,
		PN2,
		PHE,
		PO2,
		O2SETPOINT,
		CCRSENSOR1,
		CCRSENSOR2,
		CCRSENSOR3,
		HEARTBEAT,
		AMBPRESSURE,
		GFLINE,
		INSTANT_MEANDEPTH,
		COLUMNS
	};

	explicit DivePlotDataModel(QObject *parent = nullptr);
	~DivePlotDataModel() override;
	DivePlotDataModel(const DivePlotDataModel &) = delete;
	DivePlotDataModel &operator=(const DivePlotDataModel &) = delete;

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;

	// What data(index(row, column)).toDouble() and .toInt() answer, without an index and the item
	// model's calls: the curves read every row of a long dive.
	double number(int row, int column) const;
	int integer(int row, int column) const;
	// The model's own copy: limits and entries.
	const plot_info &data() const;
	void clear();
	// Takes a copy of info's entries; the caller keeps its array.
	void setDive(struct dive *d, const plot_info &info);
	unsigned int dcShown() const;
	double pheMax() const;
	double pn2Max() const;
	double po2Max() const;
	double CCRMax() const;
	// Announces a change of all data with an invalid range; the curve items recompute on it.
	void emitDataChanged();
	// While the profile lays out a new dive (its axes follow the data), the curves leave aside the
	// recomputations that the axes ask for: ending the layout announces the one change of all data
	// that recomputes each curve once.
	void beginLayout();
	void endLayout();
	bool inLayout() const { return layingOut; }

      private:
	void releaseEntries();

	plot_info pInfo;
	std::vector<plot_data> entries;
	int diveId = 0;
	unsigned int dcNr = 0;
	bool layingOut = false;
};

#endif
