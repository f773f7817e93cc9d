/*
 * Keeps a check mark beside each text of a string list and filters dives by the checked rows.
 * Subclasses supply the texts, the counts and the test of a dive. The marks live in `checkState`,
 * parallel to the rows but possibly shorter, and `anyChecked` caches whether one is set. The last
 * row is recognised by position, so each new list has to end with the empty row.
 */
#include "qt-models/filtermodelbase.h"

#include <algorithm>

#include "core/dive.h"
#include "core/divelist.h"

FilterModelBase::FilterModelBase(QObject *parent) : QStringListModel(parent) {}

bool FilterModelBase::rowChecked(int row) const
{
	// A row beyond the stored marks counts as unchecked, and -1 from valueRow() is accepted too.
	return row >= 0 && row < (int)checkState.size() && checkState[row];
}

QVariant FilterModelBase::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() >= rowCount())
		return QVariant();
	if (role == Qt::CheckStateRole)
		return rowChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
	if (role != Qt::DisplayRole)
		return QVariant();
	bool emptyRow = index.row() == rowCount() - 1;
	const QString text = stringList().at(index.row());
	// The empty row is counted by the empty text, whatever label it displays.
	int count = countDives(emptyRow ? "" : text.toUtf8().constData());
	return QStringLiteral("%1 (%2)").arg(text).arg(count);
}

bool FilterModelBase::setData(const QModelIndex &index, const QVariant &value, int role)
{
	if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= rowCount())
		return false;
	if ((int)checkState.size() < rowCount())
		checkState.resize(rowCount(), false);
	checkState[index.row()] = value.toBool();
	// Searched again because unchecking one row may leave others checked.
	anyChecked = std::find(checkState.begin(), checkState.end(), true) != checkState.end();
	emit dataChanged(index, index);
	return true;
}

Qt::ItemFlags FilterModelBase::flags(const QModelIndex &index) const
{
	if (!index.isValid())
		return QStringListModel::flags(index);
	return QStringListModel::flags(index) | Qt::ItemIsUserCheckable;
}

bool FilterModelBase::insertRows(int row, int count, const QModelIndex &parent)
{
	if (count < 1 || row < 0 || row > rowCount() || parent.isValid())
		return false;
	// The marks are padded to the row count first, or begin() + row could lie past their end. They
	// shift before the base call, which notifies views that then read them.
	checkState.resize(std::max((int)checkState.size(), rowCount()), false);
	checkState.insert(checkState.begin() + row, count, false);
	return QStringListModel::insertRows(row, count, parent);
}

bool FilterModelBase::removeRows(int row, int count, const QModelIndex &parent)
{
	if (count < 1 || row < 0 || row + count > rowCount() || parent.isValid())
		return false;
	checkState.resize(std::max((int)checkState.size(), rowCount()), false);
	checkState.erase(checkState.begin() + row, checkState.begin() + row + count);
	anyChecked = std::find(checkState.begin(), checkState.end(), true) != checkState.end();
	return QStringListModel::removeRows(row, count, parent);
}

bool FilterModelBase::doFilter(const struct dive *d, const QModelIndex &, const QAbstractItemModel *) const
{
	// With nothing checked the list does not filter at all; otherwise a null dive fails.
	if (!anyChecked)
		return true;
	return d && passes(d);
}

void FilterModelBase::clearFilter()
{
	std::fill(checkState.begin(), checkState.end(), false);
	anyChecked = false;
	if (rowCount() > 0)
		emit dataChanged(index(0), index(rowCount() - 1));
}

void FilterModelBase::updateList(const QStringList &newList)
{
	const QStringList oldList = stringList();
	const std::vector<char> oldState = checkState;
	checkState.assign(newList.size(), false);
	anyChecked = false;
	// The marks move by text, leaving out the last row. If B and the empty row are checked in A,
	// B, empty, the new list B, C, empty gets marks on rows 0 and 2.
	for (int i = 0; i < oldList.size() - 1; i++) {
		if (i >= (int)oldState.size() || !oldState[i])
			continue;
		int at = newList.indexOf(oldList.at(i));
		if (at >= 0 && at < newList.size() - 1) {
			checkState[at] = true;
			anyChecked = true;
		}
	}
	// The empty row is matched by position, so its mark survives a changed label.
	int oldEmpty = oldList.size() - 1;
	if (oldEmpty >= 0 && oldEmpty < (int)oldState.size() && oldState[oldEmpty] && !newList.isEmpty()) {
		checkState.back() = true;
		anyChecked = true;
	}
	// The marks are complete by now, since setting the list makes views read them.
	setStringList(newList);
}

int FilterModelBase::valueRow(const QString &text) const
{
	int at = stringList().indexOf(text);
	// A match in the last row is the empty row's label, not a value.
	return at >= 0 && at < rowCount() - 1 ? at : -1;
}

bool FilterModelBase::valueChecked(const QString &text) const
{
	return rowChecked(valueRow(text));
}

bool FilterModelBase::emptyRowChecked() const
{
	return rowChecked(rowCount() - 1);
}

bool FilterModelBase::textPasses(const char *value) const
{
	if (!value || !*value)
		return emptyRowChecked();
	return valueChecked(QString::fromUtf8(value));
}

void FilterModelBase::applySorted(QStringList texts, const QString &emptyRow)
{
	texts.sort();
	// Appended after sorting, which could otherwise move it from the last place.
	texts.append(emptyRow);
	updateList(texts);
}

void FilterModelBase::applyDiveTexts(const char *(*text)(const struct dive *), const QString &emptyRow)
{
	assert_log_tables_read();
	QStringList texts;
	for (int i = 0; i < dive_table.nr; i++) {
		const char *value = text(dive_table.dives[i]);
		// Dives without a text are left out here, as the empty row stands for them.
		if (value && *value)
			texts.append(QString::fromUtf8(value));
	}
	texts.removeDuplicates();
	applySorted(texts, emptyRow);
}
