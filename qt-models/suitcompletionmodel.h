#ifndef QT_MODELS_SUITCOMPLETIONMODEL_H
#define QT_MODELS_SUITCOMPLETIONMODEL_H

// The words an editor offers while suits are typed; whoever creates it fills the list.
#include <QStringListModel>

class SuitCompletionModel : public QStringListModel
{
	Q_OBJECT
      public:
	using QStringListModel::QStringListModel;
};

#endif
