#ifndef DIVELISTSORTMODEL_H
#define DIVELISTSORTMODEL_H

// The dive list as the pages see it ("diveModel"); start-up sorts it newest first.
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QVariantMap>

class DiveListModel;
class DiveObjectHelper;

class DiveListSortModel : public QSortFilterProxyModel
{
	Q_OBJECT
      public:
	explicit DiveListSortModel(QObject *parent = nullptr);
	Q_INVOKABLE void addAllDives();
	Q_INVOKABLE void clear();
	void setSourceModel(QAbstractItemModel *model) override;

      public slots:
	int getDiveId(int idx) const;
	int getIdxForId(int id) const;
	// What finds a row's dive again after the list is rebuilt: its run-time "id", its stored
	// "identity" (hexadecimal, "0" before its first save) and its start time, "timestamp". Empty
	// for no row.
	QVariantMap diveKey(int idx) const;
	// The row of the dive a key names: the same run-time id, else (the log read again) the same
	// stored identity, else, for a dive never saved, the same start time; -1 when it is gone.
	int rowOfDive(const QVariantMap &key) const;
	// The row of the dive that starts closest to that time, -1 in an empty list.
	int rowClosestTo(int timestamp) const;
	// The row's wrapper, none for no row.
	DiveObjectHelper *at(int idx) const;

      protected:
	bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

      private:
	// The source when it is the dive list: looked up once, not in every comparison.
	QPointer<DiveListModel> m_dives;
};

#endif
