/*
 * Presents the leading used entries of a core table as rows. recount() finds their number through
 * typeName(), and insertRows() raises it before the entries are filled.
 */
#include "qt-models/knowntypesmodel.h"

#include "core/translation.h"

KnownTypesModel::KnownTypesModel(int capacity, QObject *parent)
    : CleanerTableModel(parent), capacity(capacity)
{
}

int KnownTypesModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : rows;
}

bool KnownTypesModel::inTable(const QModelIndex &index) const
{
	return index.isValid() && index.row() >= 0 && index.row() < rows && index.row() < capacity;
}

bool KnownTypesModel::insertRows(int, int count, const QModelIndex &parent)
{
	// Subtracting avoids the overflow that rows + count could have. With a capacity of 100 and 98
	// rows, 2 more are accepted and 3 are refused.
	if (parent.isValid() || count < 1 || count > capacity - rows)
		return false;
	beginInsertRows(QModelIndex(), rows, rows + count - 1);
	rows += count;
	endInsertRows();
	return true;
}

void KnownTypesModel::recount(bool names)
{
	int n = 0;
	// The capacity is tested first because typeName() takes only indexes below it.
	for (; n < capacity && typeName(n); n++) {
		if (!names)
			continue;
		QString name = gettextFromC::tr(typeName(n));
		if (name.length() > biggerEntry.length())
			biggerEntry = name;
	}
	replaceRows(rows, n);
}
