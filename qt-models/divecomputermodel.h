#ifndef QT_MODELS_DIVECOMPUTERMODEL_H
#define QT_MODELS_DIVECOMPUTERMODEL_H

// The known dive computers for renaming and removal. The model edits a working copy of the list;
// keepWorkingList() hands it to the log's list, dropWorkingList() (or deleting the model)
// cancels the edit.
#include <QMultiMap>

#include <optional>

#include "core/device.h"
#include "qt-models/cleanertablemodel.h"

class DiveComputerModel : public CleanerTableModel
{
	Q_OBJECT
      public:
	enum { REMOVE, MODEL, ID, NICKNAME };

	// Longer nicknames are refused.
	static constexpr int maxNicknameLength = 200;

	// Pass dcList.mapCopy() for the log's computers: it takes the list's lock.
	explicit DiveComputerModel(const QMultiMap<QString, DiveComputerNode> &dcMap,
				   QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
	// Renames the row's computer; it becomes the first row of its model at the next update().
	bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
	Qt::ItemFlags flags(const QModelIndex &index) const override;

	void update();
	void keepWorkingList();
	void dropWorkingList();

      public slots:
	void remove(const QModelIndex &index);

      private:
	std::optional<DiveComputerNode> nodeAt(const QModelIndex &index) const;
	void removeEqual(const DiveComputerNode &node);

	int numRows = 0;
	QMultiMap<QString, DiveComputerNode> original;
	QMultiMap<QString, DiveComputerNode> dcWorkingMap;
};

#endif
