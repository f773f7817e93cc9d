#ifndef QT_MODELS_FILTERMODELBASE_H
#define QT_MODELS_FILTERMODELBASE_H

// A check list of texts with the number of dives each stands for; the last row is the empty row,
// the dives that have no value for this list.
#include <QStringListModel>

#include "qt-models/multifilterinterface.h"

class FilterModelBase : public QStringListModel, public MultiFilterInterface
{
	Q_OBJECT
      public:
	QVariant data(const QModelIndex &index, int role) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	// The checks move with their rows.
	bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	bool doFilter(const struct dive *d, const QModelIndex &index,
		      const QAbstractItemModel *sourceModel) const final;
	void clearFilter() override;
	// Replaces the rows; a text checked before stays checked where it is still a row, and so does
	// the empty row.
	void updateList(const QStringList &newList);

      public slots:
	virtual void repopulate() = 0;

      protected:
	explicit FilterModelBase(QObject *parent = nullptr);
	// The number of dives a row's text stands for; the empty text for the empty row.
	virtual int countDives(const char *text) const = 0;
	// Asked only while some row is checked.
	virtual bool passes(const struct dive *d) const = 0;
	// The row of that text among the value rows (never the empty row), or -1.
	int valueRow(const QString &text) const;
	bool valueChecked(const QString &text) const;
	bool emptyRowChecked() const;
	// For lists of one text per dive: a checked row of that value, or the empty row for none.
	bool textPasses(const char *value) const;
	// The texts sorted, then the empty row.
	void applySorted(QStringList texts, const QString &emptyRow);
	// Each distinct non-empty text that `text` gives for a dive of the log, then the empty row.
	void applyDiveTexts(const char *(*text)(const struct dive *), const QString &emptyRow);
	bool rowChecked(int row) const;
};

#endif
