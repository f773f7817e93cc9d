#include "qt-models/weightmodel.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/dive.h"
#include "core/equipment.h"
#include "core/metrics.h"
#include "core/qthelper.h"
#include "core/strtod.h"
#include "core/translation.h"
#include "qt-models/trashicons.h"
#include "qt-models/wsinfomodel.h"

namespace
{

// Far beyond any diver's lead, and far from the int range of the grams.
constexpr double max_typed_weight = 10000;

QString translated(const char *text)
{
	return text ? gettextFromC::tr(text) : QString();
}

// A typed weight in grams. An empty text clears the weight; a text that does not begin with a
// number, and a negative or absurd number, are refused.
bool typed_weight(const QString &text, weight_t *weight)
{
	QByteArray utf8 = text.trimmed().toUtf8();
	if (utf8.isEmpty()) {
		weight->grams = 0;
		return true;
	}
	const char *end;
	double value = strtod_flags(utf8.constData(), &end, 0);
	if (end == utf8.constData() || !isfinite(value) || value < 0 || value > max_typed_weight)
		return false;
	*weight = string_to_weight(utf8.constData());
	return weight->grams >= 0;
}

// The untranslated name of the known type whose translation is name, else name itself.
QByteArray type_name(const QString &name)
{
	for (int i = 0; i < MAX_WS_INFO && ws_info[i].name; i++) {
		if (gettextFromC::tr(ws_info[i].name) == name)
			return QByteArray(ws_info[i].name);
	}
	return name.toUtf8();
}

// The known type of this description learns the weight, so that the next one starts with it.
// Only the type of exactly that name: a weight without a type, or of a type whose name merely
// begins the same, teaches none.
void teach_ws_info(const weightsystem_t *ws)
{
	QString name = translated(ws->description);
	if (name.isEmpty())
		return;
	WSInfoModel *types = WSInfoModel::instance();
	QModelIndexList found =
	    types->match(types->index(0, WSInfoModel::DESCRIPTION), Qt::DisplayRole, name, 1,
			 Qt::MatchFlags(Qt::MatchFixedString | Qt::MatchCaseSensitive));
	if (!found.isEmpty())
		types->setData(types->index(found.first().row(), WSInfoModel::GR), ws->weight.grams,
			       Qt::EditRole);
}

} // namespace

WeightModel::WeightModel(QObject *parent) : CleanerTableModel(parent)
{
	setHeaderDataStrings(QStringList() << "" << tr("Type") << tr("Weight"));
}

int WeightModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : rows;
}

Qt::ItemFlags WeightModel::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return Qt::NoItemFlags;
	if (index.column() == REMOVE)
		return Qt::ItemIsEnabled;
	return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

bool WeightModel::validRow(const QModelIndex &index) const
{
	return index.isValid() && index.model() == this && index.row() >= 0 && index.row() < rows &&
	       index.row() < MAX_WEIGHTSYSTEMS && index.column() >= REMOVE && index.column() <= WEIGHT;
}

weightsystem_t *WeightModel::weightSystemAt(const QModelIndex &index)
{
	if (!index.isValid() || index.row() < 0 || index.row() >= MAX_WEIGHTSYSTEMS)
		return nullptr;
	return &displayed_dive.weightsystem[index.row()];
}

QVariant WeightModel::data(const QModelIndex &index, int role) const
{
	if (!validRow(index))
		return QVariant();
	const weightsystem_t *ws = &displayed_dive.weightsystem[index.row()];
	int column = index.column();

	switch (role) {
	case Qt::FontRole:
		return defaultModelFont();
	case Qt::TextAlignmentRole:
		return Qt::AlignCenter;
	case Qt::DisplayRole:
	case Qt::EditRole:
		if (column == TYPE)
			return translated(ws->description);
		if (column == WEIGHT)
			return get_weight_string(ws->weight, true);
		return QVariant();
	case Qt::DecorationRole:
		return column == REMOVE ? QVariant(trashIcon()) : QVariant();
	case Qt::SizeHintRole:
		return column == REMOVE ? QVariant(trashIcon().size()) : QVariant();
	case Qt::ToolTipRole:
		return column == REMOVE ? QVariant(tr("Clicking here will remove this weight system."))
					: QVariant();
	}
	return QVariant();
}

bool WeightModel::setData(const QModelIndex &index, const QVariant &value, int)
{
	if (!validRow(index))
		return false;
	weightsystem_t *ws = &displayed_dive.weightsystem[index.row()];
	QString vString = value.toString();

	switch (index.column()) {
	case TYPE: {
		QString name = vString.trimmed();
		if (value.isNull() || translated(ws->description) == name)
			break;
		QByteArray stored = type_name(name);
		free((void *)ws->description);
		ws->description = stored.isEmpty() ? nullptr : strdup(stored.constData());
		changed = true;
		break;
	}
	case WEIGHT: {
		// Typing back what the cell shows keeps the stored grams with all their digits.
		if (data(index, Qt::DisplayRole).toString() == vString)
			break;
		weight_t weight;
		if (!typed_weight(vString, &weight))
			return false;
		ws->weight = weight;
		changed = true;
		teach_ws_info(ws);
		break;
	}
	}
	emit dataChanged(index, index);
	return true;
}

void WeightModel::passInData(const QModelIndex &index, const QVariant &value)
{
	if (!validRow(index) || index.column() != WEIGHT)
		return;
	weightsystem_t *ws = &displayed_dive.weightsystem[index.row()];
	bool ok;
	int grams = value.toInt(&ok);
	if (!ok || grams < 0 || ws->weight.grams == grams)
		return;
	ws->weight.grams = grams;
	emit dataChanged(index, index);
}

void WeightModel::add()
{
	if (rows >= MAX_WEIGHTSYSTEMS)
		return;
	beginInsertRows(QModelIndex(), rows, rows);
	rows++;
	changed = true;
	endInsertRows();
}

void WeightModel::clear()
{
	removeAllRows(rows);
}

void WeightModel::updateDive()
{
	int count = 0;
	for (int i = 0; i < MAX_WEIGHTSYSTEMS; i++) {
		if (!weightsystem_none(&displayed_dive.weightsystem[i]))
			count = i + 1;
	}
	replaceRows(rows, count);
}

void WeightModel::remove(const QModelIndex &index)
{
	if (!validRow(index) || index.column() != REMOVE)
		return;
	int row = index.row();
	beginRemoveRows(QModelIndex(), row, row);
	rows--;
	remove_weightsystem(&displayed_dive, row);
	changed = true;
	endRemoveRows();
}
