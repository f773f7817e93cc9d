#ifndef DIVELISTSORTMODEL_H
#define DIVELISTSORTMODEL_H

// The dive list as the pages see it ("diveModel"); start-up sorts it newest first.
#include <QPointer>
#include <QSortFilterProxyModel>

class DiveListModel;

class DiveListSortModel : public QSortFilterProxyModel
{
	Q_OBJECT
      public:
	explicit DiveListSortModel(QObject *parent = nullptr);
	Q_INVOKABLE void addAllDives();
	Q_INVOKABLE void clear();
	void setSourceModel(QAbstractItemModel *model) override;

      public slots:
	int getDiveId(int idx);
	int getIdxForId(int id);

      protected:
	bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

      private:
	// The source when it is the dive list: looked up once, not in every comparison.
	QPointer<DiveListModel> m_dives;
};

#endif
