#ifndef QT_MODELS_DIVEIMPORTEDMODEL_H
#define QT_MODELS_DIVEIMPORTEDMODEL_H

// The dives of the last download, each with a mark whether it is kept; recordDives moves the
// marked ones into the log and frees the others.
#include <QAbstractTableModel>
#include <QVector>

#include "core/download/wait-for-log.h"

struct dive;
struct dive_table;

class DiveImportedModel : public QAbstractTableModel
{
	Q_OBJECT
	// Kept while the log is read on a worker: the dives go in once the read is over.
	Q_PROPERTY(bool waitingForLog READ waitingForLog NOTIFY waitingForLogChanged)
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
	// The dives marked now go into the log, the others are freed: at once, or while the log is
	// read on a worker once the read has been taken (the table must stay as it is until then).
	// divesRecorded() follows either way.
	Q_INVOKABLE void recordDives();
	bool waitingForLog() const { return m_waitForLog.waiting(); }

      signals:
	void divesRecorded();
	void waitingForLogChanged();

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
	WaitForLog m_waitForLog;
};

#endif
