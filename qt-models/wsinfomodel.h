#ifndef QT_MODELS_WSINFOMODEL_H
#define QT_MODELS_WSINFOMODEL_H

// The known weight system types (ws_info) with their weight in grams. The weight table writes a
// typed weight back into the type of that name.
#include "qt-models/cleanertablemodel.h"

class WSInfoModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum Column { DESCRIPTION, GR }; // GR holds grams, whatever its header says

	static WSInfoModel *instance();
	explicit WSInfoModel(QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	// Announces count new rows at the end; setData fills the entries.
	bool insertRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
	const QString &biggerString() const { return biggerEntry; }
	void clear() {}
	// Recount after the core learned new types; updateInfo also looks at the names again.
	void update();
	void updateInfo();

      private:
	void recount(bool names);

	int rows = -1; // index of the last row
	QString biggerEntry;
};

#endif
