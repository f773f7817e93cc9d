#ifndef QT_MODELS_EXTRADATAMODEL_H
#define QT_MODELS_EXTRADATAMODEL_H

// The key and value texts that the shown dive computer of the displayed dive reported. The cells
// are read from the dive at every call; the row count follows the dive at updateDive().
#include "qt-models/cleanertablemodel.h"

struct extra_data;

class ExtraDataModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum Column { KEY, VALUE };

	explicit ExtraDataModel(QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

	void clear();
	void updateDive();

      private:
	int rows = 0;
};

#endif
