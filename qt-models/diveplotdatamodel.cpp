#include "qt-models/diveplotdatamodel.h"

#include <QColor>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/dive.h"
#include "core/divelist.h"
#include "qt-models/profilecolors.h"

namespace
{

template <typename Value> double largest(const plot_info &pi, Value value)
{
	double max = -1.0;
	for (int i = 0; i < pi.nr; i++)
		max = std::max(max, value(pi.entry[i]));
	return max;
}

// Hands show the display value of one column of an entry, in the type the table shows it in; an
// unknown column gives nothing().
template <typename Show, typename Nothing>
auto displayValue(const plot_data &item, int column, Show show, Nothing nothing) -> decltype(nothing())
{
	using M = DivePlotDataModel;
	if (column >= M::TISSUE_1 && column <= M::TISSUE_16)
		return show(item.ceilings[column - M::TISSUE_1]);
	if (column >= M::PERCENTAGE_1 && column <= M::PERCENTAGE_16)
		return show(item.percentages[column - M::PERCENTAGE_1]);
	switch (column) {
	case M::DEPTH:
		return show(item.depth);
	case M::TIME:
		return show(item.sec);
	case M::PRESSURE:
	case M::SENSOR_PRESSURE:
		return show(item.pressure[0][SENSOR_PR]);
	case M::TEMPERATURE:
		return show(item.temperature);
	case M::USERENTERED:
		return show(false);
	case M::COLOR:
		return show((int)item.velocity);
	case M::INTERPOLATED_PRESSURE:
		return show(item.pressure[0][INTERPOLATED_PR]);
	case M::SAC:
		return show(item.sac);
	case M::CEILING:
		return show(item.ceiling);
	case M::PN2:
		return show(item.pressures.n2);
	case M::PHE:
		return show(item.pressures.he);
	case M::PO2:
		return show(item.pressures.o2);
	case M::O2SETPOINT:
		return show(item.o2setpoint.mbar / 1000.0);
	case M::CCRSENSOR1:
		return show(item.o2sensor[0].mbar / 1000.0);
	case M::CCRSENSOR2:
		return show(item.o2sensor[1].mbar / 1000.0);
	case M::CCRSENSOR3:
		return show(item.o2sensor[2].mbar / 1000.0);
	case M::HEARTBEAT:
		return show(item.heartbeat);
	case M::AMBPRESSURE:
		return show(50.0);
	case M::GFLINE:
		return show(item.gfline);
	case M::INSTANT_MEANDEPTH:
		return show((qlonglong)item.running_sum);
	}
	return nothing();
}

} // namespace

DivePlotDataModel::DivePlotDataModel(QObject *parent) : QAbstractTableModel(parent)
{
	memset(&pInfo, 0, sizeof(pInfo));
}

DivePlotDataModel::~DivePlotDataModel() = default;

void DivePlotDataModel::releaseEntries()
{
	// The storage stays for the next dive: fresh memory of a long dive costs more to touch than
	// to copy into.
	entries.clear();
	pInfo.entry = nullptr;
}

int DivePlotDataModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : pInfo.nr;
}

int DivePlotDataModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : COLUMNS;
}

QVariant DivePlotDataModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= pInfo.nr || !pInfo.entry)
		return QVariant();
	const plot_data &item = pInfo.entry[index.row()];
	const int column = index.column();

	if (role == Qt::BackgroundRole) {
		if (column != COLOR)
			return QVariant();
		// A speed class outside the table would pick an unrelated colour.
		const int speed = item.velocity >= STABLE && item.velocity <= CRAZY ? (int)item.velocity : -1;
		return QVariant::fromValue(
		    getColor(speed < 0 ? color_indice_t(-1) : color_indice_t(VELO_STABLE + speed), false));
	}
	if (role != Qt::DisplayRole)
		return QVariant();

	return displayValue(
	    item, column, [](auto value) -> QVariant { return value; }, [] { return QVariant(); });
}

double DivePlotDataModel::number(int row, int column) const
{
	if (row < 0 || row >= pInfo.nr || !pInfo.entry || column < 0 || column >= COLUMNS)
		return 0.0;
	return displayValue(
	    pInfo.entry[row], column, [](auto value) { return static_cast<double>(value); },
	    [] { return 0.0; });
}

int DivePlotDataModel::integer(int row, int column) const
{
	if (row < 0 || row >= pInfo.nr || !pInfo.entry || column < 0 || column >= COLUMNS)
		return 0;
	// As the variant converts: a fraction rounds to the nearest whole number.
	return displayValue(
	    pInfo.entry[row], column,
	    [](auto value) {
		    // Most columns are int already: no variant to go through for them.
		    if constexpr (std::is_same_v<decltype(value), int>) {
			    return value;
		    } else {
			    const QVariant shown = value;
			    return shown.toInt();
		    }
	    },
	    [] { return 0; });
}

QVariant DivePlotDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
	if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
		return QVariant();
	if (section >= TISSUE_1 && section <= TISSUE_16)
		return QString("Ceiling: %1").arg(section - TISSUE_1);
	if (section >= PERCENTAGE_1 && section <= PERCENTAGE_16)
		return QString("Tissue: %1").arg(section - PERCENTAGE_1);
	switch (section) {
	case DEPTH:
		return tr("Depth");
	case TIME:
		return tr("Time");
	case PRESSURE:
		return tr("Pressure");
	case TEMPERATURE:
		return tr("Temperature");
	case USERENTERED:
		return tr("User entered");
	case COLOR:
		return tr("Color");
	case SENSOR_PRESSURE:
		return tr("Pressure S");
	case INTERPOLATED_PRESSURE:
		return tr("Pressure I");
	case SAC:
		return tr("SAC");
	case CEILING:
		return tr("Ceiling");
	case PN2:
		return tr("pN₂");
	case PHE:
		return tr("pHe");
	case PO2:
		return tr("pO₂");
	case O2SETPOINT:
		return tr("Setpoint");
	case CCRSENSOR1:
		return tr("Sensor 1");
	case CCRSENSOR2:
		return tr("Sensor 2");
	case CCRSENSOR3:
		return tr("Sensor 3");
	case HEARTBEAT:
		return tr("Heart rate");
	case AMBPRESSURE:
		return tr("Ambient pressure");
	case GFLINE:
		return tr("Gradient factor");
	case INSTANT_MEANDEPTH:
		return tr("Mean depth @ s");
	}
	return QVariant();
}

const plot_info &DivePlotDataModel::data() const
{
	return pInfo;
}

void DivePlotDataModel::clear()
{
	if (rowCount() == 0)
		return;
	beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
	pInfo.nr = 0;
	releaseEntries();
	diveId = -1;
	dcNr = (unsigned int)-1;
	endRemoveRows();
}

void DivePlotDataModel::setDive(struct dive *d, const plot_info &info)
{
	// The model's own entries handed back (in a copy of data()) must outlive the clearing.
	std::vector<plot_data> previous;
	if (info.entry && info.entry >= entries.data() && info.entry < entries.data() + entries.size())
		previous.swap(entries);
	clear();
	assert(d != NULL);
	diveId = d->id;
	dcNr = dc_number;
	releaseEntries();
	// A count without entries (or a negative one) is plot data without rows.
	const int nr = info.entry && info.nr > 0 ? info.nr : 0;
	entries.assign(info.entry, info.entry + nr);
	// Views see the rows appear only inside the insertion.
	if (nr > 0)
		beginInsertRows(QModelIndex(), 0, nr - 1);
	pInfo = info;
	pInfo.nr = nr;
	pInfo.entry = nr > 0 ? entries.data() : nullptr;
	if (nr > 0)
		endInsertRows();
}

unsigned int DivePlotDataModel::dcShown() const
{
	return dcNr;
}

double DivePlotDataModel::pheMax() const
{
	return largest(pInfo, [](const plot_data &e) { return e.pressures.he; });
}

double DivePlotDataModel::pn2Max() const
{
	return largest(pInfo, [](const plot_data &e) { return e.pressures.n2; });
}

double DivePlotDataModel::po2Max() const
{
	return largest(pInfo, [](const plot_data &e) { return e.pressures.o2; });
}

double DivePlotDataModel::CCRMax() const
{
	const double max = largest(pInfo, [](const plot_data &e) {
		return (double)std::max({e.o2sensor[0].mbar, e.o2sensor[1].mbar, e.o2sensor[2].mbar});
	});
	return max / 1000.0;
}

void DivePlotDataModel::emitDataChanged()
{
	emit dataChanged(QModelIndex(), QModelIndex());
}

void DivePlotDataModel::beginLayout()
{
	layingOut = true;
}

void DivePlotDataModel::endLayout()
{
	layingOut = false;
	emitDataChanged();
}

// Its meta-object code is built here, not with the other models': the profile links this model
// alone, without pulling in the rest of the library and the user-interface stand-ins behind it.
#include "moc_diveplotdatamodel.cpp"
