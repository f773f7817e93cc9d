#ifndef QT_MODELS_DIVEITEM_H
#define QT_MODELS_DIVEITEM_H

// One dive of the dive trip tree. The item keeps the dive's run-time id and looks the dive up at
// every access, so it stays valid while the table is renumbered or reordered.
#include <QCoreApplication>

#include "qt-models/divecolumns.h"
#include "qt-models/treeitem.h"

struct dive;

class DiveItem : public TreeItem, public DiveColumns
{
	Q_DECLARE_TR_FUNCTIONS(DiveItem)
      public:
	explicit DiveItem(int diveId);
	QVariant data(int column, int role) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	// 1: pictures during the dive, 2: before or after it, 3: both; 0 without pictures.
	static int countPhotos(const struct dive *dive);
	// Puts the user's unit words into a column's tool tip ("Depth(%1)"), translated in context.
	static QString withUnitWords(int column, const QString &toolTip, const char *context);
	static Qt::Alignment columnAlignment(int column);

	int diveId;

      private:
	QVariant displayText(const struct dive *d, int column) const;
	QVariant sortKey(const struct dive *d, int column) const;
};

#endif
