/*
 * Shows the core's dive site table as rows behind the create rows, and edits or deletes sites
 * directly in that table. data() answers the create rows from the line edit's text through
 * createRowData() and the others through siteData(). The number of site rows is a count taken by
 * update() and lowered by removeRows(), so sites added elsewhere need an update() before they fit
 * the rows.
 */
#include "qt-models/locationinformationmodel.h"

#include <QAbstractProxyModel>
#include <QDebug>
#include <QIcon>
#include <QLineEdit>

#include <stdlib.h>
#include <string.h>

#include "core/divelist.h"
#include "core/divesite.h"

namespace
{

const char *const NOT_A_SITE_NAME = "development use only - not a valid dive site name";

// Row 2 is site 0. Callers must rule out the create rows first, as those would give a negative
// index, and must handle a null result.
struct dive_site *siteOfRow(int row)
{
	return get_dive_site(row - LocationInformationModel::CREATE_ROWS);
}

// Replaces a C string that the site owns. The field is passed by reference so that the site gets
// the new pointer; a null field is fine, since free() ignores null. An empty text is stored as an
// empty string, not as null.
void replaceText(char *&field, const QString &text)
{
	free(field);
	field = strdup(text.toUtf8().constData());
}

} // namespace

LocationInformationModel *LocationInformationModel::instance()
{
	static LocationInformationModel *self = new LocationInformationModel();
	return self;
}

LocationInformationModel::LocationInformationModel(QObject *parent) : QAbstractTableModel(parent) {}

int LocationInformationModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : internalRowCount + CREATE_ROWS;
}

int LocationInformationModel::columnCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : COLUMNS;
}

void LocationInformationModel::setFirstRowTextField(QLineEdit *t)
{
	// The line edit stays owned by its creator. Once it is destroyed the QPointer reads as null,
	// and the create rows fall back to an empty text.
	textField = t;
}

void LocationInformationModel::update()
{
	beginResetModel();
	internalRowCount = dive_site_table.nr;
	// Sorting moves sites to other rows, so it has to happen inside the reset; outside it, views
	// would go on using indexes that now mean other sites.
	dive_site_table_sort_by_name();
	endResetModel();
}

QVariant LocationInformationModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() >= rowCount() || index.column() >= COLUMNS)
		return QVariant();
	if (index.row() < CREATE_ROWS)
		return createRowData(index.row(), index.column(), role);
	const struct dive_site *ds = siteOfRow(index.row());
	return ds ? siteData(ds, index.column(), role) : QVariant();
}

QVariant LocationInformationModel::createRowData(int row, int column, int role) const
{
	// no site has identifier 1; only the texts' roles, so views and testers see no odd types
	if (column == UUID)
		return role == Qt::DisplayRole || role == Qt::EditRole || role == UUID_ROLE ? QVariant(1)
											    : QVariant();
	const QString text = textField ? textField->text() : QString();
	const QByteArray utf8 = text.toUtf8();
	// Only row 1 looks for a site, so in row 0 the match is null and the text is shown as typed.
	const struct dive_site *match =
	    row == 1 ? get_dive_site_name_start_which_str(utf8.constData()) : nullptr;
	switch (role) {
	case Qt::DisplayRole:
		// With a site "Blue Hole", typing "Blue" shows "Blue" in row 0 and "Blue Hole" in row 1.
		return match ? QString::fromUtf8(match->name) : text;
	case Qt::DecorationRole:
		return QIcon(":list-add-icon");
	case Qt::EditRole:
		// Row 1 gives the typed text only while it proposes a different name. Typing "Blue Hole"
		// in full, or a text that starts no site name, would make it repeat row 0, so it answers
		// with the placeholder name instead.
		if (row == 0 || (match && QString::fromUtf8(match->name) != text))
			return text;
		return QString(NOT_A_SITE_NAME);
	case Qt::ToolTipRole:
		return tr("Create dive site with this name");
	}
	return QVariant();
}

QVariant LocationInformationModel::siteData(const struct dive_site *ds, int column, int role) const
{
	// Answered before the column is looked at, so the identifier can be read from any column of a
	// site row.
	if (role == UUID_ROLE)
		return ds->uuid;
	if (role == Qt::DecorationRole)
		return dive_site_has_gps_location(ds) ? QIcon(":geotag-icon") : QVariant();
	if (role != Qt::DisplayRole && role != Qt::EditRole)
		return QVariant();
	switch (column) {
	case UUID:
		return ds->uuid;
	case NAME:
		return QString::fromUtf8(ds->name);
	case LATITUDE:
		// A whole number of millionths of a degree: 47.5 degrees is 47500000.
		return ds->latitude.udeg;
	case LONGITUDE:
		return ds->longitude.udeg;
	case DESCRIPTION:
		return QString::fromUtf8(ds->description);
	case NOTES:
		return QString::fromUtf8(ds->notes);
	case COORDS:
	case TAXONOMY_1:
	case TAXONOMY_2:
	case TAXONOMY_3:
		return QStringLiteral("TODO");
	}
	return QVariant();
}

Qt::ItemFlags LocationInformationModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags f = QAbstractTableModel::flags(index);
	// These are the columns setData() accepts; a column added here needs a case there too, or
	// edits to it are refused.
	if (index.isValid() && index.row() >= CREATE_ROWS &&
	    (index.column() == NAME || index.column() == DESCRIPTION || index.column() == NOTES))
		f |= Qt::ItemIsEditable;
	return f;
}

bool LocationInformationModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (!index.isValid() || role != Qt::EditRole || index.row() < CREATE_ROWS ||
	    index.row() >= rowCount())
		return false;
	struct dive_site *ds = siteOfRow(index.row());
	if (!ds)
		return false;
	switch (index.column()) {
	case NAME:
		// The row stays in place even when the new name sorts elsewhere, which keeps the index
		// valid for the signal below; the next update() restores the order.
		replaceText(ds->name, value.toString());
		break;
	case DESCRIPTION:
		replaceText(ds->description, value.toString());
		break;
	case NOTES:
		replaceText(ds->notes, value.toString());
		break;
	default:
		// Leaves before the dive list is marked as changed, because nothing was written.
		return false;
	}
	mark_divelist_changed(true);
	emit dataChanged(index, index);
	return true;
}

bool LocationInformationModel::removeRows(int row, int count, const QModelIndex &parent)
{
	if (parent.isValid() || row < CREATE_ROWS || count < 1 || row + count > rowCount())
		return false;
	// All rows are checked before the first deletion, so one site in use refuses the whole range
	// and leaves every site in place. Identifiers are kept because they still name the right site
	// when a deletion shifts table positions.
	QVector<uint32_t> uuids;
	for (int r = row; r < row + count; r++) {
		const struct dive_site *ds = siteOfRow(r);
		if (!ds)
			return false;
		// deleting a site in use would take the dives' location away
		if (is_dive_site_used(ds->uuid, false)) {
			qWarning() << "LocationInformationModel::removeRows(): dive site in use:" << ds->uuid;
			return false;
		}
		uuids.append(ds->uuid);
	}
	beginRemoveRows(parent, row, row + count - 1);
	for (uint32_t uuid : uuids)
		delete_dive_site(uuid);
	// Lowered before endRemoveRows(), so that views asking for rowCount() in response get the new
	// number.
	internalRowCount -= count;
	endRemoveRows();
	mark_divelist_changed(true);
	return true;
}

bool filter_same_gps_cb(QAbstractItemModel *model, int sourceRow, const QModelIndex &parent)
{
	const auto proxy = qobject_cast<QAbstractProxyModel *>(model);
	// sourceRow counts rows of the source model. Asking a proxy for it would read whichever row
	// the proxy currently shows at that position.
	const QAbstractItemModel *source = proxy && proxy->sourceModel() ? proxy->sourceModel() : model;
	uint32_t uuid = source->index(sourceRow, 0, parent).data().toUInt();
	const struct dive_site *ds = get_dive_site_by_uuid(uuid);
	// The create rows drop out here, since their identifier belongs to no site.
	if (!ds || ds->uuid == displayed_dive_site.uuid)
		return false;
	// Zero in either coordinate counts as no position, so two sites without one are not taken for
	// neighbours. The match is exact, to the millionth of a degree.
	return ds->latitude.udeg && ds->longitude.udeg &&
	       ds->latitude.udeg == displayed_dive_site.latitude.udeg &&
	       ds->longitude.udeg == displayed_dive_site.longitude.udeg;
}
