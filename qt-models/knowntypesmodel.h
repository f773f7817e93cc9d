#ifndef QT_MODELS_KNOWNTYPESMODEL_H
#define QT_MODELS_KNOWNTYPESMODEL_H

// Base of the tables of known equipment types (cylinders, weight systems): a fixed-size core
// table whose entries in use are those before the first one without a name.
#include "qt-models/cleanertablemodel.h"

class KnownTypesModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	// Announces count new rows at the end; setData fills the entries.
	bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	// The longest translated name seen while counting with names.
	const QString &biggerString() const { return biggerEntry; }
	void clear() {}

      protected:
	KnownTypesModel(int capacity, QObject *parent);
	// The name of entry i of the core table (i below the capacity), null when it is free.
	virtual const char *typeName(int i) const = 0;
	// Announces the entries in use again; with names, looks at their translated names too.
	void recount(bool names);
	bool inTable(const QModelIndex &index) const;

      private:
	const int capacity;
	int rows = 0;
	QString biggerEntry;
};

#endif
