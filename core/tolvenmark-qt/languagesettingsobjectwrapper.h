/*
 * Presents the language, date and time preferences as Qt properties, with no state of its own
 * besides the store group's name. Getters read the global prefs at each call, so all instances
 * agree on the values, while a signal comes only from the instance whose setter was called. Code
 * that must notice changes therefore has to connect to the instance that is written to.
 */
#ifndef CORE_TOLVENMARK_QT_LANGUAGESETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_LANGUAGESETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

// Changes reach the store and prefs only; the running locale and translators stay until the next
// start.
class LanguageSettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
	Q_PROPERTY(QString time_format READ timeFormat WRITE setTimeFormat NOTIFY timeFormatChanged)
	Q_PROPERTY(QString date_format READ dateFormat WRITE setDateFormat NOTIFY dateFormatChanged)
	Q_PROPERTY(QString date_format_short READ dateFormatShort WRITE setDateFormatShort NOTIFY
		       dateFormatShortChanged)
	Q_PROPERTY(QString lang_locale READ langLocale WRITE setLangLocale NOTIFY langLocaleChanged)
	Q_PROPERTY(bool time_format_override READ timeFormatOverride WRITE setTimeFormatOverride NOTIFY
		       timeFormatOverrideChanged)
	Q_PROPERTY(bool date_format_override READ dateFormatOverride WRITE setDateFormatOverride NOTIFY
		       dateFormatOverrideChanged)
	Q_PROPERTY(bool use_system_language READ useSystemLanguage WRITE setUseSystemLanguage NOTIFY
		       useSystemLanguageChanged)
      public:
	LanguageSettingsObjectWrapper(QObject *parent = nullptr);
	QString language() const;
	QString timeFormat() const;
	QString dateFormat() const;
	QString dateFormatShort() const;
	QString langLocale() const;
	bool timeFormatOverride() const;
	bool dateFormatOverride() const;
	bool useSystemLanguage() const;

      public slots:
	void setLanguage(const QString &value);
	void setTimeFormat(const QString &value);
	void setDateFormat(const QString &value);
	void setDateFormatShort(const QString &value);
	void setLangLocale(const QString &value);
	// The flags travel apart from the format texts: setting a format does not turn its override
	// on, and a caller that wants both makes both calls.
	void setTimeFormatOverride(bool value);
	void setDateFormatOverride(bool value);
	void setUseSystemLanguage(bool value);

      signals:
	void languageChanged(const QString &value);
	void timeFormatChanged(const QString &value);
	void dateFormatChanged(const QString &value);
	void dateFormatShortChanged(const QString &value);
	void langLocaleChanged(const QString &value);
	void timeFormatOverrideChanged(bool value);
	void dateFormatOverrideChanged(bool value);
	void useSystemLanguageChanged(bool value);

      private:
	// Taken from the same constant that heads the key rows, so setters and rows cannot drift to
	// different groups.
	const QString group = QString::fromLatin1(language_keys::group);
};

#endif
