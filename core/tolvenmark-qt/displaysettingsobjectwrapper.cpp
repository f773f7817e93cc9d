/*
 * Connects the display settings in prefs to Qt properties and applies font changes to the running
 * application. The setters compare first, then write the store and prefs, and emit last.
 */
#include "core/tolvenmark-qt/displaysettingsobjectwrapper.h"

#include "core/platform.h"
#include "core/pref.h"
#include "core/tolvenmark-qt/settingskeys.h"
#include "core/tolvenmark-qt/settingsstore.h"

#include <QFont>
#include <QGuiApplication>

DisplaySettingsObjectWrapper::DisplaySettingsObjectWrapper(QObject *parent) : QObject(parent) {}

QString DisplaySettingsObjectWrapper::divelistFont() const
{
	return pref_text(prefs.divelist_font);
}

double DisplaySettingsObjectWrapper::fontSize() const
{
	return prefs.font_size;
}

bool DisplaySettingsObjectWrapper::displayInvalidDives() const
{
	return prefs.display_invalid_dives;
}

void DisplaySettingsObjectWrapper::setDivelistFont(const QString &value)
{
	// The value may be a full font description with comma-separated parts; "Sans,12" gives the
	// family "Sans", which is what gets compared with prefs.
	QString family = value.section(QLatin1Char(','), 0, 0);
	if (same_pref_text(prefs.divelist_font, family))
		return;
	// The whole description is kept in the store, only the family in prefs.
	store_setting(group, display_keys::divelist_font.key, value);
	// Kept in a variable because constData() points into this buffer.
	QByteArray familyUtf8 = family.toUtf8();
	if (!tolvenmark_ignore_font(familyUtf8.constData())) {
		replace_pref_text(&prefs.divelist_font, family);
		QGuiApplication::setFont(QFont(family));
	}
	emit divelistFontChanged(family);
}

void DisplaySettingsObjectWrapper::setFontSize(double value)
{
	if (value == prefs.font_size)
		return;
	store_setting(group, display_keys::font_size.key, value);
	prefs.font_size = value;
	// Starts from the current application font so that a new size leaves the family and other
	// attributes alone.
	QFont font = QGuiApplication::font();
	font.setPointSizeF(prefs.font_size);
	QGuiApplication::setFont(font);
	emit fontSizeChanged(value);
}

void DisplaySettingsObjectWrapper::setDisplayInvalidDives(bool value)
{
	if (value == prefs.display_invalid_dives)
		return;
	store_setting(group, display_keys::display_invalid_dives.key, value);
	prefs.display_invalid_dives = value;
	emit displayInvalidDivesChanged(value);
}
