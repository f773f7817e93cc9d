#ifndef QT_MODELS_TANKINFOMODEL_H
#define QT_MODELS_TANKINFOMODEL_H

// The known cylinder types (tank_info) with their water capacity in ml and working pressure in
// mbar. The cylinder table writes typed sizes and pressures back into the matching type.
#include "qt-models/cleanertablemodel.h"

class TankInfoModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum Column { DESCRIPTION, ML, BAR };

	static TankInfoModel *instance();
	explicit TankInfoModel(QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// BAR takes the working pressure in mbar, as data gives it.
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	// Announces count new rows at the end; setData fills the entries.
	bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	const QString &biggerString() const { return biggerEntry; }
	void clear() {}

      public slots:
	void update();

      private:
	int rows = -1; // index of the last row
	QString biggerEntry;
};

#endif
