// Entry of tolvenmark-mobile: start-up in the order later steps rely on (each step may overwrite
// what an earlier one set). The steps after the command line live in startup.cpp, where tests run
// them in-process.
#include <QApplication>
#include <QLoggingCategory>
#include <cstring>

#include "core/commandline.h"
#include "core/parse-xml.h"
#include "core/platform.h"
#include "core/pref.h"
#include "startup.h"

// Help and version print and end the program: they need no display, and without one the
// application object below could not even be created. Only while no other option stands before
// them: options are taken in order, and a bad one before them must still end the program as bad.
static void print_and_exit_without_display(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		const char *a = argv[i];
		if (!strcmp(a, "--help") || !strcmp(a, "-h") || !strcmp(a, "--version"))
			parse_argument(a);
		else if (a[0] == '-')
			return;
	}
}

int main(int argc, char **argv)
{
	print_and_exit_without_display(argc, argv);
	QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
	QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = true"));
	new QApplication(argc, argv); // deleted by exit_ui
	QStringList arguments = QCoreApplication::arguments();
	tolvenmark_console_init();
	// Only options are read here; other arguments are left alone.
	for (int i = 1; i < arguments.size(); i++) {
		const QString &a = arguments.at(i);
		if (!a.isEmpty() && a.at(0) == '-')
			parse_argument(a.toLocal8Bit().constData());
	}
	init_program();
	if (!quit)
		run_ui();
	exit_ui();
	release_program();
	return 0;
}
