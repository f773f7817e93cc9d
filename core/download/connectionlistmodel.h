#ifndef CORE_DOWNLOAD_CONNECTIONLISTMODEL_H
#define CORE_DOWNLOAD_CONNECTIONLISTMODEL_H

// The connection strings (serial device paths, Bluetooth addresses) offered by the download page.
#include <QAbstractListModel>
#include <QStringList>

class ConnectionListModel : public QAbstractListModel
{
	Q_OBJECT
      public:
	enum CLMRole { AddressRole = Qt::UserRole + 1 };
	explicit ConnectionListModel(QObject *parent = nullptr);
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = AddressRole) const override;
	QHash<int, QByteArray> roleNames() const override;
	Q_INVOKABLE QString address(int idx) const;
	// Duplicates are kept: the page shows what discovery and start-up offer.
	void addAddress(const QString &address);
	void removeAllAddresses();

      private:
	QStringList m_addresses;
};

extern ConnectionListModel connectionListModel;

// Adds the fixed serial device names offered as connections when Bluetooth is off.
void set_non_bt_addresses();

#endif
