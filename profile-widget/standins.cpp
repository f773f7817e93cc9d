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

DivePictureModel *DivePictureModel::instance()
{
	static DivePictureModel *self = new DivePictureModel;
	return self;
}

int DivePictureModel::rowCount(const QModelIndex &) const
{
	return 0;
}

int DivePictureModel::columnCount(const QModelIndex &) const
{
	return 2;
}

QVariant DivePictureModel::data(const QModelIndex &, int) const
{
	return QVariant();
}

void DivePictureModel::updateDivePictures()
{
	updateCalls++;
}

DivePictureItem::DivePictureItem(QObject *parent) : DivePixmapItem(parent) {}
