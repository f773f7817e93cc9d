#ifndef QT_MODELS_WSINFOMODEL_H
#define QT_MODELS_WSINFOMODEL_H

// The known weight system types (ws_info) with their weight in grams. The weight table writes a
// typed weight back into the type of that name.
#include "qt-models/knowntypesmodel.h"

class WSInfoModel : public KnownTypesModel
{
	Q_OBJECT
      public:
	enum Column { DESCRIPTION, GR }; // GR holds grams, whatever its header says

	static WSInfoModel *instance();
	explicit WSInfoModel(QObject *parent = nullptr);

	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	// Recount after the core learned new types; updateInfo also looks at the names again.
	void update();
	void updateInfo();

      protected:
	const char *typeName(int i) const override;
};

#endif
