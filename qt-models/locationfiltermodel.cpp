/*
 * Supplies dive locations to the check list of its base class and keeps the list in step when a
 * site is renamed or added. Checks are held by row in checkState, so row changes and check changes
 * have to be made in a fitting order.
 */
#include "qt-models/locationfiltermodel.h"

#include "core/dive.h"
#include "core/divesite.h"
#include "core/tag.h"

LocationFilterModel *LocationFilterModel::instance()
{
	static LocationFilterModel *self = new LocationFilterModel();
	return self;
}

LocationFilterModel::LocationFilterModel(QObject *parent) : FilterModelBase(parent) {}

void LocationFilterModel::repopulate()
{
	applyDiveTexts(get_dive_location, tr("No location set"));
}

void LocationFilterModel::changeName(const QString &oldName, const QString &newName)
{
	if (oldName.isEmpty() || newName.isEmpty() || oldName == newName)
		return;
	int from = valueRow(oldName);
	if (from < 0)
		return;
	int other = valueRow(newName);
	if (other < 0) {
		QStringListModel::setData(index(from), newName, Qt::EditRole);
		return;
	}
	// The site now shares a listed name: one row for it, checked when either was.
	if (rowChecked(from) && !rowChecked(other)) {
		checkState[other] = true;
		emit dataChanged(index(other), index(other));
	}
	// Removed last, since removing it earlier would shift the other row when that lies below: with
	// from 2 and other 5, the name would move to row 4.
	removeRows(from, 1);
}

void LocationFilterModel::addName(const QString &newName)
{
	if (!anyChecked || newName.isEmpty() || valueRow(newName) >= 0)
		return;
	insertRows(0, 1);
	// Checked before the text is set, so that a view reacting to setData()'s change signal already
	// finds the row checked.
	checkState[0] = true;
	QStringListModel::setData(index(0), newName, Qt::EditRole);
}

int LocationFilterModel::countDives(const char *text) const
{
	return count_dives_with_location(text);
}

bool LocationFilterModel::passes(const struct dive *d) const
{
	return textPasses(get_dive_location(d));
}
