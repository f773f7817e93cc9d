// Entry of tolvenmark-mobile: start-up in the order later steps rely on (each step may overwrite
// what an earlier one set).
#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <git2.h>

#include "core/commandline.h"
#include "core/parse-xml.h"
#include "core/platform.h"
#include "core/pref.h"
#include "core/qthelper-files.h"
#include "core/qthelper-net.h"
#include "core/tag.h"
#include "core/translation.h"

int main(int argc, char **argv)
{
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = true"));
	QApplication *application = new QApplication(argc, argv);
	QStringList arguments = QCoreApplication::arguments();
	tolvenmark_console_init();
	// Only options are read here; other arguments are left alone.
	for (int i = 1; i < arguments.size(); i++) {
		const QString &a = arguments.at(i);
		if (!a.isEmpty() && a.at(0) == '-')
			parse_argument(a.toLocal8Bit().constData());
	}
	git_libgit2_init();
	setup_system_prefs();
	if (QLocale().measurementSystem() == QLocale::MetricSystem)
		default_prefs.units = SI_units;
	else
		default_prefs.units = IMPERIAL_units;
	copy_prefs(&default_prefs, &prefs);
	parse_xml_init();
	taglist_init_global();
	init_qt_late();
	if (prefs.default_file_behavior == LOCAL_DEFAULT_FILE)
		set_filename(prefs.default_filename, true);
	else
		set_filename(NULL, true);
	prefs.animation_speed = 0;
	prefs.redceiling = true;
	init_proxy();

	// The user interface is not part of this build yet: start-up ends here.

	delete application;
	set_filename(NULL, true);
	taglist_free_global();
	parse_xml_exit();
	tolvenmark_console_exit();
	free_prefs();
	git_libgit2_shutdown();
	return 0;
}
