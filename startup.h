#ifndef STARTUP_H
#define STARTUP_H

// The user-interface half of the program's start-up, kept out of main.cpp so that tests run it
// in-process exactly as the program does.
#include <QUrl>

class QObject;

// The first root object of the loaded main page while the event loop runs.
extern QObject *qqWindowObject;

void init_ui();
// Registers the QML types, publishes the models, loads the main page, shows the window and runs the
// event loop. A page that yields no window ends the process with status 1.
void run_ui(const QUrl &mainPage = QUrl(QStringLiteral("qrc:///qml/main.qml")));
void exit_ui();
// The fixed serial device names offered as connections when Bluetooth is off.
void set_non_bt_addresses();
bool haveFilesOnCommandLine();
double get_screen_dpi();

#endif
