#ifndef QT_MODELS_GASSELECTIONMODEL_H
#define QT_MODELS_GASSELECTIONMODEL_H

// The gases the dive planner offers for its points: one text per cylinder of the dive being
// planned. Never editable.
#include <QStringListModel>
#include <functional>

class GasSelectionModel : public QStringListModel
{
	Q_OBJECT
      public:
	static GasSelectionModel *instance();
	Qt::ItemFlags flags(const QModelIndex &index) const override;
	QVariant data(const QModelIndex &index, int role) const override;
	// Where repopulate() takes the texts from: the planner's gas list once there is a planner.
	void setGasListSource(std::function<QStringList()> source);

      public slots:
	void repopulate();

      private:
	std::function<QStringList()> gasList;
};

#endif
