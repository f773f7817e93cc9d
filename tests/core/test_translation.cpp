// Translation of the procedural code's texts, the interface language and the Qt start-up.
#include "core/tolvenmark-qt/settingsobjectwrapper.h"
#include "core/translation.h"

#include "core/pref.h"
#include "support/tempdir.h"
#include "tests/core/settings_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTranslator>

#include <set>
#include <string.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// The context name must be the one trGettext() looks up, gettextFromC. Two entries probe the
// format check: "%d dives" is translated with %s on purpose, a mismatch, while "%%%d" is a literal
// percent sign followed by the same %d as its source.
const char ts_file[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>gettextFromC</name>
    <message><source>air</source><translation>Luft</translation></message>
    <message><source>dive</source><translation>Tauchgang ä</translation></message>
    <message><source>Failed to read &apos;%s&apos;</source><translation>Lesen von &apos;%s&apos; fehlgeschlagen</translation></message>
    <message><source>%d dives</source><translation>%s Tauchgänge</translation></message>
    <message><source>for dive #%d</source><translation>für Tauchgang %%%d</translation></message>
    <message><source>%1km</source><translation>%1 km</translation></message>
</context>
</TS>
)";

// Builds tolvenmark_de.qm in dir with the Qt release tool.
std::string make_qm(const std::string &dir)
{
	// A failure is reported with EXPECT because the ASSERT macros return without a value and so
	// cannot be used in a function that returns a string. Callers find out for themselves when
	// they load the file.
	write_file(dir + "/tolvenmark_de.ts", ts_file);
	int status = -1;
	std::string out = run_command(std::string(LRELEASE) + " -silent " + dir + "/tolvenmark_de.ts -qm " +
					  dir + "/tolvenmark_de.qm 2>&1",
				      &status);
	EXPECT_EQ(status, 0) << out;
	return dir + "/tolvenmark_de.qm";
}

class Translation : public SettingsTest
{
};

} // namespace

TEST(PrintfConversions, OfTexts)
{
	// The expected string joins the conversions in order, length modifiers included:
	// "%-10.3f|%5lu|%*d" gives f, lu and *d, where the star counts because it takes an argument of
	// its own. Flags, width and precision are dropped, "%%" takes no argument, and Qt placeholders
	// such as %1 are no conversions even when a letter follows.
	const std::pair<const char *, const char *> cases[] = {
	    {"plain", ""},
	    {"%s and %d", "sd"},
	    {"100%% sure %s", "s"},
	    {"%-10.3f|%5lu|%*d", "flu*d"},
	    {"%1km %2", ""},
	    {"%1m", ""},
	    {"%lld %hhx %zu", "lldhhxzu"},
	    {"ends with %", ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(printf_conversions(c.first), QByteArray(c.second)) << c.first;
}

TEST(DateAndTimePatterns, AreShortened)
{
	// Full weekday and month names become abbreviated ones and quoted literals go. The comma right
	// after the weekday goes too, but the one after the day number stays, as in "ddd MMM d, yyyy".
	const std::pair<const char *, const char *> dates[] = {
	    {"dddd, d MMMM yyyy", "ddd d MMM yyyy"},
	    {"dddd, MMMM d, yyyy", "ddd MMM d, yyyy"},
	    {"dddd 'en' 'den' d:'e' MMMM yyyy", "ddd  d MMM yyyy"},
	    {"d.M.yy", "d.M.yy"},
	};
	for (auto &c : dates)
		EXPECT_EQ(shorten_long_date_format(c.first), c.second) << c.first;
	// Seconds go together with the separator before them, the time zone goes, and two-digit hours
	// become H or h. The AM/PM mark stays. Blanks around removed text may remain, as in " H.mm ".
	const std::pair<const char *, const char *> times[] = {
	    {"HH:mm:ss t", "H:mm"},	      {"h:mm:ss AP", "h:mm AP"}, {"h:mm:ss AP t", "h:mm AP"},
	    {"'kl'. HH.mm.ss (t)", " H.mm "}, {"hh:mm", "h:mm"},
	};
	for (auto &c : times)
		EXPECT_EQ(shorten_time_format(c.first), c.second) << c.first;
}

TEST_F(Translation, CacheKeepsOnePointerPerText)
{
	const char *empty = trGettext("");
	EXPECT_STREQ(empty, "");
	const char *a = trGettext("no translation for this one");
	EXPECT_STREQ(a, "no translation for this one");
	// EXPECT_EQ on two char pointers compares addresses, so this demands the same cached copy and
	// not just equal text.
	EXPECT_EQ(trGettext("no translation for this one"), a);
	EXPECT_EQ(gettextFromC::instance(), gettextFromC::instance());
	EXPECT_STREQ(trGettext(nullptr), "");
}

TEST_F(Translation, InstalledTranslationIsUsedUnlessItsFormatDiffers)
{
	TempDir dir;
	QTranslator translator;
	ASSERT_TRUE(translator.load(QString::fromStdString(make_qm(dir.path()))));
	QCoreApplication::installTranslator(&translator);

	EXPECT_STREQ(trGettext("air"), "Luft");
	EXPECT_STREQ(trGettext("dive"), "Tauchgang ä");
	EXPECT_STREQ(trGettext("Failed to read '%s'"), "Lesen von '%s' fehlgeschlagen");
	EXPECT_STREQ(trGettext("%1km"), "%1 km");
	// A translation asking for other printf arguments would crash the caller: the source is used.
	EXPECT_STREQ(trGettext("%d dives"), "%d dives");
	// Both texts ask for one %d, since "%%" takes no argument, so this translation passes the
	// check that rejects the one above.
	EXPECT_STREQ(trGettext("for dive #%d"), "für Tauchgang %%%d");
	const char *luft = trGettext("air");
	QCoreApplication::removeTranslator(&translator);
	// Filled entries never change, so handed-out pointers stay valid.
	EXPECT_EQ(trGettext("air"), luft);
	EXPECT_STREQ(luft, "Luft");
	// With the translator removed, tr() gives the source text again, while the cache behind
	// trGettext() still answers "Luft".
	EXPECT_EQ(gettextFromC::tr("air"), "air");
}

// A thread's recent answers follow the text, not only its address, and end with reset().
TEST_F(Translation, RecentAnswersFollowTheTextAndEndWithReset)
{
	// A cached answer for "air" from an earlier lookup would survive here and spoil the first
	// expectation, so the cache is emptied first.
	gettextFromC::instance()->reset();
	char text[32] = "air";
	EXPECT_STREQ(trGettext(text), "air");
	TempDir dir;
	QTranslator translator;
	ASSERT_TRUE(translator.load(QString::fromStdString(make_qm(dir.path()))));
	QCoreApplication::installTranslator(&translator);
	EXPECT_STREQ(trGettext(text), "air"); // kept until reset()
	strcpy(text, "dive");		      // another text at the same address
	// "dive" has not been looked up since the reset, so it is translated now, although "air" at
	// the same address was answered from before the translator was installed.
	EXPECT_STREQ(trGettext(text), "Tauchgang ä");
	gettextFromC::instance()->reset();
	strcpy(text, "air");
	EXPECT_STREQ(trGettext(text), "Luft");
	std::string elsewhere;
	// A new thread has no recent answers of its own yet. The join comes before the string is read,
	// as the thread writes it through a reference.
	std::thread other([&]() { elsewhere = trGettext(text); });
	other.join();
	EXPECT_EQ(elsewhere, "Luft");
	QCoreApplication::removeTranslator(&translator);
	// The cache outlives this test, so German answers are dropped once the translator is gone.
	gettextFromC::instance()->reset();
	EXPECT_STREQ(trGettext(text), "air");
}

TEST_F(Translation, CacheIsSafeFromTwoThreads)
{
	std::vector<std::string> texts;
	for (int i = 0; i < 300; ++i)
		texts.push_back("thread text " + std::to_string(i));
	// Both vectors get their full size up front, so each thread writes only to the elements of its
	// own vector and nothing is reallocated meanwhile.
	std::vector<const char *> first(texts.size()), second(texts.size());
	auto lookup = [&](std::vector<const char *> &out, bool backwards) {
		for (size_t n = 0; n < texts.size(); ++n) {
			// One thread walks the texts forwards and the other backwards, so each can be first to
			// fill an entry that the other then finds.
			size_t i = backwards ? texts.size() - 1 - n : n;
			out[i] = trGettext(texts[i].c_str());
		}
	};
	std::thread a(lookup, std::ref(first), false);
	std::thread b(lookup, std::ref(second), true);
	a.join();
	b.join();
	for (size_t i = 0; i < texts.size(); ++i) {
		// Whichever thread came first, both must have received the same pointer for a text.
		EXPECT_EQ(first[i], second[i]);
		EXPECT_EQ(std::string(first[i]), texts[i]);
	}
}

// One row of the table: the values stored under the "Language" settings group, then the interface
// language, locale name and patterns expected from them. An empty store tests the defaults.
struct LanguageCase {
	const char *name;
	std::vector<std::pair<const char *, QVariant>> store;
	const char *uiLang;
	const char *langLocale;
	const char *date;
	const char *dateShort;
	const char *time;
};

TEST_F(Translation, InterfaceLanguageAndPatterns)
{
	const std::vector<LanguageCase> cases = {
	    // The test's system locale is C, whose one name has no region: the name comes from the
	    // locale rebuilt from its full name, and lang_locale keeps the first pick.
	    {"system language", {}, "en-US", "C", "ddd MMM d, yyyy", "M/d/yy", "h:mm AP"},
	    {"German",
	     {{"UseSystemLanguage", false}, {"UiLangLocale", "de-DE"}},
	     "de-DE",
	     "de-DE",
	     "ddd d. MMM yyyy",
	     "dd.MM.yy",
	     "H:mm"},
	    {"bare German name",
	     {{"UseSystemLanguage", false}, {"UiLangLocale", "de"}},
	     "de-DE",
	     "de-DE",
	     "ddd d. MMM yyyy",
	     "dd.MM.yy",
	     "H:mm"},
	    {"US English",
	     {{"UseSystemLanguage", false}, {"UiLangLocale", "en-US"}},
	     "en-US",
	     "en-US",
	     "ddd MMM d, yyyy",
	     "M/d/yy",
	     "h:mm AP"},
	    {"formats without override are derived",
	     {{"UseSystemLanguage", false},
	      {"UiLangLocale", "en-GB"},
	      {"date_format", "yyyy"},
	      {"time_format", "HH"}},
	     "en-GB",
	     "en-GB",
	     "ddd d MMM yyyy",
	     "dd/MM/yyyy",
	     "H:mm"},
	    {"date override keeps the stored long date, an empty short one is derived",
	     {{"UseSystemLanguage", false},
	      {"UiLangLocale", "en-GB"},
	      {"date_format_override", true},
	      {"date_format", "yyyy"},
	      {"date_format_short", ""}},
	     "en-GB",
	     "en-GB",
	     "yyyy",
	     "dd/MM/yyyy",
	     "H:mm"},
	    {"date override with nothing stored is derived",
	     {{"UseSystemLanguage", false}, {"UiLangLocale", "en-GB"}, {"date_format_override", true}},
	     "en-GB",
	     "en-GB",
	     "ddd d MMM yyyy",
	     "dd/MM/yyyy",
	     "H:mm"},
	    {"time override keeps the stored time",
	     {{"UseSystemLanguage", false},
	      {"UiLangLocale", "sv-SE"},
	      {"time_format_override", true},
	      {"time_format", "HH.mm.ss"}},
	     "sv-SE",
	     "sv-SE",
	     "ddd d MMM yyyy",
	     "yyyy-MM-dd",
	     "HH.mm.ss"},
	};
	for (const LanguageCase &c : cases) {
		SCOPED_TRACE(c.name);
		// Both the store and the preferences are emptied, so that no row sees the language or
		// patterns of the row before it.
		QSettings().clear();
		reset_prefs();
		{
			QSettings s;
			s.beginGroup("Language");
			for (auto &v : c.store)
				s.setValue(v.first, v.second);
		}
		// No row expects Hawaiian, so a locale that uiLanguage() failed to set would show up in
		// the comparison below.
		QLocale chosen(QLocale::Hawaiian);
		EXPECT_EQ(uiLanguage(&chosen), c.uiLang);
		EXPECT_EQ(chosen, getLocale());
		EXPECT_STREQ(prefs.locale.lang_locale, c.langLocale);
		EXPECT_STREQ(prefs.date_format, c.date);
		EXPECT_STREQ(prefs.date_format_short, c.dateShort);
		EXPECT_STREQ(prefs.time_format, c.time);
	}
	// The caller may pass null when it does not want the locale. The store still holds the last
	// row, hence Swedish.
	EXPECT_EQ(uiLanguage(nullptr), "sv-SE");
}

// Translations come from the installation's folders, never from the current directory.
TEST_F(Translation, TranslatorsLoadOnlyFromInstalledFolders)
{
	TempDir cwd;
	// A loadable German file in the current directory is the bait: if that folder were searched,
	// "air" would become "Luft".
	make_qm(cwd.path());
	char saved[4096];
	ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
	ASSERT_EQ(chdir(cwd.path().c_str()), 0);
	install_translators(QLocale("de-DE"), "de-DE");
	EXPECT_EQ(QCoreApplication::translate("gettextFromC", "air"), "air");
	EXPECT_TRUE(tvmkTranslator->isEmpty());
	// Canonical paths resolve symbolic links, so the current directory is recognised under another
	// name as well.
	for (const QString &d : translation_directories())
		EXPECT_NE(QDir(d).canonicalPath(), QDir(QString::fromStdString(cwd.path())).canonicalPath());

	// Next to the program it is found.
	QString installed = QCoreApplication::applicationDirPath() + "/translations";
	ASSERT_TRUE(QDir().mkpath(installed));
	make_qm(installed.toStdString());
	EXPECT_TRUE(translation_directories().contains(QDir(installed).absolutePath()));
	install_translators(QLocale("de-DE"), "de-DE");
	EXPECT_FALSE(tvmkTranslator->isEmpty());
	EXPECT_EQ(QCoreApplication::translate("gettextFromC", "air"), "Luft");
	// Switching to English must also take the German translator out of use, not just leave it in
	// place.
	install_translators(QLocale("en-US"), "en-US");
	EXPECT_EQ(QCoreApplication::translate("gettextFromC", "air"), "air");
	// The folder lies beside the test program and not in a temporary directory, so it is removed
	// here; otherwise later tests and runs would find the German file.
	QDir(installed).removeRecursively();
	// The process leaves the temporary directory before cwd goes out of scope.
	ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Translation, QtStartUpLoadsTheStoreAndChoosesTheLocale)
{
	{
		// The inner block destroys the settings object, which writes the file that chmod() needs
		// below.
		QSettings s;
		s.setValue("Units/unit_system", "imperial");
		s.setValue("Language/UseSystemLanguage", false);
		s.setValue("Language/UiLangLocale", "de-DE");
	}
	// the store holds the GPS web service id: an earlier version left it open to everyone
	const QString store = QSettings().fileName();
	// The file and its folder are first opened to other users, so the modes 0600 and 0700 checked
	// afterwards can only come from init_qt_late().
	ASSERT_EQ(chmod(QFile::encodeName(store).constData(), 0644), 0);
	ASSERT_EQ(chmod(QFile::encodeName(QFileInfo(store).absolutePath()).constData(), 0755), 0);
	init_qt_late();
	struct stat st = {};
	ASSERT_EQ(stat(QFile::encodeName(store).constData(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	ASSERT_EQ(stat(QFile::encodeName(QFileInfo(store).absolutePath()).constData(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0700u);
	EXPECT_EQ(QCoreApplication::organizationName(), "Tolvenmark");
	EXPECT_EQ(QCoreApplication::applicationName(), "Tolvenmark");
	EXPECT_EQ(prefs.unit_system, IMPERIAL);
	EXPECT_EQ(QLocale().name(), "de_DE");
	EXPECT_STREQ(prefs.locale.lang_locale, "de-DE");
	EXPECT_STREQ(prefs.date_format_short, "dd.MM.yy");
	EXPECT_NE(qtTranslator, nullptr);
	EXPECT_NE(tvmkTranslator, nullptr);
	// The default locale belongs to the whole process, so it is set back to C for tests that run
	// later.
	QLocale::setDefault(QLocale::c());
}

// The initialiser runs before main(), so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so it must not be deleted here.
static testing::Environment *const app_env = testing::AddGlobalTestEnvironment(new SettingsApp());
