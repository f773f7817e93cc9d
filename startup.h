#ifndef STARTUP_H
#define STARTUP_H

// The user-interface half of the program's start-up, kept out of main.cpp so that tests run it
// in-process exactly as the program does.
#include <QUrl>

class QObject;

// The first root object of the loaded main page while the event loop runs.
extern QObject *qqWindowObject;

// Everything between the command line and the user interface: libgit2, system defaults and the
// units of the locale, the preferences, the profile colours, the download lists, the XML reader, the
// tag list, init_ui, the current file name, the two forced preferences and the proxy.
void init_program();
// After exit_ui: the tag list, the XML reader, the console, the preferences and libgit2.
void release_program();
void init_ui();
// Registers the QML types, publishes the models, loads the main page, shows the window and runs the
// event loop. A page that yields no window ends the process with status 1.
void run_ui(const QUrl &mainPage = QUrl(QStringLiteral("qrc:///qml/main.qml")));
void exit_ui();
bool haveFilesOnCommandLine();
double get_screen_dpi();

#endif
