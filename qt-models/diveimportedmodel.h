#ifndef QT_MODELS_DIVEIMPORTEDMODEL_H
#define QT_MODELS_DIVEIMPORTEDMODEL_H

// The dives of the last download, each with a mark whether it is kept; recordDives moves the
// marked ones into the log and frees the others.
#include <QAbstractTableModel>
#include <QVector>

struct dive;
struct dive_table;

class DiveImportedModel : public QAbstractTableModel
{
	Q_OBJECT
      public:
	enum roleTypes { DateTime = Qt::UserRole + 1, Duration, Depth, Selected };

	explicit DiveImportedModel(QObject *o = nullptr);
	int rowCount(const QModelIndex &index = QModelIndex()) const override;
	int columnCount(const QModelIndex &index = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	QHash<int, QByteArray> roleNames() const override;

	void setImportedDivesIndexes(int first, int last);
	void setDiveTable(struct dive_table *table);
	Q_INVOKABLE void clearTable();
	Q_INVOKABLE void repopulate();
	Q_INVOKABLE void recordDives();

      public slots:
	void changeSelected(QModelIndex clickedIndex);
	void selectRow(int row);
	void selectAll();
	void selectNone();

      private:
	struct dive *diveAt(int row) const;
	void setAllMarks(bool selected);
	int firstIndex = 0;
	int lastIndex = -1;
	QVector<bool> checkStates;
	struct dive_table *diveTable;
};

#endif
