#ifndef QT_MODELS_CYLINDERSMODEL_H
#define QT_MODELS_CYLINDERSMODEL_H

// The cylinder slots of the dive being shown or planned (displayed_dive) as an editable table:
// type, size and pressures in the user's units, gas mix, deco switch depth, MOD, MND and use.
// Edits are parsed from text and written straight into the dive; the model keeps no copy.
#include <functional>

#include "core/units.h"
#include "qt-models/cleanertablemodel.h"

struct dive;
struct cylinder_t;

class CylindersModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum Column { REMOVE, TYPE, SIZE, WORKINGPRESS, START, END, O2, HE, DEPTH, MOD, MND, USE, COLUMNS };

	explicit CylindersModel(QObject *parent = nullptr);
	static CylindersModel *instance();

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	QVariant headerData(int section, Qt::Orientation orientation,
			    int role = Qt::DisplayRole) const override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	cylinder_t *cylinderAt(const QModelIndex &index);
	void passInData(const QModelIndex &index, const QVariant &value);
	void add();
	void clear();
	void updateDive();
	void copyFromDive(struct dive *d);
	void moveAtFirst(int cylid);
	void updateDecoDepths(pressure_t olddecopo2);
	void updateTrashIcon();

	// While a plan is made, the planner decides which cylinders its points use and renumbers
	// them when cylinders move. Without these the dive's own use protects a cylinder.
	void setPlannerCalls(std::function<bool(int)> tankInUse,
			     std::function<void(const int mapping[])> cylinderRenumber);

	bool changed = false;

      public slots:
	void remove(const QModelIndex &index);
	bool updateBestMixes();

      private:
	bool validRow(const QModelIndex &index) const;
	bool isProtected(int row) const;
	bool parseEdit(int row, int column, const QString &text);
	void renumber(const int mapping[]);
	void rowsChanged(int firstColumn, int lastColumn);

	int rows = 0;
	std::function<bool(int)> plannerTankInUse;
	std::function<void(const int mapping[])> plannerRenumber;
};

#endif
