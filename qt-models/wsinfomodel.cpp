/*
 * Reads and writes the core's global ws_info array in place, with the row number as index, so an
 * edit here changes what the core itself uses. The constructor, update and updateInfo all go
 * through recount, which fits the rows to the array after it has changed elsewhere. Both data and
 * setData let inTable turn away a foreign index before they touch the array.
 */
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

WSInfoModel::WSInfoModel(QObject *parent) : KnownTypesModel(MAX_WS_INFO, parent)
{
	setHeaderDataStrings(QStringList() << tr("Description") << tr("kg"));
	recount(true);
}

const char *WSInfoModel::typeName(int i) const
{
	return ws_info[i].name;
}

void WSInfoModel::update()
{
	recount(false);
}

void WSInfoModel::updateInfo()
{
	recount(true);
}

QVariant WSInfoModel::data(const QModelIndex &index, int role) const
{
	if (!inTable(index))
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
	if (!inTable(index))
		return false;
	ws_info_t *info = &ws_info[index.row()];
	switch (index.column()) {
	case DESCRIPTION: {
		// A nameless entry would end the list of types in use and hide the ones after it.
		QByteArray text = value.toString().trimmed().toUtf8();
		if (text.isEmpty())
			return false;
		// ws_info keeps the bare pointer, so the name needs a copy that outlives text.
		char *name = strdup(text.constData());
		if (!name)
			return false;
		info->name = name; // the built-in names are not ours to free
		break;
	}
	case GR: {
		bool ok;
		// Whole grams only: "2000" is stored, while "2 kg" fails the conversion and leaves the
		// entry as it was.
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
