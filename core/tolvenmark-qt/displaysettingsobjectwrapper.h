/*
 * Declares the display settings as Qt properties: the dive list font, its size and whether invalid
 * dives are shown. The getters read the global prefs, so only the group name is kept per object.
 */
#ifndef CORE_TOLVENMARK_QT_DISPLAYSETTINGSOBJECTWRAPPER_H
#define CORE_TOLVENMARK_QT_DISPLAYSETTINGSOBJECTWRAPPER_H

#include "core/tolvenmark-qt/settingskeys.h"

#include <QObject>

class DisplaySettingsObjectWrapper : public QObject
{
	Q_OBJECT
	Q_PROPERTY(QString divelist_font READ divelistFont WRITE setDivelistFont NOTIFY divelistFontChanged)
	Q_PROPERTY(double font_size READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
	Q_PROPERTY(bool display_invalid_dives READ displayInvalidDives WRITE setDisplayInvalidDives NOTIFY
		       displayInvalidDivesChanged)
      public:
	DisplaySettingsObjectWrapper(QObject *parent = nullptr);
	QString divelistFont() const;
	double fontSize() const;
	bool displayInvalidDives() const;

      public slots:
	void setDivelistFont(const QString &value);
	void setFontSize(double value);
	void setDisplayInvalidDives(bool value);

      signals:
	/* Carries just the family name, even if the setter was given a full font description. */
	void divelistFontChanged(const QString &value);
	void fontSizeChanged(double value);
	void displayInvalidDivesChanged(bool value);

      private:
	const QString group = QString::fromLatin1(display_keys::group);
};

#endif
