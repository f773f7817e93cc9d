/*
 * Shows dive computers as table rows and lets the user rename or remove them in dcWorkingMap, a
 * copy that stays apart from the log's list until keepWorkingList(). A row number is a position in
 * that map's order, and nodeAt() turns an index into its computer for the other methods. The row
 * count reported to views starts at 0 and is handed to replaceRows() by update(), so no rows show
 * before the first update().
 */
#include "qt-models/divecomputermodel.h"

#include <iterator>

#include "core/divelist.h"
#include "qt-models/trashicons.h"

namespace
{

// A nickname is one line: line breaks and other control characters become spaces.
QString clean_nickname(const QString &text)
{
	QString clean = text;
	for (QChar &c : clean) {
		if (c.category() == QChar::Other_Control)
			c = QLatin1Char(' ');
	}
	// Runs of blanks shrink to one and the ends are trimmed: a line break and a tab between A and
	// B leave "A B", and a text of blanks alone becomes empty.
	return clean.simplified();
}

} // namespace

DiveComputerModel::DiveComputerModel(const QMultiMap<QString, DiveComputerNode> &dcMap, QObject *parent)
    : CleanerTableModel(parent), original(dcMap), dcWorkingMap(dcMap)
{
	setHeaderDataStrings(QStringList() << "" << tr("Model") << tr("Device ID") << tr("Nickname"));
}

int DiveComputerModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : numRows;
}

// Steps through the map from its start, row by row. The result is a copy, so callers can still use
// it after erasing the entry. Both numRows and the map's size are checked because they can differ
// until update() runs.
std::optional<DiveComputerNode> DiveComputerModel::nodeAt(const QModelIndex &index) const
{
	if (!index.isValid() || index.model() != this || index.row() < 0 || index.row() >= numRows ||
	    index.row() >= dcWorkingMap.size())
		return std::nullopt;
	return *std::next(dcWorkingMap.constBegin(), index.row());
}

QVariant DiveComputerModel::data(const QModelIndex &index, int role) const
{
	std::optional<DiveComputerNode> node = nodeAt(index);
	if (!node)
		return QVariant();
	int column = index.column();
	if (role == Qt::DisplayRole || role == Qt::EditRole) {
		switch (column) {
		case MODEL:
			return node->model;
		case ID:
			return QStringLiteral("0x") + QString::number(node->deviceId, 16);
		case NICKNAME:
			return node->nickName;
		}
		return QVariant();
	}
	if (column != REMOVE)
		return QVariant();
	switch (role) {
	case Qt::ToolTipRole:
		return tr("Clicking here will remove this dive computer.");
	case Qt::SizeHintRole:
		return trashIcon().size();
	case Qt::DecorationRole:
		return trashIcon();
	}
	return QVariant();
}

Qt::ItemFlags DiveComputerModel::flags(const QModelIndex &index) const
{
	Qt::ItemFlags flags = QAbstractItemModel::flags(index);
	if (index.isValid() && index.column() == NICKNAME)
		flags |= Qt::ItemIsEditable;
	return flags;
}

void DiveComputerModel::removeEqual(const DiveComputerNode &node)
{
	// Entries of one model are neighbours, so the loop can stop at the next key. erase() already
	// returns the following entry, which is why only the other branch advances.
	for (auto it = dcWorkingMap.find(node.model); it != dcWorkingMap.end() && it.key() == node.model;) {
		if (*it == node)
			it = dcWorkingMap.erase(it);
		else
			++it;
	}
}

bool DiveComputerModel::setData(const QModelIndex &index, const QVariant &value, int)
{
	// Only the nickname is the diver's to change; model and id come from the computer.
	std::optional<DiveComputerNode> node = nodeAt(index);
	if (!node || index.column() != NICKNAME)
		return false;
	QString nickname = clean_nickname(value.toString());
	// The limit applies to the cleaned text, not to what was typed.
	if (nickname.length() > maxNicknameLength)
		return false;
	if (nickname == node->nickName) {
		emit dataChanged(index, index);
		return true;
	}
	// The renamed computer becomes the first of its model. Twins of it go with it, and then the
	// rows are counted again.
	int first = (int)std::distance(dcWorkingMap.begin(), dcWorkingMap.find(node->model));
	// The row itself is counted too, so only a value above 1 means there are twins.
	int twins = 0;
	for (auto it = dcWorkingMap.find(node->model); it != dcWorkingMap.end() && it.key() == node->model;
	     ++it)
		twins += *it == *node;
	DiveComputerNode renamed = *node;
	renamed.nickName = nickname;
	// Three twins leave as three entries and come back as one, a change in row count that a row
	// move can't express.
	if (twins > 1) {
		removeEqual(*node);
		dcWorkingMap.insert(renamed.model, renamed);
		update();
		return true;
	}
	int row = index.row();
	// insert() puts an entry before its equals in key, so the renamed one lands at first. If a
	// model fills rows 1 to 3, renaming row 3 announces a move from 3 to 1. The move must be
	// announced before the map changes, and endMoveRows() may only follow a beginMoveRows() that
	// returned true.
	bool moves = row != first && beginMoveRows(QModelIndex(), row, row, QModelIndex(), first);
	removeEqual(*node);
	dcWorkingMap.insert(renamed.model, renamed);
	if (moves)
		endMoveRows();
	emit dataChanged(this->index(first, REMOVE), this->index(first, NICKNAME));
	return true;
}

void DiveComputerModel::remove(const QModelIndex &index)
{
	// A click into a nickname to edit it must not remove the computer.
	std::optional<DiveComputerNode> node = nodeAt(index);
	if (!node || index.column() != REMOVE)
		return;
	removeEqual(*node);
	update();
}

void DiveComputerModel::update()
{
	replaceRows(numRows, dcWorkingMap.size());
}

void DiveComputerModel::keepWorkingList()
{
	// The edits are passed as a pair, the list as it was and as it is now. Afterwards the working
	// list becomes the starting point for the next round of edits.
	if (dcList.keepEdits(original, dcWorkingMap))
		mark_divelist_changed(true);
	original = dcWorkingMap;
}

void DiveComputerModel::dropWorkingList()
{
	// Nothing: the log's list was never touched.
}
