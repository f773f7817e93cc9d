#ifndef QT_MODELS_MULTIFILTERSORTMODEL_H
#define QT_MODELS_MULTIFILTERSORTMODEL_H

// The dive tree as the attached check lists let it through (every list must accept a dive, a
// trip shows while one of its dives does), or only the dives of one site. Records each dive's
// outcome in its filter flag.
#include <QList>
#include <QSortFilterProxyModel>

#include <stdint.h>

class MultiFilterInterface;
struct dive;
struct dive_site;

class MultiFilterSortModel : public QSortFilterProxyModel
{
	Q_OBJECT
      public:
	static MultiFilterSortModel *instance();
	explicit MultiFilterSortModel(QObject *parent = nullptr);

	bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;
	// The list must be an item model too: its check changes refilter the rows.
	void addFilterModel(MultiFilterInterface *model);
	void removeFilterModel(MultiFilterInterface *model);
	const struct dive_site *currentDiveSite() const;

	int divesDisplayed = 0;

      public slots:
	void myInvalidate();
	void clearFilter();
	void startFilterDiveSite(uint32_t uuid);
	void stopFilterDiveSite();

      signals:
	void filterFinished();

      private:
	bool diveAtCurrentSite(const struct dive *d, const struct dive_site *site, bool warn) const;

	QList<MultiFilterInterface *> models;
	bool justCleared = false;
	// Kept by identifier and looked up at each use: the site may be deleted meanwhile.
	uint32_t curr_dive_site_uuid = 0;
};

#endif
