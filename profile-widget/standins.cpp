#include "profile-widget/standins.h"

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
