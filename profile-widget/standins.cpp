/*
 * Answers as an empty table, without rows, columns or data, through one shared instance that is
 * created on first use.
 */
#include "profile-widget/standins.h"

DivePlannerPointsModel *DivePlannerPointsModel::instance()
{
	static DivePlannerPointsModel *self = new DivePlannerPointsModel;
	return self;
}

int DivePlannerPointsModel::rowCount(const QModelIndex &) const
{
	return 0;
}

int DivePlannerPointsModel::columnCount(const QModelIndex &) const
{
	return 0;
}

QVariant DivePlannerPointsModel::data(const QModelIndex &, int) const
{
	return QVariant();
}
