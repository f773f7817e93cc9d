#ifndef CORE_TRANSLATION_H
#define CORE_TRANSLATION_H

// Translation of the procedural code's texts, the user interface language and the Qt half of
// start-up.

#include "core/gettext.h"

#include <QCoreApplication>
#include <QHash>
#include <QLocale>
#include <QString>

#include <mutex>

class QTranslator;

class gettextFromC
{
	Q_DECLARE_TR_FUNCTIONS(gettextFromC)
      public:
	static gettextFromC *instance();
	// The translation as UTF-8; the bytes stay at one address until reset().
	const char *trGettext(const char *text) __attribute__((format_arg(2)));
	void reset();

      private:
	gettextFromC() = default;
	// Values are never changed once non-empty, so handed-out pointers stay valid.
	QHash<QByteArray, QByteArray> translationCache;
	std::mutex lock;
};

// Chooses the interface locale from the "Language" settings group, writes the date and time
// patterns into prefs and returns the interface language name; callerLoc receives the locale.
QString uiLanguage(QLocale *callerLoc);
QLocale getLocale();

// The two pattern rewrites of uiLanguage, on their own.
QString shorten_long_date_format(QString format);
QString shorten_time_format(QString format);

// The printf conversions of a text in order ("%s %d" gives "sd"), with their length modifiers.
QByteArray printf_conversions(const char *text);

// The steps of Qt start-up around loading the settings (init_qt_late in
// core/tolvenmark-qt/settingsobjectwrapper.h), for callers and tests that need them apart.
void init_settings_names(); // organisation and application name of the settings store
void install_translators(const QLocale &loc, const QString &uiLang);
// Where the program's own translations are looked for, in order: the installation's folders only.
QStringList translation_directories();

extern QTranslator *qtTranslator;
extern QTranslator *tvmkTranslator;

#endif
