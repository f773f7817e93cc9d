#ifndef QT_MODELS_TAGCOMPLETIONMODEL_H
#define QT_MODELS_TAGCOMPLETIONMODEL_H

// The words an editor offers while tags are typed; whoever creates it fills the list.
#include <QStringListModel>

class TagCompletionModel : public QStringListModel
{
	Q_OBJECT
      public:
	using QStringListModel::QStringListModel;
};

#endif
