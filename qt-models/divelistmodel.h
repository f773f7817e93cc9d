#ifndef DIVELISTMODEL_H
#define DIVELISTMODEL_H

// One row per dive of the log, each carrying the dive's wrapper. Rows keep the order they were
// inserted in; the pages see them newest first through DiveListSortModel.
#include <QAbstractListModel>
#include <QList>
#include <QVector>

#include "core/tolvenmark-qt/diveobjecthelper.h"

struct dive;

class DiveListModel : public QAbstractListModel
{
	Q_OBJECT
      public:
	enum DiveListRoles { DiveRole = Qt::UserRole + 1, DiveDateRole };

	explicit DiveListModel(QObject *parent = nullptr);
	~DiveListModel() override;
	static DiveListModel *instance();

	void addDive(const QList<dive *> &dives);
	void addAllDives();
	// The row holds its dive, as every row does: shownDive finds an edited dive too.
	void insertDive(int i, dive *d);
	void removeDive(int i);
	void removeDiveById(int id);
	void updateDive(int i, dive *d);
	void clear();
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	int getDiveId(int idx) const;
	int getDiveIdx(int id) const;
	// The row's DiveDateRole value without a variant, for sorting (0 for no row).
	qlonglong dateKey(int idx) const;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	QHash<int, QByteArray> roleNames() const override;
	QString startAddDive();
	// A dive to be filled in by hand, dated now and numbered after the log's dives (unnumbered when
	// the tables may not be read); not in the log.
	static dive *newManualDive(bool numbered = true);
	// One above the highest number of the log's dives.
	static int nextDiveNumber();
	// That number while no dive of the log holds it, else the next one.
	static int freeNumber(int number);
	Q_INVOKABLE DiveObjectHelper *at(int i);
	// The dive of the row with that run-time id, none when no row shows it. Reads no table: while a
	// job keeps the log in view, the rows still hold its dives.
	dive *shownDive(int id) const;
	// The dive of a row, none for no row; reads no table either.
	dive *rowDive(int i) const;

      private:
	// A row's wrapper is made when something first asks for it: a large log is listed without
	// one object per dive, and a view only asks for the rows it shows.
	struct Row {
		struct dive *dive;
		mutable DiveObjectHelper *helper;
	};
	bool validRow(int i) const;
	qlonglong keyOf(const Row &row) const;
	DiveObjectHelper *helperOf(const Row &row) const;
	int idOf(const Row &row) const;
	void appendRows(QVector<Row> rows);
	// Rows taken out are released once the views have handled the removal.
	void release(DiveObjectHelper *helper);

	QVector<Row> m_rows;
	// While rows are appended, the date keys of their dives from row m_keysFrom on: the sort
	// model sorts a log's worth of them in, and reading each from its dive would wait for memory
	// at every comparison. A key serves only the row of its dive.
	struct Key {
		const struct dive *dive;
		qlonglong date;
	};
	QVector<Key> m_keys;
	int m_keysFrom = 0;
	static DiveListModel *m_instance;
};

#endif
