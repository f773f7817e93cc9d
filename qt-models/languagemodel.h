#ifndef QT_MODELS_LANGUAGEMODEL_H
#define QT_MODELS_LANGUAGEMODEL_H

// The user-interface languages, one row per translation of the program installed with it: the
// language and country as display text, the locale name (de_DE) as user value.
#include <QAbstractListModel>
#include <QStringList>

class LanguageModel : public QAbstractListModel
{
	Q_OBJECT
      public:
	static LanguageModel *instance();
	// Reads the installation's translations folder.
	explicit LanguageModel(QObject *parent = nullptr);
	// Reads the given folder; a missing one gives no rows.
	explicit LanguageModel(const QString &folder, QObject *parent = nullptr);

	int rowCount(const QModelIndex &parent = QModelIndex()) const override;
	QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

      private:
	QStringList languages; // file names, "English" for the source language
};

#endif
