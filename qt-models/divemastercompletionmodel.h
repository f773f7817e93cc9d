#ifndef QT_MODELS_DIVEMASTERCOMPLETIONMODEL_H
#define QT_MODELS_DIVEMASTERCOMPLETIONMODEL_H

// The words an editor offers while dive masters are typed; whoever creates it fills the list.
#include <QStringListModel>

class DiveMasterCompletionModel : public QStringListModel
{
	Q_OBJECT
      public:
	using QStringListModel::QStringListModel;
};

#endif
