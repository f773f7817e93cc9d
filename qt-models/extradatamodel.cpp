/*
 * Lists the key and value pairs of the shown dive computer, one pair per row. Only the row count
 * is stored: updateDive() counts the linked list, and data() walks it anew for each cell.
 */
#include "qt-models/extradatamodel.h"

#include "core/dive.h"
#include "core/divelist.h"
#include "core/metrics.h"

namespace
{

const struct extra_data *shown_extra_data()
{
	// Without a dive computer the list is null, which callers treat as empty.
	const struct divecomputer *dc = get_dive_dc(&displayed_dive, dc_number);
	return dc ? dc->extra_data : nullptr;
}

} // namespace

ExtraDataModel::ExtraDataModel(QObject *parent) : CleanerTableModel(parent)
{
	setHeaderDataStrings(QStringList() << tr("Key") << tr("Value"));
}

int ExtraDataModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : rows;
}

QVariant ExtraDataModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= rows)
		return QVariant();
	const struct extra_data *ed = shown_extra_data();
	for (int i = 0; ed && i < index.row(); i++)
		ed = ed->next;
	// The dive may have changed since updateDive() counted, so the list can end before the
	// requested row; the cell is then blank.
	if (!ed)
		return QVariant();
	switch (role) {
	case Qt::FontRole:
		return defaultModelFont();
	case Qt::TextAlignmentRole:
		return int(Qt::AlignLeft | Qt::AlignVCenter);
	case Qt::DisplayRole:
		if (index.column() == KEY)
			return QString::fromUtf8(ed->key ? ed->key : "");
		if (index.column() == VALUE)
			return QString::fromUtf8(ed->value ? ed->value : "");
		return QVariant();
	}
	return QVariant();
}

void ExtraDataModel::clear()
{
	removeAllRows(rows);
}

void ExtraDataModel::updateDive()
{
	int count = 0;
	for (const struct extra_data *ed = shown_extra_data(); ed; ed = ed->next)
		count++;
	replaceRows(rows, count);
}
