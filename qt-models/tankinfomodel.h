#ifndef QT_MODELS_TANKINFOMODEL_H
#define QT_MODELS_TANKINFOMODEL_H

// The known cylinder types (tank_info) with their water capacity in ml and working pressure in
// mbar. The cylinder table writes typed sizes and pressures back into the matching type.
#include "qt-models/knowntypesmodel.h"

class TankInfoModel : public KnownTypesModel
{
	Q_OBJECT
      public:
	enum Column { DESCRIPTION, ML, BAR };

	static TankInfoModel *instance();
	explicit TankInfoModel(QObject *parent = nullptr);

	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// BAR takes the working pressure in mbar, as data gives it.
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

      public slots:
	void update();

      protected:
	const char *typeName(int i) const override;
};

#endif
