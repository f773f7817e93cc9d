#ifndef QT_MODELS_BUDDYCOMPLETIONMODEL_H
#define QT_MODELS_BUDDYCOMPLETIONMODEL_H

// The words an editor offers while buddies are typed; whoever creates it fills the list.
#include <QStringListModel>

class BuddyCompletionModel : public QStringListModel
{
	Q_OBJECT
      public:
	using QStringListModel::QStringListModel;
};

#endif
