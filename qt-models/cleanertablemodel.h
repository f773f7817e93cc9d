#ifndef QT_MODELS_CLEANERTABLEMODEL_H
#define QT_MODELS_CLEANERTABLEMODEL_H

// Base of the small table models: holds the horizontal header texts, whose number is the column
// count.
#include <QAbstractTableModel>
#include <QStringList>

class CleanerTableModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	explicit CleanerTableModel(QObject *parent = nullptr);
	int columnCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;

      signals:
	void warningMessage(const QString &title, const QString &message);

      protected:
	void setHeaderDataStrings(const QStringList &newHeaders);
	// Row count changes that views can follow: rows is the subclass's count, changed only
	// inside the announcement of exactly the rows that go or come.
	void removeAllRows(int &rows);
	void replaceRows(int &rows, int count);

      private:
	QStringList headers;
};

#endif
