#include "qt-models/tankinfomodel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/equipment.h"
#include "core/metrics.h"

namespace
{

// Working pressure in bar: imperial types are rated in psi.
double type_bar(const tank_info_t *info)
{
	return info->psi ? psi_to_bar(info->psi) : info->bar;
}

// Water capacity in ml: an imperial type is rated in cubic feet of gas at its working pressure.
int type_ml(const tank_info_t *info)
{
	if (info->cuft && info->psi)
		return (int)lrint(cuft_to_l(info->cuft) * 1000 / bar_to_atm(type_bar(info)));
	return info->ml;
}

// Before an edit of its size or pressure an imperial type takes its metric form (water capacity
// and bar), so that the edited value is the one read back and the other one stays as it was.
void make_metric(tank_info_t *info)
{
	info->ml = type_ml(info);
	info->bar = (int)lrint(type_bar(info));
	info->cuft = 0;
	info->psi = 0;
}

} // namespace

TankInfoModel *TankInfoModel::instance()
{
	static TankInfoModel *self = new TankInfoModel();
	return self;
}

TankInfoModel::TankInfoModel(QObject *parent) : KnownTypesModel(MAX_TANK_INFO, parent)
{
	setHeaderDataStrings(QStringList() << tr("Description") << tr("ml") << tr("bar"));
	recount(true);
}

const char *TankInfoModel::typeName(int i) const
{
	return tank_info[i].name;
}

QVariant TankInfoModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= MAX_TANK_INFO)
		return QVariant();
	if (role == Qt::FontRole)
		return defaultModelFont();
	if (role != Qt::DisplayRole && role != Qt::EditRole)
		return QVariant();
	const tank_info_t *info = &tank_info[index.row()];
	switch (index.column()) {
	case DESCRIPTION:
		return QString::fromUtf8(info->name ? info->name : "");
	case ML:
		return type_ml(info);
	case BAR:
		return type_bar(info) * 1000;
	}
	return QVariant();
}

bool TankInfoModel::setData(const QModelIndex &index, const QVariant &value, int)
{
	if (!index.isValid() || index.row() < 0 || index.row() >= MAX_TANK_INFO)
		return false;
	tank_info_t *info = &tank_info[index.row()];
	bool ok = true;
	switch (index.column()) {
	case DESCRIPTION: {
		char *name = strdup(value.toString().toUtf8().constData());
		if (!name)
			return false;
		info->name = name; // the built-in names are not ours to free
		break;
	}
	case ML: {
		int ml = value.toInt(&ok);
		if (!ok || ml < 0)
			return false;
		make_metric(info);
		info->ml = ml;
		break;
	}
	case BAR: {
		double mbar = value.toDouble(&ok);
		if (!ok || !(mbar >= 0 && mbar <= 1e6))
			return false;
		make_metric(info);
		info->bar = (int)lrint(mbar / 1000);
		break;
	}
	default:
		return false;
	}
	emit dataChanged(index, index);
	return true;
}

void TankInfoModel::update()
{
	recount(false);
}
