/*
 * Keeps a list of dive pointers as rows and builds a row's QML wrapper on the first request for
 * it. Rows arrive in bulk at the end through appendRows or singly through insertDive, and changes
 * to the list are bracketed by Qt's begin and end calls so that attached views stay in step. Ids
 * and dates come from the wrapper once a row has one, and from the dive before that. The model
 * owns its wrappers but frees no dive.
 */
#include "divelistmodel.h"

#include <QDateTime>
#include <QQmlEngine>

#include <cstring>

#include "core/dive.h"
#include "core/divelist.h"
#include "core/qthelper-dates.h"

DiveListModel *DiveListModel::m_instance = nullptr;

DiveListModel::DiveListModel(QObject *parent) : QAbstractListModel(parent)
{
	m_instance = this;
}

DiveListModel::~DiveListModel()
{
	for (const Row &row : m_rows)
		delete row.helper;
	// A model constructed later has taken over the instance pointer, and destroying an older one
	// must leave it alone.
	if (m_instance == this)
		m_instance = nullptr;
}

DiveListModel *DiveListModel::instance()
{
	return m_instance;
}

bool DiveListModel::validRow(int i) const
{
	return i >= 0 && i < m_rows.count();
}

DiveObjectHelper *DiveListModel::helperOf(const Row &row) const
{
	// The field is mutable, so the const data() can fill it in; later requests for the row get the
	// same object.
	if (!row.helper)
		row.helper = new DiveObjectHelper(row.dive);
	return row.helper;
}

int DiveListModel::idOf(const Row &row) const
{
	if (row.helper)
		return row.helper->id();
	return row.dive ? row.dive->id : 0;
}

void DiveListModel::release(DiveObjectHelper *helper)
{
	if (helper)
		helper->deleteLater();
}

void DiveListModel::appendRows(QVector<Row> rows)
{
	// With 5 rows and nothing to add, the announced range would be 5 to 4, which Qt does not
	// accept.
	if (rows.isEmpty())
		return;
	// The keys must be ready before endInsertRows, which makes the sort model ask for dates.
	// Appending 2 rows to 3 sets m_keysFrom to 3, so rows 3 and 4 use keys 0 and 1.
	m_keysFrom = m_rows.count();
	m_keys.reserve(rows.count());
	for (const Row &row : rows)
		m_keys.append({row.helper ? nullptr : row.dive, keyOf(row)});
	beginInsertRows(QModelIndex(), m_rows.count(), m_rows.count() + rows.count() - 1);
	if (m_rows.isEmpty())
		m_rows = std::move(rows);
	else
		m_rows += rows;
	endInsertRows();
	// Once the views have the rows, their dives may change.
	m_keys.clear();
}

void DiveListModel::addDive(const QList<dive *> &dives)
{
	QVector<Row> rows;
	rows.reserve(dives.count());
	for (dive *d : dives)
		rows.append({d, nullptr});
	appendRows(std::move(rows));
}

void DiveListModel::addAllDives()
{
	assert_log_tables_read();
	// Existing rows stay, so listing the log afresh needs clear() first.
	QVector<Row> rows;
	rows.reserve(dive_table.nr);
	for (int i = 0; dive *d = get_dive(i); i++)
		rows.append({d, nullptr});
	appendRows(std::move(rows));
}

void DiveListModel::insertDive(int i, dive *d)
{
	if (!d)
		return;
	// Out-of-range positions are clamped: with 4 rows, -1 becomes 0 and 9 becomes 4, the end.
	i = qBound(0, i, m_rows.count());
	beginInsertRows(QModelIndex(), i, i);
	m_rows.insert(i, {d, nullptr});
	endInsertRows();
}

void DiveListModel::removeDive(int i)
{
	if (!validRow(i))
		return;
	beginRemoveRows(QModelIndex(), i, i);
	DiveObjectHelper *helper = m_rows[i].helper;
	m_rows.remove(i);
	endRemoveRows();
	release(helper);
}

void DiveListModel::removeDiveById(int id)
{
	int i = getDiveIdx(id);
	if (i >= 0)
		removeDive(i);
}

void DiveListModel::updateDive(int i, dive *d)
{
	if (!validRow(i))
		return;
	// Replacing the row drops its old wrapper, so the next request builds one for the new dive.
	removeDive(i);
	insertDive(i, d);
}

void DiveListModel::clear()
{
	if (m_rows.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_rows.count() - 1);
	for (const Row &row : m_rows)
		delete row.helper;
	m_rows.clear();
	endRemoveRows();
}

int DiveListModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_rows.count();
}

int DiveListModel::getDiveId(int idx) const
{
	return validRow(idx) ? idOf(m_rows[idx]) : -1;
}

int DiveListModel::getDiveIdx(int id) const
{
	for (int i = 0; i < m_rows.count(); i++) {
		if (idOf(m_rows[i]) == id)
			return i;
	}
	return -1;
}

qlonglong DiveListModel::keyOf(const Row &row) const
{
	if (row.helper)
		return row.helper->timestamp();
	// As the wrapper gives it.
	return row.dive ? (int)row.dive->when : 0;
}

qlonglong DiveListModel::dateKey(int idx) const
{
	if (!validRow(idx))
		return 0;
	const Row &row = m_rows[idx];
	const int k = idx - m_keysFrom;
	// Outside an append m_keys is empty and this fails. The dive comparison rejects a key whose
	// row has shifted.
	if (k >= 0 && k < m_keys.count() && !row.helper && row.dive && m_keys[k].dive == row.dive)
		return m_keys[k].date;
	return keyOf(row);
}

QVariant DiveListModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || !validRow(index.row()))
		return QVariant();
	switch (role) {
	case DiveRole:
		return QVariant::fromValue<QObject *>(helperOf(m_rows[index.row()]));
	case DiveDateRole:
		return dateKey(index.row());
	default:
		return QVariant();
	}
}

QHash<int, QByteArray> DiveListModel::roleNames() const
{
	return {{DiveRole, "dive"}, {DiveDateRole, "date"}};
}

int DiveListModel::nextDiveNumber()
{
	int highest = 0;
	// Numbers 3, 7 and 5 give 8; an empty log gives 1.
	for (int i = 0; dive *other = get_dive(i); i++)
		highest = qMax(highest, other->number);
	return highest + 1;
}

int DiveListModel::freeNumber(int number)
{
	for (int i = 0; dive *other = get_dive(i); i++)
		if (other->number == number)
			return nextDiveNumber();
	return number;
}

dive *DiveListModel::newManualDive(bool numbered)
{
	dive *d = alloc_dive();
	// The local wall-clock time, stored as if it were UTC like every dive's start time.
	d->when = QDateTime::currentMSecsSinceEpoch() / 1000 + gettimezoneoffset(0);
	d->number = numbered ? nextDiveNumber() : 0;
	d->dc.model = strdup("manually added dive");
	return d;
}

QString DiveListModel::startAddDive()
{
	dive *d = newManualDive();
	// The log takes the dive first, because its row position is then looked up there by id.
	add_single_dive(-1, d);
	insertDive(get_idx_by_uniq_id(d->id), d);
	return QString::number(d->id);
}

dive *DiveListModel::shownDive(int id) const
{
	for (const Row &row : m_rows)
		if (idOf(row) == id)
			return row.dive;
	return nullptr;
}

dive *DiveListModel::rowDive(int i) const
{
	return validRow(i) ? m_rows[i].dive : nullptr;
}

DiveObjectHelper *DiveListModel::at(int i)
{
	if (!validRow(i))
		return nullptr;
	DiveObjectHelper *helper = helperOf(m_rows[i]);
	// A parentless object returned to QML would otherwise become the script engine's to collect.
	QQmlEngine::setObjectOwnership(helper, QQmlEngine::CppOwnership);
	return helper;
}
