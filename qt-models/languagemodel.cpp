/*
 * Collects the translation file names of a folder once, at construction, and derives the display
 * text and the locale name from them on request. The source language is stored as the word English
 * instead of a file name, so code that takes an entry apart must test for that word first.
 */
#include "qt-models/languagemodel.h"

#include <QDir>
#include <QLocale>

#include "core/qthelper-files.h"

namespace
{

const QString prefix = QStringLiteral("tolvenmark_");
const QString suffix = QStringLiteral(".qm");
const QString english = QStringLiteral("English");

QString locale_name(const QString &entry)
{
	if (entry == english)
		return QStringLiteral("en_US");
	// For "tolvenmark_de_DE.qm" this takes 19 - 11 - 3 = 5 characters from position 11, which is
	// "de_DE".
	return entry.mid(prefix.length(), entry.length() - prefix.length() - suffix.length());
}

} // namespace

LanguageModel *LanguageModel::instance()
{
	static LanguageModel *self = new LanguageModel();
	return self;
}

LanguageModel::LanguageModel(QObject *parent)
    : LanguageModel(getTolvenmarkDataPath(QStringLiteral("translations")), parent)
{
}

LanguageModel::LanguageModel(const QString &folder, QObject *parent) : QAbstractListModel(parent)
{
	// An empty path would list the current directory.
	if (folder.isEmpty() || !QDir(folder).exists())
		return;
	for (const QString &name : QDir(folder).entryList()) {
		if (!name.startsWith(prefix) || !name.endsWith(suffix))
			continue;
		// The source file carries "source" where the others carry a locale, so cutting up its name
		// would give no usable locale.
		languages << (name == prefix + "source" + suffix ? english : name);
	}
}

int LanguageModel::rowCount(const QModelIndex &parent) const
{
	return parent.isValid() ? 0 : languages.count();
}

QVariant LanguageModel::data(const QModelIndex &index, int role) const
{
	if (!index.isValid() || index.row() < 0 || index.row() >= languages.count())
		return QVariant();
	const QString &entry = languages.at(index.row());
	switch (role) {
	case Qt::DisplayRole: {
		if (entry == english)
			return english;
		// "de_DE" is shown as "German (Germany)"; the country tells apart two translations of one
		// language.
		QLocale loc(locale_name(entry));
		return QString("%1 (%2)").arg(QLocale::languageToString(loc.language()),
					      QLocale::countryToString(loc.country()));
	}
	case Qt::UserRole:
		return locale_name(entry);
	}
	return QVariant();
}
