#include "qt-models/wsinfomodel.h"

#include <stdlib.h>
#include <string.h>

#include "core/equipment.h"
#include "core/metrics.h"
#include "core/translation.h"

WSInfoModel *WSInfoModel::instance()
{
	static WSInfoModel *self = new WSInfoModel();
	return self;
}

WSInfoModel::WSInfoModel(QObject *parent) : CleanerTableModel(parent)
{
	setHeaderDataStrings(QStringList() << tr("Description") << tr("kg"));
	recount(true);
}

void WSInfoModel::recount(bool names)
{
	if (rows >= 0) {
		beginRemoveRows(QModelIndex(), 0, rows);
		rows = -1;
		endRemoveRows();
	}
	int n = 0;
	for (; n < MAX_WS_INFO && ws_info[n].name; n++) {
		if (!names)
			continue;
		QString name = gettextFromC::tr(ws_info[n].name);
		if (name.length() > biggerEntry.length())
			biggerEntry = name;
	}
	if (n > 0) {
		beginInsertRows(QModelIndex(), 0, n - 1);
		rows = n - 1;
		endInsertRows();
	}
}

void WSInfoModel::update()
{
	recount(false);
}

void WSInfoModel::updateInfo()
{
	recount(true);
}

int WSInfoModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : rows + 1;
}

QVariant WSInfoModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
		return QVariant();
	if (role == Qt::FontRole)
		return defaultModelFont();
	if (role != Qt::DisplayRole && role != Qt::EditRole)
		return QVariant();
	const ws_info_t *info = &ws_info[index.row()];
	switch (index.column()) {
	case DESCRIPTION:
		return info->name ? gettextFromC::tr(info->name) : QString();
	case GR:
		return info->grams;
	}
	return QVariant();
}

bool WSInfoModel::setData(const QModelIndex &index, const QVariant &value, int)
{
	if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
		return false;
	ws_info_t *info = &ws_info[index.row()];
	switch (index.column()) {
	case DESCRIPTION: {
		// A nameless entry would end the list of types in use and hide the ones after it.
		QByteArray text = value.toString().trimmed().toUtf8();
		if (text.isEmpty())
			return false;
		char *name = strdup(text.constData());
		if (!name)
			return false;
		info->name = name; // the built-in names are not ours to free
		break;
	}
	case GR: {
		bool ok;
		int grams = value.toInt(&ok);
		if (!ok || grams < 0)
			return false;
		info->grams = grams;
		break;
	}
	default:
		return false;
	}
	emit dataChanged(index, index);
	return true;
}

bool WSInfoModel::insertRows(int, int count, const QModelIndex &parent)
{
	int first = rowCount();
	if (parent.isValid() || count < 1 || count > MAX_WS_INFO - first)
		return false;
	beginInsertRows(QModelIndex(), first, first + count - 1);
	rows += count;
	endInsertRows();
	return true;
}
