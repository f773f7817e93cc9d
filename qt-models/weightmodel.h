#ifndef QT_MODELS_WEIGHTMODEL_H
#define QT_MODELS_WEIGHTMODEL_H

// The six weight system slots of the dive being shown or edited (displayed_dive) as an editable
// table with a remove column. Edits are parsed from text in any weight unit and written straight
// into the dive; the model keeps no copy.
#include "qt-models/cleanertablemodel.h"

struct weightsystem_t;

class WeightModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum Column { REMOVE, TYPE, WEIGHT };

	explicit WeightModel(QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// False, and nothing stored, for a weight that is not a number of kg or lbs or is negative.
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	weightsystem_t *weightSystemAt(const QModelIndex &index);
	void passInData(const QModelIndex &index, const QVariant &value);
	void add();
	void clear();
	void updateDive();

	bool changed = false;

      public slots:
	void remove(const QModelIndex &index);

      private:
	bool validRow(const QModelIndex &index) const;

	int rows = 0;
};

#endif
