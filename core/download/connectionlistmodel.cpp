/*
 * Holds the connection strings as a flat list and announces each change to attached views through
 * the begin and end calls of the Qt model.
 */
#include "core/download/connectionlistmodel.h"

ConnectionListModel connectionListModel;

ConnectionListModel::ConnectionListModel(QObject *parent) : QAbstractListModel(parent) {}

int ConnectionListModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : m_addresses.count();
}

QVariant ConnectionListModel::data(const QModelIndex &index, int role) const
{
	if (role != AddressRole || index.row() < 0 || index.row() >= m_addresses.count())
		return QVariant();
	return m_addresses.at(index.row());
}

QHash<int, QByteArray> ConnectionListModel::roleNames() const
{
	return {{AddressRole, "address"}};
}

QString ConnectionListModel::address(int idx) const
{
	// For an index out of range, value() gives an empty string.
	return m_addresses.value(idx);
}

void ConnectionListModel::addAddress(const QString &address)
{
	int row = m_addresses.count();
	beginInsertRows(QModelIndex(), row, row);
	m_addresses.append(address);
	endInsertRows();
}

void ConnectionListModel::removeAllAddresses()
{
	// Without this an empty list would announce rows 0 to -1, which is no valid range.
	if (m_addresses.isEmpty())
		return;
	beginRemoveRows(QModelIndex(), 0, m_addresses.count() - 1);
	m_addresses.clear();
	endRemoveRows();
}

void set_non_bt_addresses()
{
	// A second call lists each name twice.
	for (const char *address : {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3", "/tmp/ttyS1"})
		connectionListModel.addAddress(QString::fromLatin1(address));
}
