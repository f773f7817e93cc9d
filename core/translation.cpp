#include "core/translation.h"

#include "core/pref.h"
#include "core/tolvenmark-qt/settingsstore.h"
#include "core/units.h"

#include <QDebug>
#include <QDir>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <string>

QTranslator *qtTranslator = nullptr;
QTranslator *tvmkTranslator = nullptr;

static QLocale loc;

gettextFromC *gettextFromC::instance()
{
	static gettextFromC self;
	return &self;
}

// Callers ask for the same few texts over and over (a plan's notes ask for about 150): each
// thread remembers recent answers by the text's address, checked against the text itself, until
// the next reset().
namespace
{
std::atomic<unsigned> cache_generation{0};

struct recent_translation {
	const char *text = nullptr;
	std::string source;
	const char *translated = nullptr;
	unsigned generation = 0;
};
thread_local recent_translation recent_translations[256];
} // namespace

const char *gettextFromC::trGettext(const char *text)
{
	if (!text)
		return "";
	uint64_t address = reinterpret_cast<uintptr_t>(text);
	size_t slot = (address * 0x9E3779B97F4A7C15u) >> 56;
	unsigned generation = cache_generation.load(std::memory_order_acquire);
	for (size_t i : {slot, slot ^ 1}) { // two places for each text
		const recent_translation &recent = recent_translations[i];
		if (recent.text == text && recent.generation == generation && recent.source == text)
			return recent.translated;
	}
	QByteArray key(text);
	std::lock_guard<std::mutex> guard(lock);
	QByteArray &value = translationCache[key];
	if (value.isEmpty()) {
		QByteArray translated = QCoreApplication::translate("gettextFromC", text).toUtf8();
		// The procedural code uses many of these as printf formats: a translation must not
		// ask for other arguments than the source does.
		if (printf_conversions(translated.constData()) != printf_conversions(text))
			translated = key;
		value = translated;
	}
	// an empty translation is asked for again each time, as the table does
	if (!value.isEmpty() && generation == cache_generation.load(std::memory_order_relaxed)) {
		recent_translation &first = recent_translations[slot];
		bool taken = first.text && first.generation == generation;
		recent_translation &recent = taken ? recent_translations[slot ^ 1] : first;
		recent.text = text;
		recent.source = text;
		recent.translated = value.constData();
		recent.generation = generation;
	}
	return value.constData();
}

void gettextFromC::reset()
{
	std::lock_guard<std::mutex> guard(lock);
	translationCache.clear();
	cache_generation.fetch_add(1, std::memory_order_acq_rel);
}

QByteArray printf_conversions(const char *text)
{
	static const char conversions[] = "diouxXeEfFgGaAcspn";
	QByteArray result;
	for (const char *p = text; p && *p; ++p) {
		if (*p != '%')
			continue;
		++p;
		if (*p == '%')
			continue;
		const char *q = p;
		while (*q && strchr("#0- +'", *q))
			++q;
		while (*q == '*' || (*q >= '0' && *q <= '9') || *q == '.' || *q == '$') {
			if (*q == '*')
				result += '*';
			++q;
		}
		QByteArray length;
		while (*q && strchr("hlLqjzt", *q))
			length += *q++;
		if (*q && strchr(conversions, *q)) {
			result += length + *q;
			p = q;
		} else {
			--p; // not a conversion (a Qt "%1" placeholder, say): look on from the next byte
		}
	}
	return result;
}

const char *trGettext(const char *text)
{
	return gettextFromC::instance()->trGettext(text);
}

QLocale getLocale()
{
	return loc;
}

// The first name with a region among the first three, else the first.
static QString pick_language(const QStringList &languages, const QString &fallback)
{
	for (int i = 0; i < languages.size() && i < 3; ++i)
		if (languages[i].contains(QLatin1Char('-')))
			return languages[i];
	return fallback;
}

static QString first_system_language()
{
	QStringList languages = QLocale::system().uiLanguages();
	return languages.isEmpty() ? QString() : languages.first();
}

// Long weekday and month names give way to short ones.
QString shorten_long_date_format(QString format)
{
	return format.replace("dddd,", "ddd")
	    .replace("dddd", "ddd")
	    .replace("MMMM", "MMM")
	    .replace("'en' 'den' d:'e'", " d");
}

// No time zone, no leading zero of the hour, no seconds; 12-hour markers stay.
QString shorten_time_format(QString format)
{
	return format.replace("(t)", "")
	    .replace(" t", "")
	    .replace("t", "")
	    .replace("hh", "h")
	    .replace("HH", "H")
	    .replace("'kl'.", "")
	    .replace(".ss", "")
	    .replace(":ss", "")
	    .replace("ss", "");
}

// Each value below is written only when it changed: the user agent asks for the language at
// every sync and web request, and a write races with whoever reads these meanwhile.
static void update_flag(bool *field, bool value)
{
	if (*field != value)
		*field = value;
}

static void update_text(const char **field, const QString &value)
{
	if (!same_pref_text(*field, value))
		replace_pref_text(field, value);
}

static bool read_bool(QSettings &s, const char *key, bool dflt)
{
	return s.contains(key) ? s.value(key).toBool() : dflt;
}

// The stored pattern; the locale's when there is none or the diver's is not to be kept.
static QString pattern(QSettings &s, const char *key, bool keep, const QString &fromLocale)
{
	QString stored = s.value(key).toString();
	return keep && !stored.isEmpty() ? stored : fromLocale;
}

QString uiLanguage(QLocale *callerLoc)
{
	QSettings s;
	s.beginGroup("Language");
	bool useSystem = read_bool(s, "UseSystemLanguage", default_prefs.locale.use_system_language);
	QLocale chosen = useSystem ? QLocale(first_system_language())
				   : QLocale(s.value("UiLangLocale", first_system_language()).toString());
	QStringList languages = chosen.uiLanguages();
	QString uiLang = pick_language(languages, languages.isEmpty() ? QString() : languages.first());
	const QString langLocale = uiLang;
	// A bare language name: rebuild the locale from its full name to get the country right.
	if (!uiLang.contains(QLatin1Char('-')) && uiLang != chosen.bcp47Name()) {
		chosen = QLocale(chosen.bcp47Name());
		uiLang = pick_language(chosen.uiLanguages(), uiLang);
	}
	bool timeOverride = read_bool(s, "time_format_override", default_prefs.time_format_override);
	bool dateOverride = read_bool(s, "date_format_override", default_prefs.date_format_override);
	QString time = pattern(s, "time_format", timeOverride,
			       shorten_time_format(chosen.timeFormat(QLocale::LongFormat)));
	QString date = pattern(s, "date_format", dateOverride,
			       shorten_long_date_format(chosen.dateFormat(QLocale::LongFormat)));
	QString dateShort =
	    pattern(s, "date_format_short", dateOverride, chosen.dateFormat(QLocale::ShortFormat));
	s.endGroup();

	update_flag(&prefs.locale.use_system_language, useSystem);
	update_text(&prefs.locale.lang_locale, langLocale);
	update_flag(&prefs.time_format_override, timeOverride);
	update_flag(&prefs.date_format_override, dateOverride);
	update_text(&prefs.time_format, time);
	update_text(&prefs.date_format, date);
	update_text(&prefs.date_format_short, dateShort);
	if (loc != chosen)
		loc = chosen;
	if (callerLoc)
		*callerLoc = loc;
	return uiLang;
}

void init_settings_names()
{
	QCoreApplication::setOrganizationName("Tolvenmark");
	QCoreApplication::setOrganizationDomain("tolvenmark.org");
	if (settings_suffix) {
		QString name = QStringLiteral("Tolvenmark-%1").arg(QString::fromUtf8(settings_suffix));
		if (verbose)
			qDebug() << "using custom config for" << name;
		QCoreApplication::setApplicationName(name);
	} else {
		QCoreApplication::setApplicationName("Tolvenmark");
	}
}

// The installation's data folders for translations, next to the executable or in the share
// folder of its prefix; never the current directory.
QStringList translation_directories()
{
	QStringList result;
	QString app = QCoreApplication::applicationDirPath();
	if (app.isEmpty())
		return result;
	for (const QString &folder : {QStringLiteral("translations"), QStringLiteral("../translations")}) {
		QStringList candidates = {app + "/" + folder};
		if (app.contains("bin"))
			candidates << QString(app).replace("bin", "share/tolvenmark/") + folder;
		candidates << app + "/../Resources/share/" + folder << app + "/../Resources/" + folder;
		for (const QString &candidate : candidates) {
			QDir dir(candidate);
			if (dir.exists()) {
				QString path = dir.absolutePath();
				if (!result.contains(path))
					result << path;
				break;
			}
		}
	}
	return result;
}

void install_translators(const QLocale &l, const QString &uiLang)
{
	QString translationLocation = QLibraryInfo::location(QLibraryInfo::TranslationsPath);

	// Normally called once; a second call replaces the translators rather than stacking them.
	for (QTranslator **t : {&qtTranslator, &tvmkTranslator}) {
		if (*t) {
			QCoreApplication::removeTranslator(*t);
			delete *t;
			*t = nullptr;
		}
	}
	qtTranslator = new QTranslator;
	if (qtTranslator->load(l, "qt", "_", translationLocation, ".qm")) {
		QCoreApplication::installTranslator(qtTranslator);
	} else if (verbose && uiLang != "en_US" && uiLang != "en-US") {
		qDebug() << "can't find Qt localization for locale" << uiLang << "searching in"
			 << translationLocation;
	}

	tvmkTranslator = new QTranslator;
	QStringList directories = {translationLocation};
	directories << translation_directories();
	for (const QString &directory : directories) {
		// An empty folder would mean the current directory: never load from there.
		if (directory.isEmpty())
			continue;
		if (tvmkTranslator->load(l, "tolvenmark", "_", directory)) {
			QCoreApplication::installTranslator(tvmkTranslator);
			return;
		}
	}
	qDebug() << "can't find Tolvenmark localization for locale" << uiLang;
}
